#include "pcapp/library/library.h"

#include <QMetaObject>
#include <QModelIndex>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <limits>
#include <utility>

#include "pcapp/library/import_directory_worker.h"
#include "pcapp/library/internal/apply_slice.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/library/selected_pictures.h"
#include "pcapp/library/sql.h"
#include "util/log.h"
#include "util/thread_checker.h"

namespace fs = std::filesystem;

namespace {


// clang-format off
// With each story the number of its stored pictures, which the views show
// before the pictures themselves have come: counted in one pass over the
// pictures, not once for each story.
constexpr const char* kSelectStories =
    "SELECT eid, time, title, collapsed, COALESCE(counted.n, 0) FROM events "
    "LEFT JOIN (SELECT eid, COUNT(*) AS n FROM pictures GROUP BY eid) AS counted USING (eid) "
    "ORDER BY row ASC, eid DESC";
constexpr const char* kSelectPictures =
    "SELECT pid, gid, name, starred, turns, lambda, caption, date, iso, fnumber, shutterspeed, broken, focallength, creativemode, importtime, lfemajor, lfeminor, depthscore, parallaxenabled, parallaxready, parallaxsuppressed, processing, manualshutterspeed, manualiso, ndfilter, postfilter, cameraoverscan FROM pictures WHERE eid = ? ORDER BY row ASC, pid ASC";
// clang-format on

const QHash<int, QByteArray>& StoryRoleNames() {
  static const QHash<int, QByteArray> names = {
      {32, "oid"}, {34, "title"}, {35, "timeRange"}, {36, "collapsed"}, {43, "objectPtr"},
  };
  return names;
}

fs::path ThumbnailName(const char* format, int pid) {
  char name[64];
  std::snprintf(name, sizeof name, format, pid);
  return name;
}

std::uintmax_t QueryAvailableSpace(const fs::path& path) { return fs::space(path).available; }

// Saving queues a job, which the database thread refuses once it stopped on
// a database of a newer program.
void Save(Picture& picture) {
  try {
    picture.Save();
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "SqlError: %s", e.what());
  }
}

void CheckLibraryStep(int result, int expected, Sql& sql) {
  if (result != expected) throw SqlError(result, __FILE__, __LINE__, sql.Handle());
}

}  // namespace

Library::Library(fs::path root, PictureMetadataReader reader, QObject* parent)
    : QAbstractListModel(parent),
      m_root(std::move(root)),
      m_batchProcessHelper(&m_pictures, &m_pidTableMutex),
      m_reader(std::move(reader)),
      m_freeSpace(QueryAvailableSpace) {
  // The shared data of the pictures' guarded pointers to the library is made
  // here, before any other thread sees the library.
  const QPointer<Library> guard(this);
  m_dbThread = std::make_unique<LibraryDbThread>(this);
  qRegisterMetaType<QModelIndex>();
  connect(this, &Library::DeleteEmptyEventRequested, this, &Library::DeleteEmptyEventSync, Qt::QueuedConnection);
  connect(m_dbThread.get(), &LibraryDbThread::libraryLoadError, this, &Library::libraryLoadError);
  connect(m_dbThread.get(), &LibraryDbThread::diskWriteError, this, &Library::diskWriteError);
  connect(m_dbThread.get(), &LibraryDbThread::fullLibraryReprocess, this, &Library::fullLibraryReprocess);
  connect(m_dbThread.get(), &LibraryDbThread::libraryRestoringPictures, this, &Library::libraryRestoringPictures);
  connect(m_dbThread.get(), &LibraryDbThread::libraryRestoredPictures, this, &Library::libraryRestoredPictures);
  connect(m_dbThread.get(), &LibraryDbThread::libraryNewerVersion, this, &Library::libraryNewerVersion);
  connect(m_dbThread.get(), &LibraryDbThread::libraryInUse, this, &Library::libraryInUse);
  connect(m_dbThread.get(), &LibraryDbThread::libraryProcessError, this, &Library::onLibraryProcessError);
  m_dbThread->Start();
  // The thread opens the database before it serves its queue.
  EnqueueJob([this](Sql& sql) { LoadLibrary(sql); });
}

Library::~Library() {
  Close();
  // The pictures go while the library's paths are there for those marked for
  // deletion.
  std::vector<EventHandle> stories;
  std::deque<Change> changes;
  {
    std::lock_guard lock(m_mutex);
    stories.swap(m_events);
    changes = m_changes.TakeLocked();
    for (const EventHandle& story : stories) story->SetRow(-1);
  }
  std::vector<EventHandle> shown;
  shown.swap(m_shown);
  changes.clear();
  stories.clear();
  shown.clear();
  QHash<int, PictureHandle> pictures;
  {
    std::lock_guard lock(m_pidTableMutex);
    pictures.swap(m_pictures);
  }
}

void Library::Close() {
  if (m_closed) return;
  m_closed = true;
  // The queued jobs may still load stories and pictures into the list, and
  // queue jobs of their own, which run too. The rows of the deleted pictures
  // are gone before their files.
  m_dbThread->Stop();
  m_pendingRemovals->RemoveAll();
}

int Library::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

QVariant Library::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() != 0 || index.row() < 0 ||
      static_cast<std::size_t>(index.row()) >= m_shown.size()) {
    return QVariant();
  }
  return m_shown[static_cast<std::size_t>(index.row())]->GetData(role);
}

QHash<int, QByteArray> Library::roleNames() const { return StoryRoleNames(); }

bool Library::isReady() const {
  std::lock_guard lock(m_mutex);
  return m_ready;
}

fs::path Library::GetPath() const { return m_root; }

fs::path Library::GetImagesPath() const { return m_root / "images"; }

fs::path Library::GetThumbnailPath(int pid) const { return m_root / "thumbs" / ThumbnailName("pic_%05d.jpg", pid); }

fs::path Library::GetLowResThumbnailPath(int pid) const {
  return m_root / "thumbs" / ThumbnailName("pic_%05d_lo.jpg", pid);
}

fs::path Library::GetImportGroupPath(int gid) const { return GetImagesPath() / GetImportGroupFolder(gid); }

int Library::NextPid() { return m_dbThread->NextPid(); }

PictureHandle Library::GetPicture(int pid) {
  std::lock_guard lock(m_pidTableMutex);
  const auto found = m_pictures.constFind(pid);
  return found != m_pictures.constEnd() ? found.value() : PictureHandle();
}

void Library::RegisterPicture(const PictureHandle& picture) {
  if (!picture || picture->GetPid() < 0) return;
  PictureHandle replaced;
  std::lock_guard lock(m_pidTableMutex);
  PictureHandle& entry = m_pictures[picture->GetPid()];
  // An entry replaced goes after the mutex is free: its record may remove files.
  replaced.swap(entry);
  entry = picture;
}

void Library::UnregisterPicture(const Picture& picture) {
  if (picture.GetPid() < 0) return;
  PictureHandle removed;
  std::lock_guard lock(m_pidTableMutex);
  const auto found = m_pictures.find(picture.GetPid());
  if (found == m_pictures.end()) return;
  removed.swap(found.value());
  m_pictures.erase(found);
}

void Library::SavePictureLocked(Picture& picture) { m_dbThread->SavePictureLocked(picture); }

void Library::SavePicturesLocked(const std::vector<Picture*>& pictures,
                                 const std::function<void(std::size_t, const SqlError&)>& failed) {
  m_dbThread->SavePicturesLocked(pictures, failed);
}

std::uintmax_t Library::GetAvailableSpace() const { return m_freeSpace(m_root); }

void Library::SetFreeSpaceQuery(FreeSpaceQuery query) { m_freeSpace = std::move(query); }

// The list and the model's copy.

bool Library::OnModelThread() const { return QThread::currentThread() == thread(); }

int Library::FindLocked(const Event* story) const {
  const int at = story->GetRow();
  if (at >= 0 && static_cast<std::size_t>(at) < m_events.size() && m_events[static_cast<std::size_t>(at)] == story) {
    return at;
  }
  for (std::size_t i = 0; i < m_events.size(); ++i) {
    if (m_events[i] == story) return static_cast<int>(i);
  }
  return -1;
}

void Library::RenumberLocked(std::size_t from) {
  for (std::size_t i = from; i < m_events.size(); ++i) m_events[i]->SetRow(static_cast<int>(i));
}

void Library::QueueLocked(Change change) {
  if (!m_changes.PushLocked(std::move(change), OnModelThread())) return;
  // Posted under the mutex, which the model's thread takes before anything
  // else, so that what this thread wrote is seen there; the library outlives
  // the call (a QObject's posted calls go with it).
  QMetaObject::invokeMethod(this, "ApplyPostedChanges", Qt::QueuedConnection);
}

void Library::Publish() {
  if (OnModelThread()) m_changes.Drain(m_mutex, [this](const Change& change) { Apply(change); });
}

void Library::ApplyPostedChanges() { ApplyQueued(false); }

void Library::ApplyQueued(bool later) {
  // The stories of a library come one a change; once this turn's slice is
  // spent the rest wait for a later turn (see ApplySlice).
  if (ApplySlice::Spent()) {
    ApplySlice::Defer(this, [](Library* library) { library->ApplyQueued(true); }, Qt::LowEventPriority);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    m_changes.PostedCallArrivedLocked();
  }
  // What one turn's slice holds comes at once (a small library is listed
  // whole, as when it says it is ready). What waits for a later turn waits
  // also until a stored story shown at start-up has all its pictures
  // (StoryFilled goes on), so that no story made while a large library
  // loads grows over the one made below it.
  const auto filling = [this, later] { return later && !m_shown.empty() && m_shown.back()->IsFilling(); };
  if (filling()) {
    m_waitingForFill = true;
    return;
  }
  const ApplySlice::Scope slice;
  if (m_changes.DrainUntil(m_mutex, [this](const Change& change) { Apply(change); },
                           [&] { return ApplySlice::Spent() || filling(); }))
    return;
  if (filling())
    m_waitingForFill = true;
  else
    ApplySlice::Defer(this, [](Library* library) { library->ApplyQueued(true); }, Qt::LowEventPriority);
}

void Library::StoryFilled() {
  if (!std::exchange(m_waitingForFill, false)) return;
  ApplySlice::Defer(this, [](Library* library) { library->ApplyQueued(true); }, Qt::LowEventPriority);
}

int Library::ShownIndexOf(const Event* story, int hint) const {
  // The copy follows the list change by change, so the hint is right; the
  // search is for a copy that the destructor emptied.
  if (hint >= 0 && static_cast<std::size_t>(hint) < m_shown.size() &&
      m_shown[static_cast<std::size_t>(hint)] == story) {
    return hint;
  }
  const auto found = std::find(m_shown.begin(), m_shown.end(), story);
  return found == m_shown.end() ? -1 : static_cast<int>(found - m_shown.begin());
}

void Library::Apply(const Change& change) {
  if (change.kind == Change::Insert) {
    const int first = std::clamp(change.first, 0, static_cast<int>(m_shown.size()));
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(change.stories.size()) - 1);
    m_shown.insert(m_shown.begin() + first, change.stories.begin(), change.stories.end());
    endInsertRows();
    // A stored story's pictures come once its row is shown, within this
    // turn's slice and the rest in later turns, ahead of the next stories
    // (which wait behind them): the first screen fills before the stories
    // below it are made, and no turn makes a whole story's thumbnails.
    for (const EventHandle& story : change.stories) story->RowShown();
    return;
  }
  const int at = ShownIndexOf(change.stories.front().get(), change.first);
  if (at < 0) return;
  if (change.kind == Change::Remove) {
    beginRemoveRows(QModelIndex(), at, at);
    m_shown.erase(m_shown.begin() + at);
    endRemoveRows();
  } else if (change.kind == Change::Move) {
    const int to = std::clamp(change.to, 0, static_cast<int>(m_shown.size()));
    if (!beginMoveRows(QModelIndex(), at, at, QModelIndex(), to)) return;
    EventHandle story = m_shown[static_cast<std::size_t>(at)];
    m_shown.erase(m_shown.begin() + at);
    m_shown.insert(m_shown.begin() + (at < to ? to - 1 : to), std::move(story));
    endMoveRows();
  } else {
    const QModelIndex changed = index(at, 0);
    emit dataChanged(changed, changed);
  }
}

void Library::InsertEvent(const EventHandle& story, int at) {
  // A story of an import brings its pictures with it: nothing to load.
  if (story) Insert({story}, at, false);
}

void Library::InsertEvents(const std::vector<EventHandle>& stories, int at) { Insert(stories, at, true); }

void Library::Insert(const std::vector<EventHandle>& stories, int at, bool loadPicturesBeforeReady) {
  std::vector<EventHandle> inserted;
  bool ready = false;
  {
    std::lock_guard lock(m_mutex);
    for (const EventHandle& story : stories) {
      if (story && FindLocked(story.get()) < 0 &&
          std::find(inserted.begin(), inserted.end(), story) == inserted.end()) {
        inserted.push_back(story);
      }
    }
    if (inserted.empty()) return;
    const int size = static_cast<int>(m_events.size());
    const int first = at < 0 || at > size ? size : at;
    m_events.insert(m_events.begin() + first, inserted.begin(), inserted.end());
    RenumberLocked(static_cast<std::size_t>(first));
    // One story per change: each story the views make is costly, and a
    // change is applied whole (the changes go in order, each where the one
    // before ended). A stored story's pictures come after its row and ahead
    // of the next story's row (see Apply and ApplyPostedChanges).
    constexpr std::size_t kStoriesPerChange = 1;
    for (std::size_t k = 0; k < inserted.size(); k += kStoriesPerChange) {
      const auto from = inserted.begin() + static_cast<std::ptrdiff_t>(k);
      const auto to = inserted.begin() + static_cast<std::ptrdiff_t>(std::min(inserted.size(), k + kStoriesPerChange));
      QueueLocked(Change{Change::Insert, first + static_cast<int>(k), 0, std::vector<EventHandle>(from, to)});
    }
    ready = m_ready;
  }
  Publish();
  if (loadPicturesBeforeReady && !ready) {
    for (const EventHandle& story : inserted) {
      EnqueueJob([this, story](Sql& sql) { LoadEventPictures(story, sql); });
    }
  }
  EnqueueCommitEventOrder();
}

void Library::RemoveEvent(const EventHandle& story) {
  if (!story) return;
  {
    std::lock_guard lock(m_mutex);
    const int row = FindLocked(story.get());
    if (row < 0) return;
    m_events.erase(m_events.begin() + row);
    RenumberLocked(static_cast<std::size_t>(row));
    story->SetRow(-1);
    QueueLocked(Change{Change::Remove, row, 0, {story}});
  }
  Publish();
  EnqueueCommitEventOrder();
}

void Library::RefreshEvent(const EventHandle& story) {
  if (!story) return;
  int row = -1;
  {
    std::lock_guard lock(m_mutex);
    row = FindLocked(story.get());
    if (row < 0) return;
    if (!OnModelThread()) {
      QueueLocked(Change{Change::Update, row, 0, {story}});
      return;
    }
  }
  // On the model's thread the row is told at once where it is shown (a story
  // not shown yet shows what it holds when it comes), without draining the
  // changes queued before: while a library loads, those are all its stories
  // but the first few, and every story's first pictures refresh its row, so
  // that draining here would build every story at once, in one turn of the
  // event loop, before the first story's pictures.
  const int at = ShownIndexOf(story.get(), row);
  if (at < 0) return;
  const QModelIndex changed = index(at, 0);
  emit dataChanged(changed, changed);
}

// Jobs.

void Library::EnqueueJob(std::function<void(Sql&)> job) {
  // The database thread refuses jobs once it stopped on a database that a
  // newer program wrote; what the user changed then stays in memory only.
  try {
    m_dbThread->Enqueue(std::move(job));
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "SqlError: %s", e.what());
  }
}

void Library::EnqueueCommitEventOrder() {
  // One waiting order commit serves every change made before it starts, as
  // it reads the order only then: moves made faster than the disk writes
  // them queue no backlog that would hold back the jobs queued after them
  // (a rename, a star).
  if (m_orderCommitQueued.exchange(true)) return;
  EnqueueJob([this](Sql& sql) {
    m_orderCommitQueued.store(false);
    CommitEventOrder(sql);
  });
}

void Library::LoadLibrary(Sql& sql) {
  std::vector<EventHandle> stories;
  try {
    SqlStatement select(sql, kSelectStories);
    while (select.Step() == kSqlRow) {
      stories.emplace_back(new Event(this, select));
      stories.back()->ExpectPictures(select.ColumnInt(4));
      // Its row first, then its pictures: see Apply.
      stories.back()->HoldPicturesUntilShown();
    }
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "SqlError: %s", e.what());
  }
  InsertEvents(stories, -1);
  SetReady();
}

void Library::LoadEventPictures(const EventHandle& story, Sql& sql) {
  // What came, which a failed read leaves short of what was counted, on
  // every way out: the next stories wait until the story has it all.
  struct Counted {
    const EventHandle& story;
    ~Counted() { story->ExpectPictures(story->GetPictureCount()); }
  } const counted{story};
  try {
    SqlStatement select(sql, kSelectPictures);
    CheckLibraryStep(select.BindInt(1, story->GetEid()), kSqlOk, sql);
    // Each picture adds itself to the story, which registers it.
    while (select.Step() == kSqlRow) PictureHandle picture(new Picture(story.get(), select));
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "SqlError: %s", e.what());
  }
}

void Library::CommitEventOrder(Sql& sql) {
  // The order is read under the mutex and written without it, so that the
  // model's thread never waits for the disk.
  std::vector<std::pair<int, int>> order;
  {
    std::lock_guard lock(m_mutex);
    order.reserve(m_events.size());
    for (std::size_t i = 0; i < m_events.size(); ++i) {
      const int eid = m_events[i]->GetEid();
      if (eid != -1) order.emplace_back(static_cast<int>(i), eid);
    }
  }
  // The whole order or none of it: an order written in part, by a kill or a
  // failure half-way, puts two stories on one row and is an order the user
  // never had.
  try {
    sql.InTransaction([&] {
      SqlStatement update(sql, "UPDATE events SET row = ? WHERE eid = ?");
      for (const auto& [row, eid] : order) {
        if (update.Reset() != kSqlOk || update.BindInt(1, row) != kSqlOk || update.BindInt(2, eid) != kSqlOk) {
          throw SqlError(kSqlMisuse, __FILE__, __LINE__, sql.Handle());
        }
        CheckLibraryStep(update.Step(), kSqlDone, sql);
      }
    });
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "Commit Event Order failure: %s", e.what());
  }
}

void Library::DeletePictureRow(const PictureHandle& picture, Sql& sql) {
  SqlStatement remove(sql, "DELETE FROM pictures WHERE pid = ?");
  CheckLibraryStep(remove.BindInt(1, picture->GetPid()), kSqlOk, sql);
  CheckLibraryStep(remove.Step(), kSqlDone, sql);
}

void Library::DeleteEventRow(const EventHandle& story, Sql& sql) {
  // The id as it is when the job runs: a commit queued before may have
  // stored the story meanwhile.
  SqlStatement remove(sql, "DELETE FROM events WHERE eid = ?");
  CheckLibraryStep(remove.BindInt(1, story->GetEid()), kSqlOk, sql);
  CheckLibraryStep(remove.Step(), kSqlDone, sql);
}

void Library::SetReady() {
  {
    std::lock_guard lock(m_mutex);
    m_ready = true;
  }
  emit readyChanged();
}

// Deletion.

void Library::DeletePicture(const PictureHandle& picture) {
  if (!picture) return;
  const EventHandle story = picture->GetEvent();
  if (story) story->RemovePicture(picture);
  picture->MarkForDeletion();
  EnqueueJob([picture](Sql& sql) { DeletePictureRow(picture, sql); });
  if (!story) return;
  if (story->GetPictureCount() > 0) {
    EnqueueJob([story](Sql& sql) { story->SavePictureOrder(sql); });
    RefreshEvent(story);
  } else {
    EnqueueJob([story](Sql& sql) { DeleteEventRow(story, sql); });
    RemoveEvent(story);
  }
}

void Library::DeleteEmptyEvent(const EventHandle& story) {
  if (!story || story->GetPictureCount() > 0) return;
  EnqueueJob([story](Sql& sql) { DeleteEventRow(story, sql); });
  RemoveEvent(story);
}

void Library::DeleteEmptyEventSync(int eventId) {
  EventHandle found;
  {
    std::lock_guard lock(m_mutex);
    for (const EventHandle& story : m_events) {
      if (story->GetEid() == eventId) {
        found = story;
        break;
      }
    }
  }
  if (!found) return;
  DeleteEmptyEvent(found);
  emit RemoveEventCompleted(eventId);
}

void Library::onLibraryProcessError() {
  // 17 MB for each picture still to be processed, plus 512 MB.
  QHash<int, PictureHandle> pictures;
  {
    std::lock_guard lock(m_pidTableMutex);
    pictures = m_pictures;
  }
  int processing = 0;
  for (const PictureHandle& picture : pictures) processing += picture->IsProcessing() ? 1 : 0;
  const long long required = 17LL * processing + 512;
  bool needsSpace = false;
  try {
    needsSpace = static_cast<long long>(GetAvailableSpace() >> 20) < required;
  } catch (const fs::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "Filesystem exception: %s", e.what());
  }
  if (needsSpace) {
    emit libraryNeedsDiskSpace(static_cast<int>(std::min<long long>(required, std::numeric_limits<int>::max())));
  } else {
    emit libraryLoadError();
  }
}

// Invokables.

EventHandle Library::StoryFromVariant(const QVariant& variant) const {
  // Only a listed story is taken, compared by address before anything is
  // read through the pointer: QML may hold on to one that has gone.
  if (!variant.canConvert<QObject*>()) return EventHandle();
  const QObject* object = variant.value<QObject*>();
  if (object == nullptr) return EventHandle();
  std::lock_guard lock(m_mutex);
  for (const EventHandle& story : m_events) {
    if (static_cast<const QObject*>(story.get()) == object) return story;
  }
  return EventHandle();
}

PictureHandle Library::PictureFromVariant(const QVariant& variant) {
  if (variant.metaType() == QMetaType::fromType<PictureHandle>()) return variant.value<PictureHandle>();
  if (variant.metaType() != QMetaType::fromType<Picture*>()) return PictureHandle();
  // The views' "Picture*": taken only when it is a registered picture.
  const Picture* pointer = variant.value<Picture*>();
  if (pointer == nullptr) return PictureHandle();
  std::lock_guard lock(m_pidTableMutex);
  for (const PictureHandle& picture : m_pictures) {
    if (picture.get() == pointer) return picture;
  }
  return PictureHandle();
}

void Library::setEventData(int row, QString role, QVariant data) {
  if (row < 0 || static_cast<std::size_t>(row) >= m_shown.size()) return;
  const EventHandle story = m_shown[static_cast<std::size_t>(row)];
  const QByteArray name = role.toLatin1();
  int number = 0;
  const QHash<int, QByteArray>& names = StoryRoleNames();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (it.value() == name) {
      number = it.key();
      break;
    }
  }
  if (!story->SetData(number, data)) return;
  EnqueueJob([story](Sql& sql) { story->Commit(sql); });
}

int Library::getTotalPicturesCount() {
  std::lock_guard lock(m_pidTableMutex);
  return static_cast<int>(m_pictures.size());
}

int Library::getNonParallaxAllPicturesCount() { return m_batchProcessHelper.GetNonParallaxAllCount(); }

int Library::getNonParallaxStarredPicturesCount() { return m_batchProcessHelper.GetNonParallaxStarredCount(); }

int Library::getNonParallaxGreatDepthPicturesCount() { return m_batchProcessHelper.GetNonParallaxGreatDepthCount(); }

void Library::deletePicture(QVariant pictureVariant) { DeletePicture(PictureFromVariant(pictureVariant)); }

void Library::deleteEmptyEvent(QVariant eventVariant) { DeleteEmptyEvent(StoryFromVariant(eventVariant)); }

void Library::toggleStarOnPics(QVariant selector) {
  const std::vector<PictureHandle> pictures = GetSelectedPictures(ToSelectedPictures(selector), false);
  if (pictures.empty()) return;
  const bool target =
      std::any_of(pictures.begin(), pictures.end(), [](const PictureHandle& p) { return !p->IsStarred(); });
  for (const PictureHandle& picture : pictures) {
    if (picture->IsStarred() == target) continue;
    picture->SetData(37, target);
    if (picture->IsStarred() == target) Save(*picture);
  }
}

void Library::moveEvent(QVariant eventVariant, int newIndex) {
  const EventHandle story = StoryFromVariant(eventVariant);
  if (!story) return;
  {
    std::lock_guard lock(m_mutex);
    const int row = FindLocked(story.get());
    if (row < 0 || newIndex < 0 || static_cast<std::size_t>(newIndex) > m_events.size()) return;
    if (newIndex == row || newIndex == row + 1) return;
    m_events.erase(m_events.begin() + row);
    const int at = row < newIndex ? newIndex - 1 : newIndex;
    m_events.insert(m_events.begin() + at, story);
    RenumberLocked(static_cast<std::size_t>(std::min(row, at)));
    QueueLocked(Change{Change::Move, row, newIndex, {story}});
  }
  Publish();
  EnqueueCommitEventOrder();
}

int Library::movePictures(QVariant selector, QVariant eventVariant, int newIndex) {
  const EventHandle target = StoryFromVariant(eventVariant);
  if (!target || newIndex < 0 || newIndex > target->GetPictureCount()) return 0;
  return MovePictures(MovablePictures(selector), target, newIndex);
}

int Library::newEvent(QVariant selector, int index) {
  const std::vector<PictureHandle> pictures = MovablePictures(selector);
  if (pictures.empty()) return 0;
  {
    std::lock_guard lock(m_mutex);
    if (index < -1 || (index >= 0 && static_cast<std::size_t>(index) > m_events.size())) return 0;
  }
  const EventHandle story(new Event(this));
  InsertEvent(story, index);
  return MovePictures(pictures, story, 0);
}

std::vector<PictureHandle> Library::MovablePictures(const QVariant& selector) {
  // Pictures of this library's stories only: one without a story is on its
  // way out (deleted) and must not come back.
  std::vector<PictureHandle> pictures = GetSelectedPictures(ToSelectedPictures(selector), false);
  std::erase_if(pictures, [this](const PictureHandle& picture) {
    const EventHandle from = picture ? picture->GetEvent() : EventHandle();
    return !from || from->GetLibrary() != this || picture->IsMarkedForDeletion();
  });
  return pictures;
}

int Library::MovePictures(const std::vector<PictureHandle>& pictures, const EventHandle& target, int newIndex) {
  if (pictures.empty()) return 0;
  std::vector<EventHandle> touched{target};
  for (const PictureHandle& picture : pictures) {
    const EventHandle from = picture->GetEvent();
    if (from && std::find(touched.begin(), touched.end(), from) == touched.end()) touched.push_back(from);
  }
  // The stories' own mutexes keep their lists whole; the library mutex is
  // not held, so that the stories' row notifications reach views without it.
  int index = newIndex;
  for (const PictureHandle& picture : pictures) {
    const EventHandle from = picture->GetEvent();
    if (from) from->TakePicture(picture, from == target ? &index : nullptr);
  }
  target->InsertPictures(pictures, index);
  for (const PictureHandle& picture : pictures) Save(*picture);
  int emptied = 0;
  for (const EventHandle& story : touched) {
    if (story->GetPictureCount() > 0) {
      EnqueueJob([story](Sql& sql) { story->SavePictureOrder(sql); });
      RefreshEvent(story);
    } else {
      RemoveEvent(story);
      EnqueueJob([story](Sql& sql) { DeleteEventRow(story, sql); });
      ++emptied;
    }
  }
  return emptied;
}

void Library::StopImports() { m_importsStopped.store(true); }

bool Library::ImportsStopped() const { return m_importsStopped.load(); }

void Library::ImportDirectory(const fs::path& folder, QObject* receiver, const char* progressSlot,
                              const char* completionSlot, const char* leftOutSlot) {
  auto* worker = new ImportDirectoryWorker(this, folder);
  if (receiver != nullptr && progressSlot != nullptr) {
    connect(worker, SIGNAL(Progress(QVariant, QVariant, QVariant)), receiver, progressSlot);
    if (leftOutSlot != nullptr) {
      connect(worker, SIGNAL(FilesLeftOut(QVariant, QVariant, QVariant)), receiver, leftOutSlot);
    }
    if (completionSlot != nullptr) connect(worker, SIGNAL(ProgressComplete(QVariant)), receiver, completionSlot);
  }
  // The pool deletes the worker on its own thread: it belongs to none, and
  // its signals reach the receiver queued on the receiver's thread.
  worker->moveToThread(nullptr);
  ThreadChecker::HandOff(worker);
  QThreadPool::globalInstance()->start(worker, 0);
}
