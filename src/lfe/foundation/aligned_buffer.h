#pragma once

#include <type_traits>

#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/color.h"

namespace LFE {

class IThreadStatus;

// An exclusively owned array of `count` elements on a 128-byte aligned block:
// the work arrays of the engine that are not images. Copies are made with
// Clone only. Not thread safe; tasks of one batch may write disjoint ranges.
template <class T>
class AlignedBuffer : public virtual ICloneable {
  static_assert(std::is_trivially_copyable_v<T>, "elements are copied and cleared as bytes");

 public:
  // `count` elements, uninitialised. Raises std::bad_alloc ("bad allocation")
  // for a negative count, a block of 2^31 bytes or more, or exhausted memory.
  explicit AlignedBuffer(int count);
  ~AlignedBuffer() override;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  // A new buffer of the same size holding a byte copy of the elements, owned
  // by the caller.
  AlignedBuffer* Clone() const override;

  T* Ptr() { return data; }
  const T* Ptr() const { return data; }
  // The element count given at construction, also after Clean.
  int Size() const { return count; }
  T& operator[](int i) { return data[i]; }  // unchecked
  const T& operator[](int i) const { return data[i]; }

  // Sets every element to zero bytes with one fill; the status is not polled.
  void Zero(const IThreadStatus& status);

  // Frees the block early; afterwards the buffer may only be cleaned again or
  // destroyed.
  void Clean();

 private:
  T* data;
  int count;
};

extern template class AlignedBuffer<char>;
extern template class AlignedBuffer<unsigned char>;
extern template class AlignedBuffer<unsigned short>;
extern template class AlignedBuffer<float>;
extern template class AlignedBuffer<Color2<float>>;
extern template class AlignedBuffer<Color4<float>>;

}  // namespace LFE
