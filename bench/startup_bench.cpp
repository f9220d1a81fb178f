// Start-up of the program: from spawning kelvo (offscreen, on a library of
// 5,000 pictures) to the first frame of its main view, against the smallest
// Qt Quick widget program to its first frame, in the same run. Each
// iteration starts ours, waits for its first frame, stops it with SIGTERM
// and waits for its end, then does the same with the peer.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "peer.h"

extern char** environ;

namespace StartupBench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The home and XDG folders of the runs, with the default library in the
// per-user data folder; removed at exit.
const fs::path& Home() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "kelvo-startup-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    for (const char* folder : {"home", "data/Kelvo", "config", "cache", "runtime"}) {
      fs::create_directories(fs::path(pattern) / folder);
    }
    fs::permissions(fs::path(pattern) / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    static const std::string remove = pattern;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(remove, ignored);
    });
    return fs::path(pattern);
  }();
  return root;
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    for (const char* drop : {"HOME=", "XDG_", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "QT_QUICK_BACKEND="}) {
      if (entry.rfind(drop, 0) == 0) goto skip;
    }
    env.push_back(entry);
  skip:;
  }
  const fs::path& root = Home();
  env.push_back("HOME=" + (root / "home").string());
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("QT_QUICK_BACKEND=software");
  return env;
}

// Seconds from spawning `program` to its line "first frame"; the program is
// then stopped and awaited. Negative when it ends or stalls before.
double TimeToFirstFrame(const std::vector<std::string>& arguments) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = Environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  double seconds = -1;
  if (spawned == 0) {
    std::string output;
    const auto deadline = start + std::chrono::seconds(60);
    while (output.find("first frame\n") == std::string::npos && Clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    if (output.find("first frame\n") != std::string::npos) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  close(out[0]);
  return seconds;
}

void BM_StartUpToFirstFrame(benchmark::State& state) {
  const fs::path database = Home() / "data" / "Kelvo" / "library.db";
  if (!fs::exists(database)) {
    const std::string command = "python3 " KELVO_SOURCE_DIR "/bench/make_library.py " KELVO_SOURCE_DIR
                                "/src/pcapp/library/sql/library.sql '" +
                                database.string() + "' 5000";
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("python3 could not make the library");
      return;
    }
  }
  const std::vector<std::string> ours = {KELVO_PROGRAM, "--report-first-frame"};
  const std::vector<std::string> peer = {KELVO_QUICK_PEER};
  // One untimed start of each: the QML caches and the page cache warm up.
  TimeToFirstFrame(ours);
  TimeToFirstFrame(peer);
  std::vector<double> oursTimes;
  std::vector<double> peerTimes;
  for (auto _ : state) {
    const double a = TimeToFirstFrame(ours);
    const double b = TimeToFirstFrame(peer);
    if (a < 0 || b < 0) {
      state.SkipWithError("a program gave no first frame");
      return;
    }
    oursTimes.push_back(a);
    peerTimes.push_back(b);
    state.SetIterationTime(a);
  }
  const double a = KelvoBench::Median(oursTimes);
  const double b = KelvoBench::Median(peerTimes);
  state.counters["ours_ms"] = a * 1e3;
  state.counters["peer_ms"] = b * 1e3;
  state.counters["ratio"] = b > 0 ? a / b : 0.0;
  state.counters["goal"] = 3.0;
}
BENCHMARK(BM_StartUpToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace StartupBench
