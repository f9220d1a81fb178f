/*
 * Runs the player's one-shot timers on real time. Starting a timer arms a QTimer that the clock
 * keeps for it, and the timeout comes back through Fire(). The clock must outlive its timers,
 * because their destructors still call it.
 */
#include "pcapp/player/player_clock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <map>

namespace {

class SteadyPlayerClock final : public PlayerClock {
 public:
  SteadyPlayerClock() { m_origin.start(); }

  qint64 NowMs() const override { return m_origin.elapsed(); }

  void Arm(PlayerTimer& timer, qint64 delayMs) override {
    std::unique_ptr<QTimer>& qtimer = m_timers[&timer];
    if (!qtimer) {
      qtimer = std::make_unique<QTimer>();
      qtimer->setSingleShot(true);
      qtimer->setTimerType(Qt::PreciseTimer);
      QObject::connect(qtimer.get(), &QTimer::timeout, [&timer] { timer.Fire(); });
    }
    // Starting a running QTimer restarts its delay. A negative delay counts as 0, and one too long
    // for an int is cut to the largest int.
    qtimer->start(static_cast<int>(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
  }

  // Only stopped: the timer may be disarmed from within its own timeout.
  void Disarm(PlayerTimer& timer) override {
    if (auto it = m_timers.find(&timer); it != m_timers.end()) it->second->stop();
  }

  void Release(PlayerTimer& timer) override { m_timers.erase(&timer); }

 private:
  QElapsedTimer m_origin;
  std::map<PlayerTimer*, std::unique_ptr<QTimer>> m_timers;
};

}  // namespace

std::shared_ptr<PlayerClock> SystemPlayerClock() { return std::make_shared<SteadyPlayerClock>(); }

PlayerTimer::PlayerTimer(PlayerClock& clock, int intervalMs, std::function<void()> timeout)
    : m_clock(clock), m_interval(intervalMs), m_timeout(std::move(timeout)) {}

PlayerTimer::~PlayerTimer() { m_clock.Release(*this); }

void PlayerTimer::start() {
  m_active = true;
  m_clock.Arm(*this, m_interval);
}

void PlayerTimer::stop() {
  if (!m_active) return;
  m_active = false;
  m_clock.Disarm(*this);
}

void PlayerTimer::Fire() {
  if (!m_active) return;
  // Cleared before the callback, so that the callback can call start() again without the new start
  // being undone here.
  m_active = false;
  if (m_timeout) m_timeout();
}
