#pragma once

// What the picture viewer and the carousel need of the rest of the
// application: the player widget that draws the picture over the scene, the
// interactive image controller of a picture, the thumbnail scheduler that
// lends a worker, the usage counters, and the player's visibility and icon
// flags. The shell hands its host to the items of the main view once the view
// is loaded; an item without one, or an empty field, does nothing, or answers
// none, false or (for the icon flags) true. Everything here runs on the GUI
// thread.

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "pcapp/library/picture.h"
#include "pcapp/processing/image_controller_interfaces.h"
#include "pcapp/processing/player_interface.h"
// Declares PictureHandle as a meta type, which the controller's signals carry.
#include "pcapp/jobs/thumbnail_job_worker.h"

class IPictureJobs;

struct ViewerHost {
  std::function<ViewerPlayer*()> player;
  // A new interactive controller for the picture (priority class 1).
  std::function<std::shared_ptr<ViewerImageController>(const PictureHandle&)> makeController;
  std::function<IPictureJobs*()> thumbnailJobs;
  // Raises a usage counter; empty: the metrics store.
  std::function<void(const char* name)> incrementCount;
  std::function<bool()> playerVisible;
  std::function<void()> showPlayer;
  std::function<void()> hidePlayer;
  std::function<bool()> showStarIcons;
  std::function<bool()> showParallaxIcons;
};

// The host of an item that has none: every field empty.
const ViewerHost& NoViewerHost();
