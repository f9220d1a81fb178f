/*
 * Tests both lookup tables: which positions they sample, how an argument picks a sample and what
 * happens outside the table. Tables made from a tent function are compared with known samples or
 * with the tent itself, and tables of distinct values show which sample a lookup chose. Clones go
 * through the same checks as their originals where copying matters.
 */
#include "lfe/foundation/raster_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "lfe/foundation/function.h"

namespace LFE {
namespace {

struct Lookup {
  float x;
  float want;
};

bool Aligned128(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 128 == 0; }

TEST(RasterFunctionTest, TabulatesAFunctionWithOneSampleBeyondTheEnd) {
  // The domain -2 to 2 with n = 5 gives spacing 4 / (5 - 1) = 1 and six samples, at -2 to 3.
  const RasterFunction f(TentFunction(4.0f), 5);
  std::unique_ptr<RasterFunction> clone(f.Clone());
  for (const RasterFunction* r : {&f, static_cast<const RasterFunction*>(clone.get())}) {
    EXPECT_EQ(r->DomainStart(), -2.0f);
    EXPECT_EQ(r->DomainF(), SpanF(-2, 4));
    EXPECT_EQ(r->Spacing(), 1.0f);
    EXPECT_TRUE(Aligned128(r->RasterPtr()));
    const float samples[] = {0, 0.5f, 1, 0.5f, 0, 0};  // the sixth taken at 3
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r->RasterPtr()[i], samples[i]) << i;
    const Lookup lookups[] = {{0.4f, 1}, {-7, 0}, {2.6f, 0}, {1.49f, 0.5f}, {0.5f, 0.5f}, {NAN, 0}, {1e30f, 0}};
    // A halfway argument goes up: 0.5 gives floor(2.5 + 0.5) = 3, the sample 0.5, while 0.4 gives
    // floor(2.4 + 0.5) = 2, the peak.
    for (const Lookup& l : lookups) EXPECT_EQ((*r)(l.x), l.want) << l.x;
  }
}

TEST(RasterFunctionTest, HoldsGivenValuesOverAnInterval) {
  const float values[] = {1, 2, 3};
  std::unique_ptr<RasterFunction> f(new RasterFunction(values, 3, 0.0f, 1.0f));
  std::unique_ptr<IFunction> clone(f->Clone());
  EXPECT_EQ(f->Spacing(), 0.5f);
  // An argument beyond the end gives the last sample, one whose index is not
  // finite (an infinity, or a value so large that the index overflows) the
  // first.
  const Lookup lookups[] = {{0.3f, 2},  {0.75f, 3}, {-5, 1},       {5, 3},        {0.24f, 1},
                            {1e30f, 3}, {3e38f, 1}, {INFINITY, 1}, {-INFINITY, 1}};
  // 3e38 / 0.5 exceeds the largest float, about 3.4e38, and becomes infinite, whereas 1e30 / 0.5
  // stays finite and clamps to the last sample.
  for (const Lookup& l : lookups) {
    EXPECT_EQ((*f)(l.x), l.want) << l.x;
    EXPECT_EQ(f->At(l.x), l.want) << l.x;
    EXPECT_EQ((*clone)(l.x), l.want) << l.x;
  }
  f.reset();  // the clone owns its own table
  // floor(0.6 / 0.5 + 0.5) = 1, the middle value.
  EXPECT_EQ((*clone)(0.6f), 2.0f);
}

TEST(RasterFunctionITest, TabulatesAKernelAtItsIntegers) {
  const TentFunction tent(4.0f);  // integer domain -2 .. 2
  const RasterFunctionI f(tent, 0, 0);
  std::unique_ptr<RasterFunctionI> clone(f.Clone());
  for (const RasterFunctionI* r : {&f, static_cast<const RasterFunctionI*>(clone.get())}) {
    EXPECT_EQ(r->DomainStart(), -2);
    EXPECT_EQ(r->Length(), 5);
    EXPECT_EQ(r->DomainF(), SpanF(-2, 4));
    EXPECT_TRUE(Aligned128(r->RasterPtr()));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r->RasterPtr()[i], tent(static_cast<float>(i - 2))) << i;
  }
  // Sample 0 below, the sample of 2 at 1.5 (halves go up), the last above.
  f.RasterPtr();
  // Five different values identify the chosen sample; the tent is symmetric, so its samples could
  // not tell -1 from 1.
  const float values[] = {10, 20, 30, 40, 50};
  const RasterFunctionI distinct(values, 5, -2);
  const Lookup lookups[] = {{-2.4f, 10}, {-2.6f, 10}, {1.5f, 50}, {1.49f, 40}, {9, 50}, {-1, 20}, {NAN, 10}};
  for (const Lookup& l : lookups) EXPECT_EQ(distinct(l.x), l.want) << l.x;
}

TEST(RasterFunctionITest, CoversTheRequestedSpanAndTheWholeKernel) {
  struct Case {
    int first, stop;
    int wantStart, wantLength;
  };
  // [-1, 1) lies inside the kernel and changes nothing; [0, 6) extends it to position 5, giving 6
  // - (-2) = 8 samples.
  const Case cases[] = {{0, 0, -2, 5}, {-4, 1, -4, 7}, {-1, 1, -2, 5}, {0, 6, -2, 8}};
  const TentFunction tent(4.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.first << ", " << c.stop << ")");
    const RasterFunctionI f(tent, c.first, c.stop);
    EXPECT_EQ(f.DomainStart(), c.wantStart);
    EXPECT_EQ(f.Length(), c.wantLength);
    for (int i = 0; i < f.Length(); ++i) EXPECT_EQ(f.RasterPtr()[i], tent(static_cast<float>(c.wantStart + i)));
  }
}

}  // namespace
}  // namespace LFE
