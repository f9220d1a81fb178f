// The stored library list as any text: the listing repairs it, and whatever
// it keeps can be selected, checked and saved again.

#include <QSettings>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "pcapp/library/fuzz/fuzz_support.h"
#include "pcapp/library/library_mgmt_helper.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitializeLibraryFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  {
    QSettings settings;
    settings.setValue("LibraryPath/path", text);
  }
  QString name;
  QString path;
  int count = 0;
  LibMgmtHelper::GetCurrentLibrary(name, path, count);

  LibMgmtHelper helper;
  helper.getLibrariesList();
  for (int i = -1; i <= helper.getSize(); ++i) {
    helper.getDisplayName(i);
    helper.getPath(i);
  }
  helper.SetCurrentLibrary(helper.getSize() - 1);
  helper.CheckCurrentLibraryExists();
  helper.SetCurrentLibrary(0);
  LibMgmtHelper::GetCurrentLibrary(name, path, count);
  return 0;
}
