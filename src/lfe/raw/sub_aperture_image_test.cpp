#include "lfe/raw/sub_aperture_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE {
namespace {

namespace fs = std::filesystem;

using test::never;

// Peak signal-to-noise ratio in dB of a view against a reference of the
// same size (three colour channels, peak 1).
double Psnr(const Image<Color4<float>>& view, const std::vector<float>& reference) {
  double squares = 0;
  for (int y = 0; y < view.Height(); ++y) {
    for (int x = 0; x < view.Width(); ++x) {
      for (int k = 0; k < 3; ++k) {
        const double d = view(x, y)[k] - reference[3 * (static_cast<std::size_t>(y) * view.Width() + x) + k];
        squares += d * d;
      }
    }
  }
  return 10 * std::log10(1.0 / (squares / (3.0 * view.Width() * view.Height())));
}

// The generator's all-in-focus image averaged over each output pixel's
// footprint, the sensor being a whole number of output pixels wide.
std::vector<float> BoxAverage(const std::vector<float>& aif, SizeI sensor, SizeI out) {
  const int fx = sensor.width / out.width, fy = sensor.height / out.height;
  std::vector<float> result(3 * static_cast<std::size_t>(out.width) * out.height, 0.0f);
  for (int y = 0; y < out.height * fy; ++y) {
    for (int x = 0; x < out.width * fx; ++x) {
      for (int k = 0; k < 3; ++k) {
        result[3 * (static_cast<std::size_t>(y / fy) * out.width + x / fx) + k] +=
            aif[3 * (static_cast<std::size_t>(y) * sensor.width + x) + k] / static_cast<float>(fx * fy);
      }
    }
  }
  return result;
}

TEST(SubApertureImageTest, TheRawCentralViewShowsTheAllInFocusScene) {
  RawTest::TempFolder folder;
  const fs::path stem = folder.Path() / "planes";
  RawTest::Generate({"picture", stem.string(), "--width", "480", "--height", "480", "--bits", "16", "--endian",
                     "little", "--black", "0", "--wb-gains", "1,1,1,1", "--rotation=0.003",
                     "--plane=-1.5:disc:0.35,0.4,0.22", "--plane=0.5:rect:0.5,0.45,0.9,0.85", "--plane=2:full"});
  const std::string bytes = RawTest::ReadFile(stem.string() + ".raw");
  const auto metadata = std::make_shared<Metadata>(RawTest::ReadFile(stem.string() + ".json").c_str());
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  auto grey16 = DecodeRaw<Color1<unsigned short>>(raw, length, *metadata, nullptr, never).first;
  auto greyF = DecodeRaw<Color1<float>>(raw, length, *metadata, nullptr, never).first;
  const HexLightfield<Color1<unsigned short>> lf16(metadata, grey16.release());
  const HexLightfield<Color1<float>> lfF(metadata, greyF.release());
  const SizeI size = lfF.Logic().MlaResolution();
  ASSERT_EQ(size, SizeI(48, 48));
  const std::vector<float> aif = RawTest::ReadRaster<float>(stem.string() + ".aif.f32");
  const std::vector<float> truth = BoxAverage(aif, SizeI(480, 480), size);

  Image<Color4<float>> view16(size), viewF(size);
  const CreateSubApertureImageHexRasterized<Color1<unsigned short>> views16(lf16);
  const CreateSubApertureImageHexRasterized<Color1<float>> viewsF(lfF);
  views16(metadata->GetRawInfo(), 0, 0, view16, never);
  viewsF(metadata->GetRawInfo(), 0, 0, viewF, never);
  // The view is about 25 dB from the footprint averages: it carries the
  // disks' vignetting near their centres (a few percent) and blurs the
  // scene's edges by the splat. The same view one output pixel off scores
  // about 19 dB and a transposed one 14 dB.
  EXPECT_GT(Psnr(view16, truth), 23.0);
  EXPECT_GT(Psnr(viewF, truth), 23.0);
  // The two raw members differ only by the half code of the 16-bit read.
  double worst = 0;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      for (int k = 0; k < 4; ++k) worst = std::max(worst, static_cast<double>(std::fabs(view16(x, y)[k] - viewF(x, y)[k])));
    }
  }
  EXPECT_LT(worst, 2e-5);
}

// A small camera of the raw tests' metadata (disk pitch about 10 pixels),
// its pixels set by the caller.
std::shared_ptr<Metadata> SmallCamera(int width, int height, const std::string& rotation,
                                      const std::string& offsetX = "0.0") {
  RawTest::Picture picture;
  picture.width = width;
  picture.height = height;
  RawTest::Fields fields = RawTest::PictureFields(RawTest::Layout::Frame, picture);
  RawTest::Set(fields, "frame.metadata.devices.mla.rotation", rotation);
  RawTest::Set(fields, "frame.metadata.devices.mla.sensorOffset.x", offsetX);
  return std::make_shared<Metadata>(RawTest::ToJson(fields).c_str());
}

// A smooth colour over the sensor, weight 1.
Color4<float> Smooth(int x, int y) {
  return Color4<float>(0.5f + 0.3f * std::sin(0.31f * x + 0.1f * y), 0.4f + 0.2f * std::cos(0.17f * y),
                       0.3f + 0.01f * x, 1.0f);
}

template <class T>
void Fill(Image<T>& image, float (*value)(int, int)) {
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) image(x, y) = T(value(x, y));
  }
}

float MaxDifference(const Image<Color4<float>>& a, const Image<Color4<float>>& b) {
  float worst = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(a(x, y)[k] - b(x, y)[k]));
    }
  }
  return worst;
}

// Ramps: the views of neighbouring disks differ little, so that how the
// splats of a pixel mix (which the bilinear weights of a mosaic colour make
// sensitive to the last bit of a position) hardly matters.
float Ramp(int x, int y) { return 0.2f + 0.004f * static_cast<float>(x) + 0.003f * static_cast<float>(y); }

// A table of one correction everywhere moves every sample as the same
// aperture offset does; with configuration 21 off the table is ignored.
TEST(SubApertureImageTest, AConstantTableMovesTheViewLikeTheSameOffset) {
  const auto metadata = SmallCamera(96, 80, "0.05");
  HexLightfield<Color4<float>> colour(metadata);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 96; ++x) colour.Img()(x, y) = Color4<float>(Ramp(x, y), 1 - Ramp(x, y), Ramp(y, x), 1);
  }
  HexLightfield<Color1<float>> raw(metadata);
  Fill(raw.Img(), Ramp);
  const RawInfo& info = metadata->GetRawInfo();
  auto table = std::make_shared<GeometryErrorTable>(SizeI(3, 2));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) (*table)(x, y) = Color2<float>(0.125f, -0.25f);
  }
  const SizeI out(19, 16);
  for (const float u : {0.0f, 0.2f, -0.3f}) {
    SCOPED_TRACE(u);
    const float v = 0.1f;
    Image<Color4<float>> moved(out), planted(out), plain(out), ignored(out);
    CreateSubApertureImageHexRasterized<Color4<float>> views(colour);
    CreateSubApertureImageHexRasterized<Color1<float>> rawViews(raw);
    views(u + 0.125f, v - 0.25f, moved, never);
    colour.Geom().SetGeometryErrorState(table);
    views(u, v, planted, never);
    EXPECT_LT(MaxDifference(moved, planted), 1e-5f);
    ConfigurationParameters off = Configuration::GetDefaultConfiguration();
    off.UseGeometryCorrection = false;
    views.Configure(off);
    views(u, v, ignored, never);
    colour.Geom().SetGeometryErrorState(nullptr);
    views(u, v, plain, never);
    EXPECT_EQ(MaxDifference(plain, ignored), 0.0f);
    EXPECT_GT(MaxDifference(plain, planted), 1e-3f);

    rawViews(info, u + 0.125f, v - 0.25f, moved, never);
    raw.Geom().SetGeometryErrorState(table);
    rawViews(info, u, v, planted, never);
    raw.Geom().SetGeometryErrorState(nullptr);
    EXPECT_LT(MaxDifference(moved, planted), 1e-5f);
  }
}

// Larger than the lattice, a view leaves pixels that no disk reaches at 0
// and normalises the others to weight 1.
TEST(SubApertureImageTest, UnreachedPixelsStayZeroAndReachedOnesWeighOne) {
  const auto metadata = SmallCamera(96, 80, "0.0");
  HexLightfield<Color4<float>> colour(metadata);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 96; ++x) colour.Img()(x, y) = Smooth(x, y) * 0.5f;  // weight 0.5 everywhere
  }
  Image<Color4<float>> view(96, 80);
  CreateSubApertureImageHexRasterized<Color4<float>>{colour}(0.1f, -0.1f, view, never);
  int zero = 0, reached = 0, wrong = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 96; ++x) {
      const Color4<float>& p = view(x, y);
      if (p == Color4<float>(0, 0, 0, 0)) {
        ++zero;
        continue;
      }
      ++reached;
      wrong += std::fabs(p[3] - 1.0f) > 1e-3f;
    }
  }
  EXPECT_GT(zero, 96 * 80 / 2);
  EXPECT_GT(reached, 60);
  EXPECT_EQ(wrong, 0);
}

TEST(SubApertureImageTest, ARawColourThatNeverOccursStaysZero) {
  const auto metadata = SmallCamera(96, 80, "0.02");
  HexLightfield<Color1<unsigned short>> raw(metadata);
  Fill(raw.Img(), [](int x, int y) { return static_cast<float>(1000 + 7 * x + 3 * y); });
  RawInfo info = metadata->GetRawInfo();
  info.colorMosaic = ColorMosaic(ColorMosaicPattern(1, 1, {MosaicGreen}, {BayerGreenRed}), 0, 0);
  Image<Color4<float>> view(9, 8);
  CreateSubApertureImageHexRasterized<Color1<unsigned short>>{raw}(info, 0, 0, view, never);
  int green = 0, other = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 9; ++x) {
      green += view(x, y)[1] > 0.0f;
      other += view(x, y)[0] != 0.0f || view(x, y)[2] != 0.0f || view(x, y)[3] != 0.0f;
    }
  }
  EXPECT_GT(green, 60);
  EXPECT_EQ(other, 0);
}

// The first disk of the lattice whose centre lies inside the box.
Point2F DiskIn(const HexDiskArrayModel& model, float x0, float x1, float y0, float y1) {
  for (int j = -2; j < 20; ++j) {
    for (int i = -10; i < 20; ++i) {
      const Point2F c = model.DiskCenter(i, j);
      if (c.x > x0 && c.x < x1 && c.y > y0 && c.y < y1) return c;
    }
  }
  ADD_FAILURE() << "no disk in the box";
  return Point2F();
}

// Output of the sensor's size: each disk splats only around its own centre.
// A sample moved into the last pixel row or column is skipped by the raw
// members and kept by the Color4 member.
TEST(SubApertureImageTest, RawSamplesWithinAPixelOfTheBorderAreSkipped) {
  const int w = 96, h = 80;
  const auto metadata = SmallCamera(w, h, "0.0");
  HexLightfield<Color4<float>> colour(metadata);
  Fill(colour.Img(), [](int, int) { return 1.0f; });
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) colour.Img()(x, y) = Color4<float>(1, 1, 1, 1);
  }
  HexLightfield<Color1<float>> raw(metadata);
  Fill(raw.Img(), [](int, int) { return 1.0f; });
  const RawInfo& info = metadata->GetRawInfo();
  const HexDiskArrayModel& model = colour.Model();
  const float pitch = model.DiskPitch().width;
  struct Case {
    const char* what;
    Point2F centre;
    float u, v;
    bool rawKeeps;
  };
  const Point2F right = DiskIn(model, w - 12.0f, w - 3.0f, 10.0f, h - 10.0f);
  const Point2F bottom = DiskIn(model, 10.0f, w - 10.0f, h - 12.0f, h - 3.0f);
  const Case cases[] = {
      {"moved into the last column", right, (w - 0.5f - right.x) / pitch, 0.0f, false},
      {"moved next to the last column", right, (w - 1.5f - right.x) / pitch, 0.0f, true},
      {"moved into the last row", bottom, 0.0f, (h - 0.5f - bottom.y) / pitch, false},
      {"moved next to the last row", bottom, 0.0f, (h - 1.5f - bottom.y) / pitch, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image<Color4<float>> colourView(w, h), rawView(w, h);
    CreateSubApertureImageHexRasterized<Color4<float>>{colour}(c.u, c.v, colourView, never);
    CreateSubApertureImageHexRasterized<Color1<float>>{raw}(info, c.u, c.v, rawView, never);
    const int x = static_cast<int>(c.centre.x), y = static_cast<int>(c.centre.y);
    EXPECT_NEAR(colourView(x, y)[3], 1.0f, 1e-3);
    EXPECT_EQ(rawView(x, y)[1] > 0.5f, c.rawKeeps);
  }
}

// Each row walks one disk more for the Color4 member: a disk just beyond
// the right edge, sampled inside the image, reaches the last column.
TEST(SubApertureImageTest, TheColourMembersExtraColumnReachesTheLastOutputColumn) {
  const int w = 60, h = 40;
  // Shifting the array by tenths of a micrometre slides a disk column
  // across the right edge.
  for (int shift = 0; shift < 15; ++shift) {
    const auto metadata = SmallCamera(w, h, "0.0", std::to_string(shift) + ".0e-7");
    HexLightfield<Color4<float>> colour(metadata);
    const HexDiskArrayModel& model = colour.Model();
    const float dx = model.DiskCenter(1, 0).x - model.DiskCenter(0, 0).x;
    // The walk's centres of row j: from the first in [0, dx), ceil(w / dx)
    // of them, then the Color4 member's one more.
    for (int j = 0; j < 4; ++j) {
      const Point2F p = model.DiskCenter(0, j);
      const float first = p.x - std::floor(p.x / dx) * dx;
      const float extra = first + std::ceil(w / dx) * dx;
      if (!(extra >= w + 0.05f && extra < w + 0.45f && p.y > 2 && p.y < h - 2)) continue;
      SCOPED_TRACE(testing::Message() << "shift " << shift << " row " << j << " extra centre " << extra);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) colour.Img()(x, y) = Color4<float>(1, 1, 1, 1);
      }
      HexLightfield<Color1<float>> raw(metadata);
      Fill(raw.Img(), [](int, int) { return 1.0f; });
      Image<Color4<float>> colourView(w, h), rawView(w, h);
      CreateSubApertureImageHexRasterized<Color4<float>>{colour}(-0.45f, 0.0f, colourView, never);
      CreateSubApertureImageHexRasterized<Color1<float>>{raw}(metadata->GetRawInfo(), -0.45f, 0.0f, rawView,
                                                             never);
      const int y = static_cast<int>(p.y);
      EXPECT_NEAR(colourView(w - 1, y)[3], 1.0f, 1e-3);
      EXPECT_EQ(rawView(w - 1, y), Color4<float>(0, 0, 0, 0));
      return;
    }
  }
  FAIL() << "no shift put a disk just beyond the edge";
}

}  // namespace
}  // namespace LFE
