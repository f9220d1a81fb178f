/*
 * Bodies of the buffer template, instantiated at the end for the six element types the header
 * declares extern; another element type would not link without a line of its own there.
 */
#include "lfe/foundation/aligned_buffer.h"

#include <cstring>
#include <memory>

namespace LFE {

template <class T>
AlignedBuffer<T>::AlignedBuffer(int count)
    : data(static_cast<T*>(AlignedAlloc::New(AlignedAlloc::ByteCount(count, sizeof(T))))), count(count) {}

template <class T>
AlignedBuffer<T>::~AlignedBuffer() {
  AlignedAlloc::Free(data);
}

template <class T>
AlignedBuffer<T>* AlignedBuffer<T>::Clone() const {
  auto copy = std::make_unique<AlignedBuffer>(count);
  std::memcpy(copy->data, data, sizeof(T) * static_cast<std::size_t>(count));
  return copy.release();
}

template <class T>
void AlignedBuffer<T>::Zero(const IThreadStatus&) {
  std::memset(data, 0, sizeof(T) * static_cast<std::size_t>(count));
}

template <class T>
void AlignedBuffer<T>::Clean() {
  AlignedAlloc::Free(data);
  // The null pointer lets a second Clean and the destructor call Free again without freeing the
  // block twice.
  data = nullptr;
}

template class AlignedBuffer<char>;
template class AlignedBuffer<unsigned char>;
template class AlignedBuffer<unsigned short>;
template class AlignedBuffer<float>;
template class AlignedBuffer<Color2<float>>;
template class AlignedBuffer<Color4<float>>;

}  // namespace LFE
