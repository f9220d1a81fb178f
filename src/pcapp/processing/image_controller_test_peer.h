#pragma once

// The image controller with its inner state in reach, for tests and
// benchmarks that set a course up directly or read where it stands: the
// controller's private members made public again, and nothing else. Build the
// controller as this class; it behaves as the controller itself.

#include "pcapp/processing/image_controller.h"

class ImageControllerPeer : public ImageController {
 public:
  using ImageController::ImageController;

  using ImageController::picture;
  using ImageController::priorityClass;
  using ImageController::focusPoint;
  using ImageController::edofReady;
  using ImageController::lightfieldState;
  using ImageController::refocusStackState;
  using ImageController::storedStackState;
  using ImageController::depthComputeState;
  using ImageController::depthLoadState;
  using ImageController::stackSaveState;
  using ImageController::parallaxState;
  using ImageController::unfilteredStacksState;
  using ImageController::refocusFilterState;
  using ImageController::parallaxFilterState;
  using ImageController::selectLambdasState;
  using ImageController::thumbnailState;
  using ImageController::outputSize;
  using ImageController::lightfield;
  using ImageController::metadata;
  using ImageController::demodStatus;
  using ImageController::depth;
  using ImageController::displayImage;
  using ImageController::expectedSlices;
  using ImageController::tiles;
  using ImageController::lambdaAnimation;
  using ImageController::parallaxStack;
  using ImageController::viewParam;
  using ImageController::parallaxRange;
  using ImageController::unfilteredRefocusStack;
  using ImageController::displayMode;
  using ImageController::thumbnailLambda;
  using ImageController::lambdas;
  using ImageController::uvSamples;
  using ImageController::lambdaMap;
  using ImageController::chunkSize;
  using ImageController::minStackLambda;
  using ImageController::stacksUnfiltered;
  using ImageController::filterInteractive;
  using ImageController::filterInPerspective;
  using ImageController::thumbnailUpdatePending;
  using ImageController::cropThumbnail;
  using ImageController::lowQualityStackMissing;
  using ImageController::lowQualityShown;
  using ImageController::previewLowQualityStacks;

  // The priority class of a controller made elsewhere (the program's own).
  static std::int32_t PriorityClassOf(const ImageController& controller) { return controller.priorityClass; }
};
