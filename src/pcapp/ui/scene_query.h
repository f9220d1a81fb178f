#pragma once

// Which items of a Qt Quick scene lie at a point or meet a rectangle, the
// top-most first, and lookups of items by object name through the visual
// tree. The scene keeps no index of its items, so each query walks the tree
// from the given item in paint order: an item's children of negative z
// before it, the others after it, each group by z and then by child order.
// Items that are not visible, or whose opacity or an ancestor's is 0, are
// skipped with their subtree. Hits are tested on the item's bounding
// rectangle mapped into the scene. GUI thread only.

#include <vector>

#include <QPointF>
#include <QRectF>
#include <QString>

class QObject;
class QQuickItem;

namespace SceneQuery {

// The items below `top` (and `top` itself) whose scene bounding rectangle
// holds `scenePoint`, top-most first.
std::vector<QQuickItem*> ItemsAt(QQuickItem* top, QPointF scenePoint);

// The items below `top` (and `top` itself) whose scene bounding rectangle
// meets `sceneRect`, top-most first.
std::vector<QQuickItem*> ItemsMeeting(QQuickItem* top, const QRectF& sceneRect);

// The first object named `name` below `from`: its object children first
// (as QObject::findChild), then its visual subtree, where items made by a
// Repeater or a Loader live. Null when there is none.
QObject* FindByName(QObject* from, const QString& name);

}  // namespace SceneQuery
