// What the picture view and the export keep of the engine's detail at the
// camera's own sensor size: the test camera's full-size two-plane picture,
// with its all-in-focus truth, refocused into 1080 px slices at a spread of
// lambdas that holds both planes' own; the slices coded as the stored stack
// codes them (at the files' quality, in a shuffled order, as tiles finish),
// decoded, and written as the export writes a JPEG (the writer's default
// quality). Reported for each plane at its own lambda: the correlation of the
// fine detail (a band of the luma below a lenslet's size) with the truth's
// inside the plane, for the slice in memory, and the lowest of five
// coding orders for the stored slice and the exported image; the largest
// block, its bytes a slice, and the planes' own slices' PSNR against memory.
// The goals: every stored slice within 0.02 of memory, the block at most
// 2.5 MB. Then the coding of the same slices is timed against the same codec
// driven through libavcodec at the quantiser ours chose (goal 1.3): ours
// also converts the colours and chooses the quantiser.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "h264_peer.h"
#include "peer.h"
#include "lfe/filters/h264.h"
#include "lfe/foundation/aperture.h"
#include "lfe/foundation/configuration.h"
#include "lfe/lfp/stack_image_traits.h"
#include "lfe/raw/raw_test_support.h"
#include "lfe/refocus/refocus_blended.h"
#include "task_bench_support.h"

namespace StackDetailBench {

using Rgb8 = LFE::Image<LFE::Color3<unsigned char>>;

// The camera's sensor and the stored stacks' side.
constexpr int kSensor = 3280;
constexpr int kSide = 1080;
// The fine detail: the band between two blurs (standard deviations in
// pixels of the slice). A lenslet spans about 3.3 pixels of a slice at this
// sensor size, the planes' checks 8 to 20: the band holds the finest
// structure the engine resolves, which is what a coarse coding loses first.
constexpr double kFineBlur = 0.7;
constexpr double kCoarseBlur = 2.0;
constexpr unsigned kOrders = 5;

struct PlaneBox {
  float lambda;
  const char* name;
  double x0, y0, x1, y1;
};
// Inside each near plane, in normalised coordinates.
constexpr PlaneBox kPlanes[] = {{-5.0f, "back", 0.09, 0.17, 0.41, 0.87}, {1.0f, "front", 0.59, 0.17, 0.91, 0.87}};

using Plane = std::vector<double>;  // kSide x kSide

Plane Luma(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  Plane out(std::size_t(kSide) * kSide);
  for (int y = 0; y < kSide; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < kSide; ++x) out[std::size_t(y) * kSide + x] = qGray(row[x]);
  }
  return out;
}

// The truth's luma at the slice's side: each slice pixel the mean of the
// sensor pixels under it, brought from linear light to the display's curve
// as the images are.
Plane TruthLuma(const std::string& stem) {
  const std::vector<float> rgb = LFE::RawTest::ReadRaster<float>(stem + ".aif.f32");
  if (rgb.size() != std::size_t(kSensor) * kSensor * 3) throw std::runtime_error("no truth");
  std::vector<double> linear(std::size_t(kSensor) * kSensor);
  for (std::size_t i = 0; i < linear.size(); ++i) {
    linear[i] = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2];
  }
  Plane out(std::size_t(kSide) * kSide);
  for (int y = 0; y < kSide; ++y) {
    const int y0 = y * kSensor / kSide;
    const int y1 = std::max(y0 + 1, (y + 1) * kSensor / kSide);
    for (int x = 0; x < kSide; ++x) {
      const int x0 = x * kSensor / kSide;
      const int x1 = std::max(x0 + 1, (x + 1) * kSensor / kSide);
      double sum = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) sum += linear[std::size_t(sy) * kSensor + sx];
      out[std::size_t(y) * kSide + x] = std::pow(std::max(0.0, sum / ((y1 - y0) * (x1 - x0))), 1 / 2.2);
    }
  }
  return out;
}

Plane FineDetail(const Plane& plane) {
  Plane fine = LFE::RawTest::Blurred(plane, kSide, kSide, kFineBlur);
  const Plane coarse = LFE::RawTest::Blurred(plane, kSide, kSide, kCoarseBlur);
  for (std::size_t i = 0; i < plane.size(); ++i) fine[i] -= coarse[i];
  return fine;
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

double Psnr(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int r = 0; r < kSide; ++r) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
    for (int c = 0; c < kSide; ++c) {
      const double dr = qRed(p[c]) - qRed(q[c]);
      const double dg = qGreen(p[c]) - qGreen(q[c]);
      const double db = qBlue(p[c]) - qBlue(q[c]);
      sum += dr * dr + dg * dg + db * db;
    }
  }
  const double mse = sum / (3.0 * kSide * kSide);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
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

// The picture (made once and cached like the test camera's other pictures)
// and its slices in memory.
struct Slices {
  std::vector<float> lambdas;
  std::vector<QImage> images;
  Plane truth;
};

const Slices& FullSizeSlices() {
  static const Slices slices = [] {
    const LFE::RawTest::GeneratedPicture& picture = LFE::RawTest::Generated(
        kSensor, kSensor,
        {"--plane=-5:rect:0.04,0.12,0.46,0.92", "--plane=1:rect:0.54,0.12,0.96,0.92", "--plane=4:full"});
    const KelvoBench::Refocusable r = KelvoBench::MakeRefocusable(picture);
    Slices s;
    s.truth = FineDetail(TruthLuma(picture.stem));
    // Eleven lambdas, as many as the application's stacks of such a picture
    // hold, both planes' and the back plane's among them.
    for (int i = 0; i < 11; ++i) s.lambdas.push_back(-8.0f + 1.5f * float(i));
    const LFE::HexAperture hex(r.lightfield->Logic().NominalApertureFraction(), r.lightfield->Model().Rotation(),
                               false);
    const LFE::ImageAperture aperture(hex, LFE::SizeI(128, 128));
    const NoiseProfileProvider profiles;
    LFE::ThreadStatusBoolPtr never(nullptr);
    for (const float lambda : s.lambdas) {
      LFE::Image<LFE::Color4<float>> out(kSide, kSide);
      LFE::RefocusBlended(LFE::SizeI(kSide, kSide), aperture, lambda)(*r.lightfield, *r.depth->state, 0, 0, out,
                                                                      profiles, never);
      s.images.push_back(LFEIO::ToQImage(out).convertToFormat(QImage::Format_RGB32));
    }
    return s;
  }();
  return slices;
}

// The slice at the plane's own lambda.
std::size_t Own(const Slices& s, const PlaneBox& box) {
  return std::size_t(std::find(s.lambdas.begin(), s.lambdas.end(), box.lambda) - s.lambdas.begin());
}

void BM_StoredStackDetailAtFullSize(benchmark::State& state) {
  SetLogLevel(kLogError);
  av_log_set_level(AV_LOG_ERROR);
  const Slices& s = FullSizeSlices();
  const int quality = LFE::Configuration::GetDefaultConfiguration().StackVideoQuality;
  std::vector<std::size_t> order(s.lambdas.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  double blockBytes = 0;
  double lowestPsnr = 99;
  for (const PlaneBox& box : kPlanes) {
    const std::string plane = box.name;
    state.counters["memory_" + plane] = Correlation(FineDetail(Luma(s.images[Own(s, box)])), s.truth, box);
    state.counters["stored_" + plane] = 1;
    state.counters["export_" + plane] = 1;
  }
  std::vector<std::shared_ptr<Rgb8>> lambdaOrder;
  for (const QImage& image : s.images) lambdaOrder.push_back(LFEIO::ToLfeImage(image));
  for (unsigned run = 0; run < kOrders; ++run) {
    std::mt19937 random(run + 1);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<std::shared_ptr<Rgb8>> frames;
    for (const std::size_t i : order) frames.push_back(lambdaOrder[i]);
    const std::vector<char> stream = LFE::H264::Encode(frames, quality);
    if (stream.size() > std::size_t(quality) * frames.size() * 2048) throw std::runtime_error("over the cap");
    blockBytes = std::max(blockBytes, double(stream.size()));
    std::vector<std::shared_ptr<Rgb8>> decoded;
    LFE::H264::Decode(stream.data(), int(stream.size()), decoded);
    if (decoded.size() != frames.size()) throw std::runtime_error("frames lost");
    for (const PlaneBox& box : kPlanes) {
      const std::size_t own = Own(s, box);
      const std::size_t k = std::size_t(std::find(order.begin(), order.end(), own) - order.begin());
      const QImage stored = LFEIO::ToQImage(*decoded[k]).convertToFormat(QImage::Format_RGB32);
      lowestPsnr = std::min(lowestPsnr, Psnr(stored, s.images[own]));
      const std::string plane = box.name;
      auto& storedLowest = state.counters["stored_" + plane];
      storedLowest = std::min<double>(storedLowest, Correlation(FineDetail(Luma(stored)), s.truth, box));
      auto& exportLowest = state.counters["export_" + plane];
      exportLowest = std::min<double>(exportLowest, Correlation(FineDetail(Luma(Exported(stored))), s.truth, box));
    }
  }
  // The coding timed against the peer on the lambda order's frames.
  const std::size_t ours = LFE::H264::Encode(lambdaOrder, quality).size();
  const std::vector<KelvoBench::AvFramePtr> peerFrames = KelvoBench::ConvertedI420Frames(lambdaOrder);
  const int quantiser = KelvoBench::PeerQuantiserFor(peerFrames, ours);
  TimeAgainstPeer(
      state, 1.3, [&] { benchmark::DoNotOptimize(LFE::H264::Encode(lambdaOrder, quality)); },
      [&] { benchmark::DoNotOptimize(KelvoBench::PeerEncodeH264(peerFrames, quantiser)); });
  state.counters["block_kB_largest"] = blockBytes / 1000;
  state.counters["block_kB_goal"] = 2500;
  state.counters["slice_kB"] = blockBytes / 1000 / double(s.lambdas.size());
  state.counters["own_psnr_lowest"] = lowestPsnr;
  state.counters["quantiser"] = quantiser;
}
BENCHMARK(BM_StoredStackDetailAtFullSize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace StackDetailBench
