#pragma once

// OpenCV as the second peer of a benchmark whose first peer only copies the
// bytes (peer.h): the engine's images seen as OpenCV matrices, OpenCV's
// thread count for one benchmark, and the check, once before timing, that
// OpenCV's result is ours.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "lfe/foundation/image.h"

namespace KelvoBench {

// The image's pixels (not a copy) as a matrix of floats with as many
// channels as the pixel has.
template <class T>
cv::Mat AsMat(const LFE::Image<T>& image) {
  constexpr int kChannels = static_cast<int>(sizeof(T) / sizeof(float));
  return cv::Mat(image.Height(), image.Width(), CV_32FC(kChannels), const_cast<T*>(image.Row(0)),
                 sizeof(T) * static_cast<std::size_t>(image.Stride()));
}

// OpenCV on `threads` threads while it lives, then as before.
class OpenCvThreads {
 public:
  explicit OpenCvThreads(int threads) : m_before(cv::getNumThreads()) { cv::setNumThreads(threads); }
  OpenCvThreads(const OpenCvThreads&) = delete;
  OpenCvThreads& operator=(const OpenCvThreads&) = delete;
  ~OpenCvThreads() { cv::setNumThreads(m_before); }

 private:
  int m_before;
};

// Whether OpenCV's result equals ours within `tolerance` of each value's
// magnitude (of 1 for values below 1), NaN matching NaN; when not, the
// benchmark is skipped with an error, for a peer that does another job
// measures nothing.
inline bool SameResult(benchmark::State& state, const cv::Mat& ours, const cv::Mat& theirs, float tolerance) {
  bool same = ours.size == theirs.size && ours.type() == theirs.type() && ours.depth() == CV_32F;
  const int values = ours.cols * ours.channels();
  for (int y = 0; same && y < ours.rows; ++y) {
    const float* a = ours.ptr<float>(y);
    const float* b = theirs.ptr<float>(y);
    for (int x = 0; same && x < values; ++x) {
      same = a[x] == b[x] || (std::isnan(a[x]) && std::isnan(b[x])) ||
             std::abs(a[x] - b[x]) <= tolerance * std::max(1.0f, std::abs(a[x]));
    }
  }
  if (!same) state.SkipWithError("OpenCV's result is not ours: the peer does another job");
  return same;
}

}  // namespace KelvoBench
