/*
 * Checks which lambdas the manager reads from a picture file's master document and how a parallax
 * quality is worked out from them. Small builders paste JSON text together, and WriteMaster
 * commits it as a file in a temporary folder. The tests then hand over the file's path, so the
 * whole way from disk to result is covered. The image references lead to no stored data, which
 * shows that the lambdas come from the master alone.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QThreadPool>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/lambda_cluster.h"
#include "lfe/lfp/lfp.h"
#include "lfe/refocus/parallax.h"
#include "pcapp/processing/internal/task_support.h"
#include "pcapp/processing/lfe_manager.h"
#include "util/util_test_support.h"

namespace {

// A stack file whose master document is `master` (JSON text) and nothing
// else.
QString WriteMaster(const UtilTest::TempDir& dir, const std::string& name, const std::string& master) {
  const std::filesystem::path file = dir.Path() / name;
  LFEIO::Lfp lfp(file);
  // The file object takes ownership of the parsed document; Commit then writes it out, so it has
  // to come last.
  lfp.SetMaster(std::make_unique<json::Value>(json::Parse(master)));
  lfp.Commit();
  return QString::fromStdString(file.string());
}

// A master with one refocus-stack entry of display size 100 x 80 whose
// vendor content ends in `images` (the "imageArray" or "blockOfImages"
// member, or nothing).
std::string StackMaster(const std::string& images, const std::string& before = "") {
  // `before` is pasted directly in front of the refocus-stack entry and must bring its own
  // trailing comma. `images` must not start with one, because the comma is added here when the
  // text is not empty.
  return R"({"picture": {"accelerationArray": [)" + before +
         R"({"type": "com.kelvo.acceleration.refocusStack", "vendorContent": {
             "displayParameters": {"displayDimensions": {"value": {"width": 100, "height": 80}}})" +
         (images.empty() ? "" : ", " + images) + "}}]}}";
}

// The default size equals the display size in StackMaster, so a plain Jpeg(2) is a matching image
// and a case spoils one by passing another size.
std::string Jpeg(double lambda, int width = 100, int height = 80) {
  return R"({"representation": "jpeg", "width": )" + std::to_string(width) + R"(, "height": )" +
         std::to_string(height) + R"(, "lambda": )" + std::to_string(lambda) + R"(, "imageRef": "sha1-0"})";
}

// A frame carries no representation or reference of its own: in a block these stand once, beside
// the metadata array.
std::string Frame(double lambda, int width = 100, int height = 80) {
  return R"({"width": )" + std::to_string(width) + R"(, "height": )" + std::to_string(height) + R"(, "lambda": )" +
         std::to_string(lambda) + "}";
}

// `lambdas` is the expected result in stored order, empty when nothing may be read; `what` labels
// a failure.
struct LambdaCase {
  const char* what;
  std::string master;
  std::vector<float> lambdas;
};

// Reading stops at the first image that does not fit instead of skipping it. In "third image
// smaller" the sizes are 100 x 80 twice, then 33 x 26, then 100 x 80 again: the result is 1 and 2,
// and the fourth image is dropped although its size is right.
TEST(StackLambdasTest, ReadsTheMastersRefocusStackUpToTheFirstMismatch) {
  const std::string depthEntry = R"({"type": "com.kelvo.acceleration.depthMap", "vendorContent": {}}, )";
  const LambdaCase cases[] = {
      {"image array in stored order",
       StackMaster(R"("imageArray": [)" + Jpeg(2) + "," + Jpeg(-1) + "," + Jpeg(0.5) + "]"),
       {2.0f, -1.0f, 0.5f}},
      {"the entry after another one", StackMaster(R"("imageArray": [)" + Jpeg(3) + "]", depthEntry), {3.0f}},
      {"first image of another width", StackMaster(R"("imageArray": [)" + Jpeg(1, 99) + "," + Jpeg(2) + "]"), {}},
      {"first image of another height", StackMaster(R"("imageArray": [)" + Jpeg(1, 100, 81) + "]"), {}},
      {"third image smaller",
       StackMaster(R"("imageArray": [)" + Jpeg(1) + "," + Jpeg(2) + "," + Jpeg(3, 33, 26) + "," + Jpeg(4) + "]"),
       {1.0f, 2.0f}},
      {"an image that is no jpeg",
       StackMaster(R"("imageArray": [)" + Jpeg(1) +
                   R"(, {"representation": "png", "width": 100, "height": 80,
                                                   "lambda": 2}])"),
       {1.0f}},
      {"an image without lambda",
       StackMaster(R"("imageArray": [)" + Jpeg(1) + R"(, {"representation": "jpeg", "width": 100, "height": 80}, )" +
                   Jpeg(3) + "]"),
       {1.0f}},
      {"a lambda of another type",
       StackMaster(R"("imageArray": [)" + Jpeg(1) +
                   R"(, {"representation": "jpeg", "width": 100, "height": 80,
                                                   "lambda": "2"}])"),
       {1.0f}},
      {"h264 block",
       StackMaster(R"("blockOfImages": {"representation": "h264", "blockOfImagesRef": "sha1-0",
                                     "metadataArray": [)" +
                   Frame(-2) + "," + Frame(4) + "]}"),
       {-2.0f, 4.0f}},
      {"block stops at a frame of another size",
       StackMaster(R"("blockOfImages": {"representation": "h264",
                                     "metadataArray": [)" +
                   Frame(-2) + "," + Frame(4, 50) + "," + Frame(5) + "]}"),
       {-2.0f}},
      {"block of another representation",
       StackMaster(R"("blockOfImages": {"representation": "mjpeg",
                                     "metadataArray": [)" +
                   Frame(1) + "]}"),
       {}},
      {"block without metadata", StackMaster(R"("blockOfImages": {"representation": "h264"})"), {}},
      {"neither images nor block", StackMaster(""), {}},
      {"image array of another type", StackMaster(R"("imageArray": {"0": 1})"), {}},
      {"no refocus-stack entry",
       R"({"picture": {"accelerationArray": [{"type": "com.kelvo.acceleration.edofParallax"}]}})",
       {}},
      {"no acceleration array", R"({"picture": {}})", {}},
      {"no picture", R"({"version": 1})", {}},
      {"display size missing",
       R"({"picture": {"accelerationArray": [{"type": "com.kelvo.acceleration.refocusStack",
          "vendorContent": {"imageArray": [{"representation": "jpeg", "width": 1, "height": 1, "lambda": 1}]}}]}})",
       {}},
      {"display width as text",
       R"({"picture": {"accelerationArray": [{"type": "com.kelvo.acceleration.refocusStack",
          "vendorContent": {"displayParameters": {"displayDimensions": {"value": {"width": "100", "height": 80}}},
          "imageArray": [)" +
           Jpeg(1) + "]}}]}}",
       {}},
  };
  UtilTest::TempDir dir;
  int n = 0;
  for (const LambdaCase& c : cases) {
    // The counter gives each case a file of its own (case0.lfp, case1.lfp and so on), so no case
    // can read what another one left.
    const QString path = WriteMaster(dir, "case" + std::to_string(n++) + ".lfp", c.master);
    // Exact comparison works because the lambdas used, such as 0.5 and -2, pass through decimal
    // text and float without rounding.
    EXPECT_EQ(LFEManager::ReadStackLambdas(path), c.lambdas) << c.what;
  }
}

// Unreadable input has to come back as an empty list; an exception would fail the test as well.
TEST(StackLambdasTest, FilesThatCannotBeReadGiveNone) {
  UtilTest::TempDir dir;
  const std::filesystem::path garbage = dir.Path() / "garbage.lfp";
  std::ofstream(garbage) << "not a picture file at all, just text that is long enough";
  const std::filesystem::path empty = dir.Path() / "empty.lfp";
  // Braces are needed here: with parentheses the statement would declare a variable named `empty`
  // instead of creating the file.
  std::ofstream{empty};
  // The last path is the temporary folder itself, which exists but is not a file.
  for (const std::filesystem::path& file : {dir.Path() / "missing.lfp", garbage, empty, dir.Path()}) {
    EXPECT_TRUE(LFEManager::ReadStackLambdas(QString::fromStdString(file.string())).empty()) << file;
  }
  EXPECT_TRUE(LFEManager::ReadStackLambdas(QString()).empty());
}

TEST(StackLambdasTest, QualityOfTheStoredLambdas) {
  UtilTest::TempDir dir;
  auto manager = std::make_shared<LFEManager>(nullptr, std::make_shared<QThreadPool>(), 100);
  // The only image is 20 wide against a display width of 100, so no lambda is read. The answer is
  // then -1, which lies outside the 0 to 1 range of a real quality and cannot be mistaken for a
  // poor one.
  const QString none = WriteMaster(dir, "none.lfp", StackMaster(R"("imageArray": [)" + Jpeg(1, 20) + "]"));
  EXPECT_EQ(manager->GetStackParallaxQuality(none), -1.0f);
  EXPECT_EQ(GetStackParallaxQuality(manager, none), -1.0f);

  const std::vector<float> lambdas = {-6.0f, -1.0f, 3.0f, 8.0f};
  std::string images = R"("imageArray": [)";
  for (std::size_t i = 0; i < lambdas.size(); ++i) images += (i ? "," : "") + Jpeg(lambdas[i]);
  const QString spread = WriteMaster(dir, "spread.lfp", StackMaster(images + "]"));
  std::vector<LFE::LambdaCluster> clusters;
  for (float lambda : lambdas) clusters.emplace_back(0, 0, lambda);
  // The expected value comes from the engine's own function over the same lambdas, so the test
  // checks the reading and clamping and does not pin the engine's formula.
  const float expected = TaskSupport::ClampQuality(
      LFE::Parallax::ComputeParallaxQuality(clusters, LFE::Configuration::GetDefaultConfiguration()));
  // Without this check the comparison could pass on 0, which is also what the clamp makes of a
  // negative or NaN result.
  EXPECT_GT(expected, 0.0f);
  EXPECT_FLOAT_EQ(manager->GetStackParallaxQuality(spread), expected);
  EXPECT_FLOAT_EQ(GetStackParallaxQuality(manager, spread), expected);
  EXPECT_EQ(GetStackParallaxQuality(nullptr, spread), -1.0f);
}

// NaN needs its own row: comparisons with it are false, so a clamp made of two plain comparisons
// would let it through, while here it must become 0.
TEST(StackLambdasTest, QualityIsClampedToZeroToOne) {
  const struct {
    float computed;
    float stored;
  } cases[] = {
      {0.0f, 0.0f},
      {0.25f, 0.25f},
      {1.0f, 1.0f},
      {1.5f, 1.0f},
      {-0.1f, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {-std::numeric_limits<float>::infinity(), 0.0f},
      {std::numeric_limits<float>::infinity(), 1.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskSupport::ClampQuality(c.computed), c.stored) << c.computed;
}

}  // namespace
