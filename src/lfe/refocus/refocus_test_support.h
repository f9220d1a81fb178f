#pragma once

// Light fields of the refocus tests and the answers of refocus_reference.py.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/aperture.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE::RefocusTest {

inline const ThreadStatusBoolPtr kNeverCancel(nullptr);

inline ConfigurationParameters Defaults() { return Configuration::GetDefaultConfiguration(); }

// The sum of one channel over the whole image.
inline double Total(const Image<Color4<float>>& image, int channel) {
  double sum = 0;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) sum += image(x, y)[channel];
  }
  return sum;
}

// The stem of a picture of the synthetic camera's standard set, as
// "pictures/basic".
std::string StandardPicture(const std::string& name);

// The test pattern of refocus_reference.py at pixel (x, y).
Color4<float> PatternPixel(int x, int y);

// A four-channel light field over the picture's metadata holding the test
// pattern, zero where the generator marks a pixel as lying on a cell edge.
std::unique_ptr<HexLightfield<Color4<float>>> PatternLightfield(const std::string& stem);

// The standardized light field the generator wrote with --lightfield.
std::unique_ptr<HexLightfield<Color4<float>>> SceneLightfield(const std::string& stem);

// Runs refocus_reference.py with these arguments and reads the float32
// raster it writes.
std::vector<float> Reference(const std::vector<std::string>& arguments);

// An image of the raster's four-channel pixels.
Image<Color4<float>> ToImage(const std::vector<float>& raster, int width, int height);

// A single-channel image of `size` holding `value` everywhere.
Image<Color1<float>> Filled(const SizeI& size, float value);
// `count` images of that size, every channel of every pixel `value`.
std::vector<std::shared_ptr<Image<Color4<float>>>> FilledViews(int count, const SizeI& size, float value);

// PSNR (peak 1) of the box against an all-in-focus raster of the generator
// (.aif.f32, r g b per sensor pixel) averaged over each output pixel's 4 x 4
// sensor pixels.
double PsnrAgainstAllInFocus(const Image<Color4<float>>& image, const std::vector<float>& aif, int sensorWidth,
                             const RectangleI& box);

// The largest |a - b| of a channel over the largest |b| of that channel,
// the worst of the four channels.
double MaxRelativeDifference(const Image<Color4<float>>& a, const Image<Color4<float>>& b);

// Zeroes the pixels within 1e-4 pitch of their cell's edge as the geometry,
// with its error table, places them: there either neighbouring disk is
// right.
void ZeroNearCellEdges(HexLightfield<Color4<float>>& lf);

// Weight 1 everywhere on the lens plane.
class AllOnesAperture : public virtual IAperture {
 public:
  using IAperture::operator();
  float operator()(float, float) const override { return 1.0f; }
  float MaxFractionalRadius() const override { return 1.0f; }
  bool Equals(const IAperture& other) const override { return dynamic_cast<const AllOnesAperture*>(&other); }
  AllOnesAperture* Clone() const override { return new AllOnesAperture(); }
};

// A disc of `diameter` centred at (du, dv) of the lens plane.
std::shared_ptr<IAperture> Disc(float diameter, float du, float dv);

// Tests over the pattern light field of the unrotated standard picture
// tall16be (240 x 360), made once per suite.
class TallPictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lf = PatternLightfield(StandardPicture("pictures/tall16be")).release(); }
  static void TearDownTestSuite() {
    delete lf;
    lf = nullptr;
  }
  static inline HexLightfield<Color4<float>>* lf = nullptr;
};

// A fresh picture of the generator with its standardized light field, in a
// folder that lives as long as the object.
struct GeneratedPicture {
  explicit GeneratedPicture(const std::vector<std::string>& arguments);
  std::string stem;
  std::unique_ptr<HexLightfield<Color4<float>>> lf;

 private:
  std::shared_ptr<void> folder;
};

}  // namespace LFE::RefocusTest
