// Raw decoding over the synthetic test camera's pictures: its standard set
// (written by the CTest fixture) and pictures of random cameras it makes for
// these tests. The generator knows the answers: the codes it packed, the
// mosaic phase, the 16-bit levels, the disk centres in double precision and
// the lens settings of every calibration frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/basic_calibration_data_manager.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::never;
// The tests here read this folder but do not write to it; the one that has to change an index
// works on a copy in a temporary folder. index.json lies at its root, with pictures and
// calibration beside it.
const fs::path kStandardSet = KELVO_TESTCAMERA_DIR;

std::string ReadText(const fs::path& file) { return RawTest::ReadFile(file); }

std::vector<unsigned char> ReadBytes(const fs::path& file) {
  // The text is a plain byte container here: a char of -1 converts to 255, so sensor bytes above
  // 127 keep their bit pattern.
  const std::string text = ReadText(file);
  return std::vector<unsigned char>(text.begin(), text.end());
}

using RawTest::ReadRaster;

// json::parse throws on malformed text, so a damaged file ends the test instead of passing as an
// empty document.
json ReadJson(const fs::path& file) { return json::parse(ReadText(file)); }

// A file named as the calibration index names it, "\\" separating folders.
fs::path InTree(const json& name) {
  // "T1\\MOD_0000.RAW" in C++ notation becomes T1/MOD_0000.RAW. The result has to stay relative,
  // because callers append it with the path operator /, which drops the left side when the right
  // side is absolute.
  std::string path = name.get<std::string>();
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

using RawTest::Generate;

// The codes a raster of the generator holds, against a decoded image:
// 16-bit output by bit replication of 12-bit codes, float output as code ×
// float(1 / (2^bits - 1)).
void ExpectDecodesTo(const std::vector<unsigned char>& raw, Metadata& metadata, const std::vector<std::uint16_t>& codes,
                     int width, int height, int bits) {
  const auto length = static_cast<std::int64_t>(raw.size());
  // The same bytes are decoded twice, once per output type, so that an error in one conversion
  // cannot hide behind the other. Only the image of each returned pair is used.
  const auto grey16 = DecodeRaw<Color1<unsigned short>>(raw.data(), length, metadata, nullptr, never).first;
  const auto greyF = DecodeRaw<Color1<float>>(raw.data(), length, metadata, nullptr, never).first;
  // The loops below index the image and the codes by width and height, so a wrong size has to stop
  // here. A failed ASSERT leaves this helper only: the calling test goes on with its next file.
  ASSERT_EQ(grey16->Size(), SizeI(width, height));
  ASSERT_EQ(codes.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // The comparison below is exact, so the expected value must be formed by the same float steps as
  // the decoder's: multiplying by the rounded reciprocal. Dividing by 4095 could differ in the
  // last bit. Any bit count other than 12 is taken as 16.
  const float scale = bits == 12 ? 1.0f / 4095.0f : 1.0f / 65535.0f;
  // Mismatches are counted and checked once at the end; an expectation per pixel could print a
  // message for each pixel of a picture.
  int wrong16 = 0, wrongF = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned c =
          codes[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      // The top four bits of the code refill the low end: 0xABC becomes 0xABC0 | 0xA = 0xABCA.
      // That maps 0 to 0 and 4095 to 65535, which a bare shift would leave at 65520.
      const unsigned want16 = bits == 12 ? (c << 4) | (c >> 8) : c;
      wrong16 += (*grey16)(x, y).v != want16;
      wrongF += (*greyF)(x, y).v != static_cast<float>(c) * scale;
    }
  }
  EXPECT_EQ(wrong16, 0);
  EXPECT_EQ(wrongF, 0);
}

// The index lists the pictures; each one's truth file supplies the expected values, and both
// descriptions of a picture, .json and .master.json, are held against the same raw bytes and the
// same codes.
TEST(GeneratedPicturesTest, EveryLayoutAndPhaseLoadsAndUnpacksExactly) {
  const json index = ReadJson(kStandardSet / "index.json");
  // These collect what the index really covered. Without the checks on them after the loop, a
  // standard set that had lost a phase or a format would still pass.
  std::set<std::string> phases, formats;
  for (const json& entry : index["pictures"]) {
    phases.insert(entry["phase"].get<std::string>() + " " + entry["notation"].get<std::string>());
    formats.insert(std::to_string(entry["bits"].get<int>()) + " " + entry["endian"].get<std::string>());
    const fs::path stem = kStandardSet / entry["stem"].get<std::string>();
    const json truth = ReadJson(stem.string() + ".truth.json");
    const json& picture = truth["picture"];
    const int width = picture["width"], height = picture["height"], bits = picture["bits"];
    const std::vector<unsigned char> raw = ReadBytes(stem.string() + ".raw");
    const std::vector<std::uint16_t> codes =
        ReadRaster<std::uint16_t>(stem.parent_path() / truth["codes"]["file"].get<std::string>());
    for (const char* file : {".json", ".master.json"}) {
      SCOPED_TRACE(stem.filename().string() + file);
      Metadata m(ReadText(stem.string() + file).c_str());
      EXPECT_TRUE(m.IsRaw());
      const RawBufferLayout& layout = m.GetRawBufferLayout();
      EXPECT_EQ(layout.RawBpp(), bits);
      EXPECT_EQ(layout.LittleEndian(), picture["endian"] == "little");
      EXPECT_EQ(m.IsBigEndian(), picture["endian"] == "big");
      const RawInfo& info = m.GetRawInfo();
      // Both levels are compared on the 16-bit scale, also for 12-bit pictures, where the default
      // black code 168 corresponds to 168 × 16 = 2688.
      EXPECT_EQ(info.whiteBalance.Black(), picture["black16"].get<int>());
      EXPECT_EQ(info.whiteBalance.RangeMax(), picture["white16"].get<int>());
      EXPECT_EQ(info.colorMosaic.PatternIndex00(), Point2I(picture["mosaicOffset"][0], picture["mosaicOffset"][1]));
      // Four gains become three multipliers: the middle two are averaged. The mean is taken in
      // double and narrowed afterwards, since the vectors are compared for exact equality; gains
      // of 1.0 and 1.1 give float(1.05).
      const std::vector<double> gains = truth["camera"]["wb_gains"];
      EXPECT_EQ(info.whiteBalance.Multipliers(),
                (std::vector<float>{static_cast<float>(gains[0]), static_cast<float>((gains[1] + gains[2]) * 0.5),
                                    static_cast<float>(gains[3])}));
      EXPECT_EQ(info.rgbToSrgb.GetMatrix(), ColorspaceTransformation::Identity().GetMatrix());
      EXPECT_EQ(m.GetImageInfo().serialNumber, entry["serial"].get<std::string>());
      EXPECT_EQ(m.GetCameraModelName(), "M3Q");
      EXPECT_EQ(m.IsoDigitalGain(), 1.0f);
      EXPECT_EQ(m.GetMainLensZoomPosition(), picture["zoomStep"].get<int>());
      EXPECT_EQ(m.GetCameraModel().Sensor().ImageSize(), SizeI(width, height));
      ExpectDecodesTo(raw, m, codes, width, height, bits);
    }
  }
  // Every Bayer phase in both notations, and every raw format.
  EXPECT_EQ(phases.size(), 8u);
  // The whole set is compared, so a format added to the standard set fails here as well as one
  // that went missing. There is no little-endian 12-bit picture in it.
  EXPECT_EQ(formats, (std::set<std::string>{"12 big", "16 big", "16 little"}));
}

// The disk centres of the camera model, from the metadata the generator
// wrote, against its own double-precision evaluation of every disk on the
// sensor.
void ExpectDiskCentres(const fs::path& stem) {
  Metadata m(ReadText(stem.string() + ".json").c_str());
  const CameraModel& camera = m.GetCameraModel();
  const float focalLength = m.GetMainLensFocalLength();
  // The lattice is built once from the camera and the focal length and then answers by index
  // alone, while the microlens array is given lens, sensor and focal length for each disk. Both
  // routes are measured against the same table, so they cannot drift apart unnoticed.
  const HexDiskArrayModel lattice(camera, focalLength);
  const std::vector<double> table = ReadRaster<double>(stem.string() + ".disks.f64");
  // The worst errors start at 0, so an empty table would pass the checks below. More than 600
  // values means at least 100 full rows of six.
  ASSERT_GT(table.size(), 600u);
  double worstModel = 0, worstLattice = 0;
  // A row is six doubles: two disk indices, the centre's x and y, and two more that are not used
  // here. The bound row + 6 leaves out an incomplete row at the end.
  for (std::size_t row = 0; row + 6 <= table.size(); row += 6) {
    const int i = static_cast<int>(table[row]), j = static_cast<int>(table[row + 1]);
    const double x = table[row + 2], y = table[row + 3];
    const Point2F c = camera.MicrolensArray().DiskCenter(i, j, camera.MainLens(), camera.Sensor(), focalLength);
    const Point2F l = lattice.DiskCenter(i, j);
    worstModel = std::max({worstModel, std::abs(c.x - x), std::abs(c.y - y)});
    worstLattice = std::max({worstLattice, std::abs(l.x - x), std::abs(l.y - y)});
  }
  // The table is in double precision but the centres are floats, so the tolerance has to leave
  // room for rounding: between 256 and 512 neighbouring floats are already about 0.00003 apart.
  EXPECT_LT(worstModel, 1e-3);
  EXPECT_LT(worstLattice, 1e-3);
  const json truth = ReadJson(stem.string() + ".truth.json");
  // A pitch error grows with the distance from the origin: 1e-4 per disk adds up to about 0.01
  // after 100 disks, ten times what the centres may be off. The centre checks above therefore bind
  // the pitch more tightly than this direct look at it.
  const SizeF pitch = lattice.DiskPitch();
  EXPECT_NEAR(pitch.width, truth["lattice"]["diskPitch"][0].get<double>(), 1e-4);
  EXPECT_NEAR(pitch.height, truth["lattice"]["diskPitch"][1].get<double>(), 1e-4);
}

TEST(GeneratedPicturesTest, DiskCentresAgreeWithTheGenerator) {
  for (const char* name : {"basic", "noisy", "wide16le", "tall16be"}) {
    SCOPED_TRACE(name);
    ExpectDiskCentres(kStandardSet / "pictures" / name);
  }
  RawTest::TempFolder folder;
  // The fixed seed repeats the same six cameras from run to run. The distribution's algorithm is
  // left to the standard library, so another library may draw other cameras; the trace below
  // prints the values in use.
  std::mt19937 random(20130118);
  // The engine is captured by reference, so each call moves the one sequence on. Adding, removing
  // or reordering a draw changes the values of everything drawn after it.
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  for (int k = 0; k < 6; ++k) {
    std::ostringstream offset, scale, rotation, pixel, lens, pupil;
    // Streams print six significant digits by default, which would coarsen the drawn values.
    // Rounding to nine does not disturb the comparison, because the generator derives both the
    // metadata and the truth from this same text.
    offset.precision(9);
    offset << uniform(-9, 9) << "," << uniform(-9, 9) << "," << uniform(18, 32);
    scale.precision(9);
    scale << uniform(0.994, 1.006) << "," << uniform(0.994, 1.006);
    rotation.precision(9);
    rotation << uniform(-0.006, 0.006);
    pixel.precision(9);
    pixel << uniform(1.2, 1.6);
    lens.precision(9);
    lens << uniform(12, 17);
    pupil.precision(9);
    pupil << uniform(80, 2000);
    const fs::path stem = folder.Path() / ("camera" + std::to_string(k));
    SCOPED_TRACE(testing::Message() << "offset " << offset.str() << " scale " << scale.str() << " rotation "
                                    << rotation.str() << " pixel " << pixel.str() << " lens " << lens.str() << " pupil "
                                    << pupil.str());
    // Values are joined to their option with "=", so that one with a leading minus, such as
    // -3.1,4,20, is not mistaken for an option. Despite --no-truth the generator still writes the
    // .truth.json and .disks.f64 files, and ExpectDiskCentres reads both.
    Generate({"picture", stem.string(), "--no-truth", "--width", "480", "--height", "480",
              "--mla-offset-um=" + offset.str(), "--scale=" + scale.str(), "--rotation=" + rotation.str(),
              "--pixel-pitch-um=" + pixel.str(), "--lens-pitch-um=" + lens.str(), "--exit-pupil-mm=" + pupil.str()});
    ExpectDiskCentres(stem);
  }
}

// Every member of a generated picture's metadata dropped in turn: the
// members the engine requires make exactly the listed operations fail with
// the listed texts; any other member may go without anything failing.
TEST(GeneratedPicturesTest, EachRequiredKeyDroppedInTurn) {
  const fs::path stem = kStandardSet / "pictures" / "basic";
  const json document = ReadJson(stem.string() + ".json");
  const std::vector<unsigned char> raw = ReadBytes(stem.string() + ".raw");
  const auto length = static_cast<std::int64_t>(raw.size());

  using Operation = std::function<void(Metadata&)>;
  // The names tie this table to the expected failures below, so renaming an operation means
  // renaming it in both. Decode refers to raw and length by reference; both are declared earlier
  // and outlive it.
  const std::map<std::string, Operation> operations = {
      {"IsRaw", [](Metadata& m) { m.IsRaw(); }},
      {"ExitPupil", [](Metadata& m) { m.GetExitPupilHeight(); }},
      {"FocalLength", [](Metadata& m) { m.GetMainLensFocalLength(); }},
      {"FNumber", [](Metadata& m) { m.GetMainLensFNumber(); }},
      {"Zoom", [](Metadata& m) { m.GetMainLensZoomPosition(); }},
      {"Focus", [](Metadata& m) { m.GetMainLensFocusPosition(); }},
      {"Exposure", [](Metadata& m) { m.GetSensorExposureDuration(); }},
      {"GainGr", [](Metadata& m) { m.GetSensorAnalogGainGr(); }},
      {"GainGb", [](Metadata& m) { m.GetSensorAnalogGainGb(); }},
      {"GainR", [](Metadata& m) { m.GetSensorAnalogGainR(); }},
      {"GainB", [](Metadata& m) { m.GetSensorAnalogGainB(); }},
      {"Orientation", [](Metadata& m) { m.GetOrientation(); }},
      {"Layout", [](Metadata& m) { m.GetRawBufferLayout(); }},
      {"WhiteBalance", [](Metadata& m) { m.GetWhiteBalance(); }},
      {"Mosaic", [](Metadata& m) { m.GetColorMosaic(); }},
      {"RgbToSrgb", [](Metadata& m) { m.GetRgbToSrgb(); }},
      {"RawInfo", [](Metadata& m) { m.GetRawInfo(); }},
      {"Camera", [](Metadata& m) { m.GetCameraModel(); }},
      {"ImageInfo", [](Metadata& m) { m.GetImageInfo(); }},
      {"IsoGain", [](Metadata& m) { m.IsoDigitalGain(); }},
      {"Decode", [&](Metadata& m) { DecodeRaw<Color1<float>>(raw.data(), length, m, nullptr, never); }},
  };
  using Failures = std::map<std::string, std::string>;
  // In the table below, e38 goes with whole-number members such as image/width, e39 with
  // fractional ones such as focalLength, and e40 with text such as camera/make.
  const std::string e38 = "Parsing error (0038)", e39 = "Parsing error (0039)", e40 = "Parsing error (0040)";
  const std::string m = "/frame/metadata/";
  // Decoding needs the camera model, so in this table a member whose loss breaks Camera breaks
  // Decode with the same text. RawInfo does without the camera.
  const Failures camera39 = {{"Camera", e39}, {"Decode", e39}};
  // Each entry is the complete list of failures for one member, so an operation that fails without
  // being listed is an error too. The gaps carry meaning: without the mosaic tile RawInfo fails
  // but Decode still works, and of the four analog gains only gr is needed by RawInfo. Black and
  // white levels are listed for gb alone, so the other channels' levels must be dispensable.
  const std::map<std::string, Failures> required = {
      {m + "camera/make", {{"ImageInfo", e40}, {"IsoGain", e40}}},
      {m + "camera/model", {{"ImageInfo", e40}, {"IsoGain", e40}}},
      {m + "camera/firmware", {{"ImageInfo", e40}, {"IsoGain", e40}}},
      {m + "image/width", {{"Camera", e38}, {"Decode", e38}}},
      {m + "image/height", {{"Camera", e38}, {"Decode", e38}}},
      {m + "image/orientation", {{"Orientation", e38}}},
      {m + "image/representation", {{"IsRaw", e40}}},
      {m + "image/rawDetails/pixelPacking/bitsPerPixel",
       {{"Layout", e38}, {"WhiteBalance", e38}, {"RawInfo", e38}, {"Decode", e38}}},
      {m + "image/rawDetails/pixelPacking/endianness", {{"Layout", e40}, {"RawInfo", e40}, {"Decode", e40}}},
      {m + "image/rawDetails/pixelFormat/rightShift", {{"Layout", e38}, {"RawInfo", e38}, {"Decode", e38}}},
      {m + "image/rawDetails/pixelFormat/black/gb", {{"WhiteBalance", e38}, {"RawInfo", e38}, {"Decode", e38}}},
      {m + "image/rawDetails/pixelFormat/white/gb", {{"WhiteBalance", e38}, {"RawInfo", e38}, {"Decode", e38}}},
      {m + "image/rawDetails/mosaic/tile", {{"Mosaic", e40}, {"RawInfo", e40}}},
      {m + "image/rawDetails/mosaic/upperLeftPixel",
       {{"Mosaic", "Invalid file format (0084)"}, {"RawInfo", "Invalid file format (0084)"}}},
      {m + "image/color/ccmRgbToSrgbArray",
       {{"RgbToSrgb", "Invalid file format (0083)"}, {"RawInfo", "Invalid file format (0083)"}}},
      {m + "image/color/whiteBalanceGain/r",
       {{"WhiteBalance", "Parsing error (0056)"}, {"RawInfo", "Parsing error (0056)"}}},
      {m + "image/color/whiteBalanceGain/gr",
       {{"WhiteBalance", "Parsing error (0056)"}, {"RawInfo", "Parsing error (0056)"}}},
      {m + "image/color/whiteBalanceGain/gb",
       {{"WhiteBalance", "Parsing error (0056)"}, {"RawInfo", "Parsing error (0056)"}}},
      {m + "image/color/whiteBalanceGain/b",
       {{"WhiteBalance", "Parsing error (0056)"}, {"RawInfo", "Parsing error (0056)"}}},
      {m + "devices/lens/exitPupilOffset/z", {{"ExitPupil", e39}, {"Camera", e39}, {"Decode", e39}}},
      {m + "devices/lens/focalLength", {{"FocalLength", e39}}},
      {m + "devices/lens/zoomStep", {{"Zoom", e38}}},
      {m + "devices/lens/focusStep", {{"Focus", e38}}},
      {m + "devices/sensor/pixelPitch", camera39},
      {m + "devices/sensor/iso", {{"ImageInfo", e38}, {"IsoGain", e38}}},
      {m + "devices/sensor/analogGain/gr", {{"GainGr", e39}, {"RawInfo", e39}}},
      {m + "devices/sensor/analogGain/gb", {{"GainGb", e39}}},
      {m + "devices/sensor/analogGain/r", {{"GainR", e39}}},
      {m + "devices/sensor/analogGain/b", {{"GainB", e39}}},
      {m + "devices/shutter/frameExposureDuration", {{"Exposure", e39}}},
      {m + "devices/mla/tiling", {{"Camera", e40}, {"Decode", e40}}},
      {m + "devices/mla/lensPitch", camera39},
      {m + "devices/mla/scaleFactor/x", camera39},
      {m + "devices/mla/scaleFactor/y", camera39},
      {m + "devices/mla/sensorOffset/x", camera39},
      {m + "devices/mla/sensorOffset/y", camera39},
      {m + "devices/mla/sensorOffset/z", camera39},
      {m + "devices/mla/rotation", camera39},
  };

  const auto run = [&](const json& doc) {
    Failures failures;
    for (const auto& [name, operation] : operations) {
      // Each operation gets a fresh object, so nothing an earlier accessor left behind can hide or
      // cause a failure. Construction stands outside the try: an engine error raised there is not
      // recorded but ends the test, since dropping a member must not stop the document from
      // loading.
      Metadata metadata(doc.dump().c_str());
      try {
        operation(metadata);
      } catch (const LightfieldException& e) {
        failures[name] = e.what();
      }
    }
    return failures;
  };
  // The untouched document has to pass every operation first; otherwise a failure that was there
  // all along would be blamed on a dropped member.
  EXPECT_EQ(run(document), Failures());

  std::vector<std::string> members;
  // A std::function is used because the lambda calls itself by name. It descends into objects
  // only, so an array counts as one member and is dropped whole. The paths serve as JSON pointers,
  // in which a key containing / or ~ would have to be escaped.
  const std::function<void(const json&, const std::string&)> collect = [&](const json& object, const std::string& at) {
    for (const auto& [key, value] : object.items()) {
      if (value.is_object()) {
        collect(value, at + "/" + key);
      } else {
        members.push_back(at + "/" + key);
      }
    }
  };
  collect(document, "");
  std::size_t dropped = 0;
  for (const std::string& pointer : members) {
    SCOPED_TRACE(pointer);
    json without = document;
    const std::size_t slash = pointer.rfind('/');
    // For /frame/metadata/image/width the parent is /frame/metadata/image and the erased key is
    // width. The parent object stays, even when it ends up empty.
    without.at(json::json_pointer(pointer.substr(0, slash))).erase(pointer.substr(slash + 1));
    const auto want = required.find(pointer);
    EXPECT_EQ(run(without), want == required.end() ? Failures() : want->second);
    // The count exposes a table entry that was never tried because the document has no such
    // member.
    dropped += want != required.end();
  }
  // The generator writes every member the engine requires.
  EXPECT_EQ(dropped, required.size());
}

// The calibration trees of the standard set through the file-based supplier.
TEST(GeneratedPicturesTest, TheSupplierServesTheCalibrationFrames) {
  for (const char* serial : {"TC0000000001", "TC0000000002"}) {
    SCOPED_TRACE(serial);
    const fs::path base = kStandardSet / "calibration";
    const json truth = ReadJson(base / (std::string(serial) + ".truth.json"));
    const json index = ReadJson(kStandardSet / "index.json");
    std::string stem;
    for (const json& p : index["pictures"]) {
      if (p["serial"] == serial) stem = p["stem"];
    }
    // With no matching picture the stem would stay empty and the next line would look for a file
    // named ".json". If several pictures share the serial, the last one is used.
    ASSERT_FALSE(stem.empty());
    Metadata picture(ReadText(kStandardSet / (stem + ".json")).c_str());
    BasicCalibrationDataManager supplier(base.string());
    supplier.Initialize(picture, never);
    ASSERT_TRUE(supplier.HasDemodulationData());
    const json& frames = truth["modulationFrames"];
    // The supplier's lists are parallel and are indexed below by the truth's frame number, so
    // their length must be settled first. The supplier must also keep the frames in the truth's
    // order.
    ASSERT_EQ(supplier.GetModulationZoom().size(), frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) {
      SCOPED_TRACE(k);
      const json& f = frames[k];
      EXPECT_EQ(supplier.GetModulationZoom()[k], f["zoomStep"].get<float>());
      EXPECT_EQ(supplier.GetModulationFocus()[k], f["focusStep"].get<float>());
      // Truth holds the exposure as a double while the supplier holds floats, so it is narrowed
      // before the exact comparison. Steps and levels are whole numbers small enough to be exact
      // in a float.
      EXPECT_EQ(supplier.GetModulationExposure()[k], static_cast<float>(f["exposure"].get<double>()));
      EXPECT_EQ(supplier.GetModulationBlackLevel()[k], f["black16"].get<float>());
      const auto image = supplier.GetModulationImage(static_cast<int>(k), nullptr, never);
      ASSERT_NE(image, nullptr);
      // The codes' path is relative to the calibration folder, whereas the frame's metadata
      // further down is named relative to the camera's own folder inside it.
      const std::vector<std::uint16_t> codes = ReadRaster<std::uint16_t>(base / f["codes"]["file"].get<std::string>());
      int wrong = 0;
      const int bits = f["bits"];
      for (int y = 0; y < image->Height(); ++y) {
        for (int x = 0; x < image->Width(); ++x) {
          const unsigned c = codes[static_cast<std::size_t>(y) * static_cast<std::size_t>(image->Width()) +
                                   static_cast<std::size_t>(x)];
          // The parentheses around the choice are needed because != binds more tightly than ?:.
          // The widening is that of ExpectDecodesTo: 0x123 becomes 0x1231.
          wrong += (*image)(x, y).v != (bits == 12 ? (c << 4) | (c >> 8) : c);
        }
      }
      EXPECT_EQ(wrong, 0);
      Metadata frame(ReadText(base / serial / InTree(f["metadata"])).c_str());
      EXPECT_TRUE(frame.IsModulationFrame());
      EXPECT_FALSE(frame.IsDarkFrame());
    }
  }
}

TEST(GeneratedPicturesTest, GeneratedTreesWithOtherNamesAndFolders) {
  RawTest::TempFolder folder;
  struct Case {
    const char* name;
    // The serial must be the second element, after "--serial", since the loop reads it back from
    // position 1.
    std::vector<std::string> arguments;
    // This sets how many --modulation options are passed, so it has to agree with the number of
    // names where a case lists them, as the three in the first case.
    int frames;
  };
  const Case cases[] = {
      {"names of every case", {"--serial", "SNA", "--names", "mod_0001.raw,MOD.RAW,a.raw.raw"}, 3},
      {"no subfolder", {"--serial", "SNB", "--subfolder", ""}, 2},
      {"a serial with a blank", {"--serial", "Not found"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {
        "calibration", folder.Path().string(), "--width", "96", "--height", "64", "--dark", "plain"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    for (int k = 0; k < c.frames; ++k) {
      arguments.push_back("--modulation");
      // Zoom steps run 800, 801, 802 while the other two values stay the same, so the zoom alone
      // identifies a frame. Checking it by position below proves that no frame was lost, doubled
      // or moved.
      arguments.push_back(std::to_string(800 + k) + ":400:0.01");
    }
    Generate(arguments);
    const std::string serial = c.arguments[1];
    // The picture's serial names the camera; "Not found" stands for none.
    json picture = ReadJson(kStandardSet / "pictures" / "basic.json");
    if (serial == "Not found") {
      picture["frame"]["privateMetadata"]["camera"].erase("serialNumber");
    } else {
      picture["frame"]["privateMetadata"]["camera"]["serialNumber"] = serial;
    }
    Metadata metadata(picture.dump().c_str());
    BasicCalibrationDataManager supplier(folder.Path().string());
    supplier.Initialize(metadata, never);
    ASSERT_EQ(supplier.GetModulationZoom().size(), static_cast<std::size_t>(c.frames));
    for (int k = 0; k < c.frames; ++k) {
      EXPECT_EQ(supplier.GetModulationZoom()[static_cast<std::size_t>(k)], static_cast<float>(800 + k));
      const auto image = supplier.GetModulationImage(k, nullptr, never);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->Size(), SizeI(96, 64));
    }
  }
  // The plain dark frame is tagged dark and modulation: not a hot dark frame.
  const json truth = ReadJson(folder.Path() / "SNB.truth.json");
  Metadata dark(ReadText(folder.Path() / "SNB" / InTree(truth["darkFrame"]["metadata"])).c_str());
  EXPECT_TRUE(dark.IsDarkFrame());
  EXPECT_TRUE(dark.IsModulationFrame());
  EXPECT_FALSE(dark.IsHotDarkFrame());
  const json hotTruth = ReadJson(kStandardSet / "calibration" / "TC0000000001.truth.json");
  Metadata hot(
      ReadText(kStandardSet / "calibration" / "TC0000000001" / InTree(hotTruth["darkFrame"]["metadata"])).c_str());
  EXPECT_TRUE(hot.IsHotDarkFrame());
  EXPECT_FALSE(hot.IsModulationFrame());
}

// The supplier refuses a picture's serial that is no plain folder name, and
// index entries that leave the camera's folder, whatever the tree holds.
TEST(GeneratedPicturesTest, GeneratedTreesRefuseNamesOutsideTheCameraFolder) {
  const fs::path base = kStandardSet / "calibration";
  const json picture = ReadJson(kStandardSet / "pictures" / "basic.json");
  // The standard set really holds a tree for TC0000000001, and "TC0000000001/.." leads to an
  // existing folder, so such a serial must be refused for its form and not because a folder is
  // missing. Code 0001 marks the serial; bad index entries in the second half give 0002.
  for (const char* serial : {"", ".", "..", "TC0000000001/..", "..\\calibration", "TC\\0000000001"}) {
    SCOPED_TRACE(serial);
    json edited = picture;
    edited["frame"]["privateMetadata"]["camera"]["serialNumber"] = serial;
    Metadata metadata(edited.dump().c_str());
    BasicCalibrationDataManager supplier(base.string());
    ExpectEngineError([&] { supplier.Initialize(metadata, never); }, "Invalid calibration data (0001)");
  }

  RawTest::TempFolder folder;
  // The index file is rewritten below, so the test works on its own copy and leaves the shared
  // standard set as it is.
  fs::copy(base / "TC0000000001", folder.Path() / "TC0000000001", fs::copy_options::recursive);
  const fs::path index = folder.Path() / "TC0000000001" / "ModulationPicture.txt";
  const json original = ReadJson(index);
  // A valid first entry stays in front, so the supplier has to get past it and fail on the second.
  const std::string first = original["picture"]["frameArray"][0];
  // The first climbs into another camera's folder, the second goes down one level and up two, and
  // the next two start at a root. The last stays inside the camera's folder, so it is turned down
  // for its name and not for leaving.
  for (const std::string& entry :
       {std::string("..\\TC0000000002\\T1\\MOD_0000.RAW"), std::string("T1/../../x.raw"),
        std::string("/T1/MOD_0000.RAW"), std::string("\\T1\\MOD_0000.RAW"), std::string("T1\\HOTPIXEL.BIN")}) {
    SCOPED_TRACE(entry);
    // Each round starts from the original index, so the edits do not pile up.
    json edited = original;
    edited["picture"]["frameArray"] = {first, entry};
    RawTest::WriteFile(index, edited.dump());
    Metadata metadata(picture.dump().c_str());
    BasicCalibrationDataManager supplier(folder.Path().string());
    ExpectEngineError([&] { supplier.Initialize(metadata, never); }, "Invalid calibration data (0002)");
    EXPECT_FALSE(supplier.HasDemodulationData());
    // The failed call is not rolled back: the valid first frame's zoom remains in the list while
    // HasDemodulationData says false. Whether there is usable data must therefore be asked there,
    // not read from the length of a list.
    EXPECT_EQ(supplier.GetModulationZoom().size(), 1u);
  }
}

// The pictures are made once per argument list and copied from then on,
// wherever the stem's folder is; an entry is taken only under its own key,
// and a run that fails leaves nothing behind.
TEST(GeneratedPicturesTest, APictureIsMadeOnceAndCopiedUnderItsKey) {
  // Locals are destroyed in reverse order, so root, declared further down, puts the environment
  // back before the cache folder object goes away.
  RawTest::TempFolder cache, folder;
  // The folder a run may name for every test is this test's own until it ends.
  struct CacheRoot {
    std::optional<std::string> previous;
    explicit CacheRoot(const fs::path& root) {
      // The value is copied because a later setenv may invalidate the pointer from getenv. The
      // optional keeps a variable that was unset apart from one set to an empty text, so the
      // destructor can restore either state.
      if (const char* value = std::getenv("KELVO_TESTCAMERA_CACHE")) previous = value;
      // This changes the environment of the whole process, so no other thread may use it
      // meanwhile.
      setenv("KELVO_TESTCAMERA_CACHE", root.c_str(), 1);
    }
    ~CacheRoot() {
      previous ? setenv("KELVO_TESTCAMERA_CACHE", previous->c_str(), 1) : unsetenv("KELVO_TESTCAMERA_CACHE");
    }
  } root{cache.Path()};

  // Calls differ in the stem and the extra options only, so two calls whose stems end in the same
  // name share a key, whatever their folders.
  const auto make = [](const fs::path& stem, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"picture", stem.string(), "--no-truth", "--width", "64", "--height", "48"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Generate(arguments);
  };
  const auto entries = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(cache.Path())) found.push_back(e.path());
    return found;
  };
  make(folder.Path() / "a" / "p");
  // Kept from the first run, before the cache entry is tampered with, as the reference for a
  // picture made afresh further down.
  const std::string raw = ReadText(folder.Path() / "a" / "p.raw");
  make(folder.Path() / "b" / "p");
  ASSERT_EQ(entries().size(), 1u);
  // A directory is listed in no particular order, so taking the first entry is sound only because
  // there is exactly one.
  const fs::path entry = entries()[0];
  std::set<std::string> madeNames, copiedNames;
  for (const auto& e : fs::directory_iterator(folder.Path() / "a")) madeNames.insert(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(folder.Path() / "b")) copiedNames.insert(e.path().filename().string());
  // Comparing the names as sets also shows a file missing from the copy, or an extra one such as
  // the entry's .key, which the loop over the first folder's names would not notice.
  EXPECT_EQ(copiedNames, madeNames);
  EXPECT_TRUE(madeNames.count("p.json") == 1 && madeNames.count("p.codes.u16") == 1);
  for (const std::string& name : madeNames) {
    EXPECT_EQ(ReadText(folder.Path() / "b" / name), ReadText(folder.Path() / "a" / name)) << name;
  }

  // What the entry holds is what a later call gets, while the key matches.
  RawTest::WriteFile(entry / "p.raw", "altered");
  // A fresh run would write real sensor bytes, so finding the marker text in the new folder proves
  // that the entry was copied.
  make(folder.Path() / "c" / "p");
  EXPECT_EQ(ReadText(folder.Path() / "c" / "p.raw"), "altered");
  RawTest::WriteFile(entry / ".key", "another list");
  make(folder.Path() / "d" / "p");
  // With a foreign key the entry must not be used: the picture is made again and has the first
  // run's bytes, not the marker.
  EXPECT_EQ(ReadText(folder.Path() / "d" / "p.raw"), raw);

  // Another base name is another picture: its description names its files.
  make(folder.Path() / "e" / "q");
  // The total of two also shows that the remade picture above did not add an entry of its own.
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_NE(ReadText(folder.Path() / "e" / "q.truth.json").find("q.raw"), std::string::npos);

  // The failure has to reach the caller as an exception, and the count after it shows that no
  // entry was left for a later call to copy.
  EXPECT_THROW(make(folder.Path() / "f" / "p", {"--frame", "nonsense"}), std::runtime_error);
  EXPECT_EQ(entries().size(), 2u);
}

}  // namespace
}  // namespace LFE
