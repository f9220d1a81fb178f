/*
 * Builds and clones the two kinds of lookup table. The public constructors delegate to a private
 * one that allocates the table, clones the source function and copies the values, if given.
 * Tabulating constructors pass null values and fill the table afterwards. Clone hands its finished
 * table to the same private constructor, so the function is not evaluated again.
 */
#include "lfe/foundation/raster_function.h"

#include <algorithm>

namespace LFE {

namespace {

std::unique_ptr<IFunction> CloneOrNull(const IFunction* f) {
  return f != nullptr ? std::unique_ptr<IFunction>(f->Clone()) : nullptr;
}

}  // namespace

RasterFunction::RasterFunction(float start, float end, float spacing, int count, const float* values,
                               const IFunction* source)
    : start(start), end(end), spacing(spacing), count(count), table(count), source(CloneOrNull(source)) {
  // A negative count copies nothing.
  if (values != nullptr) std::copy(values, values + std::max(0, count), table.Ptr());
}

RasterFunction::RasterFunction(const float* values, int n, float start, float end)
    : RasterFunction(start, end, (end - start) / static_cast<float>(n - 1), n, values, nullptr) {}

RasterFunction::RasterFunction(const IFunction& f, int n)
    : RasterFunction(f.DomainF().Start(), f.DomainF().End(), (f.DomainF().End() - f.DomainF().Start()) / (n - 1), n + 1,
                     nullptr, &f) {
  float* t = table.Ptr();
  // Computing the position from i keeps rounding errors from adding up along the table.
  for (int i = 0; i < count; ++i) t[i] = f(start + static_cast<float>(i) * spacing);
}

RasterFunction::~RasterFunction() = default;

RasterFunction* RasterFunction::Clone() const {
  // Spacing is passed on, not derived from count: a tabulated function has one extra sample, so 4
  // / (6 - 1) would replace the right spacing of 1.
  return new RasterFunction(start, end, spacing, count, table.Ptr(), source.get());
}

RasterFunctionI::RasterFunctionI(int start, int length, const float* values, const IFunction* source)
    : start(start), length(length), table(length), source(CloneOrNull(source)) {
  if (values != nullptr) std::copy(values, values + std::max(0, length), table.Ptr());
}

RasterFunctionI::RasterFunctionI(const float* values, int length, int start)
    : RasterFunctionI(start, length, values, nullptr) {}

namespace {

// The integer span that covers both [first, stop) and f's integer domain,
// f's domain alone when first = stop = 0.
SpanI TabulatedSpan(const IFunction& f, int first, int stop) {
  const SpanI domain = f.DomainI();
  // Without this case, 0 would count as a requested bound and stretch a domain such as 3 to 5 down
  // to 0.
  if (first == 0 && stop == 0) {
    first = domain.Start();
    stop = domain.End();
  }
  // With a domain of -2 to 2, End() is 3, so the request [-4, 1) gives begin -4, end 3 and 7
  // samples.
  const int begin = std::min(first, domain.Start());
  const int end = std::max(stop, domain.End());
  return SpanI(begin, end - begin);
}

}  // namespace

RasterFunctionI::RasterFunctionI(const IFunction& f, int first, int stop)
    : RasterFunctionI(TabulatedSpan(f, first, stop).Start(), TabulatedSpan(f, first, stop).Width(), nullptr, &f) {
  float* t = table.Ptr();
  for (int i = 0; i < length; ++i) t[i] = f(static_cast<float>(start + i));
}

RasterFunctionI::~RasterFunctionI() = default;

RasterFunctionI* RasterFunctionI::Clone() const {
  return new RasterFunctionI(start, length, table.Ptr(), source.get());
}

}  // namespace LFE
