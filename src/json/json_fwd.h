#pragma once

// The JSON value type for headers that only pass documents around; the
// access functions are in json/json.h.

#include <nlohmann/json_fwd.hpp>

namespace json {
using Value = nlohmann::ordered_json;
class Exception;
}  // namespace json
