// Geometry error table blobs as a camera's calibration cache holds them: a
// blob that loads must answer lookups anywhere (NaN and far outside
// included) and serialise back to its own header and cells.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/geometry_error_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const LFE::ThreadStatusBoolPtr never(nullptr);
  const std::vector<char> blob(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  std::unique_ptr<LFE::GeometryErrorTable> table;
  try {
    table = LFE::GeometryErrorTable::Deserialize(blob, never);
  } catch (const LFE::LightfieldException&) {
    return 0;
  }
  const LFE::SizeI cells = table->Size();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float positions[] = {-0.5f, 0.0f, 0.4999f, 0.5f, -1e30f, 1e30f, inf, -inf, nan};
  float sum = 0.0f;
  for (float u : positions) {
    for (float v : positions) {
      float dx = 0.0f, dy = 0.0f;
      table->LookupNormalizedCoord(u, v, &dx, &dy);
      sum += dx + dy;
    }
  }
  const LFE::Point2F corner = table->RasterToXYNorm(cells.width - 1, cells.height - 1);
  float dx = 0.0f, dy = 0.0f;
  table->LookupNormalizedCoord(corner.x, corner.y, &dx, &dy);
  const std::unique_ptr<std::vector<char>> out = table->Serialize(never);
  // Everything but the stated total (which may be larger than the cells
  // need in the input) comes back byte for byte.
  const std::size_t used = out->size();
  if (used > blob.size() || std::memcmp(out->data(), blob.data(), 16) != 0 ||
      std::memcmp(out->data() + 20, blob.data() + 20, used - 20) != 0) {
    std::abort();
  }
  const std::unique_ptr<LFE::GeometryErrorTable> again = LFE::GeometryErrorTable::Deserialize(*out, never);
  if (!(again->Size() == cells)) std::abort();
  volatile float sink = sum + dx + dy;
  (void)sink;
  return 0;
}
