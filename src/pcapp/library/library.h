#pragma once

// The front object of one library folder. To QML it is the list model of the
// stories in the user's order, with the operations that star, move, regroup,
// rename and delete; to the program it is the register of the pictures in
// memory by pid, the owner of the database thread (whose signals it relays)
// and the place that turns the user's actions into queued database jobs. No
// SQL runs on the model's thread: every write is a job of the database thread,
// and only importers store pictures synchronously, on their own threads.
//
// Threads. The library lives on the model's (user-interface) thread. The
// story list changes on the database thread (the load), on importers' threads
// (a new story at the top) and on the model's thread. The list itself, with
// each story's row, is final as soon as a call returns, under the library
// mutex; the model's copy of it, which rowCount and data read, changes only on
// the model's thread, each change inside its row notifications, in the order
// of the calls (posted to the model's thread when called elsewhere, never
// waited for, so nothing waits on the model's thread while its destructor
// waits for the database thread).
// Lock order: database mutex, library mutex, story mutex, picture lock; the
// pid-table mutex is taken alone.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pcapp/library/batch_process_helper.h"
#include "pcapp/library/event.h"
#include "pcapp/library/internal/change_queue.h"
#include "pcapp/library/picture.h"
#include "pcapp/library/picture_metadata.h"

class LibraryDbThread;
class Sql;
class SqlError;

class Library : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)

 public:
  // The bytes available to the user on the volume that holds a path. Throws
  // std::filesystem::filesystem_error.
  using FreeSpaceQuery = std::function<std::uintmax_t(const std::filesystem::path&)>;

  // Starts the database thread, which opens the library in `root` (creating,
  // migrating, repairing or rebuilding it) and then loads its stories and
  // their pictures. `reader` reads picture files for the schema conversions
  // and the rebuild.
  explicit Library(std::filesystem::path root, PictureMetadataReader reader = ReadPictureMetadata,
                   QObject* parent = nullptr);
  // Closes the library when Close has not, then releases the stories and the
  // register.
  ~Library() override;

  // The end of the library's session before the program ends: runs every job
  // still queued, stops the database thread (a job queued later is refused
  // and logged) and removes the files of every picture deleted in the session
  // that something still holds. The model, its stories and the register stay
  // for the views that still show them. Model's thread; a second call does
  // nothing.
  void Close();

  // The deleted pictures whose files wait for their last handle or the close.
  const std::shared_ptr<PendingPictureRemovals>& PendingRemovals() const { return m_pendingRemovals; }

  // The model (model's thread): one row per story; roles 32 "oid", 34
  // "title", 35 "timeRange", 36 "collapsed", 43 "objectPtr".
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // True once the stories were loaded. Any thread.
  bool isReady() const;

  // The library folder and its parts.
  std::filesystem::path GetPath() const;
  std::filesystem::path GetImagesPath() const;
  // "thumbs"/"pic_%05d.jpg" and "thumbs"/"pic_%05d_lo.jpg".
  std::filesystem::path GetThumbnailPath(int pid) const;
  std::filesystem::path GetLowResThumbnailPath(int pid) const;
  // "images" / GetImportGroupFolder(gid).
  std::filesystem::path GetImportGroupPath(int gid) const;

  // A fresh picture id; blocks until the database is open. Throws SqlError
  // when it could not be opened.
  int NextPid();

  // The register of the pictures in memory (any thread). GetPicture answers
  // an empty handle for an unknown pid; RegisterPicture replaces an earlier
  // entry of the same pid. Negative pids are not registered.
  PictureHandle GetPicture(int pid);
  void RegisterPicture(const PictureHandle& picture);
  void UnregisterPicture(const Picture& picture);

  // Commits the picture on the caller's thread, holding the database mutex
  // (importers, which store a new picture at once). Throws SqlError, also
  // when the database could not be opened.
  void SavePictureLocked(Picture& picture);
  // LibraryDbThread::SavePicturesLocked.
  void SavePicturesLocked(const std::vector<Picture*>& pictures,
                          const std::function<void(std::size_t index, const SqlError& error)>& failed);

  // The story list. InsertEvent and InsertEvents: any thread; `at` -1 means
  // the end, a position past the end is the end; a story that is already
  // listed is not inserted again. They queue the stored order, and before the
  // library is ready InsertEvents (the load) also queues the loading of each
  // story's pictures.
  void InsertEvent(const EventHandle& story, int at);
  void InsertEvents(const std::vector<EventHandle>& stories, int at);
  // Takes a listed story out of the list and queues the stored order;
  // nothing for a story that is not listed.
  void RemoveEvent(const EventHandle& story);
  // Reports the story's row as changed to the views.
  void RefreshEvent(const EventHandle& story);
  // Model's thread: a stored story shown at start-up has all its pictures in
  // its model, so the changes held back meanwhile (the next stories' rows)
  // may come.
  void StoryFilled();
  // Takes the picture out of its story, marks it for deletion and queues the
  // deletion of its row; a story left empty goes too. A picture without a
  // story is only marked and its row deleted.
  void DeletePicture(const PictureHandle& picture);
  // Removes a story without pictures from the list and the database.
  void DeleteEmptyEvent(const EventHandle& story);

  // Imports the pictures of a folder into a new group and a new story at the
  // top of the list, on Qt's global thread pool; returns at once. With a
  // receiver and its slots (SLOT() signatures taking (QVariant, QVariant,
  // QVariant) and (QVariant)), the receiver is told the progress and the end,
  // and, with `leftOutSlot` (QVariant, QVariant, QVariant), the files left
  // out (ImportDirectoryWorker::FilesLeftOut).
  void ImportDirectory(const std::filesystem::path& folder, QObject* receiver = nullptr,
                       const char* progressSlot = nullptr, const char* completionSlot = nullptr,
                       const char* leftOutSlot = nullptr);
  // The program's end: the folder imports under way end after the picture
  // each is writing, and those started later end at once. What an import
  // wrote is stored whole, in its story; the rest of its folder is left as
  // it was. Any thread.
  void StopImports();
  bool ImportsStopped() const;

  // The batch processing of the dialog, over the register.
  BatchProcessHelper& GetBatchProcessHelper() { return m_batchProcessHelper; }

  // The free space of the library's volume, through std::filesystem::space
  // unless replaced. Throws std::filesystem::filesystem_error. Set the query
  // on the model's thread before the library is used.
  std::uintmax_t GetAvailableSpace() const;
  void SetFreeSpaceQuery(FreeSpaceQuery query);

  LibraryDbThread& GetDbThread() { return *m_dbThread; }
  const PictureMetadataReader& GetPictureMetadataReader() const { return m_reader; }

  // From QML (model's thread). Variants: a story is its QObject pointer, a
  // picture its handle or its "Picture*", a selection the QObject of the
  // view's selection (ISelectedPictures). A variant of another kind, a story
  // that is not listed or an index outside the bounds below does nothing.
  //
  // Sets the title ("title", text) or the collapsed state ("collapsed", bool)
  // of the story at a row and queues its save.
  Q_INVOKABLE void setEventData(int row, QString role, QVariant data);
  // The number of registered pictures.
  Q_INVOKABLE int getTotalPicturesCount();
  // The counts of the batch processing's kinds all, starred and greatDepth.
  Q_INVOKABLE int getNonParallaxAllPicturesCount();
  Q_INVOKABLE int getNonParallaxStarredPicturesCount();
  Q_INVOKABLE int getNonParallaxGreatDepthPicturesCount();
  Q_INVOKABLE void deletePicture(QVariant pictureVariant);
  Q_INVOKABLE void deleteEmptyEvent(QVariant eventVariant);
  // Stars every selected picture when one of them is not starred, else
  // unstars them all; saves those that changed.
  Q_INVOKABLE void toggleStarOnPics(QVariant selector);
  // Moves a story before the story at `newIndex` (0 to the number of stories).
  Q_INVOKABLE void moveEvent(QVariant eventVariant, int newIndex);
  // Moves the selected pictures into a story before its picture at `newIndex`
  // (0 to its number of pictures); answers the number of stories that the
  // move left empty, which are removed.
  Q_INVOKABLE int movePictures(QVariant selector, QVariant eventVariant, int newIndex);
  // Moves the selected pictures into a new story inserted at `index` (0 to
  // the number of stories, or -1 for the end); answers as movePictures.
  Q_INVOKABLE int newEvent(QVariant selector, int index);

 signals:
  void libraryLoadError();
  void diskWriteError();
  void readyChanged();
  void fullLibraryReprocess();
  void libraryRestoringPictures();
  void libraryRestoredPictures(int npics);
  void libraryNeedsDiskSpace(int requiredDiskSpaceMB);
  // Any thread: removes the story of that id on the model's thread when it
  // has no pictures (DeleteEmptyEventSync), which answers RemoveEventCompleted.
  void DeleteEmptyEventRequested(int eventId);
  void libraryNewerVersion();
  void RemoveEventCompleted(int eventId);
  void libraryInUse();

 public slots:
  // A database job failed: asks for disk space when the library's volume has
  // less than the processing of its pictures needs, else reports a load error.
  void onLibraryProcessError();
  void DeleteEmptyEventSync(int eventId);

 private slots:
  // Applies the list changes queued from other threads (posted to the
  // model's thread).
  void ApplyPostedChanges();

 private:
  // One change of the list, to be applied to the model's copy.
  struct Change {
    enum Kind { Insert, Remove, Move, Update } kind;
    // Insert: the first new row; the others: the story's row before the change.
    int first;
    // Move: the row before which the story goes, counted before the move.
    int to;
    std::vector<EventHandle> stories;
  };

  // Database jobs; each holds the story or picture it works on.
  void LoadLibrary(Sql& sql);
  void LoadEventPictures(const EventHandle& story, Sql& sql);
  void CommitEventOrder(Sql& sql);
  static void DeletePictureRow(const PictureHandle& picture, Sql& sql);
  static void DeleteEventRow(const EventHandle& story, Sql& sql);
  void EnqueueJob(std::function<void(Sql&)> job);
  void EnqueueCommitEventOrder();
  void SetReady();

  void Insert(const std::vector<EventHandle>& stories, int at, bool loadPicturesBeforeReady);
  // Applies the queued changes within this turn's slice; `later` for a call
  // deferred from an earlier turn.
  void ApplyQueued(bool later);
  // The list's index of a story; -1 when not listed. Mutex held.
  int FindLocked(const Event* story) const;
  void RenumberLocked(std::size_t from);
  void QueueLocked(Change change);
  // On the model's thread, applies the queued changes at once.
  void Publish();
  void Apply(const Change& change);
  int ShownIndexOf(const Event* story, int hint) const;
  bool OnModelThread() const;

  // The listed story that a variant points at; empty otherwise.
  EventHandle StoryFromVariant(const QVariant& variant) const;
  PictureHandle PictureFromVariant(const QVariant& variant);
  // The selection's pictures that belong to this library's stories.
  std::vector<PictureHandle> MovablePictures(const QVariant& selector);
  int MovePictures(const std::vector<PictureHandle>& pictures, const EventHandle& target, int newIndex);

  // An order commit is queued and has not started: a change to the order
  // needs no other.
  std::atomic<bool> m_orderCommitQueued{false};
  bool m_ready = false;
  // Guards m_ready, m_events (with each story's row) and m_changes. Not held
  // while calling out to views.
  mutable std::mutex m_mutex;
  const std::filesystem::path m_root;
  // Guards m_pictures only; never held while calling out.
  std::mutex m_pidTableMutex;
  QHash<int, PictureHandle> m_pictures;
  std::unique_ptr<LibraryDbThread> m_dbThread;
  const std::shared_ptr<PendingPictureRemovals> m_pendingRemovals = std::make_shared<PendingPictureRemovals>();
  bool m_closed = false;
  std::atomic<bool> m_importsStopped{false};
  std::vector<EventHandle> m_events;
  BatchProcessHelper m_batchProcessHelper;

  const PictureMetadataReader m_reader;
  FreeSpaceQuery m_freeSpace;
  // Changes not yet applied to the model's copy.
  ChangeQueue<Change> m_changes;
  // The model's copy of the list: model's thread only.
  std::vector<EventHandle> m_shown;
  // The queued changes wait for the last shown story to fill (model's
  // thread only).
  bool m_waitingForFill = false;
};
