// The library database: opening a large library (migration check, picture
// ids and the backup copy), running a script against the sqlite3 shell
// running the same script, the rebuild of a library from its picture files,
// scrolling through a story's roles against a QStandardItemModel holding the
// same values, storing new pictures against the sqlite3 shell running the
// same statements, and importing a folder of camera files against cp copying
// the same files.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDate>
#include <QStandardItemModel>
#include <QTime>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/import_directory_worker.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/sql.h"
#include "peer.h"
#include "util/log.h"

namespace LibraryBench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A fresh folder for this run, removed at exit; on the memory file system
// when asked for, so that the disk's flush time does not enter.
fs::path RunFolder(bool memory) {
  const fs::path base = memory && fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "kelvo-library-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  const fs::path folder = pattern;
  static std::vector<fs::path> folders;
  if (folders.empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const fs::path& f : folders) fs::remove_all(f, ignored);
    });
  }
  folders.push_back(folder);
  return folder;
}

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "kelvo_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = [] {
    SetLogLevel(kLogError);
    return new QCoreApplication(argc, argv);
  }();
  (void)application;
}

PictureMetadataReading ConstantMetadata(const fs::path&) {
  PictureMetadataReading reading;
  reading.metadata.turns = 1;
  reading.metadata.iso = 200;
  reading.metadata.fNumber = 2;
  reading.metadata.exposureDuration = 0.008;
  reading.metadata.focalLength = 35;
  return reading;
}

// Opens the library and returns once the open (with its backup or rebuild) is over.
void OpenLibrary(const fs::path& root) {
  Library library(root, ConstantMetadata);
  std::promise<void> opened;
  library.GetDbThread().Enqueue([&opened](Sql&) { opened.set_value(); });
  opened.get_future().wait();
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

void BM_OpenLibraryOf10000Pictures(benchmark::State& state) {
  EnsureApplication();
  const fs::path root = RunFolder(false);
  fs::create_directories(root / "images");
  fs::create_directories(root / "thumbs");
  if (!Run("python3 " KELVO_SOURCE_DIR "/bench/make_library.py " KELVO_SOURCE_DIR
           "/src/pcapp/library/sql/library.sql " +
           (root / "library.db").string() + " 10000")) {
    state.SkipWithError("python3 could not make the library");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    OpenLibrary(root);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["open_ms"] = 1000 * seconds / static_cast<double>(state.iterations());
  state.counters["goal_ms"] = 200;
  state.counters["database_MB"] = static_cast<double>(fs::file_size(root / "library.db")) / (1 << 20);
}
BENCHMARK(BM_OpenLibraryOf10000Pictures)->Unit(benchmark::kMillisecond)->Iterations(10);

// 10,000 one-row inserts, each its own transaction, as ExecuteScript runs
// them and as the sqlite3 shell runs the same text in the same folder.
void BM_ExecuteScriptAgainstSqliteShell(benchmark::State& state) {
  const fs::path folder = RunFolder(true);
  const fs::path script = folder / "inserts.sql";
  std::string text;
  for (int i = 0; i < 10000; ++i) {
    text += "INSERT INTO t(a, b) VALUES(" + std::to_string(i) + ", 'row " + std::to_string(i) + "');\n";
  }
  std::ofstream(script) << text;
  const fs::path ours = folder / "ours.db";
  const fs::path theirs = folder / "shell.db";
  double oursSeconds = 0;
  double shellSeconds = 0;
  for (auto _ : state) {
    fs::remove(ours);
    fs::remove(theirs);
    {
      Sql sql(ours, kSqlOpenReadWrite | kSqlOpenCreate);
      sql.ExecuteScript("CREATE TABLE t(a INTEGER, b TEXT);");
      const auto start = Clock::now();
      sql.ExecuteScript(text.c_str());
      oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    {
      Sql sql(theirs, kSqlOpenReadWrite | kSqlOpenCreate);
      sql.ExecuteScript("CREATE TABLE t(a INTEGER, b TEXT);");
    }
    const auto start = Clock::now();
    if (!Run("sqlite3 -batch " + theirs.string() + " < " + script.string())) {
      state.SkipWithError("the sqlite3 shell failed");
      return;
    }
    shellSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1000 * oursSeconds / n;
  state.counters["shell_ms"] = 1000 * shellSeconds / n;
  state.counters["ratio_to_shell"] = oursSeconds / shellSeconds;
  state.counters["goal_ratio"] = 1.1;
}
BENCHMARK(BM_ExecuteScriptAgainstSqliteShell)->Unit(benchmark::kMillisecond)->Iterations(5);

// A library whose database is gone is rebuilt from its backup (no pictures)
// and the picture files of 20 groups; the picture files are not read (the
// metadata reader is a constant stand-in).
void BM_RestoreWalk(benchmark::State& state) {
  EnsureApplication();
  const int pictures = static_cast<int>(state.range(0));
  const fs::path root = RunFolder(true);
  OpenLibrary(root);
  OpenLibrary(root);
  for (int p = 0; p < pictures; ++p) {
    const fs::path group = root / "images" / GetImportGroupFolder(p % 20 + 1);
    fs::create_directories(group);
    char name[32];
    std::snprintf(name, sizeof name, "picture%04d.lfp", p);
    std::ofstream(group / name) << "";
    std::snprintf(name, sizeof name, "picture%04d-stk.lfp", p);
    std::ofstream(group / name) << "";
  }
  double seconds = 0;
  for (auto _ : state) {
    fs::remove(root / "library.db");
    const auto start = Clock::now();
    OpenLibrary(root);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["us_per_picture"] = 1e6 * seconds / static_cast<double>(state.iterations()) / pictures;
}
BENCHMARK(BM_RestoreWalk)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A story of `count` imported pictures with their capture values, as the
// importers leave them.
std::vector<PictureHandle> FillStory(Event& story, int count, int gid) {
  std::vector<PictureHandle> pictures;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.lfp", i);
    const PictureHandle p(new Picture(&story, gid, name, i % 3 == 0, i % 4));
    p->SetDate(QDateTime(QDate(2012, 1 + i % 12, 1 + i % 28), QTime(10, i % 60), Qt::LocalTime));
    p->SetImportTime(QDateTime(QDate(2012, 12, 1), QTime(8, 0), Qt::UTC));
    p->SetIso(80 + 7 * (i % 100));
    p->SetFNumber(1.9);
    p->SetShutterSpeed(1.0 / (30 + i % 200));
    p->SetFocalLength(6.5f + static_cast<float>(i % 40));
    p->SetCaption("Caption " + std::to_string(i));
    p->SetDepthScore(static_cast<float>(i % 100) / 100);
    p->SetImportId("camera-" + std::to_string(i));
    p->MarkImported();
    pictures.push_back(p);
  }
  return pictures;
}

// A scroll through a library of 5,000 pictures: every role of every row, from
// the story model and from a QStandardItemModel that holds the same values.
void BM_StoryRolesAgainstStandardItemModel(benchmark::State& state) {
  EnsureApplication();
  constexpr int kPictures = 5000;
  const fs::path root = RunFolder(true);
  Library library(root, ConstantMetadata);
  const EventHandle story(new Event(&library));
  const std::vector<PictureHandle> pictures = FillStory(*story, kPictures, 1);
  QCoreApplication::sendPostedEvents();
  const QList<int> roles = story->roleNames().keys();
  QStandardItemModel peer;
  for (int row = 0; row < kPictures; ++row) {
    auto* item = new QStandardItem;
    for (const int role : roles) item->setData(story->data(story->index(row), role), role);
    peer.appendRow(item);
  }
  std::size_t oursValid = 0;
  std::size_t peerValid = 0;
  TimeAgainstPeer(
      state, 2.0,
      [&] {
        for (int row = 0; row < kPictures; ++row) {
          const QModelIndex index = story->index(row);
          for (const int role : roles) oursValid += story->data(index, role).isValid() ? 1 : 0;
        }
      },
      [&] {
        for (int row = 0; row < kPictures; ++row) {
          const QModelIndex index = peer.index(row, 0);
          for (const int role : roles) peerValid += peer.data(index, role).isValid() ? 1 : 0;
        }
      });
  benchmark::DoNotOptimize(oursValid);
  benchmark::DoNotOptimize(peerValid);
  state.counters["roles_per_row"] = static_cast<double>(roles.size());
}
BENCHMARK(BM_StoryRolesAgainstStandardItemModel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

std::string Real(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The two statements that a commit of a new picture runs, as SQL text.
std::string CommitStatements(const Picture& p, int eid) {
  const auto flag = [](bool value) { return value ? std::string("1") : std::string("0"); };
  return "INSERT INTO pictures(pid, gid, eid, name, starred, turns, lambda, caption, date, iso, fnumber, "
         "shutterspeed, broken, focallength, creativemode, row, importtime, lfemajor, lfeminor, depthscore, "
         "parallaxenabled, parallaxready, parallaxsuppressed, processing, manualshutterspeed, manualiso, ndfilter, "
         "postfilter, cameraoverscan)VALUES(" +
         std::to_string(p.GetPid()) + ", " + std::to_string(p.GetGid()) + ", " + std::to_string(eid) + ", " +
         Quoted(p.GetFileName().string()) + ", " + flag(p.IsStarred()) + ", " + std::to_string(p.GetTurns()) + ", " +
         Real(p.GetLambda()) + ", " + Quoted(p.GetCaption()) + ", " + Quoted(ToStoredDateText(p.GetDate())) + ", " +
         Real(p.GetIso()) + ", " + Real(p.GetFNumber()) + ", " + Real(p.GetShutterSpeed()) + ", " + flag(p.IsBroken()) +
         ", " + Real(p.GetFocalLength()) + ", " + flag(p.IsCreativeMode()) + ", " + std::to_string(p.GetRow()) + ", " +
         Quoted(ToStoredDateText(p.GetImportTime())) + ", " + std::to_string(p.GetLfeMajorVersion()) + ", " +
         std::to_string(p.GetLfeMinorVersion()) + ", " + Real(p.GetDepthScore()) + ", " + flag(p.IsParallaxEnabled()) +
         ", " + flag(p.IsParallaxReady()) + ", " + flag(p.IsParallaxSuppressed()) + ", " + flag(p.IsProcessing()) +
         ", " + flag(p.IsManualShutterSpeed()) + ", " + flag(p.IsManualIso()) + ", " + flag(p.HasNdFilter()) + ", " +
         Quoted(p.GetPostFilter()) + ", " + Real(p.GetCameraOverscan()) +
         ");\nINSERT OR IGNORE INTO imported_pictures VALUES(" + Quoted(p.GetImportId()) + ");\n";
}

// 1,000 new pictures stored one by one (each statement its own transaction),
// against the sqlite3 shell running the same 2,000 statements on a copy of
// the same database in the same folder.
void BM_CommitNewPicturesAgainstSqliteShell(benchmark::State& state) {
  EnsureApplication();
  constexpr int kPictures = 1000;
  const fs::path root = RunFolder(true);
  Library library(root, ConstantMetadata);
  library.NextPid();  // waits for the open
  const int gid = library.GetDbThread().CreateImportGroup();
  const fs::path shellDb = root / "shell.db";
  const fs::path script = root / "commits.sql";
  double oursSeconds = 0;
  double shellSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const EventHandle story(new Event(&library));
    const std::vector<PictureHandle> pictures = FillStory(*story, kPictures, gid);
    // The story is stored before, in both runs.
    std::promise<void> stored;
    library.GetDbThread().Enqueue([&](Sql& sql) {
      story->Commit(sql);
      stored.set_value();
    });
    stored.get_future().wait();
    std::string text;
    for (const PictureHandle& p : pictures) text += CommitStatements(*p, story->GetEid());
    std::ofstream(script) << text;
    fs::remove(shellDb);
    fs::copy_file(root / "library.db", shellDb);
    state.ResumeTiming();

    auto start = Clock::now();
    for (const PictureHandle& p : pictures) library.SavePictureLocked(*p);
    oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    if (!Run("sqlite3 -batch -bail " + shellDb.string() + " < " + script.string())) {
      state.SkipWithError("the sqlite3 shell failed");
      return;
    }
    shellSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    QCoreApplication::sendPostedEvents();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1000 * oursSeconds / n;
  state.counters["shell_ms"] = 1000 * shellSeconds / n;
  state.counters["ratio_to_shell"] = oursSeconds / shellSeconds;
}
BENCHMARK(BM_CommitNewPicturesAgainstSqliteShell)->Unit(benchmark::kMillisecond)->Iterations(5);

// A folder of 100 camera files of a 480 x 480 test-camera picture: 50 picture
// files made by lfp.py and 50 raw images with the camera's metadata text.
fs::path CameraFolder(const fs::path& base) {
  const fs::path made = base / "made";
  const fs::path folder = base / "camera";
  fs::create_directories(made);
  fs::create_directories(folder);
  const std::string stem = (made / "pic").string();
  if (!Run(std::string(KELVO_PYTHON3) + " " + KELVO_TESTCAMERA_GENERATOR + " picture " + stem +
           " --width 480 --height 480 --no-truth > /dev/null") ||
      !Run(std::string(KELVO_PYTHON3) + " " + KELVO_SOURCE_DIR + "/testdata/lfp/lfp.py picture " + stem + ".raw " +
           stem + ".master.json " + stem + ".lfp")) {
    return {};
  }
  for (int i = 0; i < 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d", i);
    fs::copy_file(stem + ".lfp", folder / ("L" + std::string(name) + ".lfp"));
    fs::copy_file(stem + ".raw", folder / ("R" + std::string(name) + ".raw"));
    fs::copy_file(stem + ".master.json", folder / ("R" + std::string(name) + ".json"));
  }
  return folder;
}

// The import of the folder into a fresh library, against cp copying the same
// files into a fresh folder of the same volume, in the same iterations; the
// picture files are written durably (flushed before they take their names),
// so "ratio_to_cp_sync" gives the import against cp followed by sync of the
// copies too. "db_ms_per_picture": storing the same 100 rows in transactions
// of 64, as the import does, into another fresh library;
// "db_alone_ms_per_picture": one by one, as the camera import does.
void BM_ImportFolderAgainstCp(benchmark::State& state) {
  EnsureApplication();
  const fs::path base = RunFolder(false);
  const fs::path folder = CameraFolder(base);
  if (folder.empty()) {
    state.SkipWithError("the test camera or lfp.py failed");
    return;
  }
  std::unique_ptr<Library> library;
  int round = 0;
  double cpSyncSeconds = 0;
  double dbSeconds = 0;
  double dbAloneSeconds = 0;
  const PeerTimes times = TimeBothEachIteration(
      state,
      [&] {
        library.reset();
        library = std::make_unique<Library>(base / ("library" + std::to_string(++round)), ConstantMetadata);
        library->NextPid();
      },
      [&] {
        ImportDirectoryWorker worker(library.get(), folder);
        worker.setAutoDelete(false);
        worker.run();
      },
      [&] {
        const fs::path copies = base / ("copies" + std::to_string(round));
        fs::create_directories(copies);
        Run("cp " + folder.string() + "/* " + copies.string());
      });
  // Untimed by the pair above: the same copy again with its flush, and the
  // database's share alone.
  for (int i = 0; i < state.iterations(); ++i) {
    const fs::path copies = base / ("synced" + std::to_string(i));
    fs::create_directories(copies);
    auto start = Clock::now();
    Run("cp " + folder.string() + "/* " + copies.string() + " && sync -f " + copies.string());
    cpSyncSeconds += std::chrono::duration<double>(Clock::now() - start).count();

    Library rows(base / ("rows" + std::to_string(i)), ConstantMetadata);
    const int gid = rows.GetDbThread().CreateImportGroup();
    const EventHandle story(new Event(&rows));
    std::vector<PictureHandle> pictures;
    for (int p = 0; p < 100; ++p) {
      pictures.emplace_back(new Picture(story.get(), gid, "P" + std::to_string(p) + ".lfp", false, 0));
      pictures.back()->MarkImported();
    }
    start = Clock::now();
    for (std::size_t first = 0; first < pictures.size(); first += 64) {
      std::vector<Picture*> batch;
      for (std::size_t p = first; p < std::min(first + 64, pictures.size()); ++p) batch.push_back(pictures[p].get());
      rows.GetDbThread().SavePicturesLocked(batch, [](std::size_t, const SqlError&) { std::abort(); });
    }
    dbSeconds += std::chrono::duration<double>(Clock::now() - start).count();

    Library alone(base / ("alone" + std::to_string(i)), ConstantMetadata);
    const int aloneGid = alone.GetDbThread().CreateImportGroup();
    const EventHandle aloneStory(new Event(&alone));
    std::vector<PictureHandle> alonePictures;
    for (int p = 0; p < 100; ++p) {
      alonePictures.emplace_back(new Picture(aloneStory.get(), aloneGid, "P" + std::to_string(p) + ".lfp", false, 0));
      alonePictures.back()->MarkImported();
    }
    start = Clock::now();
    for (const PictureHandle& p : alonePictures) alone.SavePictureLocked(*p);
    dbAloneSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  library.reset();
  QCoreApplication::sendPostedEvents();
  double ours = 0;
  double cp = 0;
  for (const double t : times.ours) ours += t;
  for (const double t : times.peer) cp += t;
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1000 * ours / n;
  state.counters["cp_ms"] = 1000 * cp / n;
  state.counters["ratio"] = ours / cp;
  state.counters["goal"] = 1.5;
  state.counters["ratio_to_cp_sync"] = ours / cpSyncSeconds;
  state.counters["db_ms_per_picture"] = 1000 * dbSeconds / n / 100;
  state.counters["db_alone_ms_per_picture"] = 1000 * dbAloneSeconds / n / 100;
}
BENCHMARK(BM_ImportFolderAgainstCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace LibraryBench
