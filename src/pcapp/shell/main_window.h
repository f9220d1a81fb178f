#pragma once

// The application's top-level window: the main view as its central widget,
// the menu bar (which the application controller builds), the right-click
// menu of the library view, touch gestures relayed to the QML root, and the
// close button, which asks the application whether it may quit now (not
// while a firmware update or an upload must finish). GUI thread only.
//
// The right-click menu depends on what lies under the cursor: a story title
// gives the story menu, a thumbnail the picture menu, a thumbnail within a
// larger selection the selection menu. The window keeps the item the menu
// was built for until an action uses it; a guarded pointer, so an item QML
// deleted in between reads as null.

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

class AppController;
class QAction;
class QMenu;
class QNativeGestureEvent;
class QQuickItem;
class QQuickWidget;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The right-click actions, in the order the window makes them.
  enum ContextAction {
    DeleteStory,
    RenameStory,
    ShareStory,
    ExpandStory,
    CollapseStory,
    SelectAllInStory,
    SharePictures,
    DeletePicture,
    StarPicture,
    UnstarPicture,
    ExportPicture,
    ExportSelectedPictures,
    ExportJpeg,
    ExportSelectedJpegs,
    StarSelected,
    UnstarSelected,
    MoveToNewStory,
    EnablePerspectiveShift,
    CancelProcessing,
    RemovePerspectiveShift,
    kContextActionCount
  };

  // With `proMode`, the LFP export actions get their texts and slots. The
  // window asks `controller` before it closes and passes it the commands of
  // its context menu; without one it closes freely and those commands do
  // nothing.
  MainWindow(QWidget* parent, bool proMode, AppController* controller = nullptr);
  ~MainWindow() override;

  bool ProMode() const { return proMode; }
  QMenu* ContextMenu() const { return contextMenu; }
  QAction* Action(ContextAction which) const { return actions[which]; }
  QObject* ItemUnderCursor() const { return itemUnderCursor.data(); }
  int HitStoryIndex() const { return hitStoryIndex; }

  // Fills the right-click menu for the spot at `globalPosition` without
  // showing it; whether there is a menu to show.
  bool BuildContextMenu(const QPoint& globalPosition);
  // Finds the library view's selection helper through its "getSelector",
  // remembers it and answers it (null when there is none).
  QObject* FindSelectHelper();

  // The gesture paths: a pinch's state and its change of scale since the
  // last report; a swipe's state, directions and angle.
  void HandlePinch(Qt::GestureState state, qreal delta);
  void HandleSwipe(Qt::GestureState state, int horizontal, int vertical, qreal angle);

 signals:
  // Touch gestures, relayed to the QML root.
  void swipeGesture(int horizontal, int vertical, qreal angle);
  void zoomGesture(bool start, qreal zoomDelta);

 public slots:
  void onDeleteEventAction();
  void onShareEventAction();
  void onExpandEventAction();
  void onCollapseEventAction();
  void onRenameEventAction();
  void onSelectAllEventAction();
  void onSharePictureAction();
  void onDeletePictureAction();
  void onStarPictureAction();
  void onExportPicturesAction();
  void onExportJpegAction();
  void onStarMultipleAction();
  void onSplitToNewEventAction();
  void onEnableParallaxAction();
  void onCancelProcessingAction();
  void onSuppressParallaxAction();
  // Sends the pinch updates gathered since the last report as one.
  void reportZoom();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QQuickWidget* View() const;
  QObject* Root() const;
  void HandleNativeGesture(QNativeGestureEvent* event);
  // Calls a function of the item under the cursor, then forgets the item.
  void CallOnItemAndClear(const char* function, const QVariantList& arguments = {});
  void CallOnRootAndClear(const char* function, const QVariantList& arguments = {});

  QMenu* contextMenu = nullptr;
  QAction* actions[kContextActionCount] = {};
  QPointer<QObject> itemUnderCursor;
  int hitStoryIndex = -1;
  QPointer<QObject> selectHelper;
  bool proMode = false;
  AppController* const controller;
  QTimer zoomTimer;
  qreal pendingZoom = 0;
};
