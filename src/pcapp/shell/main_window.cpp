/*
 * Turns touch and touch-pad gestures into signals, builds the right-click menu for the spot under
 * the cursor, and passes each menu command on to the QML scene or the application controller.
 * BuildContextMenu leaves three things behind for the action slots: the item that was hit, its
 * story's index and the selection helper. The slots read them when an action fires, so a menu has
 * to be built before its actions mean anything. Gestures take a separate path, in which event
 * sorts them, HandlePinch sums the changes of scale and a timer sends the sum.
 */
#include "pcapp/shell/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGestureEvent>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSwipeGesture>

#include "pcapp/library/picture.h"
#include "pcapp/shell/app_controller.h"
#include "pcapp/shell/program_look.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/selection.h"
#include "pcapp/ui/scene_query.h"

namespace {

// One right-click action as the constructor sets it up. The label is used as it stands; the status
// tip goes through tr, for which QT_TRANSLATE_NOOP only marks the string in the table. An entry
// with pro set is skipped outside pro mode, which covers the export of several JPEGs as well.
struct ActionSpec {
  const char* text;
  const char* statusTip;
  // Star and unstar entries name the same slot, since the QML function it calls is a toggle either
  // way.
  void (MainWindow::*slot)();
  bool pro;
};

// In the order of MainWindow::ContextAction.
const ActionSpec kActionSpecs[MainWindow::kContextActionCount] = {
    {"Delete Story", QT_TRANSLATE_NOOP("MainWindow", "Deletes a story"), &MainWindow::onDeleteEventAction, false},
    {"Rename Story", QT_TRANSLATE_NOOP("MainWindow", "Edit the Story title"), &MainWindow::onRenameEventAction, false},
    {"Share Story...", QT_TRANSLATE_NOOP("MainWindow", "Shares the Story pictures"), &MainWindow::onShareEventAction,
     false},
    {"Expand Story", QT_TRANSLATE_NOOP("MainWindow", "Expands the Story contents"), &MainWindow::onExpandEventAction,
     false},
    {"Collapse Story", QT_TRANSLATE_NOOP("MainWindow", "Collapses the Story, hiding its contents"),
     &MainWindow::onCollapseEventAction, false},
    {"Select All", QT_TRANSLATE_NOOP("MainWindow", "Selects all pictures in the story"),
     &MainWindow::onSelectAllEventAction, false},
    {"Share...", QT_TRANSLATE_NOOP("MainWindow", "Shares the selected pictures"), &MainWindow::onSharePictureAction,
     false},
    {"Delete Picture", QT_TRANSLATE_NOOP("MainWindow", "Deletes pictures"), &MainWindow::onDeletePictureAction, false},
    {"Star Picture", QT_TRANSLATE_NOOP("MainWindow", "Tags picture as Starred"), &MainWindow::onStarPictureAction,
     false},
    {"Unstar Picture", QT_TRANSLATE_NOOP("MainWindow", "Untags picture as Starred"), &MainWindow::onStarPictureAction,
     false},
    {"Export Picture", QT_TRANSLATE_NOOP("MainWindow", "Export as an LFP"), &MainWindow::onExportPicturesAction, true},
    {"Export Selected Pictures", QT_TRANSLATE_NOOP("MainWindow", "Export multiple LFP files"),
     &MainWindow::onExportPicturesAction, true},
    {"Export JPG", QT_TRANSLATE_NOOP("MainWindow", "Export as a JPG"), &MainWindow::onExportJpegAction, false},
    {"Export Selected as JPGs", QT_TRANSLATE_NOOP("MainWindow", "Export multiple JPG files"),
     &MainWindow::onExportJpegAction, true},
    {"Star Selected Pictures", QT_TRANSLATE_NOOP("MainWindow", "Tag all selected pictures as Starred"),
     &MainWindow::onStarMultipleAction, false},
    {"Unstar Selected Pictures", QT_TRANSLATE_NOOP("MainWindow", "Untags all selected pictures as Starred"),
     &MainWindow::onStarMultipleAction, false},
    {"Move to New Story", QT_TRANSLATE_NOOP("MainWindow", "Move all selected pictures into a new Story"),
     &MainWindow::onSplitToNewEventAction, false},
    {"Enable Perspective Shift", QT_TRANSLATE_NOOP("MainWindow", "Enable Perspective Shift"),
     &MainWindow::onEnableParallaxAction, false},
    {"Cancel Processing", QT_TRANSLATE_NOOP("MainWindow", "Cancel Processing"), &MainWindow::onCancelProcessingAction,
     false},
    {"Remove Perspective Shift", QT_TRANSLATE_NOOP("MainWindow", "Remove Perspective Shift"),
     &MainWindow::onSuppressParallaxAction, false},
};

}  // namespace

// Makes an action for every ContextAction first and fills them from the table afterwards, so
// actions[i] is valid even where the table row is skipped. Rows and enum values are matched by
// position alone: a new value needs its row at the same place, or texts and slots move to the
// wrong actions.
MainWindow::MainWindow(QWidget* parent, bool pro, AppController* app)
    : QMainWindow(parent), proMode(pro), controller(app) {
  for (QAction*& action : actions) action = new QAction(this);
  contextMenu = new QMenu(this);
  // Drawn as the menu bar's menus are.
  contextMenu->setStyleSheet(kMenuStyleSheet);
  // Lets eventFilter see right-clicks on the open menu, which as a popup takes the mouse input
  // itself.
  contextMenu->installEventFilter(this);

  for (int i = 0; i < kContextActionCount; ++i) {
    const ActionSpec& spec = kActionSpecs[i];
    // The LFP exports exist only for professional users: without pro mode
    // the actions stay blank, unconnected, and no menu takes them.
    if (spec.pro && !proMode) continue;
    actions[i]->setText(spec.text);
    actions[i]->setStatusTip(tr(spec.statusTip));
    connect(actions[i], &QAction::triggered, this, spec.slot);
  }

  // Qt sends QGestureEvents only for the types a widget has grabbed. Native touch-pad gestures
  // arrive without this.
  grabGesture(Qt::PinchGesture);
  grabGesture(Qt::SwipeGesture);
  zoomTimer.setInterval(5);
  zoomTimer.setSingleShot(false);
  connect(&zoomTimer, &QTimer::timeout, this, &MainWindow::reportZoom);
  pendingZoom = 0;

  // The QML view paints every pixel.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

// As a child the menu would be deleted anyway, but only by the base destructors, after the
// MainWindow part is gone. Deleting it here ends it while its event filter is still whole. A
// deleted child leaves its parent's list, so it is not freed twice.
MainWindow::~MainWindow() {
  delete contextMenu;
  contextMenu = nullptr;
}

QQuickWidget* MainWindow::View() const { return qobject_cast<QQuickWidget*>(centralWidget()); }

// Looked up on each call instead of being kept, so a root loaded later is found; null until the
// view has one.
QObject* MainWindow::Root() const {
  QQuickWidget* view = View();
  return view ? view->rootObject() : nullptr;
}

// A swipe is looked at first, and a pinch in the same event is then dropped, even if the swipe is
// unfinished and reports nothing. The event goes on to QMainWindow in every case.
bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::Gesture) {
    auto* gestures = static_cast<QGestureEvent*>(event);
    if (QGesture* gesture = gestures->gesture(Qt::SwipeGesture)) {
      auto* swipe = static_cast<QSwipeGesture*>(gesture);
      // Directions become signs: right and down are 1, left and up -1, and no movement along the
      // axis 0. A swipe straight to the left gives -1 and 0.
      const int horizontal = swipe->horizontalDirection() == QSwipeGesture::NoDirection ? 0
                             : swipe->horizontalDirection() == QSwipeGesture::Right     ? 1
                                                                                        : -1;
      const int vertical = swipe->verticalDirection() == QSwipeGesture::NoDirection ? 0
                           : swipe->verticalDirection() == QSwipeGesture::Down      ? 1
                                                                                    : -1;
      HandleSwipe(swipe->state(), horizontal, vertical, swipe->swipeAngle());
    } else if (QGesture* pinchGesture = gestures->gesture(Qt::PinchGesture)) {
      auto* pinch = static_cast<QPinchGesture*>(pinchGesture);
      // The difference of the two factors is the change in this step: from 1.0 to 1.125 it is
      // 0.125.
      HandlePinch(pinch->state(), pinch->scaleFactor() - pinch->lastScaleFactor());
    }
  } else if (event->type() == QEvent::NativeGesture) {
    HandleNativeGesture(static_cast<QNativeGestureEvent*>(event));
  }
  return QMainWindow::event(event);
}

void MainWindow::HandleNativeGesture(QNativeGestureEvent* event) {
  // Touch-pads report zooms as native gestures: a begin starts the pinch,
  // each zoom step carries its change of scale.
  switch (event->gestureType()) {
    case Qt::BeginNativeGesture:
      HandlePinch(Qt::GestureStarted, 0);
      break;
    case Qt::ZoomNativeGesture:
      HandlePinch(Qt::GestureUpdated, event->value());
      break;
    default:
      break;
  }
}

// A swipe gives one signal, at its end; started, updated and cancelled states are dropped.
void MainWindow::HandleSwipe(Qt::GestureState state, int horizontal, int vertical, qreal angle) {
  if (state == Qt::GestureFinished) emit swipeGesture(horizontal, vertical, angle);
}

// A start is reported at once and leaves the sum alone. Every state but started and cancelled
// counts as an update, finished included, so the last step of a pinch is not lost.
void MainWindow::HandlePinch(Qt::GestureState state, qreal delta) {
  if (state == Qt::GestureCanceled) return;
  if (state == Qt::GestureStarted) {
    emit zoomGesture(true, delta);
    return;
  }
  // Updates come faster than the view can zoom: they are summed and sent at
  // most every 5 ms.
  pendingZoom += delta;
  // Starting a running timer would begin its interval again, and a quick run of updates could then
  // hold the report back for as long as it lasted.
  if (!zoomTimer.isActive()) zoomTimer.start();
}

// Steps that cancel out, such as 0.5 and -0.5, leave a sum of 0 and send nothing. The timer
// repeats, so it is stopped here; the next update starts it again.
void MainWindow::reportZoom() {
  if (pendingZoom != 0) {
    emit zoomGesture(false, pendingZoom);
    pendingZoom = 0;
  }
  zoomTimer.stop();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == contextMenu && event->type() == QEvent::ContextMenu) {
    // A right-click on the open menu builds it again for the new spot; the
    // menu sees the click too.
    auto* original = static_cast<QContextMenuEvent*>(event);
    // The event's own position is relative to the menu, so the copy gets one in the window's
    // coordinates. The global position, from which the menu is built, stays the same.
    QContextMenuEvent again(original->reason(), mapFromGlobal(original->globalPos()), original->globalPos());
    contextMenuEvent(&again);
  }
  return false;
}

// Ignoring the event is what keeps the window open; QWidget::close then returns false.
void MainWindow::closeEvent(QCloseEvent* event) {
  AppController* app = controller;
  if (app && !app->CanQuit()) {
    event->ignore();
    return;
  }
  event->accept();
}

// Replaces the kept pointer even when nothing is found. BuildContextMenu comes here only while
// that pointer is null, which it also becomes when the helper is destroyed.
QObject* MainWindow::FindSelectHelper() {
  selectHelper = Selection::FindHelper(Root());
  return selectHelper.data();
}

// The root is told before the menu shows, and only if there is one. popup returns at once, so the
// actions run later and rely on what BuildContextMenu has stored.
void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  if (BuildContextMenu(event->globalPos())) {
    CallQml(Root(), "contextMenuOpened");
    contextMenu->popup(event->globalPos());
  }
}

// Checks that the scene can offer a menu, finds the item that was hit, then fills the one shared
// menu. On false the menu may still hold the entries of an earlier build, so callers must test the
// result before showing it.
bool MainWindow::BuildContextMenu(const QPoint& globalPosition) {
  hitStoryIndex = -1;
  bool storyCollapsed = false;
  bool okToSplit = false;

  QQuickWidget* view = View();
  auto* root = view ? qobject_cast<QQuickItem*>(view->rootObject()) : nullptr;
  if (!root) return false;
  // The view's coordinates are the scene's; the root item may lie anywhere
  // in it.
  const QPointF inView = QPointF(view->mapFromGlobal(globalPosition));
  // The point is read in the coordinates of the root's parent, taken into the root's own and from
  // there to the scene, so an offset of the root cancels out.
  const QPointF scenePoint = root->mapToScene(root->mapFromItem(root->parentItem(), inView));

  // Another mode or a modal dialog is active.
  if (root->property("state").toString() != "NORMAL") return false;

  if (!selectHelper) FindSelectHelper();
  const Selection selection(selectHelper.data());
  const int count = selection.Count();

  QQuickWindow* scene = view->quickWindow();
  if (!scene) return false;
  enum class Hit { None, Thumbnail, Story } hit = Hit::None;
  // The first item in the list with one of the three names decides, and others are passed over.
  // The order of the list therefore matters: a MouseArea ahead of a thumbnail ends the search
  // without a hit.
  for (QQuickItem* item : SceneQuery::ItemsAt(scene->contentItem(), scenePoint)) {
    const QString name = item->objectName();
    if (name == "MouseArea") break;  // an overlay covers the spot
    if (name == "ImageThumbnail") {
      hit = Hit::Thumbnail;
      itemUnderCursor = item;
      // A thumbnail without a story leaves the index at -1 and okToSplit false.
      if (auto* story = qobject_cast<QQuickItem*>(item->property("parentEvent").value<QObject*>())) {
        hitStoryIndex = story->property("eventIndex").toInt();
        const int numPics = story->property("numPics").toInt();
        okToSplit = selection.OkToSplitFromEvent(hitStoryIndex, numPics);
      }
      break;
    }
    if (name == "EventTitle") {
      hit = Hit::Story;
      QQuickItem* parent = item->parentItem();
      // The story item, which has the expanded property and the functions the story actions call,
      // lies two levels above its title. If either level is missing the pointer is null and no
      // menu is built.
      itemUnderCursor = parent ? parent->parentItem() : nullptr;
      if (itemUnderCursor) storyCollapsed = !itemUnderCursor->property("expanded").toBool();
      break;
    }
  }

  if (hit == Hit::Thumbnail && itemUnderCursor) {
    contextMenu->clear();
    QObject* thumbnail = itemUnderCursor.data();
    if (count >= 2 && selection.IsSelected(thumbnail)) {
      // The selection menu acts on the whole selection, not on one item.
      itemUnderCursor = nullptr;
      contextMenu->addAction(actions[SharePictures]);
      // One unstarred picture is enough to offer starring: with three starred and one not, the
      // entry is Star.
      contextMenu->addAction(selection.HasUnstarredPicture() ? actions[StarSelected] : actions[UnstarSelected]);
      if (selection.HasImportedPicture()) {
        const bool processing = selection.HasProcessingPicture();
        const bool disabled = selection.HasDisabledPicture();
        // A disabled picture outweighs a processing one: a selection with both gets Enable, and
        // Cancel appears only when none is disabled.
        if (processing && !disabled) {
          actions[CancelProcessing]->setText("Cancel Selected Processing");
          contextMenu->addAction(actions[CancelProcessing]);
        } else if (!processing && !disabled) {
          contextMenu->addAction(actions[RemovePerspectiveShift]);
        } else {
          contextMenu->addAction(actions[EnablePerspectiveShift]);
        }
      }
      if (okToSplit) contextMenu->addAction(actions[MoveToNewStory]);
      contextMenu->addSeparator();
      if (proMode) {
        contextMenu->addAction(actions[ExportSelectedPictures]);
        contextMenu->addAction(actions[ExportSelectedJpegs]);
        contextMenu->addSeparator();
      }
      // Both picture menus share this action, so each build sets its text; otherwise the wording
      // of the last menu would remain.
      actions[DeletePicture]->setText("Delete Selected Pictures");
      contextMenu->addAction(actions[DeletePicture]);
    } else {
      bool allowSplit = okToSplit;
      if (!thumbnail->property("selected").toBool()) {
        // Acting on an unselected thumbnail makes it the selection.
        selection.ClearSelection();
        selection.SelectItem(thumbnail);
        CallQml(thumbnail, "select");
        // okToSplit was worked out for the selection that has just been cleared, so it no longer
        // applies to the single picture.
        allowSplit = true;
      }
      contextMenu->addAction(actions[SharePictures]);
      actions[DeletePicture]->setText("Delete Picture");
      actions[StarPicture]->setText("Star Picture");
      actions[UnstarPicture]->setText("Unstar Picture");
      contextMenu->addAction(thumbnail->property("star").toBool() ? actions[UnstarPicture] : actions[StarPicture]);
      if (selection.HasImportedPicture()) {
        // Without the icon, enabling is offered unless the picture is importing or has no Picture
        // behind it. With it, a busy picture can be cancelled and an idle one have the shift
        // removed.
        if (!thumbnail->property("showParallaxIcon").toBool()) {
          const Picture* picture = thumbnail->property("picturePtr").value<Picture*>();
          if (picture && !picture->IsImporting()) contextMenu->addAction(actions[EnablePerspectiveShift]);
        } else if (thumbnail->property("busy").toBool()) {
          actions[CancelProcessing]->setText("Cancel Processing");
          contextMenu->addAction(actions[CancelProcessing]);
        } else {
          contextMenu->addAction(actions[RemovePerspectiveShift]);
        }
      }
      if (allowSplit) contextMenu->addAction(actions[MoveToNewStory]);
      contextMenu->addSeparator();
      if (proMode) contextMenu->addAction(actions[ExportPicture]);
      contextMenu->addAction(actions[ExportJpeg]);
      contextMenu->addAction(actions[DeletePicture]);
    }
    return true;
  }

  if (hit == Hit::Story && itemUnderCursor) {
    contextMenu->clear();
    if (!storyCollapsed) {
      contextMenu->addAction(actions[SelectAllInStory]);
      contextMenu->addAction(actions[CollapseStory]);
      contextMenu->addSeparator();
      contextMenu->addAction(actions[ShareStory]);
    } else {
      contextMenu->addAction(actions[ExpandStory]);
    }
    contextMenu->addSeparator();
    contextMenu->addAction(actions[RenameStory]);
    contextMenu->addAction(actions[DeleteStory]);
    return true;
  }
  return false;
}

// The item is forgotten even if nothing was called, so a later action cannot act on it by mistake.
// If QML deleted it after the menu was built, the call is skipped.
void MainWindow::CallOnItemAndClear(const char* function, const QVariantList& arguments) {
  if (itemUnderCursor) CallQml(itemUnderCursor.data(), function, arguments);
  itemUnderCursor = nullptr;
}

void MainWindow::CallOnRootAndClear(const char* function, const QVariantList& arguments) {
  CallQml(Root(), function, arguments);
  itemUnderCursor = nullptr;
}

void MainWindow::onRenameEventAction() { CallOnItemAndClear("editEventLabel"); }
void MainWindow::onDeleteEventAction() { CallOnItemAndClear("deleteEvent"); }
void MainWindow::onExpandEventAction() { CallOnItemAndClear("expandEvent", {true}); }
void MainWindow::onCollapseEventAction() { CallOnItemAndClear("collapseEvent"); }
void MainWindow::onSelectAllEventAction() { CallOnItemAndClear("selectAllPicsInEvent"); }

// The root's function is given no pictures and works on the selection, so the story's pictures
// must be selected first.
void MainWindow::onShareEventAction() {
  if (itemUnderCursor) {
    CallQml(itemUnderCursor.data(), "selectAllPicsInEvent");
    CallQml(Root(), "uploadSelectedPictures");
  }
  itemUnderCursor = nullptr;
}

void MainWindow::onStarPictureAction() { CallOnItemAndClear("toggleStar"); }
void MainWindow::onSharePictureAction() { CallOnRootAndClear("uploadSelectedPictures"); }

// The selection menu has cleared the item, so there the count alone lets the request through.
void MainWindow::onDeletePictureAction() {
  const Selection selection(selectHelper.data());
  if (selection && (itemUnderCursor || selection.Count() >= 1)) CallQml(Root(), "showDeleteConfirmation");
  itemUnderCursor = nullptr;
}

void MainWindow::onStarMultipleAction() { CallOnRootAndClear("toggleStarOnPics"); }

// The index belongs to the last spot a menu was asked for, and is -1 if no story was found there.
void MainWindow::onSplitToNewEventAction() { CallOnRootAndClear("moveSelectedPicsToNewEvent", {hitStoryIndex}); }

void MainWindow::onEnableParallaxAction() {
  AppController* app = controller;
  const int missing = app ? app->ProcessForParallax(1) : 0;
  if (missing > 0) CallQml(Root(), "handleInsufficientParallaxProcessingDiskSpace", {missing});
}

void MainWindow::onCancelProcessingAction() {
  if (AppController* app = controller) app->SlotCancelSelectedProcessing();
}

void MainWindow::onSuppressParallaxAction() {
  if (AppController* app = controller) app->SlotSuppressParallax();
}

void MainWindow::onExportPicturesAction() {
  AppController* app = controller;
  const std::vector<PictureHandle> pictures =
      app ? Selection(selectHelper.data()).SelectedPictures(app->GetLibrary()) : std::vector<PictureHandle>();
  // Without a controller the list is empty, so the test for pictures also guards the call through
  // app.
  if ((itemUnderCursor || pictures.size() >= 2) && !pictures.empty()) app->ExportLfpFiles(pictures);
  itemUnderCursor = nullptr;
}

void MainWindow::onExportJpegAction() {
  AppController* app = controller;
  const std::vector<PictureHandle> pictures =
      app ? Selection(selectHelper.data()).SelectedPictures(app->GetLibrary()) : std::vector<PictureHandle>();
  // Several JPEGs at once are for professional users only.
  if (((itemUnderCursor && pictures.size() == 1) || (proMode && pictures.size() >= 2)) && !pictures.empty()) {
    app->ExportJpegFiles(pictures);
  }
  itemUnderCursor = nullptr;
}
