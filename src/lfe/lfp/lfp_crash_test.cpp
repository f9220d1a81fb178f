// Commits interrupted from outside: killed processes, a full file-size
// limit, and two processes committing one path.

#include <cstdio>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_test_support.h"
#include "util/util_test_support.h"

namespace LFEIO {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<LfpBlob> PatternBlob(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 31 % 251);
  auto blob = std::make_shared<LfpBlob>(0);
  blob->Write(bytes.data(), 1, static_cast<std::int64_t>(size));
  return blob;
}

// An existing picture of about 1.5 MiB.
void WriteOldFile(const fs::path& path) {
  Lfp lfp(path);
  lfp.SetMaster(std::make_unique<json::Value>(json::Parse(R"({"picture": {"frameArray": []}})")));
  lfp.AddBlob(PatternBlob(1 << 20, 'a'));
  lfp.AddBlob(PatternBlob(1 << 19, 'b'));
  lfp.Commit();
}

enum class Change { Append, Rewrite };

// The change a child makes: a 1 MiB chunk appended, or also a master edit
// (which rewrites the whole file).
void MakeChange(const fs::path& path, Change change) {
  Lfp lfp(path);
  lfp.Load();
  if (change == Change::Rewrite) json::EditMember(*lfp.Master(), "edited") = true;
  lfp.AddBlob(PatternBlob(1 << 20, 'c'));
  lfp.Commit();
}

std::vector<fs::path> FolderContent(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The temporary files in a folder.
std::vector<fs::path> Temporaries(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const fs::path& name : FolderContent(folder)) {
    if (name.extension() == ".lf_") found.push_back(name);
  }
  return found;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// A private picture (mode 0640, not what a new file gets) stays private
// through every kill, and each commit removes what the killed one before it
// left: never more than the one temporary of the last killed commit.
TEST(LfpCrashTest, AKilledCommitLeavesTheOldFileOrTheNewOne) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "pic.lfp";
  std::mt19937 random(11);
  for (const Change change : {Change::Append, Change::Rewrite}) {
    SCOPED_TRACE(change == Change::Append ? "append" : "rewrite");
    WriteOldFile(path);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::string oldBytes = UtilTest::ReadFile(path);
    // The new file, and how long a commit takes here, from one run in this
    // process; the kills then land anywhere in that span.
    const auto start = std::chrono::steady_clock::now();
    MakeChange(path, change);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const std::string newBytes = UtilTest::ReadFile(path);
    ASSERT_NE(oldBytes, newBytes);

    int sawOld = 0;
    int sawNew = 0;
    for (int round = 0; round < 24; ++round) {
      UtilTest::WriteFile(path, oldBytes);
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        MakeChange(path, change);
        _exit(0);
      }
      std::uniform_int_distribution<long long> delay(0, span.count() * 3 / 2);
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      const std::string now = UtilTest::ReadFile(path);
      ASSERT_TRUE(now == oldBytes || now == newBytes) << "round " << round << ": a file of " << now.size() << " bytes";
      (now == oldBytes ? sawOld : sawNew) += 1;
      EXPECT_EQ(ModeOf(path), 0640u) << "round " << round;
      // A killed child may leave its temporary file; it never is the picture.
      const std::vector<fs::path> left = Temporaries(dir.Path());
      EXPECT_LE(left.size(), 1u) << "round " << round << ": " << testing::PrintToString(left);
      // Not even the unfinished copy is readable by more than the picture.
      for (const fs::path& name : left) EXPECT_EQ(ModeOf(dir.Path() / name) & ~0640u, 0u) << name;
      EXPECT_EQ(FolderContent(dir.Path()).size(), 1 + left.size());
    }
    // The next whole commit leaves nothing but the picture.
    MakeChange(path, change);
    EXPECT_EQ(FolderContent(dir.Path()), std::vector<fs::path>{"pic.lfp"});
    std::printf("%s: %d kills left the old file, %d the new one\n", change == Change::Append ? "append" : "rewrite",
                sawOld, sawNew);
  }
}

TEST(LfpCrashTest, AFileSizeLimitFailsTheCommitAndLeavesTheTarget) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "pic.lfp";
  for (const Change change : {Change::Append, Change::Rewrite}) {
    SCOPED_TRACE(change == Change::Append ? "append" : "rewrite");
    WriteOldFile(path);
    const std::string oldBytes = UtilTest::ReadFile(path);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Room for the copy of the old file, not for the new chunk.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{oldBytes.size() + 4096, oldBytes.size() + 4096};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      try {
        MakeChange(path, change);
        _exit(1);
      } catch (const LfpCommitError& e) {
        _exit(std::string(e.what()) == "LfpError: Error writing chunk." ? 0 : 2);
      } catch (...) {
        _exit(4);
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << UtilTest::DescribeWaitStatus(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: another text, 4: another exception";
    EXPECT_EQ(UtilTest::ReadFile(path), oldBytes);
    EXPECT_EQ(FolderContent(dir.Path()), std::vector<fs::path>{"pic.lfp"}) << "the temporary file is removed";
  }
}

TEST(LfpCrashTest, TwoProcessesCommittingOnePathLeaveOneWholeResult) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "shared.lfp";
  // Each writer's final file, made alone first.
  std::vector<std::string> results;
  for (const char seed : {'x', 'y'}) {
    const fs::path alone = dir.Path() / (std::string("alone-") + seed + ".lfp");
    Lfp lfp(alone);
    lfp.AddBlob(PatternBlob(300000, seed));
    lfp.Commit();
    results.push_back(UtilTest::ReadFile(alone));
    fs::remove(alone);
  }
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (const char seed : {'x', 'y'}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(5);
      try {
        for (int i = 0; i < 20; ++i) {
          Lfp lfp(path);
          lfp.AddBlob(PatternBlob(300000, seed));
          lfp.Commit();
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %c: %s\n", seed, e.what());
        _exit(1);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  close(go[0]);
  close(go[1]);  // both start now
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << UtilTest::DescribeWaitStatus(status);
  }
  const std::string final = UtilTest::ReadFile(path);
  EXPECT_TRUE(final == results[0] || final == results[1]);
  EXPECT_EQ(FolderContent(dir.Path()), std::vector<fs::path>{"shared.lfp"});
}

}  // namespace
}  // namespace LFEIO
