/*
 * Round trips extended-focus parallax stacks through container files and checks what survives. The
 * shared flow is to build a stack with MakeEdofStack, write it with the fixture's Saved and read
 * it with its Load, where a null pointer means the load failed. Between the two steps the tests
 * inspect the stored JSON, compare blob order, alter the master document or add a refocus stack to
 * the same container. The files live in the fixture's temporary folder.
 */
#include "lfe/lfp/edof_parallax_stack.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_test_support.h"
#include "lfe/lfp/refocus_stack.h"
#include "lfe/lfp/stack_test_support.h"
#include "util/util_test_support.h"

namespace LFEIO {
namespace {

using LFE::NormPoint2F;
using StackTest::EditMaster;
using StackTest::Picture;
using StackTest::VendorContent;

constexpr int kEdofWidth = 20;
constexpr int kEdofHeight = 14;

// The three views differ from one another, so comparing the loaded coordinates one by one reveals
// a changed order. Each image also gets its own third argument to Picture: 0, 3 and 6.
QEdofParallaxStack MakeEdofStack(bool withDepth) {
  QEdofParallaxStack stack(kEdofWidth, kEdofHeight, 90);
  if (withDepth) stack.depthImage = StackTest::Depth(kEdofWidth, kEdofHeight);
  const NormPoint2F views[] = {{0.1f, 0.0f}, {-0.1f, 0.0f}, {0.0f, 0.1f}};
  for (int i = 0; i < 3; ++i) stack.images.emplace_back(views[i], Picture(kEdofWidth, kEdofHeight, i * 3));
  return stack;
}

class EdofParallaxStackTest : public testing::Test {
 protected:
  // Uses one fixed name, so every call within a test targets the same path. Finish with one saved
  // stack before saving the next.
  std::filesystem::path Saved(const QEdofParallaxStack& stack, bool useBlock) {
    const auto path = dir.Path() / "parallax.lfp";
    StackTest::WriteFile(path, [&](Lfp& lfp) { stack.Save(lfp, useBlock); });
    return path;
  }
  static SharedQEdofParallaxStackPtr Load(const std::filesystem::path& path, LFE::ThreadPool* pool = nullptr) {
    return QEdofParallaxStack::Load(path.wstring(), -1, pool);
  }
  UtilTest::TempDir dir;
};

TEST_F(EdofParallaxStackTest, SavedStacksLoadBackInTheirOrderWithOrWithoutDepth) {
  // The nested loops cover four combinations, since the storage form and the presence of a depth
  // image are independent choices.
  for (const bool useBlock : {false, true}) {
    for (const bool withDepth : {false, true}) {
      SCOPED_TRACE(testing::Message() << (useBlock ? "block" : "image array") << (withDepth ? " with depth" : ""));
      const QEdofParallaxStack stack = MakeEdofStack(withDepth);
      const auto path = Saved(stack, useBlock);
      json::Value master = StackTest::ReadMaster(path);
      const json::Value& entry = master["picture"]["accelerationArray"][0];
      EXPECT_EQ(entry["type"], "com.kelvo.acceleration.edofParallax");
      // The keys are gathered in iteration order and compared as a list, so the order of the
      // members counts as well as their presence.
      std::vector<std::string> keys;
      for (auto it = entry["vendorContent"].begin(); it != entry["vendorContent"].end(); ++it) keys.push_back(it.key());
      std::vector<std::string> expected = {"displayParameters", useBlock ? "blockOfImages" : "imageArray"};
      // Inserting at position 1 gives displayParameters, depthLut, then the images' member: the
      // depth entry belongs between the two.
      if (withDepth) expected.insert(expected.begin() + 1, "depthLut");
      EXPECT_EQ(keys, expected);

      const SharedQEdofParallaxStackPtr loaded = Load(path);
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->displayWidth, kEdofWidth);
      EXPECT_EQ(loaded->displayHeight, kEdofHeight);
      EXPECT_EQ(bool(loaded->depthImage), withDepth);
      if (withDepth) {
        EXPECT_TRUE(StackTest::SameDepth(*loaded->depthImage, *stack.depthImage));
      }
      // An assertion that stops the test, because the loop below indexes three images.
      ASSERT_EQ(loaded->images.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        // The coordinates must compare equal after the round trip, whereas the pixels need only be
        // close, with a PSNR above 30.
        EXPECT_EQ(loaded->images[i].first, stack.images[i].first);
        EXPECT_GT(StackTest::Psnr(loaded->images[i].second, stack.images[i].second), 30.0);
      }
    }
  }
}

TEST_F(EdofParallaxStackTest, ImageArraysKeepTheStackOrderInEntriesAndBlobs) {
  const auto path = Saved(MakeEdofStack(true), false);
  const json::Value file = LfpTest::DescribeWithPython(path);
  const json::Value& vendor = file["master"]["picture"]["accelerationArray"][0]["vendorContent"];
  // The coordinates widened from float: 0.1f is not 0.1.
  const std::string x = json::Write(json::Value(static_cast<double>(0.1f)));
  // The depth reference goes first, followed by the images' references in array order. This list
  // is then the expected order of the content chunks in the file.
  std::vector<std::string> refs = {vendor["depthLut"]["imageRef"].get<std::string>()};
  std::string coords;
  for (const json::Value& image : vendor["imageArray"]) {
    std::vector<std::string> members;
    for (auto it = image.begin(); it != image.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"representation", "width", "height", "coord", "imageRef"}));
    coords += json::Write(image["coord"]);
    refs.push_back(image["imageRef"].get<std::string>());
  }
  // All coordinates are joined into one text, so a wrong order, a wrong sign or another number
  // format shows up in a single comparison.
  EXPECT_EQ(coords, R"({"x":)" + x + R"(,"y":0.0}{"x":-)" + x + R"(,"y":0.0}{"x":0.0,"y":)" + x + "}");
  std::vector<std::string> chunks;
  // The master chunk is skipped because no reference names it; the content chunks keep their file
  // order.
  for (const json::Value& chunk : file["chunks"]) {
    if (chunk["kind"] == "content") chunks.push_back(chunk["id"].get<std::string>());
  }
  EXPECT_EQ(chunks, refs);
}

TEST_F(EdofParallaxStackTest, EntriesOfAnyShapeLoadOrFailAsAWhole) {
  struct Case {
    const char* name;
    std::function<void(json::Value&)> edit;
    bool loads;
    NormPoint2F view;  // the view of image `index` when it loads
    std::size_t index = 1;
  };
  // The explicit reference return type matters: with a deduced type the lambda would return a
  // copy, and the edits would never reach the document.
  auto image = [](json::Value& m, std::size_t i = 1) -> json::Value& { return VendorContent(m)["imageArray"][i]; };
  // A damaged coord costs only the view, which becomes (0, 0), while a wrong image size or a
  // broken depthLut fails the whole load. Leaving depthLut out is allowed. The case without y uses
  // image 2, whose view is (0, 0.1), so the expected (0, 0) shows the missing 0.1 read as 0.
  const Case cases[] = {
      {"as saved", [](json::Value&) {}, true, {-0.1f, 0.0f}},
      {"no coord", [&](json::Value& m) { image(m).erase("coord"); }, true, {0.0f, 0.0f}},
      {"coord without y", [&](json::Value& m) { image(m, 2)["coord"].erase("y"); }, true, {0.0f, 0.0f}, 2},
      {"coord not an object", [&](json::Value& m) { image(m)["coord"] = 2; }, true, {0.0f, 0.0f}},
      {"x a string", [&](json::Value& m) { image(m)["coord"]["x"] = "1"; }, true, {0.0f, 0.0f}},
      {"an image of another size", [&](json::Value& m) { image(m)["height"] = kEdofHeight + 1; }, false, {}},
      {"depthLut not an object", [](json::Value& m) { VendorContent(m)["depthLut"] = 1; }, false, {}},
      {"depthLut of a short payload",
       [](json::Value& m) { VendorContent(m)["depthLut"]["height"] = kEdofHeight + 1; }, false, {}},
      {"no depthLut", [](json::Value& m) { VendorContent(m).erase("depthLut"); }, true, {-0.1f, 0.0f}},
      {"only a refocus entry",
       [](json::Value& m) { m["picture"]["accelerationArray"][0]["type"] = "refocusAcceleration"; }, false, {}},
  };
  LFE::StdThreadPool pool(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saved anew for every case, so that one case's edit does not carry over into the next.
    const auto path = Saved(MakeEdofStack(true), false);
    EditMaster(path, c.edit);
    const SharedQEdofParallaxStackPtr loaded = Load(path);
    ASSERT_EQ(bool(loaded), c.loads);
    // The thread pool must not change the verdict: the same file loads or fails as it does without
    // one.
    EXPECT_EQ(bool(Load(path, &pool)), c.loads);
    if (loaded) {
      EXPECT_EQ(loaded->images.at(c.index).first, c.view);
    }
  }
}

TEST_F(EdofParallaxStackTest, AndRefocusStacksShareAFileWithoutMixing) {
  const auto path = dir.Path() / "both.lfp";
  QRefocusStack refocus(kEdofWidth, kEdofHeight, 0.0f, 80);
  refocus.depthImage = StackTest::Depth(kEdofWidth, kEdofHeight);
  refocus.images.emplace_back(0.0f, Picture(kEdofWidth, kEdofHeight, 9));
  StackTest::WriteFile(path, [&](Lfp& lfp) {
    // The parallax entry is saved first and in the other storage form, so the refocus load has to
    // select by type instead of taking the first entry. The image counts, 3 and 1, tell the
    // results apart.
    MakeEdofStack(false).Save(lfp, true);
    refocus.Save(lfp, false);
  });
  const SharedQEdofParallaxStackPtr parallax = Load(path);
  ASSERT_TRUE(parallax);
  EXPECT_EQ(parallax->images.size(), 3u);
  const SharedQRefocusStackPtr loaded = QRefocusStack::Load(path.wstring(), -1, nullptr);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->images.size(), 1u);
}

}  // namespace
}  // namespace LFEIO
