#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "h264_peer.h"
#include "peer.h"
#include "turbojpeg_peer.h"
#include "lfe/filters/h264.h"
#include "lfe/filters/jpeg.h"
#include "util/log.h"

// The JPEG codec against TurboJPEG and the H.264 stack codec against the
// same codec driven through libavcodec directly, on 1080 x 1080 pictures,
// one thread, timed in the same iterations (peer.h). The machine is shared:
// every benchmark runs in repetitions and reports their median ratio.

namespace CodecsBench {

using Rgb8 = LFE::Image<LFE::Color3<unsigned char>>;
using Rgba = LFE::Image<LFE::Color4<float>>;

constexpr int kSide = 1080;
constexpr int kStackFrames = 24;
constexpr int kStackQuality = 250;

// Something like a refocused picture: smooth shading, a soft highlight that
// moves with `phase`, and a little fine texture.
Rgb8 Picture(int phase) {
  Rgb8 image(kSide, kSide);
  std::mt19937 rng(static_cast<unsigned>(phase) + 1);
  std::uniform_int_distribution<int> texture(-6, 6);
  const double cx = kSide * (0.35 + 0.01 * phase);
  const double cy = kSide * 0.5;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double blob = std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2.0 * 150 * 150));
      const double ripple = 20 * std::sin(x * 0.05 + phase * 0.2) * std::cos(y * 0.03);
      const double base[3] = {60 + 120.0 * x / kSide + 60 * blob + ripple, 50 + 100.0 * y / kSide + 80 * blob,
                              180 - 90.0 * (x + y) / (2 * kSide) - ripple};
      unsigned char c[3];
      for (int k = 0; k < 3; ++k) c[k] = static_cast<unsigned char>(std::clamp(base[k] + texture(rng), 0.0, 255.0));
      image(x, y) = LFE::Color3<unsigned char>(c[0], c[1], c[2]);
    }
  }
  return image;
}

Rgba ToFloat(const Rgb8& image) {
  Rgba out(image.Width(), image.Height());
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) out(x, y) = static_cast<LFE::Color4<float>>(image(x, y));
  }
  return out;
}

// A new stream per call, as ours.
void TurboEncode(const TjHandle& tj, const Rgb8& image) {
  TjStream stream;
  TurboCompress(tj, reinterpret_cast<const unsigned char*>(image.Row(0)), image.Width(), 3 * image.Stride(),
                image.Height(), TJPF_RGB, 90, stream);
  benchmark::DoNotOptimize(stream.data);
}

void TurboDecode(const TjHandle& tj, const std::vector<char>& stream, std::vector<unsigned char>& pixels) {
  TurboDecompress(tj, reinterpret_cast<const unsigned char*>(stream.data()), static_cast<unsigned long>(stream.size()),
                  pixels.data(), kSide, 3 * kSide, kSide, TJPF_RGB);
  benchmark::ClobberMemory();
}

void BM_JpegEncode8_VsTurboJpeg(benchmark::State& state) {
  const Rgb8 picture = Picture(0);
  const TjHandle tj(tjInitCompress());
  TimeAgainstPeer(
      state, 1.1, [&] { benchmark::DoNotOptimize(LFE::Jpeg::Encode(picture, 90, LFE::Subsampling420)); },
      [&] { TurboEncode(tj, picture); });
}
BENCHMARK(BM_JpegEncode8_VsTurboJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// Ours starts from the float image of the same picture and converts its
// pixels to 8 bits (times 255, clamped, rounded) before coding them; the peer
// codes the 8-bit picture as it is.
void BM_JpegEncodeFromFloat_VsTurboJpeg(benchmark::State& state) {
  const Rgb8 picture = Picture(0);
  const Rgba floats = ToFloat(picture);
  const TjHandle tj(tjInitCompress());
  TimeAgainstPeer(
      state, 1.5, [&] { benchmark::DoNotOptimize(LFE::Jpeg::Encode(floats, 90, LFE::Subsampling420)); },
      [&] { TurboEncode(tj, picture); });
}
BENCHMARK(BM_JpegEncodeFromFloat_VsTurboJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_JpegDecode8_VsTurboJpeg(benchmark::State& state) {
  const std::vector<char> stream = LFE::Jpeg::Encode(Picture(0), 90, LFE::Subsampling420);
  const TjHandle tj(tjInitDecompress());
  std::vector<unsigned char> pixels(3u * kSide * kSide);
  const int length = static_cast<int>(stream.size());
  TimeAgainstPeer(
      state, 1.1, [&] { benchmark::DoNotOptimize(LFE::Jpeg::DecodeRgb8x3(stream.data(), length)); },
      [&] { TurboDecode(tj, stream, pixels); });
}
BENCHMARK(BM_JpegDecode8_VsTurboJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// Ours converts the decoded bytes into a new float image (times 1/255,
// alpha 1); the peer decodes into 8-bit pixels and stops there.
void BM_JpegDecodeToFloat_VsTurboJpeg(benchmark::State& state) {
  const std::vector<char> stream = LFE::Jpeg::Encode(Picture(0), 90, LFE::Subsampling420);
  const TjHandle tj(tjInitDecompress());
  std::vector<unsigned char> pixels(3u * kSide * kSide);
  const int length = static_cast<int>(stream.size());
  TimeAgainstPeer(
      state, 1.5, [&] { benchmark::DoNotOptimize(LFE::Jpeg::DecodeRgb(stream.data(), length)); },
      [&] { TurboDecode(tj, stream, pixels); });
}
BENCHMARK(BM_JpegDecodeToFloat_VsTurboJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// H.264 through libavcodec directly: the settings of our codec layer, frames
// converted beforehand by our own conversion, stream and pictures kept in
// memory, nothing converted back.

std::vector<std::shared_ptr<Rgb8>> Stack() {
  std::vector<std::shared_ptr<Rgb8>> stack;
  for (int i = 0; i < kStackFrames; ++i) stack.push_back(std::make_shared<Rgb8>(Picture(i)));
  return stack;
}

int PeerDecode(const std::vector<char>& stream) {
  const AVCodec* codec = avcodec_find_decoder_by_name("h264");
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
  avcodec_open2(c, codec, nullptr);
  AVCodecParserContext* parser = av_parser_init(codec->id);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::uint8_t> padded(stream.begin(), stream.end());
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  int pictures = 0;
  const auto decode = [&](const AVPacket* p) {
    avcodec_send_packet(c, p);
    while (avcodec_receive_frame(c, frame) == 0) {
      ++pictures;
      av_frame_unref(frame);
    }
  };
  std::size_t at = 0;
  while (at < stream.size()) {
    std::uint8_t* out = nullptr;
    int outSize = 0;
    at += static_cast<std::size_t>(std::max(0, av_parser_parse2(parser, c, &out, &outSize, padded.data() + at,
                                                                static_cast<int>(stream.size() - at),
                                                                AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0)));
    if (outSize > 0) {
      packet->data = out;
      packet->size = outSize;
      decode(packet);
    }
  }
  std::uint8_t* out = nullptr;
  int outSize = 0;
  av_parser_parse2(parser, c, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (outSize > 0) {
    packet->data = out;
    packet->size = outSize;
    decode(packet);
  }
  decode(nullptr);
  packet->data = nullptr;
  packet->size = 0;
  av_frame_free(&frame);
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&c);
  return pictures;
}

// Ours takes the stack's RGB images and converts each into the codec's 4:2:0
// frame before coding it; the peer is handed frames converted beforehand,
// outside the timing, so the conversion is ours alone.
void BM_H264EncodeWithColourConversion_VsLibavcodec(benchmark::State& state) {
  SetLogLevel(kLogError);
  av_log_set_level(AV_LOG_ERROR);
  const auto stack = Stack();
  const std::vector<KelvoBench::AvFramePtr> frames = KelvoBench::ConvertedI420Frames(stack);
  // The quantiser ours searches for, found untimed. Ours also spends the
  // search.
  const int quantiser = KelvoBench::PeerQuantiserFor(frames, LFE::H264::Encode(stack, kStackQuality).size());
  std::size_t bytes = 0;
  TimeAgainstPeer(
      state, 1.1, [&] { bytes = LFE::H264::Encode(stack, kStackQuality).size(); },
      [&] { benchmark::DoNotOptimize(KelvoBench::PeerEncodeH264(frames, quantiser)); });
  state.counters["stream_kB"] = static_cast<double>(bytes) / 1000;
  state.counters["goal_ms"] = 750;
}
BENCHMARK(BM_H264EncodeWithColourConversion_VsLibavcodec)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// Ours converts every decoded 4:2:0 picture back into a new RGB image; the
// peer only decodes, its pictures left in the codec's frames.
void BM_H264DecodeWithColourConversion_VsLibavcodec(benchmark::State& state) {
  SetLogLevel(kLogError);
  av_log_set_level(AV_LOG_ERROR);
  const std::vector<char> stream = LFE::H264::Encode(Stack(), kStackQuality);
  TimeAgainstPeer(
      state, 1.3,
      [&] {
        std::vector<std::shared_ptr<Rgb8>> images;
        LFE::H264::Decode(stream.data(), static_cast<int>(stream.size()), images);
        if (images.size() != kStackFrames) throw std::runtime_error("frames lost");
      },
      [&] {
        if (PeerDecode(stream) != kStackFrames) throw std::runtime_error("frames lost");
      });
}
BENCHMARK(BM_H264DecodeWithColourConversion_VsLibavcodec)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace CodecsBench
