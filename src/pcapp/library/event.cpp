#include "pcapp/library/event.h"

#include <QDate>
#include <QDateTime>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "pcapp/library/internal/apply_slice.h"
#include "pcapp/library/library.h"
#include "pcapp/library/sql.h"
#include "util/log.h"
#include "util/thread_checker.h"

namespace {


const QHash<int, QByteArray>& PictureRoleNames() {
  static const QHash<int, QByteArray> names = {
      {32, "oid"},
      {34, "title"},
      {37, "starred"},
      {38, "url"},
      {39, "lfp"},
      {40, "thumb"},
      {41, "turns"},
      {42, "lambda"},
      {43, "objectPtr"},
      {44, "processing"},
      {45, "caption"},
      {46, "dateString"},
      {47, "iso"},
      {48, "fNumber"},
      {49, "shutterSpeed"},
      {50, "brokenImage"},
      {51, "focalLength"},
      {52, "creativeMode"},
      {53, "manualShutterMode"},
      {54, "manualIsoMode"},
      {55, "ndFilter"},
      {56, "parallaxEnabled"},
      {57, "parallaxSuppressed"},
      {58, "depthType"},
      {59, "processingProgress"},
      {60, "postFilterName"},
  };
  return names;
}

void CheckEventStep(int result, int expected, Sql& sql) {
  if (result != expected) throw SqlError(result, __FILE__, __LINE__, sql.Handle());
}

}  // namespace

void intrusive_ptr_add_ref(Event* event) { event->refCount.fetch_add(1, std::memory_order_relaxed); }

void intrusive_ptr_release(Event* event) {
  if (event->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete event;
}

Event::Event(Library* owner) : library(owner) { Initialize(); }

Event::Event(Library* owner, SqlStatement& statement) : library(owner) {
  eid = statement.ColumnInt(0);
  time = statement.ColumnBytes(1);
  title = statement.ColumnBytes(2);
  collapsed = statement.ColumnInt(3) != 0;
  Initialize();
}

void Event::Initialize() {
  static const int registered = qRegisterMetaType<Picture*>("Picture*");
  (void)registered;
  // Stories made by importers on their own threads still belong to the
  // library's thread, where the views read them.
  if (library != nullptr && library->thread() != thread()) moveToThread(library->thread());
  connect(this, &Event::RemoveRequested, this, &Event::RemoveSync, Qt::QueuedConnection);
}

Event::~Event() {
  // Pictures that outlive the story must not point at it any more.
  for (const PictureHandle& picture : pictures) {
    std::unique_lock l(picture->lock);
    if (picture->event == this) picture->event = nullptr;
  }
}

EventHandle Event::TryRetain() {
  int count = refCount.load(std::memory_order_relaxed);
  while (count > 0) {
    if (refCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return EventHandle(this, false);
  }
  return EventHandle();
}

bool Event::OnModelThread() const { return QThread::currentThread() == thread(); }

int Event::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(shown.size()); }

QVariant Event::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() != 0 || index.row() < 0 ||
      static_cast<std::size_t>(index.row()) >= shown.size()) {
    return QVariant();
  }
  return shown[static_cast<std::size_t>(index.row())]->GetData(role);
}

void Event::fetchMore(const QModelIndex&) {}

bool Event::canFetchMore(const QModelIndex&) const { return false; }

QHash<int, QByteArray> Event::roleNames() const { return PictureRoleNames(); }

bool Event::event(QEvent* e) {
  // A story made by an importer is first touched here, through Qt's queue;
  // before anything of the event is read.
  ThreadChecker::TakeOver(this);
  return QAbstractListModel::event(e);
}

std::string Event::GetTitle() const {
  std::lock_guard l(mutex);
  return title;
}

void Event::SetTitle(const std::string& value) {
  std::lock_guard l(mutex);
  title = value;
}

std::string Event::GetTime() const {
  std::lock_guard l(mutex);
  return time;
}

bool Event::IsCollapsed() const {
  std::lock_guard l(mutex);
  return collapsed;
}

void Event::SetSeeAllPicsFlag() { seeAllPicsFlag = true; }

bool Event::checkForSeeAllPicsFlag() { return seeAllPicsFlag.exchange(false); }

int Event::GetPictureCount() const {
  std::lock_guard l(mutex);
  return static_cast<int>(pictures.size());
}

int Event::GetCountToShow() const {
  return std::max(expectedPictures.load(std::memory_order_relaxed), static_cast<int>(shown.size()));
}

void Event::ExpectPictures(int count) {
  const int before = expectedPictures.exchange(std::max(0, count), std::memory_order_relaxed);
  emit pictureCountChanged();
  // Fewer came than were counted (a failed read): the model may hold them
  // all already.
  if (count < before && library != nullptr) {
    QMetaObject::invokeMethod(
        this, [this] {
          if (GetRow() >= 0 && !IsFilling()) library->StoryFilled();
        },
        Qt::QueuedConnection);
  }
}

bool Event::IsFilling() const {
  return expectedPictures.load(std::memory_order_relaxed) > static_cast<int>(shown.size());
}

PictureHandle Event::GetPictureAt(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= shown.size()) return PictureHandle();
  return shown[static_cast<std::size_t>(index)];
}

QVariant Event::GetData(int role) const {
  switch (role) {
    case 32:
      return GetEid();
    case 34:
      return QString::fromStdString(GetTitle());
    case 35: {
      std::optional<QDate> first;
      std::optional<QDate> last;
      for (const PictureHandle& picture : shown) {
        const QDateTime date = picture->GetDate();
        if (!date.isValid()) continue;
        const QDate day = date.date();
        if (!first || day < *first) first = day;
        if (!last || day > *last) last = day;
      }
      if (!first) return QString();
      QString text = first->toString(QStringLiteral("MMM dd"));
      if (*last != *first) {
        if (last->year() != first->year()) text += first->toString(QStringLiteral(", yyyy"));
        text += " - " + last->toString(QStringLiteral("MMM dd"));
      }
      return text + last->toString(QStringLiteral(", yyyy"));
    }
    case 36:
      return IsCollapsed();
    case 43:
      return QVariant::fromValue(static_cast<QObject*>(const_cast<Event*>(this)));
    default:
      return QVariant();
  }
}

bool Event::SetData(int role, const QVariant& value) {
  if (role == 34 && value.canConvert<QString>()) {
    std::lock_guard l(mutex);
    title = value.toString().toStdString();
    return true;
  }
  if (role == 36 && value.canConvert<bool>()) {
    std::lock_guard l(mutex);
    collapsed = value.toBool();
    return true;
  }
  return false;
}

int Event::FindLocked(const Picture* picture) const {
  const int at = picture->GetRow();
  if (at >= 0 && static_cast<std::size_t>(at) < pictures.size() && pictures[static_cast<std::size_t>(at)] == picture) {
    return at;
  }
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i] == picture) return static_cast<int>(i);
  }
  return -1;
}

void Event::RenumberLocked(std::size_t from) {
  for (std::size_t i = from; i < pictures.size(); ++i) pictures[i]->row.store(static_cast<int>(i));
}

void Event::QueueLocked(Change change) {
  if (!changes.PushLocked(std::move(change), OnModelThread())) return;
  // The story stays alive until the posted call has run. The call is posted
  // under the mutex, which the model's thread takes before anything else, and
  // by name, so that nothing this thread wrote is read there before.
  keepAlive = EventHandle(this);
  ThreadChecker::HandOff(this);
  QMetaObject::invokeMethod(this, "ApplyPostedChanges", Qt::QueuedConnection);
}

void Event::Publish() {
  if (!OnModelThread()) return;
  const EventHandle keep(this);
  changes.Drain(mutex, [this](const Change& change) { Apply(change); });
}

void Event::HoldPicturesUntilShown() { awaitingRow.store(true, std::memory_order_release); }

void Event::RowShown() {
  if (awaitingRow.exchange(false, std::memory_order_acq_rel)) ApplyPostedChanges();
}

void Event::ApplyPostedChanges() {
  // A story held until its row is shown keeps its changes queued and posts
  // no other call meanwhile: RowShown calls again.
  if (awaitingRow.load(std::memory_order_acquire)) {
    EventHandle keep;
    {
      std::lock_guard l(mutex);
      keep.swap(keepAlive);
    }
    return;
  }
  // Posted again for a later turn when this one's slice is spent; the story
  // stays alive and no other call is posted meanwhile. Each picture that
  // comes makes a thumbnail in the views, so a story of many pictures
  // applies what fits in the slice and the rest in later turns.
  if (ApplySlice::Spent()) {
    ApplySlice::Defer(this, [](Event* story) { story->ApplyPostedChanges(); });
    return;
  }
  const ApplySlice::Scope slice;
  EventHandle keep;
  {
    std::lock_guard l(mutex);
    changes.PostedCallArrivedLocked();
    keep.swap(keepAlive);
  }
  if (!changes.DrainUntil(mutex, [this](const Change& change) { Apply(change); }, [] { return ApplySlice::Spent(); }))
    ApplySlice::Defer(this, [](Event* story) { story->ApplyPostedChanges(); });
}

int Event::ShownIndexOf(const Change& change) const {
  // Changes arrive in the order of the list's own, so the index is right but
  // for a list changed behind the model's back; the search covers that.
  const int at = change.first;
  if (at >= 0 && static_cast<std::size_t>(at) < shown.size() &&
      shown[static_cast<std::size_t>(at)] == change.pictures.front()) {
    return at;
  }
  const auto found = std::find(shown.begin(), shown.end(), change.pictures.front());
  return found == shown.end() ? -1 : static_cast<int>(found - shown.begin());
}

void Event::Apply(const Change& change) {
  // The time range is made of the shown pictures' dates. Pictures come and
  // change after the story's row was shown (all of them when the library
  // loads): the row must say when its range is new. A story out of the
  // list (its library may be gone) has no row to tell.
  const QVariant rangeBefore = GetData(35);
  ApplyToShown(change);
  if (library == nullptr || GetRow() < 0 || GetData(35) == rangeBefore) return;
  if (const EventHandle self = TryRetain()) library->RefreshEvent(self);
}

void Event::ApplyToShown(const Change& change) {
  const int countBefore = GetCountToShow();
  const bool filling = IsFilling();
  if (change.kind == Change::Insert) {
    const int first = std::clamp(change.first, 0, static_cast<int>(shown.size()));
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(change.pictures.size()) - 1);
    shown.insert(shown.begin() + first, change.pictures.begin(), change.pictures.end());
    endInsertRows();
  } else {
    const int at = ShownIndexOf(change);
    if (at < 0) return;
    if (change.kind != Change::Remove) {
      const QModelIndex changed = index(at, 0);
      emit dataChanged(changed, changed);
      return;
    }
    beginRemoveRows(QModelIndex(), at, at);
    shown.erase(shown.begin() + at);
    endRemoveRows();
    // A picture taken out of a story still loading is one less to wait for.
    int expected = expectedPictures.load(std::memory_order_relaxed);
    while (expected > 0 && !expectedPictures.compare_exchange_weak(expected, expected - 1, std::memory_order_relaxed)) {
    }
  }
  // Once the model holds what was stored, its rows alone are the count.
  int expected = expectedPictures.load(std::memory_order_relaxed);
  while (expected > 0 && static_cast<int>(shown.size()) >= expected &&
         !expectedPictures.compare_exchange_weak(expected, 0, std::memory_order_relaxed)) {
  }
  if (GetCountToShow() != countBefore) emit pictureCountChanged();
  // A story out of the list has no library to tell (it may be gone).
  if (filling && !IsFilling() && library != nullptr && GetRow() >= 0) library->StoryFilled();
}

void Event::EmitCounts(int starsDelta, int parallaxDelta) {
  if (starsDelta != 0) emit numberStarsChanged(numberStars.fetch_add(starsDelta) + starsDelta);
  if (parallaxDelta != 0) emit numberParallaxChanged(numberParallax.fetch_add(parallaxDelta) + parallaxDelta);
}

void Event::AddPicture(const PictureHandle& picture, int position) { InsertPictures({picture}, position); }

void Event::InsertPictures(const std::vector<PictureHandle>& list, int start) {
  if (list.empty()) return;
  int stars = 0;
  int parallax = 0;
  {
    std::lock_guard l(mutex);
    const int size = static_cast<int>(pictures.size());
    const int first = start < 0 || start > size ? size : start;
    pictures.insert(pictures.begin() + first, list.begin(), list.end());
    for (const PictureHandle& picture : list) {
      // Flags and story pointer change together under the picture's lock, so
      // that a flag set meanwhile is counted by exactly one story.
      std::unique_lock pl(picture->lock);
      picture->event = this;
      if (picture->starred) ++stars;
      if (picture->parallaxEnabled) ++parallax;
    }
    RenumberLocked(static_cast<std::size_t>(first));
    if (library != nullptr) {
      for (const PictureHandle& picture : list) library->RegisterPicture(picture);
    }
    QueueLocked(Change{Change::Insert, first, list});
  }
  EmitCounts(stars, parallax);
  Publish();
}

void Event::TakePicture(const PictureHandle& picture, int* index) { Take(picture, index, false); }

void Event::RemovePicture(const PictureHandle& picture) { Take(picture, nullptr, true); }

void Event::Take(const PictureHandle& picture, int* index, bool unregister) {
  int stars = 0;
  int parallax = 0;
  {
    std::lock_guard l(mutex);
    const int at = FindLocked(picture.get());
    if (at < 0) return;
    if (index != nullptr && at < *index) --*index;
    {
      std::unique_lock pl(picture->lock);
      if (picture->event == this) picture->event = nullptr;
      picture->row.store(-1);
      if (picture->starred) --stars;
      if (picture->parallaxEnabled) --parallax;
    }
    pictures.erase(pictures.begin() + at);
    RenumberLocked(static_cast<std::size_t>(at));
    QueueLocked(Change{Change::Remove, at, {picture}});
  }
  if (unregister && library != nullptr) library->UnregisterPicture(*picture);
  EmitCounts(stars, parallax);
  Publish();
}

void Event::RemoveSync(int pictureId) {
  PictureHandle found;
  {
    std::lock_guard l(mutex);
    for (const PictureHandle& picture : pictures) {
      if (picture->GetPid() == pictureId) {
        found = picture;
        break;
      }
    }
  }
  if (!found) return;
  RemovePicture(found);
  emit RemoveCompleted(pictureId);
}

void Event::NotifyPictureChanged(const Picture& picture) {
  {
    std::lock_guard l(mutex);
    const int at = FindLocked(&picture);
    if (at < 0) return;
    QueueLocked(Change{Change::Update, at, {pictures[static_cast<std::size_t>(at)]}});
  }
  Publish();
}

void Event::OnPictureStarredChanged(bool starred) { EmitCounts(starred ? 1 : -1, 0); }

void Event::OnPictureParallaxChanged(bool enabled) { EmitCounts(0, enabled ? 1 : -1); }

void Event::setPictureData(int row, QString role, QVariant data) {
  const PictureHandle picture = GetPictureAt(row);
  if (!picture) return;
  int number = 0;
  const QByteArray name = role.toUtf8();
  const QHash<int, QByteArray>& names = PictureRoleNames();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (it.value() == name) {
      number = it.key();
      break;
    }
  }
  if (!picture->SetData(number, data)) return;
  try {
    picture->Save();
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "SqlError: %s", e.what());
  }
}

void Event::Commit(Sql& sql) {
  std::lock_guard l(mutex);
  const int storyRow = row.load();
  if (eid.load() != -1) {
    // A stored story's row is the order commit's alone, which writes every
    // story's row in one transaction: this row, read from the list as it is
    // now, may already be that of a move whose order is not written yet,
    // and beside the other stories' stored rows it would put two stories on
    // one row.
    SqlStatement update(sql, "UPDATE events SET title = ?, collapsed = ? WHERE eid = ?");
    CheckEventStep(update.BindText(1, title), kSqlOk, sql);
    CheckEventStep(update.BindInt(2, collapsed ? 1 : 0), kSqlOk, sql);
    CheckEventStep(update.BindInt(3, eid.load()), kSqlOk, sql);
    CheckEventStep(update.Step(), kSqlDone, sql);
    return;
  }
  if (title.empty()) title = "Pictures from " + time.substr(0, time.find(' '));
  SqlStatement insert(sql, "INSERT INTO events(title, collapsed, row) VALUES(?, ?, ?)");
  CheckEventStep(insert.BindText(1, title), kSqlOk, sql);
  CheckEventStep(insert.BindInt(2, collapsed ? 1 : 0), kSqlOk, sql);
  CheckEventStep(insert.BindInt(3, storyRow), kSqlOk, sql);
  CheckEventStep(insert.Step(), kSqlDone, sql);
  const std::int64_t id = sql.LastInsertRowId();
  // A damaged database may have numbered its stories past what an id holds.
  if (id <= 0 || id > std::numeric_limits<int>::max()) throw SqlError(kSqlFull, __FILE__, __LINE__, nullptr);
  // The row exists from here on: a failure below must not insert it again.
  eid.store(static_cast<int>(id));
  SqlStatement select(sql, "SELECT time, title FROM events WHERE eid = ?");
  CheckEventStep(select.BindInt(1, static_cast<int>(id)), kSqlOk, sql);
  CheckEventStep(select.Step(), kSqlRow, sql);
  time = select.ColumnBytes(0);
  title = select.ColumnBytes(1);
}

void Event::SavePictureOrder(Sql& sql) {
  std::lock_guard l(mutex);
  // The whole order or none of it, as for the stories' order: rows written in
  // part, by a kill or a failure half-way, put two pictures on one row.
  try {
    sql.InTransaction([&] {
      SqlStatement update(sql, "UPDATE pictures SET row = ? WHERE pid = ?");
      for (std::size_t i = 0; i < pictures.size(); ++i) {
        const int pid = pictures[i]->GetPid();
        if (pid == -1) continue;
        if (update.Reset() != kSqlOk || update.BindInt(1, static_cast<int>(i)) != kSqlOk ||
            update.BindInt(2, pid) != kSqlOk) {
          throw SqlError(kSqlMisuse, __FILE__, __LINE__, sql.Handle());
        }
        CheckEventStep(update.Step(), kSqlDone, sql);
      }
    });
  } catch (const SqlError& e) {
    KLOG_ERROR(kAppLogModule, "Commit Picture Order failure: %s", e.what());
  }
}
