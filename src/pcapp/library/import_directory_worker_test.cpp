#include "pcapp/library/import_directory_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/lfp_error.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/library_test_support.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using LibraryTest::Drain;
using LibraryTest::FakeMetadataReader;
using LibraryTest::QueryRows;

const fs::path kPictures = fs::path(KELVO_TESTCAMERA_DIR) / "pictures";

// What an import tells its receiver, in order.
class Receiver : public QObject {
  Q_OBJECT

 public:
  QStringList events;
  bool complete = false;

  // Returns once the import reported its end (fails the test after a minute).
  void WaitForCompletion() {
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    connect(this, &Receiver::completed, &loop, &QEventLoop::quit);
    if (!complete) loop.exec();
    ASSERT_TRUE(complete) << "the import did not report its end";
  }

 signals:
  void completed();

 public slots:
  void OnProgress(QVariant uid, QVariant message, QVariant value) {
    EXPECT_EQ(value.metaType(), QMetaType::fromType<float>());
    events << QString("%1|%2|%3").arg(uid.toString(), message.toString()).arg(value.toFloat(), 0, 'g', 9);
  }
  void OnLeftOut(QVariant uid, QVariant text, QVariant details) {
    events << "leftout|" + uid.toString() + "|" + text.toString();
    leftOut = details.toString();
  }
  void OnComplete(QVariant uid) {
    events << "complete|" + uid.toString();
    complete = true;
    emit completed();
  }

 public:
  // The lines of the last list of files left out.
  QString leftOut;
  std::set<std::string> LeftOut() const {
    std::set<std::string> lines;
    for (const QString& line : leftOut.split('\n', Qt::SkipEmptyParts)) lines.insert(line.toStdString());
    return lines;
  }
};

QString Text(const fs::path& path) { return QString::fromStdString(path.string()); }

void Import(Library& library, const fs::path& folder, Receiver& receiver) {
  library.ImportDirectory(folder, &receiver, SLOT(OnProgress(QVariant, QVariant, QVariant)), SLOT(OnComplete(QVariant)),
                          SLOT(OnLeftOut(QVariant, QVariant, QVariant)));
  receiver.WaitForCompletion();
  // The new story's stored order.
  Drain(library);
}

// The import run here, on this thread, with `atProgress` called with each
// progress message as it is reported: "Importing" once the folder is open,
// before the scan; "Importing 1 of N" when the first picture's turn comes,
// after the scan and before anything is read.
void ImportHere(Library& library, const fs::path& folder, Receiver& receiver,
                const std::function<void(const QString&)>& atProgress) {
  ImportDirectoryWorker worker(&library, folder);
  worker.setAutoDelete(false);
  QObject::connect(&worker, &ImportDirectoryWorker::Progress, &receiver, &Receiver::OnProgress);
  QObject::connect(&worker, &ImportDirectoryWorker::Progress, [&](QVariant, QVariant message, QVariant) {
    if (atProgress) atProgress(message.toString());
  });
  QObject::connect(&worker, &ImportDirectoryWorker::FilesLeftOut, &receiver, &Receiver::OnLeftOut);
  QObject::connect(&worker, &ImportDirectoryWorker::ProgressComplete, &receiver, &Receiver::OnComplete);
  worker.run();
  ASSERT_TRUE(receiver.complete);
  Drain(library);
}

void Copy(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A picture file written by lfp.py from a test-camera picture.
void WriteLfp(const std::string& picture, const fs::path& to, bool starred) {
  fs::create_directories(to.parent_path());
  std::vector<std::string> arguments = {KELVO_PYTHON3,
                                        KELVO_LFP_PY,
                                        "picture",
                                        (kPictures / (picture + ".raw")).string(),
                                        (kPictures / (picture + ".master.json")).string(),
                                        to.string()};
  if (starred) arguments.push_back("--starred");
  UtilTest::ChildProcess python(arguments, {});
  ASSERT_EQ(UtilTest::DescribeWaitStatus(python.Wait()), "exit 0") << python.Errors();
}

// lfp.py's reading of a picture file.
QJsonObject Describe(const fs::path& file) {
  UtilTest::ChildProcess python({KELVO_PYTHON3, KELVO_LFP_PY, "describe", file.string()}, {});
  EXPECT_EQ(UtilTest::DescribeWaitStatus(python.Wait()), "exit 0") << python.Errors();
  return QJsonDocument::fromJson(QByteArray::fromStdString(python.Output())).object();
}

QString Sha1(const fs::path& file) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(UtilTest::ReadFile(file)), QCryptographicHash::Sha1).toHex());
}

// Whether lfp.py reads the file as a whole container with a master document
// and a content chunk holding exactly the bytes of `image`.
void ExpectAssembledFrom(const fs::path& file, const fs::path& image) {
  SCOPED_TRACE(file.string());
  const QJsonObject description = Describe(file);
  ASSERT_FALSE(description.contains("error")) << description["error"].toString().toStdString();
  EXPECT_TRUE(description["master"].isObject());
  bool found = false;
  for (const QJsonValue chunk : description["chunks"].toArray()) {
    const QJsonObject c = chunk.toObject();
    EXPECT_TRUE(c["idBytesValid"].toBool());
    EXPECT_TRUE(c["paddingZero"].toBool());
    found = found || (c["kind"] == "content" && c["sha1"].toString() == Sha1(image));
  }
  EXPECT_TRUE(found) << "no chunk holds " << image.string();
}

// Writes each file of a folder: "lfp X" a picture file that lfp.py makes from
// test-camera picture X (starred), "tc F" a copy of the test camera's file F,
// anything else that text.
void WriteFolder(const fs::path& folder, const std::map<std::string, std::string>& files) {
  fs::create_directories(folder);
  for (const auto& [name, content] : files) {
    if (content.rfind("lfp ", 0) == 0) {
      WriteLfp(content.substr(4), folder / name, true);
    } else if (content.rfind("tc ", 0) == 0) {
      Copy(kPictures / content.substr(3), folder / name);
    } else {
      UtilTest::WriteFile(folder / name, content);
    }
  }
}

struct Fixture {
  UtilTest::TempDir dir;
  fs::path root = dir.Path() / "lib";
  fs::path source = dir.Path() / "camera files";
  std::unique_ptr<Library> library;

  // With `damaged`, a library whose database cannot be opened.
  explicit Fixture(bool damaged = false) {
    if (damaged) LibraryTest::WritePictureFile(root / "library.db", std::string(8192, 'x'));
    library = LibraryTest::OpenLoaded(root);
  }

  // The pictures of the story at row 0 of the model: "name:starred:iso:date".
  std::vector<std::string> TopStory() {
    const auto* story = qobject_cast<Event*>(library->data(library->index(0), 43).value<QObject*>());
    std::vector<std::string> rows;
    for (int i = 0; story != nullptr && i < story->rowCount(); ++i) {
      const PictureHandle p = story->GetPictureAt(i);
      EXPECT_EQ(library->GetPicture(p->GetPid()), p);
      rows.push_back(p->GetFileName().string() + ":" + (p->IsStarred() ? "1" : "0") + ":" +
                     std::to_string(p->GetIso()) + ":" + p->GetDate().toUTC().toString(Qt::ISODate).toStdString());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  fs::path Group(int gid) const { return library->GetImportGroupPath(gid); }

  std::set<std::string> FilesIn(const fs::path& folder) const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }
};

TEST(FolderImportTest, CameraFilesBecomeANewStoryOnTop) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // name in the folder to what it holds
    std::vector<std::string> pictures;         // sorted "name:starred:iso:date"
    std::map<std::string, std::string> made;   // imported file to the image it was assembled from, or to "copy of X"
  };
  // Camera files: picture.raw and the camera's metadata text picture.master.json.
  const std::string date = "2013-01-18T12:00:00Z";
  const Case cases[] = {
      {"the mixed folder",
       {{"a.lfp", "lfp phase-r-indices"},
        {"b.raw", "tc phase-gr-indices.raw"},
        {"b.json", "tc phase-gr-indices.master.json"},
        {"c.jpg", "jpeg"},
        {"c.txt", "tc phase-gb-indices.json"},
        {"d.jpg", "jpeg"},
        {"d.raw", "tc phase-b-indices.raw"},
        {"d.txt", "tc phase-b-indices.master.json"},
        {"e.raw", "tc phase-r-upper-left.raw"},
        {"notes.txt", "text"}},
       // The side file of c is in the frame layout, whose values the parser does not read.
       {"a.lfp:1:200:" + date, "b.lfp:0:200:" + date, "c.lfp:0:0:", "d.lfp:0:200:" + date},
       {{"a.lfp", "copy of a.lfp"}, {"b.lfp", "b.raw"}, {"c.lfp", "c.jpg"}, {"d.lfp", "d.raw"}}},
      {"upper-case names",
       {{"A.LFP", "lfp phase-r-indices"},
        {"B.RAW", "tc phase-gr-indices.raw"},
        {"b.json", "tc phase-gr-indices.master.json"},
        {"C.JPG", "jpeg"},
        {"C.TXT", "tc phase-gb-indices.json"},
        {"D.JPG", "jpeg"},
        {"d.RAW", "tc phase-b-indices.raw"},
        {"D.txt", "tc phase-b-indices.master.json"},
        {"E.RAW", "tc phase-r-upper-left.raw"}},
       {"A.LFP:1:200:" + date, "B.lfp:0:200:" + date, "C.lfp:0:0:", "d.lfp:0:200:" + date},
       {{"A.LFP", "copy of A.LFP"}, {"B.lfp", "B.RAW"}, {"C.lfp", "C.JPG"}, {"d.lfp", "d.RAW"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    WriteFolder(f.source, c.files);
    Receiver receiver;
    Import(*f.library, f.source, receiver);
    ASSERT_EQ(f.library->rowCount(), 1);
    EXPECT_EQ(f.library->data(f.library->index(0), 34).toString(), "New Story");
    const fs::path group = f.Group(1);
    EXPECT_EQ(f.TopStory(), c.pictures);
    std::set<std::string> made;
    for (const auto& [file, from] : c.made) {
      made.insert(file);
      if (from.rfind("copy of ", 0) == 0) {
        EXPECT_EQ(UtilTest::ReadFile(group / file), UtilTest::ReadFile(f.source / from.substr(8)));
        EXPECT_FALSE(Describe(group / file).contains("error"));
      } else {
        ExpectAssembledFrom(group / file, f.source / from);
      }
    }
    EXPECT_EQ(f.FilesIn(group), made);
    // The rows, read by the sqlite3 shell, and the story on top after a restart.
    EXPECT_EQ(QueryRows(f.root / "library.db",
                        "SELECT count(*), min(p.row), max(p.row), e.row, e.title FROM pictures p JOIN events e "
                        "ON p.eid = e.eid GROUP BY p.eid;"),
              (std::vector<std::string>{"4|0|3|0|New Story"}));
    const std::vector<std::string> before = f.TopStory();
    f.library.reset();
    f.library = LibraryTest::OpenLoaded(f.root);
    EXPECT_EQ(f.TopStory(), before);
  }
}

TEST(FolderImportTest, APictureFileAndARawImageOfTheSameNameBothArrive) {
  Fixture f;
  // Both target a.lfp; a.json goes with a.raw before a.txt (which would give
  // no ISO).
  WriteFolder(f.source, {{"a.lfp", "lfp phase-r-indices"},
                         {"a.raw", "tc phase-gr-indices.raw"},
                         {"a.json", "tc phase-gr-indices.master.json"},
                         {"a.txt", "tc phase-gb-indices.json"}});
  Receiver receiver;
  Import(*f.library, f.source, receiver);
  const fs::path group = f.Group(1);
  ASSERT_EQ(f.FilesIn(group), (std::set<std::string>{"a.lfp", "a-1.lfp"}));
  const std::vector<std::string> pictures = f.TopStory();
  ASSERT_EQ(pictures.size(), 2u);
  std::set<std::string> kinds;
  for (const std::string name : {"a.lfp", "a-1.lfp"}) {
    const bool copy = UtilTest::ReadFile(group / name) == UtilTest::ReadFile(f.source / "a.lfp");
    if (!copy) ExpectAssembledFrom(group / name, f.source / "a.raw");
    const auto row = std::find_if(pictures.begin(), pictures.end(),
                                  [&](const std::string& p) { return p.rfind(name + ":", 0) == 0; });
    ASSERT_NE(row, pictures.end()) << name;
    kinds.insert((copy ? "copy " : "assembled ") + row->substr(name.size() + 1, 5));
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"copy 1:200", "assembled 0:200"}));
}

TEST(FolderImportTest, ProgressAndTheEndAreReportedOnEveryPath) {
  struct Case {
    const char* name;
    bool damagedLibrary;
    std::map<std::string, std::string> files;
    bool folderMissing;
    QStringList messages;  // "message|value" of each progress report
    int stories;           // at the top after the import
    int pictures;
    QString leftOut;  // the text of the files left out, if any
  };
  const Case cases[] = {
      {"three pictures",
       false,
       {{"a.lfp", "lfp phase-r-indices"},
        {"b.raw", "tc phase-gr-indices.raw"},
        {"b.json", "tc phase-gr-indices.master.json"},
        {"c.raw", "tc phase-b-indices.raw"},
        {"c.json", "tc phase-b-indices.master.json"}},
       false,
       {"Importing|0", "Importing 1 of 3|33.3333321", "Importing 2 of 3|66.6666641", "Importing 3 of 3|100"},
       1,
       3,
       ""},
      {"an empty folder", false, {}, false, {"Importing|0"}, 0, 0, ""},
      {"nothing to import",
       false,
       {{"notes.txt", "text"}, {"e.raw", "raw"}},
       false,
       {"Importing|0"},
       0,
       0,
       "1 file could not be imported"},
      {"a folder that is not there", false, {}, true, {}, 0, 0, ""},
      {"every file fails",
       false,
       {{"z.raw", ""}, {"z.json", "tc phase-gr-indices.master.json"}, {"y.lfp", "not a picture"}},
       false,
       {"Importing|0", "Importing 1 of 2|50", "Importing 2 of 2|100"},
       1,
       0,
       "2 files could not be imported"},
      {"the library's database did not open",
       true,
       {{"b.raw", "tc phase-gr-indices.raw"}, {"b.json", "tc phase-gr-indices.master.json"}},
       false,
       {"Importing|0"},
       0,
       0,
       "Import failed: 1 file could not be imported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.damagedLibrary);
    if (!c.folderMissing) WriteFolder(f.source, c.files);
    Receiver receiver;
    Import(*f.library, f.source, receiver);
    QStringList expected;
    for (const QString& message : c.messages) expected << Text(f.source) + "|" + message;
    if (!c.leftOut.isEmpty()) expected << "leftout|" + Text(f.source) + "|" + c.leftOut;
    expected << "complete|" + Text(f.source);
    EXPECT_EQ(receiver.events, expected);
    EXPECT_EQ(f.library->rowCount(), c.stories);
    if (c.stories > 0) {
      const auto* story = qobject_cast<Event*>(f.library->data(f.library->index(0), 43).value<QObject*>());
      EXPECT_EQ(story->rowCount(), c.pictures);
      // The group folder is there, with nothing but the pictures.
      EXPECT_EQ(f.FilesIn(f.Group(1)).size(), static_cast<std::size_t>(c.pictures));
    } else {
      // No group made.
      EXPECT_FALSE(fs::exists(f.Group(1)));
    }
    EXPECT_EQ(f.library->getTotalPicturesCount(), c.pictures);
  }
}

// Every file that looked like a picture and did not arrive is told, with
// why, a raw image or JPEG without its side file too; files that are no
// pictures at all (notes, a side file of nobody, a folder or a FIFO) are not.
TEST(FolderImportTest, OddFilesAreSkippedLeaveNothingBehindAndAreTold) {
  Fixture f;
  const bool root = ::geteuid() == 0;
  std::mt19937 random(75);
  std::string noise(200 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  WriteFolder(f.source, {{"good.raw", "tc phase-gr-indices.raw"},
                         {"good.json", "tc phase-gr-indices.master.json"},
                         {"zero.raw", ""},
                         {"zero.json", "tc phase-gr-indices.master.json"},
                         {"damaged.lfp", "LFP but not a picture"},
                         {"hostile.raw", "tc phase-b-indices.raw"},
                         {"hostile.json", "{\"master\": {\"picture\": {\"frameArray\": 7}}"},
                         {"deep.raw", "tc phase-b-indices.raw"},
                         {"deep.json", std::string(100000, '[')},
                         {"unreadable.raw", "tc phase-b-indices.raw"},
                         {"unreadable.json", "tc phase-b-indices.master.json"},
                         {"ctl\x01name.raw", "tc phase-b-indices.raw"},
                         {"ctl\x01name.json", "tc phase-b-indices.master.json"},
                         {"fifo.json", "tc phase-b-indices.master.json"},
                         {"side.raw", "tc phase-b-indices.raw"},
                         {"random.lfp", noise},
                         {"empty.lfp", ""},
                         {"alone.raw", "tc phase-b-indices.raw"},
                         {"alone.jpg", "jpeg"},
                         {"single.JPG", "jpeg"},
                         {"notes.txt", "text"},
                         {"nobody.json", "tc phase-b-indices.master.json"}});
  WriteLfp("phase-r-indices", f.dir.Path() / "elsewhere" / "linked.lfp", false);
  fs::create_symlink(f.dir.Path() / "elsewhere" / "linked.lfp", f.source / "link.lfp");
  fs::create_symlink(f.dir.Path() / "nothing.lfp", f.source / "dangling.lfp");
  fs::create_symlink(f.source / "loop.lfp", f.source / "loop.lfp");
  fs::create_directory(f.source / "folder.lfp");
  fs::create_directory(f.source / "folder.raw");
  ASSERT_EQ(::mkfifo((f.source / "fifo.raw").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((f.source / "side.json").c_str(), 0600), 0);
  fs::permissions(f.source / "unreadable.raw", fs::perms::none);
  const LibraryTest::LogMark mark;
  Receiver receiver;
  Import(*f.library, f.source, receiver);

  std::set<std::string> want = {"good.lfp", "hostile.lfp", "deep.lfp"};
  const char* const link = "a link that does not lead to a file in this folder";
  std::set<std::string> leftOut = {"zero.raw: has no image data",
                                   "damaged.lfp: not a valid picture file",
                                   "random.lfp: not a valid picture file",
                                   "empty.lfp: not a valid picture file",
                                   "ctl\x01name.raw: its name has control characters",
                                   "side.raw: could not be read",
                                   std::string("link.lfp: ") + link,
                                   std::string("dangling.lfp: ") + link,
                                   std::string("loop.lfp: ") + link,
                                   "alone.raw: no metadata file beside it",
                                   "single.JPG: no metadata file beside it"};
  // The permission is no obstacle to the superuser.
  if (root) want.insert("unreadable.lfp");
  if (!root) leftOut.insert("unreadable.raw: could not be read");
  EXPECT_EQ(f.FilesIn(f.Group(1)), want);
  std::set<std::string> shown;
  for (const std::string& row : f.TopStory()) shown.insert(row.substr(0, row.find(':')));
  EXPECT_EQ(shown, want);
  EXPECT_EQ(f.library->getTotalPicturesCount(), static_cast<int>(want.size()));
  ExpectAssembledFrom(f.Group(1) / "deep.lfp", f.source / "deep.raw");
  EXPECT_EQ(
      receiver.events.mid(receiver.events.size() - 2),
      (QStringList{"leftout|" + Text(f.source) + "|" + QString::number(leftOut.size()) + " files could not be imported",
                   "complete|" + Text(f.source)}));
  EXPECT_EQ(receiver.LeftOut(), leftOut);
  std::multiset<std::string> skipped;
  for (const std::string& message : mark.Messages()) {
    for (const char* prefix : {"Import read filesystem exception: ", "Import write LfpError: "}) {
      if (message.rfind(prefix, 0) == 0) skipped.insert(prefix);
    }
  }
  // Links are not followed out, so the loop is no read failure; zero,
  // damaged, random, empty, side, the control character (and unreadable).
  EXPECT_EQ(skipped.count("Import read filesystem exception: "), 0u);
  EXPECT_EQ(skipped.count("Import write LfpError: "), root ? 6u : 7u);
}

TEST(FolderImportTest, APictureThatCannotBeStoredIsSkippedWithItsFile) {
  UtilTest::TempDir dir;
  const fs::path root = LibraryTest::MakeFilledLibrary(dir.Path() / "lib",
                                                       "CREATE TRIGGER refuse BEFORE INSERT ON pictures WHEN NEW.name "
                                                       "= 'b.lfp' BEGIN SELECT RAISE(ABORT, 'full'); END;");
  const fs::path source = dir.Path() / "camera files";
  WriteFolder(source, {{"a.raw", "tc phase-gr-indices.raw"},
                       {"a.json", "tc phase-gr-indices.master.json"},
                       {"b.raw", "tc phase-b-indices.raw"},
                       {"b.json", "tc phase-b-indices.master.json"}});
  const auto library = LibraryTest::OpenLoaded(root);
  const LibraryTest::LogMark mark;
  Receiver receiver;
  Import(*library, source, receiver);
  EXPECT_EQ(QueryRows(root / "library.db", "SELECT name FROM pictures;"), std::vector<std::string>{"a.lfp"});
  std::set<std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(library->GetImportGroupPath(1))) {
    files.insert(e.path().filename());
  }
  EXPECT_EQ(files, std::set<std::string>{"a.lfp"});
  EXPECT_EQ(library->getTotalPicturesCount(), 1);
  const auto* story = qobject_cast<Event*>(library->data(library->index(0), 43).value<QObject*>());
  ASSERT_EQ(story->rowCount(), 1);
  EXPECT_EQ(story->GetPictureAt(0)->GetFileName(), "a.lfp");
  const std::vector<std::string> messages = mark.Messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.rfind("SqlError: ", 0) == 0; }),
            1);
  EXPECT_EQ(receiver.LeftOut(), std::set<std::string>{"b.raw: could not be stored in the library"});
}

// The pictures of one folder are stored in one transaction: a picture that
// the database refuses costs that picture only, whether the refusal leaves
// the transaction open (the others commit with it) or ends it (each picture
// is then stored on its own).
TEST(FolderImportTest, APictureRefusedAmongOthersCostsOnlyThatPicture) {
  struct Case {
    const char* name;
    const char* raise;
  };
  const Case cases[] = {{"the statement is refused", "ABORT"}, {"the whole transaction is rolled back", "ROLLBACK"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilTest::TempDir dir;
    const fs::path root = LibraryTest::MakeFilledLibrary(
        dir.Path() / "lib", std::string("CREATE TRIGGER refuse BEFORE INSERT ON pictures WHEN NEW.name = 'b.lfp' "
                                        "BEGIN SELECT RAISE(") +
                                c.raise + ", 'refused'); END;");
    const fs::path source = dir.Path() / "camera files";
    WriteFolder(source, {{"a.raw", "tc phase-gr-indices.raw"},
                         {"a.json", "tc phase-gr-indices.master.json"},
                         {"b.raw", "tc phase-b-indices.raw"},
                         {"b.json", "tc phase-b-indices.master.json"},
                         {"c.lfp", "lfp phase-r-indices"}});
    const auto library = LibraryTest::OpenLoaded(root);
    const LibraryTest::LogMark mark;
    Receiver receiver;
    Import(*library, source, receiver);
    EXPECT_EQ(QueryRows(root / "library.db", "SELECT name FROM pictures ORDER BY name;"),
              (std::vector<std::string>{"a.lfp", "c.lfp"}));
    std::set<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(library->GetImportGroupPath(1))) {
      files.insert(e.path().filename());
    }
    EXPECT_EQ(files, (std::set<std::string>{"a.lfp", "c.lfp"}));
    const auto* story = qobject_cast<Event*>(library->data(library->index(0), 43).value<QObject*>());
    ASSERT_NE(story, nullptr);
    EXPECT_EQ(story->rowCount(), 2);
    const std::vector<std::string> messages = mark.Messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("SqlError: ", 0) == 0; }),
              1);
    EXPECT_EQ(receiver.LeftOut(), std::set<std::string>{"b.raw: could not be stored in the library"});
    // The rows that were stored survive a restart with their story.
    EXPECT_EQ(QueryRows(root / "library.db", "SELECT count(*) FROM pictures p JOIN events e ON p.eid = e.eid;"),
              std::vector<std::string>{"2"});
  }
}

// An import killed at any moment, over more pictures than one batch flushes
// together: after the next start every stored picture has its whole file
// under its name, every picture file in the group is whole, and no
// temporary file is left.
TEST(FolderImportTest, AKilledImportLeavesNoStoredPictureWithoutItsWholeFile) {
  UtilTest::TempDir dir;
  const fs::path source = dir.Path() / "camera files";
  WriteFolder(source, {{"made.lfp", "lfp phase-r-indices"}});
  // Two batches: more pictures than one batch holds.
  for (int i = 0; i < 70; ++i) {
    const std::string n = std::to_string(i);
    if (i % 2 == 0) {
      Copy(source / "made.lfp", source / ("p" + n + ".lfp"));
    } else {
      Copy(kPictures / "phase-gr-indices.raw", source / ("r" + n + ".raw"));
      Copy(kPictures / "phase-gr-indices.master.json", source / ("r" + n + ".json"));
    }
  }
  fs::remove(source / "made.lfp");
  // A whole import gives each file as it must be.
  const fs::path reference = dir.Path() / "reference";
  {
    UtilTest::ChildProcess child({KELVO_LIBRARY_TEST_HELPER, "import", reference.string(), source.string()}, {});
    ASSERT_EQ(UtilTest::DescribeWaitStatus(child.Wait()), "exit 0") << child.Errors();
  }
  const fs::path referenceGroup = reference / "images" / GetImportGroupFolder(1);
  ASSERT_EQ(QueryRows(reference / "library.db", "SELECT count(*) FROM pictures;"), std::vector<std::string>{"70"});

  std::mt19937 random(44);
  std::uniform_int_distribution<int> delay(0, 700);
  int partial = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const fs::path root = dir.Path() / ("lib" + std::to_string(round));
    {
      UtilTest::ChildProcess child({KELVO_LIBRARY_TEST_HELPER, "import", root.string(), source.string()}, {});
      // The pause picks the moment of the kill within the import: while
      // files are written, flushed, named or their rows committed.
      ASSERT_TRUE(child.WaitForOutput("importing")) << child.Errors();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
      kill(child.Pid(), SIGKILL);
      child.Wait();
    }
    // The next start sweeps what killed commits left.
    LibraryTest::OpenLoaded(root).reset();
    const fs::path group = root / "images" / GetImportGroupFolder(1);
    const std::vector<std::string> names = QueryRows(root / "library.db", "SELECT name FROM pictures;");
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(group / name)) << name;
    partial += names.size() < 70 ? 1 : 0;
    if (!fs::exists(group)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(group)) {
      const fs::path name = entry.path().filename();
      ASSERT_TRUE(fs::exists(referenceGroup / name)) << "not a picture file: " << name;
      EXPECT_EQ(UtilTest::ReadFile(entry.path()), UtilTest::ReadFile(referenceGroup / name)) << name;
    }
  }
  // Some kills landed before the import was over.
  EXPECT_GT(partial, 0);
}

// The program's end stops an import under way after the picture it is
// writing: the pictures written so far are stored whole in their story,
// which a restart shows, and the rest of the folder is not read. The stop
// comes as the second picture's turn comes (held there by the progress
// report, no timing).
TEST(FolderImportTest, AnImportStoppedByTheQuitKeepsWhatItWroteWhole) {
  Fixture f;
  WriteFolder(f.source, {{"a.raw", "tc phase-gr-indices.raw"},
                         {"a.json", "tc phase-gr-indices.master.json"},
                         {"b.raw", "tc phase-b-indices.raw"},
                         {"b.json", "tc phase-b-indices.master.json"},
                         {"c.raw", "tc phase-r-indices.raw"},
                         {"c.json", "tc phase-r-indices.master.json"}});
  Receiver receiver;
  ImportDirectoryWorker worker(f.library.get(), f.source);
  worker.setAutoDelete(false);
  QObject::connect(&worker, &ImportDirectoryWorker::Progress, &receiver, &Receiver::OnProgress);
  QObject::connect(&worker, &ImportDirectoryWorker::Progress, [&](QVariant, QVariant message, QVariant) {
    if (message.toString().startsWith("Importing 2 of ")) f.library->StopImports();
  });
  QObject::connect(&worker, &ImportDirectoryWorker::ProgressComplete, &receiver, &Receiver::OnComplete);
  worker.run();
  ASSERT_TRUE(receiver.complete);
  Drain(*f.library);
  const std::vector<std::string> stored = f.TopStory();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(f.FilesIn(f.Group(1)).size(), 2u);
  for (const std::string& name : f.FilesIn(f.Group(1))) EXPECT_FALSE(Describe(f.Group(1) / name).contains("error"));
  // An import started after the stop ends at once.
  {
    Receiver late;
    Import(*f.library, f.source, late);
    EXPECT_EQ(f.library->rowCount(), 1);
  }
  f.library.reset();
  f.library = LibraryTest::OpenLoaded(f.root);
  EXPECT_EQ(f.TopStory(), stored);
}

// A hostile folder: links out of it, links to folders, a side file linked to
// a private key, files swapped for links or the folder for another while the
// import runs. Nothing from outside the chosen folder reaches the library;
// a link is followed only to a regular file inside the folder; whatever is
// not taken is told.
TEST(FolderImportTest, NothingOutsideTheChosenFolderIsRead) {
  using Setup = std::function<void(const fs::path& source, const fs::path& outside)>;
  struct Case {
    const char* name;
    Setup before;  // beside the folder's picture a.lfp
    Setup during;  // once the scan is over
    std::set<std::string> stored;
    std::set<std::string> leftOut;
  };
  const std::string link = ": a link that does not lead to a file in this folder";
  const std::string changed = ": changed while it was being imported";
  const auto symlink = [](const fs::path& target, const fs::path& at) { fs::create_symlink(target, at); };
  const Case cases[] = {
      {"a raw image linked to a private key",
       [&](const fs::path& in, const fs::path& out) {
         symlink(out / "id_rsa", in / "IMG_0001.RAW");
         Copy(kPictures / "phase-gr-indices.master.json", in / "IMG_0001.json");
       },
       nullptr,
       {"a.lfp"},
       {"IMG_0001.RAW" + link}},
      {"a side file linked to a private key",
       [&](const fs::path& in, const fs::path& out) {
         Copy(kPictures / "phase-gr-indices.raw", in / "b.raw");
         symlink(out / "id_rsa", in / "b.json");
       },
       nullptr,
       {"a.lfp"},
       {"b.raw: its side file is a link that does not lead to a file in this folder"}},
      {"links to a picture file outside, to folders, and a link inside that leads out",
       [&](const fs::path& in, const fs::path& out) {
         symlink(out / "picture.lfp", in / "x.lfp");
         symlink(out, in / "y.lfp");
         fs::create_directory(in / "sub");
         symlink(in / "sub", in / "z.lfp");
         symlink(out / "picture.lfp", in / "sub" / "out.lfp");
         symlink(in / "sub" / "out.lfp", in / "hop.lfp");
       },
       nullptr,
       {"a.lfp"},
       {"x.lfp" + link, "y.lfp" + link, "z.lfp" + link, "hop.lfp" + link}},
      {"links to files inside the folder are followed",
       [&](const fs::path& in, const fs::path&) {
         symlink("a.lfp", in / "alias.lfp");
         fs::create_directory(in / "sub");
         Copy(in / "a.lfp", in / "sub" / "inner.lfp");
         symlink(in / "sub" / "inner.lfp", in / "deep.lfp");
       },
       nullptr,
       {"a.lfp", "alias.lfp", "deep.lfp"},
       {}},
      {"files swapped for links during the import",
       [&](const fs::path& in, const fs::path&) {
         Copy(kPictures / "phase-gr-indices.raw", in / "b.raw");
         Copy(kPictures / "phase-gr-indices.master.json", in / "b.json");
       },
       [&](const fs::path& in, const fs::path& out) {
         fs::remove(in / "a.lfp");
         symlink(out / "picture.lfp", in / "a.lfp");
         fs::remove(in / "b.json");
         symlink(out / "id_rsa", in / "b.json");
       },
       {},
       {"a.lfp" + changed, "b.raw" + changed}},
      // The import goes on in the folder it opened, under whatever name.
      {"the folder swapped for a link to another of the same names",
       nullptr,
       [&](const fs::path& in, const fs::path& out) {
         fs::rename(in, in.string() + ".old");
         fs::create_directory(out / "decoy");
         Copy(out / "picture.lfp", out / "decoy" / "a.lfp");
         symlink(out / "decoy", in);
       },
       {"a.lfp"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const fs::path outside = f.dir.Path() / "home";
    const std::string secret = "-----BEGIN PRIVATE KEY----- the user's own";
    WriteFolder(outside, {{"id_rsa", secret}, {"picture.lfp", "lfp phase-b-indices"}});
    WriteFolder(f.source, {{"a.lfp", "lfp phase-r-indices"}});
    if (c.before) c.before(f.source, outside);
    const std::string own = UtilTest::ReadFile(f.source / "a.lfp");
    Receiver receiver;
    ImportHere(*f.library, f.source, receiver, [&](const QString& message) {
      if (c.during && message.startsWith("Importing 1 of ")) c.during(f.source, outside);
    });
    const std::set<std::string> stored = fs::exists(f.Group(1)) ? f.FilesIn(f.Group(1)) : std::set<std::string>{};
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(f.library->getTotalPicturesCount(), static_cast<int>(c.stored.size()));
    EXPECT_EQ(receiver.LeftOut(), c.leftOut);
    for (const std::string& name : c.stored) {
      EXPECT_EQ(UtilTest::ReadFile(f.Group(1) / name), own) << name;
    }
    // Not a byte of the files outside, anywhere in the library.
    const std::string picture = UtilTest::ReadFile(outside / "picture.lfp");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(f.root)) {
      if (!entry.is_regular_file()) continue;
      const std::string bytes = UtilTest::ReadFile(entry.path());
      EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
      EXPECT_FALSE(bytes == picture) << entry.path();
    }
  }
}

// The chosen folder swapped, again and again while the import runs, for a
// link to another folder of the user's that holds pictures of the same
// names (one a link into its own folder by its absolute path, one with a
// side file linked the same way): the import reads only the folder it
// opened, and stores each of its pictures whole; not a byte of the other
// folder's reaches the library.
TEST(FolderImportTest, AFolderSwappedForALinkWhileItIsImportedBringsInNothingOfAnother) {
  Fixture f;
  const fs::path other = f.dir.Path() / "other";
  const fs::path away = f.dir.Path() / "away";
  WriteLfp("phase-r-indices", f.dir.Path() / "own.lfp", false);
  WriteLfp("phase-b-indices", f.dir.Path() / "others.lfp", false);
  const struct {
    fs::path folder;
    const char* lfp;
    const char* raw;
  } folders[] = {{f.source, "own.lfp", "phase-gr-indices"}, {other, "others.lfp", "phase-b-indices"}};
  for (const auto& folder : folders) {
    fs::create_directories(folder.folder / "side");
    for (int i = 0; i < 6; ++i) Copy(f.dir.Path() / folder.lfp, folder.folder / ("a" + std::to_string(i) + ".lfp"));
    fs::create_symlink(folder.folder / "a0.lfp", folder.folder / "c.lfp");
    Copy(kPictures / (std::string(folder.raw) + ".raw"), folder.folder / "b.raw");
    Copy(kPictures / (std::string(folder.raw) + ".master.json"), folder.folder / "side" / "b.json");
    fs::create_symlink(folder.folder / "side" / "b.json", folder.folder / "b.json");
  }
  const std::string ownPicture = UtilTest::ReadFile(f.source / "a0.lfp");
  const std::string othersPicture = UtilTest::ReadFile(other / "a0.lfp");
  const std::string othersRaw = UtilTest::ReadFile(other / "b.raw");
  const std::set<std::string> all = {"a0.lfp", "a1.lfp", "a2.lfp", "a3.lfp", "a4.lfp", "a5.lfp", "b.lfp", "c.lfp"};

  std::mt19937 random(85);
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper;
    std::promise<void> linked;
    Receiver receiver;
    // From the moment the folder is open: the chosen name is the link most
    // of the time, the folder itself in between; the scan starts once the
    // name is the link.
    ImportHere(*f.library, f.source, receiver, [&](const QString& message) {
      if (message != "Importing") return;
      swapper = std::thread([&, seed = random()] {
        std::mt19937 pause(seed);
        while (!stop) {
          fs::rename(f.source, away);
          fs::create_symlink(other, f.source);
          if (swaps == 0) linked.set_value();
          std::this_thread::sleep_for(std::chrono::microseconds(pause() % 10000));
          fs::remove(f.source);
          fs::rename(away, f.source);
          ++swaps;
        }
      });
      linked.get_future().wait();
    });
    stop = true;
    ASSERT_TRUE(swapper.joinable()) << "the import did not report its start";
    swapper.join();
    EXPECT_GT(swaps, 0);
    EXPECT_EQ(receiver.LeftOut(), std::set<std::string>{});
    const fs::path group = f.Group(round);
    EXPECT_EQ(f.FilesIn(group), all);
    for (const std::string& name : f.FilesIn(group)) {
      const std::string bytes = UtilTest::ReadFile(group / name);
      EXPECT_FALSE(bytes == othersPicture) << name;
      EXPECT_EQ(bytes.find(othersRaw), std::string::npos) << name;
      if (name != "b.lfp") {
        EXPECT_TRUE(bytes == ownPicture) << name;
      }
    }
    ExpectAssembledFrom(group / "b.lfp", f.source / "b.raw");
  }
}

// A picture file far larger than its bytes on the disk (sparse), or larger
// than the room left on the library's disk, is refused at once, before a
// byte of it is written, and the user is told; the pictures beside it
// arrive.
TEST(FolderImportTest, AHugePictureFileIsRefusedBeforeItIsCopied) {
  constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;
  UtilTest::TempDir dir;
  const fs::path picture = dir.Path() / "picture.lfp";
  WriteLfp("phase-r-indices", picture, false);
  const std::uintmax_t size = fs::file_size(picture);
  struct Case {
    const char* name;
    std::uintmax_t length;  // of huge.lfp, a whole picture and holes after it
    std::uintmax_t room;    // on the library's disk
    const char* leftOut;    // the reason, or nothing when huge.lfp arrives
  };
  const Case cases[] = {
      {"5 GiB, past what a picture file can hold", 5 * kGiB, 1000 * kGiB, "not a valid picture file"},
      {"3 GiB, holes where chunks should follow", 3 * kGiB, 1000 * kGiB, "not a valid picture file"},
      {"a picture one byte larger than the room", size, size - 1, "larger than the free space on the library's disk"},
      {"a picture that fits the room exactly", size, size, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.library->SetFreeSpaceQuery([room = c.room](const fs::path&) { return room; });
    Copy(picture, f.source / "huge.lfp");
    ASSERT_EQ(::truncate((f.source / "huge.lfp").c_str(), static_cast<off_t>(c.length)), 0);
    Copy(fs::path(KELVO_LFP_PY).parent_path() / "current_picture.lfp", f.source / "small.lfp");
    ASSERT_LT(fs::file_size(f.source / "small.lfp"), size - 1);
    const auto start = std::chrono::steady_clock::now();
    Receiver receiver;
    Import(*f.library, f.source, receiver);
    const auto took = std::chrono::steady_clock::now() - start;
    // A copy of gigabytes takes tens of seconds.
    EXPECT_LT(took, std::chrono::seconds(1));
    std::set<std::string> stored = {"small.lfp"};
    if (c.leftOut == nullptr) stored.insert("huge.lfp");
    EXPECT_EQ(f.FilesIn(f.Group(1)), stored);
    EXPECT_EQ(receiver.LeftOut(),
              c.leftOut ? std::set<std::string>{std::string("huge.lfp: ") + c.leftOut} : std::set<std::string>{});
    // Nothing of the huge file was written anywhere in the library.
    std::uintmax_t written = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(f.root)) {
      struct stat status {};
      if (::lstat(entry.path().c_str(), &status) == 0) written += static_cast<std::uintmax_t>(status.st_blocks) * 512;
    }
    EXPECT_LT(written, 64 * size);
  }
}

// Picture files overwritten, rewritten, cut short and swapped by rename
// while imports read them: each stored picture is one whole version of its
// file, and every file that was not stored is told.
TEST(FolderImportTest, FilesChangingWhileTheyAreReadAreStoredWholeOrLeftOut) {
  Fixture f;
  // Two versions of one layout and size, which differ in every byte of a
  // large chunk: a copy of parts of both is neither.
  const fs::path versions = f.dir.Path() / "versions";
  std::string version[2];
  for (int v = 0; v < 2; ++v) {
    const fs::path file = versions / (std::to_string(v) + ".lfp");
    WriteLfp("phase-r-indices", file, false);
    LFEIO::Lfp lfp(file);
    lfp.Load();
    lfp.AddBlob(std::make_shared<LFEIO::LfpBlob>(std::vector<unsigned char>(512 * 1024, v == 0 ? 0xA0 : 0xB1)));
    lfp.Commit();
    version[v] = UtilTest::ReadFile(file);
  }
  ASSERT_EQ(version[0].size(), version[1].size());
  constexpr int kFiles = 8;
  fs::create_directories(f.source);
  for (int i = 0; i < kFiles; ++i) UtilTest::WriteFile(f.source / ("p" + std::to_string(i) + ".lfp"), version[i % 2]);

  std::atomic<bool> stop{false};
  // In pieces, at a pace, as a program saving a picture: a reader meets
  // files half old, half new.
  const auto write = [](const fs::path& path, const std::string& bytes, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0) return;
    for (std::size_t at = 0; at < bytes.size(); at += 16384) {
      if (::write(fd, bytes.data() + at, std::min<std::size_t>(16384, bytes.size() - at)) < 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ::close(fd);
  };
  // One file overwritten in place without a pause: its size never changes.
  std::thread overwriter([&] {
    for (int v = 0; !stop; v ^= 1) write(f.source / "p0.lfp", version[v], 0);
  });
  // The others rewritten, cut to half, and replaced by rename.
  std::thread writer([&] {
    std::mt19937 random(77);
    while (!stop) {
      const fs::path file = f.source / ("p" + std::to_string(1 + random() % (kFiles - 1)) + ".lfp");
      const std::string& bytes = version[random() % 2];
      switch (random() % 3) {
        case 0:
          write(file, bytes, O_TRUNC);
          break;
        case 1:
          if (::truncate(file.c_str(), static_cast<off_t>(bytes.size() / 2)) != 0) continue;
          break;
        default: {
          const fs::path swap = f.dir.Path() / "swap.tmp";
          write(swap, bytes, O_TRUNC);
          ::rename(swap.c_str(), file.c_str());
        }
      }
    }
  });
  int stored = 0;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Receiver receiver;
    Import(*f.library, f.source, receiver);
    const fs::path group = f.Group(round);
    const std::set<std::string> files = f.FilesIn(group);
    for (const std::string& name : files) {
      const std::string bytes = UtilTest::ReadFile(group / name);
      EXPECT_TRUE(bytes == version[0] || bytes == version[1]) << name << " is no version of its file";
    }
    EXPECT_EQ(files.size() + receiver.LeftOut().size(), static_cast<std::size_t>(kFiles));
    stored += static_cast<int>(files.size());
  }
  stop = true;
  overwriter.join();
  writer.join();
  EXPECT_EQ(f.library->getTotalPicturesCount(), stored);
}

// Another program holds the library's database locked for writing, from
// before the import or from once its group is made: nothing is stored, and
// the user is told that the files could not be imported and why, not only
// that the import ended.
TEST(FolderImportTest, AnImportTheLockedLibraryRefusesIsTold) {
  struct Case {
    const char* name;
    bool fromTheFirstPicture;
    QString text;
    int stories;
  };
  const Case cases[] = {
      {"locked before the import", false, "Import failed: 2 files could not be imported", 0},
      // The group and its empty story are made before the lock.
      {"locked once the group is made", true, "2 files could not be imported", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    WriteFolder(f.source, {{"a.lfp", "lfp phase-r-indices"},
                           {"b.raw", "tc phase-gr-indices.raw"},
                           {"b.json", "tc phase-gr-indices.master.json"}});
    UtilTest::ChildProcess other({"sqlite3", "-batch", (f.root / "library.db").string()}, {},
                                 UtilTest::StandardOutput::kKeep, true);
    const auto lock = [&] {
      ASSERT_TRUE(
          other.Send("BEGIN IMMEDIATE;\nINSERT INTO events(title) VALUES('other writer');\nSELECT 'locked';\n"));
      ASSERT_TRUE(other.WaitForOutput("locked")) << other.Errors();
    };
    if (!c.fromTheFirstPicture) lock();
    Receiver receiver;
    ImportHere(*f.library, f.source, receiver, [&](const QString& message) {
      if (c.fromTheFirstPicture && message.startsWith("Importing 1 of ")) lock();
    });
    EXPECT_EQ(receiver.events.mid(receiver.events.size() - 2),
              (QStringList{"leftout|" + Text(f.source) + "|" + c.text, "complete|" + Text(f.source)}));
    EXPECT_EQ(receiver.LeftOut(), (std::set<std::string>{"a.lfp: the library is in use by another program",
                                                         "b.raw: the library is in use by another program"}));
    EXPECT_EQ(f.library->rowCount(), c.stories);
    EXPECT_EQ(f.library->getTotalPicturesCount(), 0);
    ASSERT_TRUE(other.Send("COMMIT;\n"));
    other.CloseInput();
    EXPECT_EQ(UtilTest::DescribeWaitStatus(other.Wait()), "exit 0");
    // Once the other program is done, the same folder imports whole.
    Receiver again;
    Import(*f.library, f.source, again);
    EXPECT_EQ(f.library->getTotalPicturesCount(), 2);
    EXPECT_EQ(again.leftOut, "");
  }
}

TEST(FolderImportTest, AFileIsReadWholeIntoABlob) {
  UtilTest::TempDir dir;
  std::string large(2 * 0x100000 + 5, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7 + i / 4099) % 251);
  UtilTest::WriteFile(dir.Path() / "large", large);
  UtilTest::WriteFile(dir.Path() / "empty", "");
  UtilTest::WriteFile(dir.Path() / "piece", std::string(0x100000, 'p'));
  ASSERT_EQ(::mkfifo((dir.Path() / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir.Path() / "folder");
  for (const char* name : {"large", "empty", "piece"}) {
    SCOPED_TRACE(name);
    const std::shared_ptr<LFEIO::LfpBlob> blob = ReadFileIntoBlob(dir.Path() / name);
    ASSERT_TRUE(blob);
    const std::string want = UtilTest::ReadFile(dir.Path() / name);
    ASSERT_EQ(blob->Size(), static_cast<std::int64_t>(want.size()));
    std::string got(want.size(), '\0');
    blob->Seek(0);
    EXPECT_EQ(blob->Read(got.data(), 1, static_cast<std::int64_t>(got.size())), static_cast<std::int64_t>(got.size()));
    EXPECT_TRUE(got == want);
  }
  for (const char* name : {"missing", "fifo", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ReadFileIntoBlob(dir.Path() / name), LFEIO::LfpError);
  }
}

TEST(FolderImportTest, ANewPictureTakesAFreeNameThatNoProcessingWritesOver) {
  UtilTest::TempDir dir;
  const fs::path group = dir.Path();
  for (const char* name : {"a.lfp", "b-stk.lfp", "c.lfp", "c-1.lfp", "d-1-dm.lfp"})
    UtilTest::WriteFile(group / name, "");
  fs::create_symlink(group / "nothing", group / "l.lfp");
  struct Case {
    const char* name;
    const char* chosen;
  };
  const Case cases[] = {
      {"x.lfp", "x.lfp"},
      {"a.lfp", "a-1.lfp"},
      {"A.LFP", "A.LFP"},
      // b's stack is there: a picture b would write over it.
      {"b.lfp", "b-1.lfp"},
      {"c.lfp", "c-2.lfp"},
      {"d.lfp", "d.lfp"},
      {"d-1.lfp", "d-1-1.lfp"},
      {"l.lfp", "l-1.lfp"},
      // Names of processing files would be written over by their picture's processing.
      {"s-stk.lfp", "s-stk-1.lfp"},
      {"s-FSTK-LQ.lfp", "s-FSTK-LQ-1.lfp"},
      {"s-dm.lfp", "s-dm-1.lfp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseFreePictureName(group, c.name), c.chosen);
  }
}

}  // namespace

#include "import_directory_worker_test.moc"
