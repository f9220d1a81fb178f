/*
 * Turns the cost volume into one lambda per pixel by passing messages between grid neighbours, so
 * that pixels with weak costs follow their surroundings. Two solvers share the same frame: zeroed
 * message planes, smoothness weights, a number of iterations, then the label with the lowest
 * belief. optimizeTreeRewightedMessagePassing sweeps the picture serially, each pixel using
 * messages just sent; optimizeBeliefPropagation works in bands of rows and then of columns. Both
 * need the cost volume filled beforehand. The median filter and the lowering of confidence at
 * depth steps work on the finished map.
 */
#include "lfe/refocus/depth_map_algorithm.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "lfe/foundation/aligned_buffer.h"
#include "lfe/foundation/bands.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace LFE {

namespace {

// In a sweep an inner pixel has two neighbours before it and two after it, so each outgoing
// message carries half of its belief.
constexpr float kGamma = 0.5f;
// Rows per band in the horizontal pass of BPM, columns per band in the vertical one.
constexpr int kBeliefBand = 200;

// The four message planes of a W x H x L volume, in 64 bits: the count
// comes from the picture's size and must not wrap.
int PlaneFloats(const DepthMapState& state) {
  // The 64-bit 4 comes first so that the whole product is computed in 64 bits. With 52 lambdas the
  // limit is 10324440 pixels; one more exceeds the int range and throws.
  const std::int64_t count = std::int64_t{4} * state.width * state.height * state.numLambdas;
  if (count > std::numeric_limits<int>::max()) throw std::bad_alloc();
  return static_cast<int>(count);
}

// Lower envelope of the truncated linear penalty in two passes, over h.
inline void DistanceTransform(float* h, int labels, float slope) {
  // Afterwards h[k] is the minimum over j of h[j] + slope x |k - j|, found in linear time. With
  // slope 1, {4, 9, 0} becomes {4, 5, 0} going up and {2, 1, 0} coming down. Distance counts label
  // steps, not lambda units, and the truncation is left to the caller.
  for (int k = 1; k < labels; ++k) h[k] = std::min(h[k], h[k - 1] + slope);
  for (int k = labels - 2; k >= 0; --k) h[k] = std::min(h[k], h[k + 1] + slope);
}

// One message in plain form, label by label.
float UpdateMessagePlain(float* out, const float* opposite, const float* belief, int labels, float gamma, float slope,
                         float truncation) {
  float m = 3.4028235e38f;
  for (int k = 0; k < labels; ++k) {
    // Taking off the opposite message keeps the receiver from hearing its own opinion again.
    out[k] = gamma * belief[k] - opposite[k];
    m = std::min(m, out[k]);
  }
  DistanceTransform(out, labels, slope);
  // With a slope that is not negative the transform leaves the minimum unchanged, so m still fits
  // here and the message's lowest entry is 0. With slope 0.5 and cap 0.25, {2, 1, 2} turns into
  // {1.5, 1, 1.5} and then {0.25, 0, 0.25}. Subtracting m also stops messages from growing with
  // each iteration.
  for (int k = 0; k < labels; ++k) out[k] = std::min(truncation, out[k] - m);
  return m;
}

#if defined(__SSE2__)

// The same four labels at a time: the two passes of the distance transform
// become prefix minima within each group of four (two shifted steps) plus
// the carry of the group before, so only the carry is serial. N messages are
// updated side by side, which overlaps their serial chains; the loops over
// them are unrolled, so that each message's carry and minimum stay in
// registers instead of passing through the stack on the serial chain.
template <int N>
void UpdateMessagesFour(float* const* out, const float* const* opposite, const float* theta, int labels, float g,
                        const float* slope, const float* truncation, float* minimum) {
  const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m128 gamma = _mm_set1_ps(g);
  __m128 s1[N], s2[N], rampUp[N], rampDown[N], cap[N], m[N], carry[N];
#pragma GCC unroll 2
  for (int i = 0; i < N; ++i) {
    s1[i] = _mm_set1_ps(slope[i]);
    s2[i] = _mm_set1_ps(slope[i] + slope[i]);
    // The carry is the last label of the group before, which lies 1, 2, 3 and 4 steps from the
    // labels of this group; going down, the distances run the other way.
    rampUp[i] = _mm_setr_ps(slope[i], 2.0f * slope[i], 3.0f * slope[i], 4.0f * slope[i]);
    rampDown[i] = _mm_setr_ps(4.0f * slope[i], 3.0f * slope[i], 2.0f * slope[i], slope[i]);
    cap[i] = _mm_set1_ps(truncation[i]);
    m[i] = inf;
    carry[i] = inf;
  }
  // h = gamma theta - opposite and its minimum; the forward pass in the same
  // loop.
  for (int k = 0; k < labels; k += 4) {
    // Loads whole groups without a remainder loop, so labels must be a multiple of four;
    // UpdateMessages checks this.
    const __m128 t = _mm_mul_ps(gamma, _mm_loadu_ps(theta + k));
#pragma GCC unroll 2
    for (int i = 0; i < N; ++i) {
      __m128 v = _mm_sub_ps(t, _mm_loadu_ps(opposite[i] + k));
      // Taken before the transform; the smallest entry is the same afterwards.
      m[i] = _mm_min_ps(m[i], v);
      const __m128 shift1 = _mm_move_ss(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 0)), inf);  // inf v0 v1 v2
      v = _mm_min_ps(v, _mm_add_ps(shift1, s1[i]));
      // The first step has covered distance 1. Shifting its result by two and adding twice the
      // slope covers distances 2 and 3, which is all a group of four needs.
      const __m128 shift2 = _mm_movelh_ps(inf, v);  // inf inf v0 v1
      v = _mm_min_ps(v, _mm_add_ps(shift2, s2[i]));
      v = _mm_min_ps(v, _mm_add_ps(carry[i], rampUp[i]));
      // Spreads the group's last label over all lanes; this is the only value the next group
      // needs.
      carry[i] = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
      _mm_storeu_ps(out[i] + k, v);
    }
  }
#pragma GCC unroll 2
  for (int i = 0; i < N; ++i) {
    // Swapping halves and then neighbours brings the minimum of the four lanes into each lane.
    __m128 v = _mm_min_ps(m[i], _mm_shuffle_ps(m[i], m[i], _MM_SHUFFLE(1, 0, 3, 2)));
    m[i] = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    minimum[i] = _mm_cvtss_f32(m[i]);
    carry[i] = inf;
  }
  // The backward pass, then the normalisation and the cap.
  for (int k = labels - 4; k >= 0; k -= 4) {
#pragma GCC unroll 2
    for (int i = 0; i < N; ++i) {
      __m128 v = _mm_loadu_ps(out[i] + k);
      const __m128 high = _mm_unpackhi_ps(v, inf);                                     // v2 inf v3 inf
      const __m128 shift1 = _mm_shuffle_ps(v, high, _MM_SHUFFLE(1, 2, 2, 1));          // v1 v2 v3 inf
      v = _mm_min_ps(v, _mm_add_ps(shift1, s1[i]));
      const __m128 shift2 = _mm_movehl_ps(inf, v);                                     // v2 v3 inf inf
      v = _mm_min_ps(v, _mm_add_ps(shift2, s2[i]));
      v = _mm_min_ps(v, _mm_add_ps(carry[i], rampDown[i]));
      // The carry is taken before the subtraction and the cap, because the next lower group in out
      // still holds raw values. A capped carry would mix two scales.
      carry[i] = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
      _mm_storeu_ps(out[i] + k, _mm_min_ps(cap[i], _mm_sub_ps(v, m[i])));
    }
  }
}

#endif

// One or two messages from the belief `theta`; minimum[i] receives the
// minimum subtracted from message i.
inline void UpdateMessages(int n, float* const* out, const float* const* opposite, const float* theta, int labels,
                           float gamma, const float* slope, const float* truncation, float* minimum) {
#if defined(__SSE2__)
  // Both forms compute the same message; other label counts and builds without SSE2 take the plain
  // loop. With n = 0, as for the last pixel of a sweep, nothing is written.
  if (labels % 4 == 0) {
    if (n == 2) {
      UpdateMessagesFour<2>(out, opposite, theta, labels, gamma, slope, truncation, minimum);
    } else if (n == 1) {
      UpdateMessagesFour<1>(out, opposite, theta, labels, gamma, slope, truncation, minimum);
    }
    return;
  }
#endif
  for (int i = 0; i < n; ++i) {
    minimum[i] = UpdateMessagePlain(out[i], opposite[i], theta, labels, gamma, slope[i], truncation[i]);
  }
}

// Median of nine by a fixed exchange network of min and max: no branch, and
// defined for NaN, which would break a sort's ordering.
inline float MedianOfNine(float* p) {
  const auto sort2 = [](float& a, float& b) {
    const float lo = std::min(a, b);
    b = std::max(a, b);
    a = lo;
  };
  // The first three rows sort each triple of the window, leaving its minimum, median and maximum
  // in ascending places. The window is overwritten.
  sort2(p[1], p[2]); sort2(p[4], p[5]); sort2(p[7], p[8]);
  sort2(p[0], p[1]); sort2(p[3], p[4]); sort2(p[6], p[7]);
  sort2(p[1], p[2]); sort2(p[4], p[5]); sort2(p[7], p[8]);
  // These exchanges leave the largest minimum in p[6], the median of the medians in p[4] and the
  // smallest maximum in p[2]. The median of those three is the median of all nine, and the last
  // three exchanges move it into p[4].
  sort2(p[0], p[3]); sort2(p[5], p[8]); sort2(p[4], p[7]);
  sort2(p[3], p[6]); sort2(p[1], p[4]); sort2(p[2], p[5]);
  sort2(p[4], p[7]); sort2(p[4], p[2]); sort2(p[6], p[4]);
  sort2(p[4], p[2]);
  return p[4];
}

// The planes of one iteration: sweep order and the pixel's four incoming
// messages.
struct Planes {
  // Indexed by where a message came from: 0 above, 1 right, 2 below, 3 left. A message is stored
  // at the pixel that receives it, so a pixel finds all its input at its own offset in the four
  // planes.
  float* p[4];
  std::size_t size;  // floats per plane
  Planes(float* messages, std::size_t size) : p{messages, messages + size, messages + 2 * size, messages + 3 * size}, size(size) {}
};

// Adds the pixel's own costs and its four incoming messages. At the picture's border a plane has
// no sender; its entries are never written and must be zero from the start.
inline void Belief(float* theta, const float* cost, const Planes& planes, std::size_t offset, int labels) {
  const float* m0 = planes.p[0] + offset;
  const float* m1 = planes.p[1] + offset;
  const float* m2 = planes.p[2] + offset;
  const float* m3 = planes.p[3] + offset;
#if defined(__SSE2__)
  if (labels % 4 == 0) {
    // Summed in the plain loop's order, so both forms give the same bits.
    for (int k = 0; k < labels; k += 4) {
      __m128 v = _mm_add_ps(_mm_loadu_ps(cost + k), _mm_loadu_ps(m0 + k));
      v = _mm_add_ps(v, _mm_loadu_ps(m1 + k));
      v = _mm_add_ps(v, _mm_loadu_ps(m2 + k));
      _mm_storeu_ps(theta + k, _mm_add_ps(v, _mm_loadu_ps(m3 + k)));
    }
    return;
  }
#endif
  for (int k = 0; k < labels; ++k) theta[k] = cost[k] + m0[k] + m1[k] + m2[k] + m3[k];
}

// One sweep, rows top to bottom or bottom to top, pixels left to right or
// right to left; each pixel sends its messages the way the sweep goes, so
// that a pixel's belief already holds what its predecessors just sent.
// Messages of slope s = slope x weight stop growing at s x truncation.
void Sweep(const float* dataCost, const Planes& planes, const Image<Color1<float>>& horizontalWeights,
           const Image<Color1<float>>& verticalWeights, float slope, float truncation, int w, int h, int labels,
           bool sendDown, bool sendRight, float* theta, const IThreadStatus& status) {
  for (int r = 0; r < h; ++r) {
    status.CheckCanceled();
    const int y = sendDown ? r : h - 1 - r;
    for (int c = 0; c < w; ++c) {
      const int x = sendRight ? c : w - 1 - c;
      const std::size_t p = static_cast<std::size_t>(y) * w + x;
      const std::size_t offset = p * labels;
      // Has to be computed afresh at each pixel, since the pixels just visited have changed its
      // incoming messages.
      Belief(theta, dataCost + offset, planes, offset, labels);
      float* out[2];
      const float* opposite[2];
      float s[2];
      float t[2];
      int n = 0;
      if (sendRight ? x < w - 1 : x > 0) {
        // The weight between x and x + 1 is stored at x, so a message to the left looks it up one
        // column back.
        const int wx = sendRight ? x : x - 1;
        s[n] = slope * horizontalWeights(wx, y).v;
        // The truncation counts label steps, so an edge weight scales slope and cap together. With
        // slope 0.5, weight 0.2 and truncation 3, s is 0.1 and the cap 0.3, still reached after
        // three steps.
        t[n] = s[n] * truncation;
        // A message to the right lands in the neighbour's plane 3, its left input. The opposite
        // message is this pixel's plane 1, which that neighbour sent earlier.
        out[n] = (sendRight ? planes.p[3] : planes.p[1]) + (sendRight ? p + 1 : p - 1) * labels;
        opposite[n] = (sendRight ? planes.p[1] : planes.p[3]) + offset;
        ++n;
      }
      if (sendDown ? y < h - 1 : y > 0) {
        const int wy = sendDown ? y : y - 1;
        s[n] = slope * verticalWeights(x, wy).v;
        t[n] = s[n] * truncation;
        // The same one row away: downwards into the lower neighbour's plane 0, upwards into the
        // upper neighbour's plane 2.
        out[n] = (sendDown ? planes.p[0] : planes.p[2]) + (sendDown ? p + w : p - w) * labels;
        opposite[n] = (sendDown ? planes.p[2] : planes.p[0]) + offset;
        ++n;
      }
      float minimum[2];
      UpdateMessages(n, out, opposite, theta, labels, kGamma, s, t, minimum);
    }
  }
}

void Iteration(const float* dataCost, float* messages, const Image<Color1<float>>& horizontalWeights,
               const Image<Color1<float>>& verticalWeights, float slope, float truncation, DepthMapState& state,
               bool mirrored, const IThreadStatus& status) {
  const int w = state.width;
  const int h = state.height;
  const int labels = state.numLambdas;
  // The second sweep visits the pixels in exactly the reverse order of the first. Together they
  // renew all four planes, two per sweep.
  const Planes planes(messages, static_cast<std::size_t>(w) * h * labels);
  std::unique_ptr<AlignedBuffer<float>> theta = std::make_unique<AlignedBuffer<float>>(labels);
  // Forward: right and down left to right, then left and up right to left.
  // Mirrored: the horizontal order of both sweeps reversed.
  Sweep(dataCost, planes, horizontalWeights, verticalWeights, slope, truncation, w, h, labels, true, !mirrored,
        theta->Ptr(), status);
  Sweep(dataCost, planes, horizontalWeights, verticalWeights, slope, truncation, w, h, labels, false, mirrored,
        theta->Ptr(), status);
}

}  // namespace

// Sends a single message through the same code as the sweeps and returns the minimum that was
// subtracted from it.
float DepthMapAlgorithm::updateReweightedMessage(float* out, const float* opposite, const float* belief, int labels,
                                                 float gamma, float slope, float truncation) {
  float m = 0.0f;
  UpdateMessages(1, &out, &opposite, belief, labels, gamma, &slope, &truncation, &m);
  return m;
}

// A full iteration of two sweeps, not half of one; TRWMPBackward differs only in the mirrored
// horizontal order. The pool stays unused, because each pixel depends on messages sent just before
// it.
void DepthMapAlgorithm::TRWMPForward(const float* dataCost, float* messages,
                                     const Image<Color1<float>>& horizontalWeights,
                                     const Image<Color1<float>>& verticalWeights, float slope, float truncation,
                                     DepthMapState& state, ThreadPool*, IThreadStatus& status) {
  Iteration(dataCost, messages, horizontalWeights, verticalWeights, slope, truncation, state, false, status);
}

void DepthMapAlgorithm::TRWMPBackward(const float* dataCost, float* messages,
                                      const Image<Color1<float>>& horizontalWeights,
                                      const Image<Color1<float>>& verticalWeights, float slope, float truncation,
                                      DepthMapState& state, ThreadPool*, IThreadStatus& status) {
  Iteration(dataCost, messages, horizontalWeights, verticalWeights, slope, truncation, state, true, status);
}

void DepthMapAlgorithm::updateDepthMapFromMessage(const float* messages, const float* dataCost, float* depth, float*,
                                                  DepthMapState& state, IThreadStatus& status) {
  const int w = state.width;
  const int labels = state.numLambdas;
  // Planes wants a mutable pointer; the messages are only read here.
  const Planes planes(const_cast<float*>(messages), static_cast<std::size_t>(w) * state.height * labels);
  for (int y = 0; y < state.height; ++y) {
    status.CheckCanceled();
    for (int x = 0; x < w; ++x) {
      const std::size_t offset = (static_cast<std::size_t>(y) * w + x) * labels;
      int best = 0;
      float bestValue = 0.0f;
      for (int k = 0; k < labels; ++k) {
        const float v = dataCost[offset + k] + planes.p[0][offset + k] + planes.p[1][offset + k] +
                        planes.p[2][offset + k] + planes.p[3][offset + k];
        // The strict comparison keeps the lowest label on a tie, so a pixel whose costs and
        // messages are all zero gets the first lambda.
        if (k == 0 || v < bestValue) {
          bestValue = v;
          best = k;
        }
      }
      // Writes rows of w floats without gaps, so the depth image must have a stride of w, which
      // the callers assert. The result is an entry of the lambda list, with no interpolation
      // between labels.
      depth[static_cast<std::size_t>(y) * w + x] = state.lambdas[best];
    }
  }
}

void DepthMapAlgorithm::buildEdgeAdaptiveSmoothnessCost(Image<Color1<float>>& horizontalWeights,
                                                        Image<Color1<float>>& verticalWeights, DepthMapState& state,
                                                        IThreadStatus& status) const {
  status.CheckCanceled();
  const int w = state.width;
  const int h = state.height;
  if (!edgeAdaptive) {
    for (int y = 0; y < h; ++y) {
      std::fill_n(horizontalWeights.Row(y), w, Color1<float>(1.0f));
      std::fill_n(verticalWeights.Row(y), w, Color1<float>(1.0f));
    }
    return;
  }
  const Image<Color4<float>>& guide = *state.guideImage;
  const auto difference = [](const Color4<float>& a, const Color4<float>& b) {
    // Green counts double: differences of 0.1 in red, 0.2 in green and 0.05 in blue give 0.4 + 0.1
    // + 0.05 = 0.55.
    return 2.0f * std::fabs(a.c[1] - b.c[1]) + std::fabs(a.c[0] - b.c[0]) + std::fabs(a.c[2] - b.c[2]);
  };
  for (int y = 0; y < h; ++y) {
    const Color4<float>* row = guide.Row(y);
    const Color4<float>* below = guide.Row(std::min(y + 1, h - 1));
    Color1<float>* horizontal = horizontalWeights.Row(y);
    Color1<float>* vertical = verticalWeights.Row(y);
    for (int x = 0; x < w; ++x) {
      const Color4<float>& p = row[x];
      // Entry x describes the pair x and x + 1, and in the vertical image the pair y and y + 1.
      // The last column and row are compared with themselves, which only keeps the access in
      // range; the solvers do not read those weights.
      horizontal[x].v = difference(p, row[std::min(x + 1, w - 1)]) > edgeThreshold ? edgeWeight : 1.0f;
      vertical[x].v = difference(p, below[x]) > edgeThreshold ? edgeWeight : 1.0f;
    }
  }
}

void DepthMapAlgorithm::optimizeTreeRewightedMessagePassing(DepthMapState& state, ThreadPool* pool,
                                                            IThreadStatus& status) const {
  const int w = state.width;
  const int h = state.height;
  Image<Color1<float>> horizontal(w, h);
  Image<Color1<float>> vertical(w, h);
  AlignedBuffer<float> messages(PlaneFloats(state));
  // Zero messages make the first beliefs equal to the data cost, and the border entries that no
  // pixel sends to rely on it too.
  messages.Zero(status);
  buildEdgeAdaptiveSmoothnessCost(horizontal, vertical, state, status);
  const float* cost = state.dataCost->Ptr();
  for (int i = 0; i < iterations; ++i) {
    status.CheckCanceled();
    // Odd iterations start from the other side, so information does not always enter along the
    // same diagonal. With no iterations at all, the result is the plain minimum of the data cost.
    if (i % 2 == 1 && alternateSweeps) {
      TRWMPBackward(cost, messages.Ptr(), horizontal, vertical, smoothnessSlope, smoothnessTruncation, state, pool,
                    status);
    } else {
      TRWMPForward(cost, messages.Ptr(), horizontal, vertical, smoothnessSlope, smoothnessTruncation, state, pool,
                   status);
    }
  }
  Image<Color1<float>>& depth = GetDepthMap(state);
  assert(depth.Stride() == w);
  updateDepthMapFromMessage(messages.Ptr(), cost, &depth.Row(0)->v, nullptr, state, status);
}

void DepthMapAlgorithm::medianFilter(const Image<Color1<float>>& source, Image<Color1<float>>& destination,
                                     DepthMapState&, IThreadStatus& status) const {
  const int w = std::min(source.Width(), destination.Width());
  const int h = std::min(source.Height(), destination.Height());
  if (w < 3 || h < 3) return;
  // Source and destination may be the same image, as in the calls on the depth map, so the windows
  // are read from a copy. Otherwise filtered values would leak into later windows.
  std::unique_ptr<Image<Color1<float>>> copy(source.Clone());
  float window[9];
  // The outermost rows and columns are skipped and keep what the destination already holds.
  for (int y = 1; y < h - 1; ++y) {
    status.CheckCanceled();
    const Color1<float>* rows[3] = {copy->Row(y - 1), copy->Row(y), copy->Row(y + 1)};
    Color1<float>* out = destination.Row(y);
    for (int x = 1; x < w - 1; ++x) {
      for (int r = 0; r < 3; ++r) {
        window[3 * r] = rows[r][x - 1].v;
        window[3 * r + 1] = rows[r][x].v;
        window[3 * r + 2] = rows[r][x + 1].v;
      }
      out[x].v = MedianOfNine(window);
    }
  }
}

void DepthMapAlgorithm::decreaseDepthEdgeConfidence(const Image<Color1<float>>& depth,
                                                    Image<Color1<float>>& confidence) const {
  const int w = std::min(depth.Width(), confidence.Width());
  const int h = std::min(depth.Height(), confidence.Height());
  // Ordered comparisons: a NaN depth differs from nothing.
  const auto differ = [](float a, float b) { return a < b || a > b; };
  for (int y = 0; y + 1 < h; ++y) {
    const Color1<float>* d = depth.Row(y);
    const Color1<float>* below = depth.Row(y + 1);
    Color1<float>* c = confidence.Row(y);
    Color1<float>* c1 = confidence.Row(y + 1);
    for (int x = 0; x + 1 < w; ++x) {
      // An exact comparison is enough, since solved depths are entries of the lambda list and the
      // median only picks among them.
      if (differ(d[x].v, d[x + 1].v) || differ(d[x].v, below[x].v)) {
        // The factor builds up over overlapping 2 x 2 blocks. In rows of 5, 5, 9, 9 the block at x
        // = 1 is hit, and pixels 1 and 2 of an inner row lie in two such blocks: a factor of 0.5
        // leaves a quarter of their confidence.
        c[x].v *= edgeConfidenceFactor;
        c[x + 1].v *= edgeConfidenceFactor;
        c1[x].v *= edgeConfidenceFactor;
        c1[x + 1].v *= edgeConfidenceFactor;
      }
    }
  }
}

// Solves and filters a state whose cost volume is already filled; views and confidence are left
// alone. With edge-adaptive weights the guide image must be set as well.
void DepthMapAlgorithm::createLambdaMapSimple(DepthMapState& state, ThreadPool* pool, IThreadStatus& status) const {
  optimizeTreeRewightedMessagePassing(state, pool, status);
  if (applyMedian) medianFilter(GetDepthMap(state), GetDepthMap(state), state, status);
}

namespace {

// One damped belief-propagation message from the pixel at `offset` into
// `out`, from the data cost and the three incoming planes other than
// `skipped`.
void BeliefMessage(float* out, const float* cost, const Planes& planes, std::size_t offset, int skipped, int labels,
                   float slope, float truncation, float* h) {
  float m = 3.4028235e38f;
  for (int k = 0; k < labels; ++k) {
    float v = cost[offset + k];
    for (int plane = 0; plane < 4; ++plane) {
      if (plane != skipped) v += planes.p[plane][offset + k];
    }
    h[k] = v;
    m = std::min(m, v);
  }
  DistanceTransform(h, labels, slope);
  // Blends the new message with the old one, which damps oscillation. A capped value of 0.5 over
  // an old 0 gives 0.4, and with the same input 0.48 the next time. The old entry is needed here,
  // so the transform works in h and not in out.
  for (int k = 0; k < labels; ++k) out[k] = 0.8f * std::min(truncation, h[k] - m) + 0.19999999f * out[k];
}

// What both band directions read.
struct BandView {
  int w;
  int h;
  int labels;
  Planes planes;
  const float* cost;
  float slope;
  float factor;
  // Working space for one message at a time. Each pass builds its own BandView, so bands running
  // side by side do not share it.
  AlignedBuffer<float> scratch;
  BandView(const DepthMapState& s, float* messages, float slope, float factor)
      : w(s.width), h(s.height), labels(s.numLambdas),
        planes(messages, static_cast<std::size_t>(s.width) * s.height * s.numLambdas), cost(s.dataCost->Ptr()),
        slope(slope), factor(factor), scratch(s.numLambdas) {}
  // The receiver's address comes already scaled by labels, while the sender is a pixel index. The
  // cap follows the weighted slope, as in Sweep.
  void Send(float* out, std::size_t from, int skipped, float weight) {
    const float sl = slope * weight;
    BeliefMessage(out, cost, planes, from * labels, skipped, labels, sl, sl * factor, scratch.Ptr());
  }
};

}  // namespace

// Runs a chain of messages to the right and then one to the left along each row. It writes planes
// 1 and 3 of its own rows and only reads planes 0 and 2, so bands of rows do not disturb each
// other.
void DepthMapBPMHorizontal::Pass(const IThreadStatus& status) {
  BandView v(*state, messages, algorithm->SmoothnessSlope(), algorithm->SmoothnessTruncation());
  for (int y = first; y < end; ++y) {
    status.CheckCanceled();
    const std::size_t row = static_cast<std::size_t>(y) * v.w;
    for (int x = 0; x + 1 < v.w; ++x) {
      // Skips plane 1, the message from the receiver itself. The chain to the left skips plane 3
      // in turn, so neither chain reads what the other has written.
      v.Send(v.planes.p[3] + (row + x + 1) * v.labels, row + x, 1, (*horizontalWeights)(x, y).v);
    }
    for (int x = v.w - 1; x > 0; --x) {
      v.Send(v.planes.p[1] + (row + x - 1) * v.labels, row + x, 3, (*horizontalWeights)(x - 1, y).v);
    }
  }
}

// The counterpart along columns: writes planes 0 and 2 of its own columns and only reads planes 1
// and 3, so its bands are ranges of x.
void DepthMapBPMVertical::Pass(const IThreadStatus& status) {
  BandView v(*state, messages, algorithm->SmoothnessSlope(), algorithm->SmoothnessTruncation());
  for (int x = first; x < end; ++x) {
    status.CheckCanceled();
    for (int y = 0; y + 1 < v.h; ++y) {
      const std::size_t p = static_cast<std::size_t>(y) * v.w + x;
      v.Send(v.planes.p[0] + (p + v.w) * v.labels, p, 2, (*verticalWeights)(x, y).v);
    }
    for (int y = v.h - 1; y > 0; --y) {
      const std::size_t p = static_cast<std::size_t>(y) * v.w + x;
      v.Send(v.planes.p[2] + (p - v.w) * v.labels, p, 0, (*verticalWeights)(x, y - 1).v);
    }
  }
}

void DepthMapAlgorithm::BPM(float* messages, const Image<Color1<float>>& horizontalWeights,
                            const Image<Color1<float>>& verticalWeights, DepthMapState& state, ThreadPool* pool,
                            IThreadStatus& status) const {
  RunInBands(pool, status, state.height, kBeliefBand, [&](int first, int end, const IThreadStatus& bandStatus) {
    DepthMapBPMHorizontal(this, state, messages, horizontalWeights, verticalWeights, first, end).Pass(bandStatus);
  });
  status.CheckCanceled();
  // The columns read the planes that the rows have just written, so the horizontal pass must be
  // complete before this one starts.
  RunInBands(pool, status, state.width, kBeliefBand, [&](int first, int end, const IThreadStatus& bandStatus) {
    DepthMapBPMVertical(this, state, messages, horizontalWeights, verticalWeights, first, end).Pass(bandStatus);
  });
}

void DepthMapAlgorithm::optimizeBeliefPropagation(DepthMapState& state, ThreadPool* pool,
                                                  IThreadStatus& status) const {
  Image<Color1<float>> horizontal(state.width, state.height);
  Image<Color1<float>> vertical(state.width, state.height);
  AlignedBuffer<float> messages(PlaneFloats(state));
  messages.Zero(status);
  buildEdgeAdaptiveSmoothnessCost(horizontal, vertical, state, status);
  // Each iteration runs both passes over the same planes, so the messages carry over and the
  // damping acts from one iteration to the next.
  for (int i = 0; i < iterations; ++i) BPM(messages.Ptr(), horizontal, vertical, state, pool, status);
  Image<Color1<float>>& depth = GetDepthMap(state);
  assert(depth.Stride() == state.width);
  updateDepthMapFromMessage(messages.Ptr(), state.dataCost->Ptr(), &depth.Row(0)->v, nullptr, state, status);
}

}  // namespace LFE
