/*
 * Makes test pictures from formulas or a seeded generator, converts them to PPM and back, measures
 * how far two pictures differ, runs external programs and reads back the log. Bad PPM data,
 * unequal sizes and failed programs are recorded as gtest failures while a value is still
 * returned, so the calling test runs on. The log path is set during static initialisation; a test
 * takes LogMark, does its work and hands the mark to LogSince.
 */
#include "lfe/filters/codec_test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "util/log.h"
#include "util/util_test_support.h"

namespace LFE::test {

// The blob's centre moves right and up as phase grows: at width 40, cx is 12 for phase 0 and 14
// for phase 1.
Rgb8Image SmoothPicture(int width, int height, int phase, int spare) {
  Rgb8Image image(width, height, width + spare);
  const double cx = width * (0.3 + 0.05 * phase);
  const double cy = height * (0.6 - 0.03 * phase);
  const double radius = 0.2 * std::max(width, height);
  for (int y = 0; y < height; ++y) {
    // The gradients run on into the spare pixels, where red can pass 255; the clamp matters
    // because converting an out-of-range double to unsigned char is undefined.
    for (int x = 0; x < width + spare; ++x) {
      const double blob = std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * radius * radius));
      const double r = 40 + 150.0 * x / width + 60 * blob;
      const double g = 30 + 120.0 * y / height + 90 * blob;
      const double b = 200 - 100.0 * (x + y) / (width + height) - 50 * blob + 4 * phase;
      image.Row(y)[x] = Color3<unsigned char>(static_cast<unsigned char>(std::clamp(r, 0.0, 255.0)),
                                              static_cast<unsigned char>(std::clamp(g, 0.0, 255.0)),
                                              static_cast<unsigned char>(std::clamp(b, 0.0, 255.0)));
    }
  }
  return image;
}

Rgb8Image NoisePicture(int width, int height, unsigned seed) {
  Rgb8Image image(width, height);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // One 32-bit draw fills the three channels from its low 24 bits; mt19937 gives the same
      // sequence for a seed on every platform.
      const unsigned v = rng();
      image(x, y) = Color3<unsigned char>(static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                          static_cast<unsigned char>(v >> 16));
    }
  }
  return image;
}

std::string ToPpm(const Rgb8Image& image) {
  std::string ppm = "P6\n" + std::to_string(image.Width()) + " " + std::to_string(image.Height()) + "\n255\n";
  // Row by row, so that spare pixels stay out of the output.
  for (int y = 0; y < image.Height(); ++y) {
    ppm.append(reinterpret_cast<const char*>(image.Row(y)), static_cast<std::size_t>(image.Width()) * 3);
  }
  return ppm;
}

Rgb8Image FromPpm(const std::string& ppm) {
  std::istringstream in(ppm);
  std::string magic;
  int width = 0;
  int height = 0;
  int maxval = 0;
  in >> magic >> width >> height >> maxval;
  // Takes exactly one byte after maxval: skipping all whitespace could swallow pixel bytes such as
  // 10 or 32.
  in.get();
  if (magic != "P6" || maxval != 255 || width <= 0 || height <= 0) {
    ADD_FAILURE() << "not an 8-bit binary PPM";
    return Rgb8Image(0, 0);
  }
  Rgb8Image image(width, height);
  const std::size_t start = static_cast<std::size_t>(in.tellg());
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  if (ppm.size() < start + row * height) {
    ADD_FAILURE() << "PPM shorter than its size";
    return Rgb8Image(0, 0);
  }
  for (int y = 0; y < height; ++y) ppm.copy(reinterpret_cast<char*>(image.Row(y)), row, start + row * y);
  return image;
}

double Psnr(const Rgb8Image& a, const Rgb8Image& b, int width, int height) {
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(a(x, y).c[c]) - static_cast<double>(b(x, y).c[c]);
        sum += d * d;
      }
    }
  }
  // Equal pictures would divide by zero below. A difference of 1 in every channel gives mse 1,
  // about 48.13 dB.
  if (sum == 0) return std::numeric_limits<double>::infinity();
  const double mse = sum / (3.0 * width * height);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

double Psnr(const Rgb8Image& a, const Rgb8Image& b) {
  EXPECT_TRUE(a.Size() == b.Size());
  return Psnr(a, b, std::min(a.Width(), b.Width()), std::min(a.Height(), b.Height()));
}

std::string RunTool(const std::vector<std::string>& arguments) {
  UtilTest::ChildProcess child(arguments, {});
  const int status = child.Wait();
  // WEXITSTATUS has a meaning only once WIFEXITED holds, hence the order; death by a signal counts
  // as failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const std::string& a : arguments) command += a + " ";
    ADD_FAILURE() << command << "ended with " << UtilTest::DescribeWaitStatus(status) << ": " << child.Errors();
  }
  return child.Output();
}

namespace {

class LogFolder {
 public:
  // dir is already built when the body runs, so Path() can be used here.
  LogFolder() { SetLogPath(Path()); }
  std::filesystem::path Path() const { return dir.Path() / "codecs.txt"; }

 private:
  UtilTest::TempDir dir;
};

LogFolder& TestLog() {
  static LogFolder folder;
  return folder;
}

// Set up before the first test, so that nothing lands in the user's folder.
[[maybe_unused]] const bool logReady = (TestLog(), true);

std::string LogText() {
  std::error_code error;
  // A log file that does not exist yet reads as empty, which makes the mark 0.
  if (!std::filesystem::exists(TestLog().Path(), error)) return {};
  return UtilTest::ReadFile(TestLog().Path());
}

}  // namespace

std::size_t LogMark() { return LogText().size(); }

std::vector<LoggedLine> LogSince(std::size_t mark) {
  std::vector<LoggedLine> lines;
  const std::string text = LogText();
  // substr would throw for a position beyond the end.
  if (mark > text.size()) return lines;
  for (const std::string& raw : UtilTest::SplitLines(text.substr(mark))) {
    if (const auto line = UtilTest::ParseLogLine(raw)) {
      lines.push_back({line->level, line->module, line->message, line->file});
    }
  }
  return lines;
}

}  // namespace LFE::test
