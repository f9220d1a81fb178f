#pragma once

// What the image controllers ask of the application around them. The
// application lives above the processing client, so the controllers reach it
// only through this interface, which the shell hands each controller it
// builds (tests hand fakes). GUI thread only.

#include <memory>

#include "pcapp/library/picture.h"

class IPlayer;
class LFEManager;
class QObject;

class IApplicationHook {
 public:
  // The picture view's QML item "mainPicture"; null when there is none.
  virtual QObject* FindMainPicture() const = 0;
  virtual std::shared_ptr<LFEManager> GetLfeManager() const = 0;
  // Gives back the background worker a controller borrowed for the player.
  virtual void ReleaseWorker() = 0;
  // The player the controllers tell when what they show has changed, asked
  // at each use: it goes with the main window. Null when there is none.
  virtual IPlayer* CurrentPlayer() const = 0;

 protected:
  ~IApplicationHook() = default;
};
