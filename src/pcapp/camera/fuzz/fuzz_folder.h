#pragma once

// The working folder of a fuzz target that writes each input as files: on a
// memory file system when there is one, made once per process.

#include <stdlib.h>

#include <filesystem>
#include <string>

inline std::filesystem::path FuzzFolder(const char* name) {
  namespace fs = std::filesystem;
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string folder = (base / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(folder.data()) == nullptr) abort();
  return folder;
}
