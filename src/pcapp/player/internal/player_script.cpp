/*
 * Plays timed demonstrations on a player, one switch case per step. Each Update passes its switch
 * to RunSteps, which repeats it until a case leaves the step unchanged or clears running. Cases
 * wait for a stack or for time, or act and move on at once; the last wait of the perspective
 * script is ended by the overlay fade's callback instead.
 */
#include "pcapp/player/internal/player_script.h"

#include <QImage>

#include "pcapp/player/internal/player_private.h"
#include "pcapp/player/player.h"

PlayerScriptBase::PlayerScriptBase(Player& driven, const PlayerClock& clock) : player(&driven), stepTimer(clock) {}

void PlayerScriptBase::Start() {
  running = true;
  step = 0;
  stepTimer.restart();
}

void PlayerScriptBase::Stop() { running = false; }

void PlayerScriptBase::NextStep() {
  ++step;
  stepTimer.restart();
}

// Asked afresh each frame; without a controller the answer is false and step 0 keeps waiting.
bool PlayerScriptBase::HasRefocusStack() const {
  const auto& controller = player->d_func().controller;
  return controller && controller->HasRefocusStack();
}

bool PlayerScriptBase::HasParallaxStack() const {
  const auto& controller = player->d_func().controller;
  return controller && controller->HasParallaxStack();
}

// The position is stored before the refocus starts, as for a mouse click, but without the click
// timer's delay.
void PlayerScriptBase::ClickAt(double x, double y) {
  player->d_func().clickPos = QPointF(x, y);
  player->startRefocus();
}

void RefocusInSeveralPlacesScript::Update() {
  RunSteps([this] {
    switch (step) {
      case 0:
        if (HasRefocusStack()) NextStep();
        break;
      case 1:
        if (Waited(250)) NextStep();
        break;
      case 2:
        ClickAt(250, 195);
        NextStep();
        break;
      case 3:
        if (Waited(1000)) NextStep();
        break;
      case 4:
        ClickAt(350, 230);
        NextStep();
        break;
      default:
        running = false;
        break;
    }
  });
}

void PerspectiveShiftInCircleThenFadeOverlay::Update() {
  RunSteps([this] {
    Player::Private& d = player->d_func();
    switch (step) {
      case 0:
        if (HasParallaxStack()) NextStep();
        break;
      case 1:
        if (Waited(250)) NextStep();
        break;
      case 2:
        player->EnterPerspectiveIfPossible();
        NextStep();
        break;
      case 3:
        if (Waited(500)) NextStep();
        break;
      case 4:
        player->addOverlayImage(QImage(":/images/parallaxFTU_parallax_graphic.png"), Qt::AlignCenter, 0, 0, kGraphicId);
        d.circling = true;
        d.circleLoops = 2;
        d.circleDuration = 2300;
        d.circleTimer.restart();
        NextStep();
        break;
      case 5:
        // The fade starts after 3500 ms and lasts 1100, ending with the two circles of 2300 ms:
        // 4600 in all.
        if (Waited(3500)) NextStep();
        break;
      case 6:
        player->StartOverlayFade(kGraphicId, 1100, true);
        NextStep();
        break;
      case 7:
        // The fade's end takes the script on.
        break;
      default:
        running = false;
        break;
    }
  });
}
