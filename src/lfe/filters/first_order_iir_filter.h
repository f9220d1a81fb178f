#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

// What one band task of the first-order recursive filter does. Any int is a
// value of the type; those not listed name no stage.
enum IIRFilterTask : int {
  IIRFilterRows = 0,
  IIRFilterColumns = 1,
};

// A symmetric exponential smoothing of channel 0: the first-order recursion
// v[i] = (1 - a) v[i] + a v[i - 1] run forward and then backward (v[i] =
// (1 - a) v[i] + a v[i + 1]) along every row, then along every column. The
// first sample of a line keeps its value in the forward run, the last forward
// result starts the backward run, and a line of one sample is unchanged.
// With a pool, the rows and then the columns are cut into bands of 256 that
// run as tasks, each pass ending with WaitForAll; the results are the same
// bits with any number of threads and without a pool. Immutable; one object
// may serve several threads.
class FirstOrderIirFilterImage {
 public:
  // a is the feedback weight (0 <= a < 1 smooths; larger a smooths more).
  // n is kept for callers and does not change the filtering.
  FirstOrderIirFilterImage(float a, int n);
  virtual ~FirstOrderIirFilterImage();

  // Channel 0 of src, filtered, into channel 0 of dst; the other channels of
  // dst keep their values. src and dst may be the same image. "Buffer size
  // mismatch (0010)" before anything is written when dst is smaller than
  // src. Without a pool the caller's status is polled once per line; with
  // one, each task polls the pool's status once per line, and task errors
  // and cancellation arrive through WaitForAll.
  void operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, ThreadPool* pool,
                  IThreadStatus& status) const;
  void operator()(const Image<Color2<float>>& src, Image<Color2<float>>& dst, ThreadPool* pool,
                  IThreadStatus& status) const;
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, ThreadPool* pool,
                  IThreadStatus& status) const;
  void operator()(const Image<Color4<float>>& src, Image<Color1<float>>& dst, ThreadPool* pool,
                  IThreadStatus& status) const;
  // The same without a pool.
  void operator()(const Image<Color1<float>>& src, Image<Color1<float>>& dst, IThreadStatus& status) const;
  void operator()(const Image<Color2<float>>& src, Image<Color2<float>>& dst, IThreadStatus& status) const;
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, IThreadStatus& status) const;
  void operator()(const Image<Color4<float>>& src, Image<Color1<float>>& dst, IThreadStatus& status) const;

  float Gain() const { return gain; }          // 1 - a
  float Feedback() const { return feedback; }  // -a
  int Count() const { return count; }

  // Lines per band task.
  static constexpr int kBandLines = 256;

 private:
  template <class TIn, class TOut>
  void Filter(const Image<TIn>& src, Image<TOut>& dst, ThreadPool* pool, IThreadStatus& status) const;

  float gain;
  float feedback;
  int count;
};

// One band of the filter as a pool task. A rows task takes channel 0 of the
// band's source rows and writes them filtered along the rows into the
// destination (the same rows in place when source and destination are one
// image); a columns task filters the band's columns of the destination in
// place, walking the rows with the band's columns side by side. The task
// keeps the addresses of the filter and the images, which must outlive it.
template <class TIn, class TOut>
class FirstOrderIirFilterSubset : public Task {
 public:
  FirstOrderIirFilterSubset(const FirstOrderIirFilterImage* filter, const Image<TIn>& src, Image<TOut>& dst, int first,
                            int end, IIRFilterTask type);

  // Filters the band, polling the status once per line. A type other than
  // rows or columns raises "Invalid task type (0120)".
  void Run(ThreadStatusBoolPtr& status) override;
  void Filter(const IThreadStatus& status) const;

 private:
  const FirstOrderIirFilterImage* filter;
  int first;
  int end;
  IIRFilterTask type;
  const Image<TIn>* src;
  Image<TOut>* dst;
};

extern template class FirstOrderIirFilterSubset<Color1<float>, Color1<float>>;
extern template class FirstOrderIirFilterSubset<Color2<float>, Color2<float>>;
extern template class FirstOrderIirFilterSubset<Color4<float>, Color4<float>>;
extern template class FirstOrderIirFilterSubset<Color4<float>, Color1<float>>;

// The cubic B-spline scaled to 1 at 0: 1 - 1.5 x^2 + 0.75 |x|^3 for |x| <= 1,
// 0.25 (2 - |x|)^3 for 1 < |x| <= 2, and 0 beyond (and for NaN).
float CubicBSplineWeight(float x);

namespace detail {

// For tests: true runs the first-order filter on the x86-64 baseline even
// where wider vector instructions exist. Not to be called while filters run.
void UseBaselineFirstOrderKernels(bool useBaseline);

}  // namespace detail

}  // namespace LFE
