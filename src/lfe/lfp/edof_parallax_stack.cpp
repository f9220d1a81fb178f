/*
 * Saves and loads a stack of images keyed by view coordinate, leaving the container work to the
 * StackStorage helpers and supplying what is particular to this stack: the entry type, the
 * coordinate's JSON form and the optional depth image. Save writes either one block or an array
 * with a separate JPEG blob per image. Both read methods fill the same image list, and the block
 * form also keeps its stored stream for a later save.
 */
#include "lfe/lfp/edof_parallax_stack.h"

#include "lfe/lfp/json_numbers.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/stack_storage.h"

namespace LFEIO {

namespace {

// Save writes this type and Load searches for it, so changing it would hide entries in existing
// files.
constexpr char kEdofParallaxType[] = "com.kelvo.acceleration.edofParallax";

// JSON numbers are doubles while the stack's keys are floats, so each is narrowed to the nearest
// float. The member names must match those CoordJson writes.
LFE::NormPoint2F ReadCoord(const json::Value& entry) {
  const json::Value& coord = StackStorage::ObjectOr(entry, "coord");
  return LFE::NormPoint2F(ToNearestFloat(StackStorage::NumberOr(coord, "x")),
                          ToNearestFloat(StackStorage::NumberOr(coord, "y")));
}

json::Value CoordJson(float x, float y) {
  json::Value coord = json::Value::object();
  coord["x"] = static_cast<double>(x);
  coord["y"] = static_cast<double>(y);
  return coord;
}

}  // namespace

EdofParallaxStackImageEntry::EdofParallaxStackImageEntry(const QImage& image,
                                                         const EdofParallaxStackImageTraits<QImage>& traits, float x,
                                                         float y)
    : width(image.width()), height(image.height()), x(x), y(y), blob(std::make_shared<LfpBlob>(0)) {
  // The blob starts out empty and gets its bytes here. This must happen before ToJson, whose
  // "imageRef" is computed from those bytes.
  traits.EncodeImage(blob, image);
}

json::Value& EdofParallaxStackImageEntry::ToJson(json::Value& object) const {
  // The size is the image's own, which may differ from the stack's display size.
  object["representation"] = "jpeg";
  object["width"] = width;
  object["height"] = height;
  object["coord"] = CoordJson(x, y);
  object["imageRef"] = ChunkIdText(blob->ComputeId());
  return object;
}

QEdofParallaxStack::EdofParallaxStack(int displayWidth, int displayHeight, int quality)
    : displayWidth(displayWidth), displayHeight(displayHeight), traits(quality) {}

std::shared_ptr<QEdofParallaxStack> QEdofParallaxStack::Load(const std::wstring& path, const int& quality,
                                                             LFE::ThreadPool* pool) {
  const int jpegQuality = quality;
  return StackStorage::Load<QEdofParallaxStack>(
      path, {kEdofParallaxType}, pool,
      [&](const Lfp& lfp, const json::Value& vendor, int width, int height) -> std::shared_ptr<QEdofParallaxStack> {
        // The stack takes its display size from the stored entry, and only the quality from the
        // caller.
        auto stack = std::make_shared<QEdofParallaxStack>(width, height, jpegQuality);
        const json::Value* depthLut = json::Find(vendor, "depthLut");
        // An absent "depthLut" leaves depthImage null and the stack usable, but one that is
        // present and unreadable rejects the stack.
        if (depthLut && !stack->ReadDepthImage(lfp, json::AsObject(*depthLut))) return nullptr;
        return stack;
      });
}

void QEdofParallaxStack::Save(Lfp& lfp, bool useBlock) const {
  StackStorage::Save(lfp, kEdofParallaxType, displayWidth, displayHeight, [&](json::Value& vendor) {
    if (depthImage) StackStorage::AddDepthLut(*this, lfp, vendor);
    if (useBlock) {
      // The callback adds the coordinate to an image's JSON object. The stored stream is handed
      // over too, and is null for a stack that was not read from a block.
      vendor["blockOfImages"] =
          StackStorage::SaveBlock(lfp, images, traits, [](json::Value& object, const LFE::NormPoint2F& coord) {
            object["coord"] = CoordJson(coord.x, coord.y);
          }, storedBlock.get());
      return;
    }
    // Each entry encodes its image on construction and then owns the blob, so the JSON and the
    // container below use the same bytes and the ids match.
    std::vector<EdofParallaxStackImageEntry> entries;
    entries.reserve(images.size());
    for (const auto& [coord, image] : images) entries.emplace_back(image, traits, coord.x, coord.y);
    vendor["imageArray"] = StackStorage::ImageArray(entries);
    // The array names the blobs only by id; without this step those references would point at
    // nothing in the container.
    for (const EdofParallaxStackImageEntry& e : entries) lfp.AddBlob(e.blob);
  });
}

bool QEdofParallaxStack::ReadImageArray(const Lfp& lfp, json::Value array, LFE::ThreadPool* pool) {
  // ReadCoord turns each stored entry into the key its image is filed under.
  return StackStorage::ReadImageArray<LFE::NormPoint2F>(lfp, array, pool, displayWidth, displayHeight, traits,
                                                        images, ReadCoord);
}

bool QEdofParallaxStack::ReadBlockOfImages(const Lfp& lfp, json::Value block) {
  // Unlike the array form, this passes storedBlock to be filled, which Save hands on when it
  // writes a block again.
  return StackStorage::ReadBlockOfImages<LFE::NormPoint2F>(lfp, block, displayWidth, displayHeight, traits, images,
                                                           ReadCoord, storedBlock);
}

bool QEdofParallaxStack::ReadDepthImage(const Lfp& lfp, const json::Value& depthLut) {
  return ReadDepthLut(lfp, depthLut, depthImage);
}

RawImageRecord QEdofParallaxStack::MakeDepthLutRecord() const {
  // Save tests depthImage before it asks for the record; a direct caller without a depth image
  // gets the exception.
  if (!depthImage) throw LfpError();
  return MakeRawImageRecord(*depthImage, true);
}

}  // namespace LFEIO
