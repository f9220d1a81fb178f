#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "lfe/foundation/messages.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/foundation/vector_kernels.h"
#include "lfe/raw/demosaic_image_ahd.h"
#include "lfe/raw/demosaic_image_lf.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/flat_field_test_support.h"
#include "lfe/raw/process_raw_image.h"

namespace LFE {
namespace {

using RawTest::Mosaic;
using RawTest::PhaseRawInfo;
using RawTest::Psnr;
using RawTest::Render;
using RawTest::SamePixels;

using test::never;

// The light-field demosaicer's mosaic type of each phase.
constexpr int kType[4] = {0, 3, 2, 1};

Image<Color4<float>> DemosaicLF(const Image<Color1<float>>& raw, int phase) {
  Image<Color4<float>> out(raw.Width(), raw.Height());
  DemosaicImageLF(PhaseRawInfo(phase)).processRaw(raw, out, kType[phase], never);
  return out;
}

Image<Color4<float>> DemosaicAHD(const Image<Color1<float>>& raw, int phase, ThreadPool* pool = nullptr) {
  Image<Color4<float>> out(raw.Width(), raw.Height());
  DemosaicImageAHD(PhaseRawInfo(phase))(raw, out, never, pool);
  return out;
}

Image<Color4<float>> DemosaicLinear(const Image<Color1<float>>& raw, int phase) {
  Image<Color4<float>> out(raw.Width(), raw.Height());
  DemosaicImageLinear(PhaseRawInfo(phase))(raw, out, never);
  return out;
}

// Noise with steep steps, flat patches, samples below 0, above 1 and not a
// number, from a generator of its own: the engine's per-thread sequence is
// left alone.
Image<Color1<float>> RoughMosaic(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.2f, 1.2f);
  Image<Color1<float>> raw(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float v = (x / 6 + y / 5) % 3 == 0 ? 0.25f : noise(random);
      if (random() % 61 == 0) v = std::numeric_limits<float>::quiet_NaN();
      raw(x, y).v = v;
    }
  }
  return raw;
}

TEST(DemosaicTest, KnownImagesComeBackAtLeastAsWellAsBilinear) {
  constexpr int kSize = 72;
  const struct {
    const char* name;
    RawTest::Scene scene;
  } scenes[] = {
      {"gradient",
       [](int x, int y) {
         return Color4<float>(0.1f + 0.8f * x / kSize, 0.2f + 0.6f * y / kSize, 0.9f - 0.4f * (x + y) / kSize, 1.0f);
       }},
      {"edges",
       [](int x, int y) {
         const float v = (x < 30 ? 0.2f : 0.8f) * (x + 2 * y < 110 ? 1.0f : 0.5f);
         return Color4<float>(v, 0.9f * v, 0.7f * v + 0.1f, 1.0f);
       }},
      {"zone plate",
       [](int x, int y) {
         const float dx = x - kSize / 2.0f, dy = y - kSize / 2.0f;
         const float v = 0.5f + 0.4f * std::cos(0.004f * (dx * dx + dy * dy));
         return Color4<float>(v, v, v, 1.0f);
       }},
  };
  for (const auto& s : scenes) {
    const Image<Color4<float>> truth = Render(s.scene, kSize, kSize);
    for (int phase = 0; phase < 4; ++phase) {
      SCOPED_TRACE(testing::Message() << s.name << ", phase " << phase);
      const Image<Color1<float>> raw = Mosaic(truth, PhaseRawInfo(phase).colorMosaic);
      // Bilinear interpolation is exact on a linear gradient: there, anything
      // above 70 dB counts as exact too.
      auto capped = [](double psnr) { return std::min(psnr, 70.0); };
      const double bilinear = Psnr(truth, DemosaicLinear(raw, phase), 6);
      EXPECT_GT(bilinear, 20.0);
      EXPECT_GE(capped(Psnr(truth, DemosaicLF(raw, phase), 6)), capped(bilinear));
      EXPECT_GE(capped(Psnr(truth, DemosaicAHD(raw, phase), 6)), capped(bilinear));
    }
  }
}

TEST(DemosaicTest, FlatImagesOfAnySizeComeBackFlat) {
  // A single row or column lacks a colour in every window: those only run.
  for (auto [width, height] : {std::pair{1, 1}, std::pair{12, 1}, std::pair{1, 9}}) {
    Image<Color1<float>> raw(width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) raw(x, y).v = 0.5f;
    }
    for (int phase = 0; phase < 4; ++phase) {
      for (const Image<Color4<float>>& out : {DemosaicLF(raw, phase), DemosaicAHD(raw, phase)}) {
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) EXPECT_EQ(out(x, y)[3], 1.0f);
        }
      }
    }
  }
  const std::pair<int, int> sizes[] = {{2, 2}, {3, 5}, {7, 7}, {8, 8}, {9, 13}, {17, 10}, {31, 29}, {6, 2}};
  for (auto [width, height] : sizes) {
    for (float value : {0.5f, 0.3f}) {
      for (int phase = 0; phase < 4; ++phase) {
        SCOPED_TRACE(testing::Message() << width << " x " << height << ", " << value << ", phase " << phase);
        Image<Color1<float>> raw(width, height);
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) raw(x, y).v = value;
        }
        const Image<Color4<float>> results[] = {DemosaicLF(raw, phase), DemosaicAHD(raw, phase),
                                                DemosaicLinear(raw, phase)};
        for (const Image<Color4<float>>& out : results) {
          for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
              EXPECT_EQ(out(x, y)[3], 1.0f);
              for (int c = 0; c < 3; ++c) {
                const bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
                // A mean of three samples at the outermost pixels may round.
                if (value == 0.5f || !edge) {
                  ASSERT_EQ(out(x, y)[c], value) << x << "," << y << " channel " << c;
                } else {
                  ASSERT_FLOAT_EQ(out(x, y)[c], value) << x << "," << y << " channel " << c;
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST(DemosaicTest, LightfieldDemosaicKeepsOwnSamplesAndRefusesUnknownColours) {
  const Image<Color4<float>> truth = Render(
      [](int x, int y) { return Color4<float>(0.3f + 0.01f * x, 0.5f - 0.01f * y, 0.2f + 0.005f * (x * y % 7), 1); },
      20, 16);
  for (int phase = 0; phase < 4; ++phase) {
    const ColorMosaic mosaic = PhaseRawInfo(phase).colorMosaic;
    const Image<Color1<float>> raw = Mosaic(truth, mosaic);
    const Image<Color4<float>> out = DemosaicLF(raw, phase);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 20; ++x) ASSERT_EQ(out(x, y)[mosaic.ColorChannel(x, y)], raw(x, y).v) << x << "," << y;
    }
  }
  RawInfo odd = PhaseRawInfo(0);
  odd.colorMosaic = ColorMosaic(ColorMosaicPattern(2, 2, {static_cast<ColorMosaicChannel>(3), MosaicGreen, MosaicGreen,
                                                          MosaicBlue},
                                                   {BayerRed, BayerGreenRed, BayerGreenBlue, BayerBlue}),
                                0, 0);
  const RawTest::FlatField& flat = RawTest::GeneratedFlatField(64, 48, {});
  HexLightfield<Color1<float>> lf(flat.metadata, flat.signal);
  HexLightfield<Color4<float>> out(flat.metadata, Image<Color4<float>>(64, 48));
  const DemosaicImageLF refused(odd);
  ExpectEngineError([&] { refused(lf, out, nullptr, never, nullptr); }, Msg::kInvalidColorValue0021);
  Image<Color4<float>> plain(64, 48);
  ExpectEngineError([&] { refused.processRaw(flat.signal, plain, 0, never); },
                    Msg::kInvalidColorValue0011);
}

TEST(DemosaicTest, LightfieldFourWideFormGivesTheScalarResult) {
  // Noise with steep steps, flat patches (zero gradients), samples below 0,
  // above 1 and not a number; widths from one block of four sites to several,
  // rows narrower than a vector, and rows whose last vector overlaps the one
  // before it by many amounts, within a strip and across a strip's seam.
  const std::pair<int, int> sizes[] = {{16, 12}, {21, 15}, {27, 10},  {38, 17},
                                       {45, 13}, {75, 11}, {101, 10}, {300, 11}};
  for (auto [width, height] : sizes) {
    const Image<Color1<float>> raw = RoughMosaic(width, height, static_cast<unsigned>(width * 100 + height));
    for (int phase = 0; phase < 4; ++phase) {
      detail::UseScalarLFDemosaic(true);
      const Image<Color4<float>> scalar = DemosaicLF(raw, phase);
      detail::UseScalarLFDemosaic(false);
      // Every vector width the processor offers: 4, 8 and 16 lanes.
      for (detail::KernelLimit limit :
           {detail::KernelLimit::Baseline, detail::KernelLimit::Avx2, detail::KernelLimit::None}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height << ", phase " << phase << ", limit "
                                        << static_cast<int>(limit));
        detail::LimitKernels(limit);
        const Image<Color4<float>> wide = DemosaicLF(raw, phase);
        detail::LimitKernels(detail::KernelLimit::None);
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
              const float a = scalar(x, y)[c], b = wide(x, y)[c];
              // Not-a-number results may differ in payload only.
              ASSERT_TRUE(std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)))
                  << x << "," << y << " channel " << c << ": " << a << " " << b;
            }
          }
        }
      }
    }
  }
}

TEST(DemosaicTest, LightfieldPixelsDependOnlyOnTheirNeighbourhood) {
  // The interpolation works in strips of columns and bands of rows; a pixel
  // must not see where they end. A small crop around each seam (even offsets
  // keep the mosaic's phase) gives the big picture's pixels away from the
  // crop's own edges, bit for bit.
  constexpr int kWidth = 560, kHeight = 300, kCrop = 48, kInset = 16;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(0.0f, 1.0f);
  Image<Color1<float>> raw(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) raw(x, y).v = (x / 7 + y / 3) % 4 == 0 ? 0.4f : noise(random);
  }
  // Crops across the column seams near 260 and 516, the row seam near 260,
  // and both at once.
  const std::pair<int, int> corners[] = {{236, 100}, {492, 20}, {100, 236}, {236, 236}, {492, 236}};
  for (int phase = 0; phase < 4; ++phase) {
    const Image<Color4<float>> whole = DemosaicLF(raw, phase);
    for (auto [left, top] : corners) {
      SCOPED_TRACE(testing::Message() << "phase " << phase << ", crop at " << left << "," << top);
      Image<Color1<float>> crop(kCrop, kCrop);
      for (int y = 0; y < kCrop; ++y) {
        for (int x = 0; x < kCrop; ++x) crop(x, y) = raw(left + x, top + y);
      }
      const Image<Color4<float>> part = DemosaicLF(crop, phase);
      for (int y = kInset; y < kCrop - kInset; ++y) {
        for (int x = kInset; x < kCrop - kInset; ++x) {
          for (int c = 0; c < 4; ++c) {
            ASSERT_EQ(part(x, y)[c], whole(left + x, top + y)[c]) << x << "," << y << " channel " << c;
          }
        }
      }
    }
  }
}

TEST(DemosaicTest, AhdStripsGiveTheTiledResult) {
  // Noise with flat patches (ties), samples below 0, above 1 and not a
  // number. Sizes from the smallest with an interior (11) through every
  // length of a row's last vector, to pictures across the column seam of the
  // strips (517), the row seam of the bands (261) and the 250-pixel steps of
  // the tiles.
  const std::pair<int, int> sizes[] = {{11, 11}, {12, 17},   {21, 13},   {38, 19},
                                       {45, 30}, {262, 140}, {140, 300}, {530, 270}};
  for (auto [width, height] : sizes) {
    const Image<Color1<float>> raw = RoughMosaic(width, height, static_cast<unsigned>(width * 1000 + height));
    for (int phase = 0; phase < 4; ++phase) {
      detail::UseTiledAHDDemosaic(true);
      const Image<Color4<float>> tiled = DemosaicAHD(raw, phase);
      detail::UseTiledAHDDemosaic(false);
      // Every vector width the processor offers: 4, 8 and 16 lanes.
      for (detail::KernelLimit limit :
           {detail::KernelLimit::Baseline, detail::KernelLimit::Avx2, detail::KernelLimit::None}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height << ", phase " << phase << ", limit "
                                        << static_cast<int>(limit));
        detail::LimitKernels(limit);
        const Image<Color4<float>> strips = DemosaicAHD(raw, phase);
        detail::LimitKernels(detail::KernelLimit::None);
        ASSERT_TRUE(SamePixels(strips, tiled));
      }
    }
  }
}

TEST(DemosaicTest, AhdTakesSamplesOutsideTheRangeAsTheirLimit) {
  Image<Color1<float>> raw(24, 20);
  Image<Color1<float>> clamped(24, 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 24; ++x) {
      const float v = (x * 7 + y * 3) % 5 == 0 ? 1.7f : ((x + y) % 6 == 0 ? -0.4f : 0.1f * ((x * y) % 9));
      raw(x, y).v = (x * y) % 23 == 5 ? std::numeric_limits<float>::quiet_NaN() : v;
      clamped(x, y).v = std::isnan(raw(x, y).v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    }
  }
  EXPECT_TRUE(SamePixels(DemosaicAHD(raw, 1), DemosaicAHD(clamped, 1)));

}

TEST(DemosaicTest, AhdTiesTakeTheMeanOfBothDirections) {
  // A colour matrix that takes every X, Y and Z beyond 1 makes Lab the same
  // everywhere: every pixel's homogeneity ties and the tie rule alone decides
  // the result. Green at a red or blue site is then the mean of its estimates
  // along the row and along the column, which differ on this curved scene.
  constexpr int kWidth = 29;
  constexpr int kHeight = 23;
  Matrix<float, 3, 3> bright;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) bright(i, j) = i == j ? 20.0f : 0.0f;
  }
  Image<Color1<float>> raw(kWidth, kHeight);
  Image<Color1<unsigned short>> codes(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      raw(x, y).v = 0.6f + 0.1f * std::sin(0.5f * x + 0.2f * y) + 0.08f * std::cos(0.45f * y - 0.1f * x);
      codes(x, y).v = static_cast<unsigned short>(raw(x, y).v * 65535.0f);
    }
  }
  for (int phase = 0; phase < 4; ++phase) {
    SCOPED_TRACE(phase);
    RawInfo info = PhaseRawInfo(phase);
    info.rgbToSrgb = ColorspaceTransformation(bright);
    DemosaicImageAHD demosaic(info);
    Image<Color4<float>> out(kWidth, kHeight);
    demosaic(raw, out, never, nullptr);
    Image<Color3<unsigned short>> out16(kWidth, kHeight);
    demosaic(codes, out16, never, nullptr);
    int decisive = 0;
    for (int y = 5; y < kHeight - 5; ++y) {
      for (int x = 5; x < kWidth - 5; ++x) {
        if (info.colorMosaic.ColorChannel(x, y) == MosaicGreen) continue;
        // The estimates along a direction, limited by its two greens.
        auto along = [&](int dx, int dy) {
          auto s = [&](int k) { return raw(x + k * dx, y + k * dy).v; };
          const float e = ((s(-1) + s(0) + s(1)) * 2 - s(-2) - s(2)) * 0.25f;
          return std::clamp(e, std::min(s(-1), s(1)), std::max(s(-1), s(1)));
        };
        auto alongCodes = [&](int dx, int dy) {
          auto s = [&](int k) { return static_cast<int>(codes(x + k * dx, y + k * dy).v); };
          const int e = ((s(-1) + s(0) + s(1)) * 2 - s(-2) - s(2)) >> 2;
          return std::clamp(e, std::min(s(-1), s(1)), std::max(s(-1), s(1)));
        };
        const float h = along(1, 0), v = along(0, 1);
        ASSERT_EQ(out(x, y)[1], (h + v) * 0.5f) << x << "," << y;
        ASSERT_EQ(out16(x, y)[1], (alongCodes(1, 0) + alongCodes(0, 1)) >> 1) << x << "," << y;
        if (std::fabs(h - v) > 1e-3f) ++decisive;
      }
    }
    EXPECT_GT(decisive, 20);
  }
}

TEST(ProcessRawImageTest, ChoosesTheDemosaicerByConfiguration) {
  const RawTest::FlatField& flat = RawTest::GeneratedFlatField(64, 48, {});
  const RawInfo& info = flat.metadata->GetRawInfo();
  HexLightfield<Color1<float>> raw(flat.metadata, flat.signal);
  HexLightfield<Color4<float>> out(flat.metadata, Image<Color4<float>>(64, 48));
  ProcessRawImage process(info);
  process(raw, out, nullptr, nullptr, never);
  HexLightfield<Color4<float>> lf(flat.metadata, Image<Color4<float>>(64, 48));
  const DemosaicImageLF lfDemosaic(info);
  lfDemosaic(raw, lf, nullptr, never, nullptr);
  EXPECT_TRUE(SamePixels(out.Img(), lf.Img()));

  ConfigurationParameters parameters = process.GetConfiguration();
  parameters.LightfieldDemosaic = false;
  process.Configure(parameters);
  process(raw, out, nullptr, nullptr, never);
  Image<Color4<float>> ahd(64, 48);
  DemosaicImageAHD ahdDemosaic(info);
  ahdDemosaic(flat.signal, ahd, never, nullptr);
  EXPECT_TRUE(SamePixels(out.Img(), ahd));
  EXPECT_FALSE(SamePixels(ahd, lf.Img()));

  // 16 bits: full scale becomes 1, the fourth channel 1.
  Image<Color1<unsigned short>> codes(16, 12);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) codes(x, y).v = 65535;
  }
  Image<Color4<float>> grey(16, 12);
  process(codes, grey, nullptr, never);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_FLOAT_EQ(grey(x, y)[c], 1.0f);
      ASSERT_EQ(grey(x, y)[3], 1.0f);
    }
  }
}

}  // namespace
}  // namespace LFE
