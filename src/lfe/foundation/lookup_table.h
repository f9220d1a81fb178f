#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

namespace LFE {

// A function tabulated at `count` evenly spaced points from start to end:
// sample i holds function(start + i x step), step = (end - start) /
// (count - 1). A subclass gives the function; the class itself tabulates the
// identity. The table is filled by Setup, not by a constructor, so that the
// subclass's function is the one called. Lookups are const and may run on any
// number of threads; Setup must not overlap them.
template <class T>
class table {
 public:
  table() = default;
  table(const table&) = default;
  table& operator=(const table&) = default;
  virtual ~table() = default;

  // The tabulated function.
  virtual T function(T x) const { return x; }

  // Stores the range, sizes the samples to `count` (at least 2) and fills
  // them from `function`. The derived values are computed in T: scale =
  // (count - 1) / (end - start), limit = (count - 1) / scale, step =
  // (end - start) / (count - 1).
  void Setup(T first, T last, int samples) {
    assert(samples >= 2 && last > first);
    count = samples;
    start = first;
    end = last;
    scale = static_cast<T>(count - 1) / (end - start);
    limit = static_cast<T>(count - 1) / scale;
    step = (end - start) / static_cast<T>(count - 1);
    values.assign(static_cast<std::size_t>(count), T(0));
    for (int i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = function(start + static_cast<T>(i) * step);
  }

  // The value at t; each instance defines its own rule (see the float form
  // below).
  T Lookup(T t) const;

  int Count() const { return count; }
  T Start() const { return start; }
  T End() const { return end; }
  T Scale() const { return scale; }
  T Limit() const { return limit; }
  T Step() const { return step; }
  const std::vector<T>& Samples() const { return values; }
  const T* Data() const { return values.data(); }

 protected:
  // For subclasses that refine the samples after Setup.
  std::vector<T>& MutableSamples() { return values; }

 private:
  std::vector<T> values;
  int count = 0;
  T start = 0;
  T end = 0;
  T scale = 0;
  T limit = 0;
  T step = 0;
};

// The sample at or below t, without interpolation: u = t - start; the first
// sample when u is not >= 0 (negative or NaN), the last when u > limit, else
// sample floor(u x scale). The comparisons come first, so no float outside
// the table becomes an index.
template <>
inline float table<float>::Lookup(float t) const {
  const float u = t - start;
  if (!(u >= 0.0f)) return values.front();
  if (u > limit) return values.back();
  // u x scale rounds to at most count - 1 within the limit; the min guards
  // the last ulp.
  const int i = std::min(static_cast<int>(u * scale), count - 1);
  return values[static_cast<std::size_t>(i)];
}

// Linear interpolation between the samples around x: k = floor((x - start) x
// scale); the first sample for k < 0 (NaN included), the last for k >=
// count - 1, else (1 - t) sample[k] + t sample[k + 1] with t = (x - start -
// k x step) x scale. The comparisons are made in double, so no value outside
// the table becomes an index.
template <>
inline double table<double>::Lookup(double x) const {
  const double position = std::floor((x - start) * scale);
  if (!(position >= 0.0)) return values.front();
  if (position >= static_cast<double>(count - 1)) return values.back();
  const int k = static_cast<int>(position);
  const double t = (x - start - static_cast<double>(k) * step) * scale;
  return (1.0 - t) * values[static_cast<std::size_t>(k)] + t * values[static_cast<std::size_t>(k) + 1];
}

}  // namespace LFE
