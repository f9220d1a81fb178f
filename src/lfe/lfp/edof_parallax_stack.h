#pragma once

// A picture's parallax stack: extended-depth-of-field images of one display
// size, each seen from its own point of the aperture (a normalised view
// coordinate), optionally with the picture's depth image. The twin of the
// refocus stack: Save stores it as an acceleration entry of type
// "com.kelvo.acceleration.edofParallax" in the image-array or block form,
// Load reads either back. Images keep the stack's order everywhere (a pooled
// array read keeps the order in which its tasks finished). A stack is used
// by one thread at a time, or only read.

#include <QImage>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/json_fwd.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/lfp/raw_image.h"
#include "lfe/lfp/stack_image_traits.h"

namespace LFE {
class ThreadPool;
}

namespace LFEIO {

class Lfp;
class LfpBlob;

namespace StackStorage {
template <class Key>
struct ImageSink;
template <class Key>
class GenerateImage;
template <class Key>
struct StoredBlock;
}  // namespace StackStorage

namespace EdofParallaxStackPrivate {
using ImageSink = StackStorage::ImageSink<LFE::NormPoint2F>;
template <class ImageType, class Traits>
using GenerateImage = StackStorage::GenerateImage<LFE::NormPoint2F>;
}  // namespace EdofParallaxStackPrivate

// One image of the image-array form as Save writes it: the image's own size,
// its view coordinate and a new blob holding its JPEG bytes.
class EdofParallaxStackImageEntry {
 public:
  EdofParallaxStackImageEntry(const QImage& image, const EdofParallaxStackImageTraits<QImage>& traits, float x,
                              float y);
  // Fills "representation" "jpeg", "width", "height", "coord" {"x", "y"},
  // "imageRef".
  json::Value& ToJson(json::Value& object) const;

  int width;
  int height;
  float x;
  float y;
  std::shared_ptr<LfpBlob> blob;
};

template <class ImageType, class Traits>
class EdofParallaxStack;

template <>
class EdofParallaxStack<QImage, EdofParallaxStackImageTraits<QImage>> {
 public:
  using Traits = EdofParallaxStackImageTraits<QImage>;

  EdofParallaxStack(int displayWidth, int displayHeight, int quality);

  // The first "com.kelvo.acceleration.edofParallax" entry of the file, as
  // the refocus stack's Load: never throws, an empty pointer for anything
  // unusable. "depthLut" is optional.
  static std::shared_ptr<EdofParallaxStack> Load(const std::wstring& path, const int& quality,
                                                 LFE::ThreadPool* pool);

  // As the refocus stack's Save, without a default lambda and without any
  // sorting; "depthLut" and its blob only when depthImage is set.
  void Save(Lfp& lfp, bool useBlock) const;

  bool ReadImageArray(const Lfp& lfp, json::Value array, LFE::ThreadPool* pool);
  bool ReadBlockOfImages(const Lfp& lfp, json::Value block);
  bool ReadDepthImage(const Lfp& lfp, const json::Value& depthLut);
  RawImageRecord MakeDepthLutRecord() const;

  int displayWidth;
  int displayHeight;
  Traits traits;
  std::shared_ptr<LFE::Image<LFE::Color1<float>>> depthImage;
  std::vector<std::pair<LFE::NormPoint2F, QImage>> images;
  // The stored stream the images were read from (block form), for a save of
  // the same images; null otherwise. Copies of the stack may share it.
  std::shared_ptr<const StackStorage::StoredBlock<LFE::NormPoint2F>> storedBlock;
};

using QEdofParallaxStack = EdofParallaxStack<QImage, EdofParallaxStackImageTraits<QImage>>;
using SharedQEdofParallaxStackPtr = std::shared_ptr<QEdofParallaxStack>;

}  // namespace LFEIO
