#pragma once

// Helpers shared by the library's tests: the sqlite3 shell as an independent
// reader and writer of databases, a stand-in for the picture-file reader,
// waiting for the database thread, and a record of the library's signals.

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pcapp/library/picture.h"
#include "pcapp/library/picture_metadata.h"
#include "pcapp/library/selected_pictures.h"

class Event;
class Library;

namespace LibraryTest {

// Runs SQL text on a database file with the sqlite3 shell and returns what it
// printed (rows as "a|b" lines). Fails the test when the shell fails, unless
// failures are expected.
std::string RunSqlite(const std::filesystem::path& db, const std::string& sql, bool expectSuccess = true);

// The printed rows of a query, one string per line.
std::vector<std::string> QueryRows(const std::filesystem::path& db, const std::string& sql);

// Writes a stand-in picture file that FakeMetadataReader reads: "key=value"
// lines with the keys turns, iso, fnumber, exposure, focal, creative, nd and
// time (ISO date-time); a line "error=<text>" makes the reading fail after the
// lines before it were read.
void WritePictureFile(const std::filesystem::path& path, const std::string& content);

// Reads a stand-in picture file; a missing file fails with "cannot open".
PictureMetadataReading FakeMetadataReader(const std::filesystem::path& path);

// Waits until every job queued on the library's database thread so far has
// run (or failed), and the signals that the thread sent before have arrived.
// Fails the test after a minute.
void Drain(Library& library);

// A library folder made by the library itself, then filled by the sqlite3
// shell running `sql`, with a small file in group 1 for each picture row.
// Returns `root`.
std::filesystem::path MakeFilledLibrary(const std::filesystem::path& root, const std::string& sql);

// Opens a library and returns once its stories and their pictures are loaded
// and shown by the models.
std::unique_ptr<Library> OpenLoaded(const std::filesystem::path& root);

// The columns of the library's picture query in their order, with the
// schema's defaults as SQL literals (pid 1, group 1, "picture.lfp").
const std::vector<std::pair<std::string, std::string>>& PictureColumns();

// A picture loaded from one row of the picture query into `story` (may be
// null), the row made in memory from PictureColumns with `columns` (name to
// SQL literal) replacing some.
PictureHandle LoadPicture(Event* story, const std::map<std::string, std::string>& columns = {});

// The library's signals in the order they arrived on this thread, as names
// ("libraryRestoredPictures(2)" with the argument).
class SignalLog {
 public:
  explicit SignalLog(Library& library);
  QStringList names;
};

// Stands in for the views' selection: answers the pictures it holds in their
// order, without the parallax-enabled ones when asked so, and records the
// flag of every call.
class FakeSelection : public QObject, public ISelectedPictures {
  Q_OBJECT
  Q_INTERFACES(ISelectedPictures)

 public:
  void GetSelectedPictures(std::vector<PictureHandle>& list, bool withoutParallaxEnabled) override;
  // The selection as QML hands it to the library's invokables.
  QVariant Variant() { return QVariant::fromValue<QObject*>(this); }

  std::vector<PictureHandle> pictures;
  std::vector<bool> flags;
};

// The library's log lines (module "ostrevin") written after it was made.
class LogMark {
 public:
  LogMark();
  std::vector<std::string> Messages() const;

 private:
  std::uintmax_t m_offset = 0;
};

}  // namespace LibraryTest

// How a failed expectation shows a list of signal names.
void PrintTo(const QStringList& names, std::ostream* out);
