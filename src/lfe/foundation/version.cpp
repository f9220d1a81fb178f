/*
 * Answers version queries from three separate literals, which must be changed together, and passes
 * on the configured build identifier.
 */
#include "lfe/foundation/version.h"

#include "lfe/foundation/build_id.h"

namespace LFE {

int GetEngineVersionMajor() { return 11; }
int GetEngineVersionMinor() { return 0; }
std::string GetEngineVersionString() { return "Kelvo Lightfield Engine 11.000000"; }
std::string GetEngineBuildId() { return kEngineBuildId; }

}  // namespace LFE
