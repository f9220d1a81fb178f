#pragma once

#include <cmath>
#include <memory>

#include "lfe/foundation/aligned_buffer.h"
#include "lfe/foundation/function.h"

namespace LFE {

// A function tabulated over a float interval and looked up at the nearest
// sample. Tone curves are applied to images through this table: callers read
// sample i of position DomainStart() + i x Spacing() straight from
// RasterPtr(). Copied only by Clone; lookups are const and may run on any
// number of threads.
class RasterFunction : public virtual IFunction {
 public:
  // Copies n values over [start, end]; spacing (end - start) / (n - 1), so n
  // must be at least 2.
  RasterFunction(const float* values, int n, float start, float end);
  // Tabulates f over its domain [s, e] with spacing (e - s) / (n - 1) at the
  // n + 1 positions s + i x spacing, i = 0 ... n: the last sample lies one
  // spacing beyond the end. Keeps a clone of f.
  RasterFunction(const IFunction& f, int n);
  RasterFunction(const RasterFunction&) = delete;
  RasterFunction& operator=(const RasterFunction&) = delete;
  ~RasterFunction() override;

  SpanF DomainF() const override { return SpanF(start, end - start); }
  // The nearest sample, the first one below the table and the last one
  // above it; no interpolation. An index that is not finite (NaN or an
  // infinite argument) gives the first sample.
  float operator()(float x) const override { return At(x); }
  // The same lookup without a virtual call, for per-pixel loops.
  float At(float x) const {
    const float i = std::floor((x - start) / spacing + 0.5f);
    const float* t = table.Ptr();
    if (!(i >= 0.0f) || std::isinf(i)) return t[0];
    if (i > static_cast<float>(count - 1)) return t[count - 1];
    return t[static_cast<int>(i)];
  }
  RasterFunction* Clone() const override;

  float DomainStart() const { return start; }
  float Spacing() const { return spacing; }
  const float* RasterPtr() const { return table.Ptr(); }

 private:
  RasterFunction(float start, float end, float spacing, int count, const float* values, const IFunction* source);

  float start;
  float end;
  float spacing;
  int count;
  AlignedBuffer<float> table;         // `count` samples
  std::unique_ptr<IFunction> source;  // what was tabulated; null for values
};

// A function tabulated at consecutive integers: sample i belongs to position
// DomainStart() + i. Separable and spatially varying filters hold their
// kernels this way and index RasterPtr() directly. Copied only by Clone.
class RasterFunctionI : public virtual IFunction {
 public:
  // Copies `length` values for the positions start ... start + length - 1.
  RasterFunctionI(const float* values, int length, int start);
  // Tabulates f at the integers of [first, stop) joined with f's integer
  // domain; first = stop = 0 means f's integer domain alone. Keeps a clone of
  // f.
  RasterFunctionI(const IFunction& f, int first, int stop);
  RasterFunctionI(const RasterFunctionI&) = delete;
  RasterFunctionI& operator=(const RasterFunctionI&) = delete;
  ~RasterFunctionI() override;

  // From the first to the last sampled position.
  SpanF DomainF() const override { return SpanF(static_cast<float>(start), static_cast<float>(length - 1)); }
  // The sample of the nearest integer (halves up), clamped to the first and
  // the last sample.
  float operator()(float x) const override {
    const float i = std::floor(x + 0.5f);
    const float* t = table.Ptr();
    if (!(i >= static_cast<float>(start))) return t[0];
    if (i > static_cast<float>(start + length - 1)) return t[length - 1];
    return t[static_cast<int>(i) - start];
  }
  RasterFunctionI* Clone() const override;

  int Length() const { return length; }
  int DomainStart() const { return start; }
  const float* RasterPtr() const { return table.Ptr(); }

 private:
  RasterFunctionI(int start, int length, const float* values, const IFunction* source);

  int start;
  int length;
  AlignedBuffer<float> table;         // `length` samples
  std::unique_ptr<IFunction> source;  // what was tabulated; null for values
};

}  // namespace LFE
