#include "pcapp/library/sql_schema.h"

#include <QResource>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pcapp/library/library.h"
#include "pcapp/library/sql.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace {


struct PictureRow {
  int pid;
  int gid;
  std::string name;
};

// Every picture's pid, gid and name. The conversions read all rows before
// they change any: a cursor over rows that the same connection rewrites may
// meet a rewritten row again, and in a damaged table never reach the end.
std::vector<PictureRow> ReadPictureRows(Sql& sql) {
  SqlStatement select(sql, "SELECT pid, gid, name FROM pictures;");
  std::vector<PictureRow> rows;
  while (select.Step() == kSqlRow) rows.push_back({select.ColumnInt(0), select.ColumnInt(1), select.ColumnBytes(2)});
  return rows;
}

// Version 1 kept each picture's full path; from version 2 on the pictures lie
// in their group's folder under names made from their pid.
void MovePicturesIntoFirstGroup(Sql& sql, Library& library) {
  const fs::path folder = library.GetImportGroupPath(1);
  fs::create_directories(folder);
  std::vector<PictureRow> rows;
  {
    SqlStatement select(sql, "SELECT pid, name FROM pictures WHERE gid = 1;");
    int result;
    while ((result = select.Step()) == kSqlRow) rows.push_back({select.ColumnInt(0), 1, select.ColumnBytes(1)});
    if (result != kSqlDone) throw MigrationError();
  }
  SqlStatement update(sql, "UPDATE pictures SET name = ? WHERE pid = ?");
  for (const PictureRow& row : rows) {
    const fs::path old = row.name;
    char stem[32];
    std::snprintf(stem, sizeof stem, "picture%04d", row.pid);
    fs::path name = stem;
    name += old.extension();
    // The old files stay where they are, so a copy that an interrupted run
    // of this step left is simply made again.
    constexpr auto kReplace = fs::copy_options::overwrite_existing;
    fs::copy_file(old, folder / name, kReplace);
    // The raw picture beside the old file, without extension; a file that has
    // no extension is its own raw picture and was copied already.
    fs::path oldBare = old;
    oldBare.replace_extension();
    if (old.has_extension() && fs::exists(oldBare)) fs::copy_file(oldBare, folder / stem, kReplace);
    fs::path oldText = old;
    oldText.replace_extension(".txt");
    if (fs::exists(oldText)) fs::copy_file(oldText, (folder / stem).replace_extension(".json"), kReplace);
    if ((update.BindText(1, name.string()) | update.BindInt(2, row.pid)) != kSqlOk || update.Step() != kSqlDone) {
      throw MigrationError();
    }
    if (update.Reset() != kSqlOk) throw MigrationError();
  }
}

// Steps 11 and 23 read values that older versions did not keep from every
// picture file; a picture whose file cannot be read keeps the column defaults.
template <typename Bind>
void FillFromPictureFiles(Sql& sql, Library& library, const char* updateText, const char* errorFormat, Bind bind) {
  SqlStatement update(sql, updateText);
  for (const PictureRow& row : ReadPictureRows(sql)) {
    const fs::path path = library.GetImportGroupPath(row.gid) / row.name;
    PictureMetadataReading reading;
    try {
      reading = library.GetPictureMetadataReader()(path);
    } catch (const std::exception& e) {
      reading.error = e.what();
    }
    if (reading.error) {
      LogPrintf(kLogError, kAppLogModule, __FILE__, __LINE__, errorFormat, reading.error->c_str());
      continue;
    }
    const int reset = update.Reset();
    if ((reset | bind(update, reading.metadata, row.pid)) != kSqlOk || update.Step() != kSqlDone) {
      LogPrintf(kLogError, kAppLogModule, __FILE__, __LINE__, errorFormat, sql.ErrorMessage());
    }
  }
}

void RemoveEmptyOldPicturesStory(Sql& sql) {
  SqlStatement count(sql, "SELECT count(*) FROM pictures WHERE eid = 1");
  if (count.Step() != kSqlRow) {
    KLOG_ERROR(kAppLogModule, "Schema 14 conversion error: %s.", sql.ErrorMessage());
    return;
  }
  if (count.ColumnInt(0) == 0) sql.ExecuteScript("DELETE FROM events WHERE eid = 1;");
}

// Moves the regular files of `source` into `target`; sub-folders stay.
void MoveFilesDown(const fs::path& source, const fs::path& target) {
  try {
    if (!fs::is_directory(source)) return;
    fs::create_directories(target);
    // Listed first: a folder that changes while it is listed may list an entry twice.
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    for (const fs::path& file : files) fs::rename(file, target / file.filename());
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", e.what());
  }
}

// The first folders of the two- and three-level ranges once held their
// pictures directly; they belong one level further down.
void MoveFirstGroupsDown(Library& library) {
  const fs::path images = library.GetImagesPath();
  MoveFilesDown(images / "80", images / "80" / "00");
  // Folder names are case-sensitive here, so the name is the one that the
  // group-folder rule writes.
  MoveFilesDown(images / "e0" / "00", images / "e0" / "00" / "00");
}

}  // namespace

SqlSchema::~SqlSchema() = default;

void SqlSchema::CreateNew() { ExecuteResource(":/sql/library.sql"); }

std::unique_ptr<SqlSchema> SqlSchema::Previous() const { return nullptr; }

int SqlSchema::Upgrade(int stored) {
  if (stored + 1 < Version()) {
    const std::unique_ptr<SqlSchema> previous = Previous();
    if (!previous) throw MigrationError();
    stored = previous->Upgrade(stored);
  }
  // The step and the version it writes commit together, so a step stopped
  // half-way, by a failure or a kill, leaves the version before it with none
  // of its changes, and the next start runs it again whole. IMMEDIATE takes
  // the write lock at once: no other writer can come between the step's
  // reads and its writes.
  m_sql.InTransaction([&] {
    ApplySql(stored);
    Convert(stored);
  });
  return Version();
}

void SqlSchema::ApplySql(int) {
  char name[32];
  std::snprintf(name, sizeof name, ":/sql/update%03d.sql", Version());
  ExecuteResource(name);
}

void SqlSchema::Convert(int) {}

int SqlSchema::ReadVersion() {
  SqlStatement statement(m_sql, "SELECT version FROM schema_version");
  const int result = statement.Step();
  if (result != kSqlRow) throw SqlError(result, __FILE__, __LINE__, m_sql.Handle());
  return statement.ColumnInt(0);
}

void SqlSchema::Migrate() {
  const int stored = ReadVersion();
  const int target = Version();
  if (stored == target) return;
  if (target < stored) throw NewerSchemaError();
  Upgrade(stored);
}

void SqlSchema::ExecuteResource(const char* name) {
  const QResource resource(QString::fromLatin1(name));
  if (!resource.isValid()) throw MigrationError();
  // Uncompressed whatever the resource compiler chose (zlib, zstd or none).
  // An uncompressed resource comes as raw data without a terminating zero;
  // the copy has one, as the script runner needs.
  const QByteArray data = resource.uncompressedData();
  const QByteArray script(data.constData(), data.size());
  m_sql.ExecuteScript(script.constData());
}

void SqlSchema::DeleteStacks() {
  SqlStatement select(m_sql, "SELECT gid, name FROM pictures");
  int result;
  while ((result = select.Step()) == kSqlRow) {
    const fs::path name = select.ColumnBytes(1);
    fs::path stack = m_library.GetImportGroupPath(select.ColumnInt(0)) / name.stem();
    stack += "-stk.lfp";
    try {
      fs::remove(stack);
    } catch (const std::exception& e) {
      KLOG_INFO(kAppLogModule, "Exception when deleting %s: %s", stack.c_str(), e.what());
    }
  }
  if (result != kSqlDone) KLOG_ERROR(kAppLogModule, "Delete stacks error: %s", m_sql.ErrorMessage());
}

template <int N>
std::unique_ptr<SqlSchema> SqlSchemaVersion<N>::Previous() const {
  if constexpr (N == 2) {
    return nullptr;
  } else {
    return std::make_unique<SqlSchemaVersion<N - 1>>(m_sql, m_library);
  }
}

template <int N>
void SqlSchemaVersion<N>::ApplySql(int stored) {
  if constexpr (N == 13) {
    // No script: the stored number stays 12 until step 14 writes 14.
  } else if constexpr (N == 15) {
    // Stacks made by older engines are rebuilt.
    DeleteStacks();
    m_sql.ExecuteScript("UPDATE schema_version SET version = 15;");
  } else if constexpr (N == 16) {
    DeleteStacks();
    m_sql.ExecuteScript("UPDATE schema_version SET version = 16;");
  } else if constexpr (N == 18) {
    m_sql.ExecuteScript("UPDATE schema_version SET version = 18;");
  } else {
    SqlSchema::ApplySql(stored);
  }
}

template <int N>
void SqlSchemaVersion<N>::Convert(int) {
  if constexpr (N == 2) {
    MovePicturesIntoFirstGroup(m_sql, m_library);
  } else if constexpr (N == 11) {
    FillFromPictureFiles(m_sql, m_library, "UPDATE pictures SET focallength = ?, creativemode = ? WHERE pid = ?",
                         "Schema 11 conversion error: %s",
                         [](SqlStatement& update, const PictureMetadata& metadata, int pid) {
                           return update.BindDouble(1, metadata.focalLength) |
                                  update.BindInt(2, metadata.creativeMode ? 1 : 0) | update.BindInt(3, pid);
                         });
  } else if constexpr (N == 14) {
    RemoveEmptyOldPicturesStory(m_sql);
  } else if constexpr (N == 18) {
    MoveFirstGroupsDown(m_library);
  } else if constexpr (N == 23) {
    FillFromPictureFiles(m_sql, m_library, "UPDATE pictures SET ndfilter = ? WHERE pid = ?",
                         "Schema 23 conversion error: %s",
                         [](SqlStatement& update, const PictureMetadata& metadata, int pid) {
                           return update.BindInt(1, metadata.ndFilter ? 1 : 0) | update.BindInt(2, pid);
                         });
  }
}

template class SqlSchemaVersion<2>;
template class SqlSchemaVersion<3>;
template class SqlSchemaVersion<4>;
template class SqlSchemaVersion<5>;
template class SqlSchemaVersion<6>;
template class SqlSchemaVersion<7>;
template class SqlSchemaVersion<8>;
template class SqlSchemaVersion<9>;
template class SqlSchemaVersion<10>;
template class SqlSchemaVersion<11>;
template class SqlSchemaVersion<12>;
template class SqlSchemaVersion<13>;
template class SqlSchemaVersion<14>;
template class SqlSchemaVersion<15>;
template class SqlSchemaVersion<16>;
template class SqlSchemaVersion<17>;
template class SqlSchemaVersion<18>;
template class SqlSchemaVersion<19>;
template class SqlSchemaVersion<20>;
template class SqlSchemaVersion<21>;
template class SqlSchemaVersion<22>;
template class SqlSchemaVersion<23>;
