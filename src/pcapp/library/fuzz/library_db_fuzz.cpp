// Any bytes as the library.db of a library folder, opened as a start-up
// would: created, migrated, repaired from a sound backup or rebuilt from the
// picture files beside it. The first byte chooses whether the backup and the
// pictures are there.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "pcapp/library/fuzz/fuzz_support.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/sql.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the picture-file reader: no file is opened.
PictureMetadataReading SomeMetadata(const fs::path& path) {
  PictureMetadataReading reading;
  reading.metadata.turns = 1;
  reading.metadata.iso = 100;
  reading.metadata.focalLength = 30;
  reading.metadata.ndFilter = true;
  if (path.filename().string().find('3') != std::string::npos) reading.error = "damaged";
  return reading;
}

void WriteFile(const fs::path& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

// Opens the library and waits until the open is over: a picture id is handed
// out only then.
void Open(const fs::path& root) {
  Library library(root, SomeMetadata);
  try {
    library.NextPid();
  } catch (const SqlError&) {
  }
  library.GetDbThread().IsPictureImported("camera-1");
}

const fs::path& SoundBackup() {
  static const fs::path backup = [] {
    const fs::path root = FuzzFolder() / "sound";
    Open(root);
    Open(root);
    return root / "library.bkp";
  }();
  return backup;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitializeLibraryFuzzing();
  SoundBackup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = FuzzFolder() / "library";
  fs::remove_all(root);
  fs::create_directories(root / "images" / "01");
  fs::create_directories(root / "thumbs");
  const unsigned flags = size > 0 ? data[0] : 0;
  if (flags & 1) fs::copy_file(SoundBackup(), root / "library.bkp");
  if (flags & 2) {
    for (const char* name : {"picture0001.lfp", "picture0002.lfp", "picture0003.lfp", "picture0002-stk.lfp"}) {
      WriteFile(root / "images" / "01" / name, "", 0);
    }
    fs::create_directories(root / "images" / "80" / "00");
    WriteFile(root / "images" / "80" / "00" / "picture0004.lfp", "", 0);
  }
  WriteFile(root / "library.db", reinterpret_cast<const char*>(data), size);
  Open(root);
  return 0;
}
