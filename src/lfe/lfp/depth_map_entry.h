#pragma once

// A picture's computed depth map and its confidence in a picture file: the
// acceleration entry "com.kelvo.acceleration.depthMap" of the master's
// "picture"."accelerationArray", whose vendor content gives the maps' size
// and lambda range and names the two raw images ("depthMap",
// "confidenceMap"). A container and a state are used by one thread at a time.

#include <memory>

#include "json/json_fwd.h"
#include "lfe/lfp/raw_image.h"

namespace LFE {
class DepthMapState;
}

namespace LFEIO {

class Lfp;

// The state's depth map (lambda per pixel), or its confidence map, as a raw
// image described by "representation" and "imageRef". The state's exception
// passes when it holds no such map.
RawImageRecord MakeDepthMapRecord(const std::shared_ptr<const LFE::DepthMapState>& state);
RawImageRecord MakeConfidenceMapRecord(const std::shared_ptr<const LFE::DepthMapState>& state);

// Adds both maps' blobs to the container and appends the entry to its
// master; neither loads nor commits. The state's and the blobs' exceptions
// pass through, JSON faults and a container without master raise LfpError
// ("LfpError"). Blobs added before a failure stay; the master changes last.
void WriteDepthMap(const std::shared_ptr<const LFE::DepthMapState>& state, Lfp& lfp);

// The raw image a "depthMap" (or "confidenceMap") description names, copied
// over the state's map of the state's size. False when the description is
// not "raw", the blob is missing, cannot be read whole or holds fewer than
// width x height floats; a missing or mistyped member raises json::Exception
// and the state's size mismatch its LightfieldException.
bool ReadDepthMapImage(const Lfp& lfp, const json::Value& depthMap, LFE::DepthMapState& state);
bool ReadConfidenceMapImage(const Lfp& lfp, const json::Value& confidenceMap, LFE::DepthMapState& state);

}  // namespace LFEIO
