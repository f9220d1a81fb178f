/*
 * Makes shared pointers and vectors known to Qt's meta-type system, so that they can travel as
 * signal arguments between threads.
 */
#include "pcapp/processing/lfe_types.h"

#include <QImage>
#include <QMetaType>
#include <vector>

#include "lfe/foundation/geometry.h"

// Must run before the first queued delivery of such a type, because Qt looks the type up to copy
// the argument into an event.
void RegisterLfeMetaTypes() {
  qRegisterMetaType<SharedRgbHexLightfieldPtr>("SharedRgbHexLightfieldPtr");
  qRegisterMetaType<SharedMetadataPtr>("SharedMetadataPtr");
  qRegisterMetaType<SharedDemodStatusPtr>("SharedDemodStatusPtr");
  qRegisterMetaType<SharedDepthMapAlgorithmPtr>("SharedDepthMapAlgorithmPtr");
  qRegisterMetaType<SharedDepthMapStatePtr>("SharedDepthMapStatePtr");
  qRegisterMetaType<SharedDepthStatePtr>("SharedDepthStatePtr");
  qRegisterMetaType<SharedImage32x4Ptr>("SharedImage32x4Ptr");
  qRegisterMetaType<SharedRefocusTilePtr>("SharedRefocusTilePtr");
  qRegisterMetaType<SharedQRefocusStackPtr>("SharedQRefocusStackPtr");
  qRegisterMetaType<SharedQEdofParallaxStackPtr>("SharedQEdofParallaxStackPtr");
  // Names are matched as text, so the namespaces are spelled out.
  qRegisterMetaType<std::vector<float>>("std::vector<float>");
  qRegisterMetaType<std::vector<LFE::NormPoint2F>>("std::vector<LFE::NormPoint2F>");
  qRegisterMetaType<SharedLambdaMapPtr>("SharedLambdaMapPtr");
  qRegisterMetaType<std::vector<QImage>>("std::vector<QImage>");
  qRegisterMetaType<SharedViewParameterPtr>("SharedViewParameterPtr");
}
