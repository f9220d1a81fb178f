/*
 * Writes two depth map entries into a new file, loads it through a second container and compares
 * the first entry's JSON and pixels with the source state. The state that receives the maps is
 * built from the entry's own numbers, because the readers take the size from the state. The
 * closing checks separate descriptions that are refused with false from those that raise an
 * exception.
 */
#include "lfe/lfp/depth_map_entry.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_map_state.h"
#include "util/util_test_support.h"

namespace LFEIO {
namespace {

// Depth differs at each pixel while the width is at most 10, so swapped axes or a shifted row
// would show. With offset 0.5, pixel (4, 2) holds 24.5 and its confidence is 1/7.
std::shared_ptr<LFE::DepthMapState> FilledState(int width, int height, float offset) {
  auto state = std::make_shared<LFE::DepthMapState>(width, height, -1.5f, 2.25f);
  auto& depth = LFE::DepthMapAlgorithm::GetDepthMap(*state);
  auto& confidence = LFE::DepthMapAlgorithm::GetDepthConfidenceMap(*state);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      depth(x, y).v = offset + x + 10.0f * y;
      confidence(x, y).v = 1.0f / (1 + x + y);
    }
  }
  return state;
}

// Written into a file and committed, the entry fills a state made from its
// own numbers, as the application's depth-map loader does; a second entry
// follows the first.
TEST(DepthMapEntryTest, WrittenMapsReadBackIntoAStateOfTheEntrysNumbers) {
  UtilTest::TempDir dir;
  const auto path = dir.Path() / "depth.lfp";
  const auto first = FilledState(5, 3, 0.5f);
  {
    Lfp lfp(path);
    // WriteDepthMap throws on a container without a master, so an empty object is set first.
    lfp.SetMaster(std::make_unique<json::Value>(json::Value::object()));
    WriteDepthMap(first, lfp);
    // The other offset makes the two entries' depth values differ, so reading the wrong one would
    // fail the pixel comparison.
    WriteDepthMap(FilledState(5, 3, 7.0f), lfp);
    lfp.Commit();
  }
  // A fresh container, so what follows comes from the committed file and not from the writer's
  // memory.
  Lfp lfp(path);
  lfp.Load();
  const json::Value& array = (*lfp.ReadMaster())["picture"]["accelerationArray"];
  // Stops the test here on a wrong count, before the array is indexed.
  ASSERT_EQ(array.size(), 2u);
  const json::Value& entry = array[0];
  EXPECT_EQ(entry["type"], "com.kelvo.acceleration.depthMap");
  EXPECT_EQ(entry["generator"], "Kelvo Lightfield Engine 11.000000");
  const json::Value& vendor = entry["vendorContent"];
  std::vector<std::string> keys;
  for (auto it = vendor.begin(); it != vendor.end(); ++it) keys.push_back(it.key());
  // The order is checked as well as the names.
  EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "minLambda", "maxLambda", "depthMap", "confidenceMap"}));
  // The 41 characters end right after "sha1-", which leaves the digest out of the comparison.
  EXPECT_EQ(json::Write(vendor["depthMap"]).substr(0, 41), R"({"representation":"raw","imageRef":"sha1-)");

  LFE::DepthMapState state(json::AsNumber(vendor["width"]), json::AsNumber(vendor["height"]),
                           json::AsNumber(vendor["minLambda"]), json::AsNumber(vendor["maxLambda"]));
  // -1.5 is exact in both float and double, so it must survive the trip through JSON unchanged.
  EXPECT_EQ(state.MinLambda(), -1.5f);
  ASSERT_TRUE(ReadDepthMapImage(lfp, vendor["depthMap"], state));
  ASSERT_TRUE(ReadConfidenceMapImage(lfp, vendor["confidenceMap"], state));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      // Compared for equality, since raw floats are stored without rounding.
      EXPECT_EQ(LFE::DepthMapAlgorithm::GetDepthMap(state)(x, y).v, LFE::DepthMapAlgorithm::GetDepthMap(*first)(x, y).v);
      EXPECT_EQ(LFE::DepthMapAlgorithm::GetDepthConfidenceMap(state)(x, y).v,
                LFE::DepthMapAlgorithm::GetDepthConfidenceMap(*first)(x, y).v);
    }
  }
  // A state larger than the stored payload is not filled.
  LFE::DepthMapState larger(5, 4, 0.0f, 1.0f);
  // 5 x 4 needs 20 floats, but the payload holds 5 x 3 = 15.
  EXPECT_FALSE(ReadDepthMapImage(lfp, vendor["depthMap"], larger));
  // Edits a copy, so the loaded entry stays intact. Another representation gives false, while a
  // missing "imageRef" raises.
  json::Value other = vendor["confidenceMap"];
  other["representation"] = "float";
  EXPECT_FALSE(ReadConfidenceMapImage(lfp, other, state));
  other["representation"] = "raw";
  other.erase("imageRef");
  EXPECT_THROW(ReadConfidenceMapImage(lfp, other, state), json::Exception);
}

}  // namespace
}  // namespace LFEIO
