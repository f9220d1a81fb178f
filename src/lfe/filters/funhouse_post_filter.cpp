#include "lfe/filters/funhouse_post_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "lfe/filters/normalize_image.h"
#include "lfe/filters/scale_signal.h"
#include "lfe/foundation/convert_image.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/focus_confidence_function.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/function2d.h"
#include "lfe/foundation/lambda_cluster.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/plane.h"
#include "lfe/foundation/raster_function.h"
#include "lfe/foundation/sparse_function.h"
#include "lfe/foundation/spatial_filter.h"

namespace LFE {

namespace {

// The stretch per pixel over depth - lambda: a peak of 0.2 in focus, 0.05 at
// 10 lambda either side, 0 from 30 on; tabulated so the per-pixel lookup is
// a table read (the table also maps NaN to its first sample, 0).
std::unique_ptr<RasterFunction> MakeStretchProfile() {
  SparseFunction profile;
  profile.Add(-30.0f, 0.0f);
  profile.Add(-10.0f, 0.05f);
  profile.Add(0.0f, 0.2f);
  profile.Add(10.0f, 0.05f);
  profile.Add(30.0f, 0.0f);
  return std::make_unique<RasterFunction>(profile, 4096);
}

// A blend of two 8-bit channels, rounded to the nearest integer. f lies in
// 0 .. 1 (see the caller), so the sum lies in 0.5 .. 255.5.
unsigned char BlendRounded(unsigned char a, unsigned char b, float f) {
  return static_cast<unsigned char>(static_cast<float>(a) * f + static_cast<float>(b) * (1.0f - f) + 0.5f);
}

}  // namespace

FunhousePostFilter::FunhousePostFilter(int frameCount)
    : frameCount(frameCount), stretchProfile(MakeStretchProfile()) {}
FunhousePostFilter::FunhousePostFilter(FunhousePostFilter&& other) noexcept = default;
FunhousePostFilter& FunhousePostFilter::operator=(FunhousePostFilter&& other) noexcept = default;
FunhousePostFilter::~FunhousePostFilter() = default;

void FunhousePostFilter::operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions,
                                    PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const {
  if (!stretchProfile) Throw(Msg::kInvalidFilterSetting0097);
  CheckPostFilterStack(depth, positions.size(), images, true);
  PostFilterScratch scratch;
  RunPostFilterTasks(
      pool, status, images.size(),
      [&](std::size_t i) {
        return new FunhousePostFilterSlave(*this, PerspectiveImage, *images[i], depth, 0.0f, positions[i].x,
                                           positions[i].y, &scratch);
      },
      [&](std::size_t i) {
        Image<Color1<float>> tilted(depth.Width(), depth.Height());
        tiltDepthMap(depth, positions[i].x, positions[i].y, tilted, status);
        applyFilterToImage(tilted, 0.0f, *images[i], status, &scratch);
      });
}

void FunhousePostFilter::operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas,
                                    PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const {
  if (!stretchProfile) Throw(Msg::kInvalidFilterSetting0097);
  CheckPostFilterStack(depth, lambdas.size(), images, true);
  if (images.size() >= 2) addFillerFrames(depth, lambdas, images, status);
  PostFilterScratch scratch;
  RunPostFilterTasks(
      pool, status, images.size(),
      [&](std::size_t i) {
        return new FunhousePostFilterSlave(*this, RefocusImage, *images[i], depth, lambdas[i], 0.0f, 0.0f, &scratch);
      },
      [&](std::size_t i) { applyFilterToImage(depth, lambdas[i], *images[i], status, &scratch); });
}

void FunhousePostFilter::applyFilterToImage(const Image<Color1<float>>& depth, float lambda,
                                            Image<Color4<float>>& image, IThreadStatus& status,
                                            PostFilterScratch* scratch) const {
  if (!stretchProfile) Throw(Msg::kInvalidFilterSetting0097);
  status.CheckCanceled();
  const int w = image.Width();
  const int h = image.Height();
  // Each image smooths and scales its own copy: the tasks share only the
  // caller's depth map, read-only.
  Image<Color1<float>> smoothed(depth.Width(), depth.Height());
  SpatiallyFilterImage(GaussianFunction(0.04f * static_cast<float>(depth.Height()), 2.0f))(depth, smoothed, status);
  Image<Color1<float>> scaled = PostFilterScratch::Take<Color1<float>>(scratch, image.Size());
  ScaleSignal(false)(smoothed, scaled, status);

  // Running sums of the stretch along each row (x) and down each column (y).
  const RasterFunction& profile = *stretchProfile;
  Image<Color2<float>> table = PostFilterScratch::Take<Color2<float>>(scratch, image.Size());
  std::vector<float> columnSums(static_cast<std::size_t>(w), 0.0f);
  for (int y = 0; y < h; ++y) {
    status.CheckCanceled();
    const Color1<float>* d = scaled.Row(y);
    Color2<float>* t = table.Row(y);
    float rowSum = 0.0f;
    for (int x = 0; x < w; ++x) {
      const float p = profile(d[x].v - lambda);
      rowSum += p;
      columnSums[static_cast<std::size_t>(x)] += p;
      t[x] = Color2<float>(rowSum, columnSums[static_cast<std::size_t>(x)]);
    }
  }
  // Measured from the middle column and row, so the image spreads away
  // from its centre; the middle row's sums are read before they change.
  const int xm = w / 2;
  const int ym = h / 2;
  std::vector<float> middleRow(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x) middleRow[static_cast<std::size_t>(x)] = table(x, ym)[1];
  for (int y = 0; y < h; ++y) {
    status.CheckCanceled();
    Color2<float>* t = table.Row(y);
    const float middle = t[xm][0];
    for (int x = 0; x < w; ++x) {
      t[x][0] -= middle;
      t[x][1] -= middleRow[static_cast<std::size_t>(x)];
    }
  }

  for (int y = 0; y < h; ++y) {
    status.CheckCanceled();
    Color4<float>* p = image.Row(y);
    for (int x = 0; x < w; ++x) p[x][3] = 1.0f;
  }
  Image<Color4<float>> splats = PostFilterScratch::Take<Color4<float>>(scratch, image.Size());
  WarpImageFromTable()(image, image, table, splats, status);
  status.CheckCanceled();
  NormalizeImage()(image, image, status);
}

void FunhousePostFilter::applyFilterToImage(const Image<Color1<float>>& depth, float lambda,
                                            Image<Color3<unsigned char>>& image, IThreadStatus& status,
                                            PostFilterScratch* scratch) const {
  status.CheckCanceled();
  Image<Color4<float>> work = PostFilterScratch::Take<Color4<float>>(scratch, image.Size());
  ConvertImageColorType()(image, work, status);
  applyFilterToImage(depth, lambda, work, status, scratch);
  status.CheckCanceled();
  ConvertImageColorType()(work, image, status);
}

void FunhousePostFilter::tiltDepthMap(const Image<Color1<float>>& depth, float u, float v,
                                      Image<Color1<float>>& tilted, IThreadStatus& status) const {
  const float c = static_cast<float>(depth.Width()) / 2.0f;
  const Plane3F plane(Point3F(2.0f * c, c, 10.0f * u), Point3F(c, 2.0f * c, 10.0f * v), Point3F(0.0f, c, -10.0f * u));
  for (int y = 0; y < tilted.Height(); ++y) {
    status.CheckCanceled();
    const Color1<float>* d = depth.Row(y);
    Color1<float>* t = tilted.Row(y);
    for (int x = 0; x < tilted.Width(); ++x) {
      t[x].v = d[x].v + plane.Z(static_cast<float>(x), static_cast<float>(y));
    }
  }
}

void FunhousePostFilter::addFillerFrames(const Image<Color1<float>>& depth, std::vector<float>& lambdas,
                                         PostFilterImages& images, IThreadStatus& status) const {
  // A stack that is full already takes no frame, whatever the clusters
  // would say: the clustering, a serial step before every task, is skipped.
  if (static_cast<int>(images.size()) >= frameCount) return;
  Image<Color1<float>> confidence(depth.Width(), depth.Height());
  for (int y = 0; y < confidence.Height(); ++y) {
    status.CheckCanceled();
    std::fill(confidence.Row(y), confidence.Row(y) + confidence.Width(), Color1<float>(1.0f));
  }
  const FocusConfidenceFunction focus(depth, confidence);
  const std::vector<LambdaCluster> clusters = ComputeLambdaCluster().SelectLambdasByClustering(
      focus, RectangleF::FullNormalizedRectangle(), static_cast<int>(1.5f * static_cast<float>(frameCount)),
      frameCount, 0, 0, 0.25f, 30, 30, 5, true, 3.0f, 4, status);

  // Lambdas from picture files may be NaN: such entries take part in no
  // comparison below (every test with NaN is false), so they bound nothing
  // and are never chosen as a neighbour.
  const std::size_t count = std::min(lambdas.size(), images.size());
  float lmin = std::numeric_limits<float>::infinity();
  float lmax = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < count; ++i) {
    if (lambdas[i] < lmin) lmin = lambdas[i];
    if (lambdas[i] > lmax) lmax = lambdas[i];
  }
  struct Candidate {
    float lambda;
    float distance;
  };
  std::vector<Candidate> candidates;
  for (const LambdaCluster& cluster : clusters) {
    const float e = cluster.Centroid();
    if (!(lmin < e && e < lmax)) continue;
    float d = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < count; ++i) {
      const float gap = std::fabs(e - lambdas[i]);
      if (gap < d) d = gap;
    }
    if (d > 0.5f) candidates.push_back({e, d});
  }
  // Farthest from the stack's lambdas first; distances are never NaN here
  // (e is a number and NaN gaps were skipped).
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance > b.distance; });

  for (const Candidate& candidate : candidates) {
    if (static_cast<int>(images.size()) >= frameCount) break;
    status.CheckCanceled();
    const float e = candidate.lambda;
    // A: the first of the smallest lambdas above e; B: the first of the
    // largest lambdas not above it. Frames added before count too.
    std::size_t a = images.size();
    std::size_t b = images.size();
    for (std::size_t i = 0; i < images.size(); ++i) {
      const float l = lambdas[i];
      if (l > e && (a == images.size() || l < lambdas[a])) a = i;
      if (l <= e && (b == images.size() || l > lambdas[b])) b = i;
    }
    if (a == images.size() || b == images.size()) continue;
    const PostFilterImage& imageA = *images[a];
    const PostFilterImage& imageB = *images[b];
    // An infinite neighbour makes F NaN or 0; limited to 0 .. 1 (NaN to 0)
    // the blend stays within the two images.
    float f = (e - lambdas[b]) / (lambdas[a] - lambdas[b]);
    f = f > 0.0f ? std::min(f, 1.0f) : 0.0f;
    auto frame = std::make_shared<PostFilterImage>(imageA.Width(), imageA.Height());
    for (int y = 0; y < frame->Height(); ++y) {
      status.CheckCanceled();
      const Color3<unsigned char>* ra = imageA.Row(y);
      const Color3<unsigned char>* rb = imageB.Row(y);
      Color3<unsigned char>* out = frame->Row(y);
      for (int x = 0; x < frame->Width(); ++x) {
        for (int ch = 0; ch < 3; ++ch) out[x][ch] = BlendRounded(ra[x][ch], rb[x][ch], f);
      }
    }
    // Index for index with the images, ahead of any spare lambdas a longer
    // list carries.
    lambdas.insert(lambdas.begin() + static_cast<std::ptrdiff_t>(images.size()), e);
    images.push_back(frame);
  }
}

void FunhousePostFilterSlave::Run(ThreadStatusBoolPtr& status) {
  switch (kind) {
    case FunhousePostFilter::RefocusImage:
      filter.applyFilterToImage(depth, lambda, image, status, scratch);
      return;
    case FunhousePostFilter::PerspectiveImage: {
      Image<Color1<float>> tilted(depth.Width(), depth.Height());
      filter.tiltDepthMap(depth, u, v, tilted, status);
      filter.applyFilterToImage(tilted, 0.0f, image, status, scratch);
      return;
    }
    default:
      Throw(Msg::kInvalidTaskType);
  }
}

}  // namespace LFE
