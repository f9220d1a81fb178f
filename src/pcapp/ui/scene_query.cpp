/*
 * Flattens the shown part of an item tree into a list in paint order, then walks that list
 * backwards and keeps the items whose mapped rectangle passes a test; the two item queries differ
 * only in that test. Name lookup takes another path: the object tree first, then a recursive walk
 * of the visual tree.
 */
#include "pcapp/ui/scene_query.h"

#include <algorithm>
#include <functional>

#include <QQuickItem>

namespace SceneQuery {
namespace {

// Appends `item`'s shown subtree to `out` in paint order, bottom first.
void CollectInPaintOrder(QQuickItem* item, std::vector<QQuickItem*>& out) {
  // Returning before the recursion is what drops the descendants of a transparent item, whose own
  // opacity may still be 1.
  if (!item->isVisible() || item->opacity() <= 0.0) return;
  QList<QQuickItem*> children = item->childItems();
  // Stable, so siblings of equal z keep their child order.
  std::stable_sort(children.begin(), children.end(),
                   [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
  auto below = std::find_if(children.begin(), children.end(), [](const QQuickItem* c) { return c->z() >= 0; });
  for (auto it = children.begin(); it != below; ++it) CollectInPaintOrder(*it, out);
  out.push_back(item);
  for (auto it = below; it != children.end(); ++it) CollectInPaintOrder(*it, out);
}

std::vector<QQuickItem*> TopMostFirst(QQuickItem* top, const std::function<bool(const QRectF&)>& hit) {
  std::vector<QQuickItem*> painted;
  if (!top) return painted;
  CollectInPaintOrder(top, painted);
  std::vector<QQuickItem*> hits;
  for (auto it = painted.rbegin(); it != painted.rend(); ++it) {
    if (hit((*it)->mapRectToScene((*it)->boundingRect()))) hits.push_back(*it);
  }
  return hits;
}

// All direct children are compared before any branch is entered, so a near match wins over a
// deeper one.
QQuickItem* FindInVisualTree(QQuickItem* item, const QString& name) {
  for (QQuickItem* child : item->childItems()) {
    if (child->objectName() == name) return child;
  }
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = FindInVisualTree(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

std::vector<QQuickItem*> ItemsAt(QQuickItem* top, QPointF scenePoint) {
  return TopMostFirst(top, [&](const QRectF& rect) { return rect.contains(scenePoint); });
}

std::vector<QQuickItem*> ItemsMeeting(QQuickItem* top, const QRectF& sceneRect) {
  // QRectF::intersects is false for rectangles that merely share an edge.
  return TopMostFirst(top, [&](const QRectF& rect) { return rect.intersects(sceneRect); });
}

QObject* FindByName(QObject* from, const QString& name) {
  if (!from) return nullptr;
  if (QObject* child = from->findChild<QObject*>(name)) return child;
  if (auto* item = qobject_cast<QQuickItem*>(from)) return FindInVisualTree(item, name);
  return nullptr;
}

}  // namespace SceneQuery
