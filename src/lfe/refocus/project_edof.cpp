/*
 * Projects light-field samples into an output tile, each at its own lambda, and optionally
 * resolves them per pixel with an outlier-resistant mean. The call operator checks the buffers,
 * zeroes the tile and runs the projection, which either adds a sample to the output or pushes it
 * to the queue of the pixel it hits. In robust mode a second pass then turns each filled queue
 * into one output colour and empties it. That pass may start only when the projection has
 * finished, because it reads the queues without locks. On a pool both passes run as slave tasks
 * that call back into the shared, const projector.
 */
#include "lfe/refocus/project_edof.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/messages.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/refocus/edof_landing.h"
#include "lfe/refocus/lightfield_walk.h"

namespace LFE {

namespace {

using RefocusDetail::AddScaled;
using RefocusDetail::EdofLanding;
using RefocusDetail::Covers;
using RefocusDetail::kApertureCells;
using RefocusDetail::kNoDepthTest;

constexpr int kQueueGrowth = 16;
// Also the size of the filter's scratch array, so a longer queue is refused instead of copied.
constexpr int kMaxQueueEntries = 1024;
constexpr int kProjectionBands = 8;
constexpr int kFilteringRanges = 10;
// Queues of neighbouring output pixels share a lock while bands push.
constexpr std::int64_t kQueueStripePixels = 256;
// Samples further than this from the median luma take no part in the
// robust mean; the Gaussian weight is tabulated in steps of 0.01.
constexpr float kLumaWindow = 4.0f;
// A distance below 4 gives an index of at most 400, so the table has a few entries to spare.
constexpr int kLumaWeights = 410;

// exp(-100 (0.01 i)^2): the weight of a sample 0.01 i from the median luma.
const std::array<float, kLumaWeights>& LumaWeights() {
  // A local static is initialised once even when several filtering tasks arrive together, and is
  // only read afterwards. Entry 10 stands for a distance of 0.1 and holds exp(-1) = 0.368; from
  // about 1.02 on the weights are 0 in single precision.
  static const std::array<float, kLumaWeights> table = [] {
    std::array<float, kLumaWeights> g{};
    for (int i = 0; i < kLumaWeights; ++i) {
      const double d = 0.01 * i;
      g[i] = static_cast<float>(std::exp(-100.0 * d * d));
    }
    return g;
  }();
  return table;
}

// The output region whose samples can reach the tile: the tile joined by
// the part of the output that the shift brings into it.
OutputRegion ReachingRegion(const SizeI& outputSize, const RectangleI& tile, float shiftX, float shiftY) {
  return OutputRegion(outputSize, tile.Union(RefocusDetail::ShiftedSource(outputSize, tile, shiftX, shiftY)));
}

}  // namespace

// The new array is allocated before any member changes, so a failed allocation leaves the queue as
// it was. The first push allocates 16 entries; the 17th copies them into an array of 32.
void Queue::Push(const QueueEntry& entry) {
  if (count == capacity) {
    std::unique_ptr<QueueEntry[]> grown(new QueueEntry[capacity + kQueueGrowth]);
    // A new queue has no array, and memcpy must not be given a null pointer even for zero bytes.
    if (count > 0) std::memcpy(grown.get(), items.get(), sizeof(QueueEntry) * count);
    items = std::move(grown);
    capacity += kQueueGrowth;
  }
  items[count++] = entry;
}

ProjectEdof::ProjectEdof(const SizeI& outputSize, const IAperture& aperture, float shiftX, float shiftY,
                         float offsetU, float offsetV)
    : outputSize(outputSize),
      aperture(aperture.Clone()),
      shiftX(shiftX),
      shiftY(shiftY),
      offsetU(offsetU),
      offsetV(offsetV) {}

// Defined here because the header only forward-declares IAperture, and the unique_ptr needs the
// complete type to delete it.
ProjectEdof::~ProjectEdof() = default;

void ProjectEdof::operator()(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                             const Image<Color1<float>>& depth, const Image<Color1<float>>& edges,
                             std::vector<Queue>& queues, int tileX, int tileY, Image<Color4<float>>& output,
                             const IThreadStatus& status, ThreadPool* pool) const {
  const ConfigurationParameters& parameters = GetConfiguration();
  const bool robust = bool(parameters.RobustProjection);
  const bool allPixels = bool(parameters.ParallelRobustProjection);
  const Image<Color4<float>>& image = lightfield.Img();
  // The maps are read at every light-field and output pixel the walk
  // reaches: a smaller one would be read past its end.
  if (!Covers(lambdaMap.LambdaMap().Size(), image.Size()) || !Covers(lambdaMap.ConfidenceMap().Size(), image.Size()) ||
      !Covers(depth.Size(), output.Size()) || (robust && !allPixels && !Covers(edges.Size(), output.Size()))) {
    Throw(Msg::kBufferSizeMismatch0008);
  }
  // Counts whole strides, padding included, so that row x stride + column is a valid queue index.
  // Padding queues stay empty and the filter skips them.
  const std::int64_t n = static_cast<std::int64_t>(output.Stride()) * output.Height();
  if (robust) {
    // Queue entries name light-field pixels and the filtering ranges output
    // pixels in 32 bits.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
    if (n > kLimit || static_cast<std::int64_t>(image.Stride()) * image.Height() > kLimit) Throw(Msg::kInvalidSize);
  }
  output.Zero(status);
  if (robust) {
    // Queues of the right number are kept with their arrays, so tiles of equal size reuse the
    // memory of earlier calls.
    if (queues.size() != static_cast<std::size_t>(n)) queues.resize(static_cast<std::size_t>(n));
    // A call stopped by an error or a cancellation leaves entries behind;
    // they name pixels of another light field and must not be resolved now.
    for (Queue& q : queues) q.Clear();
  }
  const int rows = image.Height();
  // Bands may run in parallel only when every pixel is queued. In the edge-only mode samples of
  // other pixels are added straight into the output, where no lock protects them and two bands
  // could hit the same pixel.
  if (pool != nullptr && robust && allPixels) {
    // Rounded up: 1000 queues need 4 locks, the last one covering 768 to 999. The locks must
    // outlive the tasks, which hold only their address.
    const auto stripes =
        std::make_unique<std::mutex[]>(static_cast<std::size_t>((n + kQueueStripePixels - 1) / kQueueStripePixels));
    // With 100 rows a band is 12, seven bands cover 0 to 83 and the eighth takes the remaining 16.
    // With fewer than 8 rows each band is a single row.
    const int band = std::max(1, rows / kProjectionBands);
    AddTasksThenWait(*pool, [&] {
      for (int i = 0, begin = 0; begin < rows; ++i, begin += band) {
        const int end = (i == kProjectionBands - 1 || rows - begin <= band) ? rows : begin + band;
        pool->AddTask(new ProjectEdofSlave(this, &lightfield, &lambdaMap, &depth, &edges, tileX, tileY, &queues,
                                           stripes.get(), &output, begin, end, Projection),
                      0);
        if (end == rows) break;
      }
    });
  } else {
    // Null stripes mean a single thread does the pushing, so no lock is taken.
    robustProjection(lightfield, lambdaMap, depth, edges, 0, rows, tileX, tileY, queues, nullptr, output, status);
  }
  if (!robust) return;
  // Fits an int because n was checked against the 32-bit limit above.
  const int total = static_cast<int>(n);
  if (pool == nullptr) {
    robustFiltering(image, queues, 0, total, output);
    return;
  }
  // Sized by the width while the total counts strides, so the last range also takes the padding:
  // 100 x 100 pixels at stride 104 give nine ranges of 1000 and a tenth from 9000 to 10400. Ranges
  // do not overlap, so each queue and output pixel belongs to one task.
  const int range = std::max(1, (output.Width() * output.Height()) / kFilteringRanges);
  AddTasksThenWait(*pool, [&] {
    for (int i = 0, begin = 0; begin < total; ++i, begin += range) {
      const int end = (i == kFilteringRanges - 1 || total - begin <= range) ? total : begin + range;
      pool->AddTask(new ProjectEdofSlave(this, &lightfield, &lambdaMap, &depth, &edges, tileX, tileY, &queues, nullptr,
                                         &output, begin, end, RobustFiltering),
                    0);
      if (end == total) break;
    }
  });
}

// Walks the rows once, in robust mode or not. Each sample is filtered and landed by the lambda
// below, then spread over output pixels by a bilinear splat whose callback decides per pixel: true
// adds the share to the output, false leaves the output alone.
void ProjectEdof::robustProjection(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                                   const Image<Color1<float>>& depth, const Image<Color1<float>>& edges, int rowBegin,
                                   int rowEnd, int tileX, int tileY, std::vector<Queue>& queues, std::mutex* stripes,
                                   Image<Color4<float>>& output, const IThreadStatus& status) const {
  const ConfigurationParameters& parameters = GetConfiguration();
  const float threshold = bool(parameters.OcclusionTest) ? float(parameters.OcclusionTolerance) : kNoDepthTest;
  const bool robust = bool(parameters.RobustProjection);
  const bool allPixels = bool(parameters.ParallelRobustProjection);

  const RectangleI tile(tileX, tileY, output.Width(), output.Height());
  const OutputRegion reaching = ReachingRegion(outputSize, tile, shiftX, shiftY);
  // Cuts the band down to rows that can contribute to this tile; a band wholly outside has nothing
  // to do.
  const RectangleI rows = RefocusDetail::BandOfSupport(lightfield, reaching, supportLambda, rowBegin, rowEnd);
  if (rows.height <= 0) return;

  // Samples the aperture once into a grid over [-1, 1] in both directions, so the inner loop does
  // a table lookup instead of evaluating the aperture for each sample.
  const ImageFunction table(*aperture, SizeI(kApertureCells, kApertureCells), RectangleF(-1.0f, -1.0f, 2.0f, 2.0f));
  const Image<Color1<float>>& cells = table.Raster();
  const HexLightfieldGeometry& geometry = lightfield.Geom();
  // The deltas and both walks are given the same 0.0f; a sample's own lambda enters only through
  // the landing.
  const std::vector<ProjectedPoint> deltas = geometry.MapNextDeltasX(0.0f);
  const EdofLanding landing(lightfield.Model(), geometry.SensorAlignedRefocusingEquationRatios(), outputSize, shiftX,
                            shiftY, offsetU, offsetV);
  const std::shared_ptr<GeometryErrorTable> correction = RefocusDetail::CorrectionTable(lightfield, parameters);
  const Image<Color1<float>>& lambdas = lambdaMap.LambdaMap();
  const Image<Color1<float>>& confidences = lambdaMap.ConfidenceMap();

  // The aperture weight, lambda and landing of a sample that passes the
  // confidence, aperture and weight tests.
  const auto sample = [&](const ProjectedPoint& p, const Color4<float>& c, int x, int y, float& a, float& lambda,
                          float& X, float& Y) LFE_HOT_INLINE_LAMBDA {
    // The negated comparisons also reject values that are not a number. Requiring a positive
    // fourth channel is what allows the division by it in the robust branch.
    if (!(confidences(x, y).v > 0.0f) || !(c[3] > 0.0f)) return false;
    int column, row;
    if (!RefocusDetail::ApertureCell(p.point.sensorAligned.u, p.point.sensorAligned.v, column, row)) return false;
    a = cells(column, row).v;
    if (!(a > 0.0f)) return false;
    lambda = lambdas(x, y).v;
    landing(p, lambda, X, Y);
    return true;
  };

  if (!robust) {
    RefocusDetail::WalkLightfield(
        lightfield, rows, deltas, 0.0f, correction, SubsamplingNone, status,
        [&](const ProjectedPoint& p, const Color4<float>& c, int x, int y) LFE_HOT_INLINE_LAMBDA {
          float a, lambda, X, Y;
          if (!sample(p, c, x, y, a, lambda, X, Y)) return;
          RefocusDetail::SplatBilinearWhere(output, tileX, tileY, X, Y, c * a,
                                            [&](int tx, int ty, float) LFE_HOT_INLINE_LAMBDA {
                                              // A sample at lambda 5 over depth 3 is dropped at a
                                              // tolerance of 2 and kept at 2.5. Written so that a
                                              // difference that is not a number keeps the sample,
                                              // as the robust branch does.
                                              return !(lambda - depth(tx, ty).v >= threshold);
                                            });
        });
    return;
  }
  const int lightfieldStride = lightfield.Img().Stride();
  const int outputStride = output.Stride();
  RefocusDetail::WalkLightfield(
      lightfield, rows, deltas, 0.0f, correction, SubsamplingNone, status,
      [&](const ProjectedPoint& p, const Color4<float>& c, int x, int y) {
        float a, lambda, X, Y;
        if (!sample(p, c, x, y, a, lambda, X, Y)) return;
        const float inverse = 1.0f / c[3];
        // Dividing out the weight makes samples of one colour comparable whatever their weight:
        // (0.2, 0.3, 0.1, 0.5) gives 2 x 0.6 + 0.4 + 0.2 = 1.8.
        const float luma = (2.0f * (c[1] * inverse) + c[0] * inverse) + c[2] * inverse;
        const std::int32_t index = y * lightfieldStride + x;
        // Samples of a queued pixel go to its queue, the others straight
        // into the output.
        RefocusDetail::SplatBilinearWhere(output, tileX, tileY, X, Y, c * a, [&](int tx, int ty, float b) {
          if (lambda - depth(tx, ty).v >= threshold) return false;
          // The edge value depends on the pixel alone, so a pixel gets either direct sums or queue
          // entries, never both. The filter relies on this when it overwrites a pixel.
          if (!allPixels && !(edges(tx, ty).v > 0.0f)) return true;
          const std::int64_t k = static_cast<std::int64_t>(ty) * outputStride + tx;
          const QueueEntry entry{index, a * b, luma};
          if (stripes != nullptr) {
            // Queue 1000 falls under lock 3, which covers 768 to 1023. With several bands the
            // order of entries depends on scheduling, so the float sums of the filter can differ
            // in their last bits between runs.
            const std::lock_guard<std::mutex> hold(stripes[k / kQueueStripePixels]);
            queues[static_cast<std::size_t>(k)].Push(entry);
          } else {
            queues[static_cast<std::size_t>(k)].Push(entry);
          }
          return false;
        });
      });
}

// For a long queue it finds the median luma, forms a Gaussian-weighted colour sum v around it and
// rescales v so that its fourth channel equals s, the weight without the Gaussian. With v = (2, 2,
// 2, 4) and s = 6 the pixel becomes (3, 3, 3, 6), the same colour with the full weight.
void ProjectEdof::robustFiltering(const Image<Color4<float>>& lightfieldImage, std::vector<Queue>& queues, int begin,
                                  int end, Image<Color4<float>>& output) const {
  const int minSamples = int(GetConfiguration().RobustFilterMinSamples);
  const std::array<float, kLumaWeights>& g = LumaWeights();
  const Color4<float>* pixels = lightfieldImage.Row(0);
  Color4<float>* out = output.Row(0);
  std::array<float, kMaxQueueEntries> scratch;
  for (int k = begin; k < end; ++k) {
    Queue& queue = queues[static_cast<std::size_t>(k)];
    const int n = queue.Count();
    // Leaves the pixel as the projection wrote it; in edge-only mode that is the finished sum of a
    // non-edge pixel.
    if (n == 0) continue;
    if (n > kMaxQueueEntries) Throw(Msg::kBufferOverflowError0106);
    const QueueEntry* items = queue.Items();
    // Strictly more: a queue with exactly the configured number of entries still gets the plain
    // sum.
    if (n > minSamples) {
      // A luma that is not a number sorts last, so that the selection sees
      // a strict order.
      for (int i = 0; i < n; ++i) {
        const float l = items[i].luma;
        scratch[i] = l == l ? l : std::numeric_limits<float>::infinity();
      }
      // Places only the middle element, which is cheaper than a full sort. For an even count it is
      // the upper of the two middle values, the fourth smallest of six. The scratch copy keeps the
      // entries in their order for the loop below.
      std::nth_element(scratch.begin(), scratch.begin() + n / 2, scratch.begin() + n);
      const float median = scratch[n / 2];
      Color4<float> v(0.0f, 0.0f, 0.0f, 0.0f);
      float s = 0.0f;
      for (int i = 0; i < n; ++i) {
        const float d = std::fabs(items[i].luma - median);
        // Also skips a luma that is not a number. If the median itself is infinite no sample
        // passes, v stays 0 and the pixel is left at zero.
        if (!(d < kLumaWindow)) continue;
        const Color4<float>& c = pixels[items[i].pixelIndex];
        // A distance of 0.237 is cut to entry 23, a weight of about 0.005. The sample still adds
        // its full weight to s, so outliers within the window lose their colour but not their
        // share of the total.
        AddScaled(v, c, items[i].weight * g[static_cast<int>(d * 100.0f)]);
        s += items[i].weight * c[3];
      }
      if (v[3] > 0.0f) out[k] = v * (s / v[3]);
    } else {
      for (int i = 0; i < n; ++i) AddScaled(out[k], pixels[items[i].pixelIndex], items[i].weight);
    }
    // Done only after the queue is resolved; the array is kept for the next projection.
    queue.Clear();
  }
}

void ProjectEdof::ProjectGold(const HexLightfield<Color4<float>>& lightfield, const LightfieldLambdaMap& lambdaMap,
                              const Image<Color1<float>>& depth, int tileX, int tileY, Image<Color4<float>>& output,
                              const IThreadStatus& status) const {
  (void)depth;  // the reference form has no depth test
  output.Zero(status);
  const RectangleI tile(tileX, tileY, output.Width(), output.Height());
  // The region is the tile itself, so the splat below takes origin (0, 0) where the fast form
  // passes the tile position.
  const OutputRegion region(outputSize, tile);
  const RectangleI support = lightfield.Logic().ProjectionSourceSupportRegion(
      ReachingRegion(outputSize, tile, shiftX, shiftY), supportLambda);
  const std::shared_ptr<GeometryErrorTable> correction = RefocusDetail::CorrectionTable(lightfield, GetConfiguration());
  const HexLightfieldGeometry& geometry = lightfield.Geom();
  const Image<Color4<float>>& image = lightfield.Img();
  // The support rectangle may reach beyond the image, so both ends are clamped before pixels are
  // read.
  const int x1 = std::min(support.x + support.width, image.Width());
  const int y1 = std::min(support.y + support.height, image.Height());
  for (int y = std::max(support.y, 0); y < y1; ++y) {
    status.CheckCanceled();
    for (int x = std::max(support.x, 0); x < x1; ++x) {
      if (!(lambdaMap.ConfidenceMap()(x, y).v > 0.0f)) continue;
      LightfieldPoint p = geometry.Transform(Point2I(x, y));
      if (correction != nullptr) p = correction->CorrectLightfieldPoint(p, lightfield);
      const float a = (*aperture)(p.sensorAligned);
      const Point2F at = geometry.Project(p, lambdaMap.LambdaMap()(x, y).v).OutputPoint(region);
      RefocusDetail::SplatBilinear(output, 0, 0, at.x, at.y, image(x, y) * a);
    }
  }
}

ProjectEdofSlave::ProjectEdofSlave(const ProjectEdof* owner, const HexLightfield<Color4<float>>* lightfield,
                                   const LightfieldLambdaMap* lambdaMap, const Image<Color1<float>>* depth,
                                   const Image<Color1<float>>* edges, int tileX, int tileY, std::vector<Queue>* queues,
                                   std::mutex* stripes, Image<Color4<float>>* output, int begin, int end,
                                   ProjectEdof::ProjectEDOFTask task)
    : owner(owner),
      lightfield(lightfield),
      lambdaMap(lambdaMap),
      depth(depth),
      edges(edges),
      tileX(tileX),
      tileY(tileY),
      queues(queues),
      stripes(stripes),
      output(output),
      begin(begin),
      end(end),
      task(task) {}

ProjectEdofSlave::~ProjectEdofSlave() = default;

// The row or queue range is passed on as it stands. Filtering is given no status, so a
// cancellation does not interrupt a range that has started.
void ProjectEdofSlave::Run(ThreadStatusBoolPtr& status) {
  switch (task) {
    case ProjectEdof::Projection:
      owner->robustProjection(*lightfield, *lambdaMap, *depth, *edges, begin, end, tileX, tileY, *queues, stripes,
                              *output, status);
      return;
    case ProjectEdof::RobustFiltering:
      owner->robustFiltering(lightfield->Img(), *queues, begin, end, *output);
      return;
  }
  Throw(Msg::kInvalidTaskType0022);
}

}  // namespace LFE
