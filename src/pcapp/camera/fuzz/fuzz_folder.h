#pragma once

// The working folder of a fuzz target that writes each input as files: on a
// memory file system when there is one, made once per process and removed
// with everything in it when the process ends.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

inline std::filesystem::path FuzzFolder(const char* name) {
  namespace fs = std::filesystem;
  static fs::path made;
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string folder = (base / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(folder.data()) == nullptr) abort();
  made = folder;
  atexit([] {
    std::error_code ignored;
    fs::remove_all(made, ignored);
  });
  return made;
}
