/*
 * Keeps one picture's record in memory, shared between threads, and writes it to the library's
 * database. The fields and the display texts derived from them sit behind the picture's lock:
 * getters copy under a read lock, setters edit under the write lock, and the story hears of a
 * change after that lock is released. Save queues Commit on the database thread, which inserts or
 * updates the row. A story's mutex and the removal list's mutex are taken before a picture's lock,
 * not after it. A picture marked for deletion loses its files when its last handle goes or when
 * the removal list closes.
 */
#include "pcapp/library/picture.h"

#include <QDate>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <type_traits>

#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/picture_metadata.h"
#include "pcapp/library/sql.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace {


// clang-format off
constexpr const char* kInsertPicture =
    "INSERT INTO pictures(pid, gid, eid, name, starred, turns, lambda, caption, date, iso, fnumber, shutterspeed, broken, focallength, creativemode, row, importtime, lfemajor, lfeminor, depthscore, parallaxenabled, parallaxready, parallaxsuppressed, processing, manualshutterspeed, manualiso, ndfilter, postfilter, cameraoverscan)VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Leaves out the group, the name, the dates and the capture data, so a change to those after the
// row was inserted does not reach the database through this statement. The order of the
// placeholders is the order of the bindings in Commit, with the pid last for the WHERE clause.
constexpr const char* kUpdatePicture =
    "UPDATE pictures SET eid = ?, starred = ?, turns = ?, lambda = ?, caption = ?, broken = ?, row = ?, lfemajor = ?, lfeminor = ?, depthscore = ?, parallaxenabled = ?, parallaxready = ?, parallaxsuppressed = ?, processing = ?, postfilter = ? WHERE pid = ?";
// clang-format on

constexpr int kIsoSteps[] = {25,   32,   40,    50,    64,    80,    100,   125,   160,    200,   250,  320,
                             400,  500,  640,   800,   1000,  1250,  1600,  2000,  2500,   3200,  4000, 5000,
                             6400, 8000, 10000, 12800, 16000, 20000, 25600, 51200, 102400, 204800};

// One row of the exposure table, which has to stay in ascending order of seconds because the
// search stops at the first row that is not below the wanted time.
struct Exposure {
  float seconds;  // as the camera's table holds them: single precision
  const char* text;
};

// Four of the fractions are written as the camera rounds them, not as the
// nearest float of the fraction.
constexpr Exposure kExposures[] = {{1.0f / 8000, "1 / 8000"},
                                   {1.0f / 4000, "1 / 4000"},
                                   {1.0f / 2000, "1 / 2000"},
                                   {1.0f / 1000, "1 / 1000"},
                                   {1.0f / 500, "1 / 500"},
                                   {1.0f / 250, "1 / 250"},
                                   {1.0f / 200, "1 / 200"},
                                   {1.0f / 160, "1 / 160"},
                                   {1.0f / 125, "1 / 125"},
                                   {1.0f / 100, "1 / 100"},
                                   {1.0f / 80, "1 / 80"},
                                   {0.016666f, "1 / 60"},
                                   {1.0f / 50, "1 / 50"},
                                   {1.0f / 40, "1 / 40"},
                                   {0.033333f, "1 / 30"},
                                   {1.0f / 25, "1 / 25"},
                                   {1.0f / 20, "1 / 20"},
                                   {0.066667f, "1 / 15"},
                                   {0.083333f, "1 / 12"},
                                   {1.0f / 10, "1 / 10"},
                                   {1.0f / 8, "1 / 8"},
                                   {1.0f / 6.4f, "1 / 6.4"},
                                   {1.0f / 5, "1 / 5"},
                                   {1.0f / 4, "1 / 4"},
                                   {1.0f / 3.2f, "1 / 3.2"},
                                   {1.0f / 2.5f, "1 / 2.5"},
                                   {1.0f / 2, "1 / 2"},
                                   {1.0f / 1.6f, "1 / 1.6"},
                                   {1.0f / 1.25f, "1 / 1.25"},
                                   {1.0f, "1"},
                                   {1.25f, "1.25"},
                                   {1.6f, "1.6"},
                                   {2.0f, "2"},
                                   {2.5f, "2.5"},
                                   {3.2f, "3.2"},
                                   {4.0f, "4"},
                                   {5.0f, "5"},
                                   {6.4f, "6.4"},
                                   {8.0f, "8"},
                                   {10.0f, "10"},
                                   {15.0f, "15"},
                                   {20.0f, "20"},
                                   {30.0f, "30"}};
// Catches a row lost or added while editing the table; it does not check the order that
// ShutterSpeedText depends on.
static_assert(std::size(kExposures) == 43);

// Snaps an ISO value to the nearest step of the table. 90 lies 10 from both 80 and 100 and shows
// 80, while 91 is 9 from 100 and 11 from 80 and shows 100. Zero and negative values end at the
// first step, 25.
int DisplayIso(int iso) {
  if (iso <= kIsoSteps[0]) return kIsoSteps[0];
  for (std::size_t i = 1; i < std::size(kIsoSteps); ++i) {
    const int upper = kIsoSteps[i];
    // The table ascends, so the first step not below the value is its upper neighbour and the step
    // before it the lower one.
    if (upper < iso) continue;
    const int lower = kIsoSteps[i - 1];
    // Only a strictly nearer upper step wins: a tie shows the lower one.
    return upper - iso < iso - lower ? upper : lower;
  }
  // Reached for values above the largest step, so 300000 shows 204800.
  return kIsoSteps[std::size(kIsoSteps) - 1];
}

// Finds the table text nearest to an exposure time by the same search as DisplayIso. 3.0 seconds
// lies between 2.5 and 3.2 and shows "3.2"; 12.5 is a tie between 10 and 15 and shows "10". Zero
// and negative times show the shortest exposure.
const char* ShutterSpeedText(double seconds) {
  // Written so that a time that is not a number shows the shortest exposure.
  if (!(seconds > static_cast<double>(kExposures[0].seconds))) return kExposures[0].text;
  for (std::size_t i = 1; i < std::size(kExposures); ++i) {
    // The table's floats are widened before comparing, so the distances are computed in double
    // like the argument.
    const double upper = kExposures[i].seconds;
    if (upper < seconds) continue;
    const double lower = kExposures[i - 1].seconds;
    return upper - seconds < seconds - lower ? kExposures[i].text : kExposures[i - 1].text;
  }
  // Longer times than the last row, infinity included, show "30".
  return kExposures[std::size(kExposures) - 1].text;
}

// Half up, as a whole number of any size (values come from database files).
QString RoundedText(double value) { return QString::number(std::floor(value + 0.5), 'f', 0); }

// Takes the calendar day in the value's own time zone. The database constructor therefore turns
// the date local before the texts are made: with a zone two hours ahead, 23:30 UTC on May 1 shows
// as May 2.
QString DateText(const QDateTime& date) {
  if (!date.isValid()) return QStringLiteral("\"In The Before Time\"");
  return date.date().toString(QStringLiteral("MMMM d, yyyy"));
}

// A stored date text is UTC without its zone letter.
QDateTime ParseStoredDate(const std::string& text) {
  // An empty column means no date and gives an invalid QDateTime, as does text that Qt cannot
  // parse. The "Z" added below makes Qt read the rest as UTC; without it the text would count as
  // local time.
  if (text.empty()) return QDateTime();
  return QDateTime::fromString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())) + "Z", Qt::ISODate);
}

// A real column narrowed to a float field; a damaged row may hold any double.
float NarrowToFloat(double value) {
  // Converting a finite double beyond float's range is undefined behaviour in C++, so it is
  // clamped first: 1e300 becomes the largest float. Infinity and not-a-number have float
  // counterparts and pass through.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isfinite(value)) return static_cast<float>(std::clamp(value, -kMax, kMax));
  return static_cast<float>(value);
}

QString PathText(const fs::path& path) { return QString::fromStdString(path.string()); }

// Raises the first failed binding or step as an SqlError with its code.
void Check(int result, int expected, Sql& sql) {
  // Bindings expect kSqlOk, and the statements here, which return no rows, expect kSqlDone from
  // their step.
  if (result != expected) throw SqlError(result, __FILE__, __LINE__, sql.Handle());
}

}  // namespace

// Relaxed order is enough for taking a reference, because whoever copies a handle already keeps
// the picture alive and nothing else is published by the count.
void intrusive_ptr_add_ref(Picture* picture) { picture->refCount.fetch_add(1, std::memory_order_relaxed); }

// fetch_sub returns the count before the decrement, so 1 means this was the last handle. The
// acquire-release order makes the writes of threads that dropped their handles earlier visible
// before the delete.
void intrusive_ptr_release(Picture* picture) {
  if (picture->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete picture;
}

Library* Picture::LibraryOf(Event* owner) { return owner != nullptr ? owner->GetLibrary() : nullptr; }

// A picture without a library gets pid 0; the others draw their number from the library's counter.
int Picture::NewPid(Library* owner) { return owner != nullptr ? owner->NextPid() : 0; }

// NewPid reads the library member, so library has to stay declared before pid in the class:
// members are initialised in declaration order, whatever the order written here.
Picture::Picture(Event* owner, const std::string& thumbnailUrlOverride, bool isStarred, int quarterTurns)
    : library(LibraryOf(owner)), pid(NewPid(library.data())) {
  this->thumbnailUrlOverride = thumbnailUrlOverride;
  starred = isStarred;
  turns = quarterTurns;
  UpdateCaptureTextsLocked();
  UpdateThumbnailUrlLocked();
  // Adding to the story comes last in each constructor that has an owner. From this call on the
  // story can reach the picture, so its fields and texts must be complete by then.
  if (owner != nullptr) owner->AddPicture(PictureHandle(this), -1);
}

Picture::Picture(Event* owner, int groupId, const fs::path& name, bool isStarred, int quarterTurns)
    : library(LibraryOf(owner)), pid(NewPid(library.data())) {
  gid = groupId;
  fileName = name;
  starred = isStarred;
  turns = quarterTurns;
  UpdateCaptureTextsLocked();
  UpdateThumbnailUrlLocked();
  if (owner != nullptr) owner->AddPicture(PictureHandle(this), -1);
}

// A picture from a loose file, with neither library nor story. FolderLocked uses ownFolder instead
// of a group folder, the thumbnail paths are empty, and Save does nothing while no story holds the
// picture.
Picture::Picture(const fs::path& file) : pid(0) {
  ownFolder = file.parent_path();
  fileName = file.filename();
  UpdateCaptureTextsLocked();
  UpdateThumbnailUrlLocked();
}

// Reads the columns by position, 0 to 26, so the query and this list have to change together. The
// fields are written without the lock, since no other thread can know the object yet.
Picture::Picture(Event* owner, SqlStatement& statement) : library(LibraryOf(owner)), pid(statement.ColumnInt(0)) {
  gid = statement.ColumnInt(1);
  fileName = fs::path(statement.ColumnBytes(2));
  starred = statement.ColumnInt(3) != 0;
  turns = statement.ColumnInt(4);
  lambda = NarrowToFloat(statement.ColumnDouble(5));
  caption = statement.ColumnBytes(6);
  date = ParseStoredDate(statement.ColumnBytes(7));
  // Capture dates are kept in local time for display, while importTime below stays in UTC. An
  // invalid date is left as it is.
  if (date.isValid()) date = date.toLocalTime();
  iso = statement.ColumnInt(8);
  fNumber = statement.ColumnDouble(9);
  shutterSpeed = statement.ColumnDouble(10);
  broken = statement.ColumnInt(11) != 0;
  focalLength = NarrowToFloat(statement.ColumnDouble(12));
  creativeMode = statement.ColumnInt(13) != 0;
  importTime = ParseStoredDate(statement.ColumnBytes(14));
  lfeMajor = statement.ColumnInt(15);
  lfeMinor = statement.ColumnInt(16);
  depthScore = NarrowToFloat(statement.ColumnDouble(17));
  parallaxEnabled = statement.ColumnInt(18) != 0;
  parallaxReady = statement.ColumnInt(19) != 0;
  parallaxSuppressed = statement.ColumnInt(20) != 0;
  processing = statement.ColumnInt(21) != 0;
  manualShutterSpeed = statement.ColumnInt(22) != 0;
  manualIso = statement.ColumnInt(23) != 0;
  ndFilter = statement.ColumnInt(24) != 0;
  postFilter = statement.ColumnBytes(25);
  cameraOverscan = NarrowToFloat(statement.ColumnDouble(26));
  // Marks the row as existing, so Commit updates it instead of inserting the pid a second time;
  // the cleared importing flag lets Save and Commit act on the picture.
  stored = true;
  importing = false;
  UpdateCaptureTextsLocked();
  UpdateThumbnailUrlLocked();
  if (owner != nullptr) owner->AddPicture(PictureHandle(this), -1);
}

// Files go only for a picture marked for deletion, and one side removes them: Forget answers false
// when RemoveAll has already dealt with this picture. Without a removal list the destructor does
// the work alone.
Picture::~Picture() {
  // The last handle is gone: no other thread reads the record any more.
  if (deleted && (!removals || removals->Forget(this))) RemoveFiles();
}

// The list holds bare pointers and keeps no picture alive; the destructor takes its picture out
// through Forget. After RemoveAll the list refuses new entries, and MarkForDeletion then leaves
// the removal to the destructor.
bool PendingPictureRemovals::Add(Picture* picture) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return false;
  m_pictures.insert(picture);
  return true;
}

bool PendingPictureRemovals::Forget(Picture* picture) {
  std::lock_guard lock(m_mutex);
  return m_pictures.erase(picture) > 0;
}

// Removes the files of pictures that are still held somewhere, then closes the list. The mutex
// stays locked throughout, so a picture whose destructor has begun waits in Forget with its
// members intact until the loop is done with it.
void PendingPictureRemovals::RemoveAll() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  for (Picture* picture : m_pictures) {
    // RemoveFiles reads the name and group without locking, so the caller holds the lock for it,
    // as the destructor need not.
    std::shared_lock read(picture->lock);
    picture->RemoveFiles();
  }
  m_pictures.clear();
}

// Expects the picture's lock held or the last handle gone. Exceptions end here because one leaving
// a destructor would terminate the program; the first failure is logged and the files after it
// stay on disk.
void Picture::RemoveFiles() {
  try {
    const fs::path lfp = LfpPathLocked();
    if (!lfp.empty()) {
      for (const char* ending : kDerivedPictureFileEndings) {
        const fs::path derived = DerivedPathLocked(ending);
        if (fs::exists(derived)) fs::remove(derived);
      }
    }
    // Thumbnails are found by pid rather than by file name, so they can be removed even when the
    // picture has no usable path. Removing a file that does not exist is no error.
    if (Library* owner = library.data()) {
      fs::remove(owner->GetThumbnailPath(pid));
      fs::remove(owner->GetLowResThumbnailPath(pid));
    }
    // Without a plain name inside a group folder there is nothing of this
    // picture's own to remove beyond its thumbnails.
    if (lfp.empty()) return;
    fs::remove(lfp);
    // The side files share the picture's name up to the extension: "a.lfp" has "a.json" and
    // "a.txt".
    fs::remove(fs::path(lfp).replace_extension(".json"));
    fs::remove(fs::path(lfp).replace_extension(".txt"));
    const fs::path folder = lfp.parent_path();
    // A folder that still holds anything, such as another picture of the same group, stays.
    if (fs::is_directory(folder) && fs::is_empty(folder)) fs::remove(folder);
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "Picture::~Picture() exception = %s", e.what());
  } catch (...) {
  }
}

// Getters like this one hand out copies made under the read lock and not references, since a
// setter on another thread may replace the value as soon as the lock is released.
bool Picture::IsStarred() const {
  std::shared_lock l(lock);
  return starred;
}

bool Picture::IsImporting() const {
  std::shared_lock l(lock);
  return importing;
}

int Picture::GetTurns() const {
  std::shared_lock l(lock);
  return turns;
}

bool Picture::IsProcessing() const {
  std::shared_lock l(lock);
  return processing;
}

float Picture::GetLambda() const {
  std::shared_lock l(lock);
  return lambda;
}

bool Picture::IsMarkedForDeletion() const {
  std::shared_lock l(lock);
  return deleted;
}

int Picture::GetLfeMajorVersion() const {
  std::shared_lock l(lock);
  return lfeMajor;
}

int Picture::GetLfeMinorVersion() const {
  std::shared_lock l(lock);
  return lfeMinor;
}

// While the picture is processing the stored score is hidden behind -1, which GetDepthType turns
// into invalidDepth.
float Picture::GetDepthScore() const {
  std::shared_lock l(lock);
  return processing ? -1.0f : depthScore;
}

// Takes no lock itself because GetDepthScore does. Each limit belongs to the higher class: 0.66 is
// high, 0.5 medium and 0.2 low. Negative and not-a-number scores fail all three tests and are
// invalid.
Picture::DepthType Picture::GetDepthType() const {
  const double score = GetDepthScore();
  if (score >= 0.66) return highDepth;
  if (score >= 0.33) return mediumDepth;
  if (score >= 0) return lowDepth;
  return invalidDepth;
}

bool Picture::IsParallaxEnabled() const {
  std::shared_lock l(lock);
  return parallaxEnabled;
}

bool Picture::IsParallaxReady() const {
  std::shared_lock l(lock);
  return parallaxReady;
}

bool Picture::IsParallaxSuppressed() const {
  std::shared_lock l(lock);
  return parallaxSuppressed;
}

float Picture::GetProgress() const {
  std::shared_lock l(lock);
  return progress;
}

fs::path Picture::GetFileName() const {
  std::shared_lock l(lock);
  return fileName;
}

std::string Picture::GetCaption() const {
  std::shared_lock l(lock);
  return caption;
}

std::string Picture::GetPostFilter() const {
  std::shared_lock l(lock);
  return postFilter;
}

QUrl Picture::GetThumbnailUrl() const {
  std::shared_lock l(lock);
  return texts.thumbnailUrl;
}

int Picture::GetGid() const {
  std::shared_lock l(lock);
  return gid;
}

bool Picture::IsStored() const {
  std::shared_lock l(lock);
  return stored;
}

bool Picture::IsBroken() const {
  std::shared_lock l(lock);
  return broken;
}

std::string Picture::GetImportId() const {
  std::shared_lock l(lock);
  return importId;
}

// An empty result means that the picture has no files to name, and the path methods pass it on. It
// comes back for a name that IsPlainFileName rejects, a negative group or a missing library. A
// loose file's own folder is looked at first and needs no library.
fs::path Picture::FolderLocked() const {
  if (!ownFolder.empty()) return IsPlainFileName(PathText(fileName)) ? ownFolder : fs::path();
  Library* owner = library.data();
  if (owner == nullptr || gid < 0 || !IsPlainFileName(PathText(fileName))) return {};
  return owner->GetImportGroupPath(gid);
}

fs::path Picture::LfpPathLocked() const {
  const fs::path folder = FolderLocked();
  return folder.empty() ? fs::path() : folder / fileName;
}

// Puts the ending in place of the last extension: "a.lfp" with "-stk.lfp" gives "a-stk.lfp", and
// "a.b.lfp" gives "a.b-stk.lfp".
fs::path Picture::DerivedPathLocked(const char* ending) const {
  const fs::path folder = FolderLocked();
  if (folder.empty()) return {};
  return folder / (fileName.stem().string() + ending);
}

fs::path Picture::GetLfpPath() const {
  std::shared_lock l(lock);
  return LfpPathLocked();
}

fs::path Picture::GetStackPath() const {
  std::shared_lock l(lock);
  return DerivedPathLocked("-stk.lfp");
}

fs::path Picture::GetFilteredStackPath() const {
  std::shared_lock l(lock);
  return DerivedPathLocked("-fstk.lfp");
}

fs::path Picture::GetLowQualityStackPath() const {
  std::shared_lock l(lock);
  return DerivedPathLocked("-stk-lq.lfp");
}

fs::path Picture::GetLowQualityFilteredStackPath() const {
  std::shared_lock l(lock);
  return DerivedPathLocked("-fstk-lq.lfp");
}

fs::path Picture::GetDepthMapPath() const {
  std::shared_lock l(lock);
  return DerivedPathLocked("-dm.lfp");
}

// The filter name and the path are read under one lock, so the answer fits a single state of the
// picture: the plain stack without a filter, the filtered stack with one.
fs::path Picture::GetCurrentStackPath() const {
  std::shared_lock l(lock);
  return DerivedPathLocked(postFilter.empty() ? "-stk.lfp" : "-fstk.lfp");
}

fs::path Picture::GetCurrentLowQualityStackPath() const {
  std::shared_lock l(lock);
  return DerivedPathLocked(postFilter.empty() ? "-stk-lq.lfp" : "-fstk-lq.lfp");
}

// Needs no lock, as it uses just the library pointer and the pid. UpdateCaptureTextsLocked relies
// on this, since a thread must not lock the same shared lock twice.
fs::path Picture::GetThumbnailPath() const {
  Library* owner = library.data();
  return owner != nullptr ? owner->GetThumbnailPath(pid) : fs::path();
}

fs::path Picture::GetLowResThumbnailPath() const {
  Library* owner = library.data();
  return owner != nullptr ? owner->GetLowResThumbnailPath(pid) : fs::path();
}

QDateTime Picture::GetDate() const {
  std::shared_lock l(lock);
  return date;
}

QDateTime Picture::GetImportTime() const {
  std::shared_lock l(lock);
  return importTime;
}

int Picture::GetIso() const {
  std::shared_lock l(lock);
  return iso;
}

double Picture::GetFNumber() const {
  std::shared_lock l(lock);
  return fNumber;
}

double Picture::GetShutterSpeed() const {
  std::shared_lock l(lock);
  return shutterSpeed;
}

float Picture::GetFocalLength() const {
  std::shared_lock l(lock);
  return focalLength;
}

bool Picture::IsCreativeMode() const {
  std::shared_lock l(lock);
  return creativeMode;
}

bool Picture::IsManualShutterSpeed() const {
  std::shared_lock l(lock);
  return manualShutterSpeed;
}

bool Picture::IsManualIso() const {
  std::shared_lock l(lock);
  return manualIso;
}

bool Picture::HasNdFilter() const {
  std::shared_lock l(lock);
  return ndFilter;
}

float Picture::GetCameraOverscan() const {
  std::shared_lock l(lock);
  return cameraOverscan;
}

// Formats the texts once, so that GetData can answer from them without formatting on each read.
// The price is a rule for setters: one that changes a source field has to renew its text in the
// same locked edit, as SetIso and SetLocation do.
void Picture::UpdateCaptureTextsLocked() {
  texts.iso = QString::number(DisplayIso(iso));
  texts.shutterSpeed = QString::fromLatin1(ShutterSpeedText(shutterSpeed));
  texts.fNumber = "f / " + RoundedText(fNumber);
  texts.focalLength = RoundedText(focalLength) + " mm";
  texts.date = DateText(date);
  texts.lfpPath = PathText(LfpPathLocked());
  texts.thumbnailFile = QUrl::fromLocalFile(PathText(GetThumbnailPath()));
}

void Picture::UpdateThumbnailUrlLocked() {
  if (!thumbnailUrlOverride.empty()) {
    texts.thumbnailUrl = QUrl(QString::fromStdString(thumbnailUrlOverride));
  } else if (thumbnailRevision <= 0) {
    texts.thumbnailUrl = QUrl(QStringLiteral("image://thumbnail/%1").arg(pid));
  } else {
    texts.thumbnailUrl = QUrl(QStringLiteral("image://thumbnail/%1#%2").arg(pid).arg(thumbnailRevision));
  }
}

namespace {

// Sets a field and tells whether it changed.
template <class T>
bool Change(T& field, T value) {
  // Not-a-number differs from itself, so setting a float to it counts as a change each time.
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

// Runs an edit under the write lock and, for Tell::Story, notifies the story afterwards. Notifying
// inside the lock would break the rule that a story's mutex comes before a picture's lock. The
// story handle lives outside the inner block, so dropping it also happens unlocked.
template <class Edit>
void Picture::Update(Tell tell, Edit change) {
  EventHandle story;
  {
    std::unique_lock l(lock);
    // An edit that returns bool can call the notification off by returning false. One that returns
    // nothing notifies even when the new value equals the old.
    if constexpr (std::is_same_v<decltype(change()), bool>) {
      if (!change()) return;
    } else {
      change();
    }
    // The story is taken under the same lock as the edit, so the one told is the one that held the
    // picture when the value changed.
    if (tell == Tell::Story) story = EventLocked();
  }
  if (tell == Tell::Story) Notify(story);
}

// Renews the field and its text together; a reader between the two would otherwise see the new
// date with the old text. The story is not told.
void Picture::SetDate(const QDateTime& value) {
  Update(Tell::Nobody, [&] {
    date = value;
    texts.date = DateText(date);
  });
}

void Picture::SetImportTime(const QDateTime& value) {
  Update(Tell::Nobody, [&] { importTime = value; });
}

void Picture::SetIso(int value) {
  Update(Tell::Nobody, [&] {
    iso = value;
    texts.iso = QString::number(DisplayIso(iso));
  });
}

void Picture::SetFNumber(double value) {
  Update(Tell::Nobody, [&] {
    fNumber = value;
    texts.fNumber = "f / " + RoundedText(fNumber);
  });
}

void Picture::SetShutterSpeed(double value) {
  Update(Tell::Nobody, [&] {
    shutterSpeed = value;
    texts.shutterSpeed = QString::fromLatin1(ShutterSpeedText(shutterSpeed));
  });
}

void Picture::SetFocalLength(float value) {
  Update(Tell::Nobody, [&] {
    focalLength = value;
    texts.focalLength = RoundedText(focalLength) + " mm";
  });
}

void Picture::SetCreativeMode(bool value) {
  Update(Tell::Nobody, [&] { creativeMode = value; });
}

void Picture::SetManualShutterSpeed(bool value) {
  Update(Tell::Nobody, [&] { manualShutterSpeed = value; });
}

void Picture::SetManualIso(bool value) {
  Update(Tell::Nobody, [&] { manualIso = value; });
}

void Picture::SetNdFilter(bool value) {
  Update(Tell::Nobody, [&] { ndFilter = value; });
}

void Picture::SetCameraOverscan(float value) {
  Update(Tell::Nobody, [&] { cameraOverscan = value; });
}

int Picture::GetDisplayIso() const { return DisplayIso(GetIso()); }

QString Picture::GetShutterSpeedText() const {
  std::shared_lock l(lock);
  return texts.shutterSpeed;
}

QString Picture::GetFNumberText() const {
  std::shared_lock l(lock);
  return texts.fNumber;
}

QString Picture::GetFocalLengthText() const {
  std::shared_lock l(lock);
  return texts.focalLength;
}

QString Picture::GetDateText() const {
  std::shared_lock l(lock);
  return texts.date;
}

// Needs the lock held, so that event cannot be changed during the call. It turns the bare pointer
// into a handle that keeps the story alive once the lock is gone; callers have to cope with an
// empty one, as Notify does.
EventHandle Picture::EventLocked() const { return event != nullptr ? event->TryRetain() : EventHandle(); }

EventHandle Picture::GetEvent() const {
  std::shared_lock l(lock);
  return EventLocked();
}

void Picture::Notify(const EventHandle& story) {
  if (story) story->NotifyPictureChanged(*this);
}

void Picture::SetTurns(int value) {
  Update(Tell::Story, [&] { turns = value; });
}

void Picture::SetLambda(float value) {
  Update(Tell::Story, [&] { lambda = value; });
}

void Picture::SetBroken(bool value) {
  Update(Tell::Story, [&] { broken = value; });
}

void Picture::SetCaption(const std::string& value) {
  Update(Tell::Story, [&] { caption = value; });
}

// Name and group change in one edit, and the path text is built after both. Separate edits would
// let a reader see a path made of the new name and the old group. No file is moved here.
void Picture::SetLocation(int newGid, const fs::path& newFileName) {
  Update(Tell::Story, [&] {
    fileName = newFileName;
    gid = newGid;
    texts.lfpPath = PathText(LfpPathLocked());
  });
}

// Scores outside 0 to 1, and not-a-number, become -1 and so read as invalidDepth: 1.5 is stored as
// -1, while 1.0 is kept.
void Picture::SetDepthScore(float value) {
  Update(Tell::Story, [&] { depthScore = value >= 0.0f && value <= 1.0f ? value : -1.0f; });
}

void Picture::SetProcessing(bool value) {
  Update(Tell::Story, [&] { return Change(processing, value); });
}

void Picture::SetParallaxReady(bool value) {
  Update(Tell::Story, [&] { return Change(parallaxReady, value); });
}

void Picture::SetParallaxSuppressed(bool value) {
  Update(Tell::Story, [&] { return Change(parallaxSuppressed, value); });
}

// Repeated equal values stop inside Change, so a job that reports the same progress again does not
// make the story notify.
void Picture::SetProgress(float value) {
  Update(Tell::Story, [&] { return Change(progress, value); });
}

// Does not go through Update because the story needs two calls in order: first the new flag for
// its count, then the general notification. Setting the value it already has returns early, or the
// story would count the picture twice.
void Picture::SetParallaxEnabled(bool value) {
  EventHandle story;
  {
    std::unique_lock l(lock);
    if (!Change(parallaxEnabled, value)) return;
    // The story that listed the picture when the flag changed counts it:
    // a story that takes the picture out later reads the new flag.
    story = EventLocked();
  }
  if (!story) return;
  story->OnPictureParallaxChanged(value);
  Notify(story);
}

void Picture::SetLfeMajorVersion(int value) {
  Update(Tell::Nobody, [&] { lfeMajor = value; });
}

void Picture::SetLfeMinorVersion(int value) {
  Update(Tell::Nobody, [&] { lfeMinor = value; });
}

void Picture::SetImportId(const std::string& value) {
  Update(Tell::Nobody, [&] { importId = value; });
}

void Picture::MarkImported() {
  Update(Tell::Nobody, [&] { importing = false; });
}

// Only marks the picture; the files stay until the last handle goes or the library's list runs
// RemoveAll. Without a library, or with a list already closed, no list is kept and the destructor
// removes the files.
void Picture::MarkForDeletion() {
  // Listed before the lock is taken: the list's close takes the list's mutex
  // before each picture's lock.
  std::shared_ptr<PendingPictureRemovals> list;
  if (Library* owner = library.data()) list = owner->PendingRemovals();
  if (list && !list->Add(this)) list.reset();
  Update(Tell::Nobody, [&] {
    deleted = true;
    // A second call keeps the first list, so a picture whose files RemoveAll has removed still
    // finds its list in the destructor and does not remove them again.
    if (!removals) removals = std::move(list);
  });
}

// The same name leaves existing stacks alone. For a new one the old files go while the write lock
// is held, so a thread asking for the current stack's path gets its answer either before the
// change or after the stale files are gone. The story is not notified.
void Picture::SetPostFilter(const std::string& name) {
  std::unique_lock l(lock);
  if (name == postFilter) return;
  postFilter = name;
  // The stacks made with the previous filter are stale; the plain ones stay.
  for (const char* ending : {"-fstk.lfp", "-fstk-lq.lfp"}) {
    const fs::path stale = DerivedPathLocked(ending);
    if (!stale.empty() && fs::exists(stale)) fs::remove(stale);
  }
}

QString Picture::RefreshThumbnail() {
  EventHandle story;
  QUrl url;
  {
    std::unique_lock l(lock);
    thumbnailUrlOverride.clear();
    ++thumbnailRevision;
    UpdateThumbnailUrlLocked();
    url = texts.thumbnailUrl;
    story = EventLocked();
  }
  Notify(story);
  return url.toString();
}

// Answers three roles before taking the lock. GetDepthType locks for itself, and a second lock by
// the same thread could deadlock with a waiting writer; the other two need no guarded field.
QVariant Picture::GetData(int role) const {
  switch (role) {
    case 32:
      return pid;
    case 43:
      // The variant carries a bare pointer and adds no reference, so its receiver depends on a
      // handle held elsewhere.
      return QVariant::fromValue(const_cast<Picture*>(this));
    case 58:
      return static_cast<int>(GetDepthType());
    default:
      break;
  }
  std::shared_lock l(lock);
  switch (role) {
    case 37:
      return starred;
    case 38:
      return texts.thumbnailUrl;
    case 39:
      return texts.lfpPath;
    case 40:
      return texts.thumbnailFile;
    case 41:
      return turns;
    case 42:
      return lambda;
    case 44:
      return processing;
    case 45:
      return QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    case 46:
      return texts.date;
    case 47:
      return texts.iso;
    case 48:
      return texts.fNumber;
    case 49:
      return texts.shutterSpeed;
    case 50:
      return broken;
    case 51:
      return texts.focalLength;
    case 52:
      return creativeMode;
    case 53:
      return manualShutterSpeed;
    case 54:
      return manualIso;
    case 55:
      return ndFilter;
    case 56:
      return parallaxEnabled;
    case 57:
      return parallaxSuppressed;
    case 59:
      return progress;
    case 60:
      return QString::fromUtf8(postFilter.data(), static_cast<qsizetype>(postFilter.size()));
    default:
      return QVariant();
  }
}

// Accepts three roles and refuses the rest. The change stays in memory until a later Save. The
// result is true once the value was usable, even if it equals the old one, and the story is
// notified in that case too.
bool Picture::SetData(int role, const QVariant& value) {
  if (role != 37 && role != 45 && role != 57) return false;
  const bool isText = role == 45;
  // Checked before anything is locked or changed, so a value of the wrong type leaves the picture
  // as it was.
  if (isText ? !value.canConvert<QString>() : !value.canConvert<bool>()) return false;
  EventHandle story;
  bool starChanged = false;
  bool newStar = false;
  {
    std::unique_lock l(lock);
    if (role == 37) {
      starChanged = Change(starred, value.toBool());
      newStar = starred;
    } else if (role == 45) {
      caption = value.toString().toStdString();
    } else {
      parallaxSuppressed = value.toBool();
    }
    story = EventLocked();
  }
  // Reported just for a real change, since the story counts by these calls; the general
  // notification follows, when the count is already right.
  if (story && starChanged) story->OnPictureStarredChanged(newStar);
  Notify(story);
  return true;
}

// Does nothing for a picture that is importing or in no story. Otherwise the job's handle keeps
// the picture alive until it has run. Commit reads the fields at that time, so edits made after
// Save but before the job runs are written as well.
void Picture::Save() {
  Library* owner = nullptr;
  {
    std::shared_lock l(lock);
    if (importing || event == nullptr) return;
    owner = library.data();
  }
  if (owner == nullptr) return;
  owner->GetDbThread().Enqueue([self = PictureHandle(this)](Sql& sql) { self->Commit(sql); });
}

// OR IGNORE lets an id that is already recorded pass without an error, so recording it again does
// no harm. A picture with an empty id leaves no record.
void Picture::RecordImportId(Sql& sql, const std::string& id) {
  if (id.empty()) return;
  SqlStatement statement(sql, "INSERT OR IGNORE INTO imported_pictures VALUES(?)");
  Check(statement.BindText(1, id), kSqlOk, sql);
  Check(statement.Step(), kSqlDone, sql);
}

namespace {

// What one commit writes, read under one acquisition of the read lock, so
// that the statements run without holding it (setters do not wait for the
// disk).
struct CommitValues {
  bool importing, hasStory, deleted, stored;
  int gid, row, turns, lfeMajor, lfeMinor, iso;
  bool starred, broken, creativeMode, parallaxEnabled, parallaxReady, parallaxSuppressed, processing;
  bool manualShutterSpeed, manualIso, ndFilter;
  float lambda, focalLength, depthScore, cameraOverscan;
  double fNumber, shutterSpeed;
  std::string name, caption, date, importTime, postFilter, importId;
};

}  // namespace

// Runs as a job of the database thread. It makes sure the story has an id, copies the fields under
// one read lock, and then either inserts the row, updates it or leaves it alone.
void Picture::Commit(Sql& sql) {
  CommitValues v;
  int eid = -1;
  for (;;) {
    // A story without an id is stored first, without this picture's lock:
    // the story takes its mutex before a picture's lock.
    const EventHandle story = GetEvent();
    // Asked before the story is stored, so a picture still importing does not cause its story to
    // be written.
    if (IsImporting()) return;
    if (story && story->GetEid() == -1) story->Commit(sql);
    // Read again after the story's commit, which is what gives a new story its id. Without a story
    // the value stays -1, and the check for hasStory below ends the commit before it is used.
    eid = story ? story->GetEid() : -1;
    std::shared_lock l(lock);
    // Moved to another story meanwhile: that story may need storing first.
    if (event != story.get()) continue;
    v.importing = importing;
    v.hasStory = event != nullptr;
    v.deleted = deleted;
    v.stored = stored;
    v.gid = gid;
    v.row = row.load();
    v.turns = turns;
    v.lfeMajor = lfeMajor;
    v.lfeMinor = lfeMinor;
    v.iso = iso;
    v.starred = starred;
    v.broken = broken;
    v.creativeMode = creativeMode;
    v.parallaxEnabled = parallaxEnabled;
    v.parallaxReady = parallaxReady;
    v.parallaxSuppressed = parallaxSuppressed;
    v.processing = processing;
    v.manualShutterSpeed = manualShutterSpeed;
    v.manualIso = manualIso;
    v.ndFilter = ndFilter;
    v.lambda = lambda;
    v.focalLength = focalLength;
    v.depthScore = depthScore;
    v.cameraOverscan = cameraOverscan;
    v.fNumber = fNumber;
    v.shutterSpeed = shutterSpeed;
    v.name = fileName.string();
    v.caption = caption;
    v.date = ToStoredDateText(date);
    v.importTime = ToStoredDateText(importTime);
    v.postFilter = postFilter;
    v.importId = importId;
    break;
  }
  // The flag is tested a second time from the copy, because it was first read under an earlier
  // lock and may have changed since.
  if (v.importing) return;
  const auto flag = [](bool value) { return value ? 1 : 0; };
  if (!v.hasStory || v.deleted) {
    // A camera picture deleted before it was stored still counts as imported.
    if (!v.stored) RecordImportId(sql, v.importId);
    return;
  }
  // A row that exists gets the update, with bindings numbered from 1 in the order of
  // kUpdatePicture's placeholders. A new column has to shift all numbers after it, the pid's
  // included.
  if (v.stored) {
    SqlStatement update(sql, kUpdatePicture);
    Check(update.BindInt(1, eid), kSqlOk, sql);
    Check(update.BindInt(2, flag(v.starred)), kSqlOk, sql);
    Check(update.BindInt(3, v.turns), kSqlOk, sql);
    Check(update.BindDouble(4, v.lambda), kSqlOk, sql);
    Check(update.BindText(5, v.caption), kSqlOk, sql);
    Check(update.BindInt(6, flag(v.broken)), kSqlOk, sql);
    Check(update.BindInt(7, v.row), kSqlOk, sql);
    Check(update.BindInt(8, v.lfeMajor), kSqlOk, sql);
    Check(update.BindInt(9, v.lfeMinor), kSqlOk, sql);
    Check(update.BindDouble(10, v.depthScore), kSqlOk, sql);
    Check(update.BindInt(11, flag(v.parallaxEnabled)), kSqlOk, sql);
    Check(update.BindInt(12, flag(v.parallaxReady)), kSqlOk, sql);
    Check(update.BindInt(13, flag(v.parallaxSuppressed)), kSqlOk, sql);
    Check(update.BindInt(14, flag(v.processing)), kSqlOk, sql);
    Check(update.BindText(15, v.postFilter), kSqlOk, sql);
    Check(update.BindInt(16, pid), kSqlOk, sql);
    Check(update.Step(), kSqlDone, sql);
    return;
  }
  // First save: all 29 columns are written, in the order of kInsertPicture, including the group,
  // name and capture data that later updates leave out.
  SqlStatement insert(sql, kInsertPicture);
  Check(insert.BindInt(1, pid), kSqlOk, sql);
  Check(insert.BindInt(2, v.gid), kSqlOk, sql);
  Check(insert.BindInt(3, eid), kSqlOk, sql);
  Check(insert.BindText(4, v.name), kSqlOk, sql);
  Check(insert.BindInt(5, flag(v.starred)), kSqlOk, sql);
  Check(insert.BindInt(6, v.turns), kSqlOk, sql);
  Check(insert.BindDouble(7, v.lambda), kSqlOk, sql);
  Check(insert.BindText(8, v.caption), kSqlOk, sql);
  Check(insert.BindText(9, v.date), kSqlOk, sql);
  Check(insert.BindDouble(10, v.iso), kSqlOk, sql);
  Check(insert.BindDouble(11, v.fNumber), kSqlOk, sql);
  Check(insert.BindDouble(12, v.shutterSpeed), kSqlOk, sql);
  Check(insert.BindInt(13, flag(v.broken)), kSqlOk, sql);
  Check(insert.BindDouble(14, v.focalLength), kSqlOk, sql);
  Check(insert.BindInt(15, flag(v.creativeMode)), kSqlOk, sql);
  Check(insert.BindInt(16, v.row), kSqlOk, sql);
  Check(insert.BindText(17, v.importTime), kSqlOk, sql);
  Check(insert.BindInt(18, v.lfeMajor), kSqlOk, sql);
  Check(insert.BindInt(19, v.lfeMinor), kSqlOk, sql);
  Check(insert.BindDouble(20, v.depthScore), kSqlOk, sql);
  Check(insert.BindInt(21, flag(v.parallaxEnabled)), kSqlOk, sql);
  Check(insert.BindInt(22, flag(v.parallaxReady)), kSqlOk, sql);
  Check(insert.BindInt(23, flag(v.parallaxSuppressed)), kSqlOk, sql);
  Check(insert.BindInt(24, flag(v.processing)), kSqlOk, sql);
  Check(insert.BindInt(25, flag(v.manualShutterSpeed)), kSqlOk, sql);
  Check(insert.BindInt(26, flag(v.manualIso)), kSqlOk, sql);
  Check(insert.BindInt(27, flag(v.ndFilter)), kSqlOk, sql);
  Check(insert.BindText(28, v.postFilter), kSqlOk, sql);
  Check(insert.BindDouble(29, v.cameraOverscan), kSqlOk, sql);
  Check(insert.Step(), kSqlDone, sql);
  // The row exists from here on: a failure to record the camera id must not
  // make the next save insert the row a second time.
  {
    std::unique_lock l(lock);
    stored = true;
  }
  RecordImportId(sql, v.importId);
}

// Sends the next Commit back to the insert, for when the row is not in the database after all. An
// UPDATE for a missing row changes nothing and reports no error, so the picture would otherwise
// stay unsaved.
void Picture::ForgetInsert() {
  Update(Tell::Nobody, [&] { stored = false; });
}

// Reads both orders afresh on each call, so its answer can change when stories or rows move
// between calls. A sort that needs one fixed order can take each picture's SelectionOrder once and
// compare those with Precedes.
bool Picture::ComparePictures(const Picture& a, const Picture& b) {
  return Precedes(a.GetSelectionOrder(), b.GetSelectionOrder());
}

Picture::SelectionOrder Picture::GetSelectionOrder() const {
  SelectionOrder order;
  // GetEvent has released the picture's lock when it returns, so the story is asked for its row
  // and id without it, in keeping with the lock order.
  if (const EventHandle story = GetEvent()) {
    order.hasStory = true;
    order.storyRow = story->GetRow();
    order.storyEid = story->GetEid();
  }
  order.row = GetRow();
  order.pid = pid;
  return order;
}

// Orders by story row, then story id, then the picture's row and at last its pid, which settles
// equal rows. When either side has no story, the story steps are skipped.
bool Picture::Precedes(const SelectionOrder& a, const SelectionOrder& b) {
  if (a.hasStory && b.hasStory) {
    if (a.storyRow != b.storyRow) return a.storyRow < b.storyRow;
    // The higher id goes first here, unlike the other keys: of two stories both at row 2 with ids
    // 5 and 9, the pictures of 9 lead.
    if (a.storyEid != b.storyEid) return a.storyEid > b.storyEid;
  }
  if (a.row != b.row) return a.row < b.row;
  return a.pid < b.pid;
}
