#pragma once

// The results that engine tasks hand to their clients. They cross from a pool
// thread to the GUI thread inside queued signals, so each is a shared handle:
// the last holder, whichever thread it is on, frees the object. A task does
// not change an object once it has sent it out; receivers only read it or
// make their own copy.
//
// The pointees are only declared here; include the engine's header of a type
// to use it. DepthState and RefocusTile are this folder's own records
// (depth_state.h, refocus_tile.h).

#include <memory>
#include <string>

class QImage;

namespace LFE {
template <class T>
struct Color1;
template <class T>
struct Color4;
template <class T>
class Image;
template <class T>
class HexLightfield;
class Metadata;
class DepthMapAlgorithm;
class DepthMapState;
class LightfieldLambdaMap;
}  // namespace LFE

namespace LFEIO {
template <class ImageType>
struct RefocusStackImageTraits;
template <class ImageType>
struct EdofParallaxStackImageTraits;
template <class ImageType, class Traits>
class RefocusStack;
template <class ImageType, class Traits>
class EdofParallaxStack;
class ViewParameter;
}  // namespace LFEIO

class DepthState;
class RefocusTile;

// The standardized light field.
using SharedRgbHexLightfieldPtr = std::shared_ptr<LFE::HexLightfield<LFE::Color4<float>>>;
using SharedMetadataPtr = std::shared_ptr<LFE::Metadata>;
// The demodulation status text of a light-field load.
using SharedDemodStatusPtr = std::shared_ptr<std::string>;
using SharedDepthMapAlgorithmPtr = std::shared_ptr<LFE::DepthMapAlgorithm>;
using SharedDepthMapStatePtr = std::shared_ptr<LFE::DepthMapState>;
using SharedDepthStatePtr = std::shared_ptr<DepthState>;
using SharedImage32x4Ptr = std::shared_ptr<LFE::Image<LFE::Color4<float>>>;
using SharedRefocusTilePtr = std::shared_ptr<RefocusTile>;
using SharedQRefocusStackPtr =
    std::shared_ptr<LFEIO::RefocusStack<QImage, LFEIO::RefocusStackImageTraits<QImage>>>;
using SharedQEdofParallaxStackPtr =
    std::shared_ptr<LFEIO::EdofParallaxStack<QImage, LFEIO::EdofParallaxStackImageTraits<QImage>>>;
using SharedLambdaMapPtr = std::shared_ptr<LFE::LightfieldLambdaMap>;
using SharedViewParameterPtr = std::shared_ptr<LFEIO::ViewParameter>;

// Registers the 15 argument types of the tasks' result signals under the
// names those signals spell ("SharedRgbHexLightfieldPtr" ...
// "SharedViewParameterPtr", "std::vector<float>", "std::vector<QImage>" and
// the rest), so that queued connections made from signature texts can copy
// the arguments. Called once at start-up, before any task is queued; calling
// it again changes nothing.
void RegisterLfeMetaTypes();
