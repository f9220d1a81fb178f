/*
 * Supplies the refocus tests with light fields, apertures, reference numbers and image
 * comparisons. Light fields come from a metadata file plus a raster sharing one path stem, filled
 * either with a computed pattern or with a rendered scene. Generated pictures and reference
 * results come from external programs that write into temporary folders, whose lifetime decides
 * how long the files can be read. Rasters of an unexpected size and failed commands throw, so a
 * test stops there and does not compare wrong data.
 */
#include "lfe/refocus/refocus_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "lfe/raw/geometry_error_table.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE::RefocusTest {

std::string StandardPicture(const std::string& name) { return std::string(KELVO_TESTCAMERA_DIR) + "/" + name; }

// A repeatable pattern from remainders: colours run from 0.1 to 1.1 and the fourth channel from
// 0.5 to 1, so no pixel is zero. Pixel (1, 2) has remainders 2, 1, 5 and 0, which give about 0.3,
// 0.183, 0.933 and 0.5.
Color4<float> PatternPixel(int x, int y) {
  return Color4<float>(static_cast<float>((x * 7 + y * 3) % 11) / 10.0f + 0.1f,
                       static_cast<float>((x * 5 + y * 11) % 13) / 12.0f + 0.1f,
                       static_cast<float>((x + y * 2) % 7) / 6.0f + 0.1f,
                       0.5f + static_cast<float>((x * 3 + y) % 5) / 8.0f);
}

std::unique_ptr<HexLightfield<Color4<float>>> PatternLightfield(const std::string& stem) {
  const auto metadata = std::make_shared<Metadata>(RawTest::ReadFile(stem + ".json").c_str());
  auto lf = std::make_unique<HexLightfield<Color4<float>>>(metadata);
  Image<Color4<float>>& image = lf->Img();
  const std::vector<unsigned char> edges = RawTest::ReadRaster<unsigned char>(stem + ".edges.u8");
  // The loop below indexes the raster by the image's size, so a shorter one would be read past its
  // end.
  if (edges.size() != static_cast<std::size_t>(image.Width()) * image.Height()) {
    throw std::runtime_error("edge raster of another size: " + stem);
  }
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const bool edge = edges[static_cast<std::size_t>(y) * image.Width() + x] != 0;
      // Marked pixels are zero in all four channels, which the pattern itself never produces.
      image(x, y) = edge ? Color4<float>(0.0f, 0.0f, 0.0f, 0.0f) : PatternPixel(x, y);
    }
  }
  return lf;
}

std::unique_ptr<HexLightfield<Color4<float>>> SceneLightfield(const std::string& stem) {
  const auto metadata = std::make_shared<Metadata>(RawTest::ReadFile(stem + ".json").c_str());
  auto lf = std::make_unique<HexLightfield<Color4<float>>>(metadata);
  Image<Color4<float>>& image = lf->Img();
  const std::vector<float> raster = RawTest::ReadRaster<float>(stem + ".lightfield.f32");
  // Four floats per pixel, stored row by row.
  if (raster.size() != 4u * static_cast<std::size_t>(image.Width()) * image.Height()) {
    throw std::runtime_error("light field of another size: " + stem);
  }
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const float* p = &raster[4 * (static_cast<std::size_t>(y) * image.Width() + x)];
      image(x, y) = Color4<float>(p[0], p[1], p[2], p[3]);
    }
  }
  return lf;
}

Image<Color1<float>> Filled(const SizeI& size, float value) {
  Image<Color1<float>> image(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) image(x, y).v = value;
  }
  return image;
}

// Compares the three colour channels with the mean of the 4 x 4 sensor pixels under each output
// pixel, for a peak value of 1. The sensor raster must therefore be four times as wide as the
// image. A mean squared error of 0.01 gives 20 dB; an exact match gives infinity.
double PsnrAgainstAllInFocus(const Image<Color4<float>>& image, const std::vector<float>& aif, int sensorWidth,
                             const RectangleI& box) {
  double squares = 0;
  int n = 0;
  for (int y = box.y; y < box.y + box.height; ++y) {
    for (int x = box.x; x < box.x + box.width; ++x) {
      for (int k = 0; k < 3; ++k) {
        double mean = 0;
        for (int dy = 0; dy < 4; ++dy) {
          for (int dx = 0; dx < 4; ++dx) {
            // Output pixel (1, 2) reads sensor columns 4 to 7 of rows 8 to 11. This raster has
            // three floats per pixel, without a fourth channel.
            mean += aif[3 * ((4 * y + dy) * static_cast<std::size_t>(sensorWidth) + 4 * x + dx) + k];
          }
        }
        const double d = image(x, y)[k] - mean / 16.0;
        squares += d * d;
        ++n;
      }
    }
  }
  return 10.0 * std::log10(1.0 / (squares / n));
}

std::shared_ptr<IAperture> Disc(float diameter, float du, float dv) {
  return std::make_shared<ShiftedAperture>(CircularAperture(diameter), du, dv, AllOnesAperture());
}

// The generator writes its files under the stem, and the light field is read back from there.
GeneratedPicture::GeneratedPicture(const std::vector<std::string>& arguments) {
  auto temp = std::make_shared<RawTest::TempFolder>();
  stem = (temp->Path() / "pic").string();
  std::vector<std::string> all = {"picture", stem, "--lightfield"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  RawTest::Generate(all);
  lf = SceneLightfield(stem);
  // Keeping the folder in the object keeps the files, so a test can still read others by the stem,
  // such as the all-in-focus raster.
  folder = temp;
}

// Runs the reference script in Python, with the output path added as the last argument. Each
// argument is put in single quotes for the shell and so must not contain one. The result is read
// into memory before the temporary folder goes out of scope.
std::vector<float> Reference(const std::vector<std::string>& arguments) {
  RawTest::TempFolder folder;
  const std::string out = (folder.Path() / "out.f32").string();
  std::string command = std::string("'") + KELVO_PYTHON3 + "' '" + KELVO_REFOCUS_REFERENCE + "'";
  for (const std::string& a : arguments) command += " '" + a + "'";
  command += " '" + out + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return RawTest::ReadRaster<float>(out);
}

Image<Color4<float>> ToImage(const std::vector<float>& raster, int width, int height) {
  if (raster.size() != 4u * static_cast<std::size_t>(width) * height) throw std::runtime_error("raster size");
  Image<Color4<float>> image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float* p = &raster[4 * (static_cast<std::size_t>(y) * width + x)];
      image(x, y) = Color4<float>(p[0], p[1], p[2], p[3]);
    }
  }
  return image;
}

// The image b is the reference: each channel's largest difference is divided by that channel's
// peak in b, so swapping the images can change the result. A difference of 0.01 against a peak of
// 2 counts as 0.005.
double MaxRelativeDifference(const Image<Color4<float>>& a, const Image<Color4<float>>& b) {
  if (a.Size() != b.Size()) return INFINITY;
  double worst = 0;
  for (int k = 0; k < 4; ++k) {
    double peak = 0, largest = 0;
    for (int y = 0; y < a.Height(); ++y) {
      for (int x = 0; x < a.Width(); ++x) {
        peak = std::max<double>(peak, std::fabs(b(x, y)[k]));
        const double d = std::fabs(double(a(x, y)[k]) - b(x, y)[k]);
        if (!(d <= largest)) largest = d;
      }
    }
    // A channel that is zero throughout b has no peak to divide by, so its absolute difference
    // counts.
    const double relative = peak > 0 ? largest / peak : largest;
    if (!(relative <= worst)) worst = relative;
  }
  return worst;
}

void ZeroNearCellEdges(HexLightfield<Color4<float>>& lf) {
  const std::shared_ptr<GeometryErrorTable>& table = lf.Geom().GeometryErrorState();
  Image<Color4<float>>& image = lf.Img();
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      LightfieldPoint p = lf.Geom().Transform(Point2I(x, y));
      // With an error table the distances are taken from the corrected position, otherwise from
      // the plain transform.
      if (table != nullptr) p = table->CorrectLightfieldPoint(p, lf);
      // The cell is symmetric about both axes, so absolute values reduce the test to one quarter
      // of it.
      const float au = std::fabs(p.microlensAligned.u);
      const float av = std::fabs(p.microlensAligned.v);
      // Distances to the flat side and to the slanted side through the
      // vertex (0.5, 1 / (2 sqrt 3)), in pitches.
      const float side = 0.5f - au;
      // At the centre this is 0.57735 * 0.8660 = 0.5, equal to the flat side's distance; at the
      // vertex both are 0.
      const float slant = (0.57735026f * (1.0f - au) - av) * 0.8660254f;
      // A point outside the cell has a negative distance and is zeroed as well.
      if (std::min(side, slant) < 1e-4f) image(x, y) = Color4<float>(0.0f, 0.0f, 0.0f, 0.0f);
    }
  }
}

}  // namespace LFE::RefocusTest
