#include "lfe/raw/demosaic_image_ahd.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "lfe/foundation/aligned_buffer.h"
#include "lfe/foundation/bands.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/simd_lanes.h"
#include "lfe/foundation/vector_kernels.h"
#include "lfe/raw/demosaic_streaming.h"

namespace LFE {

namespace {

constexpr int kTile = DemosaicImageAHD::kTile;

// The floats a table of the row kernels holds after its last entry, for the
// wide loads of their lookups (demosaic_ahd_rows.inc).
constexpr int kLookUpPadding = 3;

// The colour of a mosaic position from the filter word; 3 counts as green.
inline int Fc(unsigned int filters, int row, int col) {
  const int c = static_cast<int>((filters >> ((((row << 1) & 14) | (col & 1)) << 1)) & 3);
  return c == 3 ? 1 : c;
}

// The Lab transfer function of a relative value in [0, 1].
float CubeRootOf(float r) {
  if (r < 0.0f) return 0.0f;
  if (r > 1.0f) return 1.0f;
  if (r > 0.008856f) return std::pow(r, 0.33333334f);
  return 7.787f * r + 0.13793103f;
}

// What the float and the 16-bit members do differently: the pixel types,
// the arithmetic of the interpolations and the Lab representation.
template <class Out, class Value, class LabValue>
struct AhdKind {
  using OutPixel = Out;
  using V = Value;  // a work-plane sample
  using L = LabValue;
  static constexpr bool kInteger = std::is_integral_v<Value>;
};
using FloatKind = AhdKind<Color4<float>, float, float>;
using IntegerKind = AhdKind<Color3<unsigned short>, unsigned short, short>;

// The tile's work planes on one buffer: rgb[d] of 256 x 256 x 3, lab[d] as
// three planes of 256 x 256 (L, a, b, so that neighbours side by side are
// side by side in memory) and homo[d] of 256 x 256, for d = 0 (along rows)
// and 1 (along columns).
// and homo[d] of 256 x 256 for d = 0 (along rows) and 1 (along columns).
template <class Kind>
struct TilePlanes {
  using V = typename Kind::V;
  using L = typename Kind::L;
  V (*rgb)[kTile][kTile][3];
  L (*lab)[3][kTile][kTile];
  unsigned char (*homo)[kTile][kTile];

  static constexpr std::size_t kBytes =
      2 * kTile * kTile * 3 * sizeof(V) + 2 * kTile * kTile * 3 * sizeof(L) + 2 * kTile * kTile;

  explicit TilePlanes(char* buffer) {
    rgb = reinterpret_cast<V(*)[kTile][kTile][3]>(buffer);
    lab = reinterpret_cast<L(*)[3][kTile][kTile]>(buffer + 2 * kTile * kTile * 3 * sizeof(V));
    homo = reinterpret_cast<unsigned char(*)[kTile][kTile]>(buffer + 2 * kTile * kTile * 3 * (sizeof(V) + sizeof(L)));
  }
};

static_assert(TilePlanes<FloatKind>::kBytes == DemosaicImageAHD::kTileBufferBytes);
static_assert(TilePlanes<IntegerKind>::kBytes == DemosaicImageAHD::kIntegerBufferBytes);

// The sample of its own colour that a pixel of the output holds.
template <class Pixel>
inline auto Own(const Pixel& p, int c) {
  return p[c];
}

template <class Kind>
struct Tile {
  using Pixel = typename Kind::OutPixel;
  using V = typename Kind::V;
  using L = typename Kind::L;
  using Wide = std::conditional_t<Kind::kInteger, int, float>;

  const Image<Pixel>& image;  // holds each pixel's own sample
  Image<Pixel>& out;
  unsigned int filters;
  const float (&matrix)[3][4];
  const float* cubeRoot;
  int cubeRootLast;  // entries - 1
  TilePlanes<Kind> planes;

  static Wide Limit(Wide x, Wide lo, Wide hi) { return x < lo ? lo : (x > hi ? hi : x); }
  static Wide BiLimit(Wide x, Wide a, Wide b) { return a < b ? Limit(x, a, b) : Limit(x, b, a); }
  static V Clip(Wide x) {
    if constexpr (Kind::kInteger) {
      return static_cast<V>(Limit(x, 0, 65535));
    } else {
      return x;
    }
  }
  static Wide Half(Wide sum) {
    if constexpr (Kind::kInteger) {
      return sum >> 1;
    } else {
      return sum * 0.5f;
    }
  }
  static Wide QuarterOfFour(Wide sum) {
    if constexpr (Kind::kInteger) {
      return (sum + 1) >> 2;
    } else {
      return sum * 0.25f;
    }
  }

  // The channel c of pixel col of a row of the image.
  static Wide Sample(const Pixel* row, int col, int c) { return static_cast<Wide>(row[col][c]); }

  // The Lab colour of rgb into plane d at (tr, tc).
  void Lab(const V (&rgb)[3], int d, int tr, int tc) const {
    auto& lab = planes.lab[d];
    float xyz[3];
    for (int i = 0; i < 3; ++i) {
      xyz[i] = matrix[i][0] * static_cast<float>(rgb[0]) + matrix[i][1] * static_cast<float>(rgb[1]) +
               matrix[i][2] * static_cast<float>(rgb[2]);
    }
    float f[3];
    for (int i = 0; i < 3; ++i) {
      if constexpr (Kind::kInteger) {
        // Compared in float first: the index conversion stays defined.
        const float v = xyz[i] * 0.015625238f;
        const int index = v >= 0.0f ? (v < static_cast<float>(cubeRootLast) ? static_cast<int>(v) : cubeRootLast) : 0;
        f[i] = cubeRoot[index];
      } else {
        const float v = xyz[i] > 0.0f ? (xyz[i] < 1.0f ? xyz[i] : 1.0f) : 0.0f;
        f[i] = cubeRoot[static_cast<int>(v * static_cast<float>(cubeRootLast) + 0.5f)];
      }
    }
    if constexpr (Kind::kInteger) {
      lab[0][tr][tc] = static_cast<L>((116.0f * f[1] - 16.0f) * 64.0f);
      lab[1][tr][tc] = static_cast<L>((f[0] - f[1]) * 32000.0f);
      lab[2][tr][tc] = static_cast<L>((f[1] - f[2]) * 12800.0f);
    } else {
      lab[0][tr][tc] = 116.0f * f[1] - 16.0f;
      lab[1][tr][tc] = 500.0f * (f[0] - f[1]);
      lab[2][tr][tc] = 200.0f * (f[1] - f[2]);
    }
  }

  // The same for the four pixels (tr, tc .. tc + 3) of plane d at once
  // (float planes): the same operations in each lane.
  void LabOfFour(int d, int tr, int tc) const {
    const V* p = planes.rgb[d][tr][tc];
    const __m128 rgb[3] = {_mm_setr_ps(p[0], p[3], p[6], p[9]), _mm_setr_ps(p[1], p[4], p[7], p[10]),
                           _mm_setr_ps(p[2], p[5], p[8], p[11])};
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 f[3];
    for (int i = 0; i < 3; ++i) {
      const __m128 xyz = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(matrix[i][0]), rgb[0]),
                                               _mm_mul_ps(_mm_set1_ps(matrix[i][1]), rgb[1])),
                                    _mm_mul_ps(_mm_set1_ps(matrix[i][2]), rgb[2]));
      // xyz > 0 ? min(xyz, 1) : 0, NaN giving 0 as in Lab.
      const __m128 v = _mm_and_ps(_mm_cmpgt_ps(xyz, zero), _mm_min_ps(xyz, one));
      alignas(16) std::int32_t index[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(index),
                      _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(static_cast<float>(cubeRootLast))),
                                                  _mm_set1_ps(0.5f))));
      f[i] = _mm_setr_ps(cubeRoot[index[0]], cubeRoot[index[1]], cubeRoot[index[2]], cubeRoot[index[3]]);
    }
    auto& lab = planes.lab[d];
    _mm_storeu_ps(&lab[0][tr][tc], _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(116.0f), f[1]), _mm_set1_ps(16.0f)));
    _mm_storeu_ps(&lab[1][tr][tc], _mm_mul_ps(_mm_set1_ps(500.0f), _mm_sub_ps(f[0], f[1])));
    _mm_storeu_ps(&lab[2][tr][tc], _mm_mul_ps(_mm_set1_ps(200.0f), _mm_sub_ps(f[1], f[2])));
  }

  // How many of its neighbours left, right, above and below the pixel (tr,
  // tc) resembles in each direction's Lab plane: those whose differences of
  // L and of (a, b) are both within the smaller of the rows' spread across
  // and the columns' spread along.
  void Homogeneity(int tr, int tc) const {
    constexpr int kNx[4] = {-1, 1, 0, 0};
    constexpr int kNy[4] = {0, 0, -1, 1};
    using Diff = std::conditional_t<Kind::kInteger, std::int64_t, float>;
    Diff ldiff[2][4];
    Diff abdiff[2][4];
    for (int d = 0; d < 2; ++d) {
      const auto& lab = planes.lab[d];
      for (int i = 0; i < 4; ++i) {
        const int nr = tr + kNy[i];
        const int nc = tc + kNx[i];
        const Diff dl = static_cast<Diff>(lab[0][tr][tc]) - static_cast<Diff>(lab[0][nr][nc]);
        const Diff da = static_cast<Diff>(lab[1][tr][tc]) - static_cast<Diff>(lab[1][nr][nc]);
        const Diff db = static_cast<Diff>(lab[2][tr][tc]) - static_cast<Diff>(lab[2][nr][nc]);
        ldiff[d][i] = dl < 0 ? -dl : dl;
        abdiff[d][i] = da * da + db * db;
      }
    }
    const Diff leps = std::min(std::max(ldiff[0][0], ldiff[0][1]), std::max(ldiff[1][2], ldiff[1][3]));
    const Diff abeps = std::min(std::max(abdiff[0][0], abdiff[0][1]), std::max(abdiff[1][2], abdiff[1][3]));
    for (int d = 0; d < 2; ++d) {
      unsigned char count = 0;
      for (int i = 0; i < 4; ++i) count += (ldiff[d][i] <= leps && abdiff[d][i] <= abeps) ? 1 : 0;
      planes.homo[d][tr][tc] = count;
    }
  }

  // The same for the four pixels (tr, tc .. tc + 3) at once (float planes).
  // Lab values are never NaN (their cube roots come from clamped indices), so
  // the vector minimum and maximum pick what std::min and std::max do, and
  // the sign of a zero difference changes no comparison.
  void HomogeneityOfFour(int tr, int tc) const {
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 ldiff[2][4];
    __m128 abdiff[2][4];
    for (int d = 0; d < 2; ++d) {
      const auto& lab = planes.lab[d];
      const __m128 l = _mm_loadu_ps(&lab[0][tr][tc]);
      const __m128 a = _mm_loadu_ps(&lab[1][tr][tc]);
      const __m128 b = _mm_loadu_ps(&lab[2][tr][tc]);
      const float* neighbours[4][3] = {
          {&lab[0][tr][tc - 1], &lab[1][tr][tc - 1], &lab[2][tr][tc - 1]},
          {&lab[0][tr][tc + 1], &lab[1][tr][tc + 1], &lab[2][tr][tc + 1]},
          {&lab[0][tr - 1][tc], &lab[1][tr - 1][tc], &lab[2][tr - 1][tc]},
          {&lab[0][tr + 1][tc], &lab[1][tr + 1][tc], &lab[2][tr + 1][tc]},
      };
      for (int i = 0; i < 4; ++i) {
        const __m128 da = _mm_sub_ps(a, _mm_loadu_ps(neighbours[i][1]));
        const __m128 db = _mm_sub_ps(b, _mm_loadu_ps(neighbours[i][2]));
        ldiff[d][i] = _mm_andnot_ps(sign, _mm_sub_ps(l, _mm_loadu_ps(neighbours[i][0])));
        abdiff[d][i] = _mm_add_ps(_mm_mul_ps(da, da), _mm_mul_ps(db, db));
      }
    }
    const __m128 leps =
        _mm_min_ps(_mm_max_ps(ldiff[0][0], ldiff[0][1]), _mm_max_ps(ldiff[1][2], ldiff[1][3]));
    const __m128 abeps =
        _mm_min_ps(_mm_max_ps(abdiff[0][0], abdiff[0][1]), _mm_max_ps(abdiff[1][2], abdiff[1][3]));
    for (int d = 0; d < 2; ++d) {
      __m128i count = _mm_setzero_si128();
      for (int i = 0; i < 4; ++i) {
        const __m128 near = _mm_and_ps(_mm_cmple_ps(ldiff[d][i], leps), _mm_cmple_ps(abdiff[d][i], abeps));
        count = _mm_sub_epi32(count, _mm_castps_si128(near));  // a true lane is -1
      }
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(count, count), _mm_setzero_si128());
      const int four = _mm_cvtsi128_si32(bytes);
      std::memcpy(&planes.homo[d][tr][tc], &four, 4);
    }
  }

  void Run(int top, int left, const IThreadStatus& status) {
    const int width = image.Width();
    const int height = image.Height();
    auto& rgbRows = planes.rgb[0];
    auto& rgbColumns = planes.rgb[1];

    // Green along rows and along columns at the red and blue sites.
    status.CheckCanceled();
    for (int row = top; row < std::min(top + kTile, height - 2); ++row) {
      const int first = left + (Fc(filters, row, left) & 1);
      const int c = Fc(filters, row, first);
      const Pixel* up2 = image.Row(row - 2);
      const Pixel* up = image.Row(row - 1);
      const Pixel* here = image.Row(row);
      const Pixel* down = image.Row(row + 1);
      const Pixel* down2 = image.Row(row + 2);
      for (int col = first; col < std::min(left + kTile, width - 2); col += 2) {
        const Wide own = Sample(here, col, c);
        const Wide gl = Sample(here, col - 1, 1), gr = Sample(here, col + 1, 1);
        const Wide gu = Sample(up, col, 1), gd = Sample(down, col, 1);
        Wide h = (gl + own + gr) * 2 - Sample(here, col - 2, c) - Sample(here, col + 2, c);
        Wide v = (gu + own + gd) * 2 - Sample(up2, col, c) - Sample(down2, col, c);
        if constexpr (Kind::kInteger) {
          h >>= 2;
          v >>= 2;
        } else {
          h *= 0.25f;
          v *= 0.25f;
        }
        rgbRows[row - top][col - left][1] = static_cast<V>(BiLimit(h, gl, gr));
        rgbColumns[row - top][col - left][1] = static_cast<V>(BiLimit(v, gu, gd));
      }
    }

    // Red and blue after each green, then both in Lab.
    status.CheckCanceled();
    for (int row = top + 1; row < std::min(top + kTile - 1, height - 3); ++row) {
      const int tr = row - top;
      const Pixel* up = image.Row(row - 1);
      const Pixel* here = image.Row(row);
      const Pixel* down = image.Row(row + 1);
      // The colours of the row and of the row below, by column parity.
      const int rowColour[2] = {Fc(filters, row, 0), Fc(filters, row, 1)};
      const int belowColour[2] = {Fc(filters, row + 1, 0), Fc(filters, row + 1, 1)};
      for (int col = left + 1; col < std::min(left + kTile - 1, width - 3); ++col) {
        const int tc = col - left;
        const int own = rowColour[col & 1];
        for (int d = 0; d < 2; ++d) {
          auto& plane = planes.rgb[d];
          V(&pix)[3] = plane[tr][tc];
          if (own == 1) {
            const int c = belowColour[col & 1];
            const int o = 2 - c;
            const Wide gs = Sample(here, col, 1);
            pix[o] = Clip(gs + Half(Sample(here, col - 1, o) + Sample(here, col + 1, o) -
                                    static_cast<Wide>(plane[tr][tc - 1][1]) - static_cast<Wide>(plane[tr][tc + 1][1])));
            pix[c] = Clip(gs + Half(Sample(up, col, c) + Sample(down, col, c) - static_cast<Wide>(plane[tr - 1][tc][1]) -
                                    static_cast<Wide>(plane[tr + 1][tc][1])));
          } else {
            const int c = 2 - own;
            Wide sum = 0;
            for (int dy : {-1, 1}) {
              const Pixel* r = dy < 0 ? up : down;
              for (int dx : {-1, 1}) {
                sum += Sample(r, col + dx, c) - static_cast<Wide>(plane[tr + dy][tc + dx][1]);
              }
            }
            pix[c] = Clip(static_cast<Wide>(pix[1]) + QuarterOfFour(sum));
          }
          pix[own] = static_cast<V>(Sample(here, col, own));
        }
      }
      const int end = std::min(left + kTile - 1, width - 3) - left;
      for (int d = 0; d < 2; ++d) {
        int tc = 1;
        if constexpr (!Kind::kInteger) {
          for (; tc + 3 < end; tc += 4) LabOfFour(d, tr, tc);
        }
        for (; tc < end; ++tc) Lab(planes.rgb[d][tr][tc], d, tr, tc);
      }
    }

    // How many of its four neighbours each pixel resembles in each direction.
    status.CheckCanceled();
    std::fill(&planes.homo[0][0][0], &planes.homo[0][0][0] + 2 * kTile * kTile, static_cast<unsigned char>(0));
    for (int row = top + 2; row < std::min(top + kTile - 2, height - 4); ++row) {
      const int tr = row - top;
      const int end = std::min(left + kTile - 2, width - 4) - left;
      int tc = 2;
      if constexpr (!Kind::kInteger) {
        for (; tc + 3 < end; tc += 4) HomogeneityOfFour(tr, tc);
      }
      for (; tc < end; ++tc) Homogeneity(tr, tc);
    }

    // Each pixel takes the more homogeneous direction, or the mean of both.
    status.CheckCanceled();
    for (int row = top + 3; row < std::min(top + kTile - 3, height - 5); ++row) {
      const int tr = row - top;
      Pixel* o = out.Row(row);
      const int rowColour[2] = {Fc(filters, row, 0), Fc(filters, row, 1)};
      const int endCol = std::min(left + kTile - 3, width - 5);
      // The sums of each column's three rows, then of three columns.
      int columnSums[2][kTile];
      for (int d = 0; d < 2; ++d) {
        const unsigned char* above = planes.homo[d][tr - 1];
        const unsigned char* at = planes.homo[d][tr];
        const unsigned char* below = planes.homo[d][tr + 1];
        for (int tc = 2; tc <= endCol - left; ++tc) columnSums[d][tc] = above[tc] + at[tc] + below[tc];
      }
      for (int col = left + 3; col < endCol; ++col) {
        const int tc = col - left;
        int hm[2];
        for (int d = 0; d < 2; ++d) hm[d] = columnSums[d][tc - 1] + columnSums[d][tc] + columnSums[d][tc + 1];
        const V(&a)[3] = planes.rgb[0][tr][tc];
        const V(&b)[3] = planes.rgb[1][tr][tc];
        const int own = rowColour[col & 1];
        // The own-colour channel keeps its sample: other tiles read it.
        for (int c = 0; c < 3; ++c) {
          if (c == own) continue;
          if (hm[0] != hm[1]) {
            o[col][c] = hm[0] > hm[1] ? a[c] : b[c];
          } else if constexpr (Kind::kInteger) {
            o[col][c] = static_cast<V>((static_cast<int>(a[c]) + static_cast<int>(b[c])) >> 1);
          } else {
            o[col][c] = (a[c] + b[c]) * 0.5f;
          }
        }
      }
    }
  }
};

// A float sample clamped to [0, 1], one that is not a number as 0.
inline float ClampedSample(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Each channel other than the own colour of pixel (col, row) that has
// samples in its 3 x 3 window, clipped to the picture, takes their mean:
// set(c, mean). own(x, y) is the sample of pixel (x, y) of its own colour.
template <class Sum, class Own, class Set>
void BorderMeans(int width, int height, unsigned int filters, int col, int row, Own&& own, Set&& set) {
  Sum sum[3] = {0, 0, 0};
  int count[3] = {0, 0, 0};
  for (int y = std::max(0, row - 1); y <= std::min(height - 1, row + 1); ++y) {
    for (int x = std::max(0, col - 1); x <= std::min(width - 1, col + 1); ++x) {
      const int c = Fc(filters, y, x);
      sum[c] += static_cast<Sum>(own(x, y));
      ++count[c];
    }
  }
  const int mine = Fc(filters, row, col);
  for (int c = 0; c < 3; ++c) {
    if (c == mine || count[c] == 0) continue;
    if constexpr (std::is_same_v<Sum, float>) {
      set(c, sum[c] / static_cast<float>(count[c]));
    } else {
      set(c, sum[c] / count[c]);
    }
  }
}

// The band of `border` pixels along the edges, or (wholeRowsOnly) only its
// rows along the top and the bottom, from the own-colour samples the output
// holds.
template <class Pixel>
void BorderBand(Image<Pixel>& out, unsigned int filters, int border, bool wholeRowsOnly, const IThreadStatus& status) {
  const int width = out.Width();
  const int height = out.Height();
  using Sum = std::conditional_t<std::is_same_v<Pixel, Color4<float>>, float, int>;
  using Channel = std::remove_reference_t<decltype(out(0, 0)[0])>;
  for (int row = 0; row < height; ++row) {
    if (wholeRowsOnly && row == border) row = std::max(border, height - border);
    if (row >= height) break;
    status.CheckCanceled();
    const bool wholeRow = row < border || row >= height - border;
    for (int col = 0; col < width; ++col) {
      if (!wholeRow && col == border) col = std::max(border, width - border);
      if (col >= width) break;
      BorderMeans<Sum>(
          width, height, filters, col, row, [&](int x, int y) { return out(x, y)[Fc(filters, y, x)]; },
          [&](int c, Sum mean) { out(col, row)[c] = static_cast<Channel>(mean); });
    }
  }
}

void CheckSizes(int rawWidth, int rawHeight, int outWidth, int outHeight) {
  if (outWidth < rawWidth || outHeight < rawHeight) Throw(Msg::kBufferSizeMismatch0010);
}

}  // namespace

DemosaicImageAHD::DemosaicImageAHD(const RawInfo& rawInfo) : rawInfo(rawInfo) { buildCubeRootTable(512); }

unsigned int DemosaicImageAHD::GetFilterType() const {
  const ColorMosaic& m = rawInfo.colorMosaic;
  if (m.ColorChannel(0, 0) == MosaicRed) return 0x94949494u;
  if (m.ColorChannel(1, 0) == MosaicRed) return 0x61616161u;
  if (m.ColorChannel(0, 1) == MosaicRed) return 0x49494949u;
  return 0x16161616u;
}

void DemosaicImageAHD::ComputeCameraToXYZTransform() {
  static constexpr float kSrgbToXyz[3][3] = {
      {0.412453f, 0.357580f, 0.180423f}, {0.212671f, 0.715160f, 0.072169f}, {0.019334f, 0.119193f, 0.950227f}};
  static constexpr float kWhite[3] = {0.950456f, 1.0f, 1.088754f};
  const Matrix<float, 3, 3> s = rawInfo.rgbToSrgb.GetMatrix();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += kSrgbToXyz[i][k] * s(k, j);
      cameraToXYZ[i][j] = sum / kWhite[i];
    }
    cameraToXYZ[i][3] = 0.0f;
  }
}

void DemosaicImageAHD::buildCubeRootTable(int n) {
  cubeRootSize = std::max(n, 2);
  cubeRootStep = 1.0f / static_cast<float>(cubeRootSize - 1);
  // Entries never looked up after the last: the room the kernels' wide loads
  // need (demosaic_ahd_rows.inc).
  cubeRoot.assign(static_cast<std::size_t>(cubeRootSize + kLookUpPadding), 0.0f);
  for (int i = 0; i < cubeRootSize; ++i) {
    cubeRoot[static_cast<std::size_t>(i)] =
        CubeRootOf(static_cast<float>(i) / static_cast<float>(cubeRootSize - 1));
  }
}

float DemosaicImageAHD::LookupCubeRootZeroToOne(float v) const {
  if (!(v >= 0.0f)) return cubeRoot.front();
  if (v > 1.0f) return cubeRoot[static_cast<std::size_t>(cubeRootSize - 1)];
  return cubeRoot[static_cast<std::size_t>(static_cast<float>(cubeRootSize - 1) * v + 0.5f)];
}

float DemosaicImageAHD::ApproximateCubeRoot(float v) { return CubeRootOf(v); }

void DemosaicImageAHD::processBorder(const Image<Color1<float>>&, Image<Color4<float>>& out, unsigned int filters,
                                     const IThreadStatus& status) const {
  BorderBand(out, filters, kBorder, false, status);
}

namespace {

// Each thread keeps its tile buffer from one tile to the next (and from one
// call to the next): a fresh 3.2 MB block per tile would cost more in page
// faults than the tile's own work. A tile uses the buffer alone while it runs.
thread_local std::unique_ptr<AlignedBuffer<char>> t_tileBuffer;

// Whether the float member runs in its tiles (for tests).
std::atomic<bool> tiledOnly{false};

// The float member's interior runs in bands of rows on the pool, each band in
// strips of up to this many columns, their seams at its multiples (whole lines
// of the output on rows that start on one): a strip's rows of every step stay
// in the nearest caches from the first step to the last.
constexpr int kAhdBandRows = 256;
constexpr int kAhdStripColumns = 512;
// How far the steps together read beyond the pixels they decide: green two
// samples out, red and blue one more, homogeneity one and the choice one.
constexpr int kAhdReach = 5;
// A strip's row in the ring: its columns from 19 before its first, so that
// the 3 columns before it that the steps compute start a vector of any width
// at element 16, 2 after the first neighbour it reads; with room for a last
// vector's neighbours.
constexpr int kAhdLead = 3 + 16;
constexpr int kAhdRow = kAhdStripColumns + 64;
// The ring: 8 rows of clamped samples, then for each direction 4 rows of
// each plane: green, red, blue, L, a, b, the differences of L and of (a, b)
// to the right and below, and (direction 0 only) the homogeneity counts'
// difference.
enum AhdPlane : int { kAhdG, kAhdR, kAhdB, kAhdL, kAhdA, kAhdBb, kAhdHl, kAhdHab, kAhdVl, kAhdVab, kAhdD, kAhdPlanes };
constexpr int kAhdRawRows = 8;
constexpr int kAhdPlaneRows = 4;
constexpr int kAhdRingRows = kAhdRawRows + 2 * kAhdPlanes * kAhdPlaneRows;

// One strip of one band.
struct AhdStrip {
  const float* raw;  // the samples as they came
  std::ptrdiff_t rawStride;
  Color4<float>* out;
  std::ptrdiff_t outStride;
  int c0;  // the strip's own columns [c0, c1)
  int c1;
  int x0;              // the column of element 0 of a ring row: c0 - kAhdLead
  int greenParity[2];  // by row parity: the columns of green sites
  int rowColour[2];    // and the colour (0 red, 2 blue) of the others
  const float (*matrix)[4];
  const float* cubeRoot;
  float cubeRootLast;  // entries - 1
  float* ring;
  bool stream;  // finished pixels bypass the caches
};

inline float* AhdRawRow(const AhdStrip& s, int y) { return s.ring + (y & (kAhdRawRows - 1)) * kAhdRow; }

// Row y of every plane lies at a fixed distance from its slot, so that a
// kernel reaches the rows of all planes from one pointer per row.
inline float* AhdSlot(const AhdStrip& s, int y) {
  return s.ring + (kAhdRawRows + (y & (kAhdPlaneRows - 1))) * kAhdRow;
}

constexpr std::ptrdiff_t AhdPlaneOffset(int d, int plane) {
  return static_cast<std::ptrdiff_t>(d * kAhdPlanes + plane) * kAhdPlaneRows * kAhdRow;
}

inline float* AhdPlaneRow(const AhdStrip& s, int d, int plane, int y) {
  return AhdSlot(s, y) + AhdPlaneOffset(d, plane);
}

struct AhdKernels {
  void (*strip)(const AhdStrip&, int firstRow, int endRow, const IThreadStatus& status);
};

namespace baseline {
LFE_SIMD_LANES_BASELINE
#include "lfe/raw/demosaic_lanes.inc"
#include "lfe/raw/demosaic_ahd_rows.inc"
}  // namespace baseline

LFE_AVX2_BEGIN
namespace avx2 {
LFE_SIMD_LANES_AVX2
#include "lfe/raw/demosaic_lanes.inc"
#include "lfe/raw/demosaic_ahd_rows.inc"
}  // namespace avx2
LFE_AVX2_END

// Sixteen lanes with AVX-512: half the instructions for the arithmetic, and
// 32 vector registers, so that a strip's constants stay in registers.
LFE_AVX512_BEGIN
namespace avx512 {
LFE_SIMD_TYPES(64)
#include "lfe/raw/demosaic_lanes.inc"
#include "lfe/raw/demosaic_ahd_rows.inc"
}  // namespace avx512
LFE_AVX2_END

const AhdKernels& PickAhdKernels() {
  if (detail::KernelsMayUseAvx512()) return avx512::kAhdKernels;
  if (detail::KernelsMayUseAvx2()) return avx2::kAhdKernels;
  return baseline::kAhdKernels;
}

// A strip's ring, kept by each thread from one band to the next; zeroed once,
// so that the lanes beyond a strip's columns only ever see finite values.
thread_local std::unique_ptr<AlignedBuffer<float>> t_ahdRing;

float* AhdRing() {
  if (t_ahdRing == nullptr) {
    auto ring = std::make_unique<AlignedBuffer<float>>(kAhdRingRows * kAhdRow);
    if (ring->Ptr() == nullptr) Throw(Msg::kMemoryAllocationError0024);
    ring->Zero(ThreadStatusBoolPtr(nullptr));
    t_ahdRing = std::move(ring);
  }
  return t_ahdRing->Ptr();
}

}  // namespace

void DemosaicImageAHD::DemosaicTile(const Image<Color1<float>>&, Image<Color4<float>>& out, int top, int left,
                                    unsigned int filters, const IThreadStatus& status) const {
  if (t_tileBuffer == nullptr) t_tileBuffer = std::make_unique<AlignedBuffer<char>>(static_cast<int>(kTileBufferBytes));
  if (t_tileBuffer->Ptr() == nullptr) Throw(Msg::kMemoryAllocationError0024);
  Tile<FloatKind> tile{out, out, filters, cameraToXYZ, cubeRoot.data(), cubeRootSize - 1,
                       TilePlanes<FloatKind>(t_tileBuffer->Ptr())};
  tile.Run(top, left, status);
}

void DemosaicImageAHD::operator()(const Image<Color1<float>>& raw, Image<Color4<float>>& out,
                                  const IThreadStatus& status, ThreadPool* pool) {
  CheckSizes(raw.Width(), raw.Height(), out.Width(), out.Height());
  ComputeCameraToXYZTransform();
  const unsigned int filters = GetFilterType();
  const int width = raw.Width();
  const int height = raw.Height();
  // The interior: pixels at least kBorder from every edge.
  const bool strips = !tiledOnly.load(std::memory_order_relaxed) && out.Width() == width && out.Height() == height &&
                      width > 2 * kBorder && height > 2 * kBorder;
  // Every channel of every pixel the strips leave is written: the own
  // colour's clamped sample, zeros and a weight of 1. The strips write whole
  // pixels themselves, the border's on their rows too.
  RunInBands(pool, status, height, kTile, [&](int begin, int end, const IThreadStatus& s) {
    for (int y = begin; y < end; ++y) {
      if (strips && y >= kBorder && y < height - kBorder) continue;
      s.CheckCanceled();
      const Color1<float>* in = raw.Row(y);
      Color4<float>* o = out.Row(y);
      for (int x = 0; x < width; ++x) {
        o[x] = Color4<float>(0.0f, 0.0f, 0.0f, 1.0f);
        o[x][Fc(filters, y, x)] = ClampedSample(in[x].v);
      }
    }
  });
  if (strips) {
    interpolateInterior(raw, out, filters, status, pool);
    BorderBand(out, filters, kBorder, true, status);
    return;
  }
  processBorder(raw, out, filters, status);
  auto tiles = [&](auto&& each) {
    for (int left = 2; left < width - kBorder; left += kTileStep) {
      status.CheckCanceled();
      for (int top = 2; top < height - kBorder; top += kTileStep) each(top, left);
    }
  };
  if (pool == nullptr) {
    const ThreadStatusBoolPtr never(nullptr);
    tiles([&](int top, int left) { DemosaicTile(raw, out, top, left, filters, never); });
  } else {
    AddTasksThenWait(*pool, [&] {
      tiles([&](int top, int left) { pool->AddTask(new DemosaicOneTile(this, raw, out, top, left, filters), 0); });
    });
  }
}

void DemosaicImageAHD::interpolateInterior(const Image<Color1<float>>& raw, Image<Color4<float>>& out,
                                           unsigned int filters, const IThreadStatus& status, ThreadPool* pool) const {
  const int width = raw.Width();
  const int height = raw.Height();
  AhdStrip base{};
  base.raw = &raw.Row(0)->v;
  base.rawStride = raw.Stride();
  base.out = out.Row(0);
  base.outStride = out.Stride();
  for (int parity = 0; parity < 2; ++parity) {
    const int green = Fc(filters, parity, 0) == 1 ? 0 : 1;
    base.greenParity[parity] = green;
    base.rowColour[parity] = Fc(filters, parity, 1 - green);
  }
  base.matrix = cameraToXYZ;
  base.cubeRoot = cubeRoot.data();
  base.cubeRootLast = static_cast<float>(cubeRootSize - 1);
  base.stream = detail::DemosaicStreamsOutput(out);
  const AhdKernels& kernels = PickAhdKernels();
  RunInBands(pool, status, height - 2 * kBorder, kAhdBandRows, [&](int begin, int end, const IThreadStatus& s) {
    // Pixels stored past the caches are seen by other threads only after a
    // fence, on the way out too.
    struct Fence {
      ~Fence() { _mm_sfence(); }
    } fence;
    AhdStrip strip = base;
    strip.ring = AhdRing();
    for (int c0 = kBorder; c0 < width - kBorder; c0 = strip.c1) {
      strip.c0 = c0;
      strip.c1 = std::min((c0 / kAhdStripColumns + 1) * kAhdStripColumns, width - kBorder);
      strip.x0 = c0 - kAhdLead;
      kernels.strip(strip, kBorder + begin, kBorder + end, s);
    }
    // The border's pixels on the band's rows, from the samples: the own
    // colour of every pixel of the output is its clamped sample.
    for (int row = kBorder + begin; row < kBorder + end; ++row) {
      s.CheckCanceled();
      const auto own = [&](int x, int y) { return ClampedSample(raw(x, y).v); };
      for (int col = 0; col < width; ++col) {
        if (col == kBorder) col = width - kBorder;
        Color4<float> p(0.0f, 0.0f, 0.0f, 1.0f);
        p[Fc(filters, row, col)] = own(col, row);
        BorderMeans<float>(width, height, filters, col, row, own, [&](int c, float mean) { p[c] = mean; });
        out(col, row) = p;
      }
    }
  });
}

void DemosaicImageAHD::operator()(const Image<Color1<unsigned short>>& raw, Image<Color3<unsigned short>>& out,
                                  const IThreadStatus& status, ThreadPool*) {
  CheckSizes(raw.Width(), raw.Height(), out.Width(), out.Height());
  ComputeCameraToXYZTransform();
  const unsigned int filters = GetFilterType();
  const int width = raw.Width();
  const int height = raw.Height();
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    for (int x = 0; x < width; ++x) {
      Color3<unsigned short> p(0, 0, 0);
      p[Fc(filters, y, x)] = raw(x, y).v;
      out(x, y) = p;
    }
  }
  BorderBand(out, filters, kBorder, false, status);
  // The integer member's own table: 1024 entries of F(i / 1024).
  std::vector<float> table(1024);
  for (int i = 0; i < 1024; ++i) table[static_cast<std::size_t>(i)] = CubeRootOf(static_cast<float>(i) / 1024.0f);
  AlignedBuffer<char> buffer(static_cast<int>(kIntegerBufferBytes));
  if (buffer.Ptr() == nullptr) Throw(Msg::kMemoryAllocationError0023);
  Tile<IntegerKind> tile{out, out, filters, cameraToXYZ, table.data(), 1023, TilePlanes<IntegerKind>(buffer.Ptr())};
  for (int top = 2; top < height - kBorder; top += kTileStep) {
    status.CheckCanceled();
    for (int left = 2; left < width - kBorder; left += kTileStep) tile.Run(top, left, status);
  }
}

DemosaicOneTile::DemosaicOneTile(const DemosaicImageAHD* demosaic, const Image<Color1<float>>& raw,
                                 Image<Color4<float>>& out, int top, int left, unsigned int filters)
    : demosaic(demosaic), raw(&raw), out(&out), top(top), left(left), filters(filters) {}

DemosaicOneTile::~DemosaicOneTile() = default;

void DemosaicOneTile::Run(ThreadStatusBoolPtr& status) { demosaic->DemosaicTile(*raw, *out, top, left, filters, status); }

namespace detail {

void UseTiledAHDDemosaic(bool tiled) { tiledOnly.store(tiled, std::memory_order_relaxed); }

}  // namespace detail

DemosaicImageLinear::DemosaicImageLinear(const RawInfo& rawInfo) : rawInfo(rawInfo) {}

Color4<float> DemosaicImageLinear::operator()(const Image<Color1<float>>& raw, int x, int y) const {
  const ColorMosaic& mosaic = rawInfo.colorMosaic;
  float sum[3] = {0.0f, 0.0f, 0.0f};
  int count[3] = {0, 0, 0};
  // Mirrored at the edges: -1 reads 1 and n reads n - 2 (an image of one row
  // or column repeats it).
  auto mirror = [](int i, int n) { return i < 0 ? std::min(1, n - 1) : (i >= n ? std::max(0, n - 2) : i); };
  for (int dy = -1; dy <= 1; ++dy) {
    const int ry = mirror(y + dy, raw.Height());
    for (int dx = -1; dx <= 1; ++dx) {
      const int rx = mirror(x + dx, raw.Width());
      const int c = mosaic.ColorChannel(rx, ry);
      if (c < 0 || c > 2) continue;
      sum[c] += raw(rx, ry).v;
      ++count[c];
    }
  }
  float mean[3];
  for (int c = 0; c < 3; ++c) mean[c] = count[c] > 0 ? sum[c] / static_cast<float>(count[c]) : 0.0f;
  const float green = mosaic.ColorChannel(x, y) == MosaicGreen ? raw(x, y).v : mean[1];
  return Color4<float>(mean[0], green, mean[2], 1.0f);
}

void DemosaicImageLinear::operator()(const Image<Color1<float>>& raw, Image<Color4<float>>& out,
                                     const IThreadStatus& status) const {
  CheckSizes(raw.Width(), raw.Height(), out.Width(), out.Height());
  for (int y = 0; y < raw.Height(); ++y) {
    status.CheckCanceled();
    for (int x = 0; x < raw.Width(); ++x) out(x, y) = (*this)(raw, x, y);
  }
}

void DemosaicImageLinear::operator()(const Image<Color1<unsigned short>>& raw, Image<Color3<unsigned short>>& out,
                                     const IThreadStatus& status) const {
  CheckSizes(raw.Width(), raw.Height(), out.Width(), out.Height());
  const ColorMosaic& mosaic = rawInfo.colorMosaic;
  const int width = raw.Width();
  const int height = raw.Height();
  for (int y = 0; y < height; ++y) {
    status.CheckCanceled();
    for (int x = 0; x < width; ++x) {
      int sum[3] = {0, 0, 0};
      int count[3] = {0, 0, 0};
      for (int yy = std::max(0, y - 1); yy <= std::min(height - 1, y + 1); ++yy) {
        for (int xx = std::max(0, x - 1); xx <= std::min(width - 1, x + 1); ++xx) {
          const int c = mosaic.ColorChannel(xx, yy);
          if (c < 0 || c > 2) continue;
          sum[c] += raw(xx, yy).v;
          ++count[c];
        }
      }
      unsigned short mean[3];
      for (int c = 0; c < 3; ++c) mean[c] = static_cast<unsigned short>(count[c] > 0 ? sum[c] / count[c] : 0);
      const unsigned short green = mosaic.ColorChannel(x, y) == MosaicGreen ? raw(x, y).v : mean[1];
      out(x, y) = Color3<unsigned short>(mean[0], green, mean[2]);
    }
  }
}

}  // namespace LFE
