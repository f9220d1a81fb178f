/*
 * Turns import group numbers into nested folder paths and back, sorts picture file names by their
 * endings, and locates the folders for camera data. The way back from disk takes two steps per
 * level: ReadGroupFolderNumber parses one folder name, and GroupFolderGid adds it to the sum of
 * the levels above. No state is kept between calls.
 */
#include "pcapp/library/library_folder.h"

#include <QDir>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/user_folders.h"

namespace fs = std::filesystem;

namespace {

std::string Hex2(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

}  // namespace

namespace {

bool EndsWithIgnoringCase(std::string_view text, std::string_view ending) {
  // Must come before the subtraction below, which would wrap around for a text shorter than the
  // ending.
  if (text.size() < ending.size()) return false;
  text.remove_prefix(text.size() - ending.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(ending[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsDerivedPictureFileName(const fs::path& name) {
  const std::string text = name.string();
  // Each ending needs its own entry: "x-fstk.lfp" does not match "-stk.lfp", because an "f" stands
  // where the hyphen should be.
  for (const char* ending : kDerivedPictureFileEndings) {
    if (EndsWithIgnoringCase(text, ending)) return true;
  }
  return false;
}

bool IsPictureFileName(const fs::path& name) {
  return EndsWithIgnoringCase(name.string(), ".lfp") && !IsDerivedPictureFileName(name);
}

fs::path GetImportGroupFolder(int gid) {
  // Unsigned arithmetic: a group number read from a damaged database may be
  // negative or huge and must still give a plain folder name.
  const unsigned g = static_cast<unsigned>(gid);
  if (gid < 0x80) return Hex2(g);
  if (gid < 0x6080) {
    const unsigned e = g - 0x80;
    return fs::path(Hex2(0x80 + e / 256)) / Hex2(e % 256);
  }
  // For 0x16283, e is 0x10203, which gives "e1/02/03".
  const unsigned e = g - 0x6080;
  return fs::path(Hex2(0xE0 + e / 65536)) / Hex2((e / 256) % 256) / Hex2(e % 256);
}

std::optional<int> ReadGroupFolderNumber(const fs::path& name) {
  const std::string text = name.string();
  int number = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    number = number * 16 + digit;
    // Tested after each digit, so the number cannot overflow however long the name is, while
    // leading zeros still pass.
    if (number > 0xFF) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return number;
}

int GroupFolderGid(int parentGid, int depth, int number) {
  if (depth == 0) {
    if (number > 0xDF) return (number - 0xE0) * 65536 + 0x6080;
    if (number > 0x7F) return (number - 0x80) * 256 + 0x80;
    return number;
  }
  // The middle of three levels counts in steps of 256: "e1" gives 0x16080, "02" adds 0x200 and
  // "03" adds 3, which makes 0x16283.
  if (depth == 1 && parentGid > 0x607F) return parentGid + number * 256;
  return parentGid + number;
}

fs::path GetCamerasDirectory() {
  const QString data = GetUserDataDirectory();
  const QString base = data.isNull() ? QDir::homePath() : data;
  return ToFilesystemPath(base) / "cameras";
}

bool IsPlainFileName(const QString& name) {
  if (name.isEmpty() || name == "." || name == "..") return false;
  for (const QChar c : name) {
    if (c == '/' || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  }
  return true;
}

fs::path GetCameraDirectory(const QString& serial) {
  if (!IsPlainFileName(serial)) return {};
  return GetCamerasDirectory() / ToFilesystemPath("sn-" + serial);
}
