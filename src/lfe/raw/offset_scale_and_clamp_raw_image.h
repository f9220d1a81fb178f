#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/white_balance.h"

namespace LFE {

class IThreadStatus;
class ThreadPool;

// Prepares a normalized raw mosaic (1.0 is the full-scale code): subtracts
// the black level, clamps each sample into [0, clip level of its colour] and
// optionally scales the result. The clip levels are the white balance's
// illuminant, the colour each channel may reach after white balance. A value
// object, immutable after construction; one object may serve any number of
// threads.
class OffsetScaleAndClampRawImage {
 public:
  // Scale 1.
  OffsetScaleAndClampRawImage(const WhiteBalance& balance, const ColorMosaic& mosaic);
  OffsetScaleAndClampRawImage(const WhiteBalance& balance, const ColorMosaic& mosaic, float scale);

  // Writes every destination pixel from the same pixel of the source; the two
  // may be the same image. Runs on the calling thread, polling the status once
  // per row (CancelException leaves the destination partly written). A source
  // smaller than the destination raises "Buffer size mismatch (0009)" before
  // anything is written. Samples that are not numbers become 0.
  void operator()(const Image<Color1<float>>& source, Image<Color1<float>>& destination,
                  const IThreadStatus& status) const;
  // The same pixels in bands of rows that share `pool` (ShareWithPool: the
  // caller takes part and holds no task of the pool); without a pool, the
  // bands one after another on the calling thread. Each band reads the mosaic
  // from its own first row, so bands start on whole tiles of the mosaic; a
  // tile taller than a band keeps the image in one piece.
  void operator()(const Image<Color1<float>>& source, Image<Color1<float>>& destination, ThreadPool* pool,
                  const IThreadStatus& status) const;

  float Scale() const { return scale; }
  float Offset() const { return offset; }
  const float* ClipLevels() const { return clipLevels; }

 private:
  // The plain workers ask the mosaic for every pixel's colour; the
  // four-at-a-time workers take the colours of a row's first two columns for
  // the whole row and need a destination width that is a multiple of four.
  void NormalOperation(const Image<Color1<float>>& source, Image<Color1<float>>& destination,
                       const IThreadStatus& status) const;
  void SSEOperation(const Image<Color1<float>>& source, Image<Color1<float>>& destination,
                    const IThreadStatus& status) const;
  void NormalOperationNoScale(const Image<Color1<float>>& source, Image<Color1<float>>& destination,
                              const IThreadStatus& status) const;
  void SSEOperationNoScale(const Image<Color1<float>>& source, Image<Color1<float>>& destination,
                           const IThreadStatus& status) const;

  ColorMosaic mosaic;
  float scale;
  float offset;         // -black / range maximum
  float clipLevels[3];  // red, green, blue
  bool useSSE = true;
};

}  // namespace LFE
