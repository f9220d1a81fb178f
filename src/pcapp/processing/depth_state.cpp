/*
 * Takes the constructor's arguments by value and moves them into the const members, which saves a
 * second copy of each handle.
 */
#include "pcapp/processing/depth_state.h"

#include <utility>

#include "lfe/foundation/image.h"
#include "lfe/refocus/depth_map_state.h"

DepthState::DepthState(SharedDepthMapStatePtr state, std::shared_ptr<LFE::Image<LFE::Color1<float>>> depthMap,
                       QImage image)
    : state(std::move(state)), depthMap(std::move(depthMap)), image(std::move(image)) {}

DepthState::~DepthState() = default;
