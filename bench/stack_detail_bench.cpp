// What the picture view and the export keep of the engine's detail: the
// two-plane picture of the test camera, with its all-in-focus truth, refocused
// at a spread of lambdas that holds both planes' own; the slices coded as the
// stored stack codes them (in a shuffled order, as tiles finish), decoded,
// and written as the export writes a JPEG (the writer's default quality).
// Reported for each plane at its own lambda: the correlation of the fine
// detail (a band of the luma at the lenslets' scale) with the truth's inside
// the plane, for the slice in memory, and the lowest of five coding orders
// for the stored slice and the exported image. No timing goal: the figures
// are the result.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lfe/filters/h264.h"
#include "lfe/foundation/aperture.h"
#include "lfe/lfp/stack_image_traits.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/refocus/refocus_blended.h"
#include "task_bench_support.h"

namespace StackDetailBench {

using Rgb8 = LFE::Image<LFE::Color3<unsigned char>>;

// Half the stored stacks' side, with the quality scaled to give each pixel
// the bits it gets at the full side and the default quality (250).
constexpr int kSide = 540;
constexpr int kQuality = 250 * kSide * kSide / (1080 * 1080);
constexpr int kSensor = 480;
// The fine detail: the band between two blurs (standard deviations in
// pixels). Finer than a lenslet (about 11 pixels at this side) a refocused
// image holds the lenslets' grid rather than the scene, so the band's fine
// end leaves the grid out and its coarse end is a lenslet.
constexpr double kGridBlur = 3.0;
constexpr double kDetailBlur = 11.0;

struct PlaneBox {
  float lambda;
  double x0, y0, x1, y1;
};
// Inside each near plane, in normalised coordinates.
constexpr PlaneBox kPlanes[] = {{-5.0f, 0.09, 0.17, 0.41, 0.87}, {1.0f, 0.59, 0.17, 0.91, 0.87}};

using Plane = std::vector<double>;  // kSide x kSide

Plane Luma(const QImage& image) {
  Plane out(std::size_t(kSide) * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) out[std::size_t(y) * kSide + x] = qGray(image.pixel(x, y));
  return out;
}

// The truth's luma at the output side (bilinear over the sensor's raster),
// brought from linear light to the display's curve as the images are.
Plane TruthLuma(const std::string& stem) {
  std::ifstream in(stem + ".aif.f32", std::ios::binary);
  std::vector<float> rgb(std::size_t(kSensor) * kSensor * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size() * sizeof(float))))
    throw std::runtime_error("no truth");
  const auto at = [&](int x, int y) {
    x = std::clamp(x, 0, kSensor - 1);
    y = std::clamp(y, 0, kSensor - 1);
    const float* p = &rgb[(std::size_t(y) * kSensor + x) * 3];
    return std::pow(std::max(0.0, 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]), 1 / 2.2);
  };
  Plane out(std::size_t(kSide) * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double sx = (x + 0.5) * kSensor / kSide - 0.5;
      const double sy = (y + 0.5) * kSensor / kSide - 0.5;
      const int ix = int(std::floor(sx));
      const int iy = int(std::floor(sy));
      const double fx = sx - ix;
      const double fy = sy - iy;
      out[std::size_t(y) * kSide + x] = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
                                        fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
    }
  }
  return out;
}

Plane Blurred(const Plane& plane, double sigma) { return LFE::RawTest::Blurred(plane, kSide, kSide, sigma); }

Plane FineDetail(const Plane& plane) {
  const Plane fine = Blurred(plane, kGridBlur);
  const Plane coarse = Blurred(plane, kDetailBlur);
  Plane out(plane.size());
  for (std::size_t i = 0; i < plane.size(); ++i) out[i] = fine[i] - coarse[i];
  return out;
}

double Correlation(const Plane& a, const Plane& b, const PlaneBox& box) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int y = int(box.y0 * kSide); y < int(box.y1 * kSide); ++y) {
    for (int x = int(box.x0 * kSide); x < int(box.x1 * kSide); ++x) {
      const double u = a[std::size_t(y) * kSide + x];
      const double v = b[std::size_t(y) * kSide + x];
      sa += u;
      sb += v;
      saa += u * u;
      sbb += v * v;
      sab += u * v;
      ++n;
    }
  }
  const double cov = sab / n - sa / n * sb / n;
  return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
}

QImage Exported(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "jpeg")) throw std::runtime_error("jpeg not written");
  QImage back;
  if (!back.loadFromData(bytes, "jpeg")) throw std::runtime_error("jpeg not read");
  return back.convertToFormat(QImage::Format_RGB32);
}

void BM_StoredStackDetail(benchmark::State& state) {
  SetLogLevel(kLogError);
  const LFE::RawTest::GeneratedPicture& picture = LFE::RawTest::Generated(
      kSensor, kSensor,
      {"--plane=-5:rect:0.04,0.12,0.46,0.92", "--plane=1:rect:0.54,0.12,0.96,0.92", "--plane=4:full"});
  const KelvoBench::Refocusable r = KelvoBench::MakeRefocusable(picture);
  const Plane truth = FineDetail(TruthLuma(picture.stem));
  // Lambdas a step apart from -7 to 6, both planes' among them.
  std::vector<float> lambdas;
  for (int i = -7; i <= 6; ++i) lambdas.push_back(float(i));
  const LFE::HexAperture hex(r.lightfield->Logic().NominalApertureFraction(), r.lightfield->Model().Rotation(),
                             false);
  const LFE::ImageAperture aperture(hex, LFE::SizeI(128, 128));
  const NoiseProfileProvider profiles;
  LFE::ThreadStatusBoolPtr never(nullptr);
  std::vector<QImage> slices;
  for (const float lambda : lambdas) {
    LFE::Image<LFE::Color4<float>> out(kSide, kSide);
    LFE::RefocusBlended(LFE::SizeI(kSide, kSide), aperture, lambda)(*r.lightfield, *r.depth->state, 0, 0, out,
                                                                    profiles, never);
    slices.push_back(LFEIO::ToQImage(out).convertToFormat(QImage::Format_RGB32));
  }
  // Five runs: the slices coded in the order of each, as tiles finish. The
  // lowest of the runs is reported for the stored slice and the export.
  std::vector<std::size_t> order(lambdas.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  double blockBytes = 0;
  for (const PlaneBox& box : kPlanes) {
    const std::string plane = box.lambda < 0 ? "back" : "front";
    state.counters["stored_" + plane] = 1;
    state.counters["export_" + plane] = 1;
  }
  for (unsigned run = 0; run < 5; ++run) {
    std::mt19937 random(run + 1);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<std::shared_ptr<Rgb8>> frames;
    for (const std::size_t i : order) frames.push_back(LFEIO::ToLfeImage(slices[i]));
    std::vector<char> stream;
    if (run == 0) {
      for (auto _ : state) stream = LFE::H264::Encode(frames, kQuality);
    } else {
      stream = LFE::H264::Encode(frames, kQuality);
    }
    blockBytes = std::max(blockBytes, double(stream.size()));
    std::vector<std::shared_ptr<Rgb8>> decoded;
    LFE::H264::Decode(stream.data(), int(stream.size()), decoded);
    if (decoded.size() != frames.size()) throw std::runtime_error("frames lost");
    for (const PlaneBox& box : kPlanes) {
      const std::size_t own = std::size_t(std::find(lambdas.begin(), lambdas.end(), box.lambda) - lambdas.begin());
      const std::size_t k = std::size_t(std::find(order.begin(), order.end(), own) - order.begin());
      const QImage stored = LFEIO::ToQImage(*decoded[k]).convertToFormat(QImage::Format_RGB32);
      const std::string plane = box.lambda < 0 ? "back" : "front";
      state.counters["memory_" + plane] = Correlation(FineDetail(Luma(slices[own])), truth, box);
      auto& storedLowest = state.counters["stored_" + plane];
      storedLowest = std::min<double>(storedLowest, Correlation(FineDetail(Luma(stored)), truth, box));
      auto& exportLowest = state.counters["export_" + plane];
      exportLowest = std::min<double>(exportLowest, Correlation(FineDetail(Luma(Exported(stored))), truth, box));
    }
  }
  state.counters["block_kB_largest"] = blockBytes / 1024;
}
BENCHMARK(BM_StoredStackDetail)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace StackDetailBench
