#include "pcapp/ui/event_positioners.h"

#include <algorithm>
#include <optional>

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

namespace {

// A Repeater makes the delegates but is not one of the laid-out items.
bool IsRepeater(const QQuickItem* item) { return item->inherits("QQuickRepeater"); }

bool TakesPart(const QQuickItem* item) {
  return item->isVisible() && item->width() > 0 && item->height() > 0;
}

}  // namespace

EventPositioner::EventPositioner(QQuickItem* parent) : QQuickItem(parent) {}

EventPositioner::~EventPositioner() {
  for (const auto& animation : std::as_const(m_animations)) {
    if (animation) animation->stop();
  }
  // The children outlive this part of the object (the item's destructor
  // removes them later) and still signal size and visibility changes.
  for (QQuickItem* child : childItems()) disconnect(child, nullptr, this, nullptr);
}

// QML walks all children by index (getItemByIndex), so the filtered list is
// kept rather than rebuilt per call. It stays valid while the item's child
// list is unchanged: the snapshot shares that list's data, so any change to
// it (a child added, removed or restacked, as a Repeater does on a model
// move) makes the item's list detach and the data pointers differ. Adding or
// removing a child drops the snapshot, so that a burst of new children does
// not copy the list once per child.
const QList<QQuickItem*>& EventPositioner::Children() const {
  const QList<QQuickItem*> now = childItems();
  if (m_childrenValid && now.constData() == m_childSnapshot.constData() && now.size() == m_childSnapshot.size())
    return m_children;
  m_children.clear();
  for (QQuickItem* child : now) {
    if (!IsRepeater(child)) m_children << child;
  }
  m_childSnapshot = now;
  m_childrenValid = true;
  return m_children;
}

void EventPositioner::DropChildren() {
  m_childrenValid = false;
  m_childSnapshot.clear();
}

int EventPositioner::getPositionedItemsCount() {
  FlushLayout();
  return static_cast<int>(m_positioned.size());
}

QQuickItem* EventPositioner::getPositionedItemByIndex(int index) {
  FlushLayout();
  return index >= 0 && index < m_positioned.size() ? m_positioned.at(index) : nullptr;
}

int EventPositioner::getPositionedItemIndex(QQuickItem* item) {
  FlushLayout();
  if (!item) return -1;
  if (m_positionOfStale) {
    m_positionOf.clear();
    m_positionOf.reserve(m_positioned.size());
    for (qsizetype i = 0; i < m_positioned.size(); ++i) m_positionOf.insert(m_positioned.at(i), static_cast<int>(i));
    m_positionOfStale = false;
  }
  return m_positionOf.value(item, -1);
}

int EventPositioner::getAllItemsCount() const { return static_cast<int>(Children().size()); }

QQuickItem* EventPositioner::getItemByIndex(int index) const {
  const QList<QQuickItem*>& items = Children();
  return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

void EventPositioner::relayout() { DoLayout(); }

void EventPositioner::ScheduleLayout() {
  m_dirty = true;
  polish();
}

void EventPositioner::FlushLayout() {
  if (m_dirty && !m_laying) DoLayout();
}

void EventPositioner::updatePolish() { FlushLayout(); }

void EventPositioner::componentComplete() {
  QQuickItem::componentComplete();
  DoLayout();
}

void EventPositioner::DoLayout() {
  if (m_laying) return;  // a placed item's size change comes back here
  m_laying = true;
  m_dirty = false;
  QList<QQuickItem*> items;
  for (QQuickItem* child : Children()) {
    if (TakesPart(child)) items << child;
  }
  m_positioned = items;
  m_positionOfStale = true;
  const QSizeF size = Place(items);
  setImplicitSize(size.width(), size.height());
  m_laidOutBefore = QSet<QQuickItem*>(items.cbegin(), items.cend());
  m_laying = false;
  emit layoutChanged();
}

void EventPositioner::MoveItem(QQuickItem* item, QPointF target, bool moveX, bool moveY) {
  if (!moveX) target.setX(item->x());
  if (!moveY) target.setY(item->y());
  const bool known = m_laidOutBefore.contains(item);
  const int duration = known ? m_moveDuration : m_addDuration;
  QPointer<QAbstractAnimation>& running = m_animations[item];
  if (running && running->state() == QAbstractAnimation::Running) {
    if (duration > 0 && m_animationTargets.value(item) == target) return;
    running->stop();
  }
  delete running;
  if (duration <= 0 || item->position() == target) {
    m_animations.remove(item);
    m_animationTargets.remove(item);
    item->setPosition(target);
    return;
  }
  auto* group = new QSequentialAnimationGroup(this);
  if (known && m_movePause > 0) group->addPause(m_movePause);
  auto* move = new QParallelAnimationGroup(group);
  const QEasingCurve easing(known ? m_moveEasing : m_addEasing);
  for (const char* property : {"x", "y"}) {
    auto* animation = new QPropertyAnimation(item, property, move);
    animation->setDuration(duration);
    animation->setEasingCurve(easing);
    animation->setEndValue(property[0] == 'x' ? target.x() : target.y());
  }
  group->addAnimation(move);
  running = group;
  m_animationTargets.insert(item, target);
  // An ended move holds nothing: a story of thousands would otherwise keep
  // four animation objects for every thumbnail it ever moved.
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void EventPositioner::Watch(QQuickItem* child) {
  if (IsRepeater(child)) return;
  connect(child, &QQuickItem::visibleChanged, this, &EventPositioner::ScheduleLayout);
  connect(child, &QQuickItem::widthChanged, this, &EventPositioner::ScheduleLayout);
  connect(child, &QQuickItem::heightChanged, this, &EventPositioner::ScheduleLayout);
  // Thumbnails tell when what decides their visibility changed.
  const int signal = child->metaObject()->indexOfSignal("layoutVisibilityChanged(bool)");
  if (signal >= 0) {
    const int slot = metaObject()->indexOfMethod("ScheduleLayout()");
    if (slot >= 0) {
      QMetaObject::connect(child, signal, this, slot);
    }
  }
}

void EventPositioner::Forget(QQuickItem* child) {
  disconnect(child, nullptr, this, nullptr);
  if (QPointer<QAbstractAnimation> animation = m_animations.take(child)) {
    animation->stop();
    delete animation;
  }
  m_animationTargets.remove(child);
  m_laidOutBefore.remove(child);
  if (m_positioned.removeAll(child) > 0) m_positionOfStale = true;
}

void EventPositioner::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemChildAddedChange) {
    DropChildren();
    Watch(value.item);
    ScheduleLayout();
  } else if (change == ItemChildRemovedChange) {
    DropChildren();
    Forget(value.item);
    ScheduleLayout();
  }
  QQuickItem::itemChange(change, value);
}

void EventPositioner::setMoveDuration(int value) {
  if (value == m_moveDuration) return;
  m_moveDuration = value;
  emit transitionsChanged();
}

void EventPositioner::setMovePause(int value) {
  if (value == m_movePause) return;
  m_movePause = value;
  emit transitionsChanged();
}

void EventPositioner::setMoveEasing(QEasingCurve::Type value) {
  if (value == m_moveEasing) return;
  m_moveEasing = value;
  emit transitionsChanged();
}

void EventPositioner::setAddDuration(int value) {
  if (value == m_addDuration) return;
  m_addDuration = value;
  emit transitionsChanged();
}

void EventPositioner::setAddEasing(QEasingCurve::Type value) {
  if (value == m_addEasing) return;
  m_addEasing = value;
  emit transitionsChanged();
}

void EventColumn::setSpacing(qreal value) {
  if (value == m_spacing) return;
  m_spacing = value;
  emit spacingChanged();
  ScheduleLayout();
}

QSizeF EventColumn::Place(const QList<QQuickItem*>& items) {
  qreal y = 0;
  qreal width = 0;
  for (QQuickItem* item : items) {
    if (y > 0) y += m_spacing;
    MoveItem(item, QPointF(0, y), false, true);
    y += item->height();
    width = std::max(width, item->width());
  }
  return {width, y};
}

void EventGrid::setColumns(int value) {
  if (value == m_columns) return;
  m_columns = value;
  emit columnsChanged();
  ScheduleLayout();
}

void EventGrid::setSpacing(qreal value) {
  if (value == m_spacing) return;
  m_spacing = value;
  emit spacingChanged();
  ScheduleLayout();
}

void EventGrid::setColumnSpacing(qreal value) {
  if (value == m_columnSpacing) return;
  m_columnSpacing = value;
  emit columnSpacingChanged();
  ScheduleLayout();
}

void EventGrid::setDragState(bool active, int index, int /*row*/, int /*column*/, int cellSize) {
  if (active == m_dragActive && (!active || (index == m_dragIndex && cellSize == m_dragCellSize))) return;
  m_dragActive = active;
  m_dragIndex = active ? index : -1;
  m_dragCellSize = active ? cellSize : 0;
  relayout();
}

QSizeF EventGrid::Place(const QList<QQuickItem*>& items) {
  // The cells in order; an empty optional is the free cell.
  QList<std::optional<QQuickItem*>> cells;
  for (QQuickItem* item : items) cells << item;
  if (m_dragActive) cells.insert(std::clamp<qsizetype>(m_dragIndex, 0, cells.size()), std::nullopt);
  if (cells.isEmpty()) return {0, 0};

  const int columns = std::max(1, m_columns);
  const auto rows = static_cast<int>((cells.size() + columns - 1) / columns);
  QList<qreal> widths(std::min<qsizetype>(columns, cells.size()), 0);
  QList<qreal> heights(rows, 0);
  for (qsizetype i = 0; i < cells.size(); ++i) {
    const QSizeF size = cells[i] ? (*cells[i])->size() : QSizeF(m_dragCellSize, m_dragCellSize);
    widths[i % columns] = std::max(widths[i % columns], size.width());
    heights[i / columns] = std::max(heights[i / columns], size.height());
  }
  QList<qreal> xs(widths.size(), 0);
  for (qsizetype c = 1; c < widths.size(); ++c) xs[c] = xs[c - 1] + widths[c - 1] + m_columnSpacing;
  QList<qreal> ys(rows, 0);
  for (int r = 1; r < rows; ++r) ys[r] = ys[r - 1] + heights[r - 1] + m_spacing;
  for (qsizetype i = 0; i < cells.size(); ++i) {
    if (cells[i]) MoveItem(*cells[i], QPointF(xs[i % columns], ys[i / columns]), true, true);
  }
  return {xs.last() + widths.last(), ys.last() + heights.last()};
}
