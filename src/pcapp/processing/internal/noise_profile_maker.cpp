// Measures the built-in noise profiles: for every key row, a synthetic image
// with the noise that a picture of that gain shows once refocused to that
// lambda, handed to the noise-reduction library's own profile builder, so
// that the bytes are exactly what the library reads. Writes a C++ source
// holding the bytes (argument: the file to write).
//
// The noise model, per colour channel at the normalised level L (0 .. 1):
//   sensor:   variance L g / W + (R g / W)^2, shot noise of W = 25000
//             electrons at full scale for gain 1 and R = 4 electrons of read
//             noise, both amplified by the gain g (the key's first number);
//   colour:   the deviation times 1.25 for red and 1.45 for blue, the
//             white-balance gains that lift those channels above green;
//   refocus:  the refocused pixel averages the rays that land on it, about 9
//             at lambda 0 and fewer as the plane moves away:
//             9 / (1 + (lambda / 6)^2) of them (lambda is the key's second
//             number), which divides the variance.
// The image is a grey ramp of levels 0.02 to 0.98 across 512 columns and 64
// rows, so that each of the library's level bins holds about two thousand
// samples; the noise comes from a generator seeded with the row index, so
// every build writes the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pcapp/processing/internal/noise_profile_keys.h"
#include "platform/noise_reduction.h"

namespace {

constexpr int kWidth = 512;
constexpr int kHeight = 64;
constexpr double kFullWell = 25000;
constexpr double kReadNoise = 4;
constexpr double kChannelGain[3] = {1.25, 1.0, 1.45};
constexpr double kRaysAtFocus = 9;
constexpr double kRaysFalloffLambda = 6;

// SplitMix64: small, and the same sequence on every compiler and library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state(seed) {}
  double Uniform() {  // in (0, 1)
    state += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
  }
  double Gaussian() {  // Box-Muller, one of the pair
    const double u = Uniform();
    const double v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  std::uint64_t state;
};

double Deviation(double level, double gain, double lambda, int channel) {
  const double sensor = level * gain / kFullWell + std::pow(kReadNoise * gain / kFullWell, 2);
  const double rays = kRaysAtFocus / (1 + std::pow(lambda / kRaysFalloffLambda, 2));
  return kChannelGain[channel] * std::sqrt(sensor / rays);
}

struct Pixels {
  std::vector<unsigned short> rgbx;
};

void Read(void* context, int row, int first, int last, unsigned short* out) {
  const auto* p = static_cast<const Pixels*>(context);
  const unsigned short* in = p->rgbx.data() + (static_cast<std::size_t>(row) * kWidth + first) * 4;
  std::copy(in, in + 4 * static_cast<std::size_t>(last - first + 1), out);
}

Pixels NoisyRamp(const LFE::NoiseProfileKey& key, int row) {
  Pixels p;
  p.rgbx.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
  Random random(static_cast<std::uint64_t>(row) + 1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double level = 0.02 + 0.96 * (x + 0.5) / kWidth;
      unsigned short* px = p.rgbx.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const double v = level + Deviation(level, key.key1, key.key2, c) * random.Gaussian();
        px[c] = static_cast<unsigned short>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 65535));
      }
      px[3] = 0;
    }
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
    return 2;
  }
  std::string bytes;
  std::string sizes;
  for (int row = 0; row < NoiseProfileKeys::kRows; ++row) {
    const LFE::NoiseProfileKey key = NoiseProfileKeys::KeyOfRow(row);
    Pixels p = NoisyRamp(key, row);
    unsigned char* profile = nullptr;
    int size = 0;
    const int result = Platform::PcBuildProfile2(&p, &profile, &size, Read, kWidth, kHeight, 1, nullptr);
    if (result != Platform::kPcOk) {
      std::fprintf(stderr, "profile of row %d (%g, %g) not built: code %d\n", row, key.key1, key.key2, result);
      return 1;
    }
    for (int i = 0; i < size; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x,", profile[i]);
      bytes += i % 16 == 0 ? "\n  " : " ";
      bytes += hex;
    }
    std::free(profile);
    sizes += (row % 16 == 0 ? "\n  " : " ") + std::to_string(size) + ",";
  }

  const std::filesystem::path target = argv[1];
  const std::filesystem::path temporary = target.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << "// Written by noise_profile_maker at build time.\n"
           "#include \"pcapp/processing/internal/noise_profile_data.h\"\n\n"
           "namespace NoiseProfileData {\n\n"
           "extern const unsigned char kBytes[] = {"
        << bytes << "\n};\n\nextern const std::int32_t kSizes[NoiseProfileKeys::kRows] = {" << sizes
        << "\n};\n\n}  // namespace NoiseProfileData\n";
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::filesystem::rename(temporary, target);
  return 0;
}
