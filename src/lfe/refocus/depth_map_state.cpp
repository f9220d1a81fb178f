/*
 * Builds the depth state in three shapes and manages its buffers. The constructors decide which
 * shared pointers are set and the rest stay null, so the two clean-up methods test theirs before
 * use. Replacing a map copies pixels into the existing image, while clean-up releases bulk data
 * and keeps the owning objects.
 */
#include "lfe/refocus/depth_map_state.h"

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/thread_pool.h"

namespace LFE {

namespace {

// The cost volume's element count, in 64 bits: sizes and lambda counts come
// from callers and must not wrap into a small buffer.
int CostCount(int width, int height, std::size_t lambdas) {
  // Widening the first operand makes the whole product 64-bit. 4096 x 4096 x 128 is 2147483648,
  // one past the largest 32-bit int, and is refused; with 127 lambdas it passes.
  const std::int64_t count = std::int64_t{width} * height * static_cast<std::int64_t>(lambdas);
  // The signs are tested separately because two negative sizes would give a positive product.
  if (width < 0 || height < 0 || count > std::numeric_limits<int>::max()) throw std::bad_alloc();
  return static_cast<int>(count);
}

// Called in the initialiser of the first member, so an empty list throws before front() and back()
// are used on it.
const std::vector<float>& NonEmpty(const std::vector<float>& lambdas) {
  if (lambdas.empty()) throw std::invalid_argument("a depth state with a cost volume needs at least one lambda");
  return lambdas;
}

void ReplacePixels(Image<Color1<float>>& held, const Image<Color1<float>>& image) {
  if (image.Width() != held.Width() || image.Height() != held.Height()) Throw(Msg::kBufferSizeMismatch0118);
  const ThreadStatusBoolPtr never(nullptr);
  image.CopyTo(image.Rect(), held, held.Rect(), never);
}

}  // namespace

// Inside the initialisers the names mean the parameters, not the members. The minimum and maximum
// are simply the ends of the list, so the lambdas must come in ascending order.
DepthMapState::DepthMapState(int width, int height, const std::vector<float>& lambdas,
                             const std::vector<Vector2F>& uvCoords)
    : lambdas(NonEmpty(lambdas)),
      uvCoords(uvCoords),
      width(width),
      height(height),
      numLambdas(static_cast<int>(lambdas.size())),
      minLambda(lambdas.front()),
      maxLambda(lambdas.back()),
      subApertureImages(std::make_shared<ImageSet<Color4<float>>>(width, height, static_cast<int>(uvCoords.size()))),
      dataCost(std::make_shared<AlignedBuffer<float>>(CostCount(width, height, lambdas.size()))),
      depthMap(std::make_shared<Image<Color1<float>>>(width, height)),
      confidenceMap(std::make_shared<Image<Color1<float>>>(width, height)),
      centerSubAperture(std::make_shared<Image<Color4<float>>>(width, height)),
      guideImage(std::make_shared<Image<Color4<float>>>(width, height)) {}

DepthMapState::DepthMapState(int width, int height, float minLambda, float maxLambda)
    : width(width),
      height(height),
      numLambdas(0),
      minLambda(minLambda),
      maxLambda(maxLambda),
      depthMap(std::make_shared<Image<Color1<float>>>(width, height)),
      confidenceMap(std::make_shared<Image<Color1<float>>>(width, height)) {}

// The buffer must already hold width x height x lambdas floats in the layout given for dataCost.
// Because it is shared, removeTemporaryData empties it for the caller too.
DepthMapState::DepthMapState(int width, int height, const std::vector<float>& lambdas,
                             std::shared_ptr<AlignedBuffer<float>> dataCost)
    : lambdas(NonEmpty(lambdas)),
      width(width),
      height(height),
      numLambdas(static_cast<int>(lambdas.size())),
      minLambda(lambdas.front()),
      maxLambda(lambdas.back()),
      dataCost(std::move(dataCost)),
      depthMap(std::make_shared<Image<Color1<float>>>(width, height)),
      confidenceMap(std::make_shared<Image<Color1<float>>>(width, height)) {}

DepthMapState::~DepthMapState() = default;

void DepthMapState::replaceDepthMap(const Image<Color1<float>>& image) { ReplacePixels(*depthMap, image); }

void DepthMapState::replaceConfidenceMap(const Image<Color1<float>>& image) { ReplacePixels(*confidenceMap, image); }

void DepthMapState::removeSubAperture() {
  if (subApertureImages) subApertureImages->Clear();
}

void DepthMapState::removeTemporaryData() {
  // numLambdas keeps its value, so it does not tell whether the costs are still there.
  if (dataCost) dataCost->Clean();
}

}  // namespace LFE
