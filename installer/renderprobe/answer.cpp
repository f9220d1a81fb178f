/*
 * Turns a number into decimal text; snprintf does the cutting and places the NUL.
 */
#include "renderprobe/answer.h"

#include <cstdio>

namespace RenderProbe {

void WriteAnswer(std::uint64_t value, int stringSize, char* variables) {
  if (variables == nullptr || stringSize < 1) return;
  // "%lu" reads an unsigned long, so a narrower one must stop the build.
  static_assert(sizeof(unsigned long) == sizeof(std::uint64_t));
  std::snprintf(variables, static_cast<std::size_t>(stringSize), "%lu", static_cast<unsigned long>(value));
}

}  // namespace RenderProbe
