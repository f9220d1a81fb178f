/*
 * Keeps a list of guarded pointers to the selected QML items beside a hash of the same items by
 * address; adding, removing and clearing change both together. The list stays in selection order
 * until an operation that needs picture order sorts it in place, so methods that read its front or
 * back without sorting can answer differently before and after. Items are reached by property and
 * function names at run time, so a renamed one shows up as a missing value or a call that does
 * nothing, not as a build error.
 */
#include "pcapp/ui/select_helper.h"

#include <QQuickWindow>
#include <algorithm>
#include <limits>
#include <optional>

#include "lfe/lfp/lfp.h"
#include "lfe/lfp/master_document.h"
#include "pcapp/ui/scene_query.h"

namespace {

// The picture of a thumbnail item's "picturePtr"; null for anything else.
Picture* PictureOf(const QObject* item) {
  if (!item) return nullptr;
  const QVariant value = item->property("picturePtr");
  // The type must match exactly, which also turns away the invalid variant of an item without this
  // property.
  if (value.metaType() != QMetaType::fromType<Picture*>()) return nullptr;
  return value.value<Picture*>();
}

// Zero is a real index, so a missing or non-numeric property gives nullopt rather than 0.
std::optional<int> IntOf(const QObject* item, const char* name) {
  if (!item) return std::nullopt;
  bool ok = false;
  const int value = item->property(name).toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

QQuickItem* ItemOf(const QVariant& value) { return qobject_cast<QQuickItem*>(qvariant_cast<QObject*>(value)); }

// Calls a QML function; an invalid variant when it could not be called.
QVariant CallFunction(QObject* object, const char* name) {
  QVariant result;
  // A direct connection runs the function before invokeMethod returns; a queued call could not
  // hand back a result.
  if (!object || !QMetaObject::invokeMethod(object, name, Qt::DirectConnection, Q_RETURN_ARG(QVariant, result)))
    return {};
  return result;
}

// The selection order: live items with a picture by picture order, then
// live items without one, then null entries.
bool SelectionOrder(const QPointer<QQuickItem>& a, const QPointer<QQuickItem>& b) {
  // Two null entries compare as equal, which keeps this a strict weak ordering as std::stable_sort
  // requires.
  if (!a || !b) return a && !b;
  const Picture* pa = PictureOf(a);
  const Picture* pb = PictureOf(b);
  if (pa && pb) return Picture::ComparePictures(*pa, *pb);
  return pa && !pb;
}

}  // namespace

SelectHelper::SelectHelper(QQuickItem* parent) : QQuickItem(parent) {}

void SelectHelper::SortIfNeeded() {
  if (!m_needsSort) return;
  std::stable_sort(m_selection.begin(), m_selection.end(), SelectionOrder);
  m_needsSort = false;
}

// The guarded pointer tells a live member from a destroyed one whose address
// a new item took.
bool SelectHelper::Contains(const QObject* object) const {
  if (!object) return false;
  const auto found = m_members.constFind(object);
  return found != m_members.constEnd() && found->data() == object;
}

// Callers check Contains first: deselectItem erases a single list entry, so a duplicate would stay
// behind. The insert replaces a stale hash entry left by a destroyed item at the same address.
// Sending sizeChanged is left to the caller.
void SelectHelper::Append(QQuickItem* item) {
  m_selection.emplace_back(item);
  m_members.insert(item, item);
  m_needsSort = true;
}

template <typename Predicate>
bool SelectHelper::AnyPicture(Predicate predicate) const {
  return std::any_of(m_selection.begin(), m_selection.end(), [&](const QPointer<QQuickItem>& entry) {
    const Picture* picture = PictureOf(entry);
    return picture && predicate(*picture);
  });
}

void SelectHelper::selectItemsInArea(const QVariant& selectionArea, const QString& selectableTypeName,
                                     bool clearPrevious) {
  // The clear happens before the area is checked, so a value that is no item in a window still
  // empties the selection.
  if (clearPrevious) clearSelection();
  QQuickItem* area = ItemOf(selectionArea);
  if (!area || !area->window()) return;
  // Both sides are compared in scene coordinates, so the area and the thumbnails may have
  // different parents.
  const QRectF sceneRect = area->mapRectToScene(area->boundingRect());
  bool appended = false;
  for (QQuickItem* item : SceneQuery::ItemsMeeting(area->window()->contentItem(), sceneRect)) {
    if (item->objectName() != selectableTypeName || !item->isVisible()) continue;
    // An item without a bool "selected" is passed over, and so is one already marked selected;
    // neither has its "select" called.
    const QVariant selected = item->property("selected");
    if (selected.metaType().id() != QMetaType::Bool || selected.toBool()) continue;
    // The thumbnail refuses while its story hides its thumbnails.
    if (!CallFunction(item, "select").toBool() || Contains(item)) continue;
    Append(item);
    appended = true;
  }
  // One signal covers the whole area, and none is sent when nothing was added.
  if (appended) emit sizeChanged();
}

void SelectHelper::clearSelection() {
  if (m_selection.empty()) return;
  // The entries are moved out and the state emptied before any "deselect" runs, so QML code that
  // calls back into this object meets an empty selection and cannot disturb the loop.
  const std::vector<QPointer<QQuickItem>> entries = std::move(m_selection);
  m_selection.clear();
  m_members.clear();
  m_needsSort = false;
  for (const QPointer<QQuickItem>& entry : entries)
    if (entry) QMetaObject::invokeMethod(entry.data(), "deselect", Qt::DirectConnection);
  emit sizeChanged();
}

// The items keep their own "selected" state, so selectItemsInArea passes over one that is still
// marked.
void SelectHelper::clear() {
  if (m_selection.empty()) return;
  m_selection.clear();
  m_members.clear();
  m_needsSort = false;
  emit sizeChanged();
}

void SelectHelper::selectItem(const QVariant& item) {
  QQuickItem* object = ItemOf(item);
  if (!object) return;
  if (!Contains(object)) Append(object);
  // Sent even when the item was already in, so the signal does not prove that the size changed.
  emit sizeChanged();
}

void SelectHelper::deselectItem(const QVariant& item) {
  QQuickItem* object = ItemOf(item);
  if (!object) return;
  // The hash tells whether there is anything to remove; the list is walked only then.
  if (Contains(object)) {
    const auto found = std::find_if(m_selection.begin(), m_selection.end(),
                                    [&](const QPointer<QQuickItem>& entry) { return entry.data() == object; });
    if (found != m_selection.end()) m_selection.erase(found);
    m_members.remove(object);
    m_needsSort = true;
  }
  emit sizeChanged();
}

QUrl SelectHelper::getThumbnail(qint32 index) {
  // The count includes null entries and items without a picture, so an index can pass this check
  // and still give an empty URL.
  if (index < 0 || index >= getNumberOfSelectedItems()) return {};
  SortIfNeeded();
  const Picture* picture = PictureOf(m_selection[static_cast<std::size_t>(index)]);
  return picture ? picture->GetThumbnailUrl() : QUrl();
}

int SelectHelper::getTurns(qint32 index) {
  if (index < 0 || index >= getNumberOfSelectedItems()) return 0;
  SortIfNeeded();
  const Picture* picture = PictureOf(m_selection[static_cast<std::size_t>(index)]);
  return picture ? picture->GetTurns() : 0;
}

bool SelectHelper::hasUnstarredPicture() const {
  return AnyPicture([](const Picture& p) { return !p.IsStarred(); });
}

bool SelectHelper::hasProcessingPicture() const {
  return AnyPicture([](const Picture& p) { return p.IsProcessing(); });
}

bool SelectHelper::hasDisabledPicture() const {
  // Either condition is enough: a picture with parallax enabled but suppressed counts as disabled.
  return AnyPicture([](const Picture& p) { return p.IsParallaxSuppressed() || !p.IsParallaxEnabled(); });
}

// True as soon as one picture has finished importing, even while others have not.
bool SelectHelper::hasImportedPicture() const {
  return AnyPicture([](const Picture& p) { return !p.IsImporting(); });
}

QString SelectHelper::getMetadata() const {
  if (m_selection.empty()) return {};
  // Nothing is sorted here, so the front is the entry selected first unless an earlier call has
  // sorted the list.
  const Picture* picture = PictureOf(m_selection.front());
  if (!picture) return {};
  try {
    const std::filesystem::path path = picture->GetLfpPath();
    if (path.empty()) return {};
    LFEIO::Lfp lfp(path);
    lfp.Load();
    QString text = QString::fromStdString(LFEIO::ReadFrameMetadata(lfp));
    text.replace(QLatin1Char('\t'), QLatin1String("    "));
    return text;
  } catch (...) {
    // Any failure to read the file shows no metadata.
    return {};
  }
}

QString SelectHelper::getFilePath() const {
  if (m_selection.empty()) return {};
  const Picture* picture = PictureOf(m_selection.front());
  return picture ? QString::fromStdString(picture->GetLfpPath().string()) : QString();
}

void SelectHelper::openFirstPicture() {
  if (m_selection.empty()) return;
  SortIfNeeded();
  if (QQuickItem* first = m_selection.front())
    QMetaObject::invokeMethod(first, "setPicture", Qt::DirectConnection);
}

void SelectHelper::rotatePictures(bool clockwise) {
  for (const QPointer<QQuickItem>& entry : m_selection) {
    Picture* picture = PictureOf(entry);
    if (!picture) continue;
    // Clockwise takes one turn off, the other way adds one. The C++ remainder keeps the sign,
    // hence the added 4: from 0 clockwise, -1 becomes 3; from 3 the other way, 4 becomes 0.
    const int turns = ((picture->GetTurns() + (clockwise ? -1 : 1)) % 4 + 4) % 4;
    picture->SetTurns(turns);
    picture->Save();
  }
}

void SelectHelper::markPicturesInDrag(bool inDrag) {
  for (const QPointer<QQuickItem>& entry : m_selection)
    if (entry) entry->setProperty("beingDragged", inDrag);
}

bool SelectHelper::okToSplitFromEvent(int eventIndex, int eventNumPics) const {
  if (m_selection.empty()) return false;
  // A count that differs from the story's is enough for a yes. With equal counts, one live entry
  // from elsewhere is needed: 4 selected out of a story of 4 give false if all are its own.
  if (getNumberOfSelectedItems() != eventNumPics) return true;
  return std::any_of(m_selection.begin(), m_selection.end(), [&](const QPointer<QQuickItem>& entry) {
    // A missing index is nullopt, which differs from every int, so that entry counts as coming
    // from another story.
    return entry && IntOf(entry, "parentEventIndex") != eventIndex;
  });
}

bool SelectHelper::isPositionInContiguousSelection(int, int pic) const {
  // The live front entry supplies the story and ensures that low and high receive real values in
  // the loop.
  if (m_selection.size() < 2 || !m_selection.front()) return false;
  const std::optional<int> story = IntOf(m_selection.front(), "parentEventIndex");
  int low = std::numeric_limits<int>::max();
  int high = std::numeric_limits<int>::min();
  for (const QPointer<QQuickItem>& entry : m_selection) {
    if (!entry) continue;
    if (IntOf(entry, "parentEventIndex") != story) return false;
    const std::optional<int> index = IntOf(entry, "indexInEvent");
    if (!index) return false;
    low = std::min(low, *index);
    high = std::max(high, *index);
  }
  // Indices 3, 2, 4 give low 2 and high 4, a span of 3 that equals the count, so positions 2 to 5
  // are inside, 5 being just after the last. Indices 2 and 4 span 3 with a count of 2 and fail.
  // The wider type keeps the span from overflowing.
  return static_cast<long long>(m_selection.size()) == static_cast<long long>(high) - low + 1 && low <= pic &&
         pic <= high + 1;
}

void SelectHelper::setSelectedEventsToAnimateChanges() {
  // Each story is gathered once, however many of its pictures are selected, and called after the
  // walk, so its function cannot disturb the loop over the selection.
  std::vector<QObject*> stories;
  for (const QPointer<QQuickItem>& entry : m_selection) {
    if (!entry) continue;
    QObject* story = qvariant_cast<QObject*>(entry->property("parentEvent"));
    if (story && std::find(stories.begin(), stories.end(), story) == stories.end()) stories.push_back(story);
  }
  for (QObject* story : stories) QMetaObject::invokeMethod(story, "animateChanges", Qt::DirectConnection);
}

// The back is the entry selected last, or the last in picture order once something has sorted the
// list.
QQuickItem* SelectHelper::getCurrentSelectedEvent() const {
  if (m_selection.empty() || !m_selection.back()) return nullptr;
  return ItemOf(m_selection.back()->property("parentEvent"));
}

QQuickItem* SelectHelper::getCurrentSelectedPicture() const {
  return m_selection.empty() ? nullptr : m_selection.back().data();
}

// Adds to whatever the vector already holds and then sorts all of it, so pass an empty vector to
// get the selection alone.
void SelectHelper::GetSelectedPictures(std::vector<PictureHandle>& pictures, bool excludeParallaxEnabled) {
  for (const QPointer<QQuickItem>& entry : m_selection) {
    Picture* picture = PictureOf(entry);
    if (!picture || (excludeParallaxEnabled && picture->IsParallaxEnabled())) continue;
    pictures.emplace_back(picture);
  }
  std::stable_sort(pictures.begin(), pictures.end(), [](const PictureHandle& a, const PictureHandle& b) {
    return Picture::ComparePictures(*a, *b);
  });
}

std::vector<int> SelectHelper::GetSelectedPids() {
  std::vector<PictureHandle> pictures;
  GetSelectedPictures(pictures, false);
  std::vector<int> pids;
  pids.reserve(pictures.size());
  for (const PictureHandle& picture : pictures) pids.push_back(picture->GetPid());
  return pids;
}

bool SelectHelper::IsSelected(const QObject* object) const { return Contains(object); }

int SelectHelper::GetLastSelectedEventIndex() {
  if (m_selection.empty()) return -1;
  SortIfNeeded();
  // A last entry that is null or has no index gives -1 too, the same answer as an empty selection.
  return IntOf(m_selection.back(), "parentEventIndex").value_or(-1);
}
