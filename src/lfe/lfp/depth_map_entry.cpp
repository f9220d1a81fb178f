/*
 * Stores a depth map state as an acceleration entry with two raw images, and reads such images
 * back into a state. Writing turns each map into a description, which goes into the entry's JSON,
 * and a blob, which goes into the container. Reading takes the pixel size from the state rather
 * than from the entry, so the caller must first build a state of the right size.
 */
#include "lfe/lfp/depth_map_entry.h"

#include "json/json.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/stack_storage.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_map_state.h"

namespace LFEIO {

namespace {

constexpr char kDepthMapType[] = "com.kelvo.acceleration.depthMap";

// The payload at the state's own size, or false.
bool ReadMap(const Lfp& lfp, const json::Value& description, const LFE::DepthMapState& state,
             std::shared_ptr<LFE::Image<LFE::Color1<float>>>& image) {
  // A null payload ends here as false; otherwise CopyRawPixels decides whether the bytes suffice
  // for the state's width and height.
  const std::shared_ptr<std::vector<char>> payload = ReadRawPayload(lfp, description);
  return payload && CopyRawPixels(*payload, state.Width(), state.Height(), image);
}

}  // namespace

RawImageRecord MakeDepthMapRecord(const std::shared_ptr<const LFE::DepthMapState>& state) {
  return MakeRawImageRecord(LFE::DepthMapAlgorithm::GetDepthMap(*state), false);
}

RawImageRecord MakeConfidenceMapRecord(const std::shared_ptr<const LFE::DepthMapState>& state) {
  return MakeRawImageRecord(LFE::DepthMapAlgorithm::GetDepthConfidenceMap(*state), false);
}

void WriteDepthMap(const std::shared_ptr<const LFE::DepthMapState>& state, Lfp& lfp) {
  // Tested before any blob is added, so a container without a master is left untouched.
  if (!lfp.ReadMaster()) throw LfpError();
  try {
    json::Value entry = StackStorage::NewAccelerationEntry(kDepthMapType);
    json::Value vendor = json::Value::object();
    vendor["width"] = state->Width();
    vendor["height"] = state->Height();
    // Widening a float to double is exact, so the lambda range loses nothing here.
    vendor["minLambda"] = static_cast<double>(state->MinLambda());
    vendor["maxLambda"] = static_cast<double>(state->MaxLambda());
    RawImageRecord depth = MakeDepthMapRecord(state);
    // The description refers to the blob by id only, so the blob has to be added to the container
    // separately.
    vendor["depthMap"] = *depth.description;
    lfp.AddBlob(depth.blob);
    RawImageRecord confidence = MakeConfidenceMapRecord(state);
    vendor["confidenceMap"] = *confidence.description;
    lfp.AddBlob(confidence.blob);
    entry["vendorContent"] = std::move(vendor);
    StackStorage::AppendAccelerationEntry(lfp, std::move(entry));
  } catch (const json::Exception&) {
    throw LfpError();
  }
}

bool ReadDepthMapImage(const Lfp& lfp, const json::Value& depthMap, LFE::DepthMapState& state) {
  std::shared_ptr<LFE::Image<LFE::Color1<float>>> image;
  // Reads into a separate image first, so a false result leaves the state's old map in place.
  if (!ReadMap(lfp, depthMap, state, image)) return false;
  state.replaceDepthMap(*image);
  return true;
}

bool ReadConfidenceMapImage(const Lfp& lfp, const json::Value& confidenceMap, LFE::DepthMapState& state) {
  std::shared_ptr<LFE::Image<LFE::Color1<float>>> image;
  if (!ReadMap(lfp, confidenceMap, state, image)) return false;
  // Replaces only the confidence map; the depth map needs its own call.
  state.replaceConfidenceMap(*image);
  return true;
}

}  // namespace LFEIO
