/*
 * Exercises stories and their pictures through their public calls and checks that the story's own
 * list, the model's rows, the star and perspective-shift counts and the database agree. A change
 * made on the story's thread shows in the model at once; one made on another thread waits until
 * sendPostedEvents runs on the story's thread. Tests of list logic alone pass a null library.
 * Tests that store or unregister pictures use a Library on a temporary directory, declared first
 * so that it outlives the library, and call Drain before they query what the library saved.
 */
#include "pcapp/library/event.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDate>
#include <QSignalSpy>
#include <QTime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/library/sql.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using LibraryTest::Drain;
using LibraryTest::FakeMetadataReader;
using LibraryTest::LoadPicture;
using LibraryTest::QueryRows;
using LibraryTest::RunSqlite;

// The pids of the model's rows, checking that each picture knows its row.
std::vector<int> Rows(const Event& story) {
  std::vector<int> pids;
  for (int i = 0; i < story.rowCount(); ++i) {
    // The row a picture reports comes from the story's own list, while i counts the model's copy.
    // The two agree only when no change from another thread is still queued, so callers deliver
    // posted events first.
    const PictureHandle picture = story.GetPictureAt(i);
    EXPECT_EQ(picture->GetRow(), i) << "pid " << picture->GetPid();
    EXPECT_EQ(picture->GetEvent().get(), &story) << "pid " << picture->GetPid();
    pids.push_back(story.data(story.index(i), 32).toInt());
  }
  return pids;
}

// Builds a picture from column values given as text and puts it at the end of the story. With a
// null story the picture belongs to none, ready for a later InsertPictures.
PictureHandle Loaded(Event* story, int pid, bool starred = false, bool parallax = false) {
  return LoadPicture(
      story,
      {{"pid", std::to_string(pid)}, {"starred", starred ? "1" : "0"}, {"parallaxenabled", parallax ? "1" : "0"}});
}

TEST(EventTest, ListChangesKeepRowsCountsAndTheModelConsistent) {
  const EventHandle a(new Event(nullptr));
  const EventHandle b(new Event(nullptr));
  // In Fatal mode the testers check the model around each row notification and abort the run at
  // the first inconsistency, so a wrong row range fails here even when the final list looks right.
  QAbstractItemModelTester testerA(a.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester testerB(b.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy stars(a.get(), &Event::numberStarsChanged);
  QSignalSpy parallax(a.get(), &Event::numberParallaxChanged);

  const PictureHandle p1 = Loaded(a.get(), 1);
  const PictureHandle p2 = Loaded(a.get(), 2, true, true);
  const PictureHandle p3 = Loaded(a.get(), 3, true);
  EXPECT_EQ(Rows(*a), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(a->GetNumberStars(), 2);
  EXPECT_EQ(a->GetNumberParallax(), 1);
  // Three pictures came in but two signals: the unstarred p1 sends none. Each signal carries the
  // new total, not the difference, hence 2 in the second.
  ASSERT_EQ(stars.size(), 2);
  EXPECT_EQ(stars[1][0], 2);
  ASSERT_EQ(parallax.size(), 1);
  EXPECT_EQ(parallax[0][0], 1);

  const PictureHandle p4 = Loaded(nullptr, 4, false, true);
  const PictureHandle p5 = Loaded(nullptr, 5, true);
  a->InsertPictures({p4, p5}, 1);
  // An empty insert has to return without a row notification, because the range it would announce
  // ends before it begins, which Qt does not allow.
  a->InsertPictures({}, 0);
  EXPECT_EQ(Rows(*a), (std::vector<int>{1, 4, 5, 2, 3}));
  EXPECT_EQ(a->GetNumberStars(), 3);
  EXPECT_EQ(a->GetNumberParallax(), 2);

  // A move down inside the story: the target index follows the picture out.
  int target = 5;
  // p5 lies at row 2, before the target 5. Once it is out, the rows behind it move up by one, so
  // the same gap is now 4, the end of the remaining four pictures.
  a->TakePicture(p5, &target);
  EXPECT_EQ(target, 4);
  EXPECT_EQ(p5->GetRow(), -1);
  EXPECT_FALSE(p5->GetEvent());
  a->InsertPictures({p5}, target);
  EXPECT_EQ(Rows(*a), (std::vector<int>{1, 4, 2, 3, 5}));
  target = 1;
  // p3 lies at row 3, behind the target 1, so taking it out moves nothing in front of the target
  // and the index stays.
  a->TakePicture(p3, &target);
  EXPECT_EQ(target, 1);

  // To another story: the counts move with the picture.
  b->InsertPictures({p3}, -1);
  a->TakePicture(p2);
  b->InsertPictures({p2}, 0);
  EXPECT_EQ(Rows(*a), (std::vector<int>{1, 4, 5}));
  EXPECT_EQ(Rows(*b), (std::vector<int>{2, 3}));
  EXPECT_EQ(a->GetNumberStars(), 1);
  EXPECT_EQ(a->GetNumberParallax(), 1);
  EXPECT_EQ(b->GetNumberStars(), 2);
  EXPECT_EQ(b->GetNumberParallax(), 1);
  EXPECT_EQ(stars.last()[0], 1);

  // p4 is removed twice, and p1 is then taken from b although a lists it. The second removal and
  // the take from b must change neither list nor counts, which leaves 1 and 5 in a.
  a->RemovePicture(p4);
  a->RemovePicture(p4);
  b->TakePicture(p1);
  EXPECT_EQ(Rows(*a), (std::vector<int>{1, 5}));
  EXPECT_EQ(a->GetNumberParallax(), 0);
  EXPECT_EQ(parallax.last()[0], 0);

  // Flags changed on a listed picture count in its story; on one taken out, nowhere.
  p1->SetParallaxEnabled(true);
  EXPECT_EQ(a->GetNumberParallax(), 1);
  // Taking p1 out already lowers the count from 1 to 0. Clearing its flag afterwards must not
  // subtract again, or the story would show -1.
  a->TakePicture(p1);
  p1->SetParallaxEnabled(false);
  p1->SetData(37, true);
  EXPECT_EQ(a->GetNumberParallax(), 0);
  EXPECT_EQ(a->GetNumberStars(), 1);
  EXPECT_EQ(b->GetNumberStars(), 2);
}

// The count a view shows: the stored number while the pictures come in, the
// number that came when the read fell short, and the rows alone once they
// hold what was stored (a picture taken out meanwhile is one less to wait for).
TEST(EventTest, TheCountShownIsTheStoredNumberUntilThePicturesHaveCome) {
  const EventHandle story(new Event(nullptr));
  QSignalSpy changed(story.get(), &Event::pictureCountChanged);
  // From here the count shown is the larger of the model's rows and the number still expected, so
  // two pictures of four still show as 4.
  story->ExpectPictures(4);
  EXPECT_EQ(story->property("pictureCount").toInt(), 4);
  const PictureHandle p1 = Loaded(story.get(), 1);
  const PictureHandle p2 = Loaded(story.get(), 2);
  EXPECT_EQ(story->GetCountToShow(), 4);
  // Removal lowers the expected number along with the rows: 4 becomes 3, although just one picture
  // is left in the model. Without this the story would wait for a picture that can no longer come.
  story->RemovePicture(p1);
  EXPECT_EQ(story->GetCountToShow(), 3);
  const PictureHandle p3 = Loaded(story.get(), 3);
  // The read brought one picture fewer than were stored.
  story->ExpectPictures(story->GetPictureCount());
  EXPECT_EQ(story->GetCountToShow(), 2);
  // The signals so far are counted first, so the check below proves that the arrival of p4 itself
  // was told to the view after the expected number had ceased to matter.
  const int told = static_cast<int>(changed.size());
  const PictureHandle p4 = Loaded(story.get(), 4);
  EXPECT_EQ(story->GetCountToShow(), 3);
  EXPECT_GT(changed.size(), told);
  // With the expected number out of play, removals bring the count down with the rows, from 3 to
  // 1, and no stored number holds it up.
  story->RemovePicture(p4);
  story->RemovePicture(p3);
  EXPECT_EQ(story->GetCountToShow(), 1);
}

TEST(EventTest, ChangesFromOtherThreadsReachTheModelOnItsThreadInOrder) {
  const EventHandle story(new Event(nullptr));
  QAbstractItemModelTester tester(story.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<PictureHandle> made;
  std::vector<int> rowsOnReturn;
  // The thread shares made and rowsOnReturn with the test without a lock. That is sound because
  // the test reads them after join, which orders the thread's writes before those reads.
  std::thread importer([&] {
    for (int i = 0; i < 5; ++i) {
      made.push_back(PictureHandle(new Picture(story.get(), 1, "IMG_" + std::to_string(i) + ".lfp", false, 0)));
      rowsOnReturn.push_back(made.back()->GetRow());
    }
    // Taking out row 1 moves the later pictures up, so made[3] is at row 2 when SetTurns reports
    // it as changed.
    story->TakePicture(made[1]);
    made[3]->SetTurns(2);
  });
  importer.join();
  // The rows were final at once; the model follows when its thread runs.
  EXPECT_EQ(rowsOnReturn, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(made[4]->GetRow(), 3);
  // The constructors, the removal and the change have all returned, yet the model still shows
  // nothing: its copy may change only on its own thread.
  EXPECT_EQ(story->rowCount(), 0);
  // The spy is attached before the queued changes are delivered, since dataChanged is emitted
  // during that delivery.
  QSignalSpy changed(story.get(), &QAbstractItemModel::dataChanged);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(story->rowCount(), 4);
  // made[1] is gone, so row 0 holds made[0] and each later row i holds made[i + 1].
  for (int i = 0; i < 4; ++i) EXPECT_EQ(story->GetPictureAt(i), made[i < 1 ? i : i + 1]);
  ASSERT_EQ(changed.size(), 1);
  // Row 2 is right only if the removal was applied before the update. In the opposite order the
  // change would be reported at row 3.
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 2);
}

TEST(EventTest, RemoveRequestedFromAnotherThreadRemovesOnlyAPresentPicture) {
  UtilTest::TempDir dir;
  Library library(dir.Path(), FakeMetadataReader);
  const EventHandle story(new Event(&library));
  const PictureHandle p7 = Loaded(story.get(), 7);
  const PictureHandle p8 = Loaded(story.get(), 8);
  QSignalSpy completed(story.get(), &Event::RemoveCompleted);
  // Emitting from this thread only queues the removals for the story's thread. That is why both
  // rows are still there after join, until the posted events are sent.
  std::thread camera([&] {
    emit story->RemoveRequested(9);
    emit story->RemoveRequested(7);
  });
  camera.join();
  EXPECT_EQ(story->rowCount(), 2);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(Rows(*story), std::vector<int>{8});
  // The request for 9 finds no picture and completes nothing, so the single completion is the one
  // for 7.
  ASSERT_EQ(completed.size(), 1);
  EXPECT_EQ(completed[0][0], 7);
  EXPECT_FALSE(library.GetPicture(7));
  EXPECT_EQ(library.GetPicture(8), p8);

  // A story made on an importer's thread lives on its library's.
  EventHandle imported;
  std::thread importer([&] { imported = EventHandle(new Event(&library)); });
  importer.join();
  EXPECT_EQ(imported->thread(), library.thread());
}

TEST(EventTest, PictureDataFromQmlChangesAndSavesAPictureOnce) {
  UtilTest::TempDir dir;
  Library library(dir.Path(), FakeMetadataReader);
  // The pictures table has to exist before the statements below write to the file directly.
  Drain(library);
  const fs::path db = dir.Path() / "library.db";
  const EventHandle story(new Event(&library));
  const PictureHandle p = Loaded(story.get(), 3);
  const PictureHandle other = Loaded(story.get(), 4);
  // The rows carry the pids of the two loaded pictures, because a save updates an existing row.
  // The trigger notes the pid of each updated row, so a needless or repeated save would show up as
  // an extra entry.
  RunSqlite(db,
            "INSERT INTO pictures(pid, gid, eid, name) VALUES(3, 1, 1, 'a'), (4, 1, 1, 'b');"
            "CREATE TABLE saves(pid INTEGER);"
            "CREATE TRIGGER count_saves AFTER UPDATE ON pictures BEGIN INSERT INTO saves VALUES(NEW.pid); END;");
  QSignalSpy stars(story.get(), &Event::numberStarsChanged);
  QSignalSpy changed(story.get(), &QAbstractItemModel::dataChanged);

  // Of these four calls just the first is taken. A picture does not accept "title", row 5 is
  // outside the model and "nonsense" names no role, so one change is reported and one save, for
  // pid 3, is recorded.
  story->setPictureData(0, "starred", true);
  story->setPictureData(0, "title", "Renamed");
  story->setPictureData(5, "starred", true);
  story->setPictureData(1, "nonsense", true);
  Drain(library);
  EXPECT_TRUE(p->IsStarred());
  EXPECT_EQ(story->GetNumberStars(), 1);
  ASSERT_EQ(stars.size(), 1);
  EXPECT_EQ(stars[0][0], 1);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
  EXPECT_EQ(QueryRows(db, "SELECT pid FROM saves"), std::vector<std::string>{"3"});
  EXPECT_EQ(QueryRows(db, "SELECT starred FROM pictures WHERE pid = 3"), std::vector<std::string>{"1"});

  // A non-ASCII caption checks the whole way from QString to the picture and the database: both
  // must hold the same UTF-8 bytes.
  story->setPictureData(1, "caption", QString::fromUtf8("Caf\xc3\xa9"));
  Drain(library);
  EXPECT_EQ(other->GetCaption(), "Caf\xc3\xa9");
  EXPECT_EQ(QueryRows(db, "SELECT caption FROM pictures WHERE pid = 4"), std::vector<std::string>{"Caf\xc3\xa9"});
}

TEST(EventTest, RolesOfTheStoryAndItsPictures) {
  const EventHandle story(new Event(nullptr));
  EXPECT_EQ(story->GetData(34), "New Story");
  EXPECT_EQ(story->GetData(32), -1);
  EXPECT_EQ(story->GetData(43).value<QObject*>(), story.get());
  EXPECT_FALSE(story->GetData(33).isValid());
  EXPECT_TRUE(story->SetData(34, "Trip"));
  EXPECT_TRUE(story->SetData(36, true));
  // The time range is worked out from the pictures' dates, so role 35 can be read but is refused
  // when set.
  EXPECT_FALSE(story->SetData(35, "x"));
  EXPECT_EQ(story->GetData(34), "Trip");
  EXPECT_EQ(story->GetData(36), true);

  const PictureHandle p = Loaded(story.get(), 12);
  const QModelIndex first = story->index(0);
  EXPECT_EQ(story->roleNames().value(49), "shutterSpeed");
  EXPECT_EQ(story->roleNames().size(), 26);
  // Role numbers are separate for stories and pictures: 43 on the story gives the story itself, on
  // a row the picture. Role 34, the story's title, gives nothing on a row.
  EXPECT_EQ(story->data(first, 43).value<Picture*>(), p.get());
  EXPECT_TRUE(QMetaType::fromName("Picture*").isValid());
  EXPECT_FALSE(story->data(first, 34).isValid());
  // With one picture, index(1) is already an invalid index, and data has to answer it with an
  // invalid value.
  EXPECT_FALSE(story->data(story->index(1), 32).isValid());
  EXPECT_FALSE(story->GetPictureAt(1));
  EXPECT_FALSE(story->GetPictureAt(-1));
  EXPECT_FALSE(story->canFetchMore(QModelIndex()));

  story->SetSeeAllPicsFlag();
  EXPECT_TRUE(story->checkForSeeAllPicsFlag());
  EXPECT_FALSE(story->checkForSeeAllPicsFlag());
}

TEST(EventTest, TimeRangeOfTheCaptureDates) {
  struct Case {
    const char* what;
    std::vector<QDate> dates;  // an invalid date for a picture without one
    QString want;
  };
  // Undated pictures are left out of the range. The others give the earliest and latest day
  // whatever their order in the list: the 9th, 5th and 7th become "Mar 05 - Mar 09, 2012". The
  // year appears twice only when the two ends differ in it.
  const Case cases[] = {
      {"no dates", {QDate(), QDate()}, ""},
      {"one day", {QDate(2012, 3, 5), QDate(), QDate(2012, 3, 5)}, "Mar 05, 2012"},
      {"days of one year", {QDate(2012, 3, 9), QDate(2012, 3, 5), QDate(2012, 3, 7)}, "Mar 05 - Mar 09, 2012"},
      {"two years", {QDate(2012, 1, 2), QDate(2011, 12, 30)}, "Dec 30, 2011 - Jan 02, 2012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EventHandle story(new Event(nullptr));
    for (const QDate& date : c.dates) {
      // The picture joins the story undated and gets its date afterwards, so the range must
      // reflect dates set on pictures already listed. The story keeps the picture once p goes out
      // of scope.
      const PictureHandle p(new Picture(story.get(), 1, "IMG.lfp", false, 0));
      // Late in the local day: UTC is the next day already.
      if (date.isValid()) p->SetDate(QDateTime(date, QTime(23, 30), Qt::LocalTime));
    }
    EXPECT_EQ(story->GetData(35), c.want);
  }
}

TEST(EventTest, StoriesStoreThemselvesAndTheOrderOfTheirPictures) {
  UtilTest::TempDir dir;
  Library library(dir.Path(), FakeMetadataReader);
  Drain(library);
  const fs::path db = dir.Path() / "library.db";
  Sql sql(db, kSqlOpenReadWrite);

  // An empty title is replaced when a story is first inserted, and the story takes over the
  // replacement too. It has no pictures here, so nothing follows "Pictures from ".
  const EventHandle untitled(new Event(&library));
  untitled->SetTitle("");
  untitled->SetRow(3);
  untitled->Commit(sql);
  EXPECT_EQ(untitled->GetEid(), 1);
  EXPECT_EQ(untitled->GetTitle(), "Pictures from ");
  const EventHandle story(new Event(&library));
  // No row was set, so the story is stored with -1, the value for a story outside the library's
  // list.
  story->Commit(sql);
  EXPECT_EQ(QueryRows(db, "SELECT eid, title, collapsed, row FROM events"),
            (std::vector<std::string>{"1|Pictures from |0|3", "2|New Story|0|-1"}));
  // The database's local creation time, read back into the story.
  EXPECT_EQ(QueryRows(db, "SELECT time FROM events WHERE eid = 2"), std::vector<std::string>{story->GetTime()});
  EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(story->GetTime()), "yyyy-MM-dd HH:mm:ss").isValid())
      << story->GetTime();

  // Once stored, an empty title stays empty: the rule names only new stories.
  // A stored story's row is the library's order commit's to write.
  story->SetTitle("");
  story->SetData(36, true);
  story->SetRow(0);
  story->Commit(sql);
  EXPECT_EQ(QueryRows(db, "SELECT title, collapsed, row FROM events WHERE eid = 2"), std::vector<std::string>{"|1|-1"});

  // Both pictures start at row 9, so the 0 and 1 read back can only come from SavePictureOrder.
  // The list holds 21 before 20, the reverse of their pids.
  RunSqlite(db, "INSERT INTO pictures(pid, gid, eid, name, row) VALUES(20, 1, 2, 'a', 9), (21, 1, 2, 'b', 9);");
  const PictureHandle a = Loaded(story.get(), 21);
  const PictureHandle b = Loaded(story.get(), 20);
  // This picture has no row in the table. Its update must match nothing, without failing the
  // transaction that also writes the other two.
  const PictureHandle unstored = Loaded(story.get(), 22);
  story->SavePictureOrder(sql);
  EXPECT_EQ(QueryRows(db, "SELECT pid, row FROM pictures ORDER BY pid"), (std::vector<std::string>{"20|1", "21|0"}));

  // A story loaded from its row.
  SqlStatement select(sql, "SELECT eid, time, title, collapsed FROM events ORDER BY row ASC, eid DESC");
  // The stored rows are -1 for story 2 and 3 for story 1, so story 2 comes first. The constructor
  // reads the statement's current row, so Step has to run before it.
  ASSERT_EQ(select.Step(), kSqlRow);
  const EventHandle loaded(new Event(&library, select));
  EXPECT_EQ(loaded->GetEid(), 2);
  EXPECT_EQ(loaded->GetTitle(), "");
  EXPECT_TRUE(loaded->IsCollapsed());
  EXPECT_EQ(loaded->GetTime(), story->GetTime());
}

TEST(EventTest, AFailedInsertLeavesTheStoryWithoutAnId) {
  UtilTest::TempDir dir;
  Library library(dir.Path(), FakeMetadataReader);
  Drain(library);
  const fs::path db = dir.Path() / "library.db";
  Sql sql(db, kSqlOpenReadWrite);
  // The trigger aborts every insert into events, standing for a write the database refuses.
  RunSqlite(db, "CREATE TRIGGER no_stories BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'full'); END;");
  const EventHandle story(new Event(&library));
  EXPECT_THROW(story->Commit(sql), SqlError);
  EXPECT_EQ(story->GetEid(), -1);
  RunSqlite(db, "DROP TRIGGER no_stories;");
  // Since the id stayed -1, the second Commit inserts again instead of updating. The count of 1
  // shows that the refused attempt left no row behind.
  story->Commit(sql);
  EXPECT_EQ(story->GetEid(), 1);
  EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM events"), std::vector<std::string>{"1"});
}

TEST(EventTest, PicturesLoadedByTheDatabaseThreadWhileTheLibraryCloses) {
  UtilTest::TempDir dir;
  const EventHandle survivor = [&] {
    Library library(dir.Path(), FakeMetadataReader);
    Drain(library);
    RunSqlite(dir.Path() / "library.db",
              "INSERT INTO events(eid, title) VALUES(4, 'Trip');"
              "INSERT INTO pictures(pid, gid, eid, name, row) VALUES(1, 1, 4, 'a.lfp', 1), (2, 1, 4, 'b.lfp', 0);");
    const EventHandle story(new Event(&library));
    // The job captures the handle by value, so it holds its own reference to the story while it
    // runs on the database thread. Each picture built there adds itself to the story, in stored
    // row order.
    library.GetDbThread().Enqueue([story](Sql& sql) {
      SqlStatement select(sql,
                          "SELECT pid, gid, name, starred, turns, lambda, caption, date, iso, fnumber, shutterspeed, "
                          "broken, focallength, creativemode, importtime, lfemajor, lfeminor, depthscore, "
                          "parallaxenabled, parallaxready, parallaxsuppressed, processing, manualshutterspeed, "
                          "manualiso, ndfilter, postfilter, cameraoverscan FROM pictures WHERE eid = ? ORDER BY row "
                          "ASC, pid ASC");
      select.BindInt(1, 4);
      while (select.Step() == kSqlRow) PictureHandle picture(new Picture(story.get(), select));
    });
    // The library waits for the job, which must not wait for this thread.
    return story;
  }();
  // The story's own list is complete as soon as the library is gone, because its closing waited
  // for the job. The model still needs the posted events before it shows the two rows.
  EXPECT_EQ(survivor->GetPictureCount(), 2);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(survivor->rowCount(), 2);
  // Picture 2 is stored at row 0 and picture 1 at row 1, so the model follows the stored order and
  // not the pids.
  EXPECT_EQ(survivor->GetPictureAt(0)->GetPid(), 2);
  EXPECT_EQ(survivor->GetPictureAt(1)->GetPid(), 1);
}

}  // namespace
