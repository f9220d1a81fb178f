/*
 * Fills the set with shared-pixel copies or with new images, each held by a unique_ptr, so an
 * exception halfway through construction frees those already made.
 */
#include "lfe/foundation/image_set.h"

#include <algorithm>

namespace LFE {

template <class T>
ImageSet<T>::ImageSet(const std::vector<Image<T>*>& sources) {
  images.reserve(sources.size());
  for (const Image<T>* source : sources) images.push_back(std::make_unique<Image<T>>(*source));
}

template <class T>
ImageSet<T>::ImageSet(const SizeI& size, int count) : ImageSet(size.width, size.height, count) {}

template <class T>
ImageSet<T>::ImageSet(int width, int height, int count) {
  // A negative count would become a huge size_t and make reserve raise; clamped, it gives an empty
  // set.
  images.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) images.push_back(std::make_unique<Image<T>>(width, height));
}

template <class T>
ImageSet<T>::~ImageSet() = default;

template <class T>
void ImageSet<T>::Clear() {
  images.clear();
}

template <class T>
void ImageSet<T>::Zero(const IThreadStatus& status) {
  for (const auto& image : images) image->Zero(status);
}

// The member definitions live in this file, so other files link against these two instantiations.
template class ImageSet<Color1<float>>;
template class ImageSet<Color4<float>>;

}  // namespace LFE
