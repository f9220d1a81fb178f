#pragma once

#include <string>

namespace LFE {

int GetEngineVersionMajor();           // 11
int GetEngineVersionMinor();           // 0
std::string GetEngineVersionString();  // "Kelvo Lightfield Engine 11.000000"

// 40 lowercase hexadecimal digits identifying this build of the engine,
// fixed when the build is configured.
std::string GetEngineBuildId();

}  // namespace LFE
