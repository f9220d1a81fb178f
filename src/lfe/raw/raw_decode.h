#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

class Metadata;

// How a raw buffer's samples are unpacked.
enum RawDecodeTask : std::int32_t {
  RawDecode12BitPacked = 0,  // two samples in three bytes, the first in the high bits
  RawDecode16BitLittle = 1,
  RawDecode16BitBig = 2,
};

// Unpacks rows [firstRow, endRow) of a raw buffer into the image, which has
// the sensor's width. Rows lie back to back: a 12-bit row holds width × 3 / 2
// bytes, a 16-bit row width × 2. 16-bit images receive 12-bit samples by bit
// replication ((p << 4) | (p >> 8)), float images code × float(1 / 4095) or
// × float(1 / 65535). T is Color1<unsigned short> or Color1<float>. The task
// keeps the addresses of the buffer and the image; both must outlive it.
template <class T>
class DecodeRawSubset final : public Task {
 public:
  DecodeRawSubset(const unsigned char* buffer, std::int64_t length, Image<T>& image, int firstRow, int endRow,
                  RawDecodeTask kind);

  void Run(ThreadStatusBoolPtr& status) override { Unpack(status); }

  // Polls the status before each row (CancelException). Rows outside the
  // image, a buffer too short for them, an odd 12-bit width or an unknown kind
  // raise "Invalid file format (0025)" before anything is written.
  void Unpack(const IThreadStatus& status);

 private:
  int firstRow;
  int endRow;
  const unsigned char* buffer;  // not owned
  std::int64_t length;          // bytes in the buffer
  Image<T>& image;              // not owned
  RawDecodeTask kind;
};

// The sensor size and the unpacking DecodeRaw uses for a buffer of `length`
// bytes described by the metadata, with the errors it raises for them (the
// metadata's own, then "(0080)" or "(0025)"), for callers that unpack the
// rows themselves, a piece at a time, with DecodeRawSubset.
struct RawDecodeChoice {
  SizeI size;
  RawDecodeTask kind = RawDecode12BitPacked;
  std::int64_t rowBytes = 0;
};
RawDecodeChoice ChooseRawDecode(Metadata& metadata, std::int64_t length);

// A raw buffer with the metadata that describes it, unpacked into a new
// one-channel image of the sensor size, together with the metadata copy that
// describes a 16-bit little-endian unshifted image (Metadata::NewRaw16bpp).
// Accepted: 12 bits packed big-endian with an even width, or 16 bits in
// either byte order, no right shift, and a buffer of at least the image's
// bytes (a longer one's tail is ignored). Errors, all raised before the image
// is allocated: "Invalid file format (0080)" for a right shift, then "(0025)"
// for any other format, a size of 0 or less or a short buffer; the metadata's
// own errors for missing keys. Rows are unpacked in bands of 256 on the pool
// (inline without one); cancellation raises CancelException. T is
// Color1<unsigned short> or Color1<float>.
template <class T>
std::pair<std::unique_ptr<Image<T>>, std::unique_ptr<Metadata>> DecodeRaw(const unsigned char* buffer,
                                                                          std::int64_t length, Metadata& metadata,
                                                                          ThreadPool* pool,
                                                                          const IThreadStatus& status);

extern template class DecodeRawSubset<Color1<unsigned short>>;
extern template class DecodeRawSubset<Color1<float>>;
extern template std::pair<std::unique_ptr<Image<Color1<unsigned short>>>, std::unique_ptr<Metadata>>
DecodeRaw<Color1<unsigned short>>(const unsigned char*, std::int64_t, Metadata&, ThreadPool*, const IThreadStatus&);
extern template std::pair<std::unique_ptr<Image<Color1<float>>>, std::unique_ptr<Metadata>> DecodeRaw<Color1<float>>(
    const unsigned char*, std::int64_t, Metadata&, ThreadPool*, const IThreadStatus&);

}  // namespace LFE
