/*
 * Compresses a calibration bitmap into a small four-dimensional table plus four JPEG residual
 * images, and restores it. The encoder averages pixels by colour, position on the sensor and
 * position inside the microlens disk, predicts the image back from that table, and codes what is
 * left over, one image per 2 x 2 pixel phase. CompressedBitmap holds table, residuals and
 * geometry, and converts them to and from a byte blob. Decoding repeats the same prediction and
 * adds the residuals, so encoder and decoder must share recoverBitmapFrom4Dtable and the stored
 * geometry.
 */
#include "lfe/raw/bitmap_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "lfe/filters/jpeg.h"
#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/grid_rows.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield_geometry.h"
#include "lfe/raw/microlens_grid.h"

namespace LFE {

namespace {

constexpr std::uint32_t kBitmapBlobMagic = 0xAF0550FAu;
constexpr std::uint32_t kVersion = 1;
constexpr int kParameterBlockSize = 140;
constexpr std::size_t kHeaderSize = 536;
// Three four-byte fields start here, so they end at 524 + 12 = 536, which is kHeaderSize, where
// the packed table begins.
constexpr std::size_t kTableFieldsOffset = 524;
constexpr int kGuard = 2;
constexpr float kSensorSpan = 1.0f;
constexpr float kInDiskSpan = 1.18f;
constexpr float kSensorStep = 0.2f;
constexpr float kInDiskStep = 0.05f;
// Larger tables would only come from a crafted blob; 2048 cells a side is
// already 50 times the default.
constexpr int kMaxTableSide = 2048;
// The JPEG coder's largest side bounds the residual images, and so the
// image.
constexpr int kMaxImageSide = 2 * 65500;

// Counts of a grid of the given steps, or false when they are unusable.
bool GridCounts(float sensorStep, float inDiskStep, int& sensorCount, int& inDiskCount) {
  // Written as !(step > 0) instead of step <= 0 so that NaN is rejected too.
  if (!(sensorStep > 0.0f) || !(inDiskStep > 0.0f) || !std::isfinite(sensorStep) || !std::isfinite(inDiskStep)) {
    return false;
  }
  const float sensorPerUnit = 1.0f / sensorStep;
  const float inDiskPerUnit = 1.0f / inDiskStep;
  // In float before converting: a tiny step gives a count beyond int.
  const float s = kSensorSpan * sensorPerUnit + 1.0f + 2.0f * kGuard;
  const float d = kInDiskSpan * inDiskPerUnit + 1.0f + 2.0f * kGuard;
  // The negated comparison also catches infinity and NaN, as when 1 / step overflows for a tiny
  // step.
  if (!(s < static_cast<float>(kMaxTableSide)) || !(d < static_cast<float>(kMaxTableSide))) return false;
  sensorCount = MicrolensGridCount(kSensorSpan, sensorPerUnit, kGuard);
  inDiskCount = MicrolensGridCount(kInDiskSpan, inDiskPerUnit, kGuard);
  // The 4D table is flattened into a square whose side is the product of the two counts, so the
  // product must stay within the limit as well. Both factors are already bounded, so the
  // multiplication cannot overflow int.
  return sensorCount >= 2 && inDiskCount >= 2 && sensorCount * inDiskCount <= kMaxTableSide;
}

MicrolensGrid GridOf(int sensorCount, float sensorPerUnit, float sensorOffset, int inDiskCount, float inDiskPerUnit,
                     float inDiskOffset) {
  return MicrolensGrid(sensorCount, sensorPerUnit, sensorOffset, inDiskCount, inDiskPerUnit, inDiskOffset);
}

// Little-endian fields of the blob.
template <class T>
void Put(std::vector<char>& blob, std::size_t offset, T value) {
  // Rejects a bool or a std::size_t at compile time, as either would shift the blob's layout.
  // Sizes are therefore cast by the caller and flags are stored as plain bytes.
  static_assert(sizeof(T) == 4);
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  // Shifting instead of copying memory fixes the byte order whatever the host uses: 140 is written
  // as 8C 00 00 00.
  for (int i = 0; i < 4; ++i) blob[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFFu);
}

template <class T>
T Get(const std::vector<char>& blob, std::size_t offset) {
  static_assert(sizeof(T) == 4);
  std::uint32_t bits = 0;
  // The step through unsigned char matters where char is signed: a byte of 0x80 or more would
  // otherwise sign-extend and set all the higher bits.
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(blob[offset + i])) << (8 * i);
  T value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Shared by the checks on sizes and values. A wrong magic and an unknown version have their own
// messages, 0071 and 0072.
[[noreturn]] void Corrupt() { Throw(Msg::kCompressionError0073); }

// The phase images' reordering: column j of n goes to (start of group
// j mod G) + j / G. `forward` applies it, otherwise it is undone.
void Interleave(Image<Color1<float>>& image, bool columns, int groups, bool forward, const IThreadStatus& status) {
  const int n = columns ? image.Width() : image.Height();
  // More groups than lines leave every line where it is, exactly as n groups
  // do; a stored count is outside input, so it must not size the tables.
  groups = std::min(groups, std::max(n, 1));
  const std::vector<int> starts = BitmapCodec::GroupStarts(n, groups);
  std::vector<int> target(static_cast<std::size_t>(n));
  // Lines with the same remainder end up side by side. For n = 7 and 3 groups the starts are 0, 3,
  // 5, so columns 0 to 6 go to 0, 3, 5, 1, 4, 6, 2. Each target occurs once, which is what makes
  // the step reversible.
  for (int j = 0; j < n; ++j) target[j] = starts[j % groups] + j / groups;
  // Works from a copy, because moving lines in place would overwrite some that are still to be
  // read.
  Image<Color1<float>> source(image.Width(), image.Height());
  image.CopyTo(image.Rect(), source, source.Rect(), status);
  for (int y = 0; y < image.Height(); ++y) {
    status.CheckCanceled();
    for (int x = 0; x < image.Width(); ++x) {
      const int j = columns ? x : y;
      const int moved = target[j];
      if (forward) {
        (columns ? image(moved, y) : image(x, moved)) = source(x, y);
      } else {
        // Undoing uses the same table with the roles swapped: line j is fetched from where the
        // forward pass had put it, so no inverse table is needed.
        image(x, y) = columns ? source(moved, y) : source(x, moved);
      }
    }
  }
}

}  // namespace

CompressedBitmap::CompressedBitmap(float sensorAxisStep, float inDiskAxisStep, int bitShift, int tableSampleBits,
                                   bool columnInterleave, bool rowInterleave, int columnGroups, int rowGroups)
    : sensorAxisStep(sensorAxisStep),
      inDiskAxisStep(inDiskAxisStep),
      tableSampleBits(tableSampleBits),
      columnInterleave(columnInterleave),
      rowInterleave(rowInterleave),
      columnGroups(columnGroups),
      rowGroups(rowGroups),
      bitShift(bitShift) {
  // Must come before the reciprocals and the allocations below: it fills in the two axis counts
  // from which TableSide is derived, and it rules out zero and NaN steps.
  if (!GridCounts(sensorAxisStep, inDiskAxisStep, sensorAxisCount, inDiskAxisCount)) {
    throw std::invalid_argument("calibration bitmap grid steps out of range");
  }
  if (tableSampleBits < 1 || tableSampleBits > 16) {
    throw std::invalid_argument("calibration bitmap table sample bits out of range");
  }
  sensorAxisSamplesPerUnit = 1.0f / sensorAxisStep;
  inDiskAxisSamplesPerUnit = 1.0f / inDiskAxisStep;
  sensorAxisIndexOffset = MicrolensGridIndexOffset(sensorAxisMinimum, sensorAxisSamplesPerUnit, guard);
  inDiskAxisIndexOffset = MicrolensGridIndexOffset(inDiskAxisMinimum, inDiskAxisSamplesPerUnit, guard);
  const int side = TableSide();
  // Each accumulator cell holds a sum in c[0] and its weight in c[1]; the finished table holds the
  // three colour averages in c[0] to c[2] of one cell.
  for (auto& a : accumulators) a = std::make_unique<Image<Color2<float>>>(side, side);
  table = std::make_unique<Image<Color4<float>>>(side, side);
}

CompressedBitmap::CompressedBitmap(CompressedBitmap&& other) noexcept = default;

CompressedBitmap& CompressedBitmap::operator=(CompressedBitmap&& other) noexcept = default;

CompressedBitmap::~CompressedBitmap() = default;

std::unique_ptr<std::vector<char>> CompressedBitmap::Serialize(IThreadStatus& status) const {
  (void)status;
  // A bitmap compressed with a JPEG quality of 0 or less has a table but no residuals, and yields
  // null here and not a blob.
  if (hasResiduals == 0 || table == nullptr) return nullptr;
  const int side = TableSide();
  const std::uint64_t values = static_cast<std::uint64_t>(side) * side * 3;
  // Rounded up to whole bytes once for the whole table, not per row: with 12 bits and a side of 3,
  // 27 values take 324 bits, so (324 + 7) / 8 = 41 bytes.
  const std::uint64_t packed = (static_cast<std::uint64_t>(tableSampleBits) * values + 7) / 8;
  std::uint64_t total = kHeaderSize + packed;
  for (const auto& s : residualStreams) total += 4 + s.size();
  // The total is stored in a 32-bit field, so the sum is kept in 64 bits and checked before it is
  // narrowed.
  if (total > 0xFFFFFFFFu) Corrupt();
  // Filled with zeros so that bytes no field covers, 82 to 83 and 152 to 523, have a fixed value
  // and equal bitmaps give equal blobs.
  auto blob = std::make_unique<std::vector<char>>(static_cast<std::size_t>(total), '\0');
  std::vector<char>& b = *blob;
  Put(b, 0, kBitmapBlobMagic);
  Put(b, 4, kVersion);
  Put(b, 8, static_cast<std::uint32_t>(total));
  // The fields from this one at byte 12 through bitShift at byte 148 span 152 - 12 = 140 bytes. A
  // field added or moved here has to be changed in Deserialize as well, since both sides use
  // literal offsets.
  Put(b, 12, kParameterBlockSize);
  Put(b, 16, guard);
  Put(b, 20, sensorAxisStep);
  Put(b, 24, sensorAxisSamplesPerUnit);
  Put(b, 28, sensorAxisMinimum);
  Put(b, 32, sensorAxisSpan);
  Put(b, 36, sensorAxisIndexOffset);
  Put(b, 40, sensorAxisCount);
  Put(b, 44, inDiskAxisStep);
  Put(b, 48, inDiskAxisSamplesPerUnit);
  Put(b, 52, inDiskAxisMinimum);
  Put(b, 56, inDiskAxisSpan);
  Put(b, 60, inDiskAxisIndexOffset);
  Put(b, 64, inDiskAxisCount);
  Put(b, 68, tableSampleBits);
  Put(b, 72, residualOffset);
  Put(b, 76, residualScale);
  b[80] = columnInterleave ? 1 : 0;
  b[81] = rowInterleave ? 1 : 0;
  Put(b, 84, columnGroups);
  Put(b, 88, rowGroups);
  Put(b, 92, microlensFNumber);
  Put(b, 96, originDisk.x);
  Put(b, 100, originDisk.y);
  Put(b, 104, diskPitch.width);
  Put(b, 108, diskPitch.height);
  Put(b, 112, xDiskStep.x);
  Put(b, 116, xDiskStep.y);
  Put(b, 120, yDiskStep.x);
  Put(b, 124, yDiskStep.y);
  Put(b, 128, rotation);
  Put(b, 132, imageSize.width);
  Put(b, 136, imageSize.height);
  Put(b, 140, patternIndex[0]);
  Put(b, 144, patternIndex[1]);
  Put(b, 148, bitShift);
  Put(b, kTableFieldsOffset, side);
  Put(b, kTableFieldsOffset + 4, side);
  Put(b, kTableFieldsOffset + 8, static_cast<std::int32_t>(packed));

  // Values most significant bit first, packed from the top of each byte.
  const float levels = static_cast<float>((1u << tableSampleBits) - 1u);
  std::size_t out = kHeaderSize;
  std::uint64_t buffer = 0;
  int buffered = 0;
  for (int y = 0; y < side; ++y) {
    const Color4<float>* row = table->Row(y);
    for (int x = 0; x < side; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Clamped in float first: a value outside [0, 1] would need more bits.
        const float v = std::min(std::max(row[x].c[c], 0.0f), 1.0f);
        // Rounds to the nearest level: at 12 bits, 0.5 becomes floor(2047.5 + 0.5) = 2048. NaN
        // passes through the min and max above unchanged, so v == v is what turns it into 0 before
        // the integer conversion.
        const auto q = static_cast<std::uint32_t>(std::floor(levels * (v == v ? v : 0.0f) + 0.5f));
        buffer = (buffer << tableSampleBits) | q;
        buffered += tableSampleBits;
        // Full bytes leave from the top of the pending bits. The 12-bit values 0xABC and 0xDEF
        // come out as AB, then CD and EF. At most 7 + 16 = 23 bits are pending, so old bits still
        // in the 64-bit buffer do no harm; the mask drops them.
        while (buffered >= 8) {
          buffered -= 8;
          b[out++] = static_cast<char>((buffer >> buffered) & 0xFFu);
        }
      }
    }
  }
  // The last partial byte is padded with zeros at its low end. After it, out equals kHeaderSize +
  // packed, where the first stream length belongs.
  if (buffered > 0) b[out++] = static_cast<char>((buffer << (8 - buffered)) & 0xFFu);
  for (const auto& s : residualStreams) {
    // Each stream is preceded by its byte length, as the JPEG data varies in size; Deserialize
    // steps through the four in the same order.
    Put(b, out, static_cast<std::uint32_t>(s.size()));
    out += 4;
    std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(out));
    out += s.size();
  }
  return blob;
}

std::unique_ptr<CompressedBitmap> CompressedBitmap::Deserialize(const std::vector<char>& blob,
                                                                IThreadStatus& status) {
  (void)status;
  const std::size_t size = blob.size();
  // The length is tested again before each of the first fields, so a short blob with a foreign
  // magic is still reported as 0071 and not as corrupt.
  if (size < 4) Corrupt();
  if (Get<std::uint32_t>(blob, 0) != kBitmapBlobMagic) Throw(Msg::kCompressionError0071);
  if (size < 8) Corrupt();
  if (Get<std::uint32_t>(blob, 4) != kVersion) Throw(Msg::kCompressionError0072);
  if (size < 12) Corrupt();
  const std::uint32_t total = Get<std::uint32_t>(blob, 8);
  // Later bounds use the recorded total and not the vector's size. A longer vector is accepted and
  // its extra bytes are ignored; a shorter one is refused.
  if (total > size || total < kHeaderSize) Corrupt();

  // Every size the blob records is checked against its bytes before
  // anything is allocated: the blob is a stored file by now.
  const float sensorStep = Get<float>(blob, 20);
  const float inDiskStep = Get<float>(blob, 44);
  const int bits = Get<std::int32_t>(blob, 68);
  int sensorCount = 0;
  int inDiskCount = 0;
  if (!GridCounts(sensorStep, inDiskStep, sensorCount, inDiskCount) || bits < 1 || bits > 16) Corrupt();
  // The stored counts address the table, which is sized by the recomputed
  // ones: they must agree.
  if (Get<std::int32_t>(blob, 40) != sensorCount || Get<std::int32_t>(blob, 64) != inDiskCount) Corrupt();
  const int side = sensorCount * inDiskCount;
  const std::uint64_t packed = (static_cast<std::uint64_t>(bits) * side * side * 3 + 7) / 8;
  // The packed size follows from the side and the bits, so the stored value serves as a
  // cross-check. With 16 bits and the largest side, 2048, it is 25165824, well within the signed
  // field.
  if (Get<std::int32_t>(blob, kTableFieldsOffset + 8) != static_cast<std::int64_t>(packed)) Corrupt();
  if (kHeaderSize + packed > total) Corrupt();
  std::size_t streamOffsets[4];
  std::uint32_t streamLengths[4];
  std::uint64_t at = kHeaderSize + packed;
  for (int i = 0; i < 4; ++i) {
    if (at + 4 > total) Corrupt();
    streamLengths[i] = Get<std::uint32_t>(blob, static_cast<std::size_t>(at));
    at += 4;
    // The position is 64 bits wide, so adding a stored length of up to 2^32 - 1 cannot wrap round
    // and slip past the comparison.
    if (at + streamLengths[i] > total) Corrupt();
    streamOffsets[i] = static_cast<std::size_t>(at);
    at += streamLengths[i];
  }
  const int columnGroups = Get<std::int32_t>(blob, 84);
  const int rowGroups = Get<std::int32_t>(blob, 88);
  const float residualScale = Get<float>(blob, 76);
  const SizeI imageSize(Get<std::int32_t>(blob, 132), Get<std::int32_t>(blob, 136));
  // Group counts are divisors in Interleave and the scale is a divisor in DecompressFloat, so zero
  // is refused here. A scale or offset that is not finite would spoil each pixel.
  if (columnGroups < 1 || rowGroups < 1 || !std::isfinite(residualScale) || residualScale == 0.0f ||
      !std::isfinite(Get<float>(blob, 72))) {
    Corrupt();
  }
  // A side of 131000 gives residual images of 65500, the coder's limit. The product is formed in
  // 64 bits and allows fewer than 2^29 pixels, which at four bytes each stay below 2^31 bytes.
  if (imageSize.width < 1 || imageSize.height < 1 || imageSize.width > kMaxImageSide ||
      imageSize.height > kMaxImageSide ||
      static_cast<std::int64_t>(imageSize.width) * imageSize.height * 4 >= (std::int64_t{1} << 31)) {
    Corrupt();
  }
  const int bitShift = Get<std::int32_t>(blob, 148);
  if (bitShift < 0 || bitShift > 15) Corrupt();

  auto bitmap = std::make_unique<CompressedBitmap>(sensorStep, inDiskStep, bitShift, bits, blob[80] != 0,
                                                   blob[81] != 0, columnGroups, rowGroups);
  CompressedBitmap& m = *bitmap;
  // The constructor has derived its own grid values from the steps. The stored ones replace them,
  // so decoding uses exactly the numbers the table was built with, even if the derivation rounds
  // differently.
  m.guard = Get<std::int32_t>(blob, 16);
  m.sensorAxisSamplesPerUnit = Get<float>(blob, 24);
  m.sensorAxisMinimum = Get<float>(blob, 28);
  m.sensorAxisSpan = Get<float>(blob, 32);
  m.sensorAxisIndexOffset = Get<float>(blob, 36);
  m.inDiskAxisSamplesPerUnit = Get<float>(blob, 48);
  m.inDiskAxisMinimum = Get<float>(blob, 52);
  m.inDiskAxisSpan = Get<float>(blob, 56);
  m.inDiskAxisIndexOffset = Get<float>(blob, 60);
  m.residualOffset = Get<float>(blob, 72);
  m.residualScale = residualScale;
  m.microlensFNumber = Get<float>(blob, 92);
  m.originDisk = Point2F(Get<float>(blob, 96), Get<float>(blob, 100));
  m.diskPitch = SizeF(Get<float>(blob, 104), Get<float>(blob, 108));
  m.xDiskStep = Vector2F(Get<float>(blob, 112), Get<float>(blob, 116));
  m.yDiskStep = Vector2F(Get<float>(blob, 120), Get<float>(blob, 124));
  m.rotation = Get<float>(blob, 128);
  m.imageSize = imageSize;
  m.patternIndex[0] = Get<std::int32_t>(blob, 140);
  m.patternIndex[1] = Get<std::int32_t>(blob, 144);

  const float levels = static_cast<float>((1u << bits) - 1u);
  std::size_t in = kHeaderSize;
  std::uint64_t buffer = 0;
  int buffered = 0;
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  for (int y = 0; y < side; ++y) {
    Color4<float>* row = m.table->Row(y);
    for (int x = 0; x < side; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Mirrors the writer: bytes are appended at the bottom and values taken from the top, with
        // no realignment at row ends. The reads stay within the packed section, whose size was
        // computed from the same side and bits.
        while (buffered < bits) {
          buffer = (buffer << 8) | static_cast<unsigned char>(blob[in++]);
          buffered += 8;
        }
        buffered -= bits;
        // Dividing by the highest code maps the codes back onto 0 to 1 with both ends exact: at 12
        // bits, 4095 / 4095 = 1.
        row[x].c[c] = static_cast<float>((buffer >> buffered) & mask) / levels;
      }
      row[x].c[3] = 0.0f;
    }
  }
  for (int i = 0; i < 4; ++i) {
    const auto first = blob.begin() + static_cast<std::ptrdiff_t>(streamOffsets[i]);
    m.residualStreams[i].assign(first, first + streamLengths[i]);
  }
  // Without this flag Serialize and DecompressFloat would both treat the restored bitmap as having
  // no residuals and return null.
  m.hasResiduals = 1;
  return bitmap;
}

BitmapCodec::BitmapCodec(int bitShift, int tableSampleBits, int jpegQuality, float residualScale,
                         bool columnInterleave, bool rowInterleave, int columnGroups, int rowGroups)
    : bitShift(bitShift),
      tableSampleBits(tableSampleBits),
      jpegQuality(jpegQuality),
      residualScale(residualScale),
      columnInterleave(columnInterleave),
      rowInterleave(rowInterleave),
      columnGroups(columnGroups),
      rowGroups(rowGroups) {
  // The JPEG quality is not limited here because a value of 0 or less has a meaning of its own:
  // CompressFloat then builds the table and leaves out the residuals.
  if (bitShift < 0 || bitShift > 15 || tableSampleBits < 1 || tableSampleBits > 16 || columnGroups < 1 ||
      rowGroups < 1 || !std::isfinite(residualScale) || residualScale == 0.0f) {
    throw std::invalid_argument("calibration bitmap codec settings out of range");
  }
}

// Splits n lines into groups whose sizes differ by at most one, the first n % groups being the
// larger. For n = 10 and 4 groups the sizes are 3, 3, 2, 2 and the starts 0, 3, 6, 8. groups must
// be at least 1; Interleave also limits it to the number of lines.
std::vector<int> BitmapCodec::GroupStarts(int n, int groups) {
  std::vector<int> starts(static_cast<std::size_t>(groups));
  int start = 0;
  for (int g = 0; g < groups; ++g) {
    starts[g] = start;
    start += n / groups + (g < n % groups ? 1 : 0);
  }
  return starts;
}

std::unique_ptr<CompressedBitmap> BitmapCodec::Compress(const Image<Color1<unsigned short>>& image,
                                                        const HexLightfieldGeometry& geometry,
                                                        const RawInfo& rawInfo, IThreadStatus& status) const {
  // Each pixel is placed on its disk by the geometry, so an image of another size would be
  // averaged at the wrong positions.
  if (image.Size() != geometry.Model().ImageSize()) {
    throw std::invalid_argument("calibration bitmap of another size than its disk-array model");
  }
  Image<Color1<float>> normalised(image.Width(), image.Height());
  // Maps the shifted codes to the range from 0 to just under 1. With bitShift 4 the factor is
  // 2^-12, so 65535 becomes 4095 / 4096. Decompress multiplies by the inverse, 2^(16 - bitShift).
  const float scale = std::ldexp(1.0f, bitShift - 16);
  for (int y = 0; y < image.Height(); ++y) {
    status.CheckCanceled();
    const Color1<unsigned short>* in = image.Row(y);
    Color1<float>* out = normalised.Row(y);
    for (int x = 0; x < image.Width(); ++x) out[x].v = static_cast<float>(in[x].v >> bitShift) * scale;
  }
  return CompressFloat(normalised, geometry, rawInfo, status);
}

std::unique_ptr<CompressedBitmap> BitmapCodec::CompressFloat(const Image<Color1<float>>& image,
                                                             const HexLightfieldGeometry& geometry,
                                                             const RawInfo& rawInfo, IThreadStatus& status) const {
  // The default steps always apply to new bitmaps; other steps come in through a stored blob.
  auto bitmap = std::make_unique<CompressedBitmap>(kSensorStep, kInDiskStep, bitShift, tableSampleBits,
                                                   columnInterleave, rowInterleave, columnGroups, rowGroups);
  const HexDiskArrayModel& model = geometry.Model();
  // The model's parameters are copied in because DecompressFloat receives no geometry and rebuilds
  // it from these fields.
  bitmap->microlensFNumber = model.FNumberMicrolens();
  bitmap->diskPitch = model.DiskPitch();
  bitmap->originDisk = model.OriginDisk();
  bitmap->xDiskStep = model.XDiskStep();
  bitmap->yDiskStep = model.YDiskStep();
  bitmap->rotation = model.Rotation();
  bitmap->imageSize = image.Size();
  const Point2I pattern = rawInfo.colorMosaic.PatternIndex00();
  bitmap->patternIndex[0] = pattern.x;
  bitmap->patternIndex[1] = pattern.y;
  // The table must be complete before the residuals, which are measured against the image
  // predicted from it.
  build4Dtable(image, *bitmap, geometry, rawInfo, status);
  if (jpegQuality > 0) buildDeltaImages(image, *bitmap, geometry, rawInfo, status);
  return bitmap;
}

// Gathers each pixel into the accumulator of its colour at the four coordinates of its ray, then
// turns the sums into averages. Pixels that share a colour and a similar place on the sensor and
// in the disk thus collapse into a few cells.
void BitmapCodec::build4Dtable(const Image<Color1<float>>& image, CompressedBitmap& bitmap,
                               const HexLightfieldGeometry& geometry, const RawInfo& rawInfo,
                               IThreadStatus& status) const {
  for (auto& a : bitmap.accumulators) a->Zero(status);
  const MicrolensGrid grid = GridOf(bitmap.sensorAxisCount, bitmap.sensorAxisSamplesPerUnit,
                                    bitmap.sensorAxisIndexOffset, bitmap.inDiskAxisCount,
                                    bitmap.inDiskAxisSamplesPerUnit, bitmap.inDiskAxisIndexOffset);
  const ColorMosaic& mosaic = rawInfo.colorMosaic;
  Image<Color2<float>>* byParity[4];
  // Resolves the colour once per 2 x 2 parity instead of per pixel: bit 0 of p is the parity of x,
  // bit 1 that of y. Four parities share three accumulators, so at least two of them feed the same
  // one.
  for (int p = 0; p < 4; ++p) byParity[p] = bitmap.accumulators[mosaic.ColorChannel(p & 1, p >> 1)].get();
  const std::vector<ProjectedPoint> deltas = geometry.MapNextDeltasX(0.0f);
  WalkRows(geometry, deltas, image.Width(), 0, image.Height(), status, [&](int x, int y, const ProjectedPoint& p) {
    const SensorAlignedLightfieldPoint& q = p.point.sensorAligned;
    MicrolensGridCells cells;
    // A position off the grid (a crafted geometry) is skipped.
    if (grid.CellsInside(q.x, q.y, q.u, q.v, cells)) {
      grid.Splat(*byParity[(x & 1) + 2 * (y & 1)], cells, image(x, y).v);
    }
  });
  Image<Color4<float>>& table = *bitmap.table;
  table.Zero(status);
  for (int y = 0; y < table.Height(); ++y) {
    Color4<float>* out = table.Row(y);
    for (int c = 0; c < 3; ++c) {
      const Color2<float>* in = bitmap.accumulators[c]->Row(y);
      // A cell's average is its sum over its weight, for example 0.7 / 1.0 when 0.4 has weight
      // 0.25 and 0.8 has weight 0.75. A cell no pixel reached has weight 0 and becomes 0, avoiding
      // a division by zero.
      for (int x = 0; x < table.Width(); ++x) out[x].c[c] = in[x].c[1] > 0.0f ? in[x].c[0] / in[x].c[1] : 0.0f;
    }
  }
}

// Predicts each pixel by looking up its ray in the table of its colour. The walk, the grid and the
// parity rule must match build4Dtable, or values would be read from other cells than they were
// gathered in. The encoder subtracts this prediction and the decoder adds it back, so a change
// here also alters how existing blobs decode.
void BitmapCodec::recoverBitmapFrom4Dtable(Image<Color1<float>>& output, const CompressedBitmap& bitmap,
                                           const HexLightfieldGeometry& geometry, const ColorMosaic& mosaic,
                                           IThreadStatus& status) {
  const Image<Color4<float>>& table = *bitmap.table;
  // The colours are separated first because the lookup works on single-channel images, while the
  // table keeps them together in one pixel.
  Image<Color1<float>> channels[3] = {Image<Color1<float>>(table.Size()), Image<Color1<float>>(table.Size()),
                                      Image<Color1<float>>(table.Size())};
  for (int y = 0; y < table.Height(); ++y) {
    for (int x = 0; x < table.Width(); ++x) {
      for (int c = 0; c < 3; ++c) channels[c](x, y).v = table(x, y).c[c];
    }
  }
  const MicrolensGrid grid = GridOf(bitmap.sensorAxisCount, bitmap.sensorAxisSamplesPerUnit,
                                    bitmap.sensorAxisIndexOffset, bitmap.inDiskAxisCount,
                                    bitmap.inDiskAxisSamplesPerUnit, bitmap.inDiskAxisIndexOffset);
  const Image<Color1<float>>* byParity[4];
  for (int p = 0; p < 4; ++p) byParity[p] = &channels[mosaic.ColorChannel(p & 1, p >> 1)];
  const std::vector<ProjectedPoint> deltas = geometry.MapNextDeltasX(0.0f);
  WalkRows(geometry, deltas, output.Width(), 0, output.Height(), status,
           [&](int x, int y, const ProjectedPoint& p) {
             const SensorAlignedLightfieldPoint& q = p.point.sensorAligned;
             // Positions off the grid read its nearest cell; NaN reads 0.
             output(x, y).v = grid.Lookup(*byParity[(x & 1) + 2 * (y & 1)], q.x, q.y, q.u, q.v);
           });
}

void BitmapCodec::buildDeltaImages(const Image<Color1<float>>& image, CompressedBitmap& bitmap,
                                   const HexLightfieldGeometry& geometry, const RawInfo& rawInfo,
                                   IThreadStatus& status) const {
  Image<Color1<float>> model(image.Size());
  recoverBitmapFrom4Dtable(model, bitmap, geometry, rawInfo.colorMosaic, status);
  // Rounded up so that an odd last column or row has a place: a width of 7 gives 4 cells, of which
  // the odd phases fill 3.
  const int pw = (image.Width() + 1) / 2;
  const int ph = (image.Height() + 1) / 2;
  bitmap.residualOffset = 0.5f;
  bitmap.residualScale = residualScale;
  Image<Color1<float>> phases[4] = {Image<Color1<float>>(pw, ph), Image<Color1<float>>(pw, ph),
                                    Image<Color1<float>>(pw, ph), Image<Color1<float>>(pw, ph)};
  for (auto& p : phases) {
    // The cells of an odd last column or row that no pixel fills code a
    // residual of zero.
    for (int y = 0; y < ph; ++y) std::fill(p.Row(y), p.Row(y) + pw, Color1<float>(0.5f));
  }
  for (int y = 0; y < image.Height(); ++y) {
    status.CheckCanceled();
    for (int x = 0; x < image.Width(); ++x) {
      const float r = image(x, y).v - model(x, y).v;
      // The parities choose the phase and the halves the cell: pixel (5, 2) goes to phase 1, cell
      // (2, 1). With a scale of 2, a residual of -0.1 is coded as 0.5 - 0.2 = 0.3. Splitting by
      // phase keeps neighbouring colours of the mosaic out of the same JPEG image.
      phases[2 * (y & 1) + (x & 1)](x / 2, y / 2).v = 0.5f + residualScale * r;
    }
  }
  // The streams are collected locally and moved over at the end, so an error or cancellation on
  // the way does not leave the bitmap marked as having residuals.
  std::vector<char> streams[4];
  for (int i = 0; i < 4; ++i) {
    if (columnInterleave) Interleave(phases[i], true, columnGroups, true, status);
    if (rowInterleave) Interleave(phases[i], false, rowGroups, true, status);
    streams[i] = Jpeg::Encode(phases[i], jpegQuality, Subsampling420);
  }
  for (int i = 0; i < 4; ++i) bitmap.residualStreams[i] = std::move(streams[i]);
  bitmap.hasResiduals = 1;
}

std::unique_ptr<Image<Color1<float>>> BitmapCodec::DecompressFloat(CompressedBitmap& bitmap,
                                                                   IThreadStatus& status) {
  if (bitmap.hasResiduals == 0 || bitmap.table == nullptr) return nullptr;
  const SizeI size = bitmap.imageSize;
  const int pw = (size.width + 1) / 2;
  const int ph = (size.height + 1) / 2;
  // The streams first: a blob whose streams do not fit its image size fails
  // before the whole image is walked.
  std::unique_ptr<Image<Color1<float>>> phases[4];
  for (int i = 0; i < 4; ++i) {
    const std::vector<char>& s = bitmap.residualStreams[i];
    phases[i] = Jpeg::DecodeGrey(s.data(), static_cast<int>(s.size()));
    // The addition below indexes the phases with x / 2 and y / 2 unchecked, so each decoded image
    // must have exactly the rounded-up half size.
    if (phases[i] == nullptr || phases[i]->Width() != pw || phases[i]->Height() != ph) Corrupt();
    // Undone in the same order as applied, not in reverse. That works because one step permutes
    // columns and the other rows, and the two do not affect each other.
    if (bitmap.columnInterleave) Interleave(*phases[i], true, bitmap.columnGroups, false, status);
    if (bitmap.rowInterleave) Interleave(*phases[i], false, bitmap.rowGroups, false, status);
  }
  auto output = std::make_unique<Image<Color1<float>>>(size);
  const HexDiskArrayModel model(bitmap.microlensFNumber, bitmap.diskPitch, bitmap.originDisk, bitmap.xDiskStep,
                                bitmap.yDiskStep, bitmap.rotation, size);
  const HexLightfieldGeometry geometry(model);
  // The stored pattern index shifts the RGGB base pattern to the phase the picture had, so that
  // each parity finds the channel it was averaged into.
  const ColorMosaic mosaic(ColorMosaicPattern::RGGB(), bitmap.patternIndex[0], bitmap.patternIndex[1]);
  recoverBitmapFrom4Dtable(*output, bitmap, geometry, mosaic, status);
  const float offset = bitmap.residualOffset;
  const float inverseScale = 1.0f / bitmap.residualScale;
  for (int y = 0; y < size.height; ++y) {
    status.CheckCanceled();
    Color1<float>* out = output->Row(y);
    // Phases 0 and 1 belong to even rows and 2 and 3 to odd ones, the same numbering as in
    // buildDeltaImages.
    const Color1<float>* even = phases[2 * (y & 1)]->Row(y / 2);
    const Color1<float>* odd = phases[2 * (y & 1) + 1]->Row(y / 2);
    for (int x = 0; x < size.width; ++x) {
      // Reverses the coding of the residual: with offset 0.5 and scale 2, a stored 0.3 gives (0.3
      // - 0.5) / 2 = -0.1, which is added to the prediction.
      out[x].v += ((x & 1 ? odd : even)[x / 2].v - offset) * inverseScale;
    }
  }
  return output;
}

std::unique_ptr<Image<Color1<unsigned short>>> BitmapCodec::Decompress(CompressedBitmap& bitmap,
                                                                       IThreadStatus& status) {
  std::unique_ptr<Image<Color1<float>>> decoded = DecompressFloat(bitmap, status);
  // DecompressFloat reports missing residuals with null; here the same state becomes the
  // corrupt-data error, so callers of this method need no null check.
  if (decoded == nullptr) Corrupt();
  auto image = std::make_unique<Image<Color1<unsigned short>>>(decoded->Size());
  const float levels = std::ldexp(1.0f, 16 - bitmap.bitShift);
  const int shift = bitmap.bitShift;
  for (int y = 0; y < image->Height(); ++y) {
    status.CheckCanceled();
    const Color1<float>* in = decoded->Row(y);
    Color1<unsigned short>* out = image->Row(y);
    for (int x = 0; x < image->Width(); ++x) {
      const float v = in[x].v;
      // Clamped in float: at or above 1.0 the largest code, below 0 (or
      // NaN) zero, instead of wrapping in 16 bits.
      if (v >= 1.0f) {
        out[x].v = 65535;
      } else if (v > 0.0f) {
        // Cuts to a whole code and shifts it back into place: with bitShift 4, 4095 / 4096 gives
        // 4095 and then 65520. The low bits dropped in Compress stay zero. As v is below 1 here,
        // the code is at most levels - 1 and the shifted value fits in 16 bits.
        out[x].v = static_cast<unsigned short>(static_cast<unsigned>(v * levels) << shift);
      } else {
        out[x].v = 0;
      }
    }
  }
  return image;
}

}  // namespace LFE
