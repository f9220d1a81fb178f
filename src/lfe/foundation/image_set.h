#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

class IThreadStatus;

// An owning set of images of one pixel type, for stacks of equally sized
// views. Not copyable; used by one thread at a time. Instances: Color1<float>
// and Color4<float>.
template <class T>
class ImageSet {
 public:
  // Copies of the given images: they share the callers' pixels, and the
  // given images stay the caller's.
  explicit ImageSet(const std::vector<Image<T>*>& images);
  // `count` new images of that size (stride = width), uninitialised. Raises
  // std::bad_alloc ("bad allocation") like the images themselves, with
  // nothing left allocated.
  ImageSet(const SizeI& size, int count);
  ImageSet(int width, int height, int count);
  ImageSet(const ImageSet&) = delete;
  ImageSet& operator=(const ImageSet&) = delete;
  ~ImageSet();

  // Deletes every image; Count is 0 afterwards.
  void Clear();
  int Count() const { return static_cast<int>(images.size()); }

  // Those of image 0; the set must not be empty.
  int Width() const { return images.front()->Width(); }
  int Height() const { return images.front()->Height(); }
  int Stride() const { return images.front()->Stride(); }
  SizeI Size() const { return images.front()->Size(); }

  Image<T>& operator[](int i) { return *images[i]; }  // unchecked
  const Image<T>& operator[](int i) const { return *images[i]; }

  // Zero on every image in order.
  void Zero(const IThreadStatus& status);

 private:
  std::vector<std::unique_ptr<Image<T>>> images;
};

extern template class ImageSet<Color1<float>>;
extern template class ImageSet<Color4<float>>;

}  // namespace LFE
