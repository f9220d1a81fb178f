/*
 * Locates the test camera's calibration tree on disk and derives from it the values that tests
 * compare against. Paths all start from the KELVO_TESTCAMERA_DIR macro, and a frame is named by
 * its stem below the tree, from which its metadata and raw files are read. The two costly results,
 * the backed-up package and the geometry tables, are made on first use and kept in function
 * statics for the rest of the program.
 */
#include "pcapp/camera/camera_calibration_test_support.h"

#include <map>

#include "json/json.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/compute_geometry_error_table.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "pcapp/camera/camera_test_support.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;

namespace CalibrationTest {

namespace {

const LFE::ThreadStatusBoolPtr kNever(nullptr);

// The stem may hold a subfolder: "T1/MOD_0000" with ".RAW" reads T1/MOD_0000.RAW below Tree().
std::string FrameFile(const std::string& stem, const char* extension) {
  return UtilTest::ReadFile(Tree() / (stem + extension));
}

}  // namespace

fs::path TreeBase() { return fs::path(KELVO_TESTCAMERA_DIR) / "calibration"; }
fs::path Tree() { return TreeBase() / kSerial; }

fs::path BackedUpTree(const fs::path& parent) {
  static UtilTest::TempDir made;
  // Declared after the temporary folder because its initialiser writes there. Callers get their
  // own copy, so a test that changes its files leaves this one intact.
  static const fs::path package = [] {
    const fs::path folder = made.Path() / "package";
    CameraTest::BackUpAsDriveC(Tree(), folder);
    return folder;
  }();
  const fs::path folder = parent / (std::string("sn-") + kSerial);
  // No overwrite option is given, so a second call with the same parent throws on the files
  // already there.
  fs::copy(package, folder, fs::copy_options::recursive);
  return folder;
}

std::string PictureStem() { return (fs::path(KELVO_TESTCAMERA_DIR) / "pictures" / "basic").string(); }

std::string PictureMetadata() { return UtilTest::ReadFile(PictureStem() + ".json"); }

std::vector<LFE::Point2I> TruthHotPixels() {
  // The truth file lies beside the tree, not in it, so a backup of Tree() does not pick it up.
  const json::Value truth = json::Parse(UtilTest::ReadFile(TreeBase() / (std::string(kSerial) + ".truth.json")));
  const json::Value& hot = json::Member(truth, "hotPixels");
  const json::Value& x = json::AsArray(json::Member(hot, "x"));
  const json::Value& y = json::AsArray(json::Member(hot, "y"));
  std::vector<LFE::Point2I> points;
  // The coordinates are parallel arrays: x[i] and y[i] make one point.
  for (std::size_t i = 0; i < x.size(); ++i) {
    points.emplace_back(static_cast<int>(json::AsNumber(x[i])), static_cast<int>(json::AsNumber(y[i])));
  }
  return points;
}

std::shared_ptr<LFE::Image<LFE::Color1<unsigned short>>> DecodeTreeFrame(const std::string& stem) {
  LFE::Metadata metadata(FrameFile(stem, ".TXT").c_str());
  const std::string raw = FrameFile(stem, ".RAW");
  auto decoded = LFE::DecodeRaw<LFE::Color1<unsigned short>>(reinterpret_cast<const unsigned char*>(raw.data()),
                                                             static_cast<std::int64_t>(raw.size()), metadata, nullptr,
                                                             kNever);
  return std::shared_ptr<LFE::Image<LFE::Color1<unsigned short>>>(std::move(decoded.first));
}

std::string DirectTable(const std::string& stem) {
  static std::map<std::string, std::string> computed;
  if (const auto found = computed.find(stem); found != computed.end()) return found->second;
  auto metadata = std::make_shared<LFE::Metadata>(FrameFile(stem, ".TXT").c_str());
  const std::string raw = FrameFile(stem, ".RAW");
  auto decoded = LFE::DecodeRaw<LFE::Color1<float>>(reinterpret_cast<const unsigned char*>(raw.data()),
                                                    static_cast<std::int64_t>(raw.size()), *metadata, nullptr, kNever);
  const LFE::HexLightfield<LFE::Color1<float>> lightfield(metadata, decoded.first.release());
  LFE::ThreadStatusBoolPtr never(nullptr);
  const std::shared_ptr<LFE::GeometryErrorTable> table = LFE::ComputeGeometryErrorTableHexBasis(true, true)(
      lightfield.Img(), lightfield.Geom(), metadata->GetRawInfo(), never, 0.05f, 0.025f);
  const std::unique_ptr<std::vector<char>> bytes = table->Serialize(kNever);
  // Stored only after every step succeeded, so a computation that throws leaves no entry and the
  // next call tries again. Building from the range keeps zero bytes in the table.
  return computed[stem] = std::string(bytes->begin(), bytes->end());
}

}  // namespace CalibrationTest
