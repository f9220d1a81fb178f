// Any bytes as the files of a folder that the user imports: a picture file
// (copied), the metadata side file of a raw image and, under an upper-case
// name, both the JPEG and the side file of another image (assembled). The
// import must leave in its group folder exactly the files of the pictures it
// registered in its story, each a whole picture file or copy, and nothing
// when it registered none; deleting the pictures then removes every file.

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>

#include "pcapp/library/event.h"
#include "pcapp/library/fuzz/fuzz_support.h"
#include "pcapp/library/import_directory_worker.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/sql.h"

namespace {

namespace fs = std::filesystem;

PictureMetadataReading NoMetadata(const fs::path&) { return {}; }

void WriteFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void WaitForJobs(Library& library) {
  std::promise<void> served;
  library.GetDbThread().Enqueue([&served](Sql&) { served.set_value(); });
  served.get_future().wait();
}

void Require(bool condition) {
  if (!condition) std::abort();
}

Library& TheLibrary() {
  static Library* library = [] {
    auto* made = new Library(FuzzFolder() / "library", NoMetadata);
    WaitForJobs(*made);
    QCoreApplication::processEvents();
    return made;
  }();
  return *library;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitializeLibraryFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Library& library = TheLibrary();
  const fs::path folder = FuzzFolder() / "source";
  fs::remove_all(folder);
  fs::create_directories(folder);
  static const std::uint8_t raw[64] = {1, 2, 3, 4, 5, 6, 7, 8};
  WriteFile(folder / "pic.lfp", data, size);
  WriteFile(folder / "img.raw", raw, sizeof raw);
  WriteFile(folder / "img.json", data, size);
  WriteFile(folder / "shot.jpg", data, size);
  WriteFile(folder / "SHOT.TXT", data, size);

  const int storiesBefore = library.rowCount();
  const int picturesBefore = library.getTotalPicturesCount();
  ImportDirectoryWorker worker(&library, folder);
  worker.setAutoDelete(false);
  worker.run();
  QCoreApplication::processEvents();
  WaitForJobs(library);
  // The three records always make a group and a story on top.
  Require(library.rowCount() == storiesBefore + 1);
  const EventHandle story(qobject_cast<Event*>(library.data(library.index(0), 43).value<QObject*>()));
  Require(story != nullptr);

  std::set<fs::path> registered;
  fs::path group;
  for (int i = 0; i < story->rowCount(); ++i) {
    const PictureHandle picture = story->GetPictureAt(i);
    Require(library.GetPicture(picture->GetPid()) == picture);
    const fs::path file = picture->GetLfpPath();
    Require(fs::is_regular_file(fs::symlink_status(file)));
    group = file.parent_path();
    registered.insert(file);
  }
  Require(library.getTotalPicturesCount() == picturesBefore + story->rowCount());
  if (!group.empty()) {
    std::set<fs::path> present;
    for (const fs::directory_entry& entry : fs::directory_iterator(group)) present.insert(entry.path());
    Require(present == registered);
  }

  for (int i = story->rowCount() - 1; i >= 0; --i) library.DeletePicture(story->GetPictureAt(i));
  library.DeleteEmptyEvent(story);
  WaitForJobs(library);
  QCoreApplication::processEvents();
  Require(library.rowCount() == storiesBefore);
  for (const fs::path& file : registered) Require(!fs::exists(fs::symlink_status(file)));
  return 0;
}
