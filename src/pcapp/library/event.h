#pragma once

// One story of the library: a titled, ordered list of pictures, shown as one
// block of thumbnails. To QML it is a list model whose rows are the pictures
// and whose roles are the pictures' values; to the library it answers the
// story's own values (id, title, time range, collapsed). It stores itself in
// "events" and the order of its pictures in "pictures".
//
// Stories live on the heap and are held through boost::intrusive_ptr<Event>;
// the last release deletes the story. A story lives on its library's thread
// (the model's thread).
//
// Threads: importers and the database thread add and take pictures while the
// views read the model. The story keeps its list under its mutex, with each
// picture's row final as soon as the call returns; the model's own copy of the
// list, which rowCount, data and GetPictureAt read, changes only on the
// model's thread, each change inside its row notifications, applied in the
// order of the calls (queued to the model's thread when called elsewhere).
// Lock order: database mutex, library mutex, story mutex, picture lock.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <atomic>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "pcapp/library/internal/change_queue.h"
#include "pcapp/library/picture.h"

class Library;
class Sql;
class SqlStatement;

class Event : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int numberStars READ GetNumberStars NOTIFY numberStarsChanged)
  Q_PROPERTY(int numberParallax READ GetNumberParallax NOTIFY numberParallaxChanged)
  Q_PROPERTY(int pictureCount READ GetCountToShow NOTIFY pictureCountChanged)

 public:
  // A new story: no id yet, titled "New Story".
  explicit Event(Library* library);
  // A stored story from the current row of "SELECT eid, time, title,
  // collapsed FROM events ...".
  Event(Library* library, SqlStatement& statement);
  ~Event() override;

  // The model (model's thread): one row per picture, the picture roles.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void fetchMore(const QModelIndex& parent) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  QHash<int, QByteArray> roleNames() const override;
  // Tells the thread checker of the hand-off when an event posted from
  // another thread arrives (Qt's event queue orders it, unseen by the
  // checker).
  bool event(QEvent* e) override;

  Library* GetLibrary() const { return library; }
  // -1 until the story was inserted. Any thread.
  int GetEid() const { return eid.load(std::memory_order_acquire); }
  // The story's position in the library's list, -1 outside it. Any thread.
  int GetRow() const { return row.load(std::memory_order_acquire); }
  void SetRow(int value) { row.store(value, std::memory_order_release); }
  // UTF-8. Any thread.
  std::string GetTitle() const;
  void SetTitle(const std::string& value);
  // The creation time as the database wrote it ("yyyy-MM-dd HH:mm:ss",
  // local), empty until stored.
  std::string GetTime() const;
  bool IsCollapsed() const;
  // Asks the view to show its "see all pictures" hint once.
  void SetSeeAllPicsFlag();
  int GetNumberStars() const { return numberStars.load(); }
  int GetNumberParallax() const { return numberParallax.load(); }
  // The number of pictures in the story's own list. Any thread.
  int GetPictureCount() const;
  // The count a view shows for the story (model's thread): the model's rows,
  // but while a stored story's pictures are still coming in, at least the
  // number stored, so that a story shown before its pictures does not say it
  // has none.
  int GetCountToShow() const;
  // The number of pictures stored for the story, set as it is read and once
  // more when its pictures have been read (then the number that came). Any
  // thread.
  void ExpectPictures(int count);
  // A stored story read at start-up keeps the pictures that come from other
  // threads out of the model until its own row is shown (any thread, before
  // the story is handed to the library's list); RowShown, called by the
  // library on the model's thread, lets them in. A view then makes the
  // story's item before its thumbnails, and those a few at a time.
  void HoldPicturesUntilShown();
  void RowShown();
  // Whether the model holds fewer pictures than are stored for the story
  // (model's thread); once it holds them all, the story tells its library
  // (Library::StoryFilled).
  bool IsFilling() const;

  // The picture at a row of the model (model's thread); empty outside it.
  PictureHandle GetPictureAt(int index) const;
  // The story's values for the library's roles: 32 id, 34 title, 35 time
  // range, 36 collapsed, 43 the story as a QObject; invalid otherwise
  // (model's thread).
  QVariant GetData(int role) const;
  // Takes 34 (text) and 36 (bool); answers whether the role was taken. The
  // caller saves.
  bool SetData(int role, const QVariant& value);

  // The list (any thread). Each picture added is pointed at this story,
  // registered with the library and counted (stars, perspective shift). A
  // position of -1 means the end.
  void AddPicture(const PictureHandle& picture, int position);
  void InsertPictures(const std::vector<PictureHandle>& pictures, int start);
  // Takes a picture out for a move; when `index` is given and the picture
  // lay before it, the index is lowered by one (the target position in this
  // story). The picture stays registered. Nothing for a picture not listed.
  void TakePicture(const PictureHandle& picture, int* index = nullptr);
  // Takes a picture out and unregisters it from the library.
  void RemovePicture(const PictureHandle& picture);
  // Reports the picture's row as changed to the views.
  void NotifyPictureChanged(const Picture& picture);
  // A listed picture's star or perspective-shift flag changed.
  void OnPictureStarredChanged(bool starred);
  void OnPictureParallaxChanged(bool enabled);

  // Inserts the story (when it has no id yet, at its row in the list) or
  // updates its title and collapsed state; a stored story's row is written
  // by the library's order commit only. Runs with the database mutex held.
  // Throws SqlError; a failed insert leaves the id at -1.
  void Commit(Sql& sql);
  // Writes each picture's index as its row, all in one transaction; a
  // failure is logged and leaves the stored order as it was.
  void SavePictureOrder(Sql& sql);

  // From QML (model's thread): sets a picture role by name and saves the
  // picture when it took the value. Nothing for a row outside the model.
  Q_INVOKABLE void setPictureData(int row, QString role, QVariant data);
  // The "see all pictures" hint, cleared by reading it.
  Q_INVOKABLE bool checkForSeeAllPicsFlag();

 signals:
  void numberStarsChanged(int numStars);
  void numberParallaxChanged(int numParallax);
  void pictureCountChanged();
  void importComplete();
  // Any thread: removes the picture on the story's thread (RemoveSync).
  void RemoveRequested(int pictureId);
  void RemoveCompleted(int pictureId);

 public slots:
  void RemoveSync(int pictureId);

 private slots:
  // Applies the changes queued from other threads (posted to the model's
  // thread).
  void ApplyPostedChanges();

 private:
  friend void intrusive_ptr_add_ref(Event* event);
  friend void intrusive_ptr_release(Event* event);
  friend class Picture;

  // One change of the list, to be applied to the model's copy.
  struct Change {
    enum Kind { Insert, Remove, Update } kind;
    int first;
    std::vector<PictureHandle> pictures;
  };

  void Initialize();
  // A handle to this story unless it is already being destroyed.
  boost::intrusive_ptr<Event> TryRetain();
  // The list's index of a picture; -1 when not listed. Mutex held.
  int FindLocked(const Picture* picture) const;
  void RenumberLocked(std::size_t from);
  // Queues a change (mutex held); from another thread, posts a call that
  // applies it on the model's thread.
  void QueueLocked(Change change);
  // On the model's thread, applies the queued changes at once.
  void Publish();
  // Applies a change to the model's copy of the list; a time range it
  // changes is told through the library's row of the story.
  void Apply(const Change& change);
  void ApplyToShown(const Change& change);
  // The model's row of a removed or changed picture; -1 when not shown.
  int ShownIndexOf(const Change& change) const;
  void Take(const PictureHandle& picture, int* index, bool unregister);
  void EmitCounts(int starsDelta, int parallaxDelta);
  bool OnModelThread() const;

  std::atomic<int> row{-1};
  Library* const library;
  std::atomic<int> refCount{0};
  // Guards pictures (and each picture's row), time, title, collapsed and
  // the queue of changes. Taken before a picture's lock.
  mutable std::mutex mutex;
  std::atomic<int> eid{-1};
  std::string time;
  std::string title = "New Story";
  std::atomic<int> numberStars{0};
  std::atomic<int> numberParallax{0};
  // Pictures stored and not all in the model's copy yet; 0 once they are.
  std::atomic<int> expectedPictures{0};
  // Pictures from other threads stay queued until the story's row is shown.
  std::atomic<bool> awaitingRow{false};
  bool collapsed = false;
  std::atomic<bool> seeAllPicsFlag{false};
  std::vector<PictureHandle> pictures;

  // Changes not yet applied to the model's copy, and the reference that a
  // posted call to apply them holds.
  ChangeQueue<Change> changes;
  boost::intrusive_ptr<Event> keepAlive;
  // The model's copy of the list: model's thread only.
  std::vector<PictureHandle> shown;
};

void intrusive_ptr_add_ref(Event* event);
void intrusive_ptr_release(Event* event);

using EventHandle = boost::intrusive_ptr<Event>;
