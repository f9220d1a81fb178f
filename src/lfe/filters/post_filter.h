#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "lfe/foundation/aligned_alloc.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

using PostFilterImage = Image<Color3<unsigned char>>;
using PostFilterImages = std::vector<std::shared_ptr<PostFilterImage>>;

// A creative filter that changes the look of a rendered picture: its refocus
// stack (one 8-bit image per lambda) or its perspective stack (one 8-bit image
// per normalised view position). The depth map holds one lambda per pixel at
// its own resolution; filters that use it scale it to the images themselves.
// The stack operations rewrite the shared images in place and may append
// images with their lambdas; the caller reads both vectors back. They raise
// "Invalid size" before any image changes when an image is missing or of
// another size than the first, when the lambda or position list is shorter
// than the image list, or when a filter that reads the depth map gets an
// empty one. Cancellation (CancelException) and errors of the engine calls
// leave the operation after every task it queued has ended; images may then
// be partly filtered. A filter object serves one caller at a time; the
// operations are const and keep no state between calls.
class IPostFilter {
 public:
  virtual ~IPostFilter() = default;

  // Filters a perspective stack: positions[i] is the view of images[i].
  virtual void operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions,
                          PostFilterImages& images, IThreadStatus& status, ThreadPool* pool) const = 0;
  // Filters a refocus stack: lambdas[i] is the lambda of images[i].
  virtual void operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas, PostFilterImages& images,
                          IThreadStatus& status, ThreadPool* pool) const = 0;

  // The filtered view nearest to `position` (by |du| + |dv|), on a deep copy:
  // the caller's stack is not changed. An empty stack gives an empty pointer
  // without filtering anything.
  virtual std::shared_ptr<PostFilterImage> preview(const Image<Color1<float>>& depth,
                                                   std::vector<NormPoint2F>& positions, PostFilterImages& images,
                                                   NormPoint2F position, IThreadStatus& status, ThreadPool* pool) const;
  // The stack's image at `lambda`, filtered: a copy of the nearest image, or
  // a blend of the two nearest when they lie on both sides of `lambda`. The
  // caller's stack is not changed; an empty stack gives an empty pointer.
  virtual std::shared_ptr<PostFilterImage> preview(const Image<Color1<float>>& depth, std::vector<float>& lambdas,
                                                   PostFilterImages& images, float lambda, IThreadStatus& status,
                                                   ThreadPool* pool) const;

 protected:
  IPostFilter() = default;
  IPostFilter(const IPostFilter&) = default;
  IPostFilter& operator=(const IPostFilter&) = default;
};

// Makes filters with the settings it holds.
class IPostFilterFactory {
 public:
  virtual ~IPostFilterFactory() = default;

  // A new filter, owned by the caller.
  virtual IPostFilter* create() = 0;

 protected:
  IPostFilterFactory() = default;
  IPostFilterFactory(const IPostFilterFactory&) = default;
  IPostFilterFactory& operator=(const IPostFilterFactory&) = default;
};

// Raises "Invalid size" unless every image is present and of the first one's
// size, `entries` (the length of the lambda or position list) is at least
// the number of images, and, when `needsDepth`, the depth map is not empty.
// An empty stack passes.
void CheckPostFilterStack(const Image<Color1<float>>& depth, std::size_t entries, const PostFilterImages& images,
                          bool needsDepth);

// Pixel blocks for the work images of one stack operation. A block comes
// back when its image is dropped and goes out again to the next image of the
// same byte size, so a stack touches fresh memory only for the images that
// are filtered at once: without it every image faults in, and every thread
// unmaps again, tens of megabytes of scratch images (with eight threads the
// kernel's side of that cost more than a third of the filtering). Images
// from Take are uninitialised, as new images are. Thread-safe; it must
// outlive every image it gave out, and frees the blocks when it ends.
class PostFilterScratch {
 public:
  PostFilterScratch() = default;
  PostFilterScratch(const PostFilterScratch&) = delete;
  PostFilterScratch& operator=(const PostFilterScratch&) = delete;
  ~PostFilterScratch();

  // An image of `size` with stride = width; with a null scratch a new one.
  template <class T>
  static Image<T> Take(PostFilterScratch* scratch, SizeI size) {
    if (scratch == nullptr || size.width <= 0 || size.height <= 0) return Image<T>(size);
    return Image<T>(TakeArray<T>(scratch, std::int64_t{size.width} * size.height), size.width, size.height,
                    size.width);
  }

  // Room for `count` objects of T (128-byte aligned, uninitialised), from
  // the scratch or, with a null one, newly allocated.
  template <class T>
  static std::shared_ptr<T> TakeArray(PostFilterScratch* scratch, std::int64_t count) {
    static_assert(std::is_trivially_destructible_v<T>, "blocks are handed back without destroying their objects");
    const std::int64_t bytes = AlignedAlloc::ByteCount(count, sizeof(T));
    if (scratch == nullptr) {
      return std::shared_ptr<T>(static_cast<T*>(AlignedAlloc::New(bytes)), [](T* p) { AlignedAlloc::Free(p); });
    }
    // Should the shared pointer fail to allocate its count, it hands the
    // block back.
    return std::shared_ptr<T>(static_cast<T*>(scratch->TakeBytes(bytes)),
                              [scratch, bytes](T* p) { scratch->Give(p, bytes); });
  }

 private:
  void* TakeBytes(std::int64_t bytes);
  void Give(void* block, std::int64_t bytes) noexcept;

  std::mutex mutex;
  std::vector<std::pair<std::int64_t, void*>> spare;  // byte count, block
};

// Runs one job per image of a stack, in image order, polling the status
// before each. With a pool, makeTask(i) gives a new task for image i that
// the pool takes at priority 0, and the call ends with WaitForAll; without
// one, runInline(i) does the same work on the calling thread. When the
// status cancels (or queuing fails) after tasks are queued, those tasks end
// before the error leaves, so that what they borrow stays valid.
template <class MakeTask, class RunInline>
void RunPostFilterTasks(ThreadPool* pool, const IThreadStatus& status, std::size_t count, MakeTask&& makeTask,
                        RunInline&& runInline) {
  if (pool == nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
      status.CheckCanceled();
      runInline(i);
    }
    return;
  }
  AddTasksThenWait(*pool, [&] {
    for (std::size_t i = 0; i < count; ++i) {
      status.CheckCanceled();
      pool->AddTask(makeTask(i), 0);
    }
  });
}

}  // namespace LFE
