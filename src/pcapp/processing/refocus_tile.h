#pragma once

// One refocus request: a region of a refocused picture at one lambda (or the
// extended-depth-of-field picture), with its own cancel flag. The image
// controller builds it and shares it with the task that renders it; the same
// tile comes back with the result or the cancellation, so that the receiver
// can match the two. Only `canceled` changes once the tile is queued.

#include <cstdint>

#include "lfe/foundation/geometry.h"
#include "pcapp/processing/lfe_types.h"

class RefocusTile {
 public:
  // Abandons the tile. The owner calls it on its own thread while a pool
  // thread may be rendering the tile and reading the flag, so the flag is
  // written and read atomically (relaxed, as LFE::ThreadStatusBoolPtr reads
  // it); a late read only delays the stop.
  void Cancel();
  bool IsCanceled() const;

  // The request number; the image controller gives 0.
  std::int32_t id = 0;
  // Queue priority of the task that renders the tile.
  std::int32_t priority = 0;
  // Set (false to true, never back) through Cancel; the tasks watch it
  // before, during and after rendering.
  bool canceled = false;
  // The refocus depth.
  float lambda = 0.0f;
  // The whole refocused picture's size.
  LFE::SizeI outputSize;
  // The part of the picture the tile renders, in output pixels.
  LFE::RectangleI region;
  // Sampling quality of the fast renderer: 2 or 3 as the image controller
  // builds tiles.
  std::int32_t quality = 0;
  SharedRgbHexLightfieldPtr lightfield;
  SharedMetadataPtr metadata;
  // Null unless the tile is for the blended or the extended-depth-of-field
  // renderer.
  SharedDepthStatePtr depth;
};
