#pragma once

// What the codec tests share: pictures made in the test, PPM files, PSNR,
// and the command-line tools that serve as independent oracles.

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

namespace LFE::test {

using Rgb8Image = Image<Color3<unsigned char>>;

// Smooth colour gradients and a soft blob whose place moves with `phase`,
// different in every channel; rows `spare` pixels longer than the image.
Rgb8Image SmoothPicture(int width, int height, int phase, int spare = 0);
// Every channel of every pixel random.
Rgb8Image NoisePicture(int width, int height, unsigned seed);

// Binary PPM (P6, maxval 255) of the image, and back.
std::string ToPpm(const Rgb8Image& image);
Rgb8Image FromPpm(const std::string& ppm);

// Peak signal-to-noise ratio in dB over the top-left width x height pixels of
// both (infinity when equal).
double Psnr(const Rgb8Image& a, const Rgb8Image& b, int width, int height);
double Psnr(const Rgb8Image& a, const Rgb8Image& b);
// Every pixel equal.
inline bool SamePixels(const Rgb8Image& a, const Rgb8Image& b) {
  if (a.Size() != b.Size()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), static_cast<std::size_t>(a.Width()) * 3) != 0) return false;
  }
  return true;
}

// The bytes of an encoded stream as a string.
inline std::string AsString(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

// Runs a program (through PATH) and returns its standard output; a start or
// exit other than 0 is a test failure naming the command and its errors.
std::string RunTool(const std::vector<std::string>& arguments);

// The codec tests log into a folder of their own (removed when the program
// ends), so that what the codecs log can be read back. LogMark is the
// log's length now; LogSince gives the lines written after a mark as
// (level, module, message, file) with the file's last component.
struct LoggedLine {
  std::string level;
  std::string module;
  std::string message;
  std::string file;
};
std::size_t LogMark();
std::vector<LoggedLine> LogSince(std::size_t mark);

}  // namespace LFE::test
