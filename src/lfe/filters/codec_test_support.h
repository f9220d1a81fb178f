#pragma once

// What the codec tests share: pictures made in the test, PPM files, PSNR,
// and the command-line tools that serve as independent oracles.

#include <cstddef>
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
bool SamePixels(const Rgb8Image& a, const Rgb8Image& b);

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
