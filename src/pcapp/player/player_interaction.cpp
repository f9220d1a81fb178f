// Pointer input and the per-frame animations of the player: click refocus,
// pointer motion, the followers, zoom and pan, mode switches, the circle
// motion, the overlay fade and the spinner frames.

#include <QMetaObject>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "pcapp/player/internal/player_private.h"
#include "pcapp/player/internal/player_script.h"
#include "pcapp/player/player.h"
#include "pcapp/player/player_renderer.h"

namespace {

// Linear progress of a timed animation from whole elapsed milliseconds; a
// duration of 0 or less counts as over.
float Progress(qint64 elapsedMs, int durationMs) {
  // 2, not 1: StepCircle() still draws at exactly 1, while the other steps end there.
  if (durationMs <= 0) return 2.0f;
  return static_cast<float>(elapsedMs) / static_cast<float>(durationMs);
}

// Whole hundredths, halves up.
double Hundredths(double value) { return std::floor(value * 100.0 + 0.5); }

float Clamped(float value, float limit) {
  // std::clamp would hand a NaN through, since each comparison with it is false. The limit must
  // not be negative, which PanLimit() ensures.
  if (std::isnan(value)) return 0;
  return std::clamp(value, -limit, limit);
}

}  // namespace

// Click refocus.

void Player::startRefocus() {
  if (d->mode != 0) SwitchToRefocus();
  // The crosshair is drawn in logical pixels. ToImagePoint() below takes the raw position, because
  // it divides by the ratio itself.
  d->clickPosDip = QPointF(d->clickPos.x() / d->resources.dpiScaleX, d->clickPos.y() / d->resources.dpiScaleY);
  if (d->controller) {
    const QPointF p = ToImagePoint(d->clickPos);
    d->fromLambda = d->controller->GetCurrentLambda();
    d->toLambda = d->controller->GetLambdaAt(static_cast<float>(p.x()), static_cast<float>(p.y()));
  }
  d->refocusAnimating = true;
  d->refocusTimer.restart();
  RequestFrame();
}

void Player::StepClickRefocus() {
  if (!d->refocusAnimating || !d->controller) return;
  const qint64 e = d->refocusTimer.elapsed() - d->refocusDelay;
  if (e < 0) return;
  const float t = Progress(e, d->refocusDuration);
  if (t < 1) {
    ShowLambda(d->fromLambda + (d->toLambda - d->fromLambda) * EaseInOutQuad(t));
    return;
  }
  d->refocusAnimating = false;
  ShowLambda(d->toLambda);
  if (!d->controller) return;
  // The controller's own image of the target (the stack's cross-fade, then
  // the sharp tile) is asked for once this frame is drawn: asked for here,
  // inside the paint, it held up the very frame that shows the target.
  QMetaObject::invokeMethod(
      this,
      [this, controller = d->controller, lambda = d->toLambda, blend = d->blendList] {
        // Runs later from the event loop, so the controller may have been replaced by then; a
        // stale request is dropped. The lambda and the blend list are copies taken when the
        // refocus ended.
        if (d->controller != controller) return;
        controller->setLambda(lambda);
        controller->ComposeBlendedImage(blend);
      },
      Qt::QueuedConnection);
}

// Pointer motion.

void Player::PointerMoved(QPointF p, bool leftHeld) {
  if (leftHeld) {
    // A move changes the viewpoint only once the press is 200 ms old, so a quick click with a
    // slight movement does not switch the mode.
    if (d->pressTimer.elapsed() > 199 && d->controller && d->controller->HasParallaxStack()) {
      if (d->mode != 1) SwitchToPerspective();
      DragPerspective(p);
    }
  } else {
    // StepZoom() sets the pan while a zoom runs, so a pointer move must not aim the pan elsewhere
    // meanwhile. The target also stays as it is until wheelTimer has passed 350 ms.
    if (d->wheelTimer.elapsed() > 350 && !d->zooming) {
      d->panTarget = ZoomPanOffset(p, d->scale);
      d->followingPan = true;
    }
    if (d->mode == 1) {
      DragPerspective(p);
    } else if (d->scale > 1 && d->controller) {
      const QPointF q = ToImagePoint(p);
      d->followLambdaTarget = d->controller->GetLambdaAt(static_cast<float>(q.x()), static_cast<float>(q.y()));
      d->followingLambda = true;
    }
  }
  d->lastMousePos = p;
}

void Player::DragPerspective(QPointF p) {
  const QSizeF size = m_renderer->RenderTargetSize();
  if (!(size.width() > 0 && size.height() > 0)) return;
  const ParallaxViewRecord& r = d->viewRecord;
  double u = r.rangeMinX + (p.x() / d->resources.dpiScaleX / size.width()) * (r.rangeMaxX - r.rangeMinX);
  double v = r.rangeMinY + (p.y() / d->resources.dpiScaleY / size.height()) * (r.rangeMaxY - r.rangeMinY);
  ClampPerspective(u, v);
  d->perspectiveTarget = QPointF(u, v);
  d->followingPerspective = true;
}

void Player::ClampPerspective(double& u, double& v) const {
  const ParallaxViewRecord& r = d->viewRecord;
  // min of max, not std::clamp: a range from the controller may be inverted.
  u = std::min(std::max(u, double(r.rangeMinX)), double(r.rangeMaxX));
  v = std::min(std::max(v, double(r.rangeMinY)), double(r.rangeMaxY));
  const double dx = u - r.discCentreX;
  const double dy = v - r.discCentreY;
  const double distance = std::hypot(dx, dy);
  // A negative radius would flip the point through the centre.
  const double n = std::max(0.0, Hundredths(r.discRadius));
  // The disc is applied after the rectangle. With centre (0, 0) and radius 0.2, the point (0.3,
  // 0.4) is 0.5 away, so f = 20 / 100 / 0.5 = 0.4 and the point becomes (0.12, 0.16), on the same
  // ray at distance 0.2.
  if (Hundredths(distance) > n) {
    // distance > 0 here: its hundredths exceed n >= 0.
    const double f = n / 100.0 / distance;
    u = r.discCentreX + dx * f;
    v = r.discCentreY + dy * f;
  }
}

// Followers.

void Player::StepLambdaFollower() {
  if (!d->followingLambda || !d->controller) return;
  const float c = d->controller->GetCurrentLambda();
  const float a = d->followLambdaTarget;
  const float distance = std::fabs(c - a);
  if (distance >= 0.05f) {
    // The step is distance / (2 * distance + 3) per frame: 0.2 at distance 1, and below 0.5
    // however far the target is. It covers less than a third of the way, so it cannot overshoot;
    // once under 0.05, the rest is taken in one jump.
    ShowLambda(c + (a - c) / (2 * distance + 3));
    // Without a refocus stack the controller's lambda stays where it is:
    // there is nothing to follow until the next move.
    if (d->controller && d->controller->GetCurrentLambda() == c) d->followingLambda = false;
  } else {
    d->followingLambda = false;
    ShowLambda(a);
  }
}

void Player::StepPanFollower() {
  if (!d->followingPan) return;
  // The target within the pan's limits, so that a target beyond them (the
  // pointer outside the picture) is still reached and the follower ends.
  const float limit = PanLimit();
  const float tx = Clamped(static_cast<float>(d->panTarget.x()), limit);
  const float ty = Clamped(static_cast<float>(d->panTarget.y()), limit);
  const float distance = std::hypot(d->panX - tx, d->panY - ty);
  // Written as a negation so that a NaN distance ends the follower too. Otherwise the pan is left
  // where it is, less than 0.005 from the target.
  if (!(distance >= 0.005f)) {
    d->followingPan = false;
    return;
  }
  // At scale 2 and distance 0.5, k is 31 and the pan covers 2 / 31 of the way. Near the target k
  // falls below 2 and the step overshoots: at distance 0.01, k is 1.6 and the pan lands up to
  // 0.0025 beyond. Since k stays above 1, the remaining distance shrinks on each step.
  const float k = 1 + 15 * d->scale * d->scale * distance;
  SetPan(d->panX + 2 * (tx - d->panX) / k, d->panY + 2 * (ty - d->panY) / k);
}

void Player::StepPerspectiveFollower() {
  if (!d->followingPerspective) return;
  const QPointF current = d->perspectivePos;
  const QPointF target = d->perspectiveTarget;
  const float distance = static_cast<float>(std::hypot(current.x() - target.x(), current.y() - target.y()));
  if (!(distance >= 0.005f)) {
    d->followingPerspective = false;
    return;
  }
  const double k = 1 + 15 * double(d->scale) * d->scale * distance;
  SetPerspectivePosition(current.x() + 2 * (target.x() - current.x()) / k,
                         current.y() + 2 * (target.y() - current.y()) / k);
  // Without a controller the viewpoint cannot move.
  if (d->perspectivePos == current) d->followingPerspective = false;
}

// Zoom and pan.

float Player::PanLimit() const {
  const float overscan = d->viewRecord.valid && std::isfinite(d->viewRecord.overscan) ? d->viewRecord.overscan : 1.0f;
  // Without overscan or a parallax shift, this is the pan at which an edge of the picture meets
  // the edge of the target: 0.5 at scale 1.5.
  const float limit = d->scale * overscan - 1;
  return limit > 0 ? limit : 0.0f;
}

void Player::SetScale(float scale) {
  if (std::isfinite(scale)) d->scale = std::clamp(scale, 1.0f, 2.0f);
  // Computed after the scale is set, since a smaller scale allows less pan.
  const float limit = PanLimit();
  d->panX = Clamped(d->panX, limit);
  d->panY = Clamped(d->panY, limit);
  d->geometryChanged = true;
  RequestFrame();
}

void Player::ZoomBy(float delta) { SetScale(d->scale + delta); }

void Player::SetPan(float x, float y) {
  const float limit = PanLimit();
  d->panX = Clamped(x, limit);
  d->panY = Clamped(y, limit);
  d->geometryChanged = true;
  RequestFrame();
}

QPointF Player::ZoomPanOffset(QPointF p, float scale) const {
  const double s = d->viewRecord.valid ? double(scale) * d->viewRecord.overscan : scale;
  const QSizeF size = m_renderer->RenderTargetSize();
  if (!(size.width() > 0 && size.height() > 0) || !std::isfinite(s)) return QPointF();
  // Pointing at the left side moves the picture right, hence the minus. y has none because
  // ComputeBaseTransform() negates the pan's y. At s = 2 and a quarter of the width, x is -(0.5 -
  // 1) * 1 = 0.5.
  const double x = -(2 * (p.x() / d->resources.dpiScaleX / size.width()) - 1) * (s - 1);
  const double y = (2 * (p.y() / d->resources.dpiScaleY / size.height()) - 1) * (s - 1);
  return QPointF(x, y);
}

QPointF Player::ToImagePoint(QPointF p) const {
  const QSizeF size = m_renderer->RenderTargetSize();
  bool invertible = false;
  // This is the transform as last computed, so later changes to scale or pan are not in it yet. A
  // point that cannot be mapped gives (0, 0), the picture's centre.
  const QTransform inverse = d->resources.baseTransform.inverted(&invertible);
  if (!invertible || !(size.width() > 0 && size.height() > 0)) return QPointF();
  const QPointF q = inverse.map(QPointF(p.x() / d->resources.dpiScaleX, p.y() / d->resources.dpiScaleY));
  return QPointF(q.x() / size.width() - 0.5, q.y() / size.height() - 0.5);
}

void Player::DoubleClickZoom(QPointF p) {
  d->zooming = true;
  d->zoomFrom = d->scale;
  d->zoomTo = d->scale <= 1 ? 2.0f : 1.0f;
  d->zoomCentre = p;
  d->zoomTimer.restart();
}

void Player::StepZoom() {
  if (!d->zooming) return;
  const float t = Progress(d->zoomTimer.elapsed(), d->zoomDuration);
  if (t >= 1) {
    SetScale(d->zoomTo);
    d->zooming = false;
    return;
  }
  SetScale(d->zoomFrom + (d->zoomTo - d->zoomFrom) * EaseInOutQuad(t));
  // Follows SetScale() because both the offset and the limit in SetPan() depend on the new scale.
  const QPointF offset = ZoomPanOffset(d->zoomCentre, d->scale);
  SetPan(static_cast<float>(offset.x()), static_cast<float>(offset.y()));
}

// Mode switches.

void Player::SwitchToPerspective() {
  if (d->modeChanging || d->mode == 1) return;
  d->modeChanging = true;
  d->modeFading = true;
  d->modeFadeDuration = 250;
  d->modeFadeProgress = 0;
  d->modeFadeStartMode = d->mode;
  // The mode changes only at the end of the fade: until then DrawPicture() draws the old mode's
  // layer with the other one over it at modeFadeProgress.
  d->modeFadeDone = [this] { FinishSwitchToPerspective(); };
  d->modeFadeTimer.restart();
  RequestFrame();
}

void Player::SwitchToRefocus() {
  if (d->modeChanging || d->mode == 0) return;
  // Stays set through both stages, the return of the viewpoint to (0, 0) and then the fade, so
  // that no other switch can start in between. With 250 ms each, mode becomes 0 after about half a
  // second.
  d->modeChanging = true;
  d->returning = true;
  d->returnFrom = d->perspectivePos;
  d->returnTo = QPointF(0, 0);
  d->returnDuration = 250;
  d->returnDone = [this] { StartFadeToRefocus(); };
  d->returnTimer.restart();
  RequestFrame();
}

void Player::StartFadeToRefocus() {
  d->modeFading = true;
  d->modeFadeDuration = 250;
  d->modeFadeProgress = 0;
  d->modeFadeStartMode = d->mode;
  d->modeFadeDone = [this] { FinishSwitchToRefocus(); };
  d->modeFadeTimer.restart();
}

void Player::FinishSwitchToPerspective() {
  d->mode = 1;
  d->modeChanging = false;
}

void Player::FinishSwitchToRefocus() {
  d->mode = 0;
  d->modeChanging = false;
}

void Player::StepReturn() {
  if (!d->returning) return;
  const float t = Progress(d->returnTimer.elapsed(), d->returnDuration);
  if (t >= 1) {
    d->returning = false;
    SetPerspectivePosition(d->returnTo.x(), d->returnTo.y());
    // Moved out first: the callback may set the next one.
    if (auto done = std::move(d->returnDone)) done();
    return;
  }
  const QPointF p = d->returnFrom + (d->returnTo - d->returnFrom) * EaseInOutQuad(t);
  SetPerspectivePosition(p.x(), p.y());
}

void Player::StepModeFade() {
  if (!d->modeFading) return;
  const float t = Progress(d->modeFadeTimer.elapsed(), d->modeFadeDuration);
  if (t >= 1) {
    d->modeFading = false;
    d->modeFadeProgress = 1;
    if (auto done = std::move(d->modeFadeDone)) done();
    return;
  }
  d->modeFadeProgress = EaseInOutQuad(t);
}

// Spinner, overlay fade and circle motion.

void Player::StepBusyFrame() {
  if (!d->busy || d->busyFrameTimer.elapsed() <= 50) return;
  ++d->busyFrame;
  // A sheet without frames has count 0, which holds the index at 0.
  if (d->busyFrame >= d->busyFrameCount) d->busyFrame = 0;
  d->busyFrameTimer.restart();
}

void Player::StepOverlayFade() {
  if (!d->fadingOverlay) return;
  // Looked up by id on each step, since the list can change between frames. If the overlay is
  // gone, the fade ends without calling overlayFadeDone.
  auto overlay = std::find_if(d->overlays.begin(), d->overlays.end(),
                              [id = d->overlayFadeId](const OverlayImage& o) { return o.id == id; });
  if (overlay == d->overlays.end()) {
    d->fadingOverlay = false;
    return;
  }
  const float t = Progress(d->overlayFadeTimer.elapsed(), d->overlayFadeDuration);
  if (t < 1) {
    overlay->opacity = EaseInOutQuad(1 - t);
    return;
  }
  d->fadingOverlay = false;
  overlay->opacity = 0;
  // A copy: the callback may start the next fade, which replaces it.
  if (auto done = d->overlayFadeDone) done();
}

void Player::StepCircle() {
  if (!d->circling) return;
  const float t = Progress(d->circleTimer.elapsed(), d->circleDuration);
  if (t <= 1) {
    for (OverlayImage& overlay : d->overlays) {
      if (overlay.id == PerspectiveShiftInCircleThenFadeOverlay::kGraphicId) {
        overlay.rotation = t * 360;
        break;
      }
    }
    // This constant, not a closer pi: the circle ends where it always has.
    const double theta = (1 - t) * 2 * 3.14159;
    // theta runs from about a full turn down to 0, so the path starts near (rangeMaxX, 0), passes
    // close to (0, rangeMaxY) at t = 0.75 and ends at (rangeMaxX, 0).
    SetPerspectivePosition(std::cos(theta) * d->viewRecord.rangeMaxX, std::sin(theta) * d->viewRecord.rangeMaxY);
    return;
  }
  // Three loops run as 3, 2, 1: the count drops at the end of a circle, and below 2 the motion
  // ends. A count of 0 or less still runs one circle.
  if (d->circleLoops < 2) {
    d->circling = false;
    if (d->circleDone) d->circleDone();
  } else {
    --d->circleLoops;
    d->circleTimer.restart();
  }
}

// The order matters where steps share state. StepReturn() can start the fade that StepModeFade()
// then steps in the same frame, and the return and the circle write the viewpoint after the
// follower, so their position wins. The script runs last and sees the results.
void Player::AdvanceAnimations() {
  StepClickRefocus();
  StepZoom();
  StepLambdaFollower();
  StepPanFollower();
  StepPerspectiveFollower();
  StepReturn();
  StepModeFade();
  StepBusyFrame();
  StepOverlayFade();
  StepCircle();
  if (d->script && d->script->IsRunning()) d->script->Update();
}
