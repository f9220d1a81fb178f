#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

class IAperture;
class LightfieldLambdaMap;
template <class T>
class HexLightfield;

// One sample waiting in an output pixel's queue.
struct QueueEntry {
  std::int32_t pixelIndex;  // light-field row x light-field image stride + column
  float weight;             // aperture weight x bilinear weight
  float luma;               // r + 2 g + b of the sample after dividing by its fourth channel
};
static_assert(sizeof(QueueEntry) == 12);

// The samples of one output pixel collected by the robust projection. A
// queue takes no lock of its own: the projection serialises the pushes to
// it (with one lock per block of output pixels while bands push at once).
// Move-only, so a vector of queues can grow and nothing copies entries by
// accident; a queue moved from is empty.
class Queue {
 public:
  Queue() = default;
  Queue(Queue&& other) noexcept
      : items(std::move(other.items)),
        count(std::exchange(other.count, 0)),
        capacity(std::exchange(other.capacity, 0)) {}
  Queue& operator=(Queue&& other) noexcept {
    items = std::move(other.items);
    count = std::exchange(other.count, 0);
    capacity = std::exchange(other.capacity, 0);
    return *this;
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue() = default;

  // Appends, growing the array by 16 entries when it is full.
  void Push(const QueueEntry& entry);
  // Forgets the entries and keeps the array.
  void Clear() { count = 0; }

  int Count() const { return count; }
  int Capacity() const { return capacity; }
  const QueueEntry* Items() const { return items.get(); }

 private:
  std::unique_ptr<QueueEntry[]> items;
  std::int32_t count = 0;
  std::int32_t capacity = 0;
};

// The all-in-focus projection: every light-field sample lands where a
// refocus at its own lambda (from the lambda map) would put it, seen from
// the view (offsetU, offsetV) inside the aperture and moved by the output
// shift, and is accumulated there weighted by the aperture and bilinearly:
// R, G, B hold weighted sums of colour, the fourth channel the summed
// weights, for the caller to normalise. A sample with no confidence, no
// aperture weight or no weight of its own adds nothing.
//
// Depth test (OcclusionTest 139, OcclusionTolerance 140): a sample is
// dropped at an output pixel whose depth it exceeds by the tolerance or
// more (by 9999 with the test off), so 9999 marks a pixel that takes every
// sample. Robust projection (RobustProjection 135): the samples of edge
// pixels (edges > 0), or of every pixel with ParallelRobustProjection
// (136), are queued and resolved afterwards: a queue of more than
// RobustFilterMinSamples (137) entries gives the Gaussian-weighted mean of
// the samples near its median luma, scaled to the plain total weight; a
// smaller one the plain sum. UseGeometryCorrection (21) applies the light
// field's error table.
//
// Built for one render and const while it projects: several calls may share
// one object, each with its own output and queues.
class ProjectEdof : public Configuration {
 public:
  // A fixed underlying type: a slave may be handed any value and refuses
  // the unknown ones.
  enum ProjectEDOFTask : int { Projection = 0, RobustFiltering = 1 };

  // Clones the aperture; shifts in output pixels, the view in units of the
  // aperture.
  ProjectEdof(const SizeI& outputSize, const IAperture& aperture, float shiftX, float shiftY, float offsetU,
              float offsetV);
  ProjectEdof(const ProjectEdof&) = delete;
  ProjectEdof& operator=(const ProjectEdof&) = delete;
  ~ProjectEdof() override;

  // Zeroes `output`, the tile of the whole output whose top-left pixel is
  // (tileX, tileY), and projects into it. `depth` and `edges` hold one value
  // per output pixel of the tile; `queues` is the caller's scratch space,
  // one queue per output pixel (row x output stride + column), resized here
  // when the robust projection is on and emptied again before the call
  // returns. The plain projection runs on the calling thread whatever the
  // pool; with 135 and 136 set the rows go to the pool in eight bands, and
  // with 135 the queues are resolved on it in ten ranges. The status is
  // polled once per light-field row.
  //
  // "Buffer size mismatch (0008)", before anything is written, for a lambda
  // or confidence map smaller than the light field's image, a depth map
  // smaller than the output, or (robust) an edge map smaller than the
  // output; "Invalid size" for a robust projection of a light field or an
  // output too large to index in 32 bits. "Buffer overflow error (0106)"
  // when a queue holds more than 1024 samples (through the pool as a
  // std::runtime_error of that text); "Invalid lightfield (0125)" for a
  // lattice rotated by 60 degrees or more. After an error `output` is partly
  // written.
  void operator()(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                  const Image<Color1<float>>& depth, const Image<Color1<float>>& edges, std::vector<Queue>& queues,
                  int tileX, int tileY, Image<Color4<float>>& output, const IThreadStatus& status,
                  ThreadPool* pool) const;

 private:
  friend class ProjectEdofSlave;
  friend struct ProjectEdofTestAccess;

  // Projects the light-field rows [rowBegin, rowEnd) into `output` or the
  // queues. `stripes`, when bands push at once: the lock of each block of
  // kQueueStripePixels queues.
  void robustProjection(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                        const Image<Color1<float>>& depth, const Image<Color1<float>>& edges, int rowBegin, int rowEnd,
                        int tileX, int tileY, std::vector<Queue>& queues, std::mutex* stripes,
                        Image<Color4<float>>& output, const IThreadStatus& status) const;
  // Resolves the queues of output pixel indices [begin, end) into `output`
  // and empties them.
  void robustFiltering(const Image<Color4<float>>& lightfieldImage, std::vector<Queue>& queues, int begin, int end,
                       Image<Color4<float>>& output) const;
  // The reference form of the plain projection: an exact transform and
  // projection per pixel, the aperture evaluated; no depth test, queues,
  // shift or view offset.
  void ProjectGold(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                   const Image<Color1<float>>& depth, int tileX, int tileY, Image<Color4<float>>& output,
                   const IThreadStatus& status) const;

  SizeI outputSize;
  std::unique_ptr<IAperture> aperture;
  float shiftX;
  float shiftY;
  float offsetU;
  float offsetV;
  float supportLambda = 30.0f;
};

// A band of light-field rows (Projection) or a range of output-pixel
// queues (RobustFiltering) of one ProjectEdof call, as a pool task. It
// keeps only the addresses of its arguments, which the call keeps alive
// until the pool has finished.
class ProjectEdofSlave : public Task {
 public:
  ProjectEdofSlave(const ProjectEdof* owner, const HexLightfield<Color4<float>>* lightfield,
                   const LightfieldLambdaMap* lambdaMap, const Image<Color1<float>>* depth,
                   const Image<Color1<float>>* edges, int tileX, int tileY, std::vector<Queue>* queues,
                   std::mutex* stripes, Image<Color4<float>>* output, int begin, int end,
                   ProjectEdof::ProjectEDOFTask task);
  ~ProjectEdofSlave() override;

  // "Invalid task type (0022)" for a task value other than the two.
  void Run(ThreadStatusBoolPtr& status) override;

 private:
  const ProjectEdof* owner;
  const HexLightfield<Color4<float>>* lightfield;
  const LightfieldLambdaMap* lambdaMap;
  const Image<Color1<float>>* depth;
  const Image<Color1<float>>* edges;
  int tileX;
  int tileY;
  std::vector<Queue>* queues;
  std::mutex* stripes;
  Image<Color4<float>>* output;
  int begin;
  int end;
  ProjectEdof::ProjectEDOFTask task;
};

}  // namespace LFE
