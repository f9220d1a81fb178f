#include "lfe/filters/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "lfe/filters/codec_kernels.h"
#include "lfe/foundation/convert_image.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"
#include "util/log.h"

namespace LFE {

namespace {

constexpr char kLogModule[] = "lfe";
// Rows handed to the library per call.
constexpr int kRowBatch = 16;

// The library's error manager with the place to jump back to. Its fatal
// errors log the message and jump back into the function that started the
// work, which releases the library object; library frames are C, so no
// exception may cross them.
struct ErrorManager {
  jpeg_error_mgr pub;  // first: the library sees only this part
  std::jmp_buf jump;
};

void LogLibraryMessage(j_common_ptr info, LogLevel level) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  LogPrintf(level, kLogModule, __FILE__, __LINE__, "%s", text);
}

// Warnings (a stream cut short, corrupt data) reach this through the
// library's emit_message.
void OutputMessage(j_common_ptr info) { LogLibraryMessage(info, kLogWarn); }

[[noreturn]] void ErrorExit(j_common_ptr info) {
  LogLibraryMessage(info, kLogError);
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

jpeg_error_mgr* InitErrors(ErrorManager& errors) {
  jpeg_error_mgr* manager = jpeg_std_error(&errors.pub);
  manager->error_exit = ErrorExit;
  manager->output_message = OutputMessage;
  return manager;
}

// A destination that starts with the first capacity and doubles whenever the
// library fills it; the stream is the same as into one large buffer.
struct GrowingDestination {
  jpeg_destination_mgr pub;  // first: the library sees only this part
  unsigned char* buffer;     // malloc'ed, owned by the encoder's caller
  std::size_t capacity;
};

void InitDestination(j_compress_ptr) {}
void TermDestination(j_compress_ptr) {}

boolean EmptyOutputBuffer(j_compress_ptr info) {
  auto* d = reinterpret_cast<GrowingDestination*>(info->dest);
  // The library calls this only when the whole buffer is written.
  const std::size_t grown = d->capacity > SIZE_MAX / 2 ? 0 : d->capacity * 2;
  auto* bigger = grown == 0 ? nullptr : static_cast<unsigned char*>(std::realloc(d->buffer, grown));
  if (bigger == nullptr) ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
  d->pub.next_output_byte = bigger + d->capacity;
  d->pub.free_in_buffer = grown - d->capacity;
  d->buffer = bigger;
  d->capacity = grown;
  return TRUE;
}

enum class EncodeResult { Done, LibraryError, OutOfMemory };

// Where the encoder's rows come from: rows y .. y + n - 1 (n at most
// kRowBatch) as 8-bit RGB, converted on the way when the image is not 8-bit.
// Rows must not throw: it runs between the library's calls.
class EncodeSource {
 public:
  virtual ~EncodeSource() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void Rows(int y, int n, JSAMPROW* rows) = 0;
};

// Runs the library over the image into `destination`, whose buffer the
// caller frees whatever the result. Only objects without destructors live
// here: a fatal error jumps back over the library's frames to the setjmp.
EncodeResult RunEncoder(EncodeSource& image, int quality, JpegFormat format, GrowingDestination& destination,
                        std::size_t& written) {
  jpeg_compress_struct info;
  std::memset(&info, 0, sizeof info);
  ErrorManager errors;
  info.err = InitErrors(errors);
  if (setjmp(errors.jump)) {
    const bool memory = errors.pub.msg_code == JERR_OUT_OF_MEMORY;
    jpeg_destroy_compress(&info);
    return memory ? EncodeResult::OutOfMemory : EncodeResult::LibraryError;
  }
  jpeg_create_compress(&info);
  destination.pub.init_destination = InitDestination;
  destination.pub.empty_output_buffer = EmptyOutputBuffer;
  destination.pub.term_destination = TermDestination;
  destination.pub.next_output_byte = destination.buffer;
  destination.pub.free_in_buffer = destination.capacity;
  info.dest = &destination.pub;

  info.image_width = static_cast<JDIMENSION>(image.Width());
  info.image_height = static_cast<JDIMENSION>(image.Height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  if (format == Subsampling422) {
    info.comp_info[0].v_samp_factor = 1;
  } else if (format == Subsampling444) {
    info.comp_info[0].h_samp_factor = 1;
    info.comp_info[0].v_samp_factor = 1;
  }
  // The library clamps the quality to 1 .. 100 itself.
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);

  JSAMPROW rows[kRowBatch];
  const int height = image.Height();
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    const int n = std::min(kRowBatch, height - y);
    image.Rows(y, n, rows);
    jpeg_write_scanlines(&info, rows, static_cast<JDIMENSION>(n));
  }
  jpeg_finish_compress(&info);
  written = destination.capacity - destination.pub.free_in_buffer;
  jpeg_destroy_compress(&info);
  return EncodeResult::Done;
}

// What a decoder does with the decoded rows. Begin may throw (the image is
// allocated there); Row and Done must not.
class DecodeTarget {
 public:
  virtual ~DecodeTarget() = default;
  virtual void Begin(int width, int height) = 0;
  // Where row y of 3 x width bytes goes.
  virtual JSAMPROW Row(int y) = 0;
  // Rows first .. first + count - 1 have arrived.
  virtual void Done(int first, int count) = 0;
};

enum class DecodeResult { Done, Failed, NotRgb };

// Like RunEncoder: only objects without destructors between the setjmp and
// the end.
DecodeResult RunDecoder(const char* data, int length, DecodeTarget& target) {
  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof info);
  ErrorManager errors;
  info.err = InitErrors(errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return DecodeResult::Failed;
  }
  jpeg_create_decompress(&info);
  // The library's memory source: at the end of the data it warns and
  // supplies an end-of-image marker, so a stream cut inside its scan still
  // decodes to its full size.
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data), static_cast<unsigned long>(length));
  jpeg_read_header(&info, TRUE);
  // The output form is known before decompression starts: a stream we
  // refuse, or an image too large for memory, is turned away before the
  // library sets up its buffers.
  jpeg_calc_output_dimensions(&info);
  if (info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    return DecodeResult::NotRgb;
  }
  try {
    target.Begin(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
  } catch (...) {
    jpeg_destroy_decompress(&info);
    throw;
  }
  jpeg_start_decompress(&info);
  JSAMPROW rows[kRowBatch];
  const int height = static_cast<int>(info.output_height);
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    const int n = std::min(kRowBatch, height - y);
    for (int i = 0; i < n; ++i) rows[i] = target.Row(y + i);
    const int got = static_cast<int>(jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(n)));
    if (got == 0) break;
    target.Done(y, got);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return DecodeResult::Done;
}

// Decodes straight into the rows of an 8-bit image.
class Rgb8Target : public DecodeTarget {
 public:
  void Begin(int width, int height) override { image = std::make_unique<Image<Color3<unsigned char>>>(width, height); }
  JSAMPROW Row(int y) override { return reinterpret_cast<JSAMPLE*>(image->Row(y)); }
  void Done(int, int) override {}

  std::unique_ptr<Image<Color3<unsigned char>>> image;
};

// Decodes a batch of rows into a buffer and converts them into a float image.
template <class T>
class FloatTarget : public DecodeTarget {
 public:
  void Begin(int width, int height) override {
    image = std::make_unique<Image<T>>(width, height);
    rowBytes = 3 * static_cast<std::size_t>(width);
    buffer.resize(rowBytes * kRowBatch);
  }
  JSAMPROW Row(int y) override { return buffer.data() + rowBytes * static_cast<std::size_t>(y % kRowBatch); }
  void Done(int first, int count) override {
    for (int y = first; y < first + count; ++y) {
      const JSAMPLE* in = Row(y);
      if constexpr (std::is_same_v<T, Color1<float>>) {
        detail::Rgb8RowToGrey(in, image->Row(y), image->Width());
      } else {
        detail::Rgb8RowToRgba(in, image->Row(y), image->Width());
      }
    }
  }

  std::unique_ptr<Image<T>> image;
  std::size_t rowBytes = 0;
  std::vector<JSAMPLE> buffer;
};

template <class Target>
auto Decode(const char* data, int length, const char* notRgbMessage) -> decltype(Target().image) {
  if (data == nullptr || length <= 0) return nullptr;
  Target target;
  switch (RunDecoder(data, length, target)) {
    case DecodeResult::Done:
      return std::move(target.image);
    case DecodeResult::NotRgb:
      Throw(notRgbMessage);
    case DecodeResult::Failed:
      break;
  }
  return nullptr;
}

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

// An 8-bit image: its own rows.
class Rgb8Source : public EncodeSource {
 public:
  explicit Rgb8Source(const Image<Color3<unsigned char>>& image) : image(image) {}
  int Width() const override { return image.Width(); }
  int Height() const override { return image.Height(); }
  void Rows(int y, int n, JSAMPROW* rows) override {
    for (int i = 0; i < n; ++i) rows[i] = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(image.Row(y + i)));
  }

 private:
  const Image<Color3<unsigned char>>& image;
};

// A window of rows of an image, sharing its pixels.
template <class T>
Image<T> RowWindow(const Image<T>& image, int y, int n) {
  auto* first = const_cast<T*>(image.Row(y));
  return Image<T>(std::shared_ptr<T>(image.SharedBuf(), first), image.Width(), n, image.Stride());
}

// A float image, converted a batch of rows at a time with the engine's
// conversions (grey first to (g, g, g, 0), then to bytes): the same bytes as
// converting the whole image first, without a picture-sized copy.
template <class T>
class FloatSource : public EncodeSource {
 public:
  explicit FloatSource(const Image<T>& image)
      : image(image), bytes(image.Width(), kRowBatch), colour(std::is_same_v<T, Color1<float>> ? image.Width() : 0,
                                                             std::is_same_v<T, Color1<float>> ? kRowBatch : 0) {}
  int Width() const override { return image.Width(); }
  int Height() const override { return image.Height(); }
  void Rows(int y, int n, JSAMPROW* rows) override {
    const ThreadStatusBoolPtr never(nullptr);
    Image<Color3<unsigned char>> out = RowWindow(bytes, 0, n);
    if constexpr (std::is_same_v<T, Color1<float>>) {
      Image<Color4<float>> rgba = RowWindow(colour, 0, n);
      ConvertImageColorType()(RowWindow(image, y, n), rgba, never);
      ConvertImageColorType()(rgba, out, never);
    } else {
      ConvertImageColorType()(RowWindow(image, y, n), out, never);
    }
    for (int i = 0; i < n; ++i) rows[i] = reinterpret_cast<JSAMPROW>(bytes.Row(i));
  }

 private:
  const Image<T>& image;
  Image<Color3<unsigned char>> bytes;
  Image<Color4<float>> colour;  // grey sources only
};

std::vector<char> EncodeRows(EncodeSource& image, int quality, JpegFormat format) {
  // The first capacity, in 64 bits: sizes of picture-sized images multiply
  // past the int range. An image exists, so the product fits memory.
  const std::uint64_t first =
      static_cast<std::uint64_t>(image.Width()) * static_cast<std::uint64_t>(image.Height()) * 3 + 1000000;
  GrowingDestination destination;
  std::memset(&destination, 0, sizeof destination);
  destination.capacity = static_cast<std::size_t>(first);
  destination.buffer = static_cast<unsigned char*>(std::malloc(destination.capacity));
  if (destination.buffer == nullptr) throw std::bad_alloc();
  std::size_t written = 0;
  const EncodeResult result = RunEncoder(image, quality, format, destination, written);
  // Growing may have moved the buffer.
  const std::unique_ptr<unsigned char, FreeDeleter> buffer(destination.buffer);
  switch (result) {
    case EncodeResult::Done:
      break;
    case EncodeResult::OutOfMemory:
      throw std::bad_alloc();
    case EncodeResult::LibraryError:
      Throw(Msg::kInvalidImageFormat0012);
  }
  return std::vector<char>(reinterpret_cast<const char*>(buffer.get()),
                           reinterpret_cast<const char*>(buffer.get()) + written);
}

void CheckFormat(JpegFormat format) {
  if (format != Subsampling420 && format != Subsampling422 && format != Subsampling444) {
    Throw(Msg::kInvalidImageFormat0013);
  }
}

}  // namespace

std::vector<char> Jpeg::Encode(const Image<Color3<unsigned char>>& image, int quality, JpegFormat format) {
  CheckFormat(format);
  Rgb8Source source(image);
  return EncodeRows(source, quality, format);
}

std::vector<char> Jpeg::Encode(const Image<Color4<float>>& image, int quality, JpegFormat format) {
  CheckFormat(format);
  FloatSource<Color4<float>> source(image);
  return EncodeRows(source, quality, format);
}

std::vector<char> Jpeg::Encode(const Image<Color1<float>>& image, int quality, JpegFormat format) {
  CheckFormat(format);
  FloatSource<Color1<float>> source(image);
  return EncodeRows(source, quality, format);
}

std::unique_ptr<Image<Color1<float>>> Jpeg::DecodeGrey(const char* data, int length) {
  return Decode<FloatTarget<Color1<float>>>(data, length, Msg::kInvalidImaegFormat0011);
}

std::unique_ptr<Image<Color4<float>>> Jpeg::DecodeRgb(const char* data, int length) {
  return Decode<FloatTarget<Color4<float>>>(data, length, Msg::kInvalidImageFormat0012);
}

std::unique_ptr<Image<Color3<unsigned char>>> Jpeg::DecodeRgb8x3(const char* data, int length) {
  return Decode<Rgb8Target>(data, length, Msg::kInvalidImageFormat0012);
}

}  // namespace LFE
