/*
 * Checks a picture from its display texts to its row and its files. The plain tests build pictures
 * without a library, from chosen column values or from a path, and read them back through getters
 * and numbered data roles. The fixture adds a real library in a temporary folder with an import
 * group and a story, and compares database rows and the files left on disk. Saves take two ways
 * there: SavePictureLocked has written when it returns, while Save queues work that Drain must
 * finish before a query can see it. The expected dates need a local time five hours behind UTC.
 */
#include "pcapp/library/picture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDate>
#include <QTime>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "pcapp/library/event.h"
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

// Takes the machine's time zone, so the stored text expected for such a value depends on it: 10:00
// here is 15:00 in the row of the commit test.
QDateTime Local(int y, int mo, int d, int h, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

QDateTime Utc(int y, int mo, int d, int h, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Each case sets one thing on a fresh picture and reads one role: 46 the capture date, 47 the iso,
// 48 the f-number, 49 the exposure, 51 the focal length, 58 the depth level and 38 the thumbnail
// address.
TEST(PictureTest, DisplayTextsAndThumbnailUrls) {
  // The midpoint, in doubles, of the single-precision times of 1/60 and 1/50.
  const double sixtiethOrFiftieth = (static_cast<double>(0.016666f) + static_cast<double>(0.02f)) / 2;
  struct Case {
    const char* what;
    std::function<void(Picture&)> set;
    int role;
    QVariant want;
    const char* cameraPreview = nullptr;  // a camera placeholder with this override
  };
  const auto iso = [](int value) { return [value](Picture& p) { p.SetIso(value); }; };
  // The 1/60 step is reached as a tie only with its single-precision value. A float widens to a
  // double exactly, so the midpoint of 0.016666f and 0.02f is a true tie, and 1e-9 more tips it to
  // 1/50.
  const auto exposure = [](double value) { return [value](Picture& p) { p.SetShutterSpeed(value); }; };
  const auto depth = [](float value, bool processing = false) {
    // A picture still being processed reports level -1 even with a good score such as 0.9, so the
    // flag is set together with the score.
    return [value, processing](Picture& p) {
      p.SetDepthScore(value);
      p.SetProcessing(processing);
    };
  };
  // Iso and exposure show the nearest step, and values past either end take the end step. Iso 28
  // is 3 from 25 and 4 from 32, so it shows 25; 36 lies midway between 32 and 40 and takes the
  // lower. An exposure of 0.7 s is 0.075 from 0.625 and 0.1 from 0.8, so it shows 1 / 1.6. Depth
  // levels start at 0.33 and 0.66, each bound belonging to the higher level.
  const Case cases[] = {
      {"iso 0", iso(0), 47, "25"},
      {"iso 25", iso(25), 47, "25"},
      {"iso 28, nearer 25", iso(28), 47, "25"},
      {"iso 29, nearer 32", iso(29), 47, "32"},
      {"iso 36, a tie takes the lower", iso(36), 47, "32"},
      {"iso 100", iso(100), 47, "100"},
      {"iso 150000, nearer 102400", iso(150000), 47, "102400"},
      {"iso 204800", iso(204800), 47, "204800"},
      {"iso 300000", iso(300000), 47, "204800"},
      {"iso -5", iso(-5), 47, "25"},
      {"no exposure", exposure(0), 49, "1 / 8000"},
      {"1/8000 s", exposure(1.0 / 8000), 49, "1 / 8000"},
      {"0.00019 s, nearer 1/4000", exposure(0.00019), 49, "1 / 4000"},
      {"1/60 s", exposure(1.0 / 60), 49, "1 / 60"},
      {"1/15 s", exposure(1.0 / 15), 49, "1 / 15"},
      {"1/60 or 1/50 s, a tie takes the shorter", exposure(sixtiethOrFiftieth), 49, "1 / 60"},
      {"just past the tie", exposure(sixtiethOrFiftieth + 1e-9), 49, "1 / 50"},
      {"0.7 s, 0.625 is nearer than 0.8", exposure(0.7), 49, "1 / 1.6"},
      {"1 s", exposure(1), 49, "1"},
      {"2.25 s, a tie takes the shorter", exposure(2.25), 49, "2"},
      {"25 s, a tie takes the shorter", exposure(25), 49, "20"},
      {"30 s", exposure(30), 49, "30"},
      {"45 s", exposure(45), 49, "30"},
      {"not a number", exposure(std::nan("")), 49, "1 / 8000"},
      {"f-number 1.5 rounds up", [](Picture& p) { p.SetFNumber(1.5); }, 48, "f / 2"},
      {"f-number 1.49 rounds down", [](Picture& p) { p.SetFNumber(1.49); }, 48, "f / 1"},
      {"f-number 1.9", [](Picture& p) { p.SetFNumber(1.9); }, 48, "f / 2"},
      {"focal length 6.49", [](Picture& p) { p.SetFocalLength(6.49f); }, 51, "6 mm"},
      {"focal length 6.5", [](Picture& p) { p.SetFocalLength(6.5f); }, 51, "7 mm"},
      {"no capture date", [](Picture&) {}, 46, "\"In The Before Time\""},
      {"capture date", [](Picture& p) { p.SetDate(Local(2012, 3, 5, 23, 59)); }, 46, "March 5, 2012"},
      {"capture date in December", [](Picture& p) { p.SetDate(Local(2011, 12, 31, 0, 0)); }, 46, "December 31, 2011"},
      {"depth 0.66", depth(0.66f), 58, 3},
      {"depth 0.6599", depth(0.6599f), 58, 2},
      {"depth 0.33", depth(0.33f), 58, 2},
      {"depth 0.3299", depth(0.3299f), 58, 1},
      {"depth 0", depth(0), 58, 1},
      {"depth 1.5 is stored as none", depth(1.5f), 58, -1},
      {"depth not a number", depth(std::nanf("")), 58, -1},
      {"depth while processing", depth(0.9f, true), 58, -1},
      {"new thumbnail", [](Picture&) {}, 38, QUrl("image://thumbnail/17")},
      {"one refresh", [](Picture& p) { p.RefreshThumbnail(); }, 38, QUrl("image://thumbnail/17#1")},
      {"two refreshes",
       [](Picture& p) {
         // The number after the # counts the refreshes, so the address changes each time although
         // the picture id stays 17.
         p.RefreshThumbnail();
         p.RefreshThumbnail();
       },
       38, QUrl("image://thumbnail/17#2")},
      {"camera preview", [](Picture&) {}, 38, QUrl("image://camera/3"), "image://camera/3"},
      {"camera preview refreshed", [](Picture& p) { p.RefreshThumbnail(); }, 38, QUrl("image://thumbnail/0#1"),
       "image://camera/3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PictureHandle picture = c.cameraPreview != nullptr
                                      ? PictureHandle(new Picture(nullptr, std::string(c.cameraPreview), false, 0))
                                      : LoadPicture(nullptr, {{"pid", "17"}});
    c.set(*picture);
    EXPECT_EQ(picture->GetData(c.role), c.want);
  }
  // The quotation marks belong to the text: 18 characters and two marks make 20.
  EXPECT_EQ(LoadPicture(nullptr)->GetData(46).toString().size(), 20);
  const PictureHandle picture = LoadPicture(nullptr, {{"pid", "17"}});
  EXPECT_EQ(picture->RefreshThumbnail(), "image://thumbnail/17#1");
  // A score outside the range is replaced when it is set, so the getter gives -1 too and not only
  // the role.
  picture->SetDepthScore(1.5f);
  EXPECT_EQ(picture->GetDepthScore(), -1.0f);
}

// The first half loads a full row and checks it getter by getter. The second half loads rows with
// values of the wrong type, form or size, which must neither throw nor leave a half-read date or a
// path.
TEST(PictureTest, RowsLoadTheirColumnsAndDamagedRowsLoadDefaults) {
  const PictureHandle stored = LoadPicture(nullptr, {{"pid", "17"},
                                                     {"gid", "128"},
                                                     {"name", "'IMG_0001.lfp'"},
                                                     {"starred", "1"},
                                                     {"turns", "3"},
                                                     {"lambda", "0.25"},
                                                     {"caption", "'Sunset \xe2\x98\x80'"},
                                                     {"date", "'2012-03-05T02:00:00'"},
                                                     {"iso", "400"},
                                                     {"fnumber", "2.0"},
                                                     {"shutterspeed", "0.008"},
                                                     {"broken", "1"},
                                                     {"focallength", "35.5"},
                                                     {"creativemode", "7"},
                                                     {"importtime", "'2012-03-06T10:11:12'"},
                                                     {"lfemajor", "11"},
                                                     {"lfeminor", "2"},
                                                     {"depthscore", "0.5"},
                                                     {"parallaxenabled", "1"},
                                                     {"parallaxready", "1"},
                                                     {"parallaxsuppressed", "1"},
                                                     {"processing", "0"},
                                                     {"manualshutterspeed", "1"},
                                                     {"manualiso", "1"},
                                                     {"ndfilter", "1"},
                                                     {"postfilter", "'Sepia'"},
                                                     {"cameraoverscan", "0.125"}});
  const Picture& p = *stored;
  EXPECT_EQ(p.GetPid(), 17);
  EXPECT_EQ(p.GetGid(), 128);
  EXPECT_EQ(p.GetFileName(), "IMG_0001.lfp");
  EXPECT_TRUE(p.IsStarred());
  EXPECT_EQ(p.GetTurns(), 3);
  // The fractions in this row that are compared as floats, such as 0.25 and 35.5, have exact
  // binary forms, so plain equality is enough.
  EXPECT_EQ(p.GetLambda(), 0.25f);
  EXPECT_EQ(p.GetData(45), QString::fromUtf8("Sunset \xe2\x98\x80"));
  // Stored in UTC; shown in local time (five hours behind here): the day before.
  EXPECT_EQ(p.GetDate(), Utc(2012, 3, 5, 2));
  // Two date-times are equal when they name the same moment, whatever their zones. The equality
  // above would pass for a UTC value as well, so the zone is checked on its own.
  EXPECT_EQ(p.GetDate().timeSpec(), Qt::LocalTime);
  EXPECT_EQ(p.GetData(46), "March 4, 2012");
  EXPECT_EQ(p.GetImportTime(), Utc(2012, 3, 6, 10, 11, 12));
  // Unlike the capture date, the import time stays in UTC after loading.
  EXPECT_EQ(p.GetImportTime().timeSpec(), Qt::UTC);
  EXPECT_EQ(p.GetIso(), 400);
  EXPECT_EQ(p.GetFNumber(), 2.0);
  EXPECT_EQ(p.GetShutterSpeed(), 0.008);
  EXPECT_TRUE(p.IsBroken());
  EXPECT_EQ(p.GetFocalLength(), 35.5f);
  // The column holds 7: a number other than 0 or 1 still loads as true.
  EXPECT_TRUE(p.IsCreativeMode());
  EXPECT_EQ(p.GetLfeMajorVersion(), 11);
  EXPECT_EQ(p.GetLfeMinorVersion(), 2);
  EXPECT_EQ(p.GetDepthScore(), 0.5f);
  EXPECT_TRUE(p.IsParallaxEnabled());
  EXPECT_TRUE(p.IsParallaxReady());
  EXPECT_TRUE(p.IsParallaxSuppressed());
  EXPECT_FALSE(p.IsProcessing());
  EXPECT_TRUE(p.IsManualShutterSpeed());
  EXPECT_TRUE(p.IsManualIso());
  EXPECT_TRUE(p.HasNdFilter());
  EXPECT_EQ(p.GetPostFilter(), "Sepia");
  EXPECT_EQ(p.GetCameraOverscan(), 0.125f);
  // A picture loaded from a row counts as stored and as imported, so a later save can update that
  // row. Its position is -1 and it has no event because it was loaded without a story.
  EXPECT_TRUE(p.IsStored());
  EXPECT_FALSE(p.IsImporting());
  EXPECT_EQ(p.GetRow(), -1);
  EXPECT_FALSE(p.GetEvent());

  struct Damaged {
    const char* what;
    std::map<std::string, std::string> columns;
  };
  std::map<std::string, std::string> nulls;
  // Takes the column names from the test support's list, so this case follows that list when it
  // changes.
  for (const auto& column : LibraryTest::PictureColumns()) nulls[column.first] = "NULL";
  // The reals here fit a double but not a float, where a plain conversion would have no defined
  // result. The columns a case does not name keep the defaults of LoadPicture.
  const Damaged damaged[] = {
      {"every column NULL", nulls},
      {"texts where numbers belong",
       {{"pid", "'x'"}, {"iso", "'many'"}, {"fnumber", "x'00ff'"}, {"turns", "'3 turns'"}}},
      {"dates that do not parse", {{"date", "'yesterday'"}, {"importtime", "'2012-13-45T99:00:00'"}}},
      {"reals beyond a float", {{"focallength", "1e300"}, {"lambda", "-1e300"}, {"depthscore", "1e39"}}},
      {"a name with a zero byte", {{"name", "CAST(x'2e2e002f6574632f706173737764' AS TEXT)"}}},
  };
  for (const Damaged& d : damaged) {
    SCOPED_TRACE(d.what);
    const PictureHandle picture = LoadPicture(nullptr, d.columns);
    // Reads the whole range of roles without comparing the values: the point is that a damaged row
    // does not make one of them throw.
    for (int role = 30; role <= 62; ++role) picture->GetData(role);
    EXPECT_FALSE(picture->GetDate().isValid());
    EXPECT_EQ(picture->GetData(46), "\"In The Before Time\"");
    EXPECT_TRUE(picture->GetLfpPath().empty());
  }
  // A real too large for a float is held at the largest float instead of becoming infinite.
  EXPECT_EQ(LoadPicture(nullptr, {{"focallength", "1e300"}})->GetFocalLength(), std::numeric_limits<float>::max());
  // The unreadable iso ends at the lowest step, as iso 0 does in the display test.
  EXPECT_EQ(LoadPicture(nullptr, {{"iso", "'many'"}})->GetData(47), "25");
}

// A library with one story, for the tests that store pictures.
class StoredPictureTest : public testing::Test {
 protected:
  // The first Drain finishes the work queued by the library's start before the tests add their
  // own. The fake reader keeps the tests independent of real light-field files.
  void SetUp() override {
    library = std::make_unique<Library>(dir.Path(), FakeMetadataReader);
    Drain(*library);
    gid = library->GetDbThread().CreateImportGroup();
    story = EventHandle(new Event(library.get()));
    story->SetTitle("Trip");
  }
  void TearDown() override {
    // The story was built with a bare pointer to the library, so it has to go first.
    story.reset();
    library.reset();
  }

  // The picture's row as the sqlite3 shell prints it, one text per column.
  std::vector<std::string> Row(int pid) {
    const std::vector<std::string> rows = QueryRows(
        db(),
        "SELECT pid, gid, eid, name, starred, turns, lambda, caption, date, iso, fnumber, shutterspeed, broken, "
        "focallength, creativemode, row, importtime, lfemajor, lfeminor, depthscore, parallaxenabled, "
        "parallaxready, parallaxsuppressed, processing, manualshutterspeed, manualiso, ndfilter, postfilter, "
        "cameraoverscan FROM pictures WHERE pid = " +
            std::to_string(pid));
    // An empty result stands for a missing row and makes the size check in ExpectRow fail.
    if (rows.size() != 1) return {};
    std::vector<std::string> columns;
    std::string column;
    // The added separator closes the last column, which would otherwise never be pushed: "a|b|"
    // gives a and b. Empty columns are kept, so positions stay fixed. A value that holds a |
    // itself would shift the columns after it, so the test texts must avoid it.
    for (const char c : rows[0] + "|") {
      if (c == '|') {
        columns.push_back(column);
        column.clear();
      } else {
        column += c;
      }
    }
    return columns;
  }

  // Compares column by column so that a failure names the column. The wanted texts must stand in
  // the order of the SELECT in Row.
  void ExpectRow(int pid, const std::vector<std::string>& want) {
    const std::vector<std::string> got = Row(pid);
    // A failed ASSERT leaves only this helper, not the calling test, but it does keep the loop
    // below from reading past the shorter list.
    ASSERT_EQ(got.size(), want.size()) << "no row for pid " << pid;
    // Must keep the same order as the SELECT in Row, or failures name the wrong column.
    static const char* const names[] = {"pid",
                                        "gid",
                                        "eid",
                                        "name",
                                        "starred",
                                        "turns",
                                        "lambda",
                                        "caption",
                                        "date",
                                        "iso",
                                        "fnumber",
                                        "shutterspeed",
                                        "broken",
                                        "focallength",
                                        "creativemode",
                                        "row",
                                        "importtime",
                                        "lfemajor",
                                        "lfeminor",
                                        "depthscore",
                                        "parallaxenabled",
                                        "parallaxready",
                                        "parallaxsuppressed",
                                        "processing",
                                        "manualshutterspeed",
                                        "manualiso",
                                        "ndfilter",
                                        "postfilter",
                                        "cameraoverscan"};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "column " << names[i];
  }

  fs::path db() const { return dir.Path() / "library.db"; }

  // Declared before the library so that it is destroyed after it: members go in reverse order, and
  // the library's files must outlive the library.
  UtilTest::TempDir dir;
  std::unique_ptr<Library> library;
  int gid = 0;
  EventHandle story;
};

// The insert writes the capture values, the name and the group once. The later update is given new
// values for some of these as well, and the row must keep the old ones.
TEST_F(StoredPictureTest, CommitInsertsEveryColumnAndUpdatesOnlyTheUsersValues) {
  const PictureHandle p(new Picture(story.get(), gid, "IMG_0001.lfp", true, 1));
  p->SetDate(Local(2012, 3, 5, 10, 0, 0));
  p->SetImportTime(Utc(2012, 3, 6, 8, 0, 0));
  p->SetIso(400);
  p->SetFNumber(2);
  p->SetShutterSpeed(0.008);
  p->SetFocalLength(35.5f);
  p->SetCreativeMode(true);
  p->SetManualShutterSpeed(true);
  p->SetNdFilter(true);
  p->SetCameraOverscan(0.25f);
  p->SetLambda(0.5f);
  p->SetCaption("Sun");
  p->SetDepthScore(0.75f);
  p->SetParallaxEnabled(true);
  p->SetProcessing(true);
  p->SetLfeMajorVersion(11);
  p->SetPostFilter("Sepia");
  // This id does not go into the picture's row but into the imported_pictures table, checked
  // below.
  p->SetImportId("camera-7");
  // Still importing: saving queues nothing.
  p->Save();
  // Waits for the queue, so that the zero below means nothing was saved and not that the save was
  // still to come.
  Drain(*library);
  EXPECT_EQ(QueryRows(db(), "SELECT count(*) FROM pictures"), std::vector<std::string>{"0"});

  // From here on saves take effect.
  p->MarkImported();
  library->SavePictureLocked(*p);
  EXPECT_TRUE(p->IsStored());
  const std::string pid = std::to_string(p->GetPid());
  const std::string g = std::to_string(gid);
  // The starred flag and the one turn come from the constructor. The date was set as 10:00 local
  // time and is stored as 15:00 in UTC. Values never set, such as the minor version and the manual
  // iso flag, are stored as 0.
  ExpectRow(p->GetPid(), {pid,
                          g,
                          "1",
                          "IMG_0001.lfp",
                          "1",
                          "1",
                          "0.5",
                          "Sun",
                          "2012-03-05T15:00:00",
                          "400",
                          "2.0",
                          "0.008",
                          "0",
                          "35.5",
                          "1",
                          "0",
                          "2012-03-06T08:00:00",
                          "11",
                          "0",
                          "0.75",
                          "1",
                          "0",
                          "0",
                          "1",
                          "1",
                          "0",
                          "1",
                          "Sepia",
                          "0.25"});
  // Saving the picture stored its story as well, since the picture's row needs the story's id.
  EXPECT_EQ(QueryRows(db(), "SELECT eid, title, collapsed, row FROM events"), std::vector<std::string>{"1|Trip|0|-1"});
  EXPECT_EQ(QueryRows(db(), "SELECT id FROM imported_pictures"), std::vector<std::string>{"camera-7"});

  // Role 37 is the starred flag, here changed through the data interface rather than a setter.
  p->SetData(37, false);
  p->SetTurns(2);
  p->SetCaption("Dusk");
  p->SetBroken(true);
  p->SetLambda(-0.25f);
  p->SetProcessing(false);
  p->SetParallaxReady(true);
  p->SetParallaxSuppressed(true);
  p->SetLfeMinorVersion(3);
  p->SetDepthScore(0.25f);
  p->SetPostFilter("");
  // Capture values, the name and the group are never updated.
  p->SetIso(800);
  // Changes the picture in memory only; the row must still show the old group and IMG_0001.lfp.
  p->SetLocation(gid + 1, "other.lfp");
  p->Save();
  Drain(*library);
  // Compared with the first row, the starred flag, turns, lambda, caption, broken flag, depth
  // score, minor version, filter, processing and the two parallax states have changed. The iso is
  // still 400 and not 800.
  ExpectRow(p->GetPid(), {pid,
                          g,
                          "1",
                          "IMG_0001.lfp",
                          "0",
                          "2",
                          "-0.25",
                          "Dusk",
                          "2012-03-05T15:00:00",
                          "400",
                          "2.0",
                          "0.008",
                          "1",
                          "35.5",
                          "1",
                          "0",
                          "2012-03-06T08:00:00",
                          "11",
                          "3",
                          "0.25",
                          "1",
                          "1",
                          "1",
                          "0",
                          "1",
                          "0",
                          "1",
                          "",
                          "0.25"});
}

// The picture has its id before it has a row, so the test can occupy that id from outside and make
// the insert fail.
TEST_F(StoredPictureTest, FailedInsertLeavesThePictureUnstoredForTheNextSave) {
  const PictureHandle p(new Picture(story.get(), gid, "IMG_0002.lfp", false, 0));
  p->MarkImported();
  const std::string pid = std::to_string(p->GetPid());
  // A foreign row with the same pid, put in behind the library's back, so the picture's own insert
  // breaks the key.
  RunSqlite(db(), "INSERT INTO pictures(pid, gid, eid, name) VALUES(" + pid + ", 1, 99, 'taken');");
  try {
    library->SavePictureLocked(*p);
    FAIL() << "the insert did not fail";
  } catch (const SqlError& e) {
    // 19 is SQLite's general code for a broken constraint.
    EXPECT_THAT(e.what(), testing::HasSubstr("(errcode=19)"));
  }
  // Were it marked as stored now, the next save would update a row that does not exist instead of
  // inserting one.
  EXPECT_FALSE(p->IsStored());
  // The story was stored before the picture failed, and keeps its id.
  EXPECT_EQ(story->GetEid(), 1);
  // Frees the id, so the same picture can be saved again without being rebuilt.
  RunSqlite(db(), "DELETE FROM pictures;");
  p->Save();
  Drain(*library);
  EXPECT_TRUE(p->IsStored());
  // The second try uses the same pid and the same story id.
  EXPECT_EQ(QueryRows(db(), "SELECT pid, eid, name FROM pictures"), std::vector<std::string>{pid + "|1|IMG_0002.lfp"});
  // The story is not inserted a second time by the retry.
  EXPECT_EQ(QueryRows(db(), "SELECT count(*) FROM events"), std::vector<std::string>{"1"});
}

// Two ways out of a story before the first save. The picture removed and marked for deletion still
// records its camera id when saved; the one merely taken out records nothing.
TEST_F(StoredPictureTest, PicturesDroppedBeforeTheyWereStoredLeaveOnlyTheirCameraId) {
  const PictureHandle marked(new Picture(story.get(), gid, "IMG_0003.lfp", false, 0));
  marked->SetImportId("camera-9");
  // Needed in both halves: a picture still importing is not saved at all, and the empty table
  // would then prove nothing about the removal.
  marked->MarkImported();
  story->RemovePicture(marked);
  marked->MarkForDeletion();
  // Writes directly, and for a marked picture without a row it adds the camera id but no picture
  // row.
  library->SavePictureLocked(*marked);

  // Out of its story before it was ever saved: Save queues nothing.
  const PictureHandle taken(new Picture(story.get(), gid, "IMG_0004.lfp", false, 0));
  taken->SetImportId("camera-10");
  taken->MarkImported();
  story->TakePicture(taken);
  taken->Save();
  Drain(*library);

  EXPECT_EQ(QueryRows(db(), "SELECT count(*) FROM pictures"), std::vector<std::string>{"0"});
  // camera-10 is absent because the save of the taken picture never reached the database.
  EXPECT_EQ(QueryRows(db(), "SELECT id FROM imported_pictures"), std::vector<std::string>{"camera-9"});
}

// Every file below the library folder but the database's own.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    // Searching backwards from position 0 can match only at the start, so this skips library.db
    // and files beside it whose names begin the same way.
    if (relative.rfind("library.", 0) == 0) continue;
    // The trailing slash tells folders from files and lets an emptied folder still appear in the
    // result.
    files.insert(relative + (entry.is_directory() ? "/" : ""));
  }
  return files;
}

// Each case lays out the files afresh, loads picture 5 with a given group and name, removes it
// from the story and compares what is left on disk. Only a marked picture may lose files, and a
// name that is not a plain file name must not reach beyond the picture's folder.
TEST_F(StoredPictureTest, DeletionRemovesExactlyThePicturesOwnFiles) {
  // The picture file and the files derived from its name: they share the stem IMG_0005 and differ
  // in suffix or extension.
  const std::set<std::string> own = {"images/01/IMG_0005.lfp",        "images/01/IMG_0005-stk.lfp",
                                     "images/01/IMG_0005-fstk.lfp",   "images/01/IMG_0005-dm.lfp",
                                     "images/01/IMG_0005-stk-lq.lfp", "images/01/IMG_0005-fstk-lq.lfp",
                                     "images/01/IMG_0005.json",       "images/01/IMG_0005.txt"};
  // Thumbnails are named after the picture id, 5 padded to five digits, and not after the file
  // name.
  const std::set<std::string> thumbnails = {"thumbs/pic_00005.jpg", "thumbs/pic_00005_lo.jpg"};
  // Files of others, and files that a name leading outside its folder would reach.
  const std::set<std::string> others = {"images/01/IMG_0006.lfp",      "images/01/IMG_0006-stk.lfp",
                                        "images/01/IMG_0005-edit.lfp", "images/IMG_0005.lfp",
                                        "images/IMG_0005-stk.lfp",     "thumbs/pic_00006.jpg"};
  struct Case {
    const char* what;
    std::string gid;
    std::string name;
    bool marked;
    bool withOthers;
    std::set<std::string> remaining;
  };
  const auto join = [](std::initializer_list<std::set<std::string>> sets) {
    std::set<std::string> all;
    for (const auto& s : sets) all.insert(s.begin(), s.end());
    return all;
  };
  // These two stay in every case; only the group's own folder may go with its last file.
  const std::set<std::string> folders = {"images/", "thumbs/"};
  // Where the name or the group is unusable, the files below images all stay but the thumbnails
  // still go, since their names need only the id. For example '../IMG_0005.lfp' in group 1 would
  // point at images/IMG_0005.lfp, which is among the files of others and must survive.
  const Case cases[] = {
      {"marked, alone in its folder: the folder goes too", "1", "'IMG_0005.lfp'", true, false, folders},
      {"marked, beside others", "1", "'IMG_0005.lfp'", true, true, join({folders, {"images/01/"}, others})},
      {"not marked", "1", "'IMG_0005.lfp'", false, true, join({folders, {"images/01/"}, own, thumbnails, others})},
      {"a name leading up", "1", "'../IMG_0005.lfp'", true, true, join({folders, {"images/01/"}, own, others})},
      {"the parent folder's name", "1", "'..'", true, true, join({folders, {"images/01/"}, own, others})},
      {"a name with a separator", "1", "'01/IMG_0005.lfp'", true, true, join({folders, {"images/01/"}, own, others})},
      {"a name with a zero byte", "1", "CAST(x'494d475f303030352e6c6670002f' AS TEXT)", true, true,
       join({folders, {"images/01/"}, own, others})},
      {"a deleted camera placeholder", "-1", "''", true, true, join({folders, {"images/01/"}, own, others})},
      {"no group", "-1", "'IMG_0005.lfp'", true, true, join({folders, {"images/01/"}, own, others})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::set<std::string>& files : {own, thumbnails}) {
      for (const std::string& file : files) UtilTest::WriteFile(dir.Path() / file, "x");
    }
    if (c.withOthers) {
      for (const std::string& file : others) UtilTest::WriteFile(dir.Path() / file, "x");
    }
    PictureHandle p = LoadPicture(story.get(), {{"pid", "5"}, {"gid", c.gid}, {"name", c.name}});
    EXPECT_EQ(library->GetPicture(5), p);
    // Leaving the story also takes the picture out of the library's lookup by id, even while this
    // test still holds a handle to it.
    story->RemovePicture(p);
    EXPECT_FALSE(library->GetPicture(5));
    if (c.marked) p->MarkForDeletion();
    // Releases the handle held here before the files are compared, so that what happens at the
    // picture's destruction is counted too.
    p.reset();
    EXPECT_EQ(FilesBelow(dir.Path()), c.remaining);
    // Works on a set collected beforehand, so removing files does not disturb the walk. Folders
    // are left for the next case.
    for (const std::string& file : FilesBelow(dir.Path())) {
      if (file.back() != '/') fs::remove(dir.Path() / file);
    }
    // The first case expects this folder to be gone, so it is put back. Where it still exists the
    // call does nothing.
    fs::create_directories(dir.Path() / "images/01");
  }
}

// Covers where the files of a picture lie, which stack is current with and without a filter, and
// what a change of filter deletes.
TEST_F(StoredPictureTest, PathsFollowTheGroupTheNameAndTheFilter) {
  const PictureHandle p = LoadPicture(story.get(), {{"pid", "7"}, {"gid", "384"}, {"name", "'IMG_0007.lfp'"}});
  // Group 384 takes two folder levels, while the small group 1 in the deletion test takes one.
  const fs::path folder = dir.Path() / "images" / "81" / "00";
  EXPECT_EQ(p->GetLfpPath(), folder / "IMG_0007.lfp");
  EXPECT_EQ(p->GetStackPath(), folder / "IMG_0007-stk.lfp");
  EXPECT_EQ(p->GetFilteredStackPath(), folder / "IMG_0007-fstk.lfp");
  EXPECT_EQ(p->GetLowQualityStackPath(), folder / "IMG_0007-stk-lq.lfp");
  EXPECT_EQ(p->GetLowQualityFilteredStackPath(), folder / "IMG_0007-fstk-lq.lfp");
  EXPECT_EQ(p->GetDepthMapPath(), folder / "IMG_0007-dm.lfp");
  EXPECT_EQ(p->GetThumbnailPath(), dir.Path() / "thumbs" / "pic_00007.jpg");
  EXPECT_EQ(p->GetLowResThumbnailPath(), dir.Path() / "thumbs" / "pic_00007_lo.jpg");
  EXPECT_EQ(p->GetData(39), QString::fromStdString((folder / "IMG_0007.lfp").string()));
  EXPECT_EQ(p->GetData(40), QUrl::fromLocalFile(QString::fromStdString(p->GetThumbnailPath().string())));
  EXPECT_EQ(p->GetCurrentStackPath(), p->GetStackPath());
  EXPECT_EQ(p->GetCurrentLowQualityStackPath(), p->GetLowQualityStackPath());

  const std::vector<fs::path> stacks = {p->GetStackPath(), p->GetFilteredStackPath(), p->GetLowQualityStackPath(),
                                        p->GetLowQualityFilteredStackPath()};
  fs::create_directories(folder);
  for (const fs::path& stack : stacks) UtilTest::WriteFile(stack, "x");
  // The picture has no filter yet, so this is no change and must not delete a stack.
  p->SetPostFilter("");
  for (const fs::path& stack : stacks) EXPECT_TRUE(fs::exists(stack)) << stack << " with the same filter";
  // A real change deletes the two filtered stacks, which were made for the former filter, and
  // makes the filtered paths current. The plain stacks do not depend on the filter and stay.
  p->SetPostFilter("Sepia");
  EXPECT_EQ(p->GetCurrentStackPath(), p->GetFilteredStackPath());
  EXPECT_EQ(p->GetCurrentLowQualityStackPath(), p->GetLowQualityFilteredStackPath());
  EXPECT_TRUE(fs::exists(p->GetStackPath()));
  EXPECT_TRUE(fs::exists(p->GetLowQualityStackPath()));
  EXPECT_FALSE(fs::exists(p->GetFilteredStackPath()));
  EXPECT_FALSE(fs::exists(p->GetLowQualityFilteredStackPath()));
  // With the filtered stacks already gone, another change is no error.
  p->SetPostFilter("Noir");

  // The name of the parent folder is refused, so the paths built from the name become empty
  // instead of leading out of the group's folder.
  p->SetLocation(1, "..");
  for (const fs::path& path : {p->GetLfpPath(), p->GetStackPath(), p->GetDepthMapPath(), p->GetCurrentStackPath()}) {
    EXPECT_TRUE(path.empty()) << path;
  }
  EXPECT_EQ(p->GetData(39), QString());
  // The thumbnail path needs only the library and the picture id, so a refused name does not
  // affect it.
  EXPECT_FALSE(p->GetThumbnailPath().empty());
}

// A picture built from a path alone has no library and no row, and its derived files are placed
// next to the given file. Only paths are compared, so the folder need not exist.
TEST(PictureTest, APictureOutsideAnyLibraryKeepsItsFilesBesideItsPath) {
  const std::filesystem::path folder = "/opt/kelvo/Resources/lfp";
  PictureHandle picture(new Picture(folder / "ftu_parallax.lfp"));
  EXPECT_EQ(picture->GetPid(), 0);
  EXPECT_EQ(picture->GetLfpPath(), folder / "ftu_parallax.lfp");
  for (const std::filesystem::path& derived :
       {picture->GetStackPath(), picture->GetFilteredStackPath(), picture->GetLowQualityStackPath(),
        picture->GetLowQualityFilteredStackPath(), picture->GetDepthMapPath(), picture->GetCurrentStackPath()}) {
    EXPECT_EQ(derived.parent_path(), folder) << derived;
    // Each derived name must start with the stem of the picture's file, so that two pictures in
    // one folder do not share a stack.
    EXPECT_EQ(derived.filename().string().rfind("ftu_parallax", 0), 0u) << derived;
    // A derived path equal to the picture's own would let a stack or depth map overwrite the
    // picture.
    EXPECT_NE(derived, picture->GetLfpPath());
  }
  // No library: no thumbnails of its own.
  EXPECT_TRUE(picture->GetThumbnailPath().empty());
  EXPECT_TRUE(picture->GetLowResThumbnailPath().empty());

  // A path without a file name leads to no files at all.
  PictureHandle folderOnly(new Picture(folder / ""));
  EXPECT_TRUE(folderOnly->GetLfpPath().empty());
  EXPECT_TRUE(folderOnly->GetStackPath().empty());
}

}  // namespace
