#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

namespace LFE {

class IThreadStatus;
class ThreadPool;

// Converts a whole image from one pixel type to another, row by row. The
// destination's size drives the loops: each destination pixel (x, y) comes
// from source pixel (x, y), so a larger source gives its top-left part, and a
// source narrower or shorter than the destination raises LightfieldException
// "Buffer size mismatch (0008)" before anything is written. Spare pixels of
// the destination are not written. The status is polled before each row
// (CancelException; rows already written stay written). Every conversion
// also takes a pool: the rows are then converted in bands on the pool (each
// polling the pool's status before its rows), with the same result; a null
// pool is the form without one. Stateless: calls into different
// destinations may run concurrently.
struct ConvertImageColorType {
  // (r, g, b, 1), channels times kInv255.
  void operator()(const Image<Color3<unsigned char>>& source, Image<Color4<float>>& destination,
                  const IThreadStatus& status) const;
  void operator()(const Image<Color3<unsigned char>>& source, Image<Color4<float>>& destination, ThreadPool* pool,
                  const IThreadStatus& status) const;
  // Channels 0 to 2 each as v · 255 limited to 0 .. 255 and rounded to the
  // nearest integer with halves to even (127.5 gives 128, 126.5 gives 126;
  // NaN gives 0). This differs from the pixel constructor, which rounds
  // halves up. The fourth channel is dropped.
  void operator()(const Image<Color4<float>>& source, Image<Color3<unsigned char>>& destination,
                  const IThreadStatus& status) const;
  void operator()(const Image<Color4<float>>& source, Image<Color3<unsigned char>>& destination, ThreadPool* pool,
                  const IThreadStatus& status) const;
  // (v, v, v, 0).
  void operator()(const Image<Color1<float>>& source, Image<Color4<float>>& destination,
                  const IThreadStatus& status) const;
  void operator()(const Image<Color1<float>>& source, Image<Color4<float>>& destination, ThreadPool* pool,
                  const IThreadStatus& status) const;
  // Channel 0, copied exactly.
  void operator()(const Image<Color4<float>>& source, Image<Color1<float>>& destination,
                  const IThreadStatus& status) const;
  void operator()(const Image<Color4<float>>& source, Image<Color1<float>>& destination, ThreadPool* pool,
                  const IThreadStatus& status) const;
  // (r, g, b, 1), channels times kInv65535.
  void operator()(const Image<Color3<unsigned short>>& source, Image<Color4<float>>& destination,
                  const IThreadStatus& status) const;
  void operator()(const Image<Color3<unsigned short>>& source, Image<Color4<float>>& destination, ThreadPool* pool,
                  const IThreadStatus& status) const;
  // v · kInv65535.
  void operator()(const Image<Color1<unsigned short>>& source, Image<Color1<float>>& destination,
                  const IThreadStatus& status) const;
  void operator()(const Image<Color1<unsigned short>>& source, Image<Color1<float>>& destination, ThreadPool* pool,
                  const IThreadStatus& status) const;
};

}  // namespace LFE
