/*
 * Sends pictures with extreme metadata or tiny sensors through decoding and the standardizing
 * pipeline, with flare removal off and on. Each run must end in one of two ways: an output light
 * field of the sensor's size, or a LightfieldException whose message ends in a four-digit number.
 * Any other exception leaves the test body and fails it. Every run also plants hot pixels outside
 * the image, so the crafted fields are tried together with bad calibration data.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/raw_pipeline_test_support.h"
#include "lfe/raw/standardize_lightfield.h"

namespace LFE {
namespace {

using RawTest::Field;
using RawTest::Fields;

struct Crafted {
  const char* name;
  int width;
  int height;
  int bpp;
  Fields changes;  // members set in the metadata
};

constexpr char kImage[] = "frame.metadata.image.";
constexpr char kMla[] = "frame.metadata.devices.mla.";

std::string ImageKey(const char* key) { return std::string(kImage) + key; }
std::string MlaKey(const char* key) { return std::string(kMla) + key; }

// Codes between the black and the white level in a pattern that differs in
// every pixel, packed as the camera packs them.
std::vector<unsigned char> Buffer(const Crafted& c, int black, int white) {
  std::vector<std::uint16_t> codes(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      codes[static_cast<std::size_t>(y) * c.width + x] =
          static_cast<std::uint16_t>(black + (x * 37 + y * 101) % (white - black));
    }
  }
  return c.bpp == 12 ? RawTest::Pack12(codes) : RawTest::Pack16(codes, false);
}

TEST(RawPipelineBadInputTest, CraftedPicturesGiveALightFieldOrANumberedError) {
  // The widths 1 and 33 come with 16 bits because an odd 12-bit width is refused by the decoder,
  // and the pipeline would not be reached.
  const Crafted cases[] = {
      {"plain", 64, 48, 12, {}},
      {"red white-balance gain 0", 64, 48, 12, {{ImageKey("color.whiteBalanceGain.r"), "0"}}},
      {"every white-balance gain 0", 64, 48, 12,
       {{ImageKey("color.whiteBalanceGain.r"), "0"}, {ImageKey("color.whiteBalanceGain.gr"), "0"},
        {ImageKey("color.whiteBalanceGain.gb"), "0"}, {ImageKey("color.whiteBalanceGain.b"), "0"}}},
      {"a white-balance gain beyond float", 64, 48, 12, {{ImageKey("color.whiteBalanceGain.b"), "1e39"}}},
      {"a NaN white-balance gain", 64, 48, 12, {{ImageKey("color.whiteBalanceGain.gr"), "NaN"}}},
      {"exposure biases of +1000", 64, 48, 12,
       {{ImageKey("modulationExposureBias"), "1000"}, {ImageKey("limitExposureBias"), "1000"}}},
      {"exposure biases of -1000", 64, 48, 12,
       {{ImageKey("modulationExposureBias"), "-1000"}, {ImageKey("limitExposureBias"), "-1000"}}},
      {"lens pitch 0", 64, 48, 12, {{MlaKey("lensPitch"), "0"}}},
      {"lens pitch NaN", 64, 48, 12, {{MlaKey("lensPitch"), "NaN"}}},
      {"rotation of 60 degrees", 64, 48, 12, {{MlaKey("rotation"), "1.0471976"}}},
      {"a 2 x 2 sensor", 2, 2, 12, {}},
      {"a 64 x 1 sensor", 64, 1, 12, {}},
      {"a 1 x 64 sensor", 1, 64, 16, {}},
      {"an odd-width 16-bit raw", 33, 20, 16, {}},
  };
  const int black = 168;
  const int white = 4095;
  for (const Crafted& c : cases) {
    for (bool flare : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (flare ? ", flare removal on" : ", flare removal off"));
      RawTest::Picture p;
      p.width = c.width;
      p.height = c.height;
      p.bpp = c.bpp;
      p.endian = c.bpp == 16 ? "little" : "big";
      // Levels follow the sample depth: 168 << 4 is 2688 at 16 bits. White is the full 65535,
      // where 4095 << 4 would give only 65520.
      p.black = c.bpp == 16 ? black << 4 : black;
      p.white = c.bpp == 16 ? 65535 : white;
      Fields fields = RawTest::PictureFields(RawTest::Layout::Frame, p);
      // Applied after the picture's own fields, so a crafted value replaces the valid one.
      for (const Field& f : c.changes) RawTest::Set(fields, f.first, f.second);
      const std::vector<unsigned char> buffer = Buffer(c, p.black, p.white);

      RawTest::PlantedCalibration hotOffTheImage;
      // The points lie left of, right of and just below the image, then at the limits of int,
      // where arithmetic on a coordinate could overflow. The last, (0, 0), is a real pixel in each
      // case.
      hotOffTheImage.hotPixels = {{-5, 3}, {c.width + 10, 0}, {2, c.height}, {INT_MAX, INT_MIN}, {0, 0}};
      ThreadStatusBoolPtr never(nullptr);
      try {
        // Parsing and decoding stand inside the try as well, so a numbered error from either is an
        // accepted outcome.
        Metadata metadata(RawTest::ToJson(fields).c_str());
        RawTest::PipelineFields f = RawTest::Decode(buffer, metadata);
        StandardizeLightfield pipeline(true, false);
        ConfigurationParameters parameters = pipeline.GetConfiguration();
        parameters.FlareRemoval = flare;
        parameters.LightContaminationSharpen = true;
        pipeline.Configure(parameters);
        pipeline.StandardizeRaw(*f.raw, *f.output, &hotOffTheImage, nullptr, never);
        EXPECT_EQ(f.output->Img().Size(), SizeI(c.width, c.height));
      } catch (const LightfieldException& e) {
        // The brackets must close the message, as in "Invalid file format (0025)".
        EXPECT_TRUE(std::regex_search(e.what(), std::regex("\\(\\d{4}\\)$"))) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace LFE
