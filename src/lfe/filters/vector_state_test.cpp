// The 256-bit kernels hand their last pixels to legacy SSE code and return
// to it: each must leave the upper halves of the vector registers clean, or
// every SSE instruction the thread runs afterwards is slowed (the whole raw
// pipeline ran at half speed after one bilateral-grid pass).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "lfe/filters/advanced_noise_filter.h"
#include "lfe/filters/bilateral_filter.h"
#include "lfe/filters/codec_kernels.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/convert_image.h"
#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/foundation/orientation.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {
namespace {

// Runs each kernel on this thread and then asks the processor whether upper register halves are in
// use. That state belongs to the thread, so work handed to another thread would not be seen here.
// The pixel results are not checked; the inputs only need to be valid.
TEST(VectorStateTest, WideKernelsReturnWithCleanUpperHalves) {
  // An empty answer means that the state cannot be read, and the test is skipped instead of
  // passing without having measured anything.
  if (!UpperVectorHalvesInUse().has_value()) GTEST_SKIP() << "the processor cannot report its vector state";
  ThreadStatusBoolPtr never(nullptr);
  constexpr int kWidth = 29;  // three rounds of eight and a tail
  Image<Color4<float>> rgba(kWidth, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < kWidth; ++x) rgba(x, y) = Color4<float>(0.01f * x, 0.5f, 0.2f * y, 1.0f);
  }
  Image<Color4<float>> lab(kWidth, 3);
  Image<Color3<unsigned char>> bytes(kWidth, 3);
  Image<Color1<float>> grey(kWidth, 23), smoothed(kWidth, 23);
  for (int y = 0; y < 23; ++y) {
    // The remainder keeps the values between 0 and 0.78, inside the 0 to 1 handed to the bilateral
    // grid.
    for (int x = 0; x < kWidth; ++x) grey(x, y).v = 0.02f * static_cast<float>((x * 7 + y * 3) % 40);
  }
  std::vector<unsigned char> rgb(3 * kWidth + 32, 100);
  // One element more than a row, so that a row starting at data() + 1 still fits. The two starts
  // are 16 bytes apart, so at most one of them can lie on a 32-byte boundary.
  std::vector<Color4<float>> row(kWidth + 1);
  std::vector<std::uint32_t> words(kWidth, 0xFF102030u);
  // The U and V planes are as long as Y, so the same buffers serve the calls with half set to
  // false and to true.
  std::vector<std::uint8_t> planeY(kWidth), planeU(kWidth), planeV(kWidth);
  // The first three weights add up to 1 and the other two groups to 0, so a grey pixel keeps its
  // value in the first and gives 0 in the others. The same matrix goes to both directions, which
  // is enough here because no colour is compared.
  const detail::CodecMatrix matrix{{0.299f, 0.587f, 0.114f, -0.169f, -0.331f, 0.5f, 0.5f, -0.419f, -0.081f}};
  Image<Color4<float>> rgbaTiles(kWidth, 23), rgbaTurned(23, kWidth);  // whole tiles and edges
  Image<Color1<float>> greyTurned(23, kWidth);
  const ReorientObject quarterTurn(OrientationRotate90, OrientationUpright);
  const BilateralFilter descriptor(GaussianFunction(5.0f, 2.6f), GaussianFunction(0.1f, 2.6f),
                                   GaussianFunction(5.0f, 2.6f), GaussianFunction(0.1f, 2.6f), 1);

  // The closures capture the buffers by reference and run in table order, so later entries read
  // what earlier ones wrote: Lab to RGB, for instance, takes the image that RGB to Lab has just
  // filled.
  const struct {
    const char* name;
    std::function<void()> run;
  } kernels[] = {
      {"RGB to Lab", [&] { TransformImageColorspace{TransformImageColorspace::RgbToLab}(rgba, lab, never); }},
      {"Lab to RGB", [&] { TransformImageColorspace{TransformImageColorspace::LabToRgb}(lab, rgba, never); }},
      {"float to bytes", [&] { ConvertImageColorType()(rgba, bytes, never); }},
      {"bytes to float", [&] { ConvertImageColorType()(bytes, rgba, never); }},
      {"quarter turn, RGBA", [&] { quarterTurn.Transform(rgbaTiles, rgbaTurned, never); }},
      {"quarter turn, float", [&] { quarterTurn.Transform(grey, greyTurned, never); }},
      {"bilateral grid", [&] { BilaterallyFilterImageLargeKernel(descriptor, 0.0f, 1.0f)(grey, smoothed, never); }},
      // One chunk of rows: the noise-reduction layer runs it on this thread.
      {"noise reduction", [&] {
         Image<Color4<float>> denoised(kWidth, 3);
         AdvancedNoiseFilter()(rgba, denoised, ConfigurationParameters(), 30, 0, NoNoiseProfiles(), never);
       }},
      {"codec bytes to RGBA, aligned", [&] { detail::Rgb8RowToRgba(rgb.data(), row.data(), kWidth); }},
      {"codec bytes to RGBA, unaligned", [&] { detail::Rgb8RowToRgba(rgb.data(), row.data() + 1, kWidth); }},
      {"codec RGBA to YUV", [&] {
         detail::RgbRowToYuv420(row.data(), kWidth, matrix, planeY.data(), planeU.data(), planeV.data());
       }},
      {"codec RGB bytes to YUV", [&] {
         detail::RgbRowToYuv420(reinterpret_cast<const Color3<unsigned char>*>(rgb.data()), kWidth, matrix,
                                planeY.data(), planeU.data(), planeV.data());
       }},
      {"codec YUV to RGBA", [&] {
         detail::YuvRowToRgb(planeY.data(), planeU.data(), planeV.data(), kWidth, true, matrix, row.data());
       }},
      {"codec YUV to RGB bytes", [&] {
         for (bool half : {false, true}) {
           detail::YuvRowToRgb(planeY.data(), planeU.data(), planeV.data(), kWidth, half, matrix,
                               reinterpret_cast<Color3<unsigned char>*>(rgb.data()));
         }
       }},
      {"codec YUV to 32-bit pixels", [&] {
         for (bool half : {false, true}) {
           detail::YuvRowToArgb32(planeY.data(), planeU.data(), planeV.data(), kWidth, half, matrix, words.data());
         }
       }},
      {"codec RGB bytes to 32-bit pixels", [&] { detail::Rgb8RowToArgb32(rgb.data(), words.data(), kWidth); }},
      {"codec RGBA to 32-bit pixels", [&] { detail::RgbaRowToArgb32(rgba.Row(0), words.data(), kWidth); }},
      {"codec 32-bit pixels to RGB bytes", [&] { detail::Argb32RowToRgb8(words.data(), rgb.data(), kWidth); }},
  };
  for (const auto& kernel : kernels) {
    SCOPED_TRACE(kernel.name);
    // Cleared before every kernel, so that a state left by the previous one, or by library code
    // run in between, is not blamed on this one. The trace is set up first to keep its own work
    // out of the measured stretch.
    ClearUpperVectorHalves();
    kernel.run();
    // The answer is an optional, and an empty one does not equal false, so a reading that fails at
    // this point fails the test too.
    EXPECT_EQ(UpperVectorHalvesInUse(), false);
  }
}

}  // namespace
}  // namespace LFE
