#pragma once

#include <cstdint>

namespace RenderProbe {

// Writes `value` as decimal text into the first variable of `variables`, whose
// size is `stringSize` characters: at most `stringSize` - 1 digits (the
// leading ones) and a NUL. Writes nothing when `stringSize` is below 1 or
// `variables` is null.
void WriteAnswer(std::uint64_t value, int stringSize, char* variables);

}  // namespace RenderProbe
