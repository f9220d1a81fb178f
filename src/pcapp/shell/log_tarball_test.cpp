/*
 * Saves bundles from folders filled with matching and nearly matching names, then has a Python
 * script compare the archives with a manifest, so the writer is not checked by its own code. The
 * expected members are worked out here from the folder listing and the cut of long names. Further
 * tests take away permissions to tell a skipped file from a folder whose whole step ends. The last
 * one goes through the controller's slot with prepared dialog answers and reads the outcome from
 * the log.
 */
#include "pcapp/shell/log_tarball.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QProcess>
#include <fstream>

#include "pcapp/shell/shell_test_support.h"
#include "util/tar_writer.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;
using ShellTest::Environment;
using ShellTest::MakeController;

namespace {

// The member names the tar writer gives a file found at `path`.
std::string MemberName(const fs::path& path) {
  // Keeps the first 100 characters of the full path, leading slash included, then drops slashes at
  // the end. If the cut falls right after a slash, as with a 99-character folder path, the name is
  // that folder's path alone.
  std::string name = path.string().substr(0, 100);
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

// Runs the three tar readers over the archive against the members listed
// (name, file with its bytes); empty when they all agree.
std::string CheckWithTarReaders(const fs::path& archive, const std::vector<std::pair<std::string, fs::path>>& members,
                                const fs::path& scratch) {
  const fs::path manifest = scratch / "manifest.txt";
  {
    // The inner block closes the stream, so the manifest is completely on disk before the script
    // starts. Tab and line feed separate the fields and must not occur in a name or path.
    std::ofstream out(manifest);
    for (const auto& [name, source] : members) out << name << '\t' << source.string() << '\n';
  }
  QProcess check;
  check.start(KELVO_PYTHON3, {KELVO_SHELL_SOURCE_DIR "/log_bundle_check.py", QString::fromStdString(archive.string()),
                              QString::fromStdString(manifest.string())});
  // False after a minute without an end, but also when Python could not be started.
  if (!check.waitForFinished(60000)) return "the check did not finish";
  // The exit code means something only after a normal exit, so a crashed script is ruled out
  // first.
  if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0) return "";
  return (check.readAllStandardOutput() + check.readAllStandardError()).toStdString();
}

// The regular files of a folder that a filter takes, in the folder's order.
std::vector<fs::path> Listed(const fs::path& folder, const std::function<bool(const fs::path&)>& take) {
  std::vector<fs::path> files;
  // The order of a directory iterator is unspecified, so the expected members are taken in the
  // order the folder gives instead of a sorted one.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && take(entry.path())) files.push_back(entry.path());
  }
  return files;
}

TEST(LogBundleTest, LogsCrashReportsAndCameraLogsInOrderReadableByTarTools) {
  Environment env;
  auto app = MakeController();
  const fs::path logs = env.Root() / "logs";
  const fs::path crashes = env.Root() / "crashes";
  fs::create_directories(logs / "sub");
  fs::create_directories(crashes / "KelvoX");
  UtilTest::WriteFile(logs / "app.txt", "application log\n");
  // Near misses for the log filter: the extension is compared with its case, and "log.txt.bak" has
  // the extension ".bak". "log.old.txt" does count, since only the part from the last dot matters.
  UtilTest::WriteFile(logs / "notes.TXT", "not a log");
  UtilTest::WriteFile(logs / "log.txt.bak", "old");
  // 1500 bytes fill two 512-byte tar blocks and 476 bytes of a third, so the member needs 36 bytes
  // of padding.
  UtilTest::WriteFile(logs / "log.old.txt", std::string(1500, 'o'));
  UtilTest::WriteFile(logs / "sub" / "inner.txt", "not collected");
  // Makes the full path 115 characters long whatever the root is: n for the folder, 1 for the
  // slash, 110 - n letters and 4 for ".txt". The folder's path must not exceed 110 characters, or
  // the unsigned subtraction wraps.
  const std::string longName = std::string(110 - logs.string().size(), 'l') + ".txt";
  UtilTest::WriteFile(logs / longName, "long");
  // One byte more than a tar block, so the second block holds a single byte and 511 of padding.
  UtilTest::WriteFile(crashes / "Kelvo1.dmp", std::string(513, '\1'));
  UtilTest::WriteFile(crashes / "kelvo2.dmp", "lower case");
  UtilTest::WriteFile(crashes / "Old-Kelvo3.dmp", "the name only holds the word");
  UtilTest::WriteFile(crashes / "KelvoX" / "inside.dmp", "in a folder");
  // Holds the same bytes as the record the fake camera adds, because the manifest needs a file to
  // compare each member with.
  UtilTest::WriteFile(env.Root() / "cam.log", "camera log");
  // A log that went while the folder was read.
  fs::create_symlink(env.Root() / "gone", logs / "gone.txt");
  ASSERT_GT((logs / longName).string().size(), 100u);

  QObject cameraItem;
  ShellTest::FakeCameras cameras;
  cameras.collectLogs = [&](QObject* item, TarBall& tar) {
    EXPECT_EQ(item, &cameraItem);
    const std::string text = "camera log";
    tar.AddRecord(TarFile("cam1/x.log", text.data(), static_cast<std::int64_t>(text.size())));
  };

  const fs::path archive = env.Root() / "bundle.tar";
  LogTarball().SaveLogs(archive, &cameraItem, &cameras, {logs, crashes});

  std::vector<std::pair<std::string, fs::path>> want;
  // The dangling link gone.txt has the right extension but is no regular file, so neither this
  // listing nor the bundle takes it.
  for (const fs::path& file : Listed(logs, [](const fs::path& p) { return p.extension() == ".txt"; })) {
    want.emplace_back(MemberName(file), file);
  }
  ASSERT_EQ(want.size(), 3u);  // app.txt, log.old.txt and the long name
  want.emplace_back(MemberName(crashes / "Kelvo1.dmp"), crashes / "Kelvo1.dmp");
  want.emplace_back("cam1/x.log", env.Root() / "cam.log");
  EXPECT_EQ(CheckWithTarReaders(archive, want, env.Root()), "");
  const std::string log = env.LogText();
  EXPECT_NE(log.find("Saving logs to tarball: " + archive.string()), std::string::npos);
  // Both collecting steps end their error message with these words, so one search covers the logs
  // and the crash reports.
  EXPECT_EQ(log.find("addition error"), std::string::npos);
}

TEST(LogBundleTest, AnUnreadableLogIsSkippedAndMissingFoldersAddNothing) {
  // File permissions do not stop the superuser, so the locked file would be read and the test
  // would fail.
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  Environment env;
  auto app = MakeController();
  const fs::path logs = env.Root() / "logs";
  fs::create_directories(logs);
  UtilTest::WriteFile(logs / "a.txt", "readable");
  UtilTest::WriteFile(logs / "b.txt", "locked");
  fs::permissions(logs / "b.txt", fs::perms::none);
  const fs::path archive = env.Root() / "bundle.tar";
  // Null for the item and the cameras leaves out the camera step, and the crash folder named here
  // was never made.
  LogTarball().SaveLogs(archive, nullptr, nullptr, {logs, env.Root() / "no crashes"});
  EXPECT_EQ(CheckWithTarReaders(archive, {{MemberName(logs / "a.txt"), logs / "a.txt"}}, env.Root()), "");
  EXPECT_NE(env.LogText().find("LogTarball skipped " + (logs / "b.txt").string()), std::string::npos);
}

TEST(LogBundleTest, AnUnreadableLogFolderEndsOnlyItsStep) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads every folder";
  Environment env;
  auto app = MakeController();
  const fs::path logs = env.Root() / "logs";
  const fs::path crashes = env.Root() / "crashes";
  fs::create_directories(logs);
  fs::create_directories(crashes);
  UtilTest::WriteFile(crashes / "Kelvo1.dmp", "crash");
  fs::permissions(logs, fs::perms::none);
  const fs::path archive = env.Root() / "bundle.tar";
  // Without permissions the log folder is still seen as a folder, but opening it throws.
  // AddLogFiles catches that, so the crash reports are still collected and the archive is written.
  LogTarball().SaveLogs(archive, nullptr, nullptr, {logs, crashes});
  fs::permissions(logs, fs::perms::owner_all);
  EXPECT_EQ(CheckWithTarReaders(archive, {{MemberName(crashes / "Kelvo1.dmp"), crashes / "Kelvo1.dmp"}}, env.Root()),
            "");
  EXPECT_NE(env.LogText().find("LogTarball log addition error: "), std::string::npos);
}

TEST(LogBundleTest, TheDefaultNameCarriesTheDateAndTime) {
  // Month before day, a two-digit year and padded fields: 9:05:07 gives 090507. The second case
  // shows the 24-hour clock, with 14 for two in the afternoon.
  EXPECT_EQ(DefaultLogBundleName(QDateTime(QDate(2013, 12, 1), QTime(9, 5, 7))), "12-01-13_090507.logs.tar");
  EXPECT_EQ(DefaultLogBundleName(QDateTime(QDate(2013, 3, 7), QTime(14, 25, 1))), "03-07-13_142501.logs.tar");
}

TEST(SaveLogsTest, CancelWritesAndLogsNothingAndAFailedWriteIsOnlyLogged) {
  Environment env;
  auto app = MakeController();
  ShellTest::RecordingDialogs& dialogs = env.Dialogs();
  // Compared after the cancel, which must not even leave the line that announces a save.
  const std::string before = env.LogText();
  app->SlotSaveLogs();
  ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
  EXPECT_EQ(dialogs.fileDialogs[0].caption, "Save logs");
  EXPECT_EQ(dialogs.fileDialogs[0].filter, "Tar Archives (*.tar)");
  EXPECT_TRUE(dialogs.fileDialogs[0].startPath.endsWith(".logs.tar"));
  EXPECT_FALSE(dialogs.fileDialogs[0].startPath.contains('/'));
  EXPECT_EQ(env.LogText(), before);

  // The parent folder does not exist, so opening the archive fails. The exception has to end
  // inside the slot, as a log line and without a message box.
  const fs::path missing = env.Root() / "missing" / "bundle.tar";
  dialogs.fileAnswers = {QString::fromStdString(missing.string())};
  app->SlotSaveLogs();
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_NE(env.LogText().find("Error creating tarball " + missing.string() + ": Failed to open tarball for writing: "),
            std::string::npos);
  EXPECT_TRUE(dialogs.shown.empty());

  // The application's own log folder goes into a bundle the user chose.
  const fs::path target = env.Root() / "mine.tar";
  dialogs.fileAnswers = {QString::fromStdString(target.string())};
  app->SlotSaveLogs();
  EXPECT_TRUE(fs::exists(target));
  // A tar archive ends with two zero blocks of 512 bytes, so one holding nothing but that end mark
  // would fail here.
  EXPECT_GT(fs::file_size(target), 1024u);
}

}  // namespace
