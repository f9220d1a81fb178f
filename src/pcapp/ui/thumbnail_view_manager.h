#pragma once

// Decides at which source size each thumbnail of the library view is held:
// full size for the rows inside a cache window of numPagesToCache pages above
// and below the visible page, the small off-screen size for every other one;
// asks for the visible rows last, so that they load first; applies the
// starred-only and parallax-only view modes. Draws nothing. Bound to the
// story column ("EventsContainer") and its flickable ("EventsFlickable"),
// whose QML properties and functions it reads by name; a value that is
// missing or of another type is skipped. GUI thread only.
//
// Between passes it also keeps the thumbnails' textures to the cache window:
// whenever the view scrolls, resizes or lays out again, a thumbnail outside
// the window (or not shown at all) gives up its texture and one inside it
// keeps or makes one, before the next frame is drawn (nothing while the
// manager is in no window). Stories a page beyond the window leave the scene
// graph in the same walk and come back as soon as the window reaches them
// (EventPositioner::SetChildInScene): they stay laid out and reachable as
// before. After a layout of the column, a story that came into the window or
// left it since the last pass (as the stories of a large library grow while
// their pictures come in) gets a pass in the same walk.

#include <QHash>
#include <QPair>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QVariant>
#include <optional>
#include <vector>

class EventPositioner;
class ThumbnailItem;

class ThumbnailViewManager : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant eventsContainer READ eventsContainer WRITE setEventsContainer)
  Q_PROPERTY(QVariant eventsFlickable READ eventsFlickable WRITE setEventsFlickable)
  Q_PROPERTY(int numPagesToCache MEMBER m_numPagesToCache)

 public:
  static constexpr int kMergeInterval = 40;

  explicit ThumbnailViewManager(QQuickItem* parent = nullptr);

  QVariant eventsContainer() const;
  // Accepted only for an item named "EventsContainer"; anything else clears it.
  void setEventsContainer(const QVariant& value);
  QVariant eventsFlickable() const;
  // Accepted only for an item named "EventsFlickable"; anything else clears it.
  void setEventsFlickable(const QVariant& value);

  Q_INVOKABLE void updateView(int viewTopPosition, bool fullSweep);
  Q_INVOKABLE void updateView(int viewTopPosition);
  // Merges requests: one pass `timeout` ms (40 when 0 or less) after the last.
  Q_INVOKABLE void scheduleUpdate(bool full, int timeout);
  Q_INVOKABLE void updateThumbSizeSync(int viewTopPosition, int newThumbSize);
  Q_INVOKABLE void updateStarMode(bool inStarMode);
  Q_INVOKABLE void updateParallaxMode(bool inParallaxMode);

  int TimerInterval() const { return m_updateTimer.interval(); }

 public slots:
  void slotUpdateTimeout();

 protected:
  void updatePolish() override;

 private:
  void Rebind();
  Q_SLOT void UpdateTextures();
  // The cache window in the column's coordinates, with the page's height;
  // none while the manager is not bound.
  struct Window {
    qreal page = 0;
    qreal top = 0;
    qreal bottom = 0;
  };
  std::optional<Window> CacheWindow() const;
  // Brings the stories that the window reaches back into the scene and, with
  // takeOut, takes those far from it out.
  void KeepStoriesInScene(bool takeOut);
  void WalkTextures();
  // Watches the grid of every story the column gained, so that a thumbnail
  // made in a story outside the cache window is released before it loads.
  void WatchNewStories();
  Q_SLOT void ReleaseNewThumbnailFarAway();
  bool AcrossWindow(int y, int height, int viewTop, int page) const;
  enum class Mode { Star, Parallax };
  void UpdateMode(Mode mode, bool on);
  void Shrink(ThumbnailItem* thumbnail, int offScreenSrcSize);
  int ViewTop() const;

  QPointer<QQuickItem> m_eventsContainer;
  QPointer<QQuickItem> m_eventsFlickable;
  QList<QMetaObject::Connection> m_bindings;
  struct GridThumbnails {
    QPointer<EventPositioner> grid;
    QList<QQuickItem*> children;
    std::vector<ThumbnailItem*> thumbnails;
    // Every thumbnail released by the last walk: a story still outside the
    // window needs no walk of its own.
    bool allReleased = false;
  };
  QHash<QQuickItem*, GridThumbnails> m_grids;
  // The stories whose grids are watched (a story gone leaves a null entry).
  QHash<QQuickItem*, QPointer<QQuickItem>> m_watchedStories;
  bool m_texturesDue = false;
  // Each shown story's place at the last pass: across the cache window or
  // not (whatever its other flags).
  QHash<QQuickItem*, bool> m_passedAcross;
  // The column laid its stories out since the last walk.
  bool m_columnLaidOut = false;
  std::vector<QPointer<ThumbnailItem>> m_cachedItems;
  std::vector<QPointer<ThumbnailItem>> m_visibleItems;
  QTimer m_updateTimer;
  bool m_fullSweepPending = false;
  int m_numPagesToCache = 1;
};
