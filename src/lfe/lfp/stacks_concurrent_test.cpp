/*
 * Saves a refocus stack and a parallax stack into one picture file, loads both without a pool as
 * the reference, then loads them with pools of 1, 2 and 8 threads and compares the images. Finally
 * it points one refocus image at the depth map and expects the pooled load to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "json/json.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/stack_test_support.h"
#include "util/util_test_support.h"

namespace LFEIO {
namespace {

constexpr int kImages = 9;

// Pooled loads decode every image on the pool's threads: whatever the number
// of threads, the stack equals the one decoded inline (the refocus stack in
// lambda order, the parallax stack in any order).
TEST(StacksConcurrentTest, PooledLoadsEqualInlineLoads) {
  UtilTest::TempDir dir;
  QRefocusStack refocus(16, 12, 0.0f, 85);
  refocus.depthImage = StackTest::Depth(16, 12);
  QEdofParallaxStack parallax(16, 12, 85);
  for (int i = 0; i < kImages; ++i) {
    // 5 and 9 have no common factor, so the lambdas 0, 5, 1, 6, 2, 7, 3, 8, 4 are distinct and out
    // of order; a load has to sort them.
    refocus.images.emplace_back(static_cast<float>((i * 5) % kImages), StackTest::Picture(16, 12, i));
    parallax.images.emplace_back(LFE::NormPoint2F(0.01f * i, -0.01f * i), StackTest::Picture(16, 12, i));
  }
  const auto path = dir.Path() / "stacks.lfp";
  StackTest::WriteFile(path, [&](Lfp& lfp) {
    // The order of the saves counts: the edit at the end addresses the refocus stack as entry 1.
    parallax.Save(lfp, false);
    refocus.Save(lfp, false);
  });
  const SharedQRefocusStackPtr refocusInline = QRefocusStack::Load(path.wstring(), -1, nullptr);
  const SharedQEdofParallaxStackPtr parallaxInline = QEdofParallaxStack::Load(path.wstring(), -1, nullptr);
  ASSERT_TRUE(refocusInline && parallaxInline);
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    LFE::StdThreadPool pool(threads);
    const SharedQRefocusStackPtr r = QRefocusStack::Load(path.wstring(), -1, &pool);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->images.size(), refocusInline->images.size());
    for (std::size_t i = 0; i < r->images.size(); ++i) {
      EXPECT_EQ(r->images[i].first, refocusInline->images[i].first);
      EXPECT_EQ(r->images[i].second, refocusInline->images[i].second);
    }
    const SharedQEdofParallaxStackPtr p = QEdofParallaxStack::Load(path.wstring(), -1, &pool);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->images.size(), parallaxInline->images.size());
    for (const auto& expected : parallaxInline->images) {
      // The position in the list is not fixed, so images are paired by coordinate, which differs
      // for each i.
      const auto found =
          std::find_if(p->images.begin(), p->images.end(), [&](auto& e) { return e.first == expected.first; });
      ASSERT_NE(found, p->images.end());
      EXPECT_EQ(found->second, expected.second);
    }
  }
  // A failing image fails the pooled load after its tasks are done.
  StackTest::EditMaster(path, [](json::Value& m) {
    // The reference still names a blob of this file, but one that holds the depth map.
    StackTest::VendorContent(m, 1)["imageArray"][4]["imageRef"] = StackTest::VendorContent(m, 1)["depthLut"]["imageRef"];
  });
  LFE::StdThreadPool pool(8);
  EXPECT_FALSE(QRefocusStack::Load(path.wstring(), -1, &pool));
}

}  // namespace
}  // namespace LFEIO
