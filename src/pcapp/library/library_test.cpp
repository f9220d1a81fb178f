/*
 * Tests the library model on real SQLite files: a folder is filled by SQL, opened as a Library,
 * changed the way a view would change it, and then compared. A change shows in the model at once
 * but reaches the file through jobs on a database thread, so the tests call Drain between an act
 * and a look at the file or at the signals. Model and database are reduced to short texts, and
 * many tests open the folder again to see what lasts. The rest covers the order of events during
 * loading, closing with handles still held, failing jobs, and a child process killed while it
 * writes.
 */
#include "pcapp/library/library.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pcapp/library/event.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/library/sql.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using LibraryTest::Drain;
using LibraryTest::FakeMetadataReader;
using LibraryTest::FakeSelection;
using LibraryTest::MakeFilledLibrary;
using LibraryTest::OpenLoaded;
using LibraryTest::QueryRows;
using LibraryTest::RunSqlite;

// Five stories in rows 0 to 4, their pictures in rows; 4 and 5 starred.
constexpr const char* kFiveStories = R"(
INSERT INTO import_groups(gid) VALUES(1);
INSERT INTO events(eid, title, row) VALUES(1, 'S0', 0), (2, 'S1', 1), (3, 'S2', 2), (4, 'S3', 3), (5, 'S4', 4);
INSERT INTO pictures(pid, gid, eid, name, row, starred) VALUES
  (1, 1, 1, 'p1.lfp', 0, 0), (2, 1, 1, 'p2.lfp', 1, 0), (3, 1, 2, 'p3.lfp', 0, 0), (4, 1, 3, 'p4.lfp', 0, 1),
  (5, 1, 3, 'p5.lfp', 1, 1), (6, 1, 3, 'p6.lfp', 2, 0), (7, 1, 4, 'p7.lfp', 0, 0), (8, 1, 5, 'p8.lfp', 0, 0);
)";

// Role 43 carries the story object itself. The cast gives null when the value holds no Event, so
// callers must pass a row that is in the list.
Event* StoryAt(const Library& library, int row) {
  return qobject_cast<Event*>(library.data(library.index(row), 43).value<QObject*>());
}

// The model as "title[pid,pid*]" per story ('*' starred), checking that every
// story and picture knows its row.
std::string State(const Library& library) {
  // The five stories read "S0[1,2] S1[3] S2[4*,5*,6] S3[7] S4[8]" when untouched. The row checks
  // matter because the order can look right while an object keeps an old number, and the number is
  // what gets stored.
  std::string text;
  for (int row = 0; row < library.rowCount(); ++row) {
    const Event* story = StoryAt(library, row);
    EXPECT_EQ(story->GetRow(), row);
    if (!text.empty()) text += " ";
    text += library.data(library.index(row), 34).toString().toStdString() + "[";
    for (int i = 0; i < story->rowCount(); ++i) {
      const PictureHandle picture = story->GetPictureAt(i);
      EXPECT_EQ(picture->GetRow(), i);
      text += (i > 0 ? "," : "") + std::to_string(picture->GetPid()) + (picture->IsStarred() ? "*" : "");
    }
    text += "]";
  }
  return text;
}

// What the database holds: "title:row" per story in stored order, then
// "pid:story:row:starred:caption" per picture.
std::vector<std::string> Stored(const fs::path& root) {
  // Pictures are listed by pid, so their place shows only in the text: "4:S2:0:1:" is picture 4 in
  // S2 at row 0, starred, with an empty caption. The left join keeps a picture whose story row is
  // missing, showing "-" for the title instead of hiding it.
  std::vector<std::string> rows =
      QueryRows(root / "library.db", "SELECT title || ':' || row FROM events ORDER BY row ASC, eid DESC;");
  for (const std::string& row :
       QueryRows(root / "library.db",
                 "SELECT p.pid || ':' || ifnull(e.title, '-') || ':' || p.row || ':' || p.starred || ':' || p.caption "
                 "FROM pictures p LEFT JOIN events e ON p.eid = e.eid ORDER BY p.pid;")) {
    rows.push_back(row);
  }
  return rows;
}

// Wraps the story as a QObject pointer, the kind of value that StoryAt reads from role 43.
QVariant StoryVariant(const Library& library, int row) { return QVariant::fromValue<QObject*>(StoryAt(library, row)); }

// The order of the pids is kept and matters: a new story made from {7, 3} shows 7 before 3. Each
// call refills the same selection object, dropping what it held.
QVariant Selection(FakeSelection& selection, Library& library, const std::vector<int>& pids) {
  selection.pictures.clear();
  for (const int pid : pids) selection.pictures.push_back(library.GetPicture(pid));
  return selection.Variant();
}

TEST(LibraryModelTest, WhatTheUserChangesIsShownAtOnceStoredAndKeptAfterARestart) {
  struct Case {
    const char* name;
    const char* setup;
    std::function<std::optional<int>(Library&)> act;
    // For moves of pictures and for new stories, the number of stories that were removed because
    // they lost their last picture; nothing for acts that answer nothing.
    std::optional<int> answer;
    std::string state;
    std::vector<std::string> stored;
    // Stays empty where moving or deleting pictures removes a story: the signal answers removal
    // requests, and the cases check that it is not sent otherwise.
    QStringList emitted;
  };
  FakeSelection selection;
  const auto none = [](Library&) { return std::optional<int>(); };
  const Case cases[] = {
      {"stories in ascending stored row, the larger id first among equal rows",
       R"(INSERT INTO events(eid, title, row) VALUES(1, 'A', 1), (2, 'B', 0), (3, 'C', 1);)",
       none,
       std::nullopt,
       "B[] C[] A[]",
       {"B:0", "C:1", "A:2"},
       {}},
      {"starring three pictures of which one is not starred stars all, saving only that one",
       kFiveStories,
       [&](Library& library) {
         // Captions changed in memory only: a picture saved stores its caption too.
         for (const int pid : {4, 5, 6}) library.GetPicture(pid)->SetCaption("unsaved");
         // Pictures 4 and 5 are starred and 6 is not, so the toggle stars all three. The unsaved
         // captions reveal which rows were written: only picture 6 has its caption in the file
         // afterwards.
         library.toggleStarOnPics(Selection(selection, library, {4, 5, 6}));
         return std::optional<int>();
       },
       std::nullopt,
       "S0[1,2] S1[3] S2[4*,5*,6*] S3[7] S4[8]",
       {"S0:0", "S1:1", "S2:2", "S3:3", "S4:4",
        "1:S0:0:0:", "2:S0:1:0:", "3:S1:0:0:", "4:S2:0:1:", "5:S2:1:1:", "6:S2:2:1:unsaved", "7:S3:0:0:", "8:S4:0:0:"},
       {}},
      {"unstarring three starred pictures",
       kFiveStories,
       [&](Library& library) {
         // The first call stars picture 6, the second finds all three starred and clears them, and
         // the third has an empty selection and changes nothing.
         library.toggleStarOnPics(Selection(selection, library, {4, 5, 6}));
         library.toggleStarOnPics(Selection(selection, library, {4, 5, 6}));
         library.toggleStarOnPics(Selection(selection, library, {}));
         return std::optional<int>();
       },
       std::nullopt,
       "S0[1,2] S1[3] S2[4,5,6] S3[7] S4[8]",
       {"S0:0", "S1:1", "S2:2", "S3:3", "S4:4",
        "1:S0:0:0:", "2:S0:1:0:", "3:S1:0:0:", "4:S2:0:0:", "5:S2:1:0:", "6:S2:2:0:", "7:S3:0:0:", "8:S4:0:0:"},
       {}},
      {"a story moved to its own place stays",
       kFiveStories,
       [](Library& library) {
         // The target is counted with the story still in the list. For the story at row 2, place 2
         // is just before itself and place 3 just after, so both leave the order alone.
         library.moveEvent(StoryVariant(library, 2), 2);
         library.moveEvent(StoryVariant(library, 2), 3);
         return std::optional<int>();
       },
       std::nullopt,
       "S0[1,2] S1[3] S2[4*,5*,6] S3[7] S4[8]",
       {"S0:0", "S1:1", "S2:2", "S3:3", "S4:4",
        "1:S0:0:0:", "2:S0:1:0:", "3:S1:0:0:", "4:S2:0:1:", "5:S2:1:1:", "6:S2:2:0:", "7:S3:0:0:", "8:S4:0:0:"},
       {}},
      {"the story at row 2 moved to the top",
       kFiveStories,
       [](Library& library) {
         library.moveEvent(StoryVariant(library, 2), 0);
         return std::optional<int>();
       },
       std::nullopt,
       "S2[4*,5*,6] S0[1,2] S1[3] S3[7] S4[8]",
       {"S2:0", "S0:1", "S1:2", "S3:3", "S4:4",
        "1:S0:0:0:", "2:S0:1:0:", "3:S1:0:0:", "4:S2:0:1:", "5:S2:1:1:", "6:S2:2:0:", "7:S3:0:0:", "8:S4:0:0:"},
       {}},
      {"the story at row 2 moved past the last",
       kFiveStories,
       [](Library& library) {
         // Place 5 equals the number of stories and means after the last. Taking the story out
         // shifts the others up, so it ends at row 4.
         library.moveEvent(StoryVariant(library, 2), 5);
         return std::optional<int>();
       },
       std::nullopt,
       "S0[1,2] S1[3] S3[7] S4[8] S2[4*,5*,6]",
       {"S0:0", "S1:1", "S3:2", "S4:3", "S2:4",
        "1:S0:0:0:", "2:S0:1:0:", "3:S1:0:0:", "4:S2:0:1:", "5:S2:1:1:", "6:S2:2:0:", "7:S3:0:0:", "8:S4:0:0:"},
       {}},
      {"moving every picture out of a story removes it",
       kFiveStories,
       [&](Library& library) {
         // Picture 3 is the only one in S1. It goes between 4 and 5 in S2, S1 disappears, and the
         // stories behind it move up one row, which gives the answer 1.
         return std::optional<int>(
             library.movePictures(Selection(selection, library, {3}), StoryVariant(library, 2), 1));
       },
       1,
       "S0[1,2] S2[4*,3,5*,6] S3[7] S4[8]",
       {"S0:0", "S2:1", "S3:2", "S4:3",
        "1:S0:0:0:", "2:S0:1:0:", "3:S2:1:0:", "4:S2:0:1:", "5:S2:2:1:", "6:S2:3:0:", "7:S3:0:0:", "8:S4:0:0:"},
       {}},
      {"moving pictures down inside their story",
       kFiveStories,
       [&](Library& library) {
         // Place 3 is the end of S2. Picture 4 leaves place 0 of the same story, so the pair lands
         // at rows 2 and 3 in the order of the selection. S0 keeps picture 2, so no story goes and
         // the answer is 0.
         return std::optional<int>(
             library.movePictures(Selection(selection, library, {4, 1}), StoryVariant(library, 2), 3));
       },
       0,
       "S0[2] S1[3] S2[5*,6,4*,1] S3[7] S4[8]",
       {"S0:0", "S1:1", "S2:2", "S3:3", "S4:4",
        "1:S2:3:0:", "2:S0:0:0:", "3:S1:0:0:", "4:S2:2:1:", "5:S2:0:1:", "6:S2:1:0:", "7:S3:0:0:", "8:S4:0:0:"},
       {}},
      {"a new story from the only pictures of two stories",
       kFiveStories,
       [&](Library& library) {
         // Picture 7 is all of S3 and picture 3 all of S1, so both stories go and the answer is 2.
         // The new story takes place 1, right after S0.
         return std::optional<int>(library.newEvent(Selection(selection, library, {7, 3}), 1));
       },
       2,
       "S0[1,2] New Story[7,3] S2[4*,5*,6] S4[8]",
       {"S0:0", "New Story:1", "S2:2", "S4:3", "1:S0:0:0:", "2:S0:1:0:", "3:New Story:1:0:", "4:S2:0:1:", "5:S2:1:1:",
        "6:S2:2:0:", "7:New Story:0:0:", "8:S4:0:0:"},
       {}},
      {"a new story after the last",
       kFiveStories,
       [&](Library& library) { return std::optional<int>(library.newEvent(Selection(selection, library, {2}), 5)); },
       0,
       "S0[1] S1[3] S2[4*,5*,6] S3[7] S4[8] New Story[2]",
       {"S0:0", "S1:1", "S2:2", "S3:3", "S4:4", "New Story:5", "1:S0:0:0:", "2:New Story:0:0:", "3:S1:0:0:",
        "4:S2:0:1:", "5:S2:1:1:", "6:S2:2:0:", "7:S3:0:0:", "8:S4:0:0:"},
       {}},
      {"deleting the only picture of a story removes the story",
       kFiveStories,
       [](Library& library) {
         // Takes the picture from the story's own model through role 43, the way a thumbnail would
         // hand it back; the other deletion case passes a handle directly.
         library.deletePicture(StoryAt(library, 1)->data(StoryAt(library, 1)->index(0), 43));
         return std::optional<int>();
       },
       std::nullopt,
       "S0[1,2] S2[4*,5*,6] S3[7] S4[8]",
       {"S0:0", "S2:1", "S3:2", "S4:3",
        "1:S0:0:0:", "2:S0:1:0:", "4:S2:0:1:", "5:S2:1:1:", "6:S2:2:0:", "7:S3:0:0:", "8:S4:0:0:"},
       {}},
      {"deleting one picture of three renumbers the others",
       kFiveStories,
       [](Library& library) {
         library.deletePicture(QVariant::fromValue(library.GetPicture(4)));
         return std::optional<int>();
       },
       std::nullopt,
       "S0[1,2] S1[3] S2[5*,6] S3[7] S4[8]",
       {"S0:0", "S1:1", "S2:2", "S3:3", "S4:4",
        "1:S0:0:0:", "2:S0:1:0:", "3:S1:0:0:", "5:S2:0:1:", "6:S2:1:0:", "7:S3:0:0:", "8:S4:0:0:"},
       {}},
      {"removal requests: unknown story, story with pictures, empty story",
       R"(INSERT INTO events(eid, title, row) VALUES(1, 'A', 0), (2, 'B', 1);
          INSERT INTO pictures(pid, gid, eid, name, row) VALUES(1, 1, 1, 'p1.lfp', 0);)",
       [](Library& library) {
         // An unknown id gets no signal. Story 1 still has a picture, so it stays, yet the request
         // is answered with RemoveEventCompleted(1).
         library.DeleteEmptyEventSync(99);
         library.DeleteEmptyEventSync(1);
         // Queued: the request may come from the camera's thread.
         emit library.DeleteEmptyEventRequested(2);
         // The emitted request is only queued, so both stories are still listed; processEvents
         // delivers it, and story 2 is gone before the state is compared.
         EXPECT_EQ(library.rowCount(), 2);
         QCoreApplication::processEvents();
         return std::optional<int>();
       },
       std::nullopt,
       "A[1]",
       {"A:0", "1:A:0:0:"},
       {"RemoveEventCompleted(1)", "RemoveEventCompleted(2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilTest::TempDir dir;
    const fs::path root = MakeFilledLibrary(dir.Path() / "lib", c.setup);
    std::string before;
    {
      auto library = std::make_unique<Library>(root, FakeMetadataReader);
      // Watches the model from before the load on and aborts at the first row signal that does not
      // fit the model's content. Declared after the library, it is destroyed before it.
      QAbstractItemModelTester tester(library.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
      QStringList emitted;
      QObject::connect(library.get(), &Library::RemoveEventCompleted, library.get(),
                       [&emitted](int eid) { emitted << QString("RemoveEventCompleted(%1)").arg(eid); });
      // The first drain loads the stories, which queues the loads of their pictures; the second
      // brings those pictures in.
      Drain(*library);
      Drain(*library);
      // Checks that the load is complete before acting, since a picture not yet loaded could not
      // be found by its pid.
      EXPECT_EQ(library->getTotalPicturesCount(),
                static_cast<int>(QueryRows(root / "library.db", "SELECT pid FROM pictures;").size()));
      EXPECT_EQ(c.act(*library), c.answer);
      // The model shows the change before any job has run.
      EXPECT_EQ(State(*library), c.state);
      Drain(*library);
      EXPECT_EQ(emitted, c.emitted);
      before = State(*library);
    }
    // The library is destroyed by now, so the file holds what it left behind, and the folder can
    // be opened anew to compare the order with the one shown before.
    EXPECT_EQ(Stored(root), c.stored);
    const auto again = OpenLoaded(root);
    EXPECT_EQ(State(*again), before);
  }
}

TEST(LibraryModelTest, ADeletedPicturesFilesGoWithItsLastHandle) {
  UtilTest::TempDir dir;
  const fs::path root = MakeFilledLibrary(dir.Path() / "lib", kFiveStories);
  const fs::path file = root / "images" / "01" / "p3.lfp";
  ASSERT_TRUE(fs::exists(file));
  {
    const auto library = OpenLoaded(root);
    // The handle passed in is a temporary, so the test keeps none that would hold back the removal
    // of the file.
    library->deletePicture(QVariant::fromValue(library->GetPicture(3)));
    EXPECT_FALSE(library->GetPicture(3));
    Drain(*library);
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(root / "images" / "01" / "p4.lfp"));
}

// A view's item may still hold a deleted picture when the program ends, and
// then its last handle never goes: the close removes its files, writes its
// row's deletion, and leaves the record whole for whoever holds it.
TEST(LibraryModelTest, ClosingRemovesTheFilesOfADeletedPictureStillHeld) {
  UtilTest::TempDir dir;
  const fs::path root = MakeFilledLibrary(dir.Path() / "lib", kFiveStories);
  const fs::path images = root / "images" / "01";
  auto library = OpenLoaded(root);
  // Three roles: picture 3 is deleted while its handle is held, picture 5 is deleted and let go,
  // and picture 4 is kept to show that the close removes nothing that belongs to a living picture.
  for (const int pid : {3, 4, 5}) {
    LibraryTest::WritePictureFile(library->GetThumbnailPath(pid), "thumbnail");
    LibraryTest::WritePictureFile(library->GetLowResThumbnailPath(pid), "thumbnail");
  }
  LibraryTest::WritePictureFile(images / "p3-stk.lfp", "stack");
  PictureHandle held = library->GetPicture(3);
  library->deletePicture(QVariant::fromValue(held));
  // Let go at once: its files go with the handle, before the close.
  library->deletePicture(QVariant::fromValue(library->GetPicture(5)));
  Drain(*library);
  EXPECT_FALSE(fs::exists(images / "p5.lfp"));
  // The deletion has been written, but the held handle keeps the files of picture 3 in place until
  // the close.
  ASSERT_TRUE(fs::exists(images / "p3.lfp"));
  ASSERT_TRUE(fs::exists(library->GetThumbnailPath(3)));

  library->Close();
  for (const fs::path& gone :
       {images / "p3.lfp", images / "p3-stk.lfp", library->GetThumbnailPath(3), library->GetLowResThumbnailPath(3)}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(images / "p4.lfp"));
  EXPECT_TRUE(fs::exists(library->GetThumbnailPath(4)));
  EXPECT_EQ(QueryRows(root / "library.db", "SELECT pid FROM pictures WHERE pid IN (3, 4, 5);"),
            std::vector<std::string>{"4"});
  // The handle outlives the close, so its record must still be readable here.
  EXPECT_EQ(held->GetPid(), 3);

  // Closed: a change after it stays in memory, and the close and the end of
  // the record remove nothing more.
  LibraryTest::WritePictureFile(images / "p3.lfp", "a file of the same name, made after the close");
  library->setEventData(0, "title", "late");
  library->Close();
  // The handle goes first and then the library, so both endings pass over the new file with the
  // old name. Neither may remove it, since the close has already dealt with this deletion.
  held.reset();
  library.reset();
  EXPECT_TRUE(fs::exists(images / "p3.lfp"));
  EXPECT_EQ(QueryRows(root / "library.db", "SELECT title FROM events WHERE eid = 1;"), std::vector<std::string>{"S0"});
}

TEST(LibraryModelTest, APictureWithoutAStoryIsMarkedAndItsRowDeleted) {
  UtilTest::TempDir dir;
  const fs::path root = MakeFilledLibrary(dir.Path() / "lib", kFiveStories);
  const auto library = OpenLoaded(root);
  const PictureHandle orphan = library->GetPicture(3);
  // Takes the picture out through the story itself, not through the library. The picture is still
  // registered but has no story, which the usual deletion by a view would not produce.
  StoryAt(*library, 1)->TakePicture(orphan);
  ASSERT_FALSE(orphan->GetEvent());
  library->DeletePicture(orphan);
  Drain(*library);
  EXPECT_TRUE(orphan->IsMarkedForDeletion());
  // S1 stays listed although it is empty, and the count below still finds five stories: with no
  // story known for the picture, none is removed along with it.
  EXPECT_EQ(State(*library), "S0[1,2] S1[] S2[4*,5*,6] S3[7] S4[8]");
  EXPECT_EQ(QueryRows(root / "library.db", "SELECT pid FROM pictures WHERE eid = 2;"), std::vector<std::string>{});
  EXPECT_EQ(QueryRows(root / "library.db", "SELECT count(*) FROM events;"), std::vector<std::string>{"5"});
}

TEST(LibraryModelTest, VariantsOfTheWrongKindAndIndexesOutOfBoundsChangeNothing) {
  UtilTest::TempDir dir;
  const fs::path root = MakeFilledLibrary(dir.Path() / "lib", kFiveStories);
  const auto library = OpenLoaded(root);
  const std::string state = State(*library);
  const std::vector<std::string> stored = Stored(root);
  FakeSelection selection;
  // A real Event that was not inserted, so the request fails because the story is not in the list
  // and not because the value has the wrong type.
  const EventHandle unlisted(new Event(library.get()));
  const PictureHandle picture = library->GetPicture(4);
  const QVariant pictureVariant = QVariant::fromValue(picture);
  const QVariant story = StoryVariant(*library, 2);
  // A selection that is valid in itself, so that the cases using it can fail only because of the
  // target or the place.
  const QVariant selected = Selection(selection, *library, {1});
  struct Case {
    const char* name;
    std::function<int()> act;
  };
  // The limits are places, not rows: with five stories, 5 is still allowed and 6 is not; S2 has
  // three pictures, so 3 is allowed and 4 is not. The ", 0" gives calls without a result the same
  // answer as the refused ones.
  const Case cases[] = {
      {"moveEvent before -1", [&] { return library->moveEvent(story, -1), 0; }},
      {"moveEvent past the end", [&] { return library->moveEvent(story, 6), 0; }},
      {"moveEvent of a picture", [&] { return library->moveEvent(pictureVariant, 0), 0; }},
      {"moveEvent of a number", [&] { return library->moveEvent(QVariant(2), 0), 0; }},
      {"moveEvent of a story not listed",
       [&] { return library->moveEvent(QVariant::fromValue<QObject*>(unlisted.get()), 0), 0; }},
      {"movePictures before -1", [&] { return library->movePictures(selected, story, -1); }},
      {"movePictures past the target's end", [&] { return library->movePictures(selected, story, 4); }},
      {"movePictures into a picture", [&] { return library->movePictures(selected, pictureVariant, 0); }},
      {"movePictures of no selection", [&] { return library->movePictures(QVariant(), story, 0); }},
      {"movePictures of a story as the selection", [&] { return library->movePictures(story, story, 0); }},
      {"newEvent past the end", [&] { return library->newEvent(selected, 6); }},
      {"newEvent of an empty selection", [&] { return library->newEvent(Selection(selection, *library, {}), 0); }},
      {"deletePicture of a story", [&] { return library->deletePicture(story), 0; }},
      {"deletePicture of a number", [&] { return library->deletePicture(QVariant(4)), 0; }},
      {"deleteEmptyEvent of a story with pictures", [&] { return library->deleteEmptyEvent(story), 0; }},
      {"deleteEmptyEvent of a picture", [&] { return library->deleteEmptyEvent(pictureVariant), 0; }},
      {"toggleStarOnPics of nothing", [&] { return library->toggleStarOnPics(QVariant()), 0; }},
      {"setEventData past the end", [&] { return library->setEventData(5, "title", "X"), 0; }},
      {"setEventData of another role", [&] { return library->setEventData(0, "timeRange", "X"), 0; }},
  };
  // All cases run on one library, and the state is compared after each one so that a stray change
  // is blamed on the right case. The file is compared once, at the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.act(), 0);
    Drain(*library);
    EXPECT_EQ(State(*library), state);
  }
  EXPECT_EQ(Stored(root), stored);
}

TEST(LibraryModelTest, RenamingAndCollapsingAStoryIsStored) {
  UtilTest::TempDir dir;
  const fs::path root = MakeFilledLibrary(dir.Path() / "lib", kFiveStories);
  {
    const auto library = OpenLoaded(root);
    // Created after the load, so that only signals caused by the edits would be counted.
    QSignalSpy changed(library.get(), &QAbstractItemModel::dataChanged);
    library->setEventData(1, "title", QString::fromUtf8("Été"));
    library->setEventData(3, "collapsed", true);
    Drain(*library);
    // The edits send no dataChanged, yet data answers the new title. The title with accents also
    // tests the way through UTF-8 into the file and back.
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(library->data(library->index(1), 34).toString(), QString::fromUtf8("Été"));
  }
  EXPECT_EQ(QueryRows(root / "library.db", "SELECT title, collapsed FROM events ORDER BY row;"),
            (std::vector<std::string>{"S0|0", "Été|0", "S2|0", "S3|1", "S4|0"}));
  const auto again = OpenLoaded(root);
  EXPECT_TRUE(again->data(again->index(3), 36).toBool());
}

TEST(LibraryModelTest, ADatabaseJobFailureAsksForDiskSpaceOrReportsALoadError) {
  struct Case {
    const char* name;
    std::function<std::uintmax_t(const fs::path&)> space;
    QStringList emitted;
  };
  constexpr std::uintmax_t kMiB = 1 << 20;
  // 17 MB for each of the ten processing pictures and 512: 682.
  const Case cases[] = {
      {"600 MB free", [](const fs::path&) { return 600 * kMiB; }, {"libraryNeedsDiskSpace(682)"}},
      {"one byte short of 682 MB", [](const fs::path&) { return 682 * kMiB - 1; }, {"libraryNeedsDiskSpace(682)"}},
      {"682 MB free", [](const fs::path&) { return 682 * kMiB; }, {"libraryLoadError"}},
      {"700 MB free", [](const fs::path&) { return 700 * kMiB; }, {"libraryLoadError"}},
      {"the query fails",
       [](const fs::path& path) -> std::uintmax_t {
         // When the free space cannot be read, the failure is reported as a load error and the
         // exception does not leave the library.
         throw fs::filesystem_error("space", path, std::make_error_code(std::errc::io_error));
       },
       {"libraryLoadError"}},
  };
  UtilTest::TempDir dir;
  std::string sql = "INSERT INTO events(eid, title, row) VALUES(1, 'A', 0);";
  // Twelve pictures, of which pids 1 to 10 are processing. The other two show that only processing
  // pictures count: with all twelve the need would be 12 * 17 + 512 = 716, and the case with 700
  // MB free would ask for space.
  for (int pid = 1; pid <= 12; ++pid) {
    sql += "INSERT INTO pictures(pid, gid, eid, name, row, processing) VALUES(" + std::to_string(pid) +
           ", 1, 1, 'p.lfp', 0, " + (pid <= 10 ? "1" : "0") + ");";
  }
  const fs::path root = MakeFilledLibrary(dir.Path() / "lib", sql);
  const auto library = OpenLoaded(root);
  LibraryTest::SignalLog log(*library);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    library->SetFreeSpaceQuery(c.space);
    log.names.clear();
    // Any job that throws would do; a query on a table that does not exist fails without touching
    // the data.
    library->GetDbThread().Enqueue([](Sql& sql) { sql.ExecuteScript("SELECT * FROM no_such_table;"); });
    Drain(*library);
    EXPECT_EQ(log.names, c.emitted);
  }
}

TEST(LibraryModelTest, TheRegisterAnswersNothingForAnUnknownPid) {
  UtilTest::TempDir dir;
  const auto library = OpenLoaded(MakeFilledLibrary(dir.Path() / "lib", kFiveStories));
  EXPECT_EQ(library->getTotalPicturesCount(), 8);
  // Asking must not add an entry to the register, so the count is compared again after both
  // unknown pids.
  EXPECT_FALSE(library->GetPicture(9));
  EXPECT_FALSE(library->GetPicture(-1));
  EXPECT_EQ(library->getTotalPicturesCount(), 8);
}

TEST(LibraryModelTest, AnImportsStoryInsertedDuringTheLoadKeepsItsOwnPictures) {
  UtilTest::TempDir dir;
  // A row that a story without an id would find if its pictures were loaded.
  const fs::path root = MakeFilledLibrary(
      dir.Path() / "lib", "INSERT INTO pictures(pid, gid, eid, name, row) VALUES(7, 1, -1, 'p7.lfp', 0);");
  Library library(root, FakeMetadataReader);
  const EventHandle story(new Event(&library));
  // Nothing has been served on this thread yet, so the load cannot have been taken in. Without
  // this check the insert might come after the load and miss the case.
  ASSERT_FALSE(library.isReady());
  library.InsertEvent(story, 0);
  Drain(library);
  Drain(library);
  EXPECT_TRUE(library.isReady());
  EXPECT_EQ(story->GetPictureCount(), 0);
  // Picture 7 points at story -1, which is not among the stories, so it must be absent from the
  // register as well as from the new story.
  EXPECT_FALSE(library.GetPicture(7));
}

TEST(LibraryModelTest, AViewOfTheStoriesGetsTheirTimeRangesOnceTheirPicturesAreLoaded) {
  UtilTest::TempDir dir;
  // Noon in UTC: the same day in any zone a test machine keeps.
  const fs::path root = MakeFilledLibrary(dir.Path() / "lib", R"(
    INSERT INTO events(eid, title, row) VALUES(1, 'A', 0), (2, 'B', 1), (3, 'C', 2);
    INSERT INTO pictures(pid, gid, eid, name, row, date) VALUES
      (1, 1, 1, 'p1.lfp', 0, '2012-06-01T12:00:00'), (2, 1, 2, 'p2.lfp', 0, '2013-01-18T12:00:00'),
      (3, 1, 2, 'p3.lfp', 1, '2012-06-01T12:00:00'), (4, 1, 3, 'p4.lfp', 0, '');)");
  Library library(root, FakeMetadataReader);
  // What a view shows of each row: its text as read when the row came or
  // when the model last said that it changed.
  QStringList shown;
  QObject::connect(&library, &QAbstractItemModel::rowsInserted, &library, [&](const QModelIndex&, int first, int last) {
    // Rows are inserted one at a time at their own index, which keeps the list aligned with the
    // model.
    for (int row = first; row <= last; ++row) shown.insert(row, library.data(library.index(row), 35).toString());
  });
  QObject::connect(&library, &QAbstractItemModel::dataChanged, &library,
                   [&](const QModelIndex& top, const QModelIndex& bottom, const QList<int>& roles) {
                     // An empty list of roles means in Qt that everything may have changed, so it
                     // is treated like a change of the time range.
                     if (!roles.isEmpty() && !roles.contains(35)) return;
                     for (int row = top.row(); row <= bottom.row(); ++row)
                       shown[row] = library.data(library.index(row), 35).toString();
                   });
  // As at a start, when the model's thread is busy with the views: it runs
  // no event before the stories and all their pictures are loaded.
  const auto served = [&library] {
    // Waits for the database thread without running events on this one. It relies on jobs running
    // in the order they were queued: when this one is reached, those before it are done.
    std::promise<void> done;
    library.GetDbThread().Enqueue([&done](Sql&) { done.set_value(); });
    done.get_future().wait();
  };
  served();  // the stories' load, which queues their pictures' loads
  served();
  Drain(library);
  // B's pictures are stored with the later date first, yet the range runs from the earliest to the
  // latest. A single day shows one date, and a story whose picture has no date shows an empty
  // text.
  EXPECT_EQ(shown, (QStringList{"Jun 01, 2012", "Jun 01, 2012 - Jan 18, 2013", ""}));
}

// At a start, under a view that takes a while to make each story's item:
// every story's row comes before its pictures (so the view makes the story,
// then its thumbnails a few at a time), and the first story has all its
// pictures before the last story's row comes (its pictures' time range,
// told as they come, must not pull in every story still queued).
TEST(LibraryModelTest, AtAStartEachStoryComesBeforeItsPicturesAndTheFirstFillsBeforeTheLastComes) {
  constexpr int kStories = 8;
  std::string sql = "INSERT INTO events(eid, title, row) VALUES";
  std::string pictures = "; INSERT INTO pictures(pid, gid, eid, name, row, date) VALUES";
  for (int s = 0; s < kStories; ++s) {
    sql += std::string(s ? "," : "") + " (" + std::to_string(s + 1) + ", 'S" + std::to_string(s) + "', " +
           std::to_string(s) + ")";
    for (int i = 0; i < 3; ++i) {
      // Numbers the pictures through all stories from 1: the first picture of story row 2 is 2 * 3
      // + 0 + 1 = 7. The three get different days, so the time range of a story grows as they
      // arrive.
      const int pid = s * 3 + i + 1;
      pictures += std::string(pid > 1 ? "," : "") + " (" + std::to_string(pid) + ", 1, " + std::to_string(s + 1) +
                  ", 'p" + std::to_string(pid) + ".lfp', " + std::to_string(i) + ", '2012-06-0" +
                  std::to_string(i + 1) + "T12:00:00')";
    }
  }
  UtilTest::TempDir dir;
  const fs::path root = MakeFilledLibrary(dir.Path() / "lib", sql + pictures + ";");
  Library library(root, FakeMetadataReader);
  std::vector<std::string> seen;
  QObject::connect(&library, &QAbstractItemModel::rowsInserted, &library, [&](const QModelIndex&, int first, int last) {
    for (int row = first; row <= last; ++row) {
      Event* story = StoryAt(library, row);
      seen.push_back("story " + std::to_string(row) + " with " + std::to_string(story->rowCount()));
      // Connected as soon as the story's row arrives, so that its pictures are recorded from the
      // first one on; the "with 0" entry proves that none came earlier.
      QObject::connect(story, &QAbstractItemModel::rowsInserted, &library, [&seen, row](const QModelIndex&, int, int) {
        seen.push_back("picture of " + std::to_string(row));
      });
      // Plays the view that needs time for each story. It makes the work on the model's thread
      // slow enough for the order of stories and pictures to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // Everything is read before the model's thread runs an event, as when it
  // is busy with the views at a start.
  const auto served = [&library] {
    std::promise<void> done;
    library.GetDbThread().Enqueue([&done](Sql&) { done.set_value(); });
    done.get_future().wait();
  };
  served();
  served();
  Drain(library);
  ASSERT_EQ(library.rowCount(), kStories);
  for (int s = 0; s < kStories; ++s) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), "story " + std::to_string(s) + " with 0"), seen.end()) << s;
    EXPECT_EQ(StoryAt(library, s)->rowCount(), 3) << s;
  }
  const auto lastStory = std::find(seen.begin(), seen.end(), "story " + std::to_string(kStories - 1) + " with 0");
  // Counts only what was recorded before the last story's row. The expected 3 also means one
  // insert signal for each picture, as one entry is recorded for a signal, not for a row.
  EXPECT_EQ(std::count(seen.begin(), lastStory, "picture of 0"), 3);
}

TEST(LibraryModelTest, ReadyOnceTheStoriesAreListed) {
  UtilTest::TempDir dir;
  const fs::path root = MakeFilledLibrary(dir.Path() / "lib", kFiveStories);
  Library library(root, FakeMetadataReader);
  int rowsWhenReady = -1;
  // Reads the row count inside the receiver, at the moment of the signal; -1 would remain if the
  // signal were not sent.
  QObject::connect(&library, &Library::readyChanged, &library, [&] { rowsWhenReady = library.rowCount(); });
  EXPECT_EQ(library.property("ready"), QVariant(false));
  // One drain is enough here: being ready depends on the stories and does not wait for the
  // pictures.
  Drain(library);
  EXPECT_TRUE(library.isReady());
  // A receiver on the model's thread sees the stories that made it ready.
  EXPECT_EQ(rowsWhenReady, 5);
  // These tests use the role numbers directly, 34 for the title, 35 for the time range, 36 for
  // collapsed and 43 for the object, so this comparison ties the numbers to their names.
  EXPECT_EQ(
      library.roleNames(),
      (QHash<int, QByteArray>{{32, "oid"}, {34, "title"}, {35, "timeRange"}, {36, "collapsed"}, {43, "objectPtr"}}));
}

// A child keeps moving the first story to the end, or the first picture of a
// story to the story's end, or renames a story before each move of the
// stories, and is killed at random moments: the stored order is always one
// the user had, each story or picture on a row of its own, and every title
// set a second before the kill is stored.
TEST(LibraryModelTest, AKilledReorderLeavesAWholeOrder) {
  constexpr int kRows = 40;
  std::string stories = "INSERT INTO import_groups(gid) VALUES(1); INSERT INTO events(eid, title, row) VALUES";
  std::string pictures = "; INSERT INTO pictures(pid, gid, eid, name, row, starred) VALUES";
  for (int i = 0; i < kRows; ++i) {
    stories += (i > 0 ? ", (" : " (") + std::to_string(i + 1) + ", 'S', " + std::to_string(i) + ")";
    pictures += (i > 0 ? ", (" : " (") + std::to_string(i + 1) + ", 1, 1, 'p" + std::to_string(i + 1) + ".lfp', " +
                std::to_string(i) + ", 0)";
  }
  const struct {
    const char* what;
    std::vector<std::string> helper;  // after the library's folder
    const char* query;                // "row|id" of every row reordered
  } rows[] = {
      {"stories", {"reorder"}, "SELECT row, eid FROM events ORDER BY row, eid;"},
      {"stories renamed while they move", {"reorder-rename"}, "SELECT row, eid FROM events ORDER BY row, eid;"},
      {"pictures of a story",
       {"reorder-pictures", std::to_string(kRows)},
       "SELECT row, pid FROM pictures WHERE eid = 1 ORDER BY row, pid;"},
  };
  // The fixed seed gives the same delays in each run; the exact point where a kill lands still
  // depends on the machine.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> delay(5, 80);
  // Long enough that titles were set more than a second before the kill.
  std::uniform_int_distribution<int> longDelay(1100, 1400);
  for (const auto& row : rows) {
    const bool renames = row.helper[0] == "reorder-rename";
    UtilTest::TempDir dir;
    const fs::path root = dir.Path() / "lib";
    MakeFilledLibrary(root, stories + pictures + ";");
    std::vector<std::string> arguments = {KELVO_LIBRARY_TEST_HELPER, row.helper[0], root.string()};
    arguments.insert(arguments.end(), row.helper.begin() + 1, row.helper.end());
    // The rounds share one folder, so each child starts from whatever the kill before it left, and
    // damage from one round would carry into the next.
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(testing::Message() << row.what << ", round " << round);
      // The title each story was last given a second or more before the
      // kill, with its number: the one stored must be that or a later one.
      std::map<int, std::pair<std::string, int>> settled;
      std::string prefix;
      {
        UtilTest::ChildProcess child(arguments, {});
        // Waits until the child has begun its work, as a kill before that would test nothing.
        ASSERT_TRUE(child.WaitForOutput("reordering")) << child.Errors();
        // In the renaming case rounds 2, 5, 8 and 11 wait 1100 to 1400 ms, so that some titles are
        // more than a second old. The other waits are 5 to 80 ms and aim at a move in progress.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(renames && round % 3 == 2 ? longDelay(random) : delay(random)));
        // Taken before the kill, so a title counted as a second old really is at least that old
        // when the child dies. The child's times are compared with this clock, so both processes
        // must count from the same start.
        const auto killedAt = std::chrono::steady_clock::now();
        kill(child.Pid(), SIGKILL);
        child.Wait();
        // The child's pid is part of its titles, so a title left by an earlier round is not
        // mistaken for one from this round.
        prefix = "T" + std::to_string(child.Pid()) + "-";
        for (const std::string& line : UtilTest::SplitLines(child.Output())) {
          std::istringstream fields(line);
          std::string word, title;
          int eid = 0;
          long long ns = 0;
          // A wanted line has the form "titled 3 T812-57 <nanoseconds>". Other lines, and one cut
          // short before its last field, are skipped.
          if (!(fields >> word >> eid >> title >> ns) || word != "titled") continue;
          if (std::chrono::nanoseconds(ns) + std::chrono::seconds(1) > killedAt.time_since_epoch()) continue;
          // Later lines overwrite earlier ones, so each story ends with the newest title that is
          // old enough to be required.
          settled[eid] = {title, std::stoi(title.substr(prefix.size()))};
        }
      }
      if (renames && round % 3 == 2) {
        EXPECT_FALSE(settled.empty()) << "no title was set a second before the kill";
      }
      // The shell plays back what a killed writer left in the journal.
      const std::vector<std::string> stored = QueryRows(root / "library.db", row.query);
      ASSERT_EQ(stored.size(), std::size_t(kRows));
      // A row reads "row|id", so "0|7" gives first = 7. The ids must then run 7, 8 and so on to 40
      // at row 33, and go on with 1 at row 34: (7 - 1 + 34) % 40 + 1 = 1.
      const int first = std::stoi(stored[0].substr(stored[0].find('|') + 1));
      for (int i = 0; i < kRows; ++i) {
        // A rotation of the first order, one a row.
        EXPECT_EQ(stored[std::size_t(i)], std::to_string(i) + "|" + std::to_string((first - 1 + i) % kRows + 1));
      }
      for (const std::string& story : QueryRows(root / "library.db", "SELECT eid, title FROM events;")) {
        const int eid = std::stoi(story.substr(0, story.find('|')));
        const std::string title = story.substr(story.find('|') + 1);
        const auto wanted = settled.find(eid);
        // Stories without a settled title are passed over, since a title younger than a second may
        // or may not have been stored.
        if (wanted == settled.end()) continue;
        // A title without this round's prefix is older than the child, which means that the
        // settled one did not reach the file.
        ASSERT_EQ(title.rfind(prefix, 0), 0u) << "story " << eid << " lost " << wanted->second.first;
        // A higher number is fine, because a newer title may have been saved before the kill; a
        // lower one means that a settled title was lost.
        EXPECT_GE(std::stoi(title.substr(prefix.size())), wanted->second.second)
            << "story " << eid << " lost " << wanted->second.first;
      }
    }
  }
}

// A picture dropped inside its own story counts the places before it without
// itself: the place it sits at and the one after it leave the story as it
// was, and the place after the last picture is a place too.
TEST(LibraryModelTest, APictureMovedInsideItsStoryToWhereItSitsStaysAndTheEndTakesIt) {
  struct Case {
    int pid;
    int newIndex;
    const char* story;  // the story S2, shown and stored
  };
  // Places are counted before the move. Picture 5 sits at place 1, so 1 and 2 both leave it there.
  // Picture 4 moved from 0 to place 2 lands between 5 and 6, because its own old place closes up;
  // 3 puts it at the end.
  const Case cases[] = {
      {5, 1, "S2[4*,5*,6]"}, {5, 2, "S2[4*,5*,6]"}, {4, 0, "S2[4*,5*,6]"},
      {4, 3, "S2[5*,6,4*]"}, {6, 0, "S2[6,4*,5*]"}, {4, 2, "S2[5*,4*,6]"},
  };
  FakeSelection selection;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "picture " << c.pid << " to " << c.newIndex);
    UtilTest::TempDir dir;
    const fs::path root = MakeFilledLibrary(dir.Path() / "lib", kFiveStories);
    const std::string expected = std::string("S0[1,2] S1[3] ") + c.story + " S3[7] S4[8]";
    {
      const auto library = OpenLoaded(root);
      // The answer is 0 since a move inside one story cannot empty it.
      EXPECT_EQ(library->movePictures(Selection(selection, *library, {c.pid}), StoryVariant(*library, 2), c.newIndex),
                0);
      EXPECT_EQ(State(*library), expected);
      Drain(*library);
    }
    // Opens the folder again after the first library is gone, so that the order comes from the
    // file and not from memory.
    EXPECT_EQ(State(*OpenLoaded(root)), expected);
  }
}

}  // namespace
