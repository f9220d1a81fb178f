/*
 * Runs the SQLite wrapper against real database files in temporary folders and checks what a
 * caller can observe. The tests compare exact error texts, so they depend on SQLite's own wording
 * as well as on the wrapper's format. Where an error carries a source place, that part is cut off
 * or searched separately. The script cases look at the table afterwards, which shows how far a
 * script got before it stopped.
 */
#include "pcapp/library/sql.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pcapp/library/library_test_support.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using LibraryTest::QueryRows;

// Reading the folder opens a descriptor too, which is counted in each call alike, so only the
// difference between two results means anything.
std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The message up to the source place, which moves with the code.
std::string WithoutPlace(const std::string& message) { return message.substr(0, message.rfind(" (")); }

TEST(SqlErrorTest, MessageNamesCodeConnectionMessageAndPlace) {
  UtilTest::TempDir dir;
  Sql sql(dir.Path() / "t.db", kSqlOpenReadWrite | kSqlOpenCreate);
  // The failed prepare leaves its message on the connection; the SqlError built from the handle
  // below picks it up, so no other call on `sql` may come in between.
  EXPECT_THROW(SqlStatement(sql, "SELEC 1"), SqlError);

  // Without a connection there is no message to quote, and the text goes straight to the code.
  EXPECT_STREQ(SqlError(5, "store.cpp", 12, nullptr).what(), "SQLite3 error (errcode=5) (store.cpp:12)");
  EXPECT_STREQ(SqlError(1, "store.cpp", 7, sql.Handle()).what(),
               "SQLite3 error: near \"SELEC\": syntax error (errcode=1) (store.cpp:7)");
}

TEST(SqlTest, FailedOpenThrowsSqliteExplanationAndLeavesNoDescriptor) {
  UtilTest::TempDir dir;
  fs::create_directory(dir.Path() / "folder");
  struct Case {
    fs::path path;
    int flags;
    std::string message;
  };
  const Case cases[] = {
      {dir.Path() / "missing" / "library.db", kSqlOpenReadWrite | kSqlOpenCreate,
       "SQLite3 error: unable to open database file (errcode=14)"},
      {dir.Path() / "folder", kSqlOpenReadWrite | kSqlOpenCreate,
       "SQLite3 error: unable to open database file (errcode=14)"},
      {dir.Path() / "absent.db", kSqlOpenReadWrite, "SQLite3 error: unable to open database file (errcode=14)"},
      {dir.Path() / "t.db", 0, "SQLite3 error: bad parameter or other API misuse (errcode=21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // A constructor that throws gets no destructor call, and SQLite can hand out a handle even
    // when opening fails, so the constructor itself has to close it; an unchanged count shows
    // that.
    const std::size_t before = OpenDescriptorCount();
    std::optional<std::string> message;
    try {
      Sql sql(c.path, c.flags);
    } catch (const SqlError& e) {
      message = e.what();
    }
    ASSERT_TRUE(message.has_value());
    // The cut is at the last " (", so the "(errcode=14)" before it is still compared.
    EXPECT_EQ(WithoutPlace(*message), c.message);
    EXPECT_NE(message->find("sql.cpp:"), std::string::npos) << *message;
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
  EXPECT_FALSE(fs::exists(dir.Path() / "absent.db"));
}

TEST(SqlTest, ExecuteScriptRunsStatementsInOrderUntilTheFirstFailure) {
  struct Case {
    const char* name;
    const char* script;
    std::optional<std::string> error;  // message without the place
    std::vector<std::string> rows;     // of "SELECT a FROM t" afterwards
  };
  const Case cases[] = {
      {"line breaks after every statement",
       "INSERT INTO t VALUES(1);\nINSERT INTO t VALUES(2);\n",
       std::nullopt,
       {"1", "2"}},
      {"nothing after the last statement",
       "INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)",
       std::nullopt,
       {"1", "2"}},
      {"a query is stepped once and the script goes on",
       "INSERT INTO t VALUES(1); SELECT a FROM t; INSERT INTO t VALUES(2);",
       std::nullopt,
       {"1", "2"}},
      {"empty script", "", std::nullopt, {}},
      {"third statement fails to prepare",
       "INSERT INTO t VALUES(1);\nINSERT INTO t VALUES(2);\nINSERT INTO nope VALUES(3);\nINSERT INTO t VALUES(4);\n",
       "SQLite3 error: no such table: nope (errcode=1)",
       {"1", "2"}},
      {"third statement fails to step",
       "INSERT INTO t VALUES(1); INSERT INTO t VALUES(2); INSERT INTO t VALUES(1); INSERT INTO t VALUES(4);",
       "SQLite3 error: UNIQUE constraint failed: t.a (errcode=19)",
       {"1", "2"}},
      // Stepping no statement sets no message on the connection.
      {"comment after the last statement",
       "INSERT INTO t VALUES(1);\nINSERT INTO t VALUES(2);\n-- the end\n",
       "SQLite3 error: not an error (errcode=21)",
       {"1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilTest::TempDir dir;
    const fs::path db = dir.Path() / "t.db";
    std::optional<std::string> error;
    {
      // The block ends the connection before the rows are queried through the path.
      Sql sql(db, kSqlOpenReadWrite | kSqlOpenCreate);
      // UNIQUE lets a second insert of 1 prepare and then fail in the step, unlike the missing
      // table, which fails in the prepare.
      sql.ExecuteScript("CREATE TABLE t(a UNIQUE);");
      try {
        sql.ExecuteScript(c.script);
      } catch (const SqlError& e) {
        error = WithoutPlace(e.what());
      }
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(QueryRows(db, "SELECT a FROM t ORDER BY a;"), c.rows);
  }
}

TEST(SqlStatementTest, TextColumnsArriveByteForByte) {
  UtilTest::TempDir dir;
  Sql sql(dir.Path() / "t.db", kSqlOpenReadWrite | kSqlOpenCreate);
  // The bytes are A, NUL, B, 0x80 and 0xff: a NUL inside the text, then two bytes that are not
  // valid UTF-8.
  sql.ExecuteScript("CREATE TABLE t(a TEXT); INSERT INTO t VALUES(CAST(x'41004280ff' AS TEXT));");
  SqlStatement select(sql, "SELECT a FROM t");
  ASSERT_EQ(select.Step(), kSqlRow);
  // The length 5 is needed, since a string built from the literal alone would end at the NUL and
  // hold just "A".
  EXPECT_EQ(select.ColumnBytes(0), std::string("A\0B\x80\xff", 5));
  EXPECT_EQ(select.Step(), kSqlDone);
}

}  // namespace
