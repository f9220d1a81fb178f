/*
 * Makes one temporary folder on the first FuzzFolder() call, points the XDG variables into it
 * before Qt starts, and removes it at exit.
 */
#include "pcapp/library/fuzz/fuzz_support.h"

#include <stdlib.h>

#include <QCoreApplication>
#include <string>

#include "util/log.h"

namespace fs = std::filesystem;

const fs::path& FuzzFolder() {
  static const fs::path folder = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "kelvo-library-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return fs::path(pattern);
  }();
  return folder;
}

void InitializeLibraryFuzzing() {
  setenv("XDG_DATA_HOME", (FuzzFolder() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (FuzzFolder() / "config").c_str(), 1);
  // Every input logs its failures; only the outcome matters here.
  SetLogLevel(kLogNone);
  // QCoreApplication keeps references to argc and argv, so they must outlive it.
  static int argc = 1;
  static char name[] = "kelvo_library_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  QCoreApplication::setOrganizationName("Kelvo, Inc.");
  QCoreApplication::setApplicationName("Kelvo");
  // Registered after the folder's static was built, so it runs before that path is destroyed.
  atexit([] {
    std::error_code ignored;
    fs::remove_all(FuzzFolder(), ignored);
  });
}
