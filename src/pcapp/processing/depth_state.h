#pragma once

// The depth of one picture as the depth tasks hand it on: the engine's depth
// state and an independent copy of its depth map. Shared by handle between
// the tasks and their clients, and never changed once built.

#include <QImage>
#include <memory>

#include "pcapp/processing/lfe_types.h"

class DepthState {
 public:
  // Shares the two handles and copies the image.
  DepthState(SharedDepthMapStatePtr state, std::shared_ptr<LFE::Image<LFE::Color1<float>>> depthMap, QImage image);
  ~DepthState();

  // The engine's state: depth (lambda) and confidence maps, the lambda range
  // and what blended refocus and lambda selection read.
  const SharedDepthMapStatePtr state;
  // A copy of the state's depth map that shares no pixels with it, one
  // lambda per sample.
  const std::shared_ptr<LFE::Image<LFE::Color1<float>>> depthMap;
  // A picture of the depth map; the depth tasks leave it null, since the
  // display side draws its own.
  const QImage image;
};
