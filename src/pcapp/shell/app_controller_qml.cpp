// The application controller as QML sees it ("app"): the player's geometry,
// the picture view's calls, the cursor, cookies, deletion, the event view.

#include "pcapp/shell/app_controller.h"

#include <cmath>

#include <QAction>
#include <QCursor>
#include <QQuickItem>
#include <QWheelEvent>

#include "pcapp/library/library.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/main_window.h"
#include "pcapp/shell/processing_parts.h"
#include "pcapp/shell/program_handlers.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/selection.h"
#include "pcapp/shell/viewer_parts.h"

namespace {

// The player sits below the picture view's top bar.
constexpr int kPlayerTopOffset = 41;

// Truncated toward zero like a plain conversion, but a value past the range
// of int is held at its end instead of being undefined.
int ToPixels(float value) {
  // NaN is the one value unequal to itself. It has to go first: both range checks below are false
  // for it, and converting it to int is undefined.
  if (!(value == value)) return 0;
  // Floats just below 2^31 lie 128 apart, and 2147483520 is the last of them, so the bound is
  // exact in float. That value itself already gives the int maximum, 2147483647.
  if (value >= 2147483520.0f) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace

// Quitting is refused only by a root that has a canQuit function and answers no. Without a view,
// or when the call finds nothing to run, the answer is yes, so a root that failed to load cannot
// keep the program open.
bool AppController::CanQuit() {
  if (!m_mainView) return true;
  QVariant answer;
  if (!CallQml(Root(), "canQuit", {}, &answer)) return true;
  return answer.toBool();
}

float AppController::playerX() const { return m_player ? static_cast<float>(m_player->x()) : 0.0f; }

float AppController::playerY() const { return m_player ? static_cast<float>(m_player->y()) : 0.0f; }

float AppController::playerWidth() const { return m_player ? static_cast<float>(m_player->width()) : 0.0f; }

float AppController::playerHeight() const { return m_player ? static_cast<float>(m_player->height()) : 0.0f; }

// The four setters change one value and pass the current other one back in. Fractions are cut
// toward zero: 7.9 becomes 7 and -3.2 becomes -3, so a getter may return less than was set.
void AppController::setPlayerX(float x) {
  if (m_player) m_player->move(ToPixels(x), m_player->y());
}

void AppController::setPlayerY(float y) {
  if (m_player) m_player->move(m_player->x(), ToPixels(y));
}

void AppController::setPlayerWidth(float width) {
  if (m_player) m_player->resize(ToPixels(width), m_player->height());
}

void AppController::setPlayerHeight(float height) {
  if (m_player) m_player->resize(m_player->width(), ToPixels(height));
}

// Null is ignored rather than taken as a reset, so an earlier handler stays in place.
void AppController::RegisterEventViewWheelHandler(MouseWheelHandler* handler) {
  if (handler) m_eventViewWheelHandler = handler;
}

bool AppController::HandleEventViewWheelEvent(QPointF scenePosition, QWheelEvent* event) {
  if (!m_eventViewWheelHandler) return false;
  return m_eventViewWheelHandler->HandleViewWheelEvent(scenePosition, event);
}

void AppController::toggleFpsCounter() {
  if (m_mainView) m_mainView->SetFpsCounter(!m_mainView->FpsCounterOn());
}

void AppController::setPictureViewMode(bool inPicView) {
  if (m_mainView) m_mainView->SetMinimalUpdates(inPicView);
}

// A blank shape gives the item back its inherited cursor, while a name not listed here sets the
// arrow. Only the blank test trims: " PointingHandCursor" with its leading space matches nothing
// and gives the arrow.
void AppController::setCursorForObject(QQuickItem* object, QString shape) {
  if (!object) return;
  if (shape.trimmed().isEmpty()) {
    object->unsetCursor();
    return;
  }
  Qt::CursorShape cursor = Qt::ArrowCursor;
  if (shape == "PointingHandCursor") {
    cursor = Qt::PointingHandCursor;
  } else if (shape == "IBeamCursor") {
    cursor = Qt::IBeamCursor;
  } else if (shape == "BlankCursor") {
    cursor = Qt::BlankCursor;
  }
  object->setCursor(QCursor(cursor));
}

// Cookies are kept in two places, the network factory and the web pages. The second is cleared
// through a callback that may be unset, and it is handed a null root when there is no view.
void AppController::clearCookies() {
  m_networkFactory.ClearCookies();
  if (m_parts.deleteWebCookies) m_parts.deleteWebCookies(Root());
}

void AppController::deletePictures(QVariant selector) {
  const Selection selection(selector.value<QObject*>());
  if (!selection || !m_library) return;
  // The handles are collected before anything is deleted, so the cancelling loop still has every
  // picture after it has left the library.
  const std::vector<PictureHandle> pictures = selection.SelectedPictures(m_library.get());
  for (const PictureHandle& picture : pictures) m_library->DeletePicture(picture);
  // Cancelled after every deletion is queued, so no job starts on a picture
  // that is about to go.
  if (m_parts.processing) {
    for (const PictureHandle& picture : pictures) {
      if (picture->IsProcessing()) m_parts.processing->CancelPicture(picture);
    }
  }
  EmitSelectionDisabledChanged();
}

// Without remember the choice is always to ask, whatever doDelete says: (true, false) checks the
// ask entry.
void AppController::setDeleteAfterImportMenuOption(bool doDelete, bool remember) {
  QAction* choice = !remember ? m_actions.deleteAsk : (doDelete ? m_actions.deleteAlways : m_actions.deleteNever);
  if (choice) choice->setChecked(true);
}

void AppController::setInitialLoadingComplete() { m_initialLoadingComplete = true; }

void AppController::checkUpdate() { SlotCheckUpdate(); }

// Each added thread saves less than the one before: 1 thread gives 82 seconds, 2 give 61, 4 give
// 45, each cut to whole seconds. A size below 1 counts as 1, since zero to a negative power is
// infinite.
int ParallaxSecondsPerPicture(int poolSize) {
  return static_cast<int>(82.15 * std::pow(static_cast<double>(std::max(poolSize, 1)), -0.424));
}

int AppController::getDurationToProcessSinglePictureForParallax() { return ParallaxSecondsPerPicture(m_poolSize); }

void AppController::HandleEventViewEmptyChange(bool isEmpty) {
  if (m_actions.batchProcess) m_actions.batchProcess->setEnabled(!isEmpty);
}

void AppController::ShowPlayer() {
  if (!m_player) return;
  const QString state = Root() ? Root()->property("state").toString() : QString();
  // Any other state, or no root at all, leaves the player just as it is; a visible one is not
  // hidden here.
  if (state != "PICVIEW" && state != "NORMAL" && state != "FTU_PARALLAX") return;
  if (state == "PICVIEW") {
    QObject* picture = FindMainPicture();
    IViewerParts* viewer = m_parts.viewer.get();
    if (picture && viewer && viewer->IsPictureViewer(picture)) {
      if (viewer->ShowsBrokenPicture(picture)) {
        m_player->hide();
        return;
      }
      // The picture's position is shifted down by the offset while its size is kept: y 20 puts the
      // player at 61. In the other two states the player keeps its last geometry.
      m_player->setGeometry(picture->property("x").toInt(), picture->property("y").toInt() + kPlayerTopOffset,
                            picture->property("width").toInt(), picture->property("height").toInt());
    }
  }
  m_player->show();
}

void AppController::HidePlayer() {
  if (m_player) m_player->hide();
}

void AppController::ConnectPlayerToController() {
  QObject* picture = FindMainPicture();
  IViewerParts* viewer = m_parts.viewer.get();
  if (picture && viewer && viewer->IsPictureViewer(picture)) viewer->ConnectPlayer(picture);
}

void AppController::DisconnectPlayerFromController() {
  // The close's fly-back ends after the picture view has faded out; a picture
  // opened again in the meantime keeps the player and its controller.
  if (Root() && Root()->property("state").toString() == "PICVIEW") return;
  // Also reached when there is no root, so the controller is let go while the view is coming down.
  if (m_parts.viewer) m_parts.viewer->ClearPlayerImageController(m_player);
  HidePlayer();
}
