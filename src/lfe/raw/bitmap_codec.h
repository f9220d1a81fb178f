#pragma once

#include <memory>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace LFE {

class ColorMosaic;
class HexLightfieldGeometry;
class IThreadStatus;
struct RawInfo;

// A calibration modulation image in compressed form: a coarse model on the
// four-dimensional microlens grid (disk position s, t from -0.5 over 1.0 at
// 0.2 steps, in-disk offset u, v from -0.59 over 1.18 at 0.05 steps, two
// guard samples: 10 x 28 samples, a table of 280 x 280 cells holding the
// mean normalised value of each colour channel), four JPEG residual images
// (one per 2 x 2 mosaic phase) that carry what the model misses, and the
// disk-array model and mosaic needed to evaluate the model again.
//
// Move-only: the tables and streams pass to the target. Serialize writes
// the self-describing blob (little-endian, magic 0xAF0550FA, version 1);
// Deserialize reads one back and checks every size in it against the blob.
class CompressedBitmap {
 public:
  // The grid of the given steps (samples per unit 1 / step, counts and
  // offsets from the fixed minima, spans and guard of 2); three
  // accumulators and the table allocated, contents not initialised; no
  // residual streams; the disk-array members and image size zero. Raises
  // std::invalid_argument for steps that give fewer than 2 or more than 2048
  // cells a side, and for table sample bits outside 1 .. 16.
  CompressedBitmap(float sensorAxisStep, float inDiskAxisStep, int bitShift, int tableSampleBits,
                   bool columnInterleave, bool rowInterleave, int columnGroups, int rowGroups);
  CompressedBitmap(CompressedBitmap&& other) noexcept;
  CompressedBitmap& operator=(CompressedBitmap&& other) noexcept;
  CompressedBitmap(const CompressedBitmap&) = delete;
  CompressedBitmap& operator=(const CompressedBitmap&) = delete;
  ~CompressedBitmap();

  // The blob, or null for a bitmap without residual streams. Table values
  // are clamped to [0, 1] before they are quantised. The status is not
  // polled.
  std::unique_ptr<std::vector<char>> Serialize(IThreadStatus& status) const;
  // The bitmap a blob describes. Raises LightfieldException "Compression
  // error (0071)" for a wrong magic, "(0072)" for a wrong version, and
  // "(0073)" for a blob shorter than its recorded size or whose grid, table,
  // image size or stream lengths do not fit its bytes; nothing is created
  // before the checks pass. A longer blob is accepted. The status is not
  // polled.
  static std::unique_ptr<CompressedBitmap> Deserialize(const std::vector<char>& blob, IThreadStatus& status);

  bool HasResiduals() const { return hasResiduals != 0; }
  SizeI ImageSize() const { return imageSize; }
  int TableSampleBits() const { return tableSampleBits; }
  // Side of the square table: in-disk count x sensor count (280 by default).
  int TableSide() const { return inDiskAxisCount * sensorAxisCount; }
  // The model: components 0, 1, 2 the mean of colour channels 0, 1, 2.
  const Image<Color4<float>>* Table() const { return table.get(); }
  Image<Color4<float>>* Table() { return table.get(); }
  // The JPEG stream of mosaic phase 2 (y mod 2) + (x mod 2), 0 .. 3.
  const std::vector<char>& ResidualStream(int phase) const { return residualStreams[phase]; }

 private:
  friend class BitmapCodec;

  std::unique_ptr<Image<Color2<float>>> accumulators[3];
  std::unique_ptr<Image<Color4<float>>> table;
  std::vector<char> residualStreams[4];
  int guard = 2;
  float sensorAxisStep;
  float sensorAxisSamplesPerUnit;
  float sensorAxisMinimum = -0.5f;
  float sensorAxisSpan = 1.0f;
  float sensorAxisIndexOffset;
  int sensorAxisCount;
  float inDiskAxisStep;
  float inDiskAxisSamplesPerUnit;
  float inDiskAxisMinimum = -0.59f;
  float inDiskAxisSpan = 1.18f;
  float inDiskAxisIndexOffset;
  int inDiskAxisCount;
  int tableSampleBits;
  int hasResiduals = 0;
  float residualOffset = 0.5f;
  float residualScale = 0.5f;
  bool columnInterleave;
  bool rowInterleave;
  int columnGroups;
  int rowGroups;
  float microlensFNumber = 0.0f;
  SizeF diskPitch;
  Point2F originDisk;
  Vector2F xDiskStep;
  Vector2F yDiskStep;
  float rotation = 0.0f;
  SizeI imageSize;
  int patternIndex[2] = {0, 0};
  int bitShift;
};

// Compresses calibration modulation images into CompressedBitmap and back.
// Holds only its eight settings: any number of threads may use one codec.
class BitmapCodec {
 public:
  // bitShift: low bits dropped from every 16-bit sample (0 .. 15);
  // tableSampleBits: bits per stored table value (1 .. 16); jpegQuality: of
  // the residual streams, 0 or less for none; residualScale: a residual r is
  // coded as 0.5 + scale r; the interleave flags and group counts reorder
  // the columns and rows of the residual images so that those G apart sit
  // side by side. Raises std::invalid_argument for settings outside these
  // ranges or group counts below 1.
  BitmapCodec(int bitShift, int tableSampleBits, int jpegQuality, float residualScale, bool columnInterleave,
              bool rowInterleave, int columnGroups, int rowGroups);
  BitmapCodec(const BitmapCodec&) = default;
  BitmapCodec& operator=(const BitmapCodec&) = default;
  ~BitmapCodec() = default;

  // The compressed form of the modulation image under the geometry (its
  // disk-array model) and the raw description (its mosaic). Polls the
  // status once per row of every walk; errors of the JPEG codec and
  // CancelException propagate. The image must have the model's size
  // (std::invalid_argument).
  std::unique_ptr<CompressedBitmap> Compress(const Image<Color1<unsigned short>>& image,
                                             const HexLightfieldGeometry& geometry, const RawInfo& rawInfo,
                                             IThreadStatus& status) const;
  // The 16-bit image a bitmap describes: the model at every pixel plus the
  // decoded residuals, values clamped to [0, 1) and scaled back with the
  // bit shift. Raises "Compression error (0073)" for a bitmap without
  // residual streams or whose streams do not decode to the phase images'
  // size; errors of the JPEG codec and CancelException propagate.
  static std::unique_ptr<Image<Color1<unsigned short>>> Decompress(CompressedBitmap& bitmap, IThreadStatus& status);

  // The first column (row) of each of `groups` interleave groups over n
  // columns (rows): groups of n / groups, the first n mod groups one longer.
  static std::vector<int> GroupStarts(int n, int groups);

 private:
  std::unique_ptr<CompressedBitmap> CompressFloat(const Image<Color1<float>>& image,
                                                  const HexLightfieldGeometry& geometry, const RawInfo& rawInfo,
                                                  IThreadStatus& status) const;
  void build4Dtable(const Image<Color1<float>>& image, CompressedBitmap& bitmap,
                    const HexLightfieldGeometry& geometry, const RawInfo& rawInfo, IThreadStatus& status) const;
  void buildDeltaImages(const Image<Color1<float>>& image, CompressedBitmap& bitmap,
                        const HexLightfieldGeometry& geometry, const RawInfo& rawInfo, IThreadStatus& status) const;
  // Null for a bitmap without residuals.
  static std::unique_ptr<Image<Color1<float>>> DecompressFloat(CompressedBitmap& bitmap, IThreadStatus& status);
  static void recoverBitmapFrom4Dtable(Image<Color1<float>>& output, const CompressedBitmap& bitmap,
                                       const HexLightfieldGeometry& geometry, const ColorMosaic& mosaic,
                                       IThreadStatus& status);

  int bitShift;
  int tableSampleBits;
  int jpegQuality;
  float residualScale;
  bool columnInterleave;
  bool rowInterleave;
  int columnGroups;
  int rowGroups;
};

}  // namespace LFE
