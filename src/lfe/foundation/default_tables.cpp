#include "lfe/foundation/default_tables.h"

#include <cmath>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "lfe/foundation/configuration.h"

namespace LFE {
namespace {

// Tone curve: x is the normalised Lab value before the curve, y after it.
// The rows are not in ascending x; the sparse function sorts its points, so
// the order does not change the curve.
constexpr ParamSparseFunctionPair kToneCurve[] = {
    {0.0f, 0.0f},           {0.024044f, 0.019125f}, {0.426011f, 0.558689f},
    {0.053036f, 0.056493f}, {0.125557f, 0.17232f},  {1.0f, 1.0f},
};

// White-point gains (red, green, blue, temperature in kelvin), in ascending
// temperature: the white locus, then the gains applied for the output.
constexpr WhitePointGain kWhitePointGainsA[] = {
    {0.5f, 1.0f, 2.4f, 2000.0f},   {0.73f, 1.0f, 2.0f, 2700.0f},  {0.88f, 1.0f, 1.55f, 3500.0f},
    {1.0f, 1.0f, 1.5f, 4200.0f},   {1.0f, 1.0f, 1.39f, 5000.0f},  {1.05f, 1.0f, 1.12f, 6500.0f},
    {1.07f, 1.0f, 0.82f, 8000.0f}, {1.1f, 1.0f, 0.52f, 10000.0f},
};
constexpr WhitePointGain kWhitePointGainsB[] = {
    {0.62f, 1.0f, 2.2f, 2000.0f},   {0.8f, 1.0f, 1.71f, 2700.0f},  {0.87f, 1.0f, 1.5f, 3200.0f},
    {0.88f, 1.0f, 1.49f, 3500.0f},  {0.98f, 1.0f, 1.49f, 4200.0f}, {1.0f, 1.0f, 1.3f, 5000.0f},
    {1.05f, 1.0f, 1.2f, 5300.0f},   {1.12f, 1.0f, 1.1f, 6500.0f},  {1.13f, 1.0f, 0.9f, 8000.0f},
    {1.135f, 1.0f, 0.8f, 10000.0f},
};

// Sharpening-filter shape: (first = abscissa, second = value).
constexpr std::pair<float, float> kSharpenFilterCurve[] = {
    {0.0f, 1.2f},  {0.5f, 1.2f},  {1.0f, 1.0f},  {1.5f, 0.7f},  {1.8f, 0.4f}, {2.0f, 0.2f},   {3.0f, 0.2f},
    {4.0f, 0.17f}, {5.0f, 0.15f}, {6.0f, 0.16f}, {7.0f, 0.18f}, {9.0f, 0.2f}, {10.0f, 0.23f}, {12.0f, 0.25f},
};

// (lambda, range, strength, falloff).
constexpr BadLambda kBadLambdas[] = {
    {-15.0f, 3.0f, 1.3f, 0.1f},
    {-13.0f, 3.0f, 1.3f, 0.1f},
    {18.0f, 1.5f, 1.0f, 0.1f},
    {22.0f, 4.0f, 1.3f, 0.1f},
};

// Grain measured at ISO 200 for every integer lambda from 20 down to -20:
// (lambda, reference ISO, fine mean, fine RMS, coarse mean, coarse RMS).
constexpr ImageGrainStatistics kGrainStatistics[] = {
    {20.0f, 200.0f, 0.0005f, 0.0006f, 0.0005f, 0.0007f},  {19.0f, 200.0f, 0.0008f, 0.0011f, 0.0009f, 0.0011f},
    {18.0f, 200.0f, 0.0011f, 0.0014f, 0.001f, 0.0013f},   {17.0f, 200.0f, 0.0014f, 0.0017f, 0.0012f, 0.0015f},
    {16.0f, 200.0f, 0.0018f, 0.0023f, 0.0015f, 0.002f},   {15.0f, 200.0f, 0.003f, 0.0047f, 0.002f, 0.0036f},
    {14.0f, 200.0f, 0.003f, 0.0038f, 0.002f, 0.0026f},    {13.0f, 200.0f, 0.001f, 0.0013f, 0.001f, 0.0012f},
    {12.0f, 200.0f, 0.003f, 0.0067f, 0.0015f, 0.0038f},   {11.0f, 200.0f, 0.0014f, 0.0018f, 0.0013f, 0.0016f},
    {10.0f, 200.0f, 0.0006f, 0.0008f, 0.0008f, 0.0011f},  {9.0f, 200.0f, 0.0011f, 0.0014f, 0.0013f, 0.0016f},
    {8.0f, 200.0f, 0.0015f, 0.0019f, 0.0017f, 0.0022f},   {7.0f, 200.0f, 0.0015f, 0.0019f, 0.0017f, 0.0022f},
    {6.0f, 200.0f, 0.0015f, 0.0018f, 0.0016f, 0.002f},    {5.0f, 200.0f, 0.0017f, 0.0022f, 0.0017f, 0.0022f},
    {4.0f, 200.0f, 0.003f, 0.0111f, 0.0025f, 0.0051f},    {3.0f, 200.0f, 0.0024f, 0.0031f, 0.0023f, 0.0029f},
    {2.0f, 200.0f, 0.0016f, 0.002f, 0.0018f, 0.0023f},    {1.0f, 200.0f, 0.0013f, 0.0016f, 0.0015f, 0.0019f},
    {0.0f, 200.0f, 0.0004f, 0.0005f, 0.0005f, 0.0007f},   {-1.0f, 200.0f, 0.0013f, 0.0016f, 0.0015f, 0.0019f},
    {-2.0f, 200.0f, 0.0019f, 0.0023f, 0.002f, 0.0025f},   {-3.0f, 200.0f, 0.003f, 0.0096f, 0.002f, 0.0041f},
    {-4.0f, 200.0f, 0.003f, 0.0103f, 0.002f, 0.0055f},    {-5.0f, 200.0f, 0.0018f, 0.0023f, 0.0017f, 0.0021f},
    {-6.0f, 200.0f, 0.0017f, 0.0022f, 0.0017f, 0.0022f},  {-7.0f, 200.0f, 0.0035f, 0.0061f, 0.003f, 0.0038f},
    {-8.0f, 200.0f, 0.0035f, 0.0053f, 0.002f, 0.0033f},   {-9.0f, 200.0f, 0.0035f, 0.0053f, 0.002f, 0.003f},
    {-10.0f, 200.0f, 0.0035f, 0.0066f, 0.002f, 0.0029f},  {-11.0f, 200.0f, 0.003f, 0.0053f, 0.002f, 0.0027f},
    {-12.0f, 200.0f, 0.003f, 0.0056f, 0.002f, 0.0029f},   {-13.0f, 200.0f, 0.0032f, 0.0041f, 0.0018f, 0.0022f},
    {-14.0f, 200.0f, 0.003f, 0.0038f, 0.0016f, 0.0021f},  {-15.0f, 200.0f, 0.0015f, 0.0019f, 0.0013f, 0.0016f},
    {-16.0f, 200.0f, 0.0015f, 0.0019f, 0.0013f, 0.0017f}, {-17.0f, 200.0f, 0.0015f, 0.0019f, 0.0013f, 0.0016f},
    {-18.0f, 200.0f, 0.0008f, 0.001f, 0.001f, 0.0012f},   {-19.0f, 200.0f, 0.0007f, 0.0009f, 0.0009f, 0.0011f},
    {-20.0f, 200.0f, 0.0006f, 0.0008f, 0.0008f, 0.001f},
};

// Unsharp-mask amount over the picture's gain.
constexpr ParamVsGain kUsmAmountVsGain[] = {
    {3.0f, 2.0f},
    {32.0f, 1.7f},
    {120.0f, 1.0f},
};

// Unsharp-mask radius scale over the renderer's lambda, for the normal and
// the extended-depth-of-field renderers alike.
constexpr ParamSparseFunctionPair kUsmRadiusScaleCurve[] = {
    {-100.0f, 1.0f}, {-12.0f, 0.95f}, {-11.0f, 0.87f}, {-10.0f, 0.87f}, {-9.0f, 0.71f}, {-8.0f, 0.64f}, {-7.0f, 0.6f},
    {-6.0f, 0.57f},  {-5.0f, 0.36f},  {-4.0f, 0.36f},  {-3.0f, 0.36f},  {-2.0f, 0.51f}, {-1.0f, 0.57f}, {0.0f, 0.86f},
    {1.0f, 0.61f},   {2.0f, 0.57f},   {3.0f, 0.43f},   {4.0f, 0.5f},    {5.0f, 0.5f},   {6.0f, 0.6f},   {7.0f, 0.6f},
    {8.0f, 0.57f},   {9.0f, 0.71f},   {10.0f, 0.87f},  {11.0f, 0.87f},  {12.0f, 0.95f}, {100.0f, 1.0f},
};

// Unsharp-mask amount scale over lambda: normal renderers, then the
// extended-depth-of-field renderer.
constexpr ParamSparseFunctionPair kUsmAmountScaleCurve[] = {
    {-100.0f, 1.5f}, {-2.0f, 1.5f}, {-1.0f, 1.5f}, {0.0f, 1.0f}, {1.0f, 1.5f}, {2.0f, 1.5f}, {100.0f, 1.5f},
};
constexpr ParamSparseFunctionPair kEdofUsmAmountScaleCurve[] = {
    {-100.0f, 1.4f}, {-1.0f, 1.4f}, {0.0f, 1.0f}, {1.0f, 1.4f}, {100.0f, 1.4f},
};

// The advanced noise filter's first setting over the picture's gain.
constexpr ParamVsGain kNoiseStrengthVsGain[] = {
    {4.0f, 3.0f}, {8.0f, 5.0f}, {16.0f, 6.0f}, {32.0f, 7.0f}, {120.0f, 10.0f},
};

// Largest perspective shift over the largest absolute cluster lambda.
constexpr ParamSparseFunctionPair kParallaxShiftCurve[] = {
    {0.0f, 5.0f},
    {11.0f, 5.0f},
    {20.0f, 7.0f},
    {31.0f, 10.5f},
};

// Band descriptors: 17 band positions on each axis, 0 to 540 cycles in steps
// of 33.75, and 17 gains per axis starting at 1.0 at band 0.
constexpr int kBandCount = 17;
constexpr double kBandStep = 33.75;

// The written responses are Gaussians of the band position f,
// exp(-f^2 / (2 sigma^2)), to six digits: at lambda -13 sigma 1080 across and
// 50 down (nearly flat horizontally, strongly low-pass vertically), at -4
// sigma 540 on both axes with deliberate notches (x0.01 at bands 9 to 11
// across and 14 to 16 down), at 3 sigma 450 on both axes.
constexpr double kGainsXMinus13[kBandCount] = {1.0,      0.999512, 0.998049, 0.995615, 0.992218, 0.987867,
                                               0.982575, 0.976358, 0.969233, 0.961221, 0.952345, 0.942629,
                                               0.932102, 0.920793, 0.908734, 0.895957, 0.882497};
constexpr double kGainsYMinus13[kBandCount] = {
    1.0,         0.796274,    0.402021,    0.128695,  0.0261214,   0.00336169,  0.00027431,  1.41923e-05, 4.65572e-07,
    9.68379e-09, 1.27711e-10, 1.06792e-12, 5.662e-15, 1.90339e-17, 4.05703e-20, 5.48296e-23, 4.69835e-26};
constexpr double kGainsXMinus4[kBandCount] = {1.0,      0.998049, 0.992218, 0.982575,   0.969233,   0.952345,
                                              0.932102, 0.908734, 0.882497, 0.00853676, 0.00822578, 0.00789522,
                                              0.75484,  0.718868, 0.681941, 0.644389,   0.606531};
constexpr double kGainsYMinus4[kBandCount] = {1.0,      0.998049, 0.992218,   0.982575,   0.969233,  0.952345,
                                              0.932102, 0.908734, 0.882497,   0.853676,   0.822578,  0.789522,
                                              0.75484,  0.718868, 0.00681941, 0.00644389, 0.00606531};
constexpr double kGainsXPlus3[kBandCount] = {1.0,      0.997191, 0.988813, 0.975005, 0.955997, 0.932102,
                                             0.903707, 0.871262, 0.83527,  0.796274, 0.75484,  0.711548,
                                             0.666977, 0.621691, 0.576229, 0.531096, 0.486752};
constexpr double kGainsYPlus3[kBandCount] = {1.0,      0.997191, 0.988813, 0.975005, 0.955997, 0.932102,
                                             0.903707, 0.871262, 0.83527,  0.796274, 0.75484,  0.711548,
                                             0.666977, 0.621691, 0.576229, 0.531096, 0.486752};

// The gains of one axis: written out, or computed as the Gaussian above.
struct AxisGains {
  const double* written;
  double sigma;
};
constexpr AxisGains Written(const double (&gains)[kBandCount]) { return {gains, 0.0}; }
constexpr AxisGains GaussianGains(double sigma) { return {nullptr, sigma}; }

// The other band descriptors take the smooth (unnotched) response of the
// nearest written descriptor with the same supportScale: those at lambdas
// -15 to -8 (supportScale 0.03) that of -13, those at -6 to -2 that of -4,
// those at 2 to 21 that of 3.
constexpr AxisGains kLikeMinus13X = GaussianGains(1080.0);
constexpr AxisGains kLikeMinus13Y = GaussianGains(50.0);
constexpr AxisGains kLikeMinus4 = GaussianGains(540.0);
constexpr AxisGains kLikePlus3 = GaussianGains(450.0);

enum class DescriptorKind { Gaussian, Bands };

struct DescriptorRow {
  DescriptorKind kind;
  double lambda;
  double widthX;  // Gaussian rows
  double widthY;
  double supportScale;  // band rows
  AxisGains gainsX;
  AxisGains gainsY;
};

constexpr DescriptorRow Gauss(double lambda, double widthX, double widthY) {
  return {DescriptorKind::Gaussian, lambda, widthX, widthY, 0.0, {}, {}};
}
constexpr DescriptorRow Bands(double lambda, double supportScale, AxisGains gainsX, AxisGains gainsY) {
  return {DescriptorKind::Bands, lambda, 0.0, 0.0, supportScale, gainsX, gainsY};
}

// Ascending lambda. Used when the renderer asks for the in-focus filters.
constexpr DescriptorRow kReconstructionFiltersHigh[] = {
    Gauss(-21.0, 0.3, 0.3),
    Gauss(-20.0, 0.25, 0.7),
    Gauss(-16.0, 0.25, 0.6),
    Bands(-15.0, 0.03, kLikeMinus13X, kLikeMinus13Y),
    Bands(-14.0, 0.03, kLikeMinus13X, kLikeMinus13Y),
    Bands(-13.0, 0.03, Written(kGainsXMinus13), Written(kGainsYMinus13)),
    Bands(-12.0, 0.03, kLikeMinus13X, kLikeMinus13Y),
    Bands(-11.0, 0.03, kLikeMinus13X, kLikeMinus13Y),
    Bands(-10.0, 0.03, kLikeMinus13X, kLikeMinus13Y),
    Bands(-8.0, 0.03, kLikeMinus13X, kLikeMinus13Y),
    Bands(-6.0, 0.0, kLikeMinus4, kLikeMinus4),
    Bands(-5.0, 0.0, kLikeMinus4, kLikeMinus4),
    Bands(-4.0, 0.0, Written(kGainsXMinus4), Written(kGainsYMinus4)),
    Bands(-3.0, 0.0, kLikeMinus4, kLikeMinus4),
    Bands(-2.0, 0.0, kLikeMinus4, kLikeMinus4),
    Gauss(-1.8, 0.4, 0.4),
    Gauss(-1.5, 0.6, 0.6),
    Gauss(-1.0, 0.7, 0.7),
    Gauss(-0.5, 1.0, 1.0),
    Gauss(0.0, 1.2, 1.2),
    Gauss(0.5, 1.0, 1.0),
    Gauss(1.0, 0.7, 0.7),
    Gauss(1.5, 0.6, 0.6),
    Gauss(1.8, 0.4, 0.4),
    Bands(2.0, 0.0, kLikePlus3, kLikePlus3),
    Bands(3.0, 0.0, Written(kGainsXPlus3), Written(kGainsYPlus3)),
    Bands(4.0, 0.0, kLikePlus3, kLikePlus3),
    Bands(5.0, 0.0, kLikePlus3, kLikePlus3),
    Bands(6.0, 0.0, kLikePlus3, kLikePlus3),
    Bands(7.0, 0.0, kLikePlus3, kLikePlus3),
    Bands(9.0, 0.0, kLikePlus3, kLikePlus3),
    Gauss(10.0, 0.5, 0.5),
    Gauss(12.0, 0.15, 0.25),
    Bands(13.0, 0.0, kLikePlus3, kLikePlus3),
    Gauss(15.0, 0.2, 0.2),
    Gauss(19.0, 0.2, 0.5),
    Bands(21.0, 0.0, kLikePlus3, kLikePlus3),
    Gauss(25.0, 0.4, 0.4),
};

// Ascending lambda. Used for the out-of-focus filters.
constexpr DescriptorRow kReconstructionFiltersLow[] = {
    Gauss(-12.0, 1.2, 1.2), Gauss(-10.0, 1.0, 1.5), Gauss(-3.0, 0.8, 0.8), Gauss(-2.0, 1.0, 1.0),
    Gauss(-1.0, 1.0, 1.0),  Gauss(-0.5, 1.2, 1.2),  Gauss(0.0, 1.2, 1.2),  Gauss(0.5, 1.2, 1.2),
    Gauss(1.0, 1.0, 1.0),   Gauss(2.0, 1.0, 1.0),   Gauss(3.0, 0.8, 0.8),  Gauss(12.0, 1.5, 1.5),
};

std::vector<double> BandPositions() {
  std::vector<double> bands(kBandCount);
  for (int i = 0; i < kBandCount; ++i) bands[i] = i * kBandStep;
  return bands;
}

std::vector<double> Gains(const AxisGains& axis) {
  if (axis.written != nullptr) return std::vector<double>(axis.written, axis.written + kBandCount);
  std::vector<double> gains(kBandCount);
  for (int i = 0; i < kBandCount; ++i) {
    const double f = i * kBandStep;
    gains[i] = std::exp(-f * f / (2.0 * axis.sigma * axis.sigma));
  }
  return gains;
}

std::shared_ptr<FilterDescriptor> MakeDescriptor(const DescriptorRow& row) {
  if (row.kind == DescriptorKind::Gaussian) {
    return std::make_shared<GaussianFilterDescriptor>(row.lambda, row.widthX, row.widthY);
  }
  const std::vector<double> bands = BandPositions();
  return std::make_shared<SpecifiedBandsFilterDescriptor>(row.lambda, bands, Gains(row.gainsX), bands,
                                                          Gains(row.gainsY), row.supportScale);
}

template <typename T, std::size_t N>
void Append(VectorParameter<T>& parameter, const T (&rows)[N]) {
  std::vector<T>& values = parameter;
  values.insert(values.end(), std::begin(rows), std::end(rows));
}

template <std::size_t N>
void AppendDescriptors(VectorParameter<std::shared_ptr<FilterDescriptor>>& parameter, const DescriptorRow (&rows)[N]) {
  std::vector<std::shared_ptr<FilterDescriptor>>& values = parameter;
  for (const DescriptorRow& row : rows) values.push_back(MakeDescriptor(row));
}

}  // namespace

void AppendDefaultTables(ConfigurationParameters& p) {
  Append(p.ToneCurve, kToneCurve);
  Append(p.WhitePointGainsA, kWhitePointGainsA);
  Append(p.WhitePointGainsB, kWhitePointGainsB);
  AppendDescriptors(p.ReconstructionFiltersHigh, kReconstructionFiltersHigh);
  AppendDescriptors(p.ReconstructionFiltersLow, kReconstructionFiltersLow);
  Append(p.SharpenFilterCurve, kSharpenFilterCurve);
  Append(p.BadLambdas, kBadLambdas);
  Append(p.GrainStatistics, kGrainStatistics);
  Append(p.UsmAmountVsGain, kUsmAmountVsGain);
  Append(p.UsmRadiusScaleCurve, kUsmRadiusScaleCurve);
  Append(p.UsmAmountScaleCurve, kUsmAmountScaleCurve);
  Append(p.EdofUsmRadiusScaleCurve, kUsmRadiusScaleCurve);
  Append(p.EdofUsmAmountScaleCurve, kEdofUsmAmountScaleCurve);
  Append(p.NoiseStrengthVsGain, kNoiseStrengthVsGain);
  Append(p.ParallaxShiftCurve, kParallaxShiftCurve);
}

}  // namespace LFE
