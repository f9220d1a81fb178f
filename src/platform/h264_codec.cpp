#include "platform/h264_codec.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace Platform {

namespace {

// The codec libraries are loaded on the first call that needs them, not
// with the program: they bring several dozen libraries of their own, which
// every start of the program (and of each test process) would otherwise map
// and relocate, while most runs never code a stack. The names carry the
// major versions compiled against, whose interface the headers describe.
constexpr char kCodecLibrary[] = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr char kUtilityLibrary[] = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);

// The entry points the layer calls, typed as the headers declare them.
struct CodecCalls {
  decltype(&::avcodec_find_encoder_by_name) findEncoder = nullptr;
  decltype(&::avcodec_find_decoder_by_name) findDecoder = nullptr;
  decltype(&::avcodec_alloc_context3) allocContext = nullptr;
  decltype(&::avcodec_free_context) freeContext = nullptr;
  decltype(&::avcodec_open2) open = nullptr;
  decltype(&::avcodec_send_frame) sendFrame = nullptr;
  decltype(&::avcodec_receive_packet) receivePacket = nullptr;
  decltype(&::avcodec_send_packet) sendPacket = nullptr;
  decltype(&::avcodec_receive_frame) receiveFrame = nullptr;
  decltype(&::av_packet_alloc) packetAlloc = nullptr;
  decltype(&::av_packet_free) packetFree = nullptr;
  decltype(&::av_packet_unref) packetUnref = nullptr;
  decltype(&::av_parser_init) parserInit = nullptr;
  decltype(&::av_parser_parse2) parserParse = nullptr;
  decltype(&::av_parser_close) parserClose = nullptr;
  decltype(&::av_frame_alloc) frameAlloc = nullptr;
  decltype(&::av_frame_free) frameFree = nullptr;
  decltype(&::av_frame_get_buffer) frameGetBuffer = nullptr;
  decltype(&::av_frame_make_writable) frameMakeWritable = nullptr;
  decltype(&::av_frame_unref) frameUnref = nullptr;
  decltype(&::av_log_default_callback) logDefault = nullptr;
  decltype(&::av_log_set_callback) logSetCallback = nullptr;
  decltype(&::av_opt_set) optSet = nullptr;
  decltype(&::av_pix_fmt_desc_get) pixFmtDesc = nullptr;
};

template <class F>
bool Resolve(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(dlsym(library, name));
  return into != nullptr;
}

// The codec's calls, loaded once for the process and kept to its end; null
// when a library or one of its calls is missing.
const CodecCalls* Codec() {
  static const CodecCalls* calls = [] () -> const CodecCalls* {
    void* codec = dlopen(kCodecLibrary, RTLD_NOW | RTLD_LOCAL);
    void* utility = codec != nullptr ? dlopen(kUtilityLibrary, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (utility == nullptr) return nullptr;
    static CodecCalls loaded;
    CodecCalls& c = loaded;
    const bool complete =
        Resolve(codec, "avcodec_find_encoder_by_name", c.findEncoder) &&
        Resolve(codec, "avcodec_find_decoder_by_name", c.findDecoder) &&
        Resolve(codec, "avcodec_alloc_context3", c.allocContext) &&
        Resolve(codec, "avcodec_free_context", c.freeContext) && Resolve(codec, "avcodec_open2", c.open) &&
        Resolve(codec, "avcodec_send_frame", c.sendFrame) &&
        Resolve(codec, "avcodec_receive_packet", c.receivePacket) &&
        Resolve(codec, "avcodec_send_packet", c.sendPacket) &&
        Resolve(codec, "avcodec_receive_frame", c.receiveFrame) &&
        Resolve(codec, "av_packet_alloc", c.packetAlloc) && Resolve(codec, "av_packet_free", c.packetFree) &&
        Resolve(codec, "av_packet_unref", c.packetUnref) && Resolve(codec, "av_parser_init", c.parserInit) &&
        Resolve(codec, "av_parser_parse2", c.parserParse) && Resolve(codec, "av_parser_close", c.parserClose) &&
        Resolve(utility, "av_frame_alloc", c.frameAlloc) && Resolve(utility, "av_frame_free", c.frameFree) &&
        Resolve(utility, "av_frame_get_buffer", c.frameGetBuffer) &&
        Resolve(utility, "av_frame_make_writable", c.frameMakeWritable) &&
        Resolve(utility, "av_frame_unref", c.frameUnref) &&
        Resolve(utility, "av_log_default_callback", c.logDefault) &&
        Resolve(utility, "av_log_set_callback", c.logSetCallback) && Resolve(utility, "av_opt_set", c.optSet) &&
        Resolve(utility, "av_pix_fmt_desc_get", c.pixFmtDesc);
    return complete ? &loaded : nullptr;
  }();
  return calls;
}

// The encoder behind the layer and its speed setting: the fastest presets
// lose much of the quality of smooth stacks, the slower ones take seconds
// per stack.
constexpr char kEncoderName[] = "libx264";
constexpr char kEncoderPreset[] = "veryfast";
constexpr char kDecoderName[] = "h264";
constexpr int kMaxSide = 16384;
constexpr int kMessageChars = 1024;

// Messages of the codec libraries arrive through one process-wide callback;
// the sink of the layer call running on this thread takes them. The codec
// runs on one thread only, so every message of our calls arrives here.
thread_local CodecMessageSink currentSink = nullptr;

void RouteMessage(void* context, int level, const char* format, va_list args) {
  const CodecMessageSink sink = currentSink;
  if (sink == nullptr) {
    Codec()->logDefault(context, level, format, args);
    return;
  }
  if (level > AV_LOG_WARNING) return;
  char text[kMessageChars];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  std::size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
  if (length == 0) return;
  sink(level <= AV_LOG_ERROR ? CodecMessageKind::Error : CodecMessageKind::Warning, text);
}

void InstallMessageRouting() {
  static std::once_flag once;
  std::call_once(once, [] { Codec()->logSetCallback(RouteMessage); });
}

// Sets the thread's sink for the length of one layer call.
class SinkScope {
 public:
  explicit SinkScope(CodecMessageSink sink) : m_previous(currentSink) { currentSink = sink; }
  SinkScope(const SinkScope&) = delete;
  SinkScope& operator=(const SinkScope&) = delete;
  ~SinkScope() { currentSink = m_previous; }

 private:
  CodecMessageSink m_previous;
};

}  // namespace

// Owners of the codec's objects. In a namespace of their own, not a file-local
// one: the encoder's and decoder's state below holds them, and a member of a
// file-local type draws a warning where this file compiles inside a group.
namespace H264Owners {

struct ContextDeleter {
  void operator()(AVCodecContext* c) const { Codec()->freeContext(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { Codec()->frameFree(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { Codec()->packetFree(&p); }
};
struct ParserDeleter {
  void operator()(AVCodecParserContext* p) const { Codec()->parserClose(p); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;

}  // namespace H264Owners

using H264Owners::ContextPtr;
using H264Owners::FramePtr;
using H264Owners::PacketPtr;
using H264Owners::ParserPtr;

struct H264Encoder::Impl {
  H264EncoderSettings settings;
  CodecMessageSink sink = nullptr;
  const AVCodec* codec = nullptr;
  ContextPtr context;
  FramePtr frame;
  PacketPtr packet;
  H264Frame planes;
  std::vector<char>* output = nullptr;
  std::uint64_t capacity = 0;
  std::int64_t nextPts = 0;
  bool failed = false;
  bool outgrew = false;

  // Appends every packet the codec has ready. False (and failed) when the
  // codec fails or a packet would take the stream past its capacity.
  bool Collect() {
    for (;;) {
      const int r = Codec()->receivePacket(context.get(), packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return Fail();
      const std::uint64_t size = static_cast<std::uint64_t>(packet->size);
      if (size > capacity - output->size()) {
        Codec()->packetUnref(packet.get());
        outgrew = true;
        return Fail();
      }
      output->insert(output->end(), reinterpret_cast<const char*>(packet->data),
                     reinterpret_cast<const char*>(packet->data) + packet->size);
      Codec()->packetUnref(packet.get());
    }
  }

  bool Fail() {
    failed = true;
    return false;
  }
};

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

H264Encoder::~H264Encoder() {
  if (m_impl) {
    const SinkScope scope(m_impl->sink);
    m_impl.reset();
  }
}

bool H264Encoder::CheckSettings(const H264EncoderSettings& s) {
  const auto side = [](int v) { return v >= 2 && v <= kMaxSide && v % 2 == 0; };
  return side(s.width) && side(s.height) && s.framesPerSecond > 0 && s.quantiser >= kH264MinQuantiser &&
         s.quantiser <= kH264MaxQuantiser;
}

std::unique_ptr<H264Encoder> H264Encoder::Create(const H264EncoderSettings& settings, CodecMessageSink sink) {
  if (!CheckSettings(settings) || Codec() == nullptr) return nullptr;
  InstallMessageRouting();
  const SinkScope scope(sink);
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->sink = sink;
  impl->codec = Codec()->findEncoder(kEncoderName);
  if (impl->codec == nullptr) return nullptr;
  impl->context.reset(Codec()->allocContext(impl->codec));
  impl->frame.reset(Codec()->frameAlloc());
  impl->packet.reset(Codec()->packetAlloc());
  if (!impl->context || !impl->frame || !impl->packet) return nullptr;

  AVCodecContext* c = impl->context.get();
  c->width = settings.width;
  c->height = settings.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, settings.framesPerSecond};
  c->framerate = AVRational{settings.framesPerSecond, 1};
  // Every frame on its own at one quantiser: no frame is predicted from the
  // one coded before it, so none decodes as its predecessor when the stack's
  // images arrive in any order, and none gets less for coming late. No
  // B-frames follow from it; the stream holds the frames in their own order.
  c->gop_size = 1;
  c->max_b_frames = 0;
  c->thread_count = 1;
  // The samples as they are: full range, the primaries and transfer of the
  // engine's pictures, no standard matrix (the engine scales U and V apart
  // from every standard code), chroma taken at the top-left pixel of its
  // 2 x 2 block (the codec's own option names that siting 2).
  c->color_range = AVCOL_RANGE_JPEG;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_IEC61966_2_1;
  c->colorspace = AVCOL_SPC_UNSPECIFIED;
  c->chroma_sample_location = AVCHROMA_LOC_TOPLEFT;
  if (Codec()->optSet(c->priv_data, "preset", kEncoderPreset, 0) < 0) return nullptr;
  if (Codec()->optSet(c->priv_data, "x264-params", "chromaloc=2", 0) < 0) return nullptr;
  if (Codec()->optSet(c->priv_data, "qp", std::to_string(settings.quantiser).c_str(), 0) < 0) return nullptr;

  AVFrame* f = impl->frame.get();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = settings.width;
  f->height = settings.height;
  return std::unique_ptr<H264Encoder>(new H264Encoder(std::move(impl)));
}

bool H264Encoder::Init(std::vector<char>& output, std::uint64_t capacity) {
  Impl& m = *m_impl;
  const SinkScope scope(m.sink);
  if (m.output != nullptr || Codec()->open(m.context.get(), m.codec, nullptr) < 0) return false;
  output.clear();
  m.output = &output;
  m.capacity = capacity;
  return true;
}

const H264Frame* H264Encoder::NextFrame() {
  Impl& m = *m_impl;
  if (m.output == nullptr || m.failed) return nullptr;
  const SinkScope scope(m.sink);
  // The codec may still hold the last frame: a fresh buffer then, else the
  // same one again.
  AVFrame* f = m.frame.get();
  const int r = f->buf[0] == nullptr ? Codec()->frameGetBuffer(f, 0) : Codec()->frameMakeWritable(f);
  if (r < 0) return nullptr;
  for (int i = 0; i < 3; ++i) {
    m.planes.planes[i] = f->data[i];
    m.planes.strides[i] = f->linesize[i];
  }
  return &m.planes;
}

bool H264Encoder::PutFrame() {
  Impl& m = *m_impl;
  if (m.output == nullptr || m.failed || m.frame->buf[0] == nullptr) return false;
  const SinkScope scope(m.sink);
  m.frame->pts = m.nextPts++;
  if (Codec()->sendFrame(m.context.get(), m.frame.get()) < 0) return m.Fail();
  return m.Collect();
}

bool H264Encoder::OutgrewCapacity() const { return m_impl->outgrew; }

bool H264Encoder::Finish() {
  Impl& m = *m_impl;
  if (m.output == nullptr || m.failed) return false;
  const SinkScope scope(m.sink);
  if (Codec()->sendFrame(m.context.get(), nullptr) < 0) return m.Fail();
  return m.Collect();
}


struct H264Decoder::Impl {
  CodecMessageSink sink = nullptr;
  ContextPtr context;
  ParserPtr parser;
  FramePtr frame;
  PacketPtr packet;
  // The fed bytes with the zero padding the codec's readers may look into.
  std::vector<std::uint8_t> padded;
  // 8-bit planes for pictures that arrive with deeper samples, and a row of
  // neutral chroma for greyscale ones.
  std::vector<std::uint8_t> narrowed[3];
  std::vector<std::uint8_t> neutral;

  // Hands one packet (null: the end) to the codec and every picture it
  // completes to the sink. False when the sink asked to stop.
  bool Decode(const AVPacket* pkt, const H264PictureSink& pictureSink) {
    // A packet the codec rejects is skipped: its pictures are lost, the
    // stream goes on.
    if (Codec()->sendPacket(context.get(), pkt) < 0 && pkt != nullptr) return true;
    for (;;) {
      const int r = Codec()->receiveFrame(context.get(), frame.get());
      if (r < 0) return true;
      H264Picture picture;
      const bool usable = Describe(*frame, picture);
      bool goOn = true;
      if (usable) {
        try {
          goOn = pictureSink(picture);
        } catch (...) {
          Codec()->frameUnref(frame.get());
          throw;
        }
      }
      Codec()->frameUnref(frame.get());
      if (!goOn) return false;
    }
  }

  // The planes of a decoded frame as 8-bit planar YUV, or false for a form
  // without that counterpart.
  bool Describe(const AVFrame& f, H264Picture& p) {
    const AVPixFmtDescriptor* d = Codec()->pixFmtDesc(static_cast<AVPixelFormat>(f.format));
    if (d == nullptr || f.width <= 0 || f.height <= 0) return false;
    if ((d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT |
                     AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) != 0 ||
        ((d->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 && d->nb_components != 1)) {
      return false;
    }
    const int components = d->nb_components;
    if (components != 1 && components != 3) return false;
    if (d->log2_chroma_w > 1 || d->log2_chroma_h > 1) return false;
    const int depth = d->comp[0].depth;
    if (depth < 8 || depth > 16) return false;
    for (int c = 0; c < components; ++c) {
      if (d->comp[c].depth != depth || d->comp[c].plane != c || d->comp[c].shift != 0) return false;
    }
    p.width = f.width;
    p.height = f.height;
    p.chromaShiftX = components == 3 ? d->log2_chroma_w : 0;
    p.chromaShiftY = components == 3 ? d->log2_chroma_h : 0;
    for (int c = 0; c < components; ++c) {
      const int w = c == 0 ? f.width : AV_CEIL_RSHIFT(f.width, p.chromaShiftX);
      const int h = c == 0 ? f.height : AV_CEIL_RSHIFT(f.height, p.chromaShiftY);
      if (depth == 8) {
        p.planes[c] = f.data[c];
        p.strides[c] = f.linesize[c];
        continue;
      }
      // Deeper samples keep their top eight bits.
      std::vector<std::uint8_t>& out = narrowed[c];
      out.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      const int drop = depth - 8;
      for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const std::uint16_t*>(f.data[c] + static_cast<std::ptrdiff_t>(y) * f.linesize[c]);
        std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(std::min(in[x] >> drop, 255));
      }
      p.planes[c] = out.data();
      p.strides[c] = w;
    }
    if (components == 1) {
      neutral.assign(static_cast<std::size_t>(f.width), 128);
      p.planes[1] = p.planes[2] = neutral.data();
      p.strides[1] = p.strides[2] = 0;
    }
    return true;
  }
};

H264Decoder::H264Decoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

H264Decoder::~H264Decoder() {
  if (m_impl) {
    const SinkScope scope(m_impl->sink);
    m_impl.reset();
  }
}

std::unique_ptr<H264Decoder> H264Decoder::Create(CodecMessageSink sink) {
  if (Codec() == nullptr) return nullptr;
  InstallMessageRouting();
  const SinkScope scope(sink);
  auto impl = std::make_unique<Impl>();
  impl->sink = sink;
  const AVCodec* codec = Codec()->findDecoder(kDecoderName);
  if (codec == nullptr) return nullptr;
  impl->context.reset(Codec()->allocContext(codec));
  impl->parser.reset(Codec()->parserInit(codec->id));
  impl->frame.reset(Codec()->frameAlloc());
  impl->packet.reset(Codec()->packetAlloc());
  if (!impl->context || !impl->parser || !impl->frame || !impl->packet) return nullptr;
  impl->context->thread_count = 1;
  if (Codec()->open(impl->context.get(), codec, nullptr) < 0) return nullptr;
  return std::unique_ptr<H264Decoder>(new H264Decoder(std::move(impl)));
}

std::size_t H264Decoder::Feed(const std::uint8_t* data, std::size_t size, const H264PictureSink& sink) {
  Impl& m = *m_impl;
  const SinkScope scope(m.sink);
  // The parser takes an int count: a larger piece is taken in part.
  const std::size_t piece = std::min<std::size_t>(size, INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE);
  m.padded.assign(data, data + piece);
  m.padded.resize(piece + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::size_t taken = 0;
  while (taken < piece) {
    std::uint8_t* out = nullptr;
    int outSize = 0;
    // The parser may report a packet that ended in bytes it had already
    // taken (a count of 0 or below): that is progress too.
    const int used = Codec()->parserParse(m.parser.get(), m.context.get(), &out, &outSize, m.padded.data() + taken,
                                      static_cast<int>(piece - taken), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    const std::size_t step = used > 0 ? static_cast<std::size_t>(used) : 0;
    taken += step;
    if (outSize > 0) {
      m.packet->data = out;
      m.packet->size = outSize;
      const bool goOn = m.Decode(m.packet.get(), sink);
      m.packet->data = nullptr;
      m.packet->size = 0;
      if (!goOn) break;
    } else if (step == 0) {
      break;
    }
  }
  return taken;
}

void H264Decoder::Drain(const H264PictureSink& sink) {
  Impl& m = *m_impl;
  const SinkScope scope(m.sink);
  // What the parser still buffers is the last packet.
  for (;;) {
    std::uint8_t* out = nullptr;
    int outSize = 0;
    Codec()->parserParse(m.parser.get(), m.context.get(), &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize <= 0) break;
    m.packet->data = out;
    m.packet->size = outSize;
    const bool goOn = m.Decode(m.packet.get(), sink);
    m.packet->data = nullptr;
    m.packet->size = 0;
    if (!goOn) return;
  }
  m.Decode(nullptr, sink);
}

}  // namespace Platform
