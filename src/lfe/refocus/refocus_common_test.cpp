/*
 * Drives the last stage of a render, which turns a linear work image into the finished output
 * tile, and checks it one step at a time. Most tests go through Run, which builds a configured
 * Pipeline, prepares it with initFinalImagePipeline and then calls finalImagePipeline on a copy of
 * the input. The expected pixels come from closed formulas, from a second run that differs in
 * known settings, or from RefocusTest::Reference. Configuration errors are checked by the exact
 * text of the exception. The prepare call comes before the final call in each render here.
 */
#include "lfe/refocus/refocus_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lfe/filters/image_adjustments.h"
#include "lfe/foundation/aperture.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/sparse_function.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/foundation/noise_profile_provider.h"
#include "lfe/refocus/refocus_test_support.h"

namespace LFE {
namespace {

using RefocusTest::kNeverCancel;

// Wraps a null pointer, so no flag owned by the test stands behind the status.
ThreadStatusBoolPtr Status() { return ThreadStatusBoolPtr(nullptr); }

// The pipeline's curves, reachable from the tests.
class Pipeline : public RefocusCommon {
 public:
  // Configuring in the constructor lets the tests hold the object as const from then on. It also
  // means that Tone() can be read at once, as the spline test does without calling
  // initFinalImagePipeline.
  Pipeline(const SizeI& size, float lambda, const ConfigurationParameters& parameters)
      : RefocusCommon(size, lambda, CircularAperture(1.0f)) {
    Configure(parameters);
  }
  const SparseFunction& Tone() const { return *toneCurve; }
  float UsmAmount() const { return usmAmount; }
};

using RefocusTest::Defaults;

// The engine is the only state, so one seed gives one sequence, and two calls of Work with equal
// arguments return equal images.
class UniformFloats {
 public:
  explicit UniformFloats(unsigned seed) : engine(seed) {}
  // The distribution is built anew for each call, so the range may change from call to call
  // without disturbing the engine's sequence.
  float operator()(float a, float b) { return std::uniform_real_distribution<float>(a, b)(engine); }

 private:
  std::mt19937 engine;
};

// Colours in [-0.1, 1.2] with a weight of 1: the clamps have work to do.
Image<Color4<float>> Work(int w, int h, unsigned seed = 3) {
  UniformFloats rand(seed);
  Image<Color4<float>> image(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The compiler may evaluate the three calls in any order. A test can therefore rely on the
      // range of the values, but not on a certain value in a certain channel.
      image(x, y) = Color4<float>(rand(-0.1f, 1.2f), rand(-0.1f, 1.2f), rand(-0.1f, 1.2f), 1.0f);
    }
  }
  return image;
}

// The light field `lf` comes from the base class. Run is static, so it can only use `lf` because
// that is static too.
class FinalPipelineTest : public RefocusTest::TallPictureTest {
 protected:

  // The tile (8, 6, 24, 20) of a 40 x 32 work image covering the whole output.
  static Image<Color4<float>> Run(const ConfigurationParameters& parameters, const Image<Color4<float>>& input) {
    const SizeI size(40, 32);
    const Pipeline pipeline(size, 1.0f, parameters);
    pipeline.initFinalImagePipeline(*lf);
    // The pipeline gets a copy, so whatever it does to the work image leaves `input` as it was for
    // the comparisons that follow.
    std::unique_ptr<Image<Color4<float>>> work(input.Clone());
    Image<Color4<float>> output(24, 20);
    auto status = Status();
    // The first region is the tile to write, the second the area the work image covers. The output
    // pixel (0, 0) is therefore work pixel (8, 6), and the last one, (23, 19), is work pixel (31,
    // 25).
    pipeline.finalImagePipeline(*lf, OutputRegion(size, RectangleI(8, 6, 24, 20)), OutputRegion(size), *work, output,
                                NoNoiseProfiles(), status, nullptr);
    return output;
  }

  // Cuts out the same rectangle that Run renders, so the two can be compared pixel by pixel. The
  // offset and the size must change together with those in Run.
  static Image<Color4<float>> Crop(const Image<Color4<float>>& image) {
    Image<Color4<float>> crop(24, 20);
    image.CopyTo(8, 6, crop, kNeverCancel);
    return crop;
  }

};

// Walks over the size of `a`, so `b` must be at least as large. Passing 3 for `channels` leaves
// the weight out of the comparison.
double MaxChannelDifference(const Image<Color4<float>>& a, const Image<Color4<float>>& b, int channels = 4) {
  double worst = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      for (int k = 0; k < channels; ++k) worst = std::max(worst, std::fabs(double(a(x, y)[k]) - b(x, y)[k]));
    }
  }
  return worst;
}

TEST_F(FinalPipelineTest, BypassKeepsOnlyTheClampsTheColourMatrixAndTheCrop) {
  ConfigurationParameters p = Defaults();
  p.BypassFinalPipeline = true;
  const Image<Color4<float>> input = Work(40, 32);
  // The upper bound of the fourth channel is 0, so the clamp also removes the weight: (-0.05,
  // 1.15, 0.5, 1) becomes (0, 1, 0.5, 0).
  Image<Color4<float>> clamped(40, 32);
  // The camera's matrix is the identity: clamp, matrix, clamp is one clamp.
  ClampImage(Color4<float>(0, 0, 0, 0), Color4<float>(1, 1, 1, 0))(input, clamped, kNeverCancel);
  EXPECT_LT(MaxChannelDifference(Run(p, input), Crop(clamped)), 1e-6);
  // Without the clamps the weight and the out-of-range values stay.
  p.NoClamp = true;
  EXPECT_LT(MaxChannelDifference(Run(p, input), Crop(input)), 1e-6);
}

TEST_F(FinalPipelineTest, EachStepOfTheDefaultSequenceSwitchesOnItsOwn) {
  const Image<Color4<float>> input = Work(40, 32);
  const Image<Color4<float>> full = Run(Defaults(), input);
  // Every switch changes the result; the fourth channel ends at 0.
  struct Switch {
    const char* name;
    void (*apply)(ConfigurationParameters&);
  };
  const Switch switches[] = {
      {"no noise filter", [](ConfigurationParameters& p) { p.NoiseReduction = false; }},
      {"no unsharp mask", [](ConfigurationParameters& p) { p.UsmAmountVsGain = std::vector<ParamVsGain>{{1, 0}}; }},
      {"no tone curve", [](ConfigurationParameters& p) { p.ApplyToneCurve = false; }},
      {"no saturation", [](ConfigurationParameters& p) { p.Saturation = 1.0f; }},
      {"brightness", [](ConfigurationParameters& p) { p.Brightness = 0.2f; }},
      {"contrast", [](ConfigurationParameters& p) { p.Contrast = 1.4f; }},
      {"HDTV gamma", [](ConfigurationParameters& p) { p.OutputGamma = GammaFunctionType::HDTV; }},
      {"no gamma", [](ConfigurationParameters& p) { p.OutputGamma = GammaFunctionType::None; }},
      {"sharpening in RGB", [](ConfigurationParameters& p) { p.WorkingColorSpace = ColorSpace{0}; }},
  };
  for (const Switch& s : switches) {
    // Starts from the defaults for each switch, so that the edits do not add up and a difference
    // belongs to one switch alone.
    ConfigurationParameters p = Defaults();
    s.apply(p);
    const Image<Color4<float>> out = Run(p, input);
    // One channel of one pixel that moves by more than 1e-3 is enough. The fourth channel is left
    // out here because it is checked to be exactly 0 below.
    EXPECT_GT(MaxChannelDifference(out, full, 3), 1e-3) << s.name;
    for (int y = 0; y < out.Height(); ++y) {
      for (int x = 0; x < out.Width(); ++x) ASSERT_EQ(out(x, y)[3], 0.0f) << s.name;
    }
  }
}

TEST_F(FinalPipelineTest, TheGammaStepsMatchTheirFormulas) {
  const Image<Color4<float>> input = Work(40, 32);
  ConfigurationParameters linear = Defaults();
  // A run without gamma yields what the gamma step receives, so applying the formula to it gives
  // the expected output of the full run.
  linear.OutputGamma = GammaFunctionType::None;
  const Image<Color4<float>> plain = Run(linear, input);
  struct Case {
    GammaFunctionType type;
    double (*f)(double);
  };
  // At x = 0.5 the first formula gives about 0.735 and the second about 0.706, far enough apart
  // for the 5e-3 tolerance to tell the two curves from each other.
  const Case cases[] = {
      {GammaFunctionType::SRGB, [](double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; }},
      {GammaFunctionType::HDTV, [](double x) { return x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099; }},
  };
  for (const Case& c : cases) {
    ConfigurationParameters p = Defaults();
    p.OutputGamma = c.type;
    const Image<Color4<float>> out = Run(p, input);
    double worst = 0;
    for (int y = 0; y < out.Height(); ++y) {
      for (int x = 0; x < out.Width(); ++x) {
        for (int k = 0; k < 3; ++k) {
          // The formulas are meant for values from 0 to 1, so the linear result is brought into
          // that range before they are applied.
          const double v = std::clamp(double(plain(x, y)[k]), 0.0, 1.0);
          worst = std::max(worst, std::fabs(out(x, y)[k] - c.f(v)));
        }
      }
    }
    // The curve is tabulated for the call: a few thousandths at most.
    EXPECT_LT(worst, 5e-3) << int(c.type);
  }
}

TEST_F(FinalPipelineTest, TheToneCurveIsTheNaturalSplineThroughTheSortedPoints) {
  const Pipeline pipeline(SizeI(8, 8), 0.0f, Defaults());
  std::ostringstream points, positions;
  // Kept in a named variable because the cast in the loop yields a reference into it, which has to
  // stay valid while the loop runs.
  const ConfigurationParameters defaults = Defaults();
  for (const ParamSparseFunctionPair& p : static_cast<const std::vector<ParamSparseFunctionPair>&>(defaults.ToneCurve)) {
    // The separator is left out only while the stream is still empty, which gives one flat list:
    // x0,y0,x1,y1 and so on.
    points << (points.tellp() > 0 ? "," : "") << p.x << "," << p.y;
  }
  std::vector<float> t;
  // This makes 41 positions from 0 to 1 inclusive, 0.025 apart, so both ends of the curve are
  // checked.
  for (int i = 0; i <= 40; ++i) t.push_back(static_cast<float>(i) / 40.0f);
  for (float v : t) positions << (positions.tellp() > 0 ? "," : "") << v;
  // The numbers travel as text with the stream's default six significant digits. The tolerance of
  // 1e-4 leaves room for that rounding.
  const std::vector<float> expected = RefocusTest::Reference({"spline", points.str(), positions.str()});
  ASSERT_EQ(expected.size(), t.size());
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(pipeline.Tone()(t[i]), expected[i], 1e-4) << t[i];
}

TEST_F(FinalPipelineTest, TestChartModeGivesTheStretchedGreyChart) {
  // Two grey levels with noise: a dark and a bright peak.
  UniformFloats rand(5);
  Image<Color4<float>> input(40, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 40; ++x) {
      // The tile starts at column 8 and is 24 wide, so it shows 12 columns of each level. The
      // noise of 0.02 gives each peak some width without letting the two overlap.
      const float g = (x < 20 ? 0.2f : 0.7f) + rand(-0.02f, 0.02f);
      input(x, y) = Color4<float>(g * 0.9f, g, g * 1.1f, 1.0f);
    }
  }
  RawTest::TempFolder folder;
  const std::string in = (folder.Path() / "in.f32").string();
  ConfigurationParameters p = Defaults();
  p.TestChartMode = true;
  p.ApplyToneCurve = false;
  const Image<Color4<float>> out = Run(p, input);
  // Without clamps, tone steps or gamma, the chart comes from the work
  // image's green after the noise filter and the unsharp mask: compare with
  // the transcription on the pipeline's own pre-chart image.
  ConfigurationParameters before = p;
  before.TestChartMode = false;
  before.NoClamp = true;
  before.Saturation = 1.0f;
  before.OutputGamma = GammaFunctionType::None;
  const Image<Color4<float>> pre = Run(before, input);
  // Four floats for each of the 24 x 20 pixels make 7680 bytes.
  std::string bytes(sizeof(float) * 4 * 24 * 20, '\0');
  for (int y = 0; y < 20; ++y) {
    // Relies on a pixel being four packed floats. Rows follow each other without padding, so pixel
    // (1, 1) starts at byte 16 * 25 = 400.
    for (int x = 0; x < 24; ++x) std::memcpy(&bytes[sizeof(float) * 4 * (y * 24 + x)], &pre(x, y), 16);
  }
  RawTest::WriteFile(in, bytes);
  const Image<Color4<float>> expected = RefocusTest::ToImage(RefocusTest::Reference({"chart", in, "24", "20"}), 24, 20);
  EXPECT_LT(MaxChannelDifference(out, expected), 1e-5);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 24; ++x) {
      EXPECT_EQ(out(x, y)[0], out(x, y)[1]);
      EXPECT_EQ(out(x, y)[3], 0.0f);
    }
  }
  // Values outside every bin go to the first and the last one.
  Image<Color4<float>> odd(3, 2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float greens[] = {nan, -inf, inf, 1e30f, -1e30f, 0.5f};
  // Lays the six values out row by row on the 3 x 2 image: the entry with index 4 goes to pixel
  // (1, 1).
  for (int i = 0; i < 6; ++i) odd(i % 3, i / 3) = Color4<float>(0, greens[i], 0, 1);
  const Pipeline pipeline(SizeI(3, 2), 0.0f, p);
  auto status = Status();
  // Nothing is asserted about the resulting pixels; the call has to return normally for these
  // inputs. It is made directly, without initFinalImagePipeline.
  pipeline.setDynamicRangeForTestChart(odd, status);
}

TEST_F(FinalPipelineTest, TheMaskBlendsSharpenedAndUnsharpenedPixels) {
  const Image<Color4<float>> input = Work(40, 32);
  ConfigurationParameters p = Defaults();
  p.DepthEdgeSharpenMask = true;
  const SizeI size(40, 32);
  // The lambda captures `p` by reference, so each render uses the settings `p` holds at the moment
  // of the call. The assignments to `p` between the renders below depend on this.
  const auto render = [&](float maskValue, bool withMask) {
    const Pipeline pipeline(size, 1.0f, p);
    pipeline.initFinalImagePipeline(*lf);
    if (withMask) {
      auto mask = std::make_unique<Image<Color1<float>>>(40, 32);
      for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 40; ++x) (*mask)(x, y).v = maskValue;
      }
      // The pipeline takes ownership of the mask, which has the size of the work image.
      pipeline.SetSharpenMask(std::move(mask));
    }
    std::unique_ptr<Image<Color4<float>>> work(input.Clone());
    Image<Color4<float>> output(40, 32);
    auto status = Status();
    pipeline.finalImagePipeline(*lf, OutputRegion(size), OutputRegion(size), *work, output, NoNoiseProfiles(),
                                status, nullptr);
    return output;
  };
  ConfigurationParameters unsharpened = p;
  unsharpened.UsmAmountVsGain = std::vector<ParamVsGain>{{1, 0}};
  // The switch is on but no mask is supplied, and the result is the fully sharpened picture. A
  // mask of 0 has to reproduce it, while a mask of 1 has to give the unsharpened one.
  const Image<Color4<float>> sharp = render(0.0f, false);
  EXPECT_LT(MaxChannelDifference(render(0.0f, true), sharp), 1e-6);
  p = unsharpened;
  const Image<Color4<float>> soft = render(0.0f, false);
  // Restores the unsharp mask before the next renders; otherwise the mask of 1 would be compared
  // with a picture that was never sharpened at all.
  p = Defaults();
  p.DepthEdgeSharpenMask = true;
  EXPECT_LT(MaxChannelDifference(render(1.0f, true), soft), 1e-6);
  const Image<Color4<float>> half = render(0.5f, true);
  EXPECT_GT(MaxChannelDifference(half, sharp), 1e-4);
  EXPECT_GT(MaxChannelDifference(half, soft), 1e-4);
}

TEST_F(FinalPipelineTest, ErrorsOfTheConfigurationAndTheSizes) {
  const SizeI size(40, 32);
  // Returning normally counts as a failure, and so does a different message. An exception of
  // another type is not caught here and fails the test through the framework.
  const auto expectError = [](const std::function<void()>& f, const char* text) {
    try {
      f();
      ADD_FAILURE() << "no error, expected " << text;
    } catch (const LightfieldException& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  // Spatially varying sharpening does not work in Lab.
  ConfigurationParameters p = Defaults();
  p.SharpenAmount = 1.0f;
  const std::vector<std::shared_ptr<IFunction>> kernels = {std::make_shared<GaussianFunction>(1.0f, 2.0f)};
  // Reads `p` at the time of the call, so the same lambda fails in Lab and runs once the working
  // colour space has been changed below.
  const auto varying = [&](const SizeI& indexSize) {
    const Pipeline pipeline(size, 1.0f, p);
    pipeline.initFinalImagePipeline(*lf);
    Image<Color1<unsigned short>> index(indexSize);
    // An index of 0 everywhere selects the only kernel in the list for each pixel.
    index.Zero(kNeverCancel);
    auto status = Status();
    pipeline.setVariablySharpenImage(kernels, index, status);
    std::unique_ptr<Image<Color4<float>>> work(Work(40, 32).Clone());
    pipeline.finalImagePipeline(*lf, OutputRegion(size), OutputRegion(size), *work, *work, NoNoiseProfiles(),
                                status, nullptr);
  };
  expectError([&] { varying(size); }, "Invalid color type (0032)");
  // The settings still ask for Lab here, so this also shows that the wrong size is reported before
  // the colour space.
  expectError([&] { varying(SizeI(8, 8)); }, "Buffer size mismatch (0031)");
  p.WorkingColorSpace = ColorSpace{0};
  varying(size);  // in RGB it runs
  // Curves without points cannot be evaluated.
  const auto emptied = [&](void (*edit)(ConfigurationParameters&)) {
    ConfigurationParameters q = Defaults();
    edit(q);
    const Pipeline pipeline(size, 1.0f, q);
    // Goes no further than the preparation, so a curve without points has to be reported before a
    // pixel is processed.
    pipeline.initFinalImagePipeline(*lf);
  };
  expectError([&] { emptied([](ConfigurationParameters& q) { q.UsmAmountVsGain = std::vector<ParamVsGain>{}; }); },
              "Invalid function (0100)");
  expectError([&] { emptied([](ConfigurationParameters& q) { q.NoiseStrengthVsGain = std::vector<ParamVsGain>{}; }); },
              "Invalid function (0100)");
  expectError(
      [&] {
        emptied([](ConfigurationParameters& q) { q.UsmRadiusScaleCurve = std::vector<ParamSparseFunctionPair>{}; });
      },
      "Invalid function (0100)");
  // With the variation by lambda turned off the radius curve is not evaluated, so leaving it empty
  // must not throw. An exception here would end the test.
  emptied([](ConfigurationParameters& q) {
    q.UsmVaryWithLambda = false;
    q.UsmRadiusScaleCurve = std::vector<ParamSparseFunctionPair>{};
  });
  // A mask of another size than the work image.
  ConfigurationParameters masked = Defaults();
  masked.DepthEdgeSharpenMask = true;
  const Pipeline pipeline(size, 1.0f, masked);
  pipeline.initFinalImagePipeline(*lf);
  // The mask is one column too narrow. It is handed over outside expectError, so the setter has to
  // accept it and the error has to come from finalImagePipeline.
  pipeline.SetSharpenMask(std::make_unique<Image<Color1<float>>>(39, 32));
  expectError(
      [&] {
        std::unique_ptr<Image<Color4<float>>> work(Work(40, 32).Clone());
        auto status = Status();
        pipeline.finalImagePipeline(*lf, OutputRegion(size), OutputRegion(size), *work, *work,
                                    NoNoiseProfiles(), status, nullptr);
      },
      "Buffer size mismatch (0008)");
}

}  // namespace
}  // namespace LFE
