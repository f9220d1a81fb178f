#include "pcapp/ui/thumbnail_view_manager.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQuickWindow>
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "pcapp/ui/event_positioners.h"
#include "pcapp/ui/thumbnail_item.h"

namespace {

// The QML names are looked up once per type: the index of a property or of a
// function with a given number of arguments, -1 when the type has none.
int CachedIndex(const QMetaObject* meta, const char* name, int arguments) {
  static QHash<QPair<const QMetaObject*, QByteArray>, int> cache;
  const QByteArray key = QByteArray(name) + (arguments < 0 ? "" : "/" + QByteArray::number(arguments));
  const auto found = cache.constFind({meta, key});
  if (found != cache.constEnd()) return *found;
  int index = -1;
  if (arguments < 0) {
    index = meta->indexOfProperty(name);
  } else {
    for (int i = meta->methodCount() - 1; i >= 0 && index < 0; --i) {
      const QMetaMethod method = meta->method(i);
      if (method.name() == name && method.parameterCount() == arguments) index = i;
    }
  }
  cache.insert({meta, key}, index);
  return index;
}

QVariant Read(const QObject* object, const char* name) {
  if (!object) return {};
  const int index = CachedIndex(object->metaObject(), name, -1);
  return index < 0 ? QVariant() : object->metaObject()->property(index).read(object);
}

bool Write(QObject* object, const char* name, const QVariant& value) {
  if (!object) return false;
  const int index = CachedIndex(object->metaObject(), name, -1);
  return index >= 0 && object->metaObject()->property(index).write(object, value);
}

std::optional<int> ReadInt(const QObject* object, const char* name) {
  const QVariant value = Read(object, name);
  switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toInt();
    default:
      return std::nullopt;
  }
}

std::optional<bool> ReadBool(const QObject* object, const char* name) {
  const QVariant value = Read(object, name);
  if (value.metaType().id() != QMetaType::Bool) return std::nullopt;
  return value.toBool();
}

// Calls a function of the object: a QML function (variant arguments and
// result) or a C++ invokable of the story column's positioners (typed ones,
// to which the arguments are converted). An invalid variant when the object
// has no such function or an argument does not convert.
QVariant Call(QObject* object, const char* name, const QVariantList& arguments = {}) {
  constexpr std::size_t kMaxArguments = 3;
  if (!object || arguments.size() > static_cast<qsizetype>(kMaxArguments)) return {};
  const int index = CachedIndex(object->metaObject(), name, static_cast<int>(arguments.size()));
  if (index < 0) return {};
  const QMetaMethod method = object->metaObject()->method(index);
  std::array<QVariant, kMaxArguments> values;
  std::array<QGenericArgument, kMaxArguments> passed;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QMetaType type = method.parameterMetaType(static_cast<int>(i));
    QVariant& value = values[static_cast<std::size_t>(i)];
    if (type.id() == QMetaType::QVariant) {
      value = arguments[i];
      passed[static_cast<std::size_t>(i)] = QGenericArgument("QVariant", &value);
      continue;
    }
    value = arguments[i];
    if (!value.convert(type)) return {};
    passed[static_cast<std::size_t>(i)] = QGenericArgument(type.name(), value.constData());
  }
  const QMetaType returnType = method.returnMetaType();
  QVariant result;
  bool called = false;
  if (returnType.id() == QMetaType::Void) {
    called = method.invoke(object, Qt::DirectConnection, passed[0], passed[1], passed[2]);
  } else if (returnType.id() == QMetaType::QVariant) {
    called = method.invoke(object, Qt::DirectConnection, Q_RETURN_ARG(QVariant, result), passed[0], passed[1], passed[2]);
  } else {
    result = QVariant(returnType);
    called = method.invoke(object, Qt::DirectConnection, QGenericReturnArgument(returnType.name(), result.data()),
                           passed[0], passed[1], passed[2]);
  }
  return called ? result : QVariant();
}

std::optional<int> CallInt(QObject* object, const char* name, const QVariantList& arguments = {}) {
  const QVariant value = Call(object, name, arguments);
  if (!value.isValid() || !value.canConvert<int>() || value.metaType().id() == QMetaType::Bool ||
      value.metaType().id() == QMetaType::QString)
    return std::nullopt;
  return value.toInt();
}

QQuickItem* CallItem(QObject* object, const char* name, const QVariantList& arguments = {}) {
  return qobject_cast<QQuickItem*>(qvariant_cast<QObject*>(Call(object, name, arguments)));
}

QQuickItem* Named(const QVariant& value, const char* objectName) {
  auto* item = qobject_cast<QQuickItem*>(qvariant_cast<QObject*>(value));
  return item && item->objectName() == QLatin1String(objectName) ? item : nullptr;
}

// The child of `parent` that holds `item` (or is it), or null.
QQuickItem* ChildHolding(const QQuickItem* parent, QQuickItem* item) {
  for (; item; item = item->parentItem()) {
    if (item->parentItem() == parent) return item;
  }
  return nullptr;
}

}  // namespace

ThumbnailViewManager::ThumbnailViewManager(QQuickItem* parent) : QQuickItem(parent) {
  m_updateTimer.setSingleShot(true);
  m_updateTimer.setInterval(kMergeInterval);
  connect(&m_updateTimer, &QTimer::timeout, this, &ThumbnailViewManager::slotUpdateTimeout);
}

QVariant ThumbnailViewManager::eventsContainer() const {
  return m_eventsContainer ? QVariant::fromValue<QObject*>(m_eventsContainer.data()) : QVariant();
}

void ThumbnailViewManager::setEventsContainer(const QVariant& value) {
  m_eventsContainer = Named(value, "EventsContainer");
  Rebind();
}

QVariant ThumbnailViewManager::eventsFlickable() const {
  return m_eventsFlickable ? QVariant::fromValue<QObject*>(m_eventsFlickable.data()) : QVariant();
}

void ThumbnailViewManager::setEventsFlickable(const QVariant& value) {
  m_eventsFlickable = Named(value, "EventsFlickable");
  Rebind();
}

void ThumbnailViewManager::Rebind() {
  for (const QMetaObject::Connection& connection : std::as_const(m_bindings)) disconnect(connection);
  m_bindings.clear();
  m_grids.clear();
  m_passedAcross.clear();
  auto* column = qobject_cast<EventPositioner*>(m_eventsContainer.data());
  if (!column || !m_eventsFlickable) return;
  m_bindings << connect(column, &EventPositioner::layoutChanged, this, [this] {
    m_columnLaidOut = true;
    UpdateTextures();
  });
  m_bindings << connect(m_eventsFlickable, &QQuickItem::heightChanged, this, &ThumbnailViewManager::UpdateTextures);
  m_watchedStories.clear();
  m_bindings << connect(column, &QQuickItem::childrenChanged, this, &ThumbnailViewManager::WatchNewStories);
  WatchNewStories();
  const QMetaObject* meta = m_eventsFlickable->metaObject();
  const int contentY = meta->indexOfProperty("contentY");
  const int slot = metaObject()->indexOfMethod("UpdateTextures()");
  if (contentY >= 0 && slot >= 0 && meta->property(contentY).hasNotifySignal()) {
    m_bindings << QMetaObject::connect(m_eventsFlickable, meta->property(contentY).notifySignalIndex(), this, slot);
  }
  UpdateTextures();
}

// Bursts of scrolls and layouts (a zoom lays out every story) give one walk,
// in the polish step before the next frame is drawn. A story that the window
// reaches comes back into the scene at once, so that nothing done before that
// walk (a click, a band, a grab of the window) finds it away.
void ThumbnailViewManager::UpdateTextures() {
  KeepStoriesInScene(false);
  m_texturesDue = true;
  polish();
}

void ThumbnailViewManager::updatePolish() {
  for (int round = 0; round < 3 && m_texturesDue; ++round) {
    m_texturesDue = false;
    KeepStoriesInScene(true);
    WalkTextures();
  }
}

std::optional<ThumbnailViewManager::Window> ThumbnailViewManager::CacheWindow() const {
  QQuickItem* flickable = m_eventsFlickable;
  if (!qobject_cast<EventPositioner*>(m_eventsContainer.data()) || !flickable) return std::nullopt;
  const qreal page = flickable->height();
  const qreal viewTop = flickable->property("contentY").toReal();
  return Window{page, viewTop - m_numPagesToCache * page, viewTop + (m_numPagesToCache + 1) * page};
}

// The renderer walks every node of the scene on every frame of a scroll, so
// a story outside the cache window leaves the scene: it comes back once it
// reaches the window (where its thumbnails take their textures) and goes a
// page beyond it, so that a story at the edge does not come and go. While
// the pointer is held in the list (a band, a drag) none goes: leaving would
// take the grab, and the band finds only what is in the scene. Nor does the
// story with the keyboard focus (a title being edited), which would lose it.
void ThumbnailViewManager::KeepStoriesInScene(bool takeOut) {
  const std::optional<Window> window = CacheWindow();
  if (!window) return;
  auto* column = qobject_cast<EventPositioner*>(m_eventsContainer.data());
  const qreal outTop = window->top - window->page;
  const qreal outBottom = window->bottom + window->page;
  QQuickWindow* scene = this->window();
  takeOut = takeOut && !(scene && m_eventsFlickable->isAncestorOf(scene->mouseGrabberItem()));
  const QQuickItem* focused = scene ? ChildHolding(column, scene->activeFocusItem()) : nullptr;
  const int stories = column->getAllItemsCount();
  for (int s = 0; s < stories; ++s) {
    QQuickItem* story = column->getItemByIndex(s);
    if (!story || !story->isVisible() || story->objectName() != QLatin1String("Event")) continue;
    const qreal storyTop = story->y();
    const qreal storyBottom = storyTop + story->height();
    if (!column->ChildInScene(story)) {
      if (storyTop <= window->bottom && storyBottom >= window->top) column->SetChildInScene(story, true);
    } else if (takeOut && story != focused && (storyTop > outBottom || storyBottom < outTop)) {
      column->SetChildInScene(story, false);
    }
  }
}

void ThumbnailViewManager::WatchNewStories() {
  auto* column = qobject_cast<EventPositioner*>(m_eventsContainer.data());
  if (!column) return;
  for (QQuickItem* story : column->childItems()) {
    if (story->objectName() != QLatin1String("Event")) continue;
    QPointer<QQuickItem>& watched = m_watchedStories[story];
    if (watched) continue;
    watched = story;
    if (auto* grid = qobject_cast<EventPositioner*>(CallItem(story, "getGridRef")))
      connect(grid, &QQuickItem::childrenChanged, this, &ThumbnailViewManager::ReleaseNewThumbnailFarAway,
              Qt::UniqueConnection);
  }
}

// A story's pictures come one by one while it is made, most of a large
// library's far below the page: the thumbnail just added there waits for its
// picture until the window comes near (it loads when a walk holds it).
void ThumbnailViewManager::ReleaseNewThumbnailFarAway() {
  auto* grid = qobject_cast<QQuickItem*>(sender());
  auto* column = qobject_cast<EventPositioner*>(m_eventsContainer.data());
  const std::optional<Window> window = CacheWindow();
  if (!grid || !column || !window || grid->childItems().isEmpty()) return;
  auto* thumbnail = qobject_cast<ThumbnailItem*>(grid->childItems().constLast());
  QQuickItem* story = ChildHolding(column, grid);
  if (!thumbnail || !story || !thumbnail->TextureHeld()) return;
  const bool far = !column->ChildInScene(story) || story->y() > window->bottom ||
                   story->y() + story->height() < window->top;
  if (far) thumbnail->SetTextureHeld(false);
}

// Whether a story of the column lies across the cache window around
// viewTop, in whole pixels as the passes read them.
bool ThumbnailViewManager::AcrossWindow(int y, int height, int viewTop, int page) const {
  const int n = m_numPagesToCache;
  const int top = std::max(0, viewTop - n * page);
  return y <= viewTop + (n + 1) * page && y + height >= top;
}

// Every thumbnail of every story, once per frame while scrolling: plain
// reads of C++ items, no QML calls but the one that finds a story's grid.
// After a layout of the column, a story that came into the cache window or
// left it since the last pass (one that grew as its pictures came in at
// start-up, or moved) gets a pass at once: the passes that the thumbnails
// schedule wait for a pause in their requests, which does not come while a
// large library is still being built. Scrolling leaves the passes to the
// view, as before: a pass on every frame would cost the scroll its frames.
void ThumbnailViewManager::WalkTextures() {
  const std::optional<Window> window = CacheWindow();
  if (!window) return;
  auto* column = qobject_cast<EventPositioner*>(m_eventsContainer.data());
  const qreal top = window->top;
  const qreal bottom = window->bottom;
  const int viewTop = ViewTop();
  const int page = static_cast<int>(window->page);
  bool passDue = false;
  const bool laidOut = std::exchange(m_columnLaidOut, false);
  const int stories = column->getAllItemsCount();
  for (int s = 0; s < stories; ++s) {
    QQuickItem* story = column->getItemByIndex(s);
    if (!story || story->objectName() != QLatin1String("Event")) continue;
    if (laidOut && !passDue && story->isVisible()) {
      const bool across =
          AcrossWindow(static_cast<int>(story->y()), static_cast<int>(story->height()), viewTop, page);
      const auto passed = m_passedAcross.constFind(story);
      passDue = passed == m_passedAcross.constEnd() ? across : *passed != across;
    }
    GridThumbnails& entry = m_grids[story];
    if (!entry.grid) {
      entry = {};
      entry.grid = qobject_cast<EventPositioner*>(CallItem(story, "getGridRef"));
      if (!entry.grid) continue;
      // A story that lays its thumbnails out again may move them across
      // the window's edges without the column moving.
      connect(entry.grid, &EventPositioner::layoutChanged, this, &ThumbnailViewManager::UpdateTextures,
              Qt::UniqueConnection);
    }
    EventPositioner* grid = entry.grid;
    // The grid's thumbnails, found again only when its children changed:
    // the snapshot shares the grid's child list until that changes.
    const QList<QQuickItem*> children = grid->childItems();
    if (children.constData() != entry.children.constData() || children.size() != entry.children.size()) {
      entry.children = children;
      entry.thumbnails.clear();
      entry.allReleased = false;
      for (QQuickItem* child : children)
        if (auto* thumbnail = qobject_cast<ThumbnailItem*>(child)) entry.thumbnails.push_back(thumbnail);
    }
    const bool shown = story->isVisible() && grid->isVisible();
    const qreal gridTop = shown ? grid->mapToItem(column, QPointF(0, 0)).y() : 0;
    if (entry.allReleased && (!shown || gridTop > bottom || gridTop + grid->height() < top)) continue;
    bool anyHeld = false;
    for (ThumbnailItem* thumbnail : entry.thumbnails) {
      const qreal y = gridTop + thumbnail->y();
      const bool held = shown && thumbnail->isVisible() && y <= bottom && y + thumbnail->height() >= top;
      thumbnail->SetTextureHeld(held);
      anyHeld = anyHeld || held;
    }
    entry.allReleased = !anyHeld;
  }
  if (passDue) updateView(viewTop, false);
}

int ThumbnailViewManager::ViewTop() const { return ReadInt(m_eventsFlickable, "contentY").value_or(0); }

void ThumbnailViewManager::Shrink(ThumbnailItem* thumbnail, int offScreenSrcSize) {
  if (thumbnail->status() == ThumbnailItem::Loading && thumbnail->sourceSize().width() == offScreenSrcSize) return;
  thumbnail->RequestSourceSize(offScreenSrcSize, false);
}

void ThumbnailViewManager::updateView(int viewTopPosition) { updateView(viewTopPosition, false); }

void ThumbnailViewManager::updateView(int viewTopPosition, bool fullSweep) {
  QQuickItem* column = m_eventsContainer;
  if (!column) return;
  const int thumbnailSize = ReadInt(column, "thumbnailSize").value_or(0);
  const int thumbSrcSize = ReadInt(column, "thumbSrcSize").value_or(0);
  const int offScreenSrcSize = ReadInt(column, "offScreenSrcSize").value_or(0);
  const int stories = CallInt(column, "getPositionedItemsCount").value_or(0);
  const int columns = ReadInt(column, "eventNumColumns").value_or(0);
  m_cachedItems.clear();
  m_visibleItems.clear();

  const int pageHeight = ReadInt(m_eventsFlickable, "height").value_or(0);
  const int n = m_numPagesToCache;
  int cacheTop = viewTopPosition - n * pageHeight;
  if (cacheTop <= 0) cacheTop = 0;
  const int cacheBottom = viewTopPosition + (n + 1) * pageHeight;
  const int viewBottom = viewTopPosition + pageHeight;

  for (int s = 0; s < stories; ++s) {
    QQuickItem* story = CallItem(column, "getPositionedItemByIndex", {s});
    if (!story) continue;
    QQuickItem* grid = CallItem(story, "getGridRef");
    const std::optional<int> y = ReadInt(story, "y");
    const std::optional<int> height = ReadInt(story, "height");
    if (!grid || !y || !height) continue;
    const bool hasVisibleContents = ReadBool(story, "hasVisibleContents").value_or(false);
    const bool expanded = ReadBool(story, "expanded").value_or(false);
    const bool old = ReadBool(story, "inCacheWindow").value_or(false);
    const bool inWindow = hasVisibleContents && expanded && *y <= cacheBottom && *y + *height >= cacheTop;
    if (hasVisibleContents) m_passedAcross.insert(story, AcrossWindow(*y, *height, viewTopPosition, pageHeight));
    if (inWindow != old) Write(story, "inCacheWindow", inWindow);
    if (!inWindow && !old && !fullSweep) continue;

    const int count = CallInt(grid, "getPositionedItemsCount").value_or(0);
    if (!inWindow) {
      for (int i = 0; i < count; ++i)
        if (auto* thumbnail = qobject_cast<ThumbnailItem*>(CallItem(grid, "getPositionedItemByIndex", {i})))
          Shrink(thumbnail, offScreenSrcSize);
      continue;
    }
    const int rows = columns > 0 ? (count + columns - 1) / columns : 0;
    const int gridTop = *y + static_cast<int>(grid->y());
    for (int r = 0; r < rows; ++r) {
      const int first = r * columns;
      QQuickItem* head = CallItem(grid, "getPositionedItemByIndex", {first});
      const std::optional<int> headY = ReadInt(head, "y");
      if (!head || !headY) continue;
      const int rowTop = gridTop + *headY;
      const int rowBottom = rowTop + thumbnailSize;
      const bool visible = rowTop <= viewBottom && rowBottom >= viewTopPosition;
      const bool cached = rowTop <= cacheBottom && rowBottom >= cacheTop;
      for (int i = first; i < std::min(first + columns, count); ++i) {
        auto* thumbnail = qobject_cast<ThumbnailItem*>(i == first ? head : CallItem(grid, "getPositionedItemByIndex", {i}));
        if (!thumbnail) continue;
        if (visible)
          m_visibleItems.emplace_back(thumbnail);
        else if (cached)
          m_cachedItems.emplace_back(thumbnail);
        else
          Shrink(thumbnail, offScreenSrcSize);
      }
    }
  }

  // The visible rows last (each list from its end), so that they load first.
  for (auto* list : {&m_cachedItems, &m_visibleItems}) {
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
      ThumbnailItem* thumbnail = *it;
      if (!thumbnail) continue;
      if (thumbnail->status() == ThumbnailItem::Loading && thumbnail->sourceSize().width() == thumbSrcSize)
        thumbnail->Boost();
      else
        thumbnail->RequestSourceSize(thumbSrcSize, true);
    }
    list->clear();
  }
}

void ThumbnailViewManager::scheduleUpdate(bool full, int timeout) {
  if (full) m_fullSweepPending = true;
  if (timeout > 0 && timeout != kMergeInterval) {
    m_updateTimer.stop();
    m_updateTimer.setInterval(timeout);
  }
  m_updateTimer.start();
}

void ThumbnailViewManager::slotUpdateTimeout() {
  updateView(ViewTop(), m_fullSweepPending);
  m_fullSweepPending = false;
  m_updateTimer.setInterval(kMergeInterval);
}

void ThumbnailViewManager::updateThumbSizeSync(int viewTopPosition, int newThumbSize) {
  QQuickItem* column = m_eventsContainer;
  if (!column) return;
  const int pageHeight = ReadInt(m_eventsFlickable, "height").value_or(0);
  const int columnHeight = ReadInt(column, "height").value_or(0);
  const int stories = CallInt(column, "getPositionedItemsCount").value_or(0);
  const int columns = CallInt(column, "getNumColForThumbSize", {newThumbSize}).value_or(0);
  const int n = m_numPagesToCache;
  int top = viewTopPosition - n * pageHeight;
  if (top <= 0) top = 0;
  int bottom = std::min(viewTopPosition + (n + 1) * pageHeight, columnHeight);
  for (int s = 0; s < stories; ++s) {
    QQuickItem* story = CallItem(column, "getPositionedItemByIndex", {s});
    const std::optional<int> y = ReadInt(story, "y");
    const std::optional<int> height = ReadInt(story, "height");
    if (!story || !y || !height) continue;
    if (*y > bottom) break;
    if (!ReadBool(story, "hasVisibleContents").value_or(false) || !ReadBool(story, "expanded").value_or(false) ||
        *y + *height < top)
      continue;
    const int offset = CallInt(story, "getHeightOffset", {columns, newThumbSize}).value_or(0);
    // A story that gets shorter brings more of the column into the window.
    if (offset < 0) bottom = std::min(bottom - offset, columnHeight);
    Write(story, "thumbSize", newThumbSize);
  }
}

void ThumbnailViewManager::updateStarMode(bool inStarMode) { UpdateMode(Mode::Star, inStarMode); }

void ThumbnailViewManager::updateParallaxMode(bool inParallaxMode) { UpdateMode(Mode::Parallax, inParallaxMode); }

void ThumbnailViewManager::UpdateMode(Mode mode, bool on) {
  QQuickItem* column = m_eventsContainer;
  if (!column) return;
  const int offScreenSrcSize = ReadInt(column, "offScreenSrcSize").value_or(0);
  const int stories = CallInt(column, "getAllItemsCount").value_or(0);
  for (int s = 0; s < stories; ++s) {
    QQuickItem* story = CallItem(column, "getItemByIndex", {s});
    if (!story || story->objectName() != QLatin1String("Event")) continue;
    QQuickItem* grid = CallItem(story, "getGridRef");
    if (!grid) continue;
    const int count = CallInt(grid, "getAllItemsCount").value_or(0);
    for (int i = 0; i < count; ++i) {
      QQuickItem* item = CallItem(grid, "getItemByIndex", {i});
      auto* thumbnail = qobject_cast<ThumbnailItem*>(item);
      if (!thumbnail || thumbnail->objectName() != QLatin1String("ImageThumbnail")) continue;
      const bool flag = mode == Mode::Star ? thumbnail->star() : thumbnail->showParallaxIcon();
      const bool enabled = !(on && !flag);
      thumbnail->setThumbnailEnabled(enabled);
      if (enabled) continue;
      if (thumbnail->selected()) Call(thumbnail, "setSelected", {false});
      if (thumbnail->sourceSize().width() > offScreenSrcSize) Shrink(thumbnail, offScreenSrcSize);
    }
    Call(grid, "relayout");
  }
  Call(column, "relayout");
  updateView(ViewTop(), true);
}
