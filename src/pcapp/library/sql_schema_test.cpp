/*
 * Checks that the schema steps carry a database of each older version to version 23 with its
 * pictures, and that a step which fails or is killed leaves none of its changes. One table of
 * columns serves both ends: SchemaAt builds the old databases from it, and ExpectVersion23Layout
 * compares the result with it. The upgrade tests start a whole Library on a prepared folder. The
 * step tests run a single SqlSchemaNNN on a separate database, while a fixture library supplies
 * the folder paths and the metadata reader.
 */
#include "pcapp/library/sql_schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pcapp/library/library.h"
#include "pcapp/library/library_test_support.h"
#include "pcapp/library/sql.h"
#include "util/log.h"
#include "util/log_test_support.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using LibraryTest::Drain;
using LibraryTest::FakeMetadataReader;
using LibraryTest::QueryRows;
using LibraryTest::RunSqlite;
using LibraryTest::SignalLog;
using LibraryTest::WritePictureFile;

// The layout of a library database at version 23, column by column, as the
// design fixes it; `since` is the version whose step added the column.
struct Column {
  const char* table;
  const char* name;
  const char* type;
  // Describes a fresh library; for the row columns ColumnDefinition writes NULL regardless, and
  // the layout check skips this value on upgraded databases.
  bool notNull;
  const char* defaultValue;  // as SQLite reports it; empty for none
  // An INTEGER key is also declared AUTOINCREMENT, a TEXT key is not.
  bool key;
  // SchemaAt includes the column from this version on: 19 means absent at version 18 and present
  // at 19.
  int since;
};

// Two quote characters, because SQLite reports a default as it was written in the definition. This
// is not the marker for a column without a default.
constexpr const char* kEmptyText = "\"\"";

// Within one table the entries follow the order of the columns in the database, as the layout
// check compares them by position. ALTER TABLE appends, so a column added that way belongs at the
// end of its table's entries.
const Column kVersion23[] = {
    {"events", "eid", "INTEGER", true, "", true, 4},
    {"events", "time", "TEXT", true, "datetime('now', 'localtime')", false, 4},
    {"events", "title", "TEXT", false, "", false, 4},
    {"events", "collapsed", "INTEGER", true, "0", false, 10},
    {"events", "row", "INTEGER", true, "0", false, 12},
    {"schema_version", "version", "INTEGER", true, "", false, 1},
    {"import_groups", "gid", "INTEGER", true, "", true, 2},
    {"pictures", "pid", "INTEGER", true, "", true, 1},
    {"pictures", "gid", "INTEGER", true, "", false, 2},
    {"pictures", "eid", "INTEGER", true, "", false, 4},
    {"pictures", "name", "TEXT", true, "", false, 2},
    {"pictures", "starred", "INTEGER", true, "0", false, 3},
    {"pictures", "turns", "INTEGER", true, "0", false, 6},
    {"pictures", "lambda", "REAL", true, "0.0", false, 6},
    {"pictures", "caption", "TEXT", true, kEmptyText, false, 7},
    {"pictures", "date", "TEXT", true, kEmptyText, false, 8},
    {"pictures", "iso", "INTEGER", true, "0", false, 8},
    {"pictures", "fnumber", "REAL", true, "0.0", false, 8},
    {"pictures", "shutterspeed", "REAL", true, "0.0", false, 8},
    {"pictures", "broken", "INTEGER", true, "0", false, 9},
    {"pictures", "focallength", "REAL", true, "0.0", false, 11},
    {"pictures", "creativemode", "INTEGER", true, "0", false, 11},
    {"pictures", "row", "INTEGER", true, "0", false, 12},
    {"pictures", "importtime", "TEXT", true, kEmptyText, false, 17},
    {"pictures", "lfemajor", "INTEGER", true, "1", false, 19},
    {"pictures", "lfeminor", "INTEGER", true, "0", false, 19},
    {"pictures", "depthscore", "REAL", true, "-1.0", false, 19},
    {"pictures", "parallaxenabled", "INTEGER", true, "0", false, 19},
    {"pictures", "parallaxready", "INTEGER", true, "0", false, 19},
    {"pictures", "parallaxsuppressed", "INTEGER", true, "0", false, 19},
    {"pictures", "processing", "INTEGER", true, "0", false, 19},
    {"pictures", "manualshutterspeed", "INTEGER", true, "0", false, 20},
    {"pictures", "manualiso", "INTEGER", true, "0", false, 20},
    {"pictures", "ndfilter", "INTEGER", true, "0", false, 20},
    {"pictures", "postfilter", "TEXT", true, kEmptyText, false, 21},
    {"pictures", "cameraoverscan", "REAL", true, "0.0", false, 22},
    {"imported_pictures", "id", "TEXT", true, "", true, 5},
};

// The tables that the schema itself declares. SQLite adds sqlite_sequence on its own for the
// AUTOINCREMENT keys, so it is missing here and appears just in the check of the table names.
const char* const kTables[] = {"events", "schema_version", "import_groups", "pictures", "imported_pictures"};

// The row columns of upgraded databases were added as nullable.
bool IsRowColumn(const Column& column) { return std::string(column.name) == "row"; }

// Writes one column as CREATE TABLE needs it. SQLite demands parentheses around a default that is
// an expression, so a '(' in the value adds them: events.time ends in "DEFAULT (datetime('now',
// 'localtime'))", while depthscore ends in "DEFAULT -1.0". SQLite reports the expression without
// the outer pair, which is why the table lists it bare.
std::string ColumnDefinition(const Column& c) {
  std::string text = std::string(c.name) + " " + c.type;
  if (c.key)
    return text + (std::string(c.type) == "INTEGER" ? " PRIMARY KEY AUTOINCREMENT NOT NULL" : " PRIMARY KEY NOT NULL");
  // Three cases: a row column says NULL, a column marked notNull says NOT NULL, and the title, the
  // one other nullable column, gets no constraint.
  text += IsRowColumn(c) ? " NULL" : c.notNull ? " NOT NULL" : "";
  const std::string value = c.defaultValue;
  if (!value.empty()) text += " DEFAULT " + (value.find('(') != std::string::npos ? "(" + value + ")" : value);
  return text;
}

// The tables of a database at `version` as the application of that version
// had them, built from the table above and the versions of its steps: version
// 1 kept each picture's full path, version 2 brought import groups, version 4
// stories. Ends by storing the version.
std::string SchemaAt(int version) {
  std::string sql;
  for (const char* table : kTables) {
    std::vector<std::string> columns;
    for (const Column& c : kVersion23) {
      // At version 1 this picks schema_version.version and pictures.pid; at version 2 the pictures
      // also have gid and name.
      if (std::string(c.table) == table && c.since <= version) columns.push_back(ColumnDefinition(c));
    }
    // The path column is gone from version 2 on, so it has no entry in the table of the version-23
    // layout.
    if (version == 1 && std::string(table) == "pictures") columns.push_back("path TEXT NOT NULL");
    // A table whose columns are all newer does not exist yet, and CREATE TABLE without columns
    // would be a syntax error. At version 4 this skips imported_pictures, which came with version
    // 5.
    if (columns.empty()) continue;
    sql += std::string("CREATE TABLE ") + table + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i];
    sql += ");\n";
  }
  // The index needs the eid column, which version 4 added.
  if (version >= 4) sql += "CREATE INDEX pictures_eid ON pictures(eid);\n";
  return sql + "INSERT INTO schema_version VALUES(" + std::to_string(version) + ");\n";
}

// Splits a row of query output at every '|'. The piece behind the last separator is added after
// the loop, so empty fields count: "2|title|TEXT|0||0" gives six fields, the fifth of them empty.
// A value that itself contains '|' would be split as well.
std::vector<std::string> SplitFields(const std::string& row) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (std::size_t end; (end = row.find('|', begin)) != std::string::npos; begin = end + 1) {
    fields.push_back(row.substr(begin, end - begin));
  }
  fields.push_back(row.substr(begin));
  return fields;
}

using UtilTest::ReadLog;

// Expects the database's tables, columns and indexes to be the version-23
// layout; `upgraded` excuses the row columns' constraint.
void ExpectVersion23Layout(const fs::path& db, bool upgraded) {
  // The order is by bytes: '_' sorts before 'e', which puts import_groups before
  // imported_pictures.
  EXPECT_EQ(QueryRows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
            (std::vector<std::string>{"events", "import_groups", "imported_pictures", "pictures", "schema_version",
                                      "sqlite_sequence"}));
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    const std::vector<std::string> rows = QueryRows(db, std::string("PRAGMA table_info(") + table + ");");
    std::vector<const Column*> expected;
    for (const Column& c : kVersion23) {
      if (std::string(c.table) == table) expected.push_back(&c);
    }
    // The fatal form leaves this function before the loop could index past the end of expected. It
    // does not end the calling test, which goes on with its own checks.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Column& c = *expected[i];
      SCOPED_TRACE(c.name);
      // cid|name|type|notnull|dflt_value|pk
      const std::vector<std::string> got = SplitFields(rows[i]);
      ASSERT_EQ(got.size(), 6u) << rows[i];
      // The first field is the column's zero-based position, so a column in the wrong place fails
      // here as well as by its name.
      EXPECT_EQ(got[0], std::to_string(i));
      EXPECT_EQ(got[1], c.name);
      EXPECT_EQ(got[2], c.type);
      if (!(upgraded && IsRowColumn(c))) {
        EXPECT_EQ(got[3], c.notNull ? "1" : "0");
      }
      // A column without a default reports NULL, which the output shows as an empty field.
      EXPECT_EQ(got[4], c.defaultValue);
      EXPECT_EQ(got[5], c.key ? "1" : "0");
    }
  }
  // The fields are sequence number, name, unique flag, origin and partial flag; the origin "c"
  // stands for an index made by CREATE INDEX.
  EXPECT_EQ(QueryRows(db, "PRAGMA index_list(pictures);"), std::vector<std::string>{"0|pictures_eid|0|c|0"});
  // Rank in the index, position in the table, name: eid is the third column of pictures, hence the
  // 2.
  EXPECT_EQ(QueryRows(db, "PRAGMA index_info(pictures_eid);"), std::vector<std::string>{"0|2|eid"});
  // SQLite backs a TEXT primary key with an automatic unique index of origin "pk". An INTEGER
  // PRIMARY KEY is the rowid itself and needs none, so events has an empty list.
  EXPECT_EQ(QueryRows(db, "PRAGMA index_list(imported_pictures);"),
            std::vector<std::string>{"0|sqlite_autoindex_imported_pictures_1|1|pk|0"});
  EXPECT_EQ(QueryRows(db, "PRAGMA index_list(events);"), std::vector<std::string>{});
  EXPECT_EQ(QueryRows(db, "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
}

// Starts a library twice on one folder. The first start creates the database, the second finds 22
// stored and runs step 23. The picture inserted in between has no file on disk, so the second
// start also shows that an unreadable picture does not keep the step from storing its version.
TEST(LibrarySchemaTest, FreshLibraryHasTheWholeLayoutAndStores22UntilItsSecondStart) {
  UtilTest::TempDir dir;
  const fs::path db = dir.Path() / "library.db";
  {
    // The library is destroyed at the end of this block, before the queries open the same file.
    Library library(dir.Path(), FakeMetadataReader);
    Drain(library);
  }
  EXPECT_EQ(QueryRows(db, "SELECT version FROM schema_version;"), std::vector<std::string>{"22"});
  ExpectVersion23Layout(db, false);
  // The empty-text defaults are written as double-quoted literals; the
  // installed SQLite must read them as texts.
  RunSqlite(db, "INSERT INTO events(title) VALUES('t'); INSERT INTO pictures(gid, eid, name) VALUES(1, 1, 'p.lfp');");
  // quote() tells an empty text from NULL, which plain output would print alike.
  EXPECT_EQ(QueryRows(db,
                      "SELECT quote(caption), quote(date), quote(importtime), quote(postfilter), depthscore, "
                      "lfemajor FROM pictures;"),
            std::vector<std::string>{"''|''|''|''|-1.0|1"});
  {
    Library library(dir.Path(), FakeMetadataReader);
    Drain(library);
  }
  EXPECT_EQ(QueryRows(db, "SELECT version FROM schema_version;"), std::vector<std::string>{"23"});
  ExpectVersion23Layout(db, false);
}

// Pictures 1 and 2 in group 1 and story 1, picture 7 in group 2 and story 2;
// picture 7's file is damaged. Version 1 knew only full paths.
void AddPictures(const fs::path& root, int version) {
  const fs::path db = root / "library.db";
  // The key=value lines that FakeMetadataReader turns into metadata. A missing key leaves the
  // default, as creative does in the second text, and an error line makes the reading fail with
  // that message.
  const std::string files[] = {"focal=30\ncreative=1\nnd=1\n", "focal=45\nnd=0\n", "error=damaged\n"};
  if (version == 1) {
    // The old files have names unrelated to their pids and lie outside the images folder, so step
    // 2 has to find them through the stored path and copy them under new names.
    const fs::path old = root / "old";
    WritePictureFile(old / "one.lfp", files[0]);
    WritePictureFile(old / "two.lfp", files[1]);
    WritePictureFile(old / "seven.lfp", files[2]);
    RunSqlite(db, "INSERT INTO pictures(pid, path) VALUES(1, '" + (old / "one.lfp").string() + "'), (2, '" +
                      (old / "two.lfp").string() + "'), (7, '" + (old / "seven.lfp").string() + "');");
    return;
  }
  // From version 2 on the files already lie where a group's folder and a pid put them: pid 7 of
  // group 2 is images/02/picture0007.lfp.
  WritePictureFile(root / "images/01/picture0001.lfp", files[0]);
  WritePictureFile(root / "images/01/picture0002.lfp", files[1]);
  WritePictureFile(root / "images/02/picture0007.lfp", files[2]);
  std::string sql = "INSERT INTO import_groups VALUES(1), (2);\n";
  // Stories and the eid column exist from version 4 on; for versions 2 and 3 step 4 has to assign
  // the story.
  if (version >= 4) {
    sql +=
        "INSERT INTO events(eid, title) VALUES(1, 'Old Pictures'), (2, 'Trip');\n"
        "INSERT INTO pictures(pid, gid, eid, name) VALUES(1, 1, 1, 'picture0001.lfp'), (2, 1, 1, "
        "'picture0002.lfp'), (7, 2, 2, 'picture0007.lfp');\n";
  } else {
    sql +=
        "INSERT INTO pictures(pid, gid, name) VALUES(1, 1, 'picture0001.lfp'), (2, 1, 'picture0002.lfp'), "
        "(7, 2, 'picture0007.lfp');\n";
  }
  // Marks one picture, so that a step which rebuilds the table and loses the value is noticed. The
  // column came with version 3.
  if (version >= 3) sql += "UPDATE pictures SET starred = 1 WHERE pid = 2;\n";
  if (version >= 5) sql += "INSERT INTO imported_pictures VALUES('cam-7');\n";
  RunSqlite(db, sql);
}

// The parameter is the version at which the database starts.
class LibraryUpgradeTest : public testing::TestWithParam<int> {};

// Runs the whole chain of steps as a library's start does, then compares the layout, the rows and
// the log. What is expected depends on the starting version, since a database takes part only in
// the steps above it.
TEST_P(LibraryUpgradeTest, ReachesVersion23WithEveryPictureKept) {
  const int version = GetParam();
  UtilTest::TempDir dir;
  const fs::path db = dir.Path() / "library.db";
  fs::create_directories(dir.Path() / "images");
  fs::create_directories(dir.Path() / "thumbs");
  RunSqlite(db, SchemaAt(version));
  AddPictures(dir.Path(), version);
  QStringList emitted;
  {
    Library library(dir.Path(), FakeMetadataReader);
    SignalLog log(library);
    Drain(library);
    // Copied because the log and the library end with this block.
    emitted = log.names;
  }
  // The limit fits step 16, the last one that deletes the refocus stacks: a database at version 15
  // still runs it, one at 16 does not.
  EXPECT_EQ(emitted, version <= 15 ? QStringList{"fullLibraryReprocess"} : QStringList{});
  EXPECT_EQ(QueryRows(db, "SELECT version FROM schema_version;"), std::vector<std::string>{"23"});
  ExpectVersion23Layout(db, true);
  EXPECT_TRUE(fs::exists(dir.Path() / "library.bkp"));

  // Before version 4 every picture joins the story "Old Pictures"; version 1
  // had no groups, so its pictures all land in group 1.
  const std::string seventh = version == 1  ? "7|1|1|picture0007.lfp"
                              : version < 4 ? "7|2|1|picture0007.lfp"
                                            : "7|2|2|picture0007.lfp";
  EXPECT_EQ(QueryRows(db, "SELECT pid, gid, eid, name FROM pictures ORDER BY pid;"),
            (std::vector<std::string>{"1|1|1|picture0001.lfp", "2|1|1|picture0002.lfp", seventh}));
  // Versions 1 and 2 have no starred column, so picture 2 gets the default when step 3 adds it.
  const std::string starred = version >= 3 ? "1" : "0";
  // Focal length and creative mode come from the files only when step 11
  // runs; the ND filter always (step 23); the damaged file keeps defaults.
  const bool step11 = version <= 10;
  // For picture 1, a start at version 10 gives "0|30.0|1|1". A start at version 11 gives
  // "0|0.0|0|1", because the two columns exist there with their defaults and step 11 no longer
  // runs to fill them.
  EXPECT_EQ(QueryRows(db, "SELECT starred, focallength, creativemode, ndfilter FROM pictures ORDER BY pid;"),
            (std::vector<std::string>{std::string("0|") + (step11 ? "30.0|1" : "0.0|0") + "|1",
                                      starred + "|" + (step11 ? "45.0" : "0.0") + "|0|0", "0|0.0|0|0"}));
  // Step 14 deletes story 1 when it is empty; here pictures 1 and 2 keep it in place.
  EXPECT_EQ(QueryRows(db, "SELECT eid, title FROM events ORDER BY eid;"),
            (version >= 4 ? std::vector<std::string>{"1|Old Pictures", "2|Trip"}
                          : std::vector<std::string>{"1|Old Pictures"}));
  EXPECT_EQ(QueryRows(db, "SELECT id FROM imported_pictures;"),
            (version >= 5 ? std::vector<std::string>{"cam-7"} : std::vector<std::string>{}));
  // Picture 7's damaged file is reported in the log, and the migration still reaches version 23.
  EXPECT_NE(ReadLog().find("Schema 23 conversion error: damaged"), std::string::npos);
}

// testing::Range leaves out its end, so the parameters run from 1 to 22, one test for each version
// that still has a step ahead.
INSTANTIATE_TEST_SUITE_P(EveryOldVersion, LibraryUpgradeTest, testing::Range(1, 23),
                         [](const testing::TestParamInfo<int>& info) {
                           return "FromVersion" + std::to_string(info.param);
                         });

// A start killed between two statements of one step (the helper process
// kills itself as the second begins): the step's transaction leaves the
// version before the step with none of its changes, and the next start runs
// the step whole instead of taking the database for a damaged one.
TEST(LibrarySchemaTest, AMigrationKilledInsideAStepLeavesTheVersionBeforeIt) {
  struct Case {
    const char* name;
    int version;
    const char* killedAt;      // text of the statement that does not begin
    const char* columnOfStep;  // added by the step's first statement, if any
  };
  // The first case stops inside the script of a step, the second in the code that follows the
  // script, so both halves of a step are shown to share one transaction.
  const Case cases[] = {
      {"between two columns of step 19", 18, "ADD COLUMN lfeminor", "lfemajor"},
      // The script writes version 23 before the conversion reads the files.
      {"in the conversion of step 23", 22, "SET ndfilter", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilTest::TempDir dir;
    const fs::path db = dir.Path() / "library.db";
    fs::create_directories(dir.Path() / "images");
    fs::create_directories(dir.Path() / "thumbs");
    RunSqlite(db, SchemaAt(c.version));
    AddPictures(dir.Path(), c.version);
    {
      // A separate process is needed, because signal 9 ends it without running destructors or a
      // rollback, and what remains is what a killed program leaves on disk.
      UtilTest::ChildProcess helper({KELVO_LIBRARY_TEST_HELPER, "migrate", dir.Path().string(), c.killedAt}, {});
      // Fatal, since a helper that ended in another way would make the checks below speak of a
      // migration that was not interrupted.
      ASSERT_EQ(UtilTest::DescribeWaitStatus(helper.Wait()), "killed by signal 9") << helper.Errors();
    }
    // The sqlite3 shell plays the killed transaction's journal back.
    EXPECT_EQ(QueryRows(db, "SELECT version FROM schema_version;"),
              std::vector<std::string>{std::to_string(c.version)});
    // Step 23 adds no column: ndfilter has existed since version 20, so for that case the stored
    // version alone shows the rollback.
    if (c.columnOfStep != nullptr) {
      EXPECT_EQ(QueryRows(db, std::string("SELECT count(*) FROM pragma_table_info('pictures') WHERE name = '") +
                                  c.columnOfStep + "';"),
                std::vector<std::string>{"0"});
    }
    QStringList emitted;
    {
      Library library(dir.Path(), FakeMetadataReader);
      SignalLog log(library);
      Drain(library);
      emitted = log.names;
    }
    // Both starting versions, 18 and 22, lie past step 16, so no reprocessing is announced.
    EXPECT_EQ(emitted, QStringList{});
    ExpectVersion23Layout(db, true);
    // Picture 1 has nd=1 and picture 2 has nd=0 in its file; the damaged picture 7 keeps the
    // column's default 0.
    EXPECT_EQ(QueryRows(db, "SELECT version FROM schema_version; SELECT pid, ndfilter FROM pictures ORDER BY pid;"),
              (std::vector<std::string>{"23", "1|1", "2|0", "7|0"}));
  }
}

// A library over a folder of its own, for the folder paths that a step uses
// while the test runs the step on a database of its own.
class SchemaStepTest : public testing::Test {
 protected:
  // The library creates its own library.db in the folder. The steps under test do not use that
  // database, they ask the library for paths and for its metadata reader.
  void SetUp() override {
    library = std::make_unique<Library>(dir.Path(), FakeMetadataReader);
    Drain(*library);
  }
  void TearDown() override { library.reset(); }

  // A database at `version` with the given rows, outside the library's own.
  fs::path MakeDatabase(int version, const std::string& rows = "") {
    // The name contains just the version, so a second call with the same version would run CREATE
    // TABLE on a database that already has the tables. Tests that call this in a loop remove the
    // file at the end of each pass.
    const fs::path db = dir.Path() / ("v" + std::to_string(version) + ".db");
    RunSqlite(db, SchemaAt(version) + rows);
    return db;
  }

  // Declared before the library, so that the folder is still there when the library is destroyed.
  UtilTest::TempDir dir;
  std::unique_ptr<Library> library;
};

// A stored version above 23 is refused before any step. With 0 or -3 each class passes the work to
// the one below until version 2, where 0 + 1 < 2 still asks for an earlier step and there is none.
// The chain is walked down before the first step runs, so the exception comes before any change.
TEST_F(SchemaStepTest, NewerOrMissingVersionsStopTheMigration) {
  struct Case {
    int stored;
    bool newer;
  };
  for (const Case c : {Case{24, true}, Case{1000, true}, Case{0, false}, Case{-3, false}}) {
    SCOPED_TRACE(c.stored);
    const fs::path db = MakeDatabase(22, "UPDATE schema_version SET version = " + std::to_string(c.stored) + ";");
    const std::string before = UtilTest::ReadFile(db);
    {
      // Opened without the create flag, so a wrong path would fail instead of making an empty
      // database.
      Sql sql(db, kSqlOpenReadWrite);
      if (c.newer) {
        EXPECT_THROW(SqlSchema023(sql, *library).Migrate(), NewerSchemaError);
      } else {
        EXPECT_THROW(SqlSchema023(sql, *library).Migrate(), MigrationError);
      }
    }
    // Compares the whole file byte for byte: a database of a newer program must come out exactly
    // as it was.
    if (c.newer) {
      EXPECT_EQ(UtilTest::ReadFile(db), before);
    }
    fs::remove(db);
  }
}

TEST_F(SchemaStepTest, AStepThatFailsHalfWayLeavesNoneOfItsStatements) {
  // Step 19's second column exists already: its ALTER fails after the first
  // one has run.
  const fs::path db = MakeDatabase(18, "ALTER TABLE pictures ADD COLUMN lfeminor INTEGER NOT NULL DEFAULT 0;");
  {
    Sql sql(db, kSqlOpenReadWrite);
    // With 18 stored, 18 + 1 < 19 is false, so step 19 runs directly and no earlier class is
    // asked.
    EXPECT_THROW(SqlSchema019(sql, *library).Migrate(), SqlError);
    // The connection is usable again: no transaction stays open.
    sql.ExecuteScript("BEGIN IMMEDIATE; COMMIT;");
  }
  // The count of 0 shows that lfemajor, added before the failing statement, was taken back with
  // it.
  EXPECT_EQ(QueryRows(db,
                      "SELECT version FROM schema_version;"
                      "SELECT count(*) FROM pragma_table_info('pictures') WHERE name = 'lfemajor';"),
            (std::vector<std::string>{"18", "0"}));
}

// The pids cover the padding of the new names: 3 becomes picture0003, while 12345 keeps its five
// digits. The extension is carried over as written, so B.LFP ends in ".LFP".
TEST_F(SchemaStepTest, FirstStepGivesPicturesNamesInTheFirstGroupAndCopiesTheirSideFiles) {
  const fs::path old = dir.Path() / "old";
  WritePictureFile(old / "a.lfp", "a");
  // The raw picture has the old name without its extension, and follows as picture0003.
  WritePictureFile(old / "a", "raw a");
  WritePictureFile(old / "a.txt", "metadata a");
  WritePictureFile(old / "B.LFP", "b");
  // A file without an extension counts as its own raw picture and is copied once, as picture0004.
  WritePictureFile(old / "noext", "c");
  const fs::path db =
      MakeDatabase(1, "INSERT INTO pictures(pid, path) VALUES(3, '" + (old / "a.lfp").string() + "'), (12345, '" +
                          (old / "B.LFP").string() + "'), (4, '" + (old / "noext").string() + "');");
  {
    Sql sql(db, kSqlOpenReadWrite);
    SqlSchema002(sql, *library).Migrate();
  }
  // Queries run in order, so the last "1" is the import group, not a picture.
  EXPECT_EQ(QueryRows(db,
                      "SELECT version FROM schema_version; SELECT pid, gid, name FROM pictures ORDER BY pid;"
                      "SELECT gid FROM import_groups;"),
            (std::vector<std::string>{"2", "3|1|picture0003.lfp", "4|1|picture0004", "12345|1|picture12345.LFP", "1"}));
  const fs::path group = dir.Path() / "images" / "01";
  EXPECT_EQ(UtilTest::ReadFile(group / "picture0003.lfp"), "a");
  EXPECT_EQ(UtilTest::ReadFile(group / "picture0003"), "raw a");
  EXPECT_EQ(UtilTest::ReadFile(group / "picture0003.json"), "metadata a");
  EXPECT_EQ(UtilTest::ReadFile(group / "picture12345.LFP"), "b");
  EXPECT_EQ(UtilTest::ReadFile(group / "picture0004"), "c");
  EXPECT_FALSE(fs::exists(group / "picture12345.json"));
  // The step copies and leaves the old file alone, so running it again would still find its
  // source.
  EXPECT_TRUE(fs::exists(old / "a.lfp"));
}

// With 12 stored, 12 + 1 < 14 sends the upgrade through step 13 first, which changes nothing, and
// then step 14 runs.
TEST_F(SchemaStepTest, Version12RunsSteps13And14AndTheOldStoryGoesOnlyWhenEmpty) {
  for (const bool used : {false, true}) {
    SCOPED_TRACE(used ? "story 1 holds a picture" : "story 1 is empty");
    // The picture's eid decides the outcome: 1 keeps the old story, 2 leaves it empty, so that
    // step 14 deletes it.
    const fs::path db = MakeDatabase(12, std::string("INSERT INTO events(eid, title) VALUES(1, 'Old Pictures'), "
                                                     "(2, 'Trip'); INSERT INTO pictures(gid, eid, name) VALUES(1, ") +
                                             (used ? "1" : "2") + ", 'p.lfp');");
    {
      Sql sql(db, kSqlOpenReadWrite);
      SqlSchema014(sql, *library).Migrate();
    }
    EXPECT_EQ(QueryRows(db, "SELECT version FROM schema_version; SELECT eid FROM events ORDER BY eid;"),
              (used ? std::vector<std::string>{"14", "1", "2"} : std::vector<std::string>{"14", "2"}));
    fs::remove(db);
  }
}

// The steps build one exact file name per row, the stem plus "-stk.lfp", so files with other
// endings remain. Picture 2 has no stack, and neither step finds one for picture 1 after the first
// deletion; removing a missing file is no error.
TEST_F(SchemaStepTest, StepsFifteenAndSixteenDeleteOnlyThePlainStacks) {
  const fs::path group = dir.Path() / "images" / "01";
  WritePictureFile(group / "picture0001.lfp", "");
  WritePictureFile(group / "picture0001-stk.lfp", "");
  WritePictureFile(group / "picture0001-fstk.lfp", "");
  WritePictureFile(group / "picture0001-dm.lfp", "");
  WritePictureFile(group / "picture0002.lfp", "");
  const fs::path db = MakeDatabase(
      14, "INSERT INTO pictures(gid, eid, name) VALUES(1, 1, 'picture0001.lfp'), (1, 1, 'picture0002.lfp');");
  {
    Sql sql(db, kSqlOpenReadWrite);
    SqlSchema016(sql, *library).Migrate();
  }
  EXPECT_EQ(QueryRows(db, "SELECT version FROM schema_version;"), std::vector<std::string>{"16"});
  EXPECT_FALSE(fs::exists(group / "picture0001-stk.lfp"));
  for (const char* kept : {"picture0001.lfp", "picture0001-fstk.lfp", "picture0001-dm.lfp", "picture0002.lfp"}) {
    EXPECT_TRUE(fs::exists(group / kept)) << kept;
  }
}

// Only files that lie directly in the first folder of a range move. Picture0200 goes from 80 to
// 80/00, while the subfolder 80/01 stays with its picture.
TEST_F(SchemaStepTest, Step18MovesTheFirstFoldersOfTheLongerRangesOneLevelDown) {
  const fs::path images = dir.Path() / "images";
  WritePictureFile(images / "80" / "picture0200.lfp", "x");
  WritePictureFile(images / "80" / "01" / "picture0300.lfp", "y");
  WritePictureFile(images / "e0" / "00" / "picture0400.lfp", "z");
  WritePictureFile(images / "E0" / "00" / "stray.lfp", "w");
  // No rows are needed, because step 18 works on what the folders hold and changes nothing in the
  // database but the version.
  const fs::path db = MakeDatabase(17);
  {
    Sql sql(db, kSqlOpenReadWrite);
    SqlSchema018(sql, *library).Migrate();
  }
  EXPECT_EQ(QueryRows(db, "SELECT version FROM schema_version;"), std::vector<std::string>{"18"});
  EXPECT_EQ(UtilTest::ReadFile(images / "80" / "00" / "picture0200.lfp"), "x");
  EXPECT_EQ(UtilTest::ReadFile(images / "80" / "01" / "picture0300.lfp"), "y");
  EXPECT_EQ(UtilTest::ReadFile(images / "e0" / "00" / "00" / "picture0400.lfp"), "z");
  EXPECT_FALSE(fs::exists(images / "80" / "picture0200.lfp"));
  EXPECT_FALSE(fs::exists(images / "e0" / "00" / "picture0400.lfp"));
  // Folder names are case-sensitive here: the group-folder rule never writes "E0".
  EXPECT_TRUE(fs::exists(images / "E0" / "00" / "stray.lfp"));
}

// Picture 1 has a row but no file. Its reading fails and is logged, its columns keep their
// defaults, and the loop goes on with pictures 2 and 3.
TEST_F(SchemaStepTest, Step11LogsAPictureItCannotReadAndConvertsTheOthers) {
  const fs::path group = dir.Path() / "images" / "01";
  WritePictureFile(group / "picture0002.lfp", "focal=28.5\ncreative=1\n");
  WritePictureFile(group / "picture0003.lfp", "focal=50\n");
  const fs::path db = MakeDatabase(10,
                                   "INSERT INTO pictures(pid, gid, eid, name) VALUES(1, 1, 1, 'picture0001.lfp'), "
                                   "(2, 1, 1, 'picture0002.lfp'), (3, 1, 1, 'picture0003.lfp');");
  {
    Sql sql(db, kSqlOpenReadWrite);
    SqlSchema011(sql, *library).Migrate();
  }
  // Picture 3's file names no creative mode, so the step stores 0; the REAL column prints its 50
  // as 50.0.
  EXPECT_EQ(QueryRows(db, "SELECT pid, focallength, creativemode FROM pictures ORDER BY pid;"),
            (std::vector<std::string>{"1|0.0|0", "2|28.5|1", "3|50.0|0"}));
  EXPECT_NE(ReadLog().find("Schema 11 conversion error: cannot open"), std::string::npos);
}

}  // namespace
