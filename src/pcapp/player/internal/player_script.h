#pragma once

// The player's demonstrations: small step machines that the player advances
// once per frame, driving it through the operations a user's input would
// cause. A waiting step passes when its timer shows strictly more than its
// time; each step passed restarts the timer, so times count from the end of
// the previous step. A frame examines each step at most once: a step reached
// in a frame acts in that frame.

#include "pcapp/player/player_clock.h"

class Player;

class PlayerScript {
 public:
  virtual ~PlayerScript() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // One frame of the script; nothing while not running.
  virtual void Update() = 0;
  virtual bool IsRunning() const = 0;
  virtual void NextStep() = 0;
};

class PlayerScriptBase : public PlayerScript {
 public:
  // `player` is driven, not owned; it outlives the script's use by it.
  PlayerScriptBase(Player& player, const PlayerClock& clock);

  void Start() override;
  void Stop() override;
  bool IsRunning() const override { return running; }
  void NextStep() override;

  int Step() const { return step; }

 protected:
  // Runs `stepOnce` (the action or wait of the current step) while running,
  // again after each step it passes: every step at most once per frame.
  template <class StepOnce>
  void RunSteps(StepOnce&& stepOnce) {
    while (running) {
      const int before = step;
      stepOnce();
      if (step == before) break;
    }
  }
  bool Waited(qint64 ms) const { return stepTimer.elapsed() > ms; }
  bool HasRefocusStack() const;
  bool HasParallaxStack() const;
  void ClickAt(double x, double y);

  Player* player;
  PlayerElapsedTimer stepTimer;
  bool running = false;
  int step = 0;
};

// Two click refocuses, at (250, 195) and then (350, 230) widget pixels, more
// than 1000 ms apart, once the picture has a refocus stack.
class RefocusInSeveralPlacesScript : public PlayerScriptBase {
 public:
  using PlayerScriptBase::PlayerScriptBase;
  void Update() override;
};

// Into perspective mode once the picture has a parallax stack, then two
// circles of the viewpoint while the graphic with id 10 turns with them, and
// the graphic's fade; both end about 4600 ms after the graphic appears.
class PerspectiveShiftInCircleThenFadeOverlay : public PlayerScriptBase {
 public:
  using PlayerScriptBase::PlayerScriptBase;

  static constexpr int kGraphicId = 10;

  void Update() override;
};
