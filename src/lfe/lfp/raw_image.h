#pragma once

// Raw images in picture files: a single-channel float image stored in a blob
// as its pixels, IEEE single precision little-endian, row by row from the
// top, W x 4 bytes a row without gaps or header. W and H are not in the
// payload: the description that names the blob ("representation" "raw",
// "imageRef") or the entry around it holds them. Readers and writers use one
// container, blob and image on one thread at a time and never log.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/json_fwd.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

namespace LFEIO {

class Lfp;
class LfpBlob;

// A written raw image: its description and the blob holding its payload,
// which the caller adds to its container. Owns the description, shares the
// blob.
struct RawImageRecord {
  RawImageRecord(json::Value description, std::shared_ptr<LfpBlob> blob);
  RawImageRecord(RawImageRecord&&) noexcept;
  RawImageRecord& operator=(RawImageRecord&&) noexcept;
  ~RawImageRecord();

  std::unique_ptr<json::Value> description;
  std::shared_ptr<LfpBlob> blob;
};

// Releases the record's description and blob, as its destructor does.
void DestroyRawImageRecord(RawImageRecord& record);

// The whole-blob read of every stack and depth-map reader: the blob's bytes
// from its start into `buffer` (at least the blob's size), whatever position
// an earlier read left it at, so a blob named twice reads twice. True when
// all bytes were read; the blob's open error (LfpError) passes through.
namespace StackBlobRef {
bool ReadAll(const std::shared_ptr<LfpBlob>& blob, void* buffer);
}  // namespace StackBlobRef
namespace RefocusStackBlobRef = StackBlobRef;
namespace EdofParallaxStackBlobRef = StackBlobRef;
namespace DepthMapBlobRef = StackBlobRef;

// The payload of `image` (rows read at its stride) in a new blob, with a
// description of "width" and "height" (when `withSize`), "representation"
// "raw" and "imageRef".
RawImageRecord MakeRawImageRecord(const LFE::Image<LFE::Color1<float>>& image, bool withSize);

// The bytes of the container's blob named `ref`, read whole, followed by one
// zero byte; null when the container has no such blob or the read is short.
std::shared_ptr<std::vector<char>> ReadBlobBytes(const Lfp& lfp, const std::string& ref);

// The payload named by a raw description: null when "representation" is not
// "raw" or ReadBlobBytes fails. A missing or mistyped "representation" or
// "imageRef" raises json::Exception.
std::shared_ptr<std::vector<char>> ReadRawPayload(const Lfp& lfp, const json::Value& description);

// A new width x height image of the payload's first width x height x 4 bytes
// (`payload` as ReadBlobBytes returns it; bytes past them are ignored). False,
// `image` unchanged, when a size is below 1 (NaN included) or the pixels need
// more bytes than the payload holds. Sizes are truncated toward zero.
bool CopyRawPixels(const std::vector<char>& payload, double width, double height,
                   std::shared_ptr<LFE::Image<LFE::Color1<float>>>& image);

// A stack's "depthLut": the payload ReadRawPayload finds, of the
// description's "width" x "height" (json::Exception when either is missing or
// no number), as CopyRawPixels makes it.
bool ReadDepthLut(const Lfp& lfp, const json::Value& description,
                  std::shared_ptr<LFE::Image<LFE::Color1<float>>>& image);

}  // namespace LFEIO
