#pragma once

// The native widget that shows the picture on view large, over the QML picture
// view: refocus blends and perspective views of the picture's image controller,
// a still image or depth map, overlays, a scrim, a busy spinner and a progress
// ring. A click refocuses with an eased animation, a drag or (in perspective
// mode) the hover shifts the viewpoint, the wheel and a double click zoom, and
// hovering pans a zoomed picture. Two demonstrations drive it for the welcome
// tutorial.
//
// Where things are: the state is Player::Private (internal/player_private.h);
// player.cpp holds the operations, events and controller changes,
// player_interaction.cpp the pointer input and the per-frame animations,
// player_renderer.cpp the drawing of one frame, internal/player_script.cpp the
// demonstrations. Every timer reads the one PlayerClock the player was given.
//
// Frames: each paint first advances every animation by its elapsed time, then
// draws. A frame timer at the display rate runs only while something animates,
// follows or runs a script; an idle player draws nothing. Positions called
// widget pixels are logical pixels times devicePixelRatioF(); that ratio is
// the DPI scale.
//
// GUI thread only.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QTransform>
#include <QWidget>
#include <cstddef>
#include <memory>

#include "pcapp/processing/player_interface.h"

class PlayerClock;
class PlayerRenderer;
class QPaintDevice;

// The pan and zoom that the picture's transform applies.
struct PlayerPan {
  double x = 0;
  double y = 0;
  double scale = 1;
};

class Player : public QWidget, public IPlayer, public ViewerPlayer {
  Q_OBJECT

 public:
  struct Private;

  // The clock defaults to the system's steady clock.
  explicit Player(QWidget* parent = nullptr, std::shared_ptr<PlayerClock> clock = {});
  ~Player() override;

  // The picture source; none releases the current one (thumbnail update, task
  // cancellation, lent worker, in this order). Resets the view.
  void SetImageController(std::shared_ptr<IPlayerImageSource> controller);
  // The picture viewer's controller, which is the picture source too (the
  // image controller is both); one that is no picture source counts as none.
  void SetImageController(std::shared_ptr<ViewerImageController> controller) override;
  // None, of either kind.
  void SetImageController(std::nullptr_t) { SetImageController(std::shared_ptr<IPlayerImageSource>()); }
  std::shared_ptr<IPlayerImageSource> ImageController() const;

  // IPlayer, and with those below ViewerPlayer.
  bool IsShowingPicture(const IPlayerImageSource* controller) const override;
  void RedrawCurrentView() override;
  void ShowStaticImage(bool on) override;
  void SetStaticImage(const QImage& image, bool followsView) override;
  bool IsInPerspectiveMode() const override;
  QPointF GetPerspectivePosition() const override;
  bool IsScrimVisible() const override;
  void SetBusy(bool on) override;

  // The depth-map image, drawn in place of the picture while shown.
  void SetDepthMapImage(const QImage& image) override;
  void SetShowDepthMap(bool on) override;
  // Scrim colour (its alpha unused) and opacity 0..1.
  void SetScrimColor(const QColor& color) override;
  void SetScrimOpacity(float opacity) override;
  // The progress ring: hidden at 0, else the frame for p of 0..1.
  void SetProgress(float progress) override;
  // The picture's quarter turns.
  void SetTurns(int turns) override;
  // Leaves perspective mode (returning the viewpoint first) when in it.
  void SuppressPerspective();
  // The player relays its controller's readyForFilters(bool).
  QObject* ReadyForFiltersSource() override { return this; }

  // Overlays over the picture, in normalised placement by Qt alignment flags;
  // x and y move the overlay by half their value in logical pixels. `id` 10 is
  // the one the circle motion turns. Nothing is added while the drawing
  // resources are gone.
  void addOverlayImage(const QImage& image, Qt::Alignment alignment, int x, int y, int id);
  void ClearOverlayImages();

  // The demonstrations: each stops the running one, resets the view and starts
  // a new script; StopScript also ends the circle motion, the overlay fade and
  // a pending click.
  void StartRefocusDemo();
  void StartPerspectiveDemo();
  void StopScript();
  void EnterPerspectiveIfPossible();
  // Fades overlay `id` out; with advanceScript the current script takes its
  // next step when the fade ends.
  void StartOverlayFade(int id, int durationMs, bool advanceScript);

  // Fetches and shows the refocus blend for `lambda`.
  void ShowLambda(float lambda);
  // Moves the viewpoint (in the view's orientation) and fetches its views.
  void SetPerspectivePosition(double x, double y);
  // Refocus mode, scale 1, no pan, the picture's overscan and turns; ends a
  // mode switch in progress.
  void ResetView();

  // Mode switches: into perspective mode by a 250 ms cross-fade; out of it by
  // a 250 ms return of the viewpoint to the centre, then a 250 ms cross-fade.
  void SwitchToPerspective();
  void SwitchToRefocus();
  // Zoom 1..2 and pan in units of half the widget size, both clamped so the
  // picture covers the widget.
  void SetScale(float scale);
  void ZoomBy(float delta);
  void SetPan(float x, float y);
  // The pan that shows the side of the picture under widget point `p` at
  // scale `scale`.
  QPointF ZoomPanOffset(QPointF p, float scale) const;
  // The picture point (-0.5..0.5, 0 at the centre) under widget point `p`.
  QPointF ToImagePoint(QPointF p) const;
  // Aims the viewpoint follower at the viewpoint for widget point `p`.
  void DragPerspective(QPointF p);
  // Clamps a viewpoint into the allowed rectangle, then into the disc
  // (distances compared in whole hundredths, halves up).
  void ClampPerspective(double& u, double& v) const;
  // Every animation by its elapsed time, in their fixed order.
  void AdvanceAnimations();

  // Drawing (the renderer's work; see player_renderer.h).
  bool CreateDeviceIndependentResources();
  bool createDeviceResources();
  // Drops every cached bitmap and stops the script, the circle motion, the
  // overlay fade and a pending click; the next frame makes them again.
  void DiscardDeviceResources();
  // Draws one frame into `device` (advancing the animations first).
  void paint(QPaintDevice& device);
  // The picture's transform: quarter turns, zoom, pan, overscan and parallax
  // shift; recomputed at the next frame after any change.
  void ComputeBaseTransform();
  PlayerPan EffectivePan() const;
  // Logical size of the drawing target (the widget's pixels without one).
  QSizeF RenderTargetSize() const;

  // The state, for the player's renderer and scripts and for tests.
  Private& d_func() { return *d; }
  const Private& d_func() const { return *d; }

 signals:
  // Relayed from the current controller.
  void readyForFilters(bool ready);

 public slots:
  void updateDisplayForAnimations();
  void startRefocus();
  void updateContinuousPerspectiveShiftInCircle();

 protected:
  void timerEvent(QTimerEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void ReleaseController();
  // Repaints, down to the scene under it, the part of `old` (a former
  // geometry in the parent's coordinates) that the player no longer covers.
  void RepaintLeftBehind(const QRect& old);
  void StartFadeToRefocus();
  void FinishSwitchToPerspective();
  void FinishSwitchToRefocus();
  // The interaction guard shared by every pointer event.
  bool InteractionBlocked() const;
  // Widget pixels of a pointer position in logical pixels.
  QPointF WidgetPixels(QPointF logical) const;
  void DoubleClickZoom(QPointF p);
  // The pan's bound: scale x overscan (with a valid view record) - 1, at least 0.
  float PanLimit() const;
  void PointerMoved(QPointF p, bool leftHeld);

  void StepClickRefocus();
  void StepZoom();
  void StepLambdaFollower();
  void StepPanFollower();
  void StepPerspectiveFollower();
  void StepReturn();
  void StepModeFade();
  void StepBusyFrame();
  void StepOverlayFade();
  void StepCircle();

  // Whether the next frames change anything: an animation, a follower or a
  // script.
  bool IsAnimating() const;
  // Keeps the frame timer running exactly while IsAnimating().
  void UpdateFrameClock();
  void RequestFrame();

  std::shared_ptr<Private> d;
  bool countNextInteraction = false;
  std::unique_ptr<PlayerRenderer> m_renderer;
  bool m_painting = false;
};
