#include "pcapp/player/player.h"

#include <QMouseEvent>
#include <QMoveEvent>
#include <QRegion>
#include <QResizeEvent>
#include <QPaintEvent>
#include <QTimerEvent>
#include <QWheelEvent>
#include <cmath>

#include "pcapp/metrics/metrics_manager.h"
#include "pcapp/player/internal/player_private.h"
#include "pcapp/player/internal/player_script.h"
#include "pcapp/player/player_renderer.h"
#include "pcapp/processing/image_controller_interfaces.h"

Player::Private::Private(std::shared_ptr<PlayerClock> clockIn, std::function<void()> onClickTimer)
    : clock(std::move(clockIn)),
      refocusTimer(*clock),
      zoomTimer(*clock),
      returnTimer(*clock),
      modeFadeTimer(*clock),
      busyFrameTimer(*clock),
      overlayFadeTimer(*clock),
      circleTimer(*clock),
      clickTimer(*clock, 300, std::move(onClickTimer)),
      pressTimer(*clock),
      wheelTimer(*clock) {}

Player::Player(QWidget* parent, std::shared_ptr<PlayerClock> clock) : QWidget(parent, Qt::WindowFlags()) {
  if (!clock) clock = SystemPlayerClock();
  d = std::make_shared<Private>(std::move(clock), [this] { startRefocus(); });
  countNextInteraction = false;
  // Every pixel is painted each frame, so the toolkit need not fill first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  d->wheelTimer.restart();
  PlayerRenderer::Hooks hooks;
  hooks.advanceAnimations = [this] { AdvanceAnimations(); };
  hooks.redrawCurrentView = [this] { RedrawCurrentView(); };
  hooks.widgetSize = [this] { return QSizeF(size()); };
  hooks.widgetPixelRatio = [this] { return devicePixelRatioF(); };
  m_renderer = std::make_unique<PlayerRenderer>(*d, std::move(hooks));
  if (CreateDeviceIndependentResources()) createDeviceResources();
}

Player::~Player() {
  d->frameTimer.stop();
  // The scripts and callbacks point back at this player: gone before it.
  d->returnDone = nullptr;
  d->modeFadeDone = nullptr;
  d->overlayFadeDone = nullptr;
  d->circleDone = nullptr;
  d->script.reset();
}

std::shared_ptr<IPlayerImageSource> Player::ImageController() const { return d->controller; }

void Player::updateDisplayForAnimations() { update(); }

void Player::updateContinuousPerspectiveShiftInCircle() {}

// Changing the controller.

void Player::SetImageController(std::shared_ptr<IPlayerImageSource> controller) {
  if (controller == d->controller) return;
  // Keeps the old controller alive until the new one is in place.
  const std::shared_ptr<IPlayerImageSource> previous = d->controller;
  if (!controller) ReleaseController();
  QObject::disconnect(d->readyRelay);
  if (controller) {
    d->readyRelay = controller->ConnectReadyForFilters(this, [this](bool ready) { emit readyForFilters(ready); });
  }
  d->controller = std::move(controller);
  d->showStaticImage = false;
  d->showProgress = false;
  d->viewRecord.valid = false;
  d->uploadedViews.clear();
  d->blendList.entries.clear();
  countNextInteraction = true;
  ResetView();
}

void Player::SetImageController(std::shared_ptr<ViewerImageController> controller) {
  SetImageController(std::dynamic_pointer_cast<IPlayerImageSource>(std::move(controller)));
}

void Player::ReleaseController() {
  if (d->controller) {
    d->controller->RequestThumbnailUpdate();
    d->controller->CancelTasks();
    d->controller->ReleaseLentWorker();
  }
  d->controller.reset();
}

void Player::ResetView() {
  float overscan = 1;
  if (d->controller) {
    if (d->controller->IsParallaxEnabled()) {
      overscan = d->controller->GetParallaxOverscan();
    } else if (const float camera = d->controller->GetCameraOverscan(); camera >= 1) {
      overscan = camera;
    }
    d->turns = d->controller->GetTurns();
  }
  // At least 1: a smaller, zero or NaN answer would shrink the picture or
  // turn the pan limits inside out.
  d->viewRecord.overscan = overscan >= 1 && std::isfinite(overscan) ? overscan : 1.0f;
  d->panX = d->panY = 0;
  d->scale = 1;
  d->mode = 0;
  // A new view never lands in the mode a running switch was heading for.
  d->returning = false;
  d->returnDone = nullptr;
  d->modeFading = false;
  d->modeFadeProgress = 0;
  d->modeFadeDone = nullptr;
  d->modeChanging = false;
  d->geometryChanged = true;
  RequestFrame();
}

// Showing.

void Player::ShowLambda(float lambda) {
  if (!d->controller) return;
  if (!d->viewRecord.valid) SetPerspectivePosition(0, 0);
  d->blendList.entries.clear();
  d->controller->GetRefocusBlend(lambda, d->blendList);
  m_renderer->UploadRefocusBlend();
  RequestFrame();
}

void Player::SetPerspectivePosition(double x, double y) {
  if (!d->controller) return;
  d->perspectivePos = QPointF(x, y);
  // Into the picture's own orientation: a quarter turn clockwise on the y-down
  // screen takes (x, y) to (-y, x).
  double px = x;
  double py = y;
  for (int i = 0; i < ((d->turns % 4) + 4) % 4; ++i) {
    const double turned = -py;
    py = px;
    px = turned;
  }
  d->viewRecord.views.clear();
  d->controller->GetParallaxViewParameters(px, py, d->viewRecord);
  m_renderer->UploadViews();
  d->geometryChanged = true;
  RequestFrame();
}

void Player::RedrawCurrentView() {
  d->uploadedViews.clear();
  if (d->mode == 1) {
    SetPerspectivePosition(d->perspectivePos.x(), d->perspectivePos.y());
  } else if (d->controller) {
    ShowLambda(d->controller->GetCurrentLambda());
  }
}

// The operations table.

bool Player::IsShowingPicture(const IPlayerImageSource* controller) const {
  if (controller && controller == d->controller.get()) return true;
  if (!controller || !d->controller) return false;
  const Picture* shown = d->controller->GetPicture();
  return shown && shown == controller->GetPicture();
}

void Player::SetStaticImage(const QImage& image, bool followsView) {
  d->staticImage = image;
  d->staticImageFollowsView = followsView;
  d->staticImageDirty = true;
  d->geometryChanged = true;
  RequestFrame();
}

void Player::ShowStaticImage(bool on) {
  d->showStaticImage = on;
  RequestFrame();
}

void Player::SetDepthMapImage(const QImage& image) {
  m_renderer->SetDepthMapImage(image);
  RequestFrame();
}

void Player::SetShowDepthMap(bool on) {
  d->showDepthMap = on;
  RequestFrame();
}

void Player::SetScrimColor(const QColor& color) {
  d->scrimRed = static_cast<float>(color.redF());
  d->scrimGreen = static_cast<float>(color.greenF());
  d->scrimBlue = static_cast<float>(color.blueF());
  m_renderer->CreateScrimBrush();
  RequestFrame();
}

void Player::SetScrimOpacity(float opacity) {
  // NaN would show the scrim to IsScrimVisible yet neither draw it nor block
  // the mouse.
  d->scrimAlpha = std::isnan(opacity) ? 0.0f : opacity;
  m_renderer->CreateScrimBrush();
  RequestFrame();
}

bool Player::IsScrimVisible() const { return !(d->scrimAlpha <= 0); }

void Player::SetBusy(bool on) {
  if (on == d->busy) return;
  d->busy = on;
  if (on) {
    d->busyFrame = 0;
    d->busyFrameTimer.restart();
  }
  RequestFrame();
}

void Player::SetProgress(float progress) {
  d->showProgress = progress != 0;
  if (d->showProgress) {
    // The sheet has 21 frames, 0..20: a progress of 1 shows the last one.
    constexpr int kFrames = 21;
    const float p = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
    d->progressFrame = std::min(static_cast<int>(std::floor(p * kFrames)), kFrames - 1);
  }
  RequestFrame();
}

void Player::SetTurns(int turns) {
  d->turns = turns;
  d->geometryChanged = true;
  RequestFrame();
}

bool Player::IsInPerspectiveMode() const { return d->mode == 1; }

QPointF Player::GetPerspectivePosition() const { return d->perspectivePos; }

void Player::SuppressPerspective() {
  if (d->mode != 0) SwitchToRefocus();
}

void Player::ClearOverlayImages() {
  m_renderer->ClearOverlayImages();
  RequestFrame();
}

void Player::addOverlayImage(const QImage& image, Qt::Alignment alignment, int x, int y, int id) {
  m_renderer->addOverlayImage(image, static_cast<int>(alignment), x, y, id);
  RequestFrame();
}

// The demonstrations.

void Player::StartRefocusDemo() {
  if (d->script) d->script->Stop();
  ResetView();
  d->script = std::make_shared<RefocusInSeveralPlacesScript>(*this, *d->clock);
  d->script->Start();
  RequestFrame();
}

void Player::StartPerspectiveDemo() {
  if (d->script) d->script->Stop();
  ResetView();
  d->script = std::make_shared<PerspectiveShiftInCircleThenFadeOverlay>(*this, *d->clock);
  d->script->Start();
  RequestFrame();
}

void Player::StopScript() {
  if (d->script) d->script->Stop();
  d->circling = false;
  d->fadingOverlay = false;
  d->clickTimer.stop();
  RequestFrame();
}

void Player::EnterPerspectiveIfPossible() {
  if (d->controller && d->controller->HasParallaxStack() && d->mode != 1) SwitchToPerspective();
}

void Player::StartOverlayFade(int id, int durationMs, bool advanceScript) {
  d->fadingOverlay = true;
  d->overlayFadeId = id;
  d->overlayFadeDuration = durationMs;
  // The callback holds the script, so a replaced script lives until the next
  // fade drops it; a fade not tied to a script must not advance an old one.
  d->overlayFadeDone = nullptr;
  if (advanceScript && d->script) d->overlayFadeDone = [script = d->script] { script->NextStep(); };
  d->overlayFadeTimer.restart();
  RequestFrame();
}

// Drawing.

bool Player::CreateDeviceIndependentResources() { return m_renderer->CreateDeviceIndependentResources(); }

bool Player::createDeviceResources() { return m_renderer->createDeviceResources(); }

void Player::DiscardDeviceResources() { m_renderer->DiscardDeviceResources(); }

void Player::ComputeBaseTransform() { m_renderer->ComputeBaseTransform(); }

PlayerPan Player::EffectivePan() const { return m_renderer->EffectivePan(); }

QSizeF Player::RenderTargetSize() const { return m_renderer->RenderTargetSize(); }

void Player::paint(QPaintDevice& device) {
  m_painting = true;
  m_renderer->paint(device);
  m_painting = false;
  UpdateFrameClock();
}

// Events.

void Player::timerEvent(QTimerEvent* event) {
  if (event->timerId() == d->frameTimer.timerId()) {
    update();
    return;
  }
  QWidget::timerEvent(event);
}

void Player::paintEvent(QPaintEvent*) { paint(*this); }

void Player::moveEvent(QMoveEvent* event) { RepaintLeftBehind(QRect(event->oldPos(), size())); }

void Player::resizeEvent(QResizeEvent* event) {
  RepaintLeftBehind(QRect(pos(), event->oldSize()));
  m_renderer->Resize();
  RequestFrame();
}

// The view under the player draws its scene into a texture that the window
// composes under its own backing store, where the player paints. When the
// player moves or shrinks, the toolkit marks the part it left dirty on that
// view alone, and a view drawn as a texture repaints nothing of the backing
// store for it: the player's last pixels would stay there, over the scene and
// over any dialog the scene opens, until the whole window repaints. Marked
// dirty on the window instead, the part is painted again as the window's
// children lay there, which clears it down to the view's texture.
void Player::RepaintLeftBehind(const QRect& old) {
  QWidget* parent = parentWidget();
  if (!parent || !isVisible() || !old.isValid()) return;
  const QRegion left = QRegion(old) - QRegion(geometry());
  if (left.isEmpty()) return;
  QWidget* top = window();
  top->update(left.translated(parent->mapTo(top, QPoint(0, 0))));
}

void Player::showEvent(QShowEvent*) { RequestFrame(); }

void Player::hideEvent(QHideEvent*) { d->frameTimer.stop(); }

bool Player::InteractionBlocked() const {
  return d->modeChanging || d->busy || d->scrimAlpha > 0 || (d->script && d->script->IsRunning()) || d->showStaticImage;
}

QPointF Player::WidgetPixels(QPointF logical) const {
  return QPointF(logical.x() * d->resources.dpiScaleX, logical.y() * d->resources.dpiScaleY);
}

// A refused event is still accepted: passed on, it would reach the QML scene
// under the player and act there on input the player refused.
void Player::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (InteractionBlocked()) return;
  const QPointF p = WidgetPixels(event->position());
  d->pressPos = d->lastMousePos = p;
  if (event->buttons() & Qt::LeftButton) d->pressTimer.restart();
  RequestFrame();
}

void Player::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (InteractionBlocked()) return;
  if (d->pressTimer.elapsed() < 200) {
    d->clickPos = WidgetPixels(event->position());
    d->clickTimer.stop();
    if (!d->zooming) d->clickTimer.start();
  }
  if (countNextInteraction) {
    MetricsManager::incrementCount(MetricsManager::kPicsInteractedWith);
    countNextInteraction = false;
  }
  RequestFrame();
}

void Player::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  d->clickTimer.stop();
  if (InteractionBlocked()) return;
  DoubleClickZoom(WidgetPixels(event->position()));
  RequestFrame();
}

void Player::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (InteractionBlocked()) return;
  PointerMoved(WidgetPixels(event->position()), (event->buttons() & Qt::LeftButton) != 0);
  RequestFrame();
}

void Player::wheelEvent(QWheelEvent* event) {
  const QPointF logical = event->position();
  if (!QRectF(rect()).contains(logical)) {
    event->ignore();
    return;
  }
  event->accept();
  if (InteractionBlocked()) return;
  // Qt reports no orientation: a step is vertical when its y delta is the
  // larger; a touchpad's phase events carry no delta and change nothing.
  const QPoint delta = event->angleDelta();
  if (delta.y() == 0 || std::abs(delta.y()) < std::abs(delta.x())) return;
  const int step = delta.y() / 120;
  const int sign = step != 0 ? step : delta.y();
  ZoomBy(sign > 0 ? 0.1f : -0.1f);
  const QPointF offset = ZoomPanOffset(WidgetPixels(logical), d->scale);
  SetPan(static_cast<float>(offset.x()), static_cast<float>(offset.y()));
  d->wheelTimer.restart();
  RequestFrame();
}

// The frame clock.

bool Player::IsAnimating() const {
  const Private& s = *d;
  // A click without a controller keeps its animation pending, but once the
  // crosshair is gone nothing changes until a controller arrives.
  const bool refocus =
      s.refocusAnimating && (s.controller || s.refocusTimer.elapsed() <= s.refocusDelay + s.refocusDuration);
  return refocus || s.zooming || s.followingLambda || s.followingPan || s.followingPerspective || s.returning ||
         s.modeFading || s.busy || s.fadingOverlay || s.circling || (s.script && s.script->IsRunning());
}

void Player::UpdateFrameClock() {
  // One frame at the display rate; the elapsed timers keep every animation
  // the same whatever the rate.
  constexpr int kFrameMs = 16;
  if (IsAnimating() && isVisible()) {
    if (!d->frameTimer.isActive()) d->frameTimer.start(kFrameMs, Qt::PreciseTimer, this);
  } else {
    d->frameTimer.stop();
  }
}

// Inside a frame the frame clock decides: an update() from there would paint
// again on the next pass of the event loop, at no fixed rate.
void Player::RequestFrame() {
  if (!m_painting) update();
}
