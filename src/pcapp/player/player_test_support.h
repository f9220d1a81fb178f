#pragma once

// Helpers of the player's tests and benchmark: a clock that moves only when
// told, a fake image controller, and a shown player on both.

#include <QImage>
#include <QObject>
#include <QPointF>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pcapp/player/player.h"
#include "pcapp/player/player_clock.h"
#include "pcapp/processing/player_interface.h"

namespace PlayerTest {

// Time stands still until Advance; armed timers fire inside Advance, in the
// order of their deadlines, each at its own time.
class FakeClock final : public PlayerClock {
 public:
  qint64 NowMs() const override { return m_now; }
  void Arm(PlayerTimer& timer, qint64 delayMs) override { m_armed[&timer] = m_now + delayMs; }
  void Disarm(PlayerTimer& timer) override { m_armed.erase(&timer); }
  void Advance(qint64 ms);

 private:
  qint64 m_now = 1000000;
  std::map<PlayerTimer*, qint64> m_armed;
};

// A mouse move to `pos` (logical pixels) with `buttons` held, sent directly:
// QTest's own moves carry the buttons its last calls left pressed.
void MoveTo(QWidget& widget, QPointF pos, Qt::MouseButtons buttons = Qt::NoButton);

// A solid 32-bit image.
QImage Solid(int width, int height, QRgb colour, QImage::Format format = QImage::Format_RGB32);

// An image controller whose answers the test sets. Its refocus stack blends
// as the processing client does: the two stack images around the lambda.
class FakeController final : public QObject, public IPlayerImageSource {
  Q_OBJECT

 public:
  struct StackImage {
    float lambda;
    QImage image;
  };

  FakeController();

  QMetaObject::Connection ConnectReadyForFilters(QObject* context, std::function<void(bool)> relay) override {
    return connect(this, &FakeController::readyForFilters, context, std::move(relay));
  }
  const Picture* GetPicture() const override { return picture; }
  float GetCurrentLambda() const override { return lambda; }
  void GetRefocusBlend(float lambda, RefocusBlendList& blend) override;
  void ComposeBlendedImage(const RefocusBlendList& blend) override;
  void GetParallaxViewParameters(double x, double y, ParallaxViewRecord& record) override;
  float GetLambdaAt(float x, float y) override;
  void setLambda(float value) override;
  bool HasRefocusStack() const override { return !stack.empty(); }
  bool HasParallaxStack() const override { return hasParallaxStack; }
  bool IsParallaxEnabled() const override { return parallaxEnabled; }
  float GetParallaxOverscan() const override { return parallaxOverscan; }
  float GetCameraOverscan() const override { return cameraOverscan; }
  int GetTurns() const override { return turns; }
  void RequestThumbnailUpdate() override { calls.push_back("RequestThumbnailUpdate"); }
  void CancelTasks() override { calls.push_back("CancelTasks"); }
  void ReleaseLentWorker() override { calls.push_back("ReleaseLentWorker"); }

  // Answers.
  const Picture* picture = nullptr;
  float lambda = 0;
  std::vector<StackImage> stack;
  // The depth under a picture point; GetLambdaAt records each point asked.
  std::function<float(float x, float y)> depth = [](float, float) { return 0.0f; };
  bool hasParallaxStack = false;
  bool parallaxEnabled = false;
  float parallaxOverscan = 1.05f;
  float cameraOverscan = 0;
  int turns = 0;
  // With a parallax stack, the record given for every viewpoint (its views
  // appended, valid when it has any).
  ParallaxViewRecord views;

  // What the player did.
  std::vector<std::string> calls;
  std::vector<float> setLambdas;
  int composed = 0;
  std::vector<QPointF> viewpoints;
  std::vector<QPointF> depthPoints;

 signals:
  void readyForFilters(bool ready);
};

// A player of the given logical size on a fake clock, shown offscreen.
struct Fixture {
  explicit Fixture(int width = 400, int height = 300);

  // Advances the clock and draws one frame into `frame`.
  void Step(qint64 ms);
  // Steps in frames of 16 ms up to `ms` in total.
  void Run(qint64 ms, qint64 frameMs = 16);
  Player::Private& state() { return player->d_func(); }

  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<Player> player;
  std::shared_ptr<FakeController> controller;
  QImage frame;
};

// A controller with a refocus stack of two images at lambdas 0 and 10.
std::shared_ptr<FakeController> StackController();

}  // namespace PlayerTest
