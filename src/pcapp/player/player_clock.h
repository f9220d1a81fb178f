#pragma once

// The one time base of the player: every elapsed timer and the single-shot
// click timer read the same clock, so that tests can step time exactly and
// every animation is a function of whole elapsed milliseconds. GUI thread only.

#include <QtGlobal>
#include <functional>
#include <memory>

class PlayerTimer;

class PlayerClock {
 public:
  virtual ~PlayerClock() = default;

  // Monotonic whole milliseconds from an arbitrary origin.
  virtual qint64 NowMs() const = 0;
  // Calls timer.Fire() once, `delayMs` from now, on the GUI thread; arming an
  // armed timer moves it. Disarm cancels; both are no-ops when not needed.
  virtual void Arm(PlayerTimer& timer, qint64 delayMs) = 0;
  virtual void Disarm(PlayerTimer& timer) = 0;
  // The timer is going away: forget it.
  virtual void Release(PlayerTimer& timer) { Disarm(timer); }
};

// The steady clock of the process, with Qt's precise timers for Arm.
std::shared_ptr<PlayerClock> SystemPlayerClock();

// An elapsed timer on a player clock. Before its first restart it reports an
// elapsed time longer than any animation.
class PlayerElapsedTimer {
 public:
  explicit PlayerElapsedTimer(const PlayerClock& clock) : m_clock(&clock) {}

  void restart() {
    m_start = m_clock->NowMs();
    m_started = true;
  }
  bool isValid() const { return m_started; }
  // Whole milliseconds since the last restart.
  qint64 elapsed() const { return m_started ? m_clock->NowMs() - m_start : kNeverStarted; }

  static constexpr qint64 kNeverStarted = qint64(1) << 40;

 private:
  const PlayerClock* m_clock;
  qint64 m_start = 0;
  bool m_started = false;
};

// A single-shot timer on a player clock, shaped like a single-shot QTimer.
class PlayerTimer {
 public:
  PlayerTimer(PlayerClock& clock, int intervalMs, std::function<void()> timeout);
  PlayerTimer(const PlayerTimer&) = delete;
  PlayerTimer& operator=(const PlayerTimer&) = delete;
  ~PlayerTimer();

  // Starts or restarts the countdown of interval() milliseconds.
  void start();
  void stop();
  bool isActive() const { return m_active; }
  int interval() const { return m_interval; }

  // Called by the clock when the countdown ends: deactivates, then times out.
  void Fire();

 private:
  PlayerClock& m_clock;
  int m_interval;
  std::function<void()> m_timeout;
  bool m_active = false;
};
