// Bytes as a supported-versions text, then as the version a camera reports:
// the text is everything before the last line feed, the camera's version what
// follows it. Each is fed to the table twice, replacing and merging.

#include <cstddef>
#include <cstdint>
#include <string>

#include <QString>

#include "pcapp/shell/supported_versions.h"
#include "util/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLogLevel(kLogNone);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = bytes.rfind('\n');
  const std::string text = split == std::string::npos ? bytes : bytes.substr(0, split);
  const std::string camera = split == std::string::npos ? std::string() : bytes.substr(split + 1);
  SupportedVersions table("2.0.1");
  table.SetSupportedVersions(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), false, false);
  table.SetSupportedVersions(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), true, false);
  const int answer = table.CheckCameraVersion(QString::fromUtf8(camera.data(), static_cast<qsizetype>(camera.size())));
  if (answer < -1 || answer > 1) __builtin_trap();
  (void)table.AppVersionSupported();
  return 0;
}
