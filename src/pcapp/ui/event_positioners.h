#pragma once

// The positioners of the library view: EventColumn stacks the stories,
// EventGrid lays a story's thumbnails out in rows. Both lay out their visible
// children that have a size, in child order (a Repeater among the children is
// not laid out and not counted), and let QML read the result: the laid-out
// items in order, an item's place, and all children.
//
// The first layout runs when the item is complete. A layout is due when a child comes or goes, changes its visibility or size,
// or (a thumbnail) says its layout visibility changed; it runs before the
// next frame, at once through relayout(), or before any getter answers, so
// what QML reads is always the current layout. layoutChanged() follows every
// layout run.
//
// Moves can be animated: with moveDuration above 0 an item that changes place
// is animated there (after movePause, with moveEasing); an item laid out for
// the first time uses the add settings the same way. A duration of 0 places
// items at once.
//
// A child can be taken out of the scene (SetChildInScene): its own children
// are hidden and their scene graph nodes dropped, while the child itself
// stays visible, laid out and answered for as before, and positioners inside
// it keep laying out their children as shown.

#include <QEasingCurve>
#include <QHash>
#include <QList>
#include <QSet>
#include <QPointer>
#include <QQuickItem>

class QAbstractAnimation;

class EventPositioner : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(int moveDuration READ moveDuration WRITE setMoveDuration NOTIFY transitionsChanged)
  Q_PROPERTY(int movePause READ movePause WRITE setMovePause NOTIFY transitionsChanged)
  Q_PROPERTY(QEasingCurve::Type moveEasing READ moveEasing WRITE setMoveEasing NOTIFY transitionsChanged)
  Q_PROPERTY(int addDuration READ addDuration WRITE setAddDuration NOTIFY transitionsChanged)
  Q_PROPERTY(QEasingCurve::Type addEasing READ addEasing WRITE setAddEasing NOTIFY transitionsChanged)

 public:
  explicit EventPositioner(QQuickItem* parent = nullptr);
  ~EventPositioner() override;

  Q_INVOKABLE int getPositionedItemsCount();
  // The laid-out item at a layout position, null outside the range.
  Q_INVOKABLE QQuickItem* getPositionedItemByIndex(int index);
  // An item's layout position, -1 when it is not laid out.
  Q_INVOKABLE int getPositionedItemIndex(QQuickItem* item);
  Q_INVOKABLE int getAllItemsCount() const;
  Q_INVOKABLE QQuickItem* getItemByIndex(int index) const;
  Q_INVOKABLE void relayout();
  // Lays out now what is due here or in the positioners within (which lay
  // out at the next frame otherwise), so that the size read next is the one
  // drawn.
  Q_INVOKABLE void settleLayout();
  // Moves a child right after (or before) another child in the child order,
  // which is the layout order; nothing unless both are children.
  Q_INVOKABLE void stackChildAfter(QQuickItem* child, QQuickItem* sibling);
  Q_INVOKABLE void stackChildBefore(QQuickItem* child, QQuickItem* sibling);

  // Takes a child's content out of the scene graph (false) or brings it back
  // (true). Out of the scene, the child's children that were visible are
  // hidden, and they all leave the window for a moment so that their nodes
  // go (a mouse grab or the focus inside goes with them); the child keeps its
  // place, size and visibility, and what is laid out inside it stays as if
  // shown. Back in, a layout is due for the positioners inside it whose
  // children changed. Only a visible child that is no positioner itself is
  // taken out. Bringing back shows the children that were hidden, so their
  // own visibility should not be bound (the story's title bar, grid area and
  // drop slot are not).
  void SetChildInScene(QQuickItem* child, bool inScene);
  bool ChildInScene(QQuickItem* child) const { return !m_outOfScene.contains(child); }

  int moveDuration() const { return m_moveDuration; }
  void setMoveDuration(int value);
  int movePause() const { return m_movePause; }
  void setMovePause(int value);
  QEasingCurve::Type moveEasing() const { return m_moveEasing; }
  void setMoveEasing(QEasingCurve::Type value);
  int addDuration() const { return m_addDuration; }
  void setAddDuration(int value);
  QEasingCurve::Type addEasing() const { return m_addEasing; }
  void setAddEasing(QEasingCurve::Type value);

 signals:
  void layoutChanged();
  void transitionsChanged();

 protected:
  // Places the items (laid out in this order) and answers the content size.
  virtual QSizeF Place(const QList<QQuickItem*>& items) = 0;
  // Moves an item to its place, animated or not.
  void MoveItem(QQuickItem* item, QPointF target, bool moveX, bool moveY);
  // Ends the item's move where it is now.
  void StopMove(QQuickItem* item);
  // Whether a layout first lays out the positioners within that have one
  // due: their sizes make the items' sizes (a story's grid its height).
  virtual bool LaysOutWithinFirst() const { return false; }
  // Whether the item was placed by an earlier layout.
  bool LaidOutBefore(QQuickItem* item) const { return m_laidOutBefore.contains(item); }
  Q_SLOT void ScheduleLayout();
  Q_SLOT void ChildVisibilityChanged();

  void componentComplete() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void updatePolish() override;

 private:
  void DoLayout();
  void FlushLayout();
  void FlushLayoutsWithin();
  // The positioners whose layout is due, of every window (GUI thread only).
  static QSet<EventPositioner*>& LayoutsDue();
  void Watch(QQuickItem* child);
  void Forget(QQuickItem* child);
  void DropChildren();
  const QList<QQuickItem*>& Children() const;
  // The parts hidden to keep an ancestor out of the scene that hold this item.
  QList<QQuickItem*> HiddenAncestorParts();
  // Schedules a layout for each positioner within the item whose laid-out
  // children would change.
  static void RecheckLayoutsWithin(QQuickItem* item);
  // The children that a layout lays out, in order.
  QList<QQuickItem*> TakingPart() const;

  QList<QQuickItem*> m_positioned;
  // Layout position of each laid-out item; rebuilt when an item goes.
  mutable QHash<QQuickItem*, int> m_positionOf;
  mutable bool m_positionOfStale = false;
  QSet<QQuickItem*> m_laidOutBefore;
  // The children without the Repeater, kept while the item's own child list
  // is the one they were taken from (see Children()).
  mutable QList<QQuickItem*> m_childSnapshot;
  mutable QList<QQuickItem*> m_children;
  mutable bool m_childrenValid = false;
  QHash<QQuickItem*, QPointer<QAbstractAnimation>> m_animations;
  QHash<QQuickItem*, QPointF> m_animationTargets;
  // The children out of the scene, each with the parts of it that were hidden.
  QHash<QQuickItem*, QList<QPointer<QQuickItem>>> m_outOfScene;
  bool m_dirty = false;
  bool m_laying = false;
  int m_moveDuration = 0;
  int m_movePause = 0;
  QEasingCurve::Type m_moveEasing = QEasingCurve::Linear;
  int m_addDuration = 0;
  QEasingCurve::Type m_addEasing = QEasingCurve::Linear;
};

// A column: items one below the other, `spacing` apart; x is left alone. An
// item that was right below another in the last layout is never left above
// that one's end while it moves: when the one above grew, it goes there at
// once and moves on from there.
class EventColumn : public EventPositioner {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

 public:
  explicit EventColumn(QQuickItem* parent = nullptr) : EventPositioner(parent) {}

  qreal spacing() const { return m_spacing; }
  void setSpacing(qreal value);

 signals:
  void spacingChanged();

 protected:
  QSizeF Place(const QList<QQuickItem*>& items) override;
  bool LaysOutWithinFirst() const override { return true; }

 private:
  qreal m_spacing = 0;
  // The item right below each item in the last layout.
  QHash<QQuickItem*, QQuickItem*> m_below;
};

// A grid of `columns` columns filled row by row, `spacing` between rows and
// `columnSpacing` between columns; each column is as wide as its widest item
// and each row as high as its highest. setDragState(true, index, ...) keeps a
// free cell of cellSize at layout position index (where a dragged thumbnail
// would land), so the items from index on move one cell on;
// setDragState(false, ...) closes it.
class EventGrid : public EventPositioner {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
  Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
  Q_PROPERTY(qreal columnSpacing READ columnSpacing WRITE setColumnSpacing NOTIFY columnSpacingChanged)

 public:
  explicit EventGrid(QQuickItem* parent = nullptr) : EventPositioner(parent) {}

  int columns() const { return m_columns; }
  void setColumns(int value);
  qreal spacing() const { return m_spacing; }
  void setSpacing(qreal value);
  qreal columnSpacing() const { return m_columnSpacing; }
  void setColumnSpacing(qreal value);

  // row and column are those of index; the cell's place follows from index.
  Q_INVOKABLE void setDragState(bool active, int index, int row, int column, int cellSize);

 signals:
  void columnsChanged();
  void spacingChanged();
  void columnSpacingChanged();

 protected:
  QSizeF Place(const QList<QQuickItem*>& items) override;

 private:
  int m_columns = 1;
  qreal m_spacing = 0;
  qreal m_columnSpacing = 0;
  bool m_dragActive = false;
  int m_dragIndex = -1;
  int m_dragCellSize = 0;
};
