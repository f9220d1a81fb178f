/*
 * Wraps SQLite's C calls so that a failure to open, to prepare or to run a script becomes an
 * SqlError, while binding, stepping and resetting a statement hand SQLite's code back to the
 * caller. A SqlStatement borrows the connection of the Sql it is built from and must be destroyed
 * before it, because sqlite3_close refuses a connection that still has unfinalized statements.
 * InTransaction sends its BEGIN, COMMIT and ROLLBACK through ExecuteScript.
 */
#include "pcapp/library/sql.h"

#include <sqlite3.h>

#include <cctype>
#include <sstream>

// A number in the header that differs from SQLite's own stops the build here, instead of making a
// comparison quietly fail at run time.
static_assert(kSqlOk == SQLITE_OK && kSqlBusy == SQLITE_BUSY && kSqlLocked == SQLITE_LOCKED &&
              kSqlCorrupt == SQLITE_CORRUPT && kSqlFull == SQLITE_FULL && kSqlCantOpen == SQLITE_CANTOPEN &&
              kSqlMisuse == SQLITE_MISUSE && kSqlNotADatabase == SQLITE_NOTADB && kSqlRow == SQLITE_ROW &&
              kSqlDone == SQLITE_DONE);
static_assert(kSqlOpenReadWrite == SQLITE_OPEN_READWRITE && kSqlOpenCreate == SQLITE_OPEN_CREATE);

// The text of sqlite3_errmsg belongs to the connection and may change with its next call, so the
// message is copied here.
SqlError::SqlError(int code, const char* file, int line, sqlite3* connection) : m_code(code) {
  std::ostringstream text;
  text << "SQLite3 error";
  if (connection != nullptr) text << ": " << sqlite3_errmsg(connection);
  text << " (errcode=" << code << ") (" << file << ":" << line << ")";
  m_message = text.str();
}

SqlError::~SqlError() = default;

const char* SqlError::what() const noexcept { return m_message.c_str(); }

DiskWriteError::~DiskWriteError() = default;

const char* DiskWriteError::what() const noexcept {
  return "Cannot write to the device on which the Kelvo library is located.";
}

MigrationError::~MigrationError() = default;

const char* MigrationError::what() const noexcept { return "Migration error"; }

NewerSchemaError::~NewerSchemaError() = default;

const char* NewerSchemaError::what() const noexcept {
  return "The DB schema has a newer version than Kelvo.exe can work with.";
}

Sql::Sql(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int result = sqlite3_open_v2(path.string().c_str(), &db, flags, nullptr);
  if (result != SQLITE_OK) {
    // The error is built before the half-opened handle goes, so that it
    // carries SQLite's explanation.
    SqlError error(result, __FILE__, __LINE__, db);
    sqlite3_close(db);
    throw error;
  }
  m_db = db;
}

Sql::~Sql() { sqlite3_close(m_db); }

// sqlite3_prepare_v2 compiles one statement and sets the tail just behind it, so the loop walks
// the text piece by piece. With "BEGIN IMMEDIATE; COMMIT;" the first pass leaves the cursor at
// "COMMIT;", the second at the terminating zero. An empty text runs nothing.
void Sql::ExecuteScript(const char* text) {
  const char* cursor = text;
  while (*cursor != '\0') {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int result = sqlite3_prepare_v2(m_db, cursor, -1, &statement, &tail);
    if (result != SQLITE_OK) throw SqlError(result, __FILE__, __LINE__, m_db);
    // A text holding only a comment prepares to no statement; stepping that
    // reports misuse, which ends a script with a trailing comment.
    result = sqlite3_step(statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
      SqlError error(result, __FILE__, __LINE__, m_db);
      sqlite3_finalize(statement);
      throw error;
    }
    while (std::isspace(static_cast<unsigned char>(*tail))) ++tail;
    sqlite3_finalize(statement);
    cursor = tail;
  }
}

void Sql::InTransaction(const std::function<void()>& work) {
  // Outside the try, since a BEGIN that fails has opened nothing to roll back. SQLite refuses a
  // BEGIN inside an open transaction, so calls cannot be nested on one connection.
  ExecuteScript("BEGIN IMMEDIATE;");
  try {
    work();
    ExecuteScript("COMMIT;");
  } catch (...) {
    // A full disk or an I/O failure may have ended the transaction already.
    if (sqlite3_get_autocommit(m_db) == 0) {
      // An SqlError from the rollback is swallowed, so that the caller still gets the exception
      // that caused it.
      try {
        ExecuteScript("ROLLBACK;");
      } catch (const SqlError&) {
        // SQLite rolled back itself.
      }
    }
    throw;
  }
}

void Sql::SetBusyTimeout(int milliseconds) { sqlite3_busy_timeout(m_db, milliseconds); }

std::int64_t Sql::LastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

const char* Sql::ErrorMessage() const { return sqlite3_errmsg(m_db); }

SqlStatement::SqlStatement(Sql& sql, const char* text) {
  const int result = sqlite3_prepare_v2(sql.Handle(), text, -1, &m_statement, nullptr);
  if (result != SQLITE_OK) {
    sqlite3_finalize(m_statement);
    throw SqlError(result, __FILE__, __LINE__, sql.Handle());
  }
}

SqlStatement::~SqlStatement() { sqlite3_finalize(m_statement); }

int SqlStatement::BindInt(int index, int value) { return sqlite3_bind_int(m_statement, index, value); }

int SqlStatement::BindInt64(int index, std::int64_t value) { return sqlite3_bind_int64(m_statement, index, value); }

int SqlStatement::BindDouble(int index, double value) { return sqlite3_bind_double(m_statement, index, value); }

int SqlStatement::BindText(int index, const std::string& value) {
  // Length -1 reads up to the first zero, as every text the library binds is
  // a C string.
  return sqlite3_bind_text(m_statement, index, value.c_str(), -1, SQLITE_TRANSIENT);
}

int SqlStatement::Step() { return sqlite3_step(m_statement); }

// SQLite repeats the code of a failed last step here, so an error need not come from the reset
// itself. Bound values survive.
int SqlStatement::Reset() { return sqlite3_reset(m_statement); }

int SqlStatement::ColumnInt(int column) const { return sqlite3_column_int(m_statement, column); }

std::int64_t SqlStatement::ColumnInt64(int column) const { return sqlite3_column_int64(m_statement, column); }

double SqlStatement::ColumnDouble(int column) const { return sqlite3_column_double(m_statement, column); }

std::string SqlStatement::ColumnBytes(int column) const {
  // The text call has to come first: it may convert the value to UTF-8, and the size asked for
  // next is that of the converted form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
  const int size = sqlite3_column_bytes(m_statement, column);
  if (text == nullptr || size <= 0) return std::string();
  return std::string(text, static_cast<std::size_t>(size));
}
