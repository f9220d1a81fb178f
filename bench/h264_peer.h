#pragma once

// The H.264 stack codec's yardstick: the same codec driven through
// libavcodec directly, with the settings our layer gives it, on frames
// converted beforehand (outside any timing).

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "lfe/filters/h264.h"

namespace KelvoBench {

struct AvFrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;

// Each image as the 4:2:0 frame our layer hands the codec.
inline std::vector<AvFramePtr> ConvertedI420Frames(
    const std::vector<std::shared_ptr<LFE::Image<LFE::Color3<unsigned char>>>>& stack) {
  std::vector<AvFramePtr> frames;
  for (const auto& image : stack) {
    AvFramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = image->Width() + image->Width() % 2;
    f->height = image->Height() + image->Height() % 2;
    if (av_frame_get_buffer(f.get(), 0) < 0) throw std::runtime_error("no frame buffer");
    LFE::detail::ToI420(*image, f->data, f->linesize);
    frames.push_back(std::move(f));
  }
  return frames;
}

inline void DrainH264Packets(AVCodecContext* c, AVPacket* packet, std::vector<char>& out) {
  while (avcodec_receive_packet(c, packet) == 0) {
    out.insert(out.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
}

// The frames in order at the quantiser, as our layer codes them.
inline std::vector<char> PeerEncodeH264(const std::vector<AvFramePtr>& frames, int quantiser) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = frames.front()->width;
  c->height = frames.front()->height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, 10};
  c->framerate = AVRational{10, 1};
  c->gop_size = 1;
  c->max_b_frames = 0;
  c->thread_count = 1;
  c->color_range = AVCOL_RANGE_JPEG;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_IEC61966_2_1;
  c->colorspace = AVCOL_SPC_UNSPECIFIED;
  c->chroma_sample_location = AVCHROMA_LOC_TOPLEFT;
  av_opt_set(c->priv_data, "preset", "veryfast", 0);
  av_opt_set(c->priv_data, "x264-params", "chromaloc=2", 0);
  av_opt_set_int(c->priv_data, "qp", quantiser, 0);
  if (avcodec_open2(c, codec, nullptr) < 0) throw std::runtime_error("encoder does not open");
  AVPacket* packet = av_packet_alloc();
  std::vector<char> out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i]->pts = static_cast<std::int64_t>(i);
    avcodec_send_frame(c, frames[i].get());
    DrainH264Packets(c, packet, out);
  }
  avcodec_send_frame(c, nullptr);
  DrainH264Packets(c, packet, out);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  return out;
}

// The quantiser our codec chose for a stream of `bytes` of these frames,
// found untimed: the finest at which the peer's stream is no longer.
inline int PeerQuantiserFor(const std::vector<AvFramePtr>& frames, std::size_t bytes) {
  int finer = 0;
  int coarser = 51;
  while (finer < coarser) {
    const int q = (finer + coarser) / 2;
    if (PeerEncodeH264(frames, q).size() <= bytes) {
      coarser = q;
    } else {
      finer = q + 1;
    }
  }
  return coarser;
}

}  // namespace KelvoBench
