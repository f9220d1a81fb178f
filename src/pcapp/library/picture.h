#pragma once

// One picture of the library in memory: its ids, its place in a story, what
// the user changes, the capture values shown in the views, the state of its
// processing and the names of its files. Shared between the GUI thread, the
// processing workers, the importers and the database thread, always through
// PictureHandle; the record guards its fields with its own reader-writer lock.
//
// Setters never save: Save queues the commit on the library's database
// thread. A record marked for deletion removes its files when its last handle
// goes, on the thread that releases it, or when its library closes, whichever
// comes first (PendingPictureRemovals).
//
// Locks: the picture's lock is never held while waiting for a story's mutex
// (a story takes its mutex, then a picture's lock). Commit therefore commits a
// story without an id before it reads the picture; notifications and counts go
// to the story after the lock is released.

#include <QDateTime>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <atomic>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

class Event;
class Library;
class PendingPictureRemovals;
class Sql;
class SqlStatement;

void intrusive_ptr_add_ref(Event* event);
void intrusive_ptr_release(Event* event);

class Picture {
 public:
  // The depth classes of the views (the numbers are shared with QML).
  enum DepthType { highDepth = 3, mediumDepth = 2, lowDepth = 1, invalidDepth = -1 };

  // Each constructor adds the record at the end of `event` (when given), which
  // registers it with the story's library; its row is final on return. The
  // first two take a fresh pid from the library (blocking until the library is
  // open; SqlError when it could not be opened), 0 without a story.
  // The camera's placeholder: no group, no file, the camera's preview as its
  // thumbnail, still importing.
  Picture(Event* event, const std::string& thumbnailUrlOverride, bool starred, int turns);
  // A new picture of an import, still importing.
  Picture(Event* event, int gid, const std::filesystem::path& fileName, bool starred, int turns);
  // A stored picture from the current row of the library's picture query
  // (columns pid, gid, name, starred, turns, lambda, caption, date, iso,
  // fnumber, shutterspeed, broken, focallength, creativemode, importtime,
  // lfemajor, lfeminor, depthscore, parallaxenabled, parallaxready,
  // parallaxsuppressed, processing, manualshutterspeed, manualiso, ndfilter,
  // postfilter, cameraoverscan). Values of a damaged row load as defaults.
  Picture(Event* event, SqlStatement& statement);
  // A picture outside any library (the welcome tutorial's): no story, no
  // library, pid 0; `file` is its picture file and its derived files (stacks,
  // depth map) lie beside it.
  explicit Picture(const std::filesystem::path& file);
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  // Removes the picture's files when it was marked for deletion; never throws.
  ~Picture();

  // Under the read lock.
  int GetPid() const { return pid; }
  bool IsStarred() const;
  bool IsImporting() const;
  int GetTurns() const;
  bool IsProcessing() const;
  float GetLambda() const;
  bool IsMarkedForDeletion() const;
  int GetLfeMajorVersion() const;
  int GetLfeMinorVersion() const;
  // -1 while processing or without a score.
  float GetDepthScore() const;
  DepthType GetDepthType() const;
  bool IsParallaxEnabled() const;
  bool IsParallaxReady() const;
  bool IsParallaxSuppressed() const;
  float GetProgress() const;
  std::filesystem::path GetFileName() const;
  std::string GetCaption() const;
  std::string GetPostFilter() const;
  // The override when set, else "image://thumbnail/<pid>", with "#<revision>"
  // once the thumbnail was regenerated, so that image caches reload it.
  QUrl GetThumbnailUrl() const;
  int GetGid() const;
  bool IsStored() const;
  bool IsBroken() const;
  std::string GetImportId() const;

  // The picture's files. Empty without a library, without a group or a file
  // name, or when the stored name is not a plain file name (it comes from a
  // database file and must not lead outside its group folder).
  std::filesystem::path GetLfpPath() const;
  std::filesystem::path GetStackPath() const;
  std::filesystem::path GetFilteredStackPath() const;
  std::filesystem::path GetLowQualityStackPath() const;
  std::filesystem::path GetLowQualityFilteredStackPath() const;
  std::filesystem::path GetDepthMapPath() const;
  // The filtered forms while a creative filter is applied.
  std::filesystem::path GetCurrentStackPath() const;
  std::filesystem::path GetCurrentLowQualityStackPath() const;
  // Empty without a library.
  std::filesystem::path GetThumbnailPath() const;
  std::filesystem::path GetLowResThumbnailPath() const;

  // Capture values, written by the importers and read by the views at the
  // same time; under the lock, so that no reader sees a value half written.
  // The date is local time, the import time UTC.
  QDateTime GetDate() const;
  QDateTime GetImportTime() const;
  int GetIso() const;
  double GetFNumber() const;
  double GetShutterSpeed() const;
  float GetFocalLength() const;
  bool IsCreativeMode() const;
  bool IsManualShutterSpeed() const;
  bool IsManualIso() const;
  bool HasNdFilter() const;
  float GetCameraOverscan() const;
  void SetDate(const QDateTime& value);
  void SetImportTime(const QDateTime& value);
  void SetIso(int value);
  void SetFNumber(double value);
  void SetShutterSpeed(double value);
  void SetFocalLength(float value);
  void SetCreativeMode(bool value);
  void SetManualShutterSpeed(bool value);
  void SetManualIso(bool value);
  void SetNdFilter(bool value);
  void SetCameraOverscan(float value);

  // The texts of the views. ISO: the nearest standard value (a tie takes the
  // lower one), 25 to 204800. Shutter: the nearest standard exposure text
  // ("1 / 60", "2.5"), the shorter one on a tie, "1 / 8000" to "30".
  // f-number: "f / N"; focal length "N mm" (rounded half up); date:
  // "MMMM d, yyyy", or "In The Before Time" in quotation marks without one.
  int GetDisplayIso() const;
  QString GetShutterSpeedText() const;
  QString GetFNumberText() const;
  QString GetFocalLengthText() const;
  QString GetDateText() const;

  // The owning story; null when none (or while it is being destroyed).
  boost::intrusive_ptr<Event> GetEvent() const;
  // The position in the story's list, -1 outside a story. Any thread.
  int GetRow() const { return row.load(std::memory_order_acquire); }

  // Setters under the write lock; none saves. Those marked "notifies" report
  // the row as changed to the story after releasing the lock.
  void SetTurns(int value);                                                // notifies
  void SetLambda(float value);                                             // notifies
  void SetBroken(bool value);                                              // notifies
  void SetCaption(const std::string& value);                               // UTF-8; notifies
  void SetLocation(int newGid, const std::filesystem::path& newFileName);  // notifies
  // Stores -1 for a value outside 0..1 or not a number; notifies.
  void SetDepthScore(float value);
  // These notify only on a change; SetParallaxEnabled also counts the picture
  // in or out of its story's perspective-shift count.
  void SetProcessing(bool value);
  void SetParallaxReady(bool value);
  void SetParallaxSuppressed(bool value);
  void SetProgress(float value);
  void SetParallaxEnabled(bool value);
  void SetLfeMajorVersion(int value);
  void SetLfeMinorVersion(int value);
  void SetImportId(const std::string& value);
  // Clears the importing state: from now on Save stores the picture.
  void MarkImported();
  // The files go with the record, or when the record's library closes while
  // something still holds it.
  void MarkForDeletion();
  // Applies a creative filter by name (empty for none); on a change, removes
  // the filtered stacks made for the previous one. Throws filesystem errors
  // other than a missing file.
  void SetPostFilter(const std::string& name);
  // A new thumbnail was written: drops the override, bumps the revision,
  // notifies, and answers the new thumbnail URL.
  QString RefreshThumbnail();

  // The value of a story-model role (32 to 60); an invalid variant for any
  // other role.
  QVariant GetData(int role) const;
  // A role changed from QML: 37 (starred), 45 (caption), 57 (perspective
  // shift turned off). Answers whether the role was taken; the caller saves.
  bool SetData(int role, const QVariant& value);

  // Queues Commit on the library's database thread, unless the picture is
  // importing or has no story. Returns at once.
  void Save();
  // Inserts or updates the picture's row and records its camera id; commits
  // its story first when the story has no id yet. Runs with the library's
  // database mutex held. Throws SqlError with SQLite's result code; the
  // picture counts as stored only once its row was inserted.
  void Commit(Sql& sql);
  // After the transaction of a first Commit was rolled back: the row is
  // gone, so the next Commit inserts it again.
  void ForgetInsert();

  // The order of selections: by story (smaller row first, then larger id),
  // then by row, then by pid. True when `a` goes first.
  static bool ComparePictures(const Picture& a, const Picture& b);
  // The values that order takes, read once, so that a sort compares values
  // that other threads cannot change under it (story rows move when a story
  // is inserted from an importer's thread).
  struct SelectionOrder {
    bool hasStory = false;
    int storyRow = -1;
    int storyEid = -1;
    int row = -1;
    int pid = -1;
  };
  SelectionOrder GetSelectionOrder() const;
  static bool Precedes(const SelectionOrder& a, const SelectionOrder& b);

 private:
  friend class Event;
  friend class PendingPictureRemovals;
  friend void intrusive_ptr_add_ref(Picture* picture);
  friend void intrusive_ptr_release(Picture* picture);

  // What the views show, computed when the values change, so that reading a
  // role is a copy.
  struct Texts {
    QString iso;
    QString shutterSpeed;
    QString fNumber;
    QString focalLength;
    QString date;
    QString lfpPath;
    QUrl thumbnailUrl;
    QUrl thumbnailFile;
  };

  static Library* LibraryOf(Event* owner);
  static int NewPid(Library* owner);
  // The folder and stem of the picture's files; empty when there are none.
  // The caller holds the lock.
  std::filesystem::path FolderLocked() const;
  std::filesystem::path DerivedPathLocked(const char* ending) const;
  std::filesystem::path LfpPathLocked() const;
  void UpdateThumbnailUrlLocked();
  void UpdateCaptureTextsLocked();
  // The story to tell about a change, taken under the lock.
  boost::intrusive_ptr<Event> EventLocked() const;
  void Notify(const boost::intrusive_ptr<Event>& story);
  // What the setters share: `change` runs under the write lock (one that
  // answers false changed nothing and ends there); with Tell::Story the
  // story that lists the picture then hears of it, after the lock is let go.
  enum class Tell { Nobody, Story };
  template <class Edit>
  void Update(Tell tell, Edit change);
  void RemoveFiles();
  void RecordImportId(Sql& sql, const std::string& id);

  mutable std::shared_mutex lock;
  std::atomic<int> refCount{0};
  // Set and cleared under the write lock by the story that lists the
  // picture; its destructor clears it before it goes.
  Event* event = nullptr;
  const QPointer<Library> library;
  std::atomic<int> row{-1};
  const int pid;
  int gid = -1;
  bool stored = false;
  int turns = 0;
  float lambda = 0;
  int thumbnailRevision = 0;
  bool starred = false;
  bool deleted = false;
  // The library's list that this deleted record is on; set once, with
  // `deleted`.
  std::shared_ptr<PendingPictureRemovals> removals;
  bool processing = false;
  std::filesystem::path fileName;
  // The folder of a picture outside any library; empty otherwise.
  std::filesystem::path ownFolder;
  std::string thumbnailUrlOverride;
  std::string importId;
  std::string caption;
  QDateTime date;
  QDateTime importTime;
  int iso = 0;
  double fNumber = 0;
  double shutterSpeed = 0;
  bool broken = false;
  float focalLength = 0;
  bool creativeMode = false;
  bool importing = true;
  int lfeMajor = 0;
  int lfeMinor = 0;
  float depthScore = -1.0f;
  bool parallaxEnabled = false;
  bool parallaxReady = false;
  bool parallaxSuppressed = false;
  float progress = 0;
  bool manualShutterSpeed = false;
  bool manualIso = false;
  bool ndFilter = false;
  float cameraOverscan = 0;
  std::string postFilter;
  Texts texts;
};

void intrusive_ptr_add_ref(Picture* picture);
void intrusive_ptr_release(Picture* picture);

// The pictures of one library marked for deletion whose last handle has not
// gone yet. A view's item or a queued signal may hold a handle past the end
// of the program, which then never removes the files: the library's close
// removes them instead. Any thread.
class PendingPictureRemovals {
 public:
  // Removes the files of every picture still listed, now, whoever holds it,
  // and lists none from then on: a picture marked later removes its files
  // with its last handle, as before. Never throws.
  void RemoveAll();

 private:
  friend class Picture;
  // False once RemoveAll has run.
  bool Add(Picture* picture);
  // The picture's last handle went: true when its files are still its own to
  // remove, false when RemoveAll removed them already.
  bool Forget(Picture* picture);

  // Held while RemoveAll removes files, so that a record whose last handle
  // goes meanwhile waits in Forget, still whole. Taken before a picture's lock.
  std::mutex m_mutex;
  std::unordered_set<Picture*> m_pictures;
  bool m_closed = false;
};

using PictureHandle = boost::intrusive_ptr<Picture>;

Q_DECLARE_METATYPE(Picture*)
