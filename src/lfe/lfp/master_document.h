#pragma once

// The master document's two layouts. A new picture container is filled from
// the camera's metadata text and the raw image blob: text whose JSON holds a
// "master" object is stored in the current layout (that master, with the
// first frame's "metadata" and "privateMetadata" moved into chunks of their
// own and referenced from the frame); any other text, JSON or not, in the
// provisional layout (a master built here, the text stored as it came).
// ReadFrameMetadata turns either back into the frame's metadata text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/json_fwd.h"

namespace LFEIO {

class Lfp;
class LfpBlob;

// Fills `lfp`, a new container without master or chunks, so that its Commit
// writes the whole picture file. Never fails on the text; LfpError
// ("LfpError") and nothing changed when `image` is null, or `metadata` is
// null with a non-zero length.
void CreateLfpFromMetadata(Lfp& lfp, const char* metadata, std::uint32_t length, const std::shared_ptr<LfpBlob>& image);

// A new master document in the provisional layout naming the two blobs.
std::unique_ptr<json::Value> BuildProvisionalMaster(const std::shared_ptr<LfpBlob>& metadata,
                                                    const std::shared_ptr<LfpBlob>& image);

// The first frame's metadata as JSON text. Provisional layout: the metadata
// chunk's bytes as stored (marks the master modified). Current layout: a
// document whose only member "master" is the master with the frame's
// references replaced by the objects they name. Raises json::Exception for
// a master of the wrong shape and LfpError ("LfpError") for a missing or
// short blob, or when the container has no master document.
std::string ReadFrameMetadata(Lfp& lfp);

// The two ways of filling and of reading, and their helpers.
void CreateProvisionalLfp(Lfp& lfp, std::string_view metadata, const std::shared_ptr<LfpBlob>& image);
// Raises json::Exception, with `lfp` untouched, when "master" is no object
// or has no room for a first frame object.
void SplitMetadataIntoLfp(Lfp& lfp, const json::Value& metadata, const std::shared_ptr<LfpBlob>& image);
std::string ReadProvisionalFrameMetadata(Lfp& lfp);
std::string ReadCurrentFrameMetadata(const Lfp& lfp);
bool HasNoMasterMember(const json::Value& object);
json::Value ParseObject(std::string_view text);
std::string ObjectToString(const json::Value& object);
// A new in-memory blob holding the object's text.
std::shared_ptr<LfpBlob> BlobFromObject(const json::Value& object);
// The blob's whole content as an object; an empty object for a null blob.
// LfpError on a short read, json::Exception when the text is no object.
json::Value ReadObjectFromBlob(const std::shared_ptr<LfpBlob>& blob);

}  // namespace LFEIO
