// Any bytes as the library.db of a library folder, opened as a start-up
// would: created, migrated, repaired from a sound backup or rebuilt from the
// picture files beside it. The first byte chooses whether the backup and the
// pictures are there. Then the stories and their pictures are loaded from it,
// every role of every picture is read, the pictures are sorted for a
// selection, and all of them are deleted: only files inside the library
// folder may go.

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/fuzz/fuzz_support.h"
#include "pcapp/library/internal/apply_slice.h"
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

// clang-format off
constexpr const char* kStories = "SELECT eid, time, title, collapsed FROM events ORDER BY row ASC, eid DESC";
constexpr const char* kPictures =
    "SELECT pid, gid, name, starred, turns, lambda, caption, date, iso, fnumber, shutterspeed, broken, focallength, creativemode, importtime, lfemajor, lfeminor, depthscore, parallaxenabled, parallaxready, parallaxsuppressed, processing, manualshutterspeed, manualiso, ndfilter, postfilter, cameraoverscan FROM pictures WHERE eid = ? ORDER BY row ASC, pid ASC";
// clang-format on

// Files that a name leading out of the library folder would reach.
const std::vector<fs::path>& Sentinels() {
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> list;
    for (const char* name : {"picture0001.lfp", "picture0001-stk.lfp", "picture0001.json", "picture0001.txt"}) {
      list.push_back(FuzzFolder() / "outside" / name);
      list.push_back(FuzzFolder() / name);
    }
    for (const fs::path& file : list) {
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "keep";
    }
    return list;
  }();
  return files;
}

// Loads what the library's start-up would load, on the database thread.
std::vector<EventHandle> LoadStories(Library& library) {
  std::vector<EventHandle> stories;
  std::promise<void> loaded;
  // The job's last copy goes when it ran, or when it failed for want of a
  // connection.
  std::shared_ptr<void> notice(nullptr, [&loaded](void*) { loaded.set_value(); });
  library.GetDbThread().Enqueue([&stories, &library, notice](Sql& sql) {
    SqlStatement events(sql, kStories);
    while (stories.size() < 32 && events.Step() == kSqlRow) stories.emplace_back(new Event(&library, events));
    for (const EventHandle& story : stories) {
      SqlStatement pictures(sql, kPictures);
      if (pictures.BindInt(1, story->GetEid()) != kSqlOk) continue;
      for (int n = 0; n < 256 && pictures.Step() == kSqlRow; ++n) PictureHandle(new Picture(story.get(), pictures));
    }
  });
  notice.reset();
  loaded.get_future().wait();
  // The models take their rows on this thread, a slice of each turn at a
  // time: every story must have shown its pictures before they are deleted,
  // or a picture left unshown keeps its story and the story it.
  // A slice ends with its turn, so the deferred calls need turns of the loop.
  QCoreApplication::sendPostedEvents();
  while (ApplySlice::Deferred() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return stories;
}

void ReadSortAndDelete(std::vector<EventHandle> stories) {
  std::vector<PictureHandle> all;
  for (const EventHandle& story : stories) {
    for (int role = 30; role <= 62; ++role) story->GetData(role);
    for (int row = 0; row < story->rowCount(); ++row) {
      for (int role = 0; role <= 62; ++role) story->data(story->index(row), role);
      all.push_back(story->GetPictureAt(row));
    }
  }
  std::sort(all.begin(), all.end(),
            [](const PictureHandle& a, const PictureHandle& b) { return Picture::ComparePictures(*a, *b); });
  for (const PictureHandle& picture : all) {
    picture->MarkForDeletion();
    if (const EventHandle story = picture->GetEvent()) story->RemovePicture(picture);
  }
}

// Opens the library and waits until the open is over (a picture id is handed
// out only then), then loads and deletes its pictures.
void Open(const fs::path& root) {
  Library library(root, SomeMetadata);
  try {
    library.NextPid();
  } catch (const SqlError&) {
  }
  library.GetDbThread().IsPictureImported("camera-1");
  ReadSortAndDelete(LoadStories(library));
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
  Sentinels();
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
  for (const fs::path& file : Sentinels()) {
    if (!fs::exists(file)) std::abort();
  }
  return 0;
}
