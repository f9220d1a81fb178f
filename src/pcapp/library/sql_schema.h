#pragma once

// The library database's schema (version 23) and the chain of steps that
// upgrades a database written by any earlier version. A new library is made by
// one script; an existing one is upgraded one version at a time, each class
// of the chain applying only its own step (an SQL script among the resources
// ":/sql/update<NNN>.sql", code, or both) after asking the class one version
// lower to bring the database up to it. Each step runs in one transaction
// with the version it writes: a failure or a kill leaves the version before
// the step and none of its statements, and the next start resumes there.

#include <memory>

class Library;
class Sql;

class SqlSchema {
 public:
  // Non-owning: the connection and the library (for its folder paths and its
  // picture-file reader) outlive the object.
  SqlSchema(Sql& sql, Library& library) : m_sql(sql), m_library(library) {}
  SqlSchema(const SqlSchema&) = delete;
  SqlSchema& operator=(const SqlSchema&) = delete;
  virtual ~SqlSchema();

  // Runs ":/sql/library.sql" on an empty database: the whole version-23
  // layout, stored as version 22 so that the next start runs step 23.
  virtual void CreateNew();
  virtual int Version() const = 0;
  // The class one version lower over the same connection and library; none
  // below version 2.
  virtual std::unique_ptr<SqlSchema> Previous() const;
  // Brings the database from `stored` to Version() and returns Version().
  // Throws MigrationError when the chain ends first.
  virtual int Upgrade(int stored);
  // The SQL part of this class's step: ":/sql/update<NNN>.sql" by default.
  virtual void ApplySql(int stored);
  // The code part of this class's step: nothing by default.
  virtual void Convert(int stored);

  // The version in "schema_version". Throws SqlError.
  int ReadVersion();
  // Upgrades to Version(). Throws NewerSchemaError when the stored version is
  // newer, MigrationError for a missing step or script, SqlError for a failed
  // statement.
  void Migrate();
  // Runs one resource script (Qt resource name, e.g. ":/sql/library.sql").
  // Throws MigrationError when the resource does not exist.
  void ExecuteResource(const char* name);
  // Removes every picture's refocus-stack file; failures are logged.
  void DeleteStacks();

 protected:
  Sql& m_sql;
  Library& m_library;
};

// One class per schema version; its step brings version N - 1 to N.
template <int N>
class SqlSchemaVersion final : public SqlSchema {
  static_assert(N >= 2 && N <= 23);

 public:
  using SqlSchema::SqlSchema;
  int Version() const override { return N; }
  std::unique_ptr<SqlSchema> Previous() const override;
  void ApplySql(int stored) override;
  void Convert(int stored) override;
};

using SqlSchema002 = SqlSchemaVersion<2>;
using SqlSchema003 = SqlSchemaVersion<3>;
using SqlSchema004 = SqlSchemaVersion<4>;
using SqlSchema005 = SqlSchemaVersion<5>;
using SqlSchema006 = SqlSchemaVersion<6>;
using SqlSchema007 = SqlSchemaVersion<7>;
using SqlSchema008 = SqlSchemaVersion<8>;
using SqlSchema009 = SqlSchemaVersion<9>;
using SqlSchema010 = SqlSchemaVersion<10>;
using SqlSchema011 = SqlSchemaVersion<11>;
using SqlSchema012 = SqlSchemaVersion<12>;
using SqlSchema013 = SqlSchemaVersion<13>;
using SqlSchema014 = SqlSchemaVersion<14>;
using SqlSchema015 = SqlSchemaVersion<15>;
using SqlSchema016 = SqlSchemaVersion<16>;
using SqlSchema017 = SqlSchemaVersion<17>;
using SqlSchema018 = SqlSchemaVersion<18>;
using SqlSchema019 = SqlSchemaVersion<19>;
using SqlSchema020 = SqlSchemaVersion<20>;
using SqlSchema021 = SqlSchemaVersion<21>;
using SqlSchema022 = SqlSchemaVersion<22>;
using SqlSchema023 = SqlSchemaVersion<23>;

// The newest schema version.
constexpr int kLibrarySchemaVersion = 23;

extern template class SqlSchemaVersion<23>;
