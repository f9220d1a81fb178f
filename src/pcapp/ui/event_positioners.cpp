#include "pcapp/ui/event_positioners.h"

#include <algorithm>
#include <optional>

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

#include "pcapp/ui/thumbnail_item.h"

namespace {

// A Repeater makes the delegates but is not one of the laid-out items.
bool IsRepeater(const QQuickItem* item) { return item->inherits("QQuickRepeater"); }

bool TakesPart(const QQuickItem* item) {
  return item->isVisible() && item->width() > 0 && item->height() > 0;
}

// Content hidden to take it out of the scene, or shown to bring it back or to
// lay it out, changes no layout: positioners pass over the visibility changes
// this causes while it counts above 0 (GUI thread only).
int g_sceneToggles = 0;

void SetShown(const QList<QQuickItem*>& parts, bool shown) {
  ++g_sceneToggles;
  for (QQuickItem* part : parts) part->setVisible(shown);
  --g_sceneToggles;
}

}  // namespace

EventPositioner::EventPositioner(QQuickItem* parent) : QQuickItem(parent) {}

EventPositioner::~EventPositioner() {
  LayoutsDue().remove(this);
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

void EventPositioner::stackChildAfter(QQuickItem* child, QQuickItem* sibling) {
  if (child && sibling && child != sibling && child->parentItem() == this && sibling->parentItem() == this)
    child->stackAfter(sibling);
}

void EventPositioner::stackChildBefore(QQuickItem* child, QQuickItem* sibling) {
  if (child && sibling && child != sibling && child->parentItem() == this && sibling->parentItem() == this)
    child->stackBefore(sibling);
}

void EventPositioner::settleLayout() {
  FlushLayoutsWithin();
  FlushLayout();
}

void EventPositioner::ScheduleLayout() {
  m_dirty = true;
  LayoutsDue().insert(this);
  polish();
}

void EventPositioner::FlushLayout() {
  if (m_dirty && !m_laying) DoLayout();
}

QSet<EventPositioner*>& EventPositioner::LayoutsDue() {
  static QSet<EventPositioner*> due;
  return due;
}

void EventPositioner::FlushLayoutsWithin() {
  const QList<EventPositioner*> due = LayoutsDue().values();
  for (EventPositioner* inner : due) {
    if (inner == this || !LayoutsDue().contains(inner)) continue;
    for (const QQuickItem* up = inner->parentItem(); up; up = up->parentItem()) {
      if (up == this) {
        inner->FlushLayout();
        break;
      }
    }
  }
}

void EventPositioner::updatePolish() { FlushLayout(); }

void EventPositioner::componentComplete() {
  QQuickItem::componentComplete();
  DoLayout();
}

void EventPositioner::DoLayout() {
  if (m_laying) return;  // a placed item's size change comes back here
  // A grid laid out only at the next frame would grow its story after the
  // stories below were placed, and move the end of the list once more: the
  // end that a scroll to the end read before.
  if (LaysOutWithinFirst()) FlushLayoutsWithin();
  m_laying = true;
  m_dirty = false;
  LayoutsDue().remove(this);
  // Inside content out of the scene every child reads as hidden: what decides
  // the layout is its visibility as shown, so the hidden parts above this
  // item are shown while the children are taken.
  const QList<QQuickItem*> hidden = HiddenAncestorParts();
  if (!hidden.isEmpty()) SetShown(hidden, true);
  const QList<QQuickItem*> items = TakingPart();
  if (!hidden.isEmpty()) SetShown(hidden, false);
  m_positioned = items;
  m_positionOfStale = true;
  const QSizeF size = Place(items);
  setImplicitSize(size.width(), size.height());
  m_laidOutBefore = QSet<QQuickItem*>(items.cbegin(), items.cend());
  m_laying = false;
  emit layoutChanged();
}

QList<QQuickItem*> EventPositioner::TakingPart() const {
  QList<QQuickItem*> items;
  for (QQuickItem* child : Children()) {
    if (TakesPart(child)) items << child;
  }
  return items;
}

QList<QQuickItem*> EventPositioner::HiddenAncestorParts() {
  QList<QQuickItem*> parts;
  QQuickItem* below = this;  // the item under `child` on the way up
  for (QQuickItem* child = parentItem(); child; below = child, child = child->parentItem()) {
    const auto* owner = qobject_cast<EventPositioner*>(child->parentItem());
    if (!owner) continue;
    const auto found = owner->m_outOfScene.constFind(child);
    if (found == owner->m_outOfScene.constEnd()) continue;
    if (found->contains(below)) parts << below;
  }
  return parts;
}

void EventPositioner::SetChildInScene(QQuickItem* child, bool inScene) {
  if (!child || child->parentItem() != this || IsRepeater(child)) return;
  const auto found = m_outOfScene.find(child);
  if (inScene) {
    if (found == m_outOfScene.end()) return;
    QList<QQuickItem*> parts;
    for (const QPointer<QQuickItem>& part : std::as_const(*found)) {
      if (part && part->parentItem() == child) parts << part;
    }
    m_outOfScene.erase(found);
    SetShown(parts, true);
    // A binding may have shown or hidden a child of a positioner inside
    // meanwhile, which no visibility signal told (the child read as hidden
    // before and after).
    RecheckLayoutsWithin(child);
    return;
  }
  // A visible child's children read as they are set. A positioner's would
  // be forgotten and laid out anew on their way out of the window.
  if (found != m_outOfScene.end() || !child->isVisible() || qobject_cast<EventPositioner*>(child)) return;
  QList<QQuickItem*> parts;
  for (QQuickItem* part : child->childItems()) {
    if (part->isVisible()) parts << part;
  }
  m_outOfScene.insert(child, QList<QPointer<QQuickItem>>(parts.cbegin(), parts.cend()));
  SetShown(parts, false);
  // A hidden item keeps its scene graph nodes, and the renderer still walks
  // them; an item that leaves the window loses them, and one that comes back
  // hidden makes none until it is shown. So the children leave the window
  // for a moment, all of them and in order, which keeps their stacking.
  const QList<QQuickItem*> all = child->childItems();
  ++g_sceneToggles;
  for (QQuickItem* part : all) part->setParentItem(nullptr);
  for (QQuickItem* part : all) part->setParentItem(child);
  --g_sceneToggles;
}

void EventPositioner::RecheckLayoutsWithin(QQuickItem* item) {
  for (QQuickItem* child : item->childItems()) {
    if (auto* positioner = qobject_cast<EventPositioner*>(child)) {
      if (!positioner->m_dirty && positioner->TakingPart() != positioner->m_positioned) positioner->ScheduleLayout();
    }
    RecheckLayoutsWithin(child);
  }
}

void EventPositioner::ChildVisibilityChanged() {
  if (g_sceneToggles == 0) ScheduleLayout();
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

void EventPositioner::StopMove(QQuickItem* item) {
  if (QPointer<QAbstractAnimation> animation = m_animations.take(item)) {
    animation->stop();
    delete animation;
  }
  m_animationTargets.remove(item);
}

void EventPositioner::Watch(QQuickItem* child) {
  if (IsRepeater(child)) return;
  connect(child, &QQuickItem::visibleChanged, this, &EventPositioner::ChildVisibilityChanged);
  connect(child, &QQuickItem::widthChanged, this, &EventPositioner::ScheduleLayout);
  connect(child, &QQuickItem::heightChanged, this, &EventPositioner::ScheduleLayout);
  // Thumbnails tell when what decides their visibility changed.
  if (auto* thumbnail = qobject_cast<ThumbnailItem*>(child)) {
    connect(thumbnail, &ThumbnailItem::layoutVisibilityChanged, this, &EventPositioner::ScheduleLayout);
  }
}

void EventPositioner::Forget(QQuickItem* child) {
  disconnect(child, nullptr, this, nullptr);
  StopMove(child);
  m_laidOutBefore.remove(child);
  // A child that leaves takes its content as it is: it is going away (a
  // Repeater destroys its delegates), and its parts may be going with it.
  m_outOfScene.remove(child);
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
  QHash<QQuickItem*, QQuickItem*> below;
  below.reserve(items.size());
  QQuickItem* previous = nullptr;
  for (QQuickItem* item : items) {
    if (y > 0) y += m_spacing;
    // An item grows at once (a story whose pictures came in), while the
    // items below it move there, animated or not. Those that were right
    // below it before first go to where it now ends, so that none is drawn
    // over it while it moves; an item put in between, or one that came
    // from elsewhere, keeps its whole move.
    if (previous && m_below.value(previous) == item && LaidOutBefore(previous) && LaidOutBefore(item)) {
      const qreal floor = previous->y() + previous->height() + m_spacing;
      if (item->y() < floor) {
        StopMove(item);
        item->setY(std::min(floor, y));
      }
    }
    MoveItem(item, QPointF(0, y), false, true);
    if (previous) below.insert(previous, item);
    previous = item;
    y += item->height();
    width = std::max(width, item->width());
  }
  m_below = std::move(below);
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
