#include "lfe/filters/h264.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lfe/filters/codec_kernels.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"
#include "platform/h264_codec.h"
#include "util/log.h"

namespace LFE {

namespace {

constexpr int kFramesPerSecond = 10;
// Bytes of stream allowed per frame and unit of quality.
constexpr std::uint64_t kBytesPerFrameAndQuality = 2048;

void LogCodecMessage(Platform::CodecMessageKind kind, const char* text) {
  LogPrintf(kind == Platform::CodecMessageKind::Error ? kLogError : kLogWarn, "lfe", __FILE__, __LINE__, "%s",
            text);
}

// The int32 truncation of v, saturated: a quality from the configuration may
// be large enough to leave the range.
std::int32_t SaturatedInt(double v) {
  if (!(v > static_cast<double>(std::numeric_limits<std::int32_t>::min()))) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

detail::CodecMatrix CodecMatrixOf(const ColorspaceTransformation& t) {
  detail::CodecMatrix m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.m[3 * r + c] = t(r, c);
  }
  return m;
}

// Fills rows firstRow .. firstRow + rowCount - 1 (firstRow even) of a frame
// padded to even sides into planes whose first rows take row firstRow:
// convertRow(y, luma, u, v) gives the Y bytes of image row y and, on even
// rows (u and v not null), the chroma of its even columns: the top-left pixel
// of every 2 x 2 block, a last odd row or column included. Odd sides are
// padded by repeating the last column and row.
template <class ConvertRow>
void FillI420Rows(int width, int height, int firstRow, int rowCount, std::uint8_t* const planes[3],
                  const int strides[3], ConvertRow&& convertRow) {
  for (int r = 0; r < rowCount; ++r) {
    const int y = firstRow + r;
    std::uint8_t* luma = planes[0] + static_cast<std::ptrdiff_t>(r) * strides[0];
    if (y >= height) {
      // The padding row of an odd height, an odd row: never the first.
      std::memcpy(luma, luma - strides[0], static_cast<std::size_t>(width + width % 2));
      continue;
    }
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    if (r % 2 == 0) {
      u = planes[1] + static_cast<std::ptrdiff_t>(r / 2) * strides[1];
      v = planes[2] + static_cast<std::ptrdiff_t>(r / 2) * strides[2];
    }
    convertRow(y, luma, u, v);
    if (width % 2 != 0) luma[width] = luma[width - 1];
  }
}

template <class P>
void ToI420Rows(const Image<P>& image, int firstRow, int rowCount, std::uint8_t* const planes[3],
                const int strides[3]) {
  const detail::CodecMatrix m = CodecMatrixOf(ColorspaceTransformation::RGBtoYUV709());
  FillI420Rows(image.Width(), image.Height(), firstRow, rowCount, planes, strides,
               [&](int y, std::uint8_t* luma, std::uint8_t* u, std::uint8_t* v) {
                 detail::RgbRowToYuv420(image.Row(y), image.Width(), m, luma, u, v);
               });
}

void ToI420Rows(const H264::Argb32View& frame, int firstRow, int rowCount, std::uint8_t* const planes[3],
                const int strides[3]) {
  const detail::CodecMatrix m = CodecMatrixOf(ColorspaceTransformation::RGBtoYUV709());
  // One row of RGB bytes at a time, in cache between the two conversions.
  std::vector<Color3<unsigned char>> row(static_cast<std::size_t>(frame.width));
  FillI420Rows(frame.width, frame.height, firstRow, rowCount, planes, strides,
               [&](int y, std::uint8_t* luma, std::uint8_t* u, std::uint8_t* v) {
                 detail::Argb32RowToRgb8(frame.pixels + y * frame.stride,
                                         reinterpret_cast<unsigned char*>(row.data()), frame.width);
                 detail::RgbRowToYuv420(row.data(), frame.width, m, luma, u, v);
               });
}

// The whole frame, padded rows included.
template <class P>
void ToI420Frame(const Image<P>& image, std::uint8_t* const planes[3], const int strides[3]) {
  ToI420Rows(image, 0, image.Height() + image.Height() % 2, planes, strides);
}

void ToI420Frame(const H264::Argb32View& frame, std::uint8_t* const planes[3], const int strides[3]) {
  ToI420Rows(frame, 0, frame.height + frame.height % 2, planes, strides);
}

enum class PassEnd { Coded, Outgrew, NotOpened };

// One pass of the codec over `frames` frames into `stream`, frame k filled
// by fillFrame(k, planes, strides): whether it was coded, would outgrow
// `capacity` or the codec refused to open with these settings. The codec's
// other failures raise.
template <class FillFrame>
PassEnd CodePass(const Platform::H264EncoderSettings& settings, std::uint64_t capacity, std::size_t frames,
                 FillFrame&& fillFrame, std::vector<char>& stream) {
  const std::unique_ptr<Platform::H264Encoder> encoder = Platform::H264Encoder::Create(settings, LogCodecMessage);
  if (!encoder) Throw(Msg::kH264OutVideoNewFailed);
  if (!encoder->Init(stream, capacity)) return PassEnd::NotOpened;
  const auto failed = [&] {
    if (!encoder->OutgrewCapacity()) Throw(Msg::kH264OutVideoPutFrameFailed);
    return PassEnd::Outgrew;
  };
  for (std::size_t k = 0; k < frames; ++k) {
    const Platform::H264Frame* frame = encoder->NextFrame();
    if (frame == nullptr) Throw(Msg::kH264OutVideoPutFrameFailed);
    fillFrame(k, frame->planes, frame->strides);
    if (!encoder->PutFrame()) return failed();
  }
  // The frames the codec still holds: past the capacity here too the stream
  // is refused rather than returned cut.
  if (!encoder->Finish()) return failed();
  return PassEnd::Coded;
}

// The bytes of a stream by what they carry: the pictures (slices, whose size
// follows a frame's area and detail), the parameter sets that precede every
// frame, and what the codec writes once, in the first frame (its own note).
struct StreamParts {
  std::uint64_t pictures = 0;
  std::uint64_t perFrame = 0;
  std::uint64_t once = 0;
};

StreamParts PartsOf(const std::vector<char>& stream) {
  constexpr int kLastSliceUnit = 5;
  constexpr int kNoteUnit = 6;
  StreamParts parts;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
  const std::size_t size = stream.size();
  // Each unit from its start code (00 00 01) to the next one.
  std::size_t start = 0;
  int type = 0;
  const auto count = [&](std::size_t end) {
    std::uint64_t& into = type >= 1 && type <= kLastSliceUnit ? parts.pictures
                          : type == kNoteUnit                 ? parts.once
                                                              : parts.perFrame;
    into += end - start;
  };
  for (std::size_t i = 0; i + 3 < size; ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
    count(i);
    start = i;
    type = bytes[i + 3] & 0x1F;
    i += 2;
  }
  count(size);
  return parts;
}

// The quantisers the search chooses among. Finer than the finest, a frame
// grows without a difference to see; the coarsest is the codec's.
constexpr int kFinestQuantiser = 10;
constexpr int kCoarsestQuantiser = Platform::kH264MaxQuantiser;
// Steps of the quantiser that halve a frame's size, about, for a first guess
// at the next one to try.
constexpr double kStepsPerHalving = 6;
// The quantiser that keeps the detail of a refocused slice: at it, the
// finest structure of the scene in a slice of the camera's full sensor
// comes back as the engine made it (its correlation with the scene within
// 0.002 of the slice's own, where the quality's average alone, a quantiser
// near 46 at that size, loses 0.03 to 0.04), at about 1.5 bits a pixel. A
// stack is never coded coarser than this to meet the quality's average: the
// average is what a smooth stack gets at least, and a detailed one takes
// what this quantiser needs, up to its budget.
constexpr int kDetailQuantiser = 28;
// What a detailed stack may take a frame, as a share of the capacity a
// frame (quality x 2048 bytes): beyond it even the detail quantiser is
// coarsened, so that a stack of noise stays well inside its capacity.
constexpr double kDetailBudgetShare = 0.35;
// Frames the quantiser is searched on before the whole stack is coded: every
// frame is coded on its own, so a few spread over the stack show its mean
// size at a quantiser.
constexpr std::size_t kSampleFrames = 4;
// Of each sample frame, one band of whole macroblock rows on the frame's own
// grid; the bands of all are stacked into one trial frame, a fraction of the
// cost of coding the frames (the codec's cost per frame is that of many
// rows). A band costs what its rows cost within their frame, and more for
// its first rows, which cannot draw on the rows above them. A second trial
// frame of the same rows, every band cut in halves and each lower half put
// after the upper halves of all, has twice as many such first rows: the
// difference between the two trial frames is that extra, taken off.
constexpr int kBandRows = 64;
// A try within this factor of the average needs no neighbour tried: one
// step changes a frame's size by more, about.
constexpr double kCloseEnough = 1.06;
// Tries whose bands come within this factor of the average, either way, are
// coded cut too: farther off, the loss at the cuts changes no choice.
constexpr double kCutRange = 1.5;
// Bands may hold more or less detail than the stack: their size is scaled by
// the stack's detail over theirs, within this factor either way.
constexpr double kDetailCorrection = 2;
// How far the whole stack's mean may stray from the average before it is
// coded again at another quantiser.
constexpr double kMeanSlack = 1.2;

// Rows of a frame whose detail ranks it among the stack's.
constexpr int kDetailRows = 16;

// How much fine detail a row of luma holds: the sum of the differences
// between neighbours along it.
std::uint64_t RowDetail(const std::uint8_t* row, int width) {
  std::uint64_t sum = 0;
  for (int x = 1; x < width; ++x) sum += static_cast<std::uint64_t>(std::abs(int(row[x]) - int(row[x - 1])));
  return sum;
}

// Where the search tries next after a try at `tried` gave `mean` bytes a
// frame against `target`: where the target lies on the line through the last
// two tries' sizes (on a log scale; the slope last seen, or the usual one,
// after the first), at least one step from `tried` and strictly between
// `finer` and `coarser`.
class QuantiserSteps {
 public:
  int Next(int tried, double mean, double target, int finer, int coarser) {
    if (m_tries > 0 && m_quantiser != tried && m_mean != mean) {
      m_slope = std::clamp((tried - m_quantiser) / std::log2(m_mean / mean), 1.0, 2 * kStepsPerHalving);
    }
    ++m_tries;
    m_quantiser = tried;
    m_mean = mean;
    int next = tried + static_cast<int>(std::lround(m_slope * std::log2(mean / target)));
    if (next == tried) next += mean > target ? 1 : -1;
    return std::clamp(next, finer + 1, coarser - 1);
  }
  // Steps for sizes of another kind at the slope these saw: the whole
  // stack's after the sample's.
  QuantiserSteps SameSlope() const {
    QuantiserSteps steps;
    steps.m_slope = m_slope;
    return steps;
  }

 private:
  int m_tries = 0;
  int m_quantiser = 0;
  double m_mean = 0;
  double m_slope = kStepsPerHalving;
};

// Codes `count` frames of one size in order; fill(i, firstRow, rowCount,
// planes, strides) fills rows of frame i (from an even row, into planes that
// start at it). The sizes are checked by the caller. Every frame is coded on
// its own at one quantiser for the whole stack: each keeps the detail its
// content allows whatever order the images arrive in, none decodes as the
// one before it, and none is starved for coming late. The quantiser is the
// one that keeps a refocused slice's detail, finer for a smooth stack that
// takes less than the quality's average there, coarser for one that would
// outgrow its budget there (then the one whose mean size comes nearest the
// average or the budget), searched on bands of a few frames of the stack and
// checked on the whole: a stack that would outgrow its capacity is coded
// coarser as a whole. Predicting frames from their neighbours would save
// bytes, but then what a slice keeps would depend on the slices that came
// before it.
template <class Fill>
std::vector<char> EncodeFrames(std::size_t count, int width, int height, int quality, Fill&& fill) {
  const detail::H264Rates rates = detail::H264RatesFor(quality);
  Platform::H264EncoderSettings settings;
  // A 4:2:0 stream holds even sizes only.
  settings.width = width + width % 2;
  settings.height = height + height % 2;
  settings.framesPerSecond = kFramesPerSecond;
  settings.quantiser = kCoarsestQuantiser;
  if (rates.average <= 0 || !Platform::H264Encoder::CheckSettings(settings)) {
    Throw(Msg::kInvalidSettingsH264OutVideoChkSettingsFailed);
  }
  const int rows = settings.height;
  // Positive quality here (the rates are positive); 64 bits, so that no
  // count of frames wraps it.
  const std::uint64_t capacity =
      static_cast<std::uint64_t>(quality) * static_cast<std::uint64_t>(count) * kBytesPerFrameAndQuality;
  const double average = double(rates.average) / 8 / kFramesPerSecond;  // bytes a frame

  // The sample frames; bands only where they leave out most of them.
  const std::size_t sampled = std::min(count, kSampleFrames);
  const bool banded = 2 * static_cast<int>(sampled) * kBandRows <= rows;
  // Fine detail of rows of luma: only those rows are converted.
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(settings.width) * 3);
  std::uint8_t* const rowPlanes[3] = {scratch.data(), scratch.data() + 2 * settings.width,
                                      scratch.data() + 5 * settings.width / 2};
  const int rowStrides[3] = {settings.width, settings.width / 2, settings.width / 2};
  const auto detailOf = [&](std::size_t i, int y) {
    fill(i, y - y % 2, 2, rowPlanes, rowStrides);
    return RowDetail(rowPlanes[0] + (y % 2) * settings.width, settings.width);
  };

  std::vector<std::size_t> all(count);
  for (std::size_t i = 0; i < count; ++i) all[i] = i;
  std::vector<std::size_t> sample = all;
  // The stack's detail a row, from rows spread over every frame.
  double stackDetail = 0;
  if (count > kSampleFrames || banded) {
    std::vector<std::uint64_t> detail(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
      for (int r = 0; r < kDetailRows; ++r) detail[i] += detailOf(i, (2 * r + 1) * rows / (2 * kDetailRows));
      stackDetail += double(detail[i]);
    }
    stackDetail /= double(count) * kDetailRows;
    // Frames spread over the stack's range of detail (all of them when there
    // are few), ranked by their content, not their place: the same images
    // give the same quantiser in any order.
    std::vector<std::size_t> ranked = all;
    std::sort(ranked.begin(), ranked.end(),
              [&](std::size_t a, std::size_t b) { return detail[a] != detail[b] ? detail[a] < detail[b] : a < b; });
    sample.clear();
    for (std::size_t k = 0; k < sampled; ++k) sample.push_back(ranked[(2 * k + 1) * count / (2 * sampled)]);
  }
  // Sample frame k gives the band about k + 1/2 sample heights down its
  // frame, so that the bands together span the height. Where the bands hold
  // more or less detail than the stack, their size is scaled to the stack's.
  std::vector<int> bandTops;
  double detailCorrection = 1;
  if (banded) {
    double bandDetail = 0;
    for (std::size_t k = 0; k < sampled; ++k) {
      const int centre = static_cast<int>((2 * k + 1) * rows / (2 * sampled));
      bandTops.push_back(std::min(std::max(0, centre - kBandRows / 2) / kBandRows * kBandRows, rows - kBandRows));
      for (int y = bandTops.back(); y < bandTops.back() + kBandRows; y += 2) {
        fill(sample[k], y, 2, rowPlanes, rowStrides);
        bandDetail += double(RowDetail(rowPlanes[0], settings.width)) +
                      double(RowDetail(rowPlanes[0] + settings.width, settings.width));
      }
    }
    bandDetail /= double(sampled) * kBandRows;
    if (bandDetail > 0 && stackDetail > 0) {
      detailCorrection = std::clamp(stackDetail / bandDetail, 1 / kDetailCorrection, kDetailCorrection);
    }
  }

  // Each coding's stream kept in `stream`; false when it would outgrow the
  // whole stack's capacity.
  const auto coded = [&](const Platform::H264EncoderSettings& s, std::size_t frames, auto&& fillFrame,
                         std::vector<char>& stream) {
    const PassEnd end = CodePass(s, capacity, frames, fillFrame, stream);
    if (end == PassEnd::NotOpened) Throw(Msg::kH264OutVideoInitFailed);
    return end != PassEnd::Outgrew;
  };
  // The trial frames: the sample's whole frames, or one of its bands, cut
  // into halves (each lower half after the upper halves of all) or not.
  Platform::H264EncoderSettings trial = settings;
  if (banded) trial.height = static_cast<int>(sampled) * kBandRows;
  const auto fillTrial = [&](bool cut, std::size_t k, std::uint8_t* const planes[3], const int strides[3]) {
    if (!banded) {
      fill(sample[k], 0, rows, planes, strides);
      return;
    }
    const int pieces = cut ? 2 : 1;
    const int pieceRows = kBandRows / pieces;
    for (std::size_t b = 0; b < sampled; ++b) {
      for (int h = 0; h < pieces; ++h) {
        const int at = (h * static_cast<int>(sampled) + static_cast<int>(b)) * pieceRows;
        std::uint8_t* const piece[3] = {planes[0] + static_cast<std::ptrdiff_t>(at) * strides[0],
                                        planes[1] + static_cast<std::ptrdiff_t>(at / 2) * strides[1],
                                        planes[2] + static_cast<std::ptrdiff_t>(at / 2) * strides[2]};
        fill(sample[b], bandTops[b] + h * pieceRows, pieceRows, piece, strides);
      }
    }
  };
  // A trial coding at trial.quantiser into `stream`, what its bytes carry in
  // `parts`; false when it outgrows the capacity.
  const auto codeTrial = [&](bool cut, std::vector<char>& stream, StreamParts& parts) {
    const std::size_t frames = banded ? 1 : sampled;
    if (!coded(trial, frames, [&](std::size_t k, std::uint8_t* const planes[3], const int strides[3]) {
          fillTrial(cut, k, planes, strides);
        }, stream)) {
      return false;
    }
    parts = PartsOf(stream);
    return true;
  };
  // The stack's mean size a frame at quantiser q as the sample shows it: the
  // pictures scaled to whole frames (the bands' to the stack's detail, and
  // without the loss at their cuts where that matters: near the average),
  // the codec's once-only note spread over the stack; infinite when it
  // outgrows the capacity.
  const auto sampleMean = [&](int q, std::vector<char>& stream) {
    trial.quantiser = q;
    StreamParts parts;
    if (!codeTrial(false, stream, parts)) return std::numeric_limits<double>::infinity();
    const double frames = banded ? 1 : double(sampled);
    const double scale = banded ? detailCorrection * rows / trial.height : 1;
    const double fixed = double(parts.perFrame) / frames + double(parts.once) / double(count);
    const double whole = double(parts.pictures) / frames;
    const double mean = whole * scale + fixed;
    if (!banded || std::abs(std::log2(mean / average)) > std::log2(kCutRange)) return mean;
    std::vector<char> cutStream;
    StreamParts cutParts;
    if (!codeTrial(true, cutStream, cutParts)) return mean;
    // Never below the bands' half: the loss is a part of them.
    return std::max(whole / 2, 2 * whole - double(cutParts.pictures)) * scale + fixed;
  };
  const auto stackMean = [&](int q, std::vector<char>& stream) {
    settings.quantiser = q;
    const bool fits = coded(settings, count, [&](std::size_t i, std::uint8_t* const planes[3],
                                                 const int strides[3]) { fill(i, 0, rows, planes, strides); },
                            stream);
    return fits ? double(stream.size()) / double(count) : std::numeric_limits<double>::infinity();
  };
  // How far a mean lies from the average, either way, on a log scale.
  const auto distance = [&](double mean) { return std::abs(std::log2(mean / average)); };

  // The quantiser: the detail quantiser, unless the sample shows the stack
  // smooth enough to code finer within the average, or so detailed that it
  // would outgrow its budget there. Either way the search then looks for the
  // quantiser whose sample comes nearest that target on its side of the
  // detail quantiser: the sizes fall as the quantiser grows, so it narrows a
  // bracket of a finer one known over the target and a coarser one known
  // within it, and ends when the two are neighbours or a try comes close
  // enough.
  const double budget = std::max(average, kDetailBudgetShare * double(capacity) / double(count));
  std::vector<char> detailStream;
  const double detailMean = sampleMean(kDetailQuantiser, detailStream);
  const bool smooth = detailMean <= average;
  const double target = smooth ? average : budget;
  int over = smooth ? kFinestQuantiser - 1 : kDetailQuantiser;
  int within = smooth ? kDetailQuantiser : kCoarsestQuantiser + 1;
  double overMean = smooth ? std::numeric_limits<double>::infinity() : detailMean;
  double withinMean = smooth ? detailMean : 0;
  std::vector<char> overStream;
  std::vector<char> withinStream;
  (smooth ? withinStream : overStream) = std::move(detailStream);
  QuantiserSteps sampleSteps;
  int q = kDetailQuantiser;
  const bool searched = detailMean > budget || (smooth && distance(detailMean) > std::log2(kCloseEnough));
  if (searched) {
    q = sampleSteps.Next(q, std::isfinite(detailMean) ? detailMean : 2 * target, target, over, within);
    while (within != over + 1 && over != kCoarsestQuantiser) {
      std::vector<char> stream;
      const double mean = sampleMean(q, stream);
      if (mean <= target) {
        within = q;
        withinMean = mean;
        withinStream = std::move(stream);
      } else {
        over = q;
        overMean = mean;
        overStream = std::move(stream);
      }
      if (std::abs(std::log2(mean / target)) <= std::log2(kCloseEnough)) break;
      q = sampleSteps.Next(q, std::isfinite(mean) ? mean : 2 * target, target, over, within);
    }
  }
  // The nearer of the two (the detail quantiser itself when no search was
  // needed); the coarser when the finer outgrew the capacity.
  bool finer = !smooth;
  if (searched) {
    const auto off = [&](double mean) { return std::abs(std::log2(mean / target)); };
    finer = over >= kFinestQuantiser && std::isfinite(overMean) &&
            (within > kCoarsestQuantiser || off(overMean) < off(withinMean));
  }
  q = finer ? over : std::min(within, kCoarsestQuantiser);
  // The sample was the whole stack, in its order: its stream is the stack's.
  if (sample == all && !banded && (finer || within <= kCoarsestQuantiser)) {
    std::vector<char>& stream = finer ? overStream : withinStream;
    stream.shrink_to_fit();
    return std::move(stream);
  }

  // The whole stack at the sample's quantiser, coded again when its mean
  // strays too far (the sample may not show it): coarser when over its
  // limit (the average for a smooth stack, else the budget), finer when a
  // smooth stack comes far under the average, keeping the last stream that
  // fits. A smooth stack is never coded coarser than the detail quantiser
  // for its average: past it, the budget is its limit.
  std::vector<char> kept;
  over = kFinestQuantiser - 1;
  within = kCoarsestQuantiser + 1;
  double limit = smooth ? average : budget;
  QuantiserSteps stackSteps = sampleSteps.SameSlope();
  for (;;) {
    std::vector<char> stream;
    const double mean = stackMean(q, stream);
    const bool fits = std::isfinite(mean) && mean <= kMeanSlack * limit;
    if (fits) {
      kept = std::move(stream);
      within = q;
      if (limit != average || mean * kMeanSlack >= average || q == kFinestQuantiser) break;
    } else {
      over = q;
      // Even the coarsest outgrows the limit: the stack as it fits its
      // capacity there, or refused.
      if (q == kCoarsestQuantiser) {
        if (!std::isfinite(mean)) Throw(Msg::kH264OutVideoPutFrameFailed);
        kept = std::move(stream);
        break;
      }
    }
    if (within == over + 1) break;
    const int next = stackSteps.Next(q, std::isfinite(mean) ? mean : 2 * limit, limit, over, within);
    if (limit == average && next > kDetailQuantiser && q < kDetailQuantiser) {
      // Over the average finer than the detail quantiser: the stack has
      // the detail, and the budget takes the place of the average.
      limit = budget;
      q = kDetailQuantiser;
      continue;
    }
    q = next;
  }
  kept.shrink_to_fit();
  return kept;
}

template <class P>
std::vector<char> EncodeStack(const std::vector<std::shared_ptr<Image<P>>>& images, int quality) {
  // Every frame is filled from its own image at the first image's size: a
  // list the codec cannot take is refused before anything is coded.
  if (images.empty() || images[0] == nullptr) Throw(Msg::kInvalidSettingsH264OutVideoChkSettingsFailed);
  const int width = images[0]->Width();
  const int height = images[0]->Height();
  for (const auto& image : images) {
    if (image == nullptr || image->Width() != width || image->Height() != height) {
      Throw(Msg::kInvalidSettingsH264OutVideoChkSettingsFailed);
    }
  }
  return EncodeFrames(images.size(), width, height, quality,
                      [&](std::size_t i, int firstRow, int rowCount, std::uint8_t* const planes[3],
                          const int strides[3]) { ToI420Rows(*images[i], firstRow, rowCount, planes, strides); });
}

// Decodes up to `limit` pictures, each row through convertRow(picture, y,
// luma, u, v) with the chroma rows that stand for it (each chroma sample
// over the pixels it covers: the inverse of the encoder's top-left
// sampling); newPicture(picture) is called before the rows of each one.
// Returns the count of pictures; at most `limit` are made.
template <class NewPicture, class ConvertRow>
std::size_t DecodeFrames(const char* data, int length, std::size_t limit, NewPicture&& newPicture,
                         ConvertRow&& convertRow) {
  const std::unique_ptr<Platform::H264Decoder> decoder = Platform::H264Decoder::Create(LogCodecMessage);
  if (!decoder) Throw(Msg::kCannotAllocateTheDecoder);
  if (data == nullptr || length <= 0 || limit == 0) return 0;

  std::size_t count = 0;
  const Platform::H264PictureSink sink = [&](const Platform::H264Picture& picture) {
    newPicture(picture);
    for (int y = 0; y < picture.height; ++y) {
      const std::ptrdiff_t chromaRow = y >> picture.chromaShiftY;
      convertRow(y, picture.planes[0] + static_cast<std::ptrdiff_t>(y) * picture.strides[0],
                 picture.planes[1] + chromaRow * picture.strides[1], picture.planes[2] + chromaRow * picture.strides[2],
                 picture.width, picture.chromaShiftX != 0);
    }
    return ++count < limit;
  };

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  std::size_t offset = 0;
  const auto size = static_cast<std::size_t>(length);
  while (offset < size && count < limit) {
    const std::size_t taken = decoder->Feed(bytes + offset, size - offset, sink);
    if (taken == 0) break;
    offset += taken;
  }
  if (count < limit) decoder->Drain(sink);
  return count;
}

std::size_t Limit(std::optional<int> frameLimit) {
  return frameLimit ? static_cast<std::size_t>(std::max(0, *frameLimit)) : std::numeric_limits<std::size_t>::max();
}

template <class P>
void DecodeStack(const char* data, int length, std::vector<std::shared_ptr<Image<P>>>& images,
                 std::optional<int> frameLimit) {
  const detail::CodecMatrix toRgb = CodecMatrixOf(ColorspaceTransformation::YUVtoRGB709());
  std::vector<std::shared_ptr<Image<P>>> decoded;
  DecodeFrames(
      data, length, Limit(frameLimit),
      [&](const Platform::H264Picture& picture) {
        decoded.push_back(std::make_shared<Image<P>>(picture.width, picture.height));
      },
      [&](int y, const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v, int width, bool halfChroma) {
        detail::YuvRowToRgb(luma, u, v, width, halfChroma, toRgb, decoded.back()->Row(y));
      });
  images.insert(images.end(), decoded.begin(), decoded.end());
}

}  // namespace

std::vector<char> H264::Encode(const std::vector<std::shared_ptr<Image<Color3<unsigned char>>>>& images,
                               int quality) {
  return EncodeStack(images, quality);
}

std::vector<char> H264::Encode(const std::vector<std::shared_ptr<Image<Color4<float>>>>& images, int quality) {
  return EncodeStack(images, quality);
}

std::vector<char> H264::Encode(const std::vector<Argb32View>& frames, int quality) {
  if (frames.empty() || frames[0].pixels == nullptr) Throw(Msg::kInvalidSettingsH264OutVideoChkSettingsFailed);
  const int width = frames[0].width;
  const int height = frames[0].height;
  for (const Argb32View& frame : frames) {
    if (frame.pixels == nullptr || frame.width != width || frame.height != height || frame.stride < width) {
      Throw(Msg::kInvalidSettingsH264OutVideoChkSettingsFailed);
    }
  }
  return EncodeFrames(frames.size(), width, height, quality,
                      [&](std::size_t i, int firstRow, int rowCount, std::uint8_t* const planes[3],
                          const int strides[3]) { ToI420Rows(frames[i], firstRow, rowCount, planes, strides); });
}

void H264::Decode(const char* data, int length, std::vector<std::shared_ptr<Image<Color3<unsigned char>>>>& images,
                  std::optional<int> frameLimit) {
  DecodeStack(data, length, images, frameLimit);
}

void H264::Decode(const char* data, int length, std::vector<std::shared_ptr<Image<Color4<float>>>>& images,
                  std::optional<int> frameLimit) {
  DecodeStack(data, length, images, frameLimit);
}

std::size_t H264::Decode(const char* data, int length, const Argb32Target& target, std::optional<int> frameLimit) {
  const detail::CodecMatrix toRgb = CodecMatrixOf(ColorspaceTransformation::YUVtoRGB709());
  std::uint32_t* pixels = nullptr;
  std::ptrdiff_t stride = 0;
  return DecodeFrames(
      data, length, Limit(frameLimit),
      [&](const Platform::H264Picture& picture) { pixels = target(picture.width, picture.height, stride); },
      [&](int y, const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v, int width, bool halfChroma) {
        detail::YuvRowToArgb32(luma, u, v, width, halfChroma, toRgb, pixels + y * stride);
      });
}

namespace detail {

H264Rates H264RatesFor(int quality) {
  // Single precision, in the order of the products.
  const float q = static_cast<float>(quality);
  const float kilo = static_cast<float>(static_cast<std::int64_t>(quality) * 1024);
  H264Rates r;
  r.average = SaturatedInt(static_cast<double>(kilo) * 10.0);
  r.peak = SaturatedInt(q * 6.0f * 1024.0f * 10.0f);
  r.buffer = SaturatedInt(q * 4.5f * 1024.0f * 10.0f);
  r.initial = SaturatedInt(q * 3.75f * 1024.0f * 10.0f);
  r.tolerance = SaturatedInt(q * 4.0f * 1024.0f * 10.0f);
  return r;
}

void ToI420(const Image<Color3<unsigned char>>& image, std::uint8_t* const planes[3], const int strides[3]) {
  ToI420Frame(image, planes, strides);
}

void ToI420(const Image<Color4<float>>& image, std::uint8_t* const planes[3], const int strides[3]) {
  ToI420Frame(image, planes, strides);
}

void ToI420(const H264::Argb32View& frame, std::uint8_t* const planes[3], const int strides[3]) {
  ToI420Frame(frame, planes, strides);
}

}  // namespace detail

}  // namespace LFE
