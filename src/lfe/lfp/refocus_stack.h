#pragma once

// A picture's refocus stack: images of one display size, each rendered at
// its own lambda, with the picture's depth image and the lambda to show
// first. Save stores it as an acceleration entry of the container's master
// document ("com.kelvo.acceleration.refocusStack") with its images in blobs,
// either one JPEG blob per image ("imageArray") or one H.264 blob of all of
// them ("blockOfImages"); Load reads either form back. A stack is used by one
// thread at a time, or only read.

#include <QImage>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/json_fwd.h"
#include "lfe/foundation/color.h"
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

// The task that decodes one image of a pooled image-array read, and the sink
// that collects its images.
namespace RefocusStackPrivate {
using ImageSink = StackStorage::ImageSink<float>;
template <class ImageType, class Traits>
using GenerateImage = StackStorage::GenerateImage<float>;
}  // namespace RefocusStackPrivate

// One image of the image-array form as Save writes it: the image's own size,
// its lambda and a new blob holding its JPEG bytes.
class RefocusStackImageEntry {
 public:
  RefocusStackImageEntry(const QImage& image, const RefocusStackImageTraits<QImage>& traits, float lambda);
  // Fills "representation" "jpeg", "width", "height", "lambda", "imageRef".
  json::Value& ToJson(json::Value& object) const;

  int width;
  int height;
  float lambda;
  std::shared_ptr<LfpBlob> blob;
};

template <class ImageType, class Traits>
class RefocusStack;

template <>
class RefocusStack<QImage, RefocusStackImageTraits<QImage>> {
 public:
  using Traits = RefocusStackImageTraits<QImage>;

  // No depth image and no images yet; the maker sets them.
  RefocusStack(int displayWidth, int displayHeight, float defaultLambda, int quality);

  // The first refocus-stack entry of the file (also under its older type
  // name "refocusAcceleration"), images decoded inline or, with a pool, by
  // tasks on it. Never throws: an empty pointer when the file cannot be read,
  // holds no such entry or no master, or any part of the entry is unusable
  // (display sides outside 1 .. 16384 included). Images come back in
  // ascending lambda from an image array, in stored order from a block.
  static std::shared_ptr<RefocusStack> Load(const std::wstring& path, const int& quality, LFE::ThreadPool* pool);

  // Appends the stack's entry to the master's "picture"."accelerationArray"
  // and adds its blobs (depth image first, then the images) to `lfp`, which
  // the caller commits. Image arrays are listed by ascending lambda and their
  // blobs added nearest the default lambda first. LfpError ("LfpError") for
  // a stack without depth image (nothing changed), a container without
  // master or a JSON fault; the traits' and blobs' exceptions pass through.
  // Blobs added before a failure stay; the master changes only at the end.
  void Save(Lfp& lfp, bool useBlock) const;

  // The readers Load uses; each returns false for an unusable entry and may
  // raise json::Exception for a missing or mistyped required member.
  bool ReadImageArray(const Lfp& lfp, json::Value array, LFE::ThreadPool* pool);
  bool ReadBlockOfImages(const Lfp& lfp, json::Value block);
  // The "depthLut" description into a new depthImage.
  bool ReadDepthImage(const Lfp& lfp, const json::Value& depthLut);
  // depthImage as a raw image described with its size.
  RawImageRecord MakeDepthLutRecord() const;

  int displayWidth;
  int displayHeight;
  float defaultLambda;
  Traits traits;
  std::shared_ptr<LFE::Image<LFE::Color1<float>>> depthImage;
  std::vector<std::pair<float, QImage>> images;
  // The stored stream the images were read from (block form), for a save of
  // the same images; null otherwise. Copies of the stack may share it.
  std::shared_ptr<const StackStorage::StoredBlock<float>> storedBlock;
};

using QRefocusStack = RefocusStack<QImage, RefocusStackImageTraits<QImage>>;
using SharedQRefocusStackPtr = std::shared_ptr<QRefocusStack>;

}  // namespace LFEIO
