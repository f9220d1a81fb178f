/*
 * Holds what the creative filters share: the scratch block pool, the stack check and the two
 * default previews. A preview checks the stack, builds one new image from the entry or entries
 * nearest to the requested point, and passes it as a stack of one to the filter's own stack
 * operator. That operator rewrites the image in place, so the caller gets the filtered copy while
 * the stack stays as it was. Distances go through NearerThan, so NaN entries are chosen last.
 */
#include "lfe/filters/post_filter.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"

namespace LFE {

namespace {

// Orders distances with NaN after every number (and equal to other NaNs),
// so that a sort stays a strict weak order on values from picture files.
bool NearerThan(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Index of the nearest entry (the first among equals); NaN distances lose.
template <class Distance>
std::size_t Nearest(std::size_t count, Distance&& distance) {
  // A count of 0 would also return 0, so callers must rule out an empty stack first. If entry 0
  // has a NaN distance, the first entry with a number replaces it.
  std::size_t best = 0;
  for (std::size_t i = 1; i < count; ++i) {
    if (NearerThan(distance(i), distance(best))) best = i;
  }
  return best;
}

std::shared_ptr<PostFilterImage> DeepCopy(const PostFilterImage& image) {
  return std::shared_ptr<PostFilterImage>(image.Clone());
}

// A blend value as an 8-bit channel: NaN becomes 0, then the value is
// limited to 0..255 and truncated toward zero.
unsigned char BlendChannel(float v) {
  // The negated comparison is what catches NaN, since every comparison with NaN is false. Both
  // limits must come before the cast, which is undefined for values that do not fit the type.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<unsigned char>(v);
}

}  // namespace

PostFilterScratch::~PostFilterScratch() {
  for (const auto& [bytes, block] : spare) AlignedAlloc::Free(block);
}

void* PostFilterScratch::TakeBytes(std::int64_t bytes) {
  {
    // The block handed back last is the likeliest to be still in the cache.
    const std::lock_guard<std::mutex> lock(mutex);
    for (auto it = spare.rbegin(); it != spare.rend(); ++it) {
      // Only an exact size matches; a larger spare block is left for an image of its own size.
      if (it->first == bytes) {
        void* block = it->second;
        // The base of a reverse iterator points one element past it, so it is advanced once to
        // erase the block just found.
        spare.erase(std::next(it).base());
        return block;
      }
    }
  }
  // The lock is already released here, so a slow allocation does not hold up other threads.
  return AlignedAlloc::New(bytes);
}

void PostFilterScratch::Give(void* block, std::int64_t bytes) noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  try {
    spare.emplace_back(bytes, block);
  } catch (...) {
    // This runs from a shared pointer's deleter and must not throw. If the list cannot grow, the
    // block is freed instead of being lost.
    AlignedAlloc::Free(block);
  }
}

void CheckPostFilterStack(const Image<Color1<float>>& depth, std::size_t entries, const PostFilterImages& images,
                          bool needsDepth) {
  if (images.empty()) return;
  if (entries < images.size()) Throw(Msg::kInvalidSize);
  // The first image is tested on its own because its size is read before the loop starts.
  if (images.front() == nullptr) Throw(Msg::kInvalidSize);
  const SizeI size = images.front()->Size();
  for (const auto& image : images) {
    if (image == nullptr || image->Size() != size) Throw(Msg::kInvalidSize);
  }
  if (needsDepth && (depth.Width() <= 0 || depth.Height() <= 0)) Throw(Msg::kInvalidSize);
}

std::shared_ptr<PostFilterImage> IPostFilter::preview(const Image<Color1<float>>& depth,
                                                      std::vector<NormPoint2F>& positions, PostFilterImages& images,
                                                      NormPoint2F position, IThreadStatus& status,
                                                      ThreadPool* pool) const {
  if (images.empty()) return {};
  // The check guarantees a position for every image, which the indexing below relies on.
  CheckPostFilterStack(depth, positions.size(), images, false);
  std::shared_ptr<PostFilterImage> working;
  if (images.size() == 1) {
    working = DeepCopy(*images.front());
  } else {
    const std::size_t nearest = Nearest(images.size(), [&](std::size_t i) {
      return std::abs(positions[i].x - position.x) + std::abs(positions[i].y - position.y);
    });
    working = DeepCopy(*images[nearest]);
  }
  std::vector<NormPoint2F> onePosition{position};
  // The list shares the image with the local pointer, so the in-place result is what gets
  // returned. Images a filter appends to this list are dropped with it.
  PostFilterImages oneImage{working};
  status.CheckCanceled();
  (*this)(depth, onePosition, oneImage, status, pool);
  return working;
}

std::shared_ptr<PostFilterImage> IPostFilter::preview(const Image<Color1<float>>& depth, std::vector<float>& lambdas,
                                                      PostFilterImages& images, float lambda, IThreadStatus& status,
                                                      ThreadPool* pool) const {
  if (images.empty()) return {};
  CheckPostFilterStack(depth, lambdas.size(), images, false);
  std::shared_ptr<PostFilterImage> working;
  if (images.size() == 1) {
    working = DeepCopy(*images.front());
  } else {
    std::vector<std::size_t> order(images.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The stable sort keeps stack order among equal distances, so the result does not depend on
    // the sort's internals.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
      return NearerThan(std::abs(lambdas[i] - lambda), std::abs(lambdas[j] - lambda));
    });
    status.CheckCanceled();
    const std::size_t ia = order[0];
    const std::size_t ib = order[1];
    const float a = lambdas[ia];
    const float b = lambdas[ib];
    // A positive product means both lie on the same side, where a blend would extrapolate. With
    // lambdas 1, 2 and 10 and a request for 3, the two nearest are 2 and 1, so image 2 is copied
    // although 10 lies beyond. Equal lambdas are excluded because the weight divides by their
    // difference.
    if ((a - lambda) * (b - lambda) > 0.0f || a == b) {
      working = DeepCopy(*images[ia]);
    } else {
      const PostFilterImage& imageA = *images[ia];
      const PostFilterImage& imageB = *images[ib];
      working = std::make_shared<PostFilterImage>(images.front()->Size());
      // For lambdas 1 and 3 and a request for 1.5, the weight of the nearer image is (3 - 1.5) / 2
      // = 0.75. A request that hits a exactly gives weight 1, which reproduces that image.
      const float w = (b - lambda) / (b - a);
      for (int y = 0; y < working->Height(); ++y) {
        status.CheckCanceled();
        const Color3<unsigned char>* rowA = imageA.Row(y);
        const Color3<unsigned char>* rowB = imageB.Row(y);
        Color3<unsigned char>* out = working->Row(y);
        for (int x = 0; x < working->Width(); ++x) {
          // At weight 0.75, channel values 100 and 50 give 87.5, stored as 87.
          for (int c = 0; c < 3; ++c) out[x][c] = BlendChannel(w * rowA[x][c] + (1.0f - w) * rowB[x][c]);
        }
      }
    }
  }
  // The filter is told the requested lambda, not that of the image the copy came from.
  std::vector<float> oneLambda{lambda};
  PostFilterImages oneImage{working};
  status.CheckCanceled();
  (*this)(depth, oneLambda, oneImage, status, pool);
  return working;
}

}  // namespace LFE
