/*
 * Writes a refocus stack into a container and reads it back, with StackStorage walking the JSON
 * and the blobs and this code supplying what is particular to lambdas. Load builds a stack from
 * the vendor object and fills its depth image before the stack is handed on; the images follow
 * through the two readers. Save refuses a stack without depth image, then fills the vendor object
 * in a callback, as one block or as single entries.
 */
#include "lfe/lfp/refocus_stack.h"

#include <algorithm>
#include <cmath>

#include "lfe/lfp/json_numbers.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/stack_storage.h"

namespace LFEIO {

namespace {

// The name Save writes; Load accepts this one and the older one below.
constexpr char kRefocusStackType[] = "com.kelvo.acceleration.refocusStack";
constexpr char kOlderType[] = "refocusAcceleration";

// An entry without a lambda reads as 0 instead of failing the load.
float ReadLambda(const json::Value& entry) { return ToNearestFloat(StackStorage::NumberOr(entry, "lambda")); }

}  // namespace

// Encodes at once, so the blob holds its final bytes before ToJson asks for its id.
RefocusStackImageEntry::RefocusStackImageEntry(const QImage& image, const RefocusStackImageTraits<QImage>& traits,
                                               float lambda)
    : width(image.width()), height(image.height()), lambda(lambda), blob(std::make_shared<LfpBlob>(0)) {
  traits.EncodeImage(blob, image);
}

json::Value& RefocusStackImageEntry::ToJson(json::Value& object) const {
  object["representation"] = "jpeg";
  object["width"] = width;
  object["height"] = height;
  object["lambda"] = static_cast<double>(lambda);
  object["imageRef"] = ChunkIdText(blob->ComputeId());
  return object;
}

QRefocusStack::RefocusStack(int displayWidth, int displayHeight, float defaultLambda, int quality)
    : displayWidth(displayWidth), displayHeight(displayHeight), defaultLambda(defaultLambda), traits(quality) {}

std::shared_ptr<QRefocusStack> QRefocusStack::Load(const std::wstring& path, const int& quality,
                                                   LFE::ThreadPool* pool) {
  const int jpegQuality = quality;
  return StackStorage::Load<QRefocusStack>(
      path, {kRefocusStackType, kOlderType}, pool,
      [&](const Lfp& lfp, const json::Value& vendor, int width, int height) -> std::shared_ptr<QRefocusStack> {
        const json::Value* lambda = json::Find(vendor, "defaultLambda");
        // A defaultLambda that is missing or no number falls back to default_lambda; Member raises
        // when that is missing too, and the load fails.
        if (!lambda || !lambda->is_number()) lambda = &json::Member(vendor, "default_lambda");
        auto stack =
            std::make_shared<QRefocusStack>(width, height, ToNearestFloat(json::AsNumber(*lambda)), jpegQuality);
        if (!stack->ReadDepthImage(lfp, json::AsObject(json::Member(vendor, "depthLut")))) return nullptr;
        return stack;
      });
}

void QRefocusStack::Save(Lfp& lfp, bool useBlock) const {
  // The depth image is what a refocus stack is clicked through: without it
  // the entry could not be loaded back, so nothing is written.
  if (!depthImage) throw LfpError();
  StackStorage::Save(lfp, kRefocusStackType, displayWidth, displayHeight, [&](json::Value& vendor) {
    vendor["defaultLambda"] = static_cast<double>(defaultLambda);
    StackStorage::AddDepthLut(*this, lfp, vendor);
    if (useBlock) {
      // storedBlock is null unless the images were read from a block; with it, SaveBlock can write
      // unchanged images without coding them again.
      vendor["blockOfImages"] = StackStorage::SaveBlock(
          lfp, images, traits, [](json::Value& object, float lambda) { object["lambda"] = static_cast<double>(lambda); },
          storedBlock.get());
      return;
    }
    std::vector<RefocusStackImageEntry> entries;
    entries.reserve(images.size());
    for (const auto& [lambda, image] : images) entries.emplace_back(image, traits, lambda);
    std::sort(entries.begin(), entries.end(), [](const RefocusStackImageEntry& a, const RefocusStackImageEntry& b) {
      return StackStorage::LessNanLast(a.lambda, b.lambda);
    });
    // Has to be built between the two sorts: the listing goes by ascending lambda, and the second
    // sort reorders the same entries for their blobs.
    vendor["imageArray"] = StackStorage::ImageArray(entries);
    // The image nearest the default lambda is shown first: its blob leads.
    const float shown = defaultLambda;
    // With a default of 0.8, the lambdas -2, 0, 1 and 4 lie 2.8, 0.8, 0.2 and 3.2 away, so their
    // blobs go in as 1, 0, -2, 4.
    std::sort(entries.begin(), entries.end(), [shown](const RefocusStackImageEntry& a, const RefocusStackImageEntry& b) {
      return StackStorage::LessNanLast(std::fabs(a.lambda - shown), std::fabs(b.lambda - shown));
    });
    for (const RefocusStackImageEntry& e : entries) lfp.AddBlob(e.blob);
  });
}

bool QRefocusStack::ReadImageArray(const Lfp& lfp, json::Value array, LFE::ThreadPool* pool) {
  if (!StackStorage::ReadImageArray<float>(lfp, array, pool, displayWidth, displayHeight, traits, images, ReadLambda)) {
    return false;
  }
  // NaN lambdas go last, which gives std::sort the consistent ordering that a plain < would not.
  std::sort(images.begin(), images.end(), [](const std::pair<float, QImage>& a, const std::pair<float, QImage>& b) {
    return StackStorage::LessNanLast(a.first, b.first);
  });
  return true;
}

bool QRefocusStack::ReadBlockOfImages(const Lfp& lfp, json::Value block) {
  return StackStorage::ReadBlockOfImages<float>(lfp, block, displayWidth, displayHeight, traits, images, ReadLambda,
                                                storedBlock);
}

bool QRefocusStack::ReadDepthImage(const Lfp& lfp, const json::Value& depthLut) {
  return ReadDepthLut(lfp, depthLut, depthImage);
}

RawImageRecord QRefocusStack::MakeDepthLutRecord() const {
  if (!depthImage) throw LfpError();
  return MakeRawImageRecord(*depthImage, true);
}

}  // namespace LFEIO
