#pragma once

// The library's thin layer over SQLite: one connection (`Sql`), one prepared
// statement (`SqlStatement`), and the exceptions that the library's start-up
// distinguishes. Nothing here takes a lock: a connection and its statements are
// used by one thread at a time, which the database thread's mutex guarantees.
// Statements run in autocommit mode, except where a set of changes must
// stand or fall together (each step of a schema migration, the stored order
// of the stories, a batch of imported pictures); the database thread gives
// its connection a bounded busy wait.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// SQLite's result codes that callers compare with, so that they need not
// include SQLite's header.
constexpr int kSqlOk = 0;
constexpr int kSqlBusy = 5;
constexpr int kSqlLocked = 6;
constexpr int kSqlCorrupt = 11;
constexpr int kSqlFull = 13;
constexpr int kSqlCantOpen = 14;
constexpr int kSqlMisuse = 21;
constexpr int kSqlNotADatabase = 26;
constexpr int kSqlRow = 100;
constexpr int kSqlDone = 101;

// SQLite's open flags.
constexpr int kSqlOpenReadWrite = 2;
constexpr int kSqlOpenCreate = 4;

// A failed SQLite call. The text names the code, SQLite's own explanation when
// a connection is given, and the source place that raised it:
// "SQLite3 error: <message> (errcode=<code>) (<file>:<line>)".
class SqlError : public std::exception {
 public:
  SqlError(int code, const char* file, int line, sqlite3* connection);
  ~SqlError() override;
  const char* what() const noexcept override;
  // SQLite's result code as given (an extended code keeps its primary code in
  // the low byte).
  int Code() const { return m_code; }

 private:
  int m_code;
  std::string m_message;
};

// The library's folder cannot be written (the backup could not be replaced).
class DiskWriteError : public std::exception {
 public:
  ~DiskWriteError() override;
  const char* what() const noexcept override;
};

// A schema step or script is missing, or a step could not convert the data.
class MigrationError : public std::exception {
 public:
  ~MigrationError() override;
  const char* what() const noexcept override;
};

// The database was written by a newer program than this one.
class NewerSchemaError : public std::exception {
 public:
  ~NewerSchemaError() override;
  const char* what() const noexcept override;
};

// One open database connection; closed by the destructor. Not copyable.
class Sql {
 public:
  // Opens `path` (converted to UTF-8) with SQLite's open flags, e.g.
  // kSqlOpenReadWrite | kSqlOpenCreate. Throws SqlError with SQLite's code and
  // message; a failed open leaves no connection behind.
  Sql(const std::filesystem::path& path, int flags);
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;
  ~Sql();

  sqlite3* Handle() const { return m_db; }

  // Runs every statement of a zero-terminated UTF-8 text in order, each
  // stepped once. Throws SqlError at the first failure; the statements before
  // it stay applied. Anything but white space after the last statement (a
  // trailing comment) is prepared as an empty statement and fails with
  // kSqlMisuse.
  void ExecuteScript(const char* text);

  // Runs `work` inside one transaction that takes the write lock at once, so
  // that no other writer comes between its reads and its writes, and commits
  // it. When `work` throws, or the commit fails, everything it changed is
  // rolled back and the exception goes on.
  void InTransaction(const std::function<void()>& work);

  // How long a statement waits for another connection's lock before it
  // fails with kSqlBusy.
  void SetBusyTimeout(int milliseconds);

  // The key of the row that the last INSERT on this connection added.
  std::int64_t LastInsertRowId() const;

  // SQLite's message about the last failure on this connection.
  const char* ErrorMessage() const;

 private:
  sqlite3* m_db = nullptr;
};

// One prepared statement; finalized by the destructor. Not copyable. The
// binders, Step and Reset return SQLite's result codes unchanged, so callers
// can OR them together and compare the result with kSqlOk, and compare a step
// with kSqlRow or kSqlDone.
class SqlStatement {
 public:
  // Prepares the whole text; throws SqlError with the prepare call's code.
  SqlStatement(Sql& sql, const char* text);
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;
  ~SqlStatement();

  // Parameters are 1-based. Text is UTF-8, copied by SQLite.
  int BindInt(int index, int value);
  int BindInt64(int index, std::int64_t value);
  int BindDouble(int index, double value);
  int BindText(int index, const std::string& value);
  int Step();
  int Reset();

  // Columns of the current row, 0-based.
  int ColumnInt(int column) const;
  std::int64_t ColumnInt64(int column) const;
  double ColumnDouble(int column) const;
  // Every byte of a text column, unchanged (empty for NULL).
  std::string ColumnBytes(int column) const;

  sqlite3_stmt* Handle() const { return m_statement; }

 private:
  sqlite3_stmt* m_statement = nullptr;
};
