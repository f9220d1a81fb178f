// The library database: opening a large library (migration check, picture
// ids and the backup copy), running a script against the sqlite3 shell
// running the same script, and the rebuild of a library from its picture
// files.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/sql.h"
#include "util/log.h"

namespace {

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

}  // namespace
