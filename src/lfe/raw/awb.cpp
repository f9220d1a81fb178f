/*
 * Estimates the colour temperature of the light from a small image of samples, turns it into white
 * balance multipliers, and scales images by such multipliers. The constructor resamples two lists
 * of gains per temperature into tables: the first drives the search, the second supplies the
 * correction. An estimate builds a polyline of white colours from the first tables, puts
 * near-white samples into temperature bins, averages the bins into one temperature and looks that
 * up in the second tables. The search over the samples can run on a pool, but its results are
 * merged in sample order on the calling thread, so threading does not change the outcome.
 */
#include "lfe/raw/awb.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/histogram.h"
#include "lfe/foundation/messages.h"
#include "lfe/foundation/shared_items.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/sub_aperture_image.h"

namespace LFE {

namespace {

// Entries per gain table. A table covers the range from its coolest to its warmest row evenly, so
// this sets the step in kelvin.
constexpr int kTableCount = 500;
constexpr int kCurvePoints = 10;

// Gives initWhitePointGainTables the samples of a table to overwrite.
struct WritableTable : table<double> {
  using table<double>::MutableSamples;
};

// 0.299 r + 0.587 g + 0.114 b.
template <class T>
T Luma(T r, T g, T b) {
  // The weights add up to 1, so a grey keeps its value as luma. For (2, 1, 1.5) the result is
  // 0.598 + 0.587 + 0.171 = 1.356.
  return T(0.299) * r + T(0.587) * g + T(0.114) * b;
}

}  // namespace

// Projects the point onto one segment after another and keeps the closest result. A curve without
// a segment leaves the four outputs as they were, so the caller has to initialise them.
void nearestPointOnCctCurve(double redOverGreen, double blueOverGreen, const std::vector<cctSegment>& curve,
                            double& nearestRedOverGreen, double& nearestBlueOverGreen, double& temperature,
                            double& distance) {
  bool first = true;
  for (std::size_t i = 0; i + 1 < curve.size() && curve[i].hasNext; ++i) {
    const cctSegment& p = curve[i];
    const cctSegment& next = curve[i + 1];
    const double dx = redOverGreen - p.redOverGreen;
    const double dy = blueOverGreen - p.blueOverGreen;
    // The offset from the segment's start measured along its unit direction: up to 0 the start is
    // nearest, from length on the end is, and in between the foot of the perpendicular is.
    const double g = p.cosAngle * dx + p.sinAngle * dy;
    double d = std::sqrt(dx * dx + dy * dy);
    double a = p.redOverGreen;
    double b = p.blueOverGreen;
    double t = p.cct;
    // A segment of length 0 with g above 0 ends up here too, which keeps it away from the division
    // by length in the other branch.
    if (g > 0.0 && g >= p.length) {
      a = next.redOverGreen;
      b = next.blueOverGreen;
      t = next.cct;
      d = std::hypot(redOverGreen - a, blueOverGreen - b);
    } else if (g > 0.0 && g < p.length) {
      a = p.redOverGreen + g * p.cosAngle;
      b = p.blueOverGreen + g * p.sinAngle;
      // The perpendicular distance d sin(acos(g / d)), from the cross product
      // so that points on the segment come out at 0.
      d = std::fabs(p.cosAngle * dy - p.sinAngle * dx);
      // Here 0 < g < length, so s lies between 0 and 1. With ends at 2100 K and 2977.8 K, s = 0.25
      // gives about 2319.4 K.
      const double s = g / p.length;
      t = (1.0 - s) * p.cct + s * next.cct;
    }
    // The first segment is taken unconditionally because distance holds nothing usable yet. An
    // equal distance neither replaces the result nor ends the search, so a tie keeps the earlier
    // segment.
    if (first || d < distance) {
      nearestRedOverGreen = a;
      nearestBlueOverGreen = b;
      temperature = t;
      distance = d;
      first = false;
    } else if (d > distance) {
      break;
    }
  }
}

// Keeps a pointer to the configuration, since estimate reads the brightness, chroma and distance
// limits from it at each run. The gain lists are used here alone, so later changes to them do not
// reach the tables.
Awb::Awb(const ConfigurationParameters& parameters) : parameters(&parameters) {
  initWhitePointGainTables(parameters.WhitePointGainsA, locus[0], locus[1], locus[2]);
  initWhitePointGainTables(parameters.WhitePointGainsB, output[0], output[1], output[2]);
}

// Resamples gain rows at irregular temperatures into three evenly spaced tables, one per channel,
// by linear interpolation between neighbouring rows.
void Awb::initWhitePointGainTables(const std::vector<WhitePointGain>& rows, table<double>& red, table<double>& green,
                                   table<double>& blue) {
  std::vector<WhitePointGain> sorted = rows;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const WhitePointGain& a, const WhitePointGain& b) { return a.temperature < b.temperature; });
  // A table needs two rows of different temperatures; with fewer the gains
  // of the one row (or 1) hold everywhere instead of reading past the list.
  if (sorted.empty()) sorted.push_back(WhitePointGain(1.0f, 1.0f, 1.0f, 6500.0f));
  // The rows are sorted, so comparing the last with the first tells whether they span a range. If
  // not, a copy of the first row 1 K higher gives a range that can be divided by, with the same
  // gains at both ends.
  if (sorted.size() < 2 || !(sorted.back().temperature > sorted.front().temperature)) {
    WhitePointGain upper = sorted.front();
    upper.temperature = sorted.front().temperature + 1.0f;
    sorted = {sorted.front(), upper};
  }
  const double minimum = sorted.front().temperature;
  const double maximum = sorted.back().temperature;
  WritableTable tables[3];
  // One range and one count for the three tables, so the step of the first serves them all and
  // index j means the same temperature in each.
  for (WritableTable& t : tables) t.Setup(minimum, maximum, kTableCount);
  const double step = tables[0].Step();
  // Carried across the loop: x only rises, so the search resumes at the last row pair instead of
  // starting over. It stops at the last pair, which keeps i + 1 inside the list.
  std::size_t i = 0;
  for (int j = 0; j < kTableCount; ++j) {
    const double x = j * step + minimum;
    while (i + 2 < sorted.size() && x > sorted[i + 1].temperature) ++i;
    const WhitePointGain& lo = sorted[i];
    const WhitePointGain& hi = sorted[i + 1];
    // Position of x between the two rows: 4000 K between rows at 3000 K and 5000 K gives 0.5, the
    // mean of their gains.
    const float t = static_cast<float>((x - lo.temperature) / (hi.temperature - lo.temperature));
    tables[0].MutableSamples()[static_cast<std::size_t>(j)] = (1.0f - t) * lo.redGain + t * hi.redGain;
    tables[1].MutableSamples()[static_cast<std::size_t>(j)] = (1.0f - t) * lo.greenGain + t * hi.greenGain;
    tables[2].MutableSamples()[static_cast<std::size_t>(j)] = (1.0f - t) * lo.blueGain + t * hi.blueGain;
  }
  red = tables[0];
  green = tables[1];
  blue = tables[2];
}

// Samples the locus tables at evenly spaced temperatures and links the resulting whites into
// segments. Ten points from 2100 K to 10000 K lie 877.8 K apart. A count of 0 or less gives an
// empty curve.
void Awb::buildCctCurve(const Matrix<float, 3, 3>&, double first, double last, double points,
                        std::vector<cctSegment>& curve, const IThreadStatus& status) const {
  const int n = static_cast<int>(points);
  curve.assign(static_cast<std::size_t>(std::max(n, 0)), cctSegment{});
  for (int k = 0; k < n; ++k) {
    // A single point sits at first, which avoids dividing by points - 1 = 0.
    const double t = n > 1 ? first + k * (last - first) / (points - 1.0) : first;
    // A gain is what brings a white to neutral, so the white itself has the reciprocal as its
    // colour. A gain of 2 means the channel reads half.
    const float r = 1.0f / static_cast<float>(locus[0].Lookup(t));
    const float g = 1.0f / static_cast<float>(locus[1].Lookup(t));
    const float b = 1.0f / static_cast<float>(locus[2].Lookup(t));
    const float y = Luma(r, g, b);
    cctSegment& s = curve[static_cast<std::size_t>(k)];
    s.red = r / y;
    s.green = g / y;
    s.blue = b / y;
    s.redOverGreen = r / g;
    s.blueOverGreen = b / g;
    s.cct = t;
    s.hasNext = k < n - 1;
  }
  status.CheckCanceled();
  // A second pass, because a segment needs both of its end points. The last point keeps the zero
  // length and direction it was created with.
  for (int k = 0; k + 1 < n; ++k) {
    cctSegment& s = curve[static_cast<std::size_t>(k)];
    const cctSegment& next = curve[static_cast<std::size_t>(k) + 1];
    const double dx = next.redOverGreen - s.redOverGreen;
    const double dy = next.blueOverGreen - s.blueOverGreen;
    s.length = std::sqrt(dx * dx + dy * dy);
    // Going through the angle gives a valid direction for coincident points as well: atan2(0, 0)
    // is 0, where dividing by the length would be 0 / 0.
    const double angle = std::atan2(dy, dx);
    s.cosAngle = std::cos(angle);
    s.sinAngle = std::sin(angle);
  }
}

// Lists one entry per bin temperature, interpolated on the curve. The entry's index is later used
// as the histogram's bin index, so the curve has to cover the range from kFirstCct to kLastCct or
// the two would drift apart.
void Awb::createCctHistogram(const std::vector<cctSegment>& curve, Histogram&, std::vector<cctValue>& values,
                             const IThreadStatus& status) const {
  values.clear();
  for (int i = 0; i < kBins; ++i) {
    status.CheckCanceled();
    // The first and last bins sit exactly on the ends of the range, which makes the spacing 7900 /
    // 99, about 79.8 K. Bin 10 stands for about 2898 K.
    const double t = kFirstCct + i * (kLastCct - kFirstCct) / (kBins - 1);
    for (std::size_t s = 0; s + 1 < curve.size(); ++s) {
      const cctSegment& p = curve[s];
      const cctSegment& next = curve[s + 1];
      // Both ends count, so a temperature on a shared point matches two segments; the break below
      // keeps the first match and thereby one entry per bin.
      if (!(p.cct <= t && t <= next.cct)) continue;
      const double u = (t - p.cct) / (next.cct - p.cct);
      // Zeroed, because estimate accumulates the sample means in these entries.
      cctValue v{};
      v.red = (1.0 - u) * p.red + u * next.red;
      v.green = (1.0 - u) * p.green + u * next.green;
      v.blue = (1.0 - u) * p.blue + u * next.blue;
      v.redOverGreen = (1.0 - u) * p.redOverGreen + u * next.redOverGreen;
      v.blueOverGreen = (1.0 - u) * p.blueOverGreen + u * next.blueOverGreen;
      v.cct = t;
      v.gainRed = static_cast<float>(locus[0].Lookup(t));
      v.gainGreen = static_cast<float>(locus[1].Lookup(t));
      v.gainBlue = static_cast<float>(locus[2].Lookup(t));
      values.push_back(v);
      break;
    }
  }
}

// Averages the bins' temperatures weighted by their contents, then interpolates the remaining
// values between the two bins around that average. With no votes or no bins it returns false and
// leaves the outputs untouched.
bool Awb::findAverageCct(const Histogram& histogram, const std::vector<cctValue>& values, double& cct, double& red,
                         double& green, double& blue, double& redOverGreen, double& blueOverGreen, double& meanRed,
                         double& meanGreen, double& meanBlue, int& count, const IThreadStatus& status) const {
  const double sum = static_cast<double>(histogram.Count());
  if (!(sum > 0.0) || values.empty()) return false;
  const int bins = static_cast<int>(values.size());
  double t = 0.0;
  // Skips the first and the last bin, while sum covers the whole histogram, so the caller must
  // clear those two beforehand or the average comes out too low. With 30 votes in bin 10 and 10 in
  // bin 20 the result is 2100 + 12.5 * 79.8, about 3097 K.
  for (int i = 1; i < std::min(bins, kBins) - 1; ++i) {
    t += static_cast<double>(histogram.BinContent(i)) / sum * values[static_cast<std::size_t>(i)].cct;
  }
  // Keeps rounding in the sum from pushing t outside the bins, so that u below stays between 0 and
  // 1.
  t = std::clamp(t, values.front().cct, values.back().cct);
  status.CheckCanceled();
  cct = t;
  // With a single bin there is no pair to interpolate, so cct is the one output set.
  if (bins < 2) return true;
  int i = 0;
  while (i + 2 < bins && t > values[static_cast<std::size_t>(i) + 1].cct) ++i;
  const cctValue& a = values[static_cast<std::size_t>(i)];
  const cctValue& b = values[static_cast<std::size_t>(i) + 1];
  const double u = (t - a.cct) / (b.cct - a.cct);
  auto mix = [u](double x, double y) { return (1.0 - u) * x + u * y; };
  red = mix(a.red, b.red);
  green = mix(a.green, b.green);
  blue = mix(a.blue, b.blue);
  redOverGreen = mix(a.redOverGreen, b.redOverGreen);
  blueOverGreen = mix(a.blueOverGreen, b.blueOverGreen);
  meanRed = mix(a.meanRed, b.meanRed);
  meanGreen = mix(a.meanGreen, b.meanGreen);
  meanBlue = mix(a.meanBlue, b.meanBlue);
  count = static_cast<int>(mix(static_cast<double>(histogram.BinContent(i)),
                               static_cast<double>(histogram.BinContent(i + 1))));
  // count is the interpolated content of the two bins, not the total. Contents of 40 and 10
  // halfway between them give 25, too few for the sample means, so the locus colour replaces them.
  if (count <= 29) {
    meanRed = red;
    meanGreen = green;
    meanBlue = blue;
  }
  return true;
}

// Renders the central view with about one sample per disk pitch: 4000 x 3000 pixels with a pitch
// of 10 give 400 x 300 samples. Luma is stored in the fourth channel, where estimate reads it.
Image<Color4<float>>* Awb::generateSamples(const HexLightfield<Color1<float>>& lightfield, const RawInfo& rawInfo,
                                           int& count, float& meanLuma, const IThreadStatus& status) const {
  const HexDiskArrayModel& model = lightfield.Geom().Model();
  const float w = static_cast<float>(model.ImageSize().width);
  const float h = static_cast<float>(model.ImageSize().height);
  const float p = model.DiskPitch().height;
  // Limited in float so that an odd geometry cannot overflow the conversion.
  auto size = [](float v) { return v >= 1.0f && v < 65536.0f ? static_cast<int>(v) : 0; };
  const int width = h > 0.0f && p > 0.0f ? size(w / h * (h / p) + 0.5f) : 0;
  const int height = p > 0.0f ? size(h / p + 0.5f) : 0;
  // Held by a unique_ptr until the release at the end, so an exception on the way does not leak
  // the image.
  auto samples = std::make_unique<Image<Color4<float>>>(width, height);
  if (width > 0 && height > 0) {
    CreateSubApertureImageHexRasterized<Color1<float>> aperture(lightfield);
    aperture(rawInfo, 0.0f, 0.0f, *samples, status);
  }
  double sum = 0.0;
  for (int y = 0; y < height; ++y) {
    Color4<float>* row = samples->Row(y);
    for (int x = 0; x < width; ++x) {
      row[x][3] = Luma(row[x][0], row[x][1], row[x][2]);
      sum += row[x][3];
    }
  }
  count = width * height;
  meanLuma = count > 0 ? static_cast<float>(sum / count) : 0.0f;
  return samples.release();
}

void Awb::operator()(const HexLightfield<Color1<float>>& lightfield, const RawInfo& rawInfo, Color4<float>& gains,
                     std::vector<float>& multipliers, const IThreadStatus& status) const {
  (*this)(lightfield, rawInfo, gains, multipliers, status, nullptr);
}

void Awb::operator()(const HexLightfield<Color1<float>>& lightfield, const RawInfo& rawInfo, Color4<float>& gains,
                     std::vector<float>& multipliers, const IThreadStatus& status, ThreadPool* pool) const {
  int count = 0;
  float meanLuma = 0.0f;
  std::unique_ptr<Image<Color4<float>>> samples(generateSamples(lightfield, rawInfo, count, meanLuma, status));
  estimate(*samples, meanLuma, rawInfo, gains, multipliers, status, pool);
}

void Awb::operator()(const Image<Color4<float>>& samples, float meanLuma, const RawInfo& rawInfo, Color4<float>& gains,
                     std::vector<float>& multipliers, const IThreadStatus& status) const {
  estimate(samples, meanLuma, rawInfo, gains, multipliers, status, nullptr);
}

// Finds the best temperature bin of each usable sample, collects the votes, and turns their
// average temperature into multipliers that keep the luma of the incoming ones.
void Awb::estimate(const Image<Color4<float>>& samples, float meanLuma, const RawInfo& rawInfo, Color4<float>& gains,
                   std::vector<float>& multipliers, const IThreadStatus& status, ThreadPool* pool) const {
  const ConfigurationParameters& c = *parameters;
  const Matrix<float, 3, 3> matrix = rawInfo.rgbToSrgb.GetMatrix();
  // The locus does not depend on the matrix.
  std::vector<cctSegment> curve;
  buildCctCurve(matrix, kFirstCct, kLastCct, kCurvePoints, curve, status);
  // At least 1, so that an image without samples still gives the histogram a positive capacity.
  const int cap = std::max(1, samples.Width() * samples.Height());
  Histogram histogram(kBins, static_cast<float>(kFirstCct), static_cast<float>(kLastCct), cap);
  std::vector<cctValue> values;
  createCctHistogram(curve, histogram, values, status);
  const TransformImageColorspace lab(ColorspaceTransformation(matrix), TransformImageColorspace::RgbToLab);

  // The window around the mean luma never reaches above 0.5. For a bright image both ends can meet
  // there, and then only samples of luma exactly 0.5 pass. The floor of 0.001 keeps out black
  // samples, whose channel ratios would be 0 / 0.
  const float lo = std::clamp(meanLuma - float(c.AwbLuminanceBelow), 0.001f, 0.5f);
  const float hi = std::clamp(meanLuma + float(c.AwbLuminanceAbove), 0.001f, 0.5f);
  const float chromaMin = c.AwbDistanceMin;
  const float chromaMax = c.AwbDistanceMax;
  const float locusMin = c.AwbDeviationMin;
  const float locusMax = c.AwbDeviationMax;
  const int bins = static_cast<int>(values.size());
  // Each sample's nearest bin and its chroma there depend on the sample and
  // the bins' gains alone, so the rows find them apart (on the pool); what
  // the accepted samples add to the histogram and the bins' means then goes
  // in the samples' order, as the capacity check and the running means need.
  struct Candidate {
    int best;  // -1: the sample takes no part
    float chroma;
  };
  const int width = samples.Width();
  std::vector<Candidate> candidates(static_cast<std::size_t>(width) * static_cast<std::size_t>(samples.Height()));
  constexpr int kBandRows = 16;
  // The band count rounds up: 40 rows make bands of 16, 16 and 8. Bands write separate rows of
  // candidates and need no lock, but the merge below reads them, so every band must be finished
  // when this call returns.
  ShareWithPool(pool, status, (samples.Height() + kBandRows - 1) / kBandRows, [&](int band, const IThreadStatus& s) {
    for (int y = band * kBandRows; y < std::min(samples.Height(), (band + 1) * kBandRows); ++y) {
      s.CheckCanceled();
      const Color4<float>* row = samples.Row(y);
      Candidate* out = candidates.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (int x = 0; x < width; ++x) {
        out[x] = Candidate{-1, 0.0f};
        const float R = row[x][0];
        const float G = row[x][1];
        const float B = row[x][2];
        const float luma = row[x][3];
        if (!(lo <= luma && luma <= hi)) continue;
        double a = 0.0, b = 0.0, t = 0.0, d = 0.0;
        nearestPointOnCctCurve(static_cast<double>(R) / G, static_cast<double>(B) / G, curve, a, b, t, d);
        // Written as a negated range test so that a NaN distance, possible when green is 0, drops
        // the sample too.
        if (!(locusMin <= d && d <= locusMax)) continue;
        int best = -1;
        float bestChroma = 0.0f;
        // Tries the gains of each bin and keeps the one that makes the sample most neutral. Ties
        // stay with the lower temperature.
        for (int j = 0; j < bins; ++j) {
          const cctValue& v = values[static_cast<std::size_t>(j)];
          Color4<float> colour(R * v.gainRed, G * v.gainGreen, B * v.gainBlue, 0.0f);
          lab.rgbToLabSSE(colour, colour);
          // The squared distance from the neutral axis, so the chroma limits apply to squares:
          // components 3 and 4 give 25, not 5.
          const float chroma = colour[1] * colour[1] + colour[2] * colour[2];
          if (best < 0 || chroma < bestChroma) {
            best = j;
            bestChroma = chroma;
          }
        }
        out[x] = Candidate{best, bestChroma};
      }
    }
  });
  int accepted = 0;
  for (int y = 0; y < samples.Height(); ++y) {
    const Color4<float>* row = samples.Row(y);
    const Candidate* candidate = candidates.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      const int best = candidate[x].best;
      const float bestChroma = candidate[x].chroma;
      if (best < 0) continue;
      if (!(histogram.BinContent(best) < cap && chromaMin <= bestChroma && bestChroma <= chromaMax)) continue;
      // Comes before the content is read as n, so the first sample of a bin divides by 1 rather
      // than 0.
      histogram.AddToBin(best);
      cctValue& v = values[static_cast<std::size_t>(best)];
      // Falls linearly from 1 at chromaMin to 0 at chromaMax.
      const float weight = (chromaMax - bestChroma) / (chromaMax - chromaMin);
      const double n = static_cast<double>(histogram.BinContent(best));
      v.meanRed += static_cast<float>((row[x][0] - weight * v.meanRed) / n);
      v.meanGreen += static_cast<float>((row[x][1] - weight * v.meanGreen) / n);
      v.meanBlue += static_cast<float>((row[x][2] - weight * v.meanBlue) / n);
      ++accepted;
    }
  }

  // Gains of 1 mean no correction and stay in force when fewer than two samples are accepted or no
  // vote is left.
  float g = 1.0f, h = 1.0f, l = 1.0f;
  if (accepted >= 2) {
    // The end bins collect what lies beyond the locus; they do not vote.
    histogram.ClearBin(0);
    histogram.ClearBin(kBins - 1);
    double cct = 0.0, red = 0.0, green = 0.0, blue = 0.0, rg = 0.0, bg = 0.0, mr = 0.0, mg = 0.0, mb = 0.0;
    int n = 0;
    // With every accepted sample in an end bin nothing is left to average:
    // no correction then, rather than a temperature of 0 / 0.
    if (findAverageCct(histogram, values, cct, red, green, blue, rg, bg, mr, mg, mb, n, status)) {
      // The temperature was found with the locus tables, but the correction comes from the output
      // tables, so the two lists can be tuned separately.
      g = static_cast<float>(output[0].Lookup(cct));
      h = static_cast<float>(output[1].Lookup(cct));
      l = static_cast<float>(output[2].Lookup(cct));
    }
  }
  if (accepted <= 30) {
    // A weak estimate is pulled toward no correction.
    const float w = static_cast<float>(accepted) * 0.033333335f;
    g = w * g + (1.0f - w);
    h = w * h + (1.0f - w);
    l = w * l + (1.0f - w);
  }
  if (multipliers.size() < 3) multipliers.resize(3, 1.0f);
  // Has to be computed before the multipliers are overwritten. Incoming (2, 1, 1.5) with gains of
  // 1 give k = 1.356, and all three multipliers become 1.356.
  const float k = Luma(multipliers[0], multipliers[1], multipliers[2]) / Luma(g, h, l);
  multipliers[0] = k * g;
  multipliers[1] = k * h;
  multipliers[2] = k * l;
  for (int i = 0; i < 3; ++i) gains[i] = 1.0f / multipliers[static_cast<std::size_t>(i)];
}

void Awb::computeIlluminatedSphere(Color4<float> colour, Image<Color4<float>>& image, const IThreadStatus& status) {
  const float k = 1.0f / std::max({colour[0], colour[1], colour[2]});
  colour *= k;
  image.Zero(status);
  const int w = image.Width();
  // A width of 48 gives a radius of 18. Below a width of 3 the radius is 0 and the image stays
  // zero.
  const int radius = static_cast<int>(0.39f * static_cast<float>(w));
  if (radius < 1) return;
  const float centre = static_cast<float>(w) / 2.0f;
  const float r = static_cast<float>(radius);
  const float ambient = std::sqrt(0.82f);
  for (int y = 0; y < image.Height(); ++y) {
    Color4<float>* row = image.Row(y);
    // Negated because rows run downward while v points up. The centre comes from the width for
    // both axes.
    const float v = -(static_cast<float>(y) - centre) / r;
    for (int x = 0; x < w; ++x) {
      const float u = (static_cast<float>(x) - centre) / r;
      if (std::fabs(u) > 1.0f || std::fabs(v) > 1.0f || u * u + v * v > 1.0f) continue;
      // The dot product of the sphere's normal (u, v, sqrt(1 - u² - v²)) with the light direction
      // (-0.3, 0.3, sqrt(0.82)), a unit vector since 0.09 + 0.09 + 0.82 = 1. It peaks at 1 where
      // the two coincide, up and left of the centre.
      row[x] = colour * (-0.3f * u + 0.3f * v + ambient * std::sqrt(1.0f - u * u - v * v));
    }
  }
}

WhiteBalanceImage::WhiteBalanceImage(const WhiteBalance& balance, const RawInfo& rawInfo, float gain)
    : rawInfo(rawInfo) {
  std::vector<float> m = balance.Multipliers();
  // Missing multipliers count as 1 and surplus ones are dropped, so the three reads below stay in
  // range. Multipliers (2, 1, 0.5) with a gain of 1.5 give factors (3, 1.5, 0.75, 1).
  m.resize(3, 1.0f);
  factors = Color4<float>(m[0] * gain, m[1] * gain, m[2] * gain, 1.0f);
}

WhiteBalanceImage::~WhiteBalanceImage() = default;

void WhiteBalanceImage::operator()(const Image<Color4<float>>& source, Image<Color4<float>>& destination,
                                   const IThreadStatus& status) const {
  // Checked before the first write, so a destination that is too small is left unchanged. A larger
  // one keeps its pixels outside the source's area.
  if (destination.Width() < source.Width() || destination.Height() < source.Height()) {
    Throw(Msg::kBufferSizeMismatch0010);
  }
  for (int y = 0; y < source.Height(); ++y) {
    status.CheckCanceled();
    const Color4<float>* in = source.Row(y);
    Color4<float>* out = destination.Row(y);
    for (int x = 0; x < source.Width(); ++x) {
      // A result depends on the source pixel at the same position alone, which is what lets source
      // and destination be one image.
      Color4<float> p = in[x];
      p *= factors;
      out[x] = p;
    }
  }
}

}  // namespace LFE
