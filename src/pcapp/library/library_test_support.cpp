/*
 * Gives the library tests their fixtures: library folders filled through the sqlite3 shell,
 * pictures built from literal rows, a metadata reader driven by text files, and recorders for
 * signals and log messages. A folder is first created by opening and closing a library on it, then
 * filled with SQL, and reopened by the test. Loading runs on the database thread and reaches the
 * models through the event loop, so a test drains both before it looks at them.
 */
#include "pcapp/library/library_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "pcapp/library/event.h"
#include "pcapp/library/internal/apply_slice.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/sql.h"
#include "util/log.h"
#include "util/util_test_support.h"

namespace LibraryTest {

namespace fs = std::filesystem;

// Runs the statements in a separate sqlite3 process, where -bail stops at the first error. With
// expectSuccess false the exit status is ignored and whatever was printed is still returned.
std::string RunSqlite(const fs::path& db, const std::string& sql, bool expectSuccess) {
  UtilTest::ChildProcess shell({"sqlite3", "-batch", "-bail", db.string(), sql}, {});
  const int status = shell.Wait();
  if (expectSuccess) {
    EXPECT_EQ(UtilTest::DescribeWaitStatus(status), "exit 0") << sql << "\n" << shell.Errors();
  }
  return shell.Output();
}

std::vector<std::string> QueryRows(const fs::path& db, const std::string& sql) {
  return UtilTest::SplitLines(RunSqlite(db, sql));
}

void WritePictureFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  UtilTest::WriteFile(path, content);
}

// Takes the metadata from key=value lines in the picture file itself: "iso=400" sets iso to 400.
// Lines without '=' are skipped, so a file holding just "picture" reads as default metadata
// without an error. An "error" line ends the reading at once, keeping values set by earlier lines.
// Numbers must parse, since std::stoi and its kin throw outside the try block.
PictureMetadataReading FakeMetadataReader(const fs::path& path) {
  PictureMetadataReading reading;
  std::string content;
  try {
    content = UtilTest::ReadFile(path);
  } catch (const std::exception&) {
    reading.error = "cannot open";
    return reading;
  }
  PictureMetadata& m = reading.metadata;
  for (const std::string& line : UtilTest::SplitLines(content)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "error") {
      reading.error = value;
      return reading;
    }
    if (key == "turns") m.turns = std::stoi(value);
    if (key == "iso") m.iso = std::stoi(value);
    if (key == "fnumber") m.fNumber = std::stod(value);
    if (key == "exposure") m.exposureDuration = std::stod(value);
    if (key == "focal") m.focalLength = std::stof(value);
    if (key == "creative") m.creativeMode = value == "1";
    if (key == "nd") m.ndFilter = value == "1";
    if (key == "time") m.captureTime = QDateTime::fromString(QString::fromStdString(value), Qt::ISODate);
  }
  return reading;
}

// Needs to be called on the thread whose event loop serves the library. The assertions return from
// this function only, so a caller carries on after a failure here.
void Drain(Library& library) {
  // The job's last copy goes when the job has run or failed. The flag is an
  // atomic rather than a call posted from the database thread: a functor
  // posted across threads carries a slot object whose reference count the
  // thread checker cannot see in the uninstrumented framework.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // A shared_ptr built with a deleter calls it even for a null pointer, so the flag is set when
  // the last copy goes, whether or not the job ran.
  std::shared_ptr<void> notice(nullptr, [done](void*) { done->store(true, std::memory_order_release); });
  library.GetDbThread().Enqueue([notice](Sql&) {});
  // Gives up this function's own copy. While it was held the deleter could not run, and the loop
  // below would wait out its 60 seconds.
  notice.reset();
  QElapsedTimer served;
  served.start();
  while (!done->load(std::memory_order_acquire) && served.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(done->load(std::memory_order_acquire)) << "the database thread did not serve its queue";
  // Every signal the thread sent before its last job let go was posted
  // before the flag was set: deliver them now.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  // Stories whose changes wait for a later turn of the event loop.
  QElapsedTimer waited;
  waited.start();
  while (ApplySlice::Deferred() > 0 && waited.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(ApplySlice::Deferred(), 0) << "the models did not catch up";
}

// The inner scope closes the library before the shell writes to its database. Every row in
// pictures then gets a file under images/01, so that none of them lacks its picture.
fs::path MakeFilledLibrary(const fs::path& root, const std::string& sql) {
  {
    Library library(root, FakeMetadataReader);
    Drain(library);
  }
  RunSqlite(root / "library.db", sql);
  for (const std::string& name : QueryRows(root / "library.db", "SELECT name FROM pictures;")) {
    WritePictureFile(root / "images" / "01" / name, "picture");
  }
  return root;
}

std::unique_ptr<Library> OpenLoaded(const fs::path& root) {
  auto library = std::make_unique<Library>(root, FakeMetadataReader);
  // The story load queues the picture loads.
  Drain(*library);
  // Picture loads queued while the first call was delivering events stand behind that call's job,
  // so a second pass has to wait for them.
  Drain(*library);
  return library;
}

// The values are SQL text, so strings carry their own quotes. The SELECT made from them names no
// columns, which leaves the order here to tell them apart.
const std::vector<std::pair<std::string, std::string>>& PictureColumns() {
  static const std::vector<std::pair<std::string, std::string>> columns = {
      {"pid", "1"},
      {"gid", "1"},
      {"name", "'picture.lfp'"},
      {"starred", "0"},
      {"turns", "0"},
      {"lambda", "0.0"},
      {"caption", "''"},
      {"date", "''"},
      {"iso", "0"},
      {"fnumber", "0.0"},
      {"shutterspeed", "0.0"},
      {"broken", "0"},
      {"focallength", "0.0"},
      {"creativemode", "0"},
      {"importtime", "''"},
      {"lfemajor", "1"},
      {"lfeminor", "0"},
      {"depthscore", "-1.0"},
      {"parallaxenabled", "0"},
      {"parallaxready", "0"},
      {"parallaxsuppressed", "0"},
      {"processing", "0"},
      {"manualshutterspeed", "0"},
      {"manualiso", "0"},
      {"ndfilter", "0"},
      {"postfilter", "''"},
      {"cameraoverscan", "0.0"},
  };
  return columns;
}

// Selects literals from an empty in-memory database, so no table is needed. Passing iso as "400"
// replaces just that default; a name not in PictureColumns has no effect.
PictureHandle LoadPicture(Event* story, const std::map<std::string, std::string>& columns) {
  std::string select = "SELECT ";
  for (const auto& [name, literal] : PictureColumns()) {
    const auto given = columns.find(name);
    // "SELECT " is 7 characters long, so the first value gets no comma before it.
    if (select.size() > 7) select += ", ";
    select += given != columns.end() ? given->second : literal;
  }
  Sql sql(":memory:", kSqlOpenReadWrite | kSqlOpenCreate);
  SqlStatement statement(sql, select.c_str());
  EXPECT_EQ(statement.Step(), kSqlRow) << select;
  return PictureHandle(new Picture(story, statement));
}

// The library is the context object, so a signal sent from another thread is recorded only once
// the library's thread handles events. The lambdas keep this log's address, so it must stay in
// place as long as the library can signal.
SignalLog::SignalLog(Library& library) {
  const auto record = [this, &library](auto signal, const char* name) {
    QObject::connect(&library, signal, &library, [this, name] { names << name; });
  };
  record(&Library::libraryLoadError, "libraryLoadError");
  record(&Library::diskWriteError, "diskWriteError");
  record(&Library::fullLibraryReprocess, "fullLibraryReprocess");
  record(&Library::libraryRestoringPictures, "libraryRestoringPictures");
  record(&Library::libraryNewerVersion, "libraryNewerVersion");
  record(&Library::libraryInUse, "libraryInUse");
  QObject::connect(&library, &Library::libraryRestoredPictures, &library,
                   [this](int count) { names << QString("libraryRestoredPictures(%1)").arg(count); });
  QObject::connect(&library, &Library::libraryNeedsDiskSpace, &library,
                   [this](int megabytes) { names << QString("libraryNeedsDiskSpace(%1)").arg(megabytes); });
}

// Appends to the list without clearing it, and records the flag of each call for the test to
// check.
void FakeSelection::GetSelectedPictures(std::vector<PictureHandle>& list, bool withoutParallaxEnabled) {
  flags.push_back(withoutParallaxEnabled);
  for (const PictureHandle& picture : pictures) {
    if (!withoutParallaxEnabled || !picture->IsParallaxEnabled()) list.push_back(picture);
  }
}

namespace {

fs::path LogFile() { return GetLogDirectory() / "log.txt"; }

}  // namespace

LogMark::LogMark() {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(LogFile(), error);
  // With no log file yet, the mark is 0 and everything written later counts.
  m_offset = error ? 0 : size;
}

std::vector<std::string> LogMark::Messages() const {
  std::vector<std::string> messages;
  if (!fs::exists(LogFile())) return messages;
  const std::string text = UtilTest::ReadFile(LogFile());
  // substr throws when the offset lies past the end. If the mark is 500 and the file now holds 200
  // bytes, the offset becomes 200 and no lines result.
  for (const std::string& line : UtilTest::SplitLines(text.substr(std::min<std::size_t>(m_offset, text.size())))) {
    const std::optional<UtilTest::LogLine> parsed = UtilTest::ParseLogLine(line);
    if (parsed && parsed->module == "ostrevin") messages.push_back(parsed->message);
  }
  return messages;
}

}  // namespace LibraryTest

// Stands outside the namespace so that GoogleTest finds it by argument-dependent lookup for a Qt
// type. Two names print as {a, b}, an empty list as {}.
void PrintTo(const QStringList& names, std::ostream* out) { *out << '{' << names.join(", ").toStdString() << '}'; }
