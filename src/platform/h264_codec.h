#pragma once

// Our H.264 codec layer: an encoder of planar 8-bit 4:2:0 frames into one
// Annex B byte stream held in memory, and a decoder of such streams into
// planar 8-bit pictures. The engine's stack codec calls only this interface;
// what stands behind it (the system's codec libraries) stays in the source.
// Each object serves one thread at a time and shares nothing with the others
// but the message routing; the codec runs on the calling thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

// The codec's messages that reach the caller: errors and warnings.
// Information and progress messages are dropped.
enum class CodecMessageKind { Error, Warning };

// Receives one message, at most 1023 characters without its line feed, on the
// thread that called the codec. Must not throw.
using CodecMessageSink = void (*)(CodecMessageKind kind, const char* text);

// What the encoder is told. Every frame is coded at one quantiser: what a
// frame keeps then depends on its own content only, not on where it stands
// in the stream nor on what the frames before it spent.
struct H264EncoderSettings {
  int width = 0;   // even, 2 .. 16384
  int height = 0;  // even, 2 .. 16384
  int framesPerSecond = 10;
  int quantiser = 0;  // kH264MinQuantiser .. kH264MaxQuantiser: finer the lower
};

inline constexpr int kH264MinQuantiser = 0;
inline constexpr int kH264MaxQuantiser = 51;

// Planar 8-bit I420: Y at full size, U and V at half size in both directions
// (each sample belongs to the 2 x 2 block whose top-left pixel shares its
// coordinates times two). Rows `stride` bytes apart.
struct H264Frame {
  std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
};

// Encodes frames in the order given, each on its own (intra, no frame
// predicted from another), so that the stream's decoding order is the
// frames' order and a frame's size and detail are the same wherever it
// stands. 4:2:0; one thread; fixed speed setting. The stream describes its
// samples as the engine makes them: full range, BT.709 primaries, the sRGB
// transfer, no standard matrix (the engine's own fits none), chroma sited at
// the top-left pixel of each 2 x 2 block.
class H264Encoder {
 public:
  // Whether the codec can take these settings: sizes even and within range,
  // the rate of frames positive, the quantiser within range.
  static bool CheckSettings(const H264EncoderSettings& settings);
  // An encoder with these settings, messages to `sink` (may be null); null
  // when the codec is missing or memory is short.
  static std::unique_ptr<H264Encoder> Create(const H264EncoderSettings& settings, CodecMessageSink sink);
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;
  ~H264Encoder();

  // Opens the codec with `output` as the stream, which from then on receives
  // the coded bytes appended; the stream may not grow beyond `capacity` bytes.
  // False when the codec refuses to open.
  bool Init(std::vector<char>& output, std::uint64_t capacity);
  // The frame to fill next, valid until PutFrame; null when out of memory or
  // not initialised.
  const H264Frame* NextFrame();
  // Encodes the frame filled last. False when the codec fails or when the
  // stream would outgrow its capacity: then nothing of the frame is appended
  // and the encoder takes no more frames.
  bool PutFrame();
  // Codes what the codec still holds and ends the stream; false like PutFrame.
  bool Finish();
  // Whether the last failure was the stream outgrowing its capacity.
  bool OutgrewCapacity() const;

 private:
  struct Impl;
  explicit H264Encoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// One decoded picture, valid during the callback that receives it: three
// 8-bit planes of the luma size shifted right by the chroma shifts (0 or 1
// each: 4:4:4, 4:2:2, 4:2:0). Greyscale pictures come with neutral chroma
// planes of 128 (stride 0); deeper samples are brought to 8 bits.
struct H264Picture {
  int width = 0;
  int height = 0;
  int chromaShiftX = 0;
  int chromaShiftY = 0;
  const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  std::ptrdiff_t strides[3] = {0, 0, 0};
};

// Called for every picture in the order the decoder delivers them (display
// order); returns false to stop decoding. May throw: the exception leaves
// the decoder, which stays usable only for destruction.
using H264PictureSink = std::function<bool(const H264Picture& picture)>;

// Decodes an Annex B byte stream fed in pieces of any size. Pictures that the
// codec cannot decode are skipped; pictures in a form that has no 8-bit
// planar counterpart (RGB coding) are skipped too.
class H264Decoder {
 public:
  // Null when the codec is missing or memory is short.
  static std::unique_ptr<H264Decoder> Create(CodecMessageSink sink);
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;
  ~H264Decoder();

  // Takes the next bytes of the stream and passes every picture completed by
  // them to `sink`. Returns the count of bytes taken: all of them unless the
  // sink asked to stop or the codec would take no more (then 0 may come back,
  // and feeding the same bytes again makes no progress).
  std::size_t Feed(const std::uint8_t* data, std::size_t size, const H264PictureSink& sink);
  // The end of the stream: the pictures still held go to `sink`.
  void Drain(const H264PictureSink& sink);

 private:
  struct Impl;
  explicit H264Decoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Platform
