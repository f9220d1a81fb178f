#include "lfe/raw/geometry_error_table.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/version.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {

namespace {

// Cells are copied as bytes: the blob is little-endian like the machine.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(Color2<float>) == 8);

constexpr std::uint32_t kGeometryTableMagic = 0xAF0880FAu;
constexpr std::uint32_t kFormatVersion = 2;
constexpr std::size_t kHeaderBytes = 28;

void PutU32(char* at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<char>((v >> (8 * k)) & 0xFFu);
}

std::uint32_t GetU32(const char* at) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[k])) << (8 * k);
  return v;
}

// floor(f) clamped into [0, last], in float first so that NaN (0) and values
// beyond the int range convert safely.
int ClampedCell(float f, int last) {
  const float cell = std::floor(f);
  if (!(cell > 0.0f)) return 0;
  if (cell >= static_cast<float>(last)) return last;
  return static_cast<int>(cell);
}

}  // namespace

GeometryErrorTable::GeometryErrorTable(const SizeI& size) : image(std::make_unique<Image<Color2<float>>>(size)) {}

GeometryErrorTable::GeometryErrorTable(std::unique_ptr<Image<Color2<float>>> image) : image(std::move(image)) {}

GeometryErrorTable::GeometryErrorTable(GeometryErrorTable&&) noexcept = default;
GeometryErrorTable& GeometryErrorTable::operator=(GeometryErrorTable&&) noexcept = default;
GeometryErrorTable::~GeometryErrorTable() = default;

SizeI GeometryErrorTable::Size() const { return image ? image->Size() : SizeI(0, 0); }

Point2F GeometryErrorTable::RasterToXYNorm(int x, int y) const {
  return Point2F((static_cast<float>(x) + 0.5f) / static_cast<float>(image->Width()) - 0.5f,
                 (static_cast<float>(y) + 0.5f) / static_cast<float>(image->Height()) - 0.5f);
}

std::unique_ptr<GeometryErrorTable> GeometryErrorTable::Clone() const {
  return std::unique_ptr<GeometryErrorTable>(
      new GeometryErrorTable(std::unique_ptr<Image<Color2<float>>>(image->Clone())));
}

void GeometryErrorTable::LookupNormalizedCoord(float u, float v, float* dx, float* dy) const {
  const int w = image->Width();
  const int h = image->Height();
  const int column = ClampedCell((u + 0.5f) * static_cast<float>(w) + 0.5f, w - 1);
  const int row = ClampedCell((v + 0.5f) * static_cast<float>(h) + 0.5f, h - 1);
  const Color2<float>& cell = (*image)(column, row);
  *dx = cell[0];
  *dy = cell[1];
}

LightfieldPoint GeometryErrorTable::CorrectLightfieldPoint(const LightfieldPoint& p,
                                                           const HexLightfield<Color4<float>>& lf) const {
  float dx = 0.0f, dy = 0.0f;
  LookupNormalizedCoord(p.sensorAligned.x, p.sensorAligned.y, &dx, &dy);
  MicrolensArrayAlignedLightfieldPoint m = p.microlensAligned;
  m.u -= dx;
  m.v -= dy;
  const HexLightfieldGeometry& geometry = lf.Geom();
  const MicrolensArrayAlignedLightfieldPoint corrected = geometry.CorrectDiskForPoint(m);
  return LightfieldPoint(geometry.RealignLightfieldPoint(corrected), corrected);
}

std::unique_ptr<std::vector<char>> GeometryErrorTable::Serialize(const IThreadStatus&) const {
  if (!image) return nullptr;
  const int w = image->Width();
  const int h = image->Height();
  // A raster is below 2^31 bytes, so its blob size fits the 32-bit field.
  const std::uint64_t rowBytes = 8u * static_cast<std::uint64_t>(w);
  const std::uint64_t total = kHeaderBytes + rowBytes * static_cast<std::uint64_t>(h);
  auto blob = std::make_unique<std::vector<char>>(total, '\0');
  char* out = blob->data();
  PutU32(out + 0, kGeometryTableMagic);
  PutU32(out + 4, kFormatVersion);
  PutU32(out + 8, static_cast<std::uint32_t>(GetEngineVersionMajor()));
  PutU32(out + 12, static_cast<std::uint32_t>(GetEngineVersionMinor()));
  PutU32(out + 16, static_cast<std::uint32_t>(total));
  PutU32(out + 20, static_cast<std::uint32_t>(w));
  PutU32(out + 24, static_cast<std::uint32_t>(h));
  for (int y = 0; y < h; ++y) {
    std::memcpy(out + kHeaderBytes + rowBytes * static_cast<std::uint64_t>(y), image->Row(y), rowBytes);
  }
  return blob;
}

std::unique_ptr<GeometryErrorTable> GeometryErrorTable::Deserialize(const std::vector<char>& blob,
                                                                     const IThreadStatus&) {
  if (blob.size() < kHeaderBytes) Throw(Msg::kCompressionError0175);
  const char* in = blob.data();
  if (GetU32(in + 0) != kGeometryTableMagic) Throw(Msg::kGeometryTableMismatch0171);
  if (GetU32(in + 4) != kFormatVersion) Throw(Msg::kCompressionError0172);
  if (GetU32(in + 8) != static_cast<std::uint32_t>(GetEngineVersionMajor())) Throw(Msg::kCompressionError0173);
  if (GetU32(in + 12) != static_cast<std::uint32_t>(GetEngineVersionMinor())) Throw(Msg::kCompressionError0174);
  const std::uint64_t length = blob.size();
  if (GetU32(in + 16) > length) Throw(Msg::kCompressionError0175);
  // Width and height are signed fields of a file: at least one cell each,
  // and the cells' size in 64 bits, so that no product wraps.
  const auto w = static_cast<std::int32_t>(GetU32(in + 20));
  const auto h = static_cast<std::int32_t>(GetU32(in + 24));
  if (w < 1 || h < 1) Throw(Msg::kCompressionError0175);
  const std::uint64_t rowBytes = 8u * static_cast<std::uint64_t>(w);
  if (kHeaderBytes + rowBytes * static_cast<std::uint64_t>(h) > length) Throw(Msg::kCompressionError0175);
  std::unique_ptr<GeometryErrorTable> table(new GeometryErrorTable(SizeI(w, h)));
  for (int y = 0; y < h; ++y) {
    std::memcpy(table->image->Row(y), in + kHeaderBytes + rowBytes * static_cast<std::uint64_t>(y), rowBytes);
  }
  return table;
}

GeometryErrorRowRasterizedEntry::GeometryErrorRowRasterizedEntry(const HexLightfield<Color4<float>>& lf,
                                                                 std::shared_ptr<GeometryErrorTable> table,
                                                                 const LightfieldPoint& start)
    : table(std::move(table)) {
  const HexLightfieldGeometry& geometry = lf.Geom();
  ratios = geometry.SensorAlignedRefocusingEquationRatios();
  const SizeI size = this->table->Size();
  width = size.width;
  height = size.height;
  columnOffset = static_cast<float>(width + 1) * 0.5f;
  rotation = geometry.Model().Rotation();
  cosine = std::cos(rotation);
  sine = std::sin(rotation);
  const int column =
      ClampedCell((start.sensorAligned.x + 0.5f) * static_cast<float>(width) + 0.5f, width - 1);
  const int y = ClampedCell((start.sensorAligned.y + 0.5f) * static_cast<float>(height) + 0.5f, height - 1);
  row = this->table->Ptr(0, y);
  currentDx = row[column][0];
  currentDy = row[column][1];
}

void GeometryErrorRowRasterizedEntry::NextDeltas(const HexLightfield<Color4<float>>&, float u, float lambda,
                                                 float* ddx, float* ddy, float* rdx, float* rdy, float* sx,
                                                 float* sy) {
  const Color2<float>& cell = row[ClampedCell(static_cast<float>(width) * u + columnOffset, width - 1)];
  const float changeX = cell[0] - currentDx;
  const float changeY = cell[1] - currentDy;
  currentDx = cell[0];
  currentDy = cell[1];
  if (changeX == 0.0f && changeY == 0.0f) {
    *ddx = *ddy = *rdx = *rdy = *sx = *sy = 0.0f;
    return;
  }
  *ddx = changeX;
  *ddy = changeY;
  *rdx = cosine * changeX - sine * changeY;
  *rdy = sine * changeX + cosine * changeY;
  *sx = *rdx * lambda * ratios.x;
  *sy = *rdy * lambda * ratios.y;
}

}  // namespace LFE
