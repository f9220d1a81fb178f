#include "lfe/foundation/colorspace_transformation.h"

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"

namespace LFE {
namespace {

ColorspaceTransformation Rows(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
  return ColorspaceTransformation(Matrix<float, 3, 3>(a, b, c, d, e, f, g, h, i));
}

}  // namespace

ColorspaceTransformation::ColorspaceTransformation() : m_matrix(1, 0, 0, 0, 1, 0, 0, 0, 1) {}

ColorspaceTransformation::ColorspaceTransformation(const Matrix<float, 3, 3>& matrix) : m_matrix(matrix) {}

ColorspaceTransformation::ColorspaceTransformation(const Matrix<float, -1, -1>& matrix) {
  if (matrix.Rows() != 3 || matrix.Cols() != 3) Throw(Msg::kInvalidMatrixSize0034);
  m_matrix = Matrix<float, 3, 3>(Matrix<float, 3, 3>::EigenMatrix(matrix.GetMatrix()));
}

ColorspaceTransformation::~ColorspaceTransformation() = default;

ColorspaceTransformation* ColorspaceTransformation::Clone() const { return new ColorspaceTransformation(*this); }

ColorspaceTransformation ColorspaceTransformation::RGBtoYUV() {
  return Rows(0.299f, 0.587f, 0.114f, -0.14713f, -0.28886f, 0.436f, 0.615f, -0.51499f, -0.10001f);
}

ColorspaceTransformation ColorspaceTransformation::YUVtoRGB() {
  return Rows(1, 0, 1.13983f, 1, -0.39465f, -0.5806f, 1, 2.03211f, 0);
}

ColorspaceTransformation ColorspaceTransformation::RGBtoYUV709() {
  return Rows(0.2126f, 0.7152f, 0.0722f, -0.09991f, -0.33609f, 0.436f, 0.615f, -0.55861f, -0.05639f);
}

ColorspaceTransformation ColorspaceTransformation::YUVtoRGB709() {
  return Rows(1, 0, 1.28033f, 1, -0.21482f, -0.38059f, 1, 2.12798f, 0);
}

ColorspaceTransformation ColorspaceTransformation::Identity() { return Rows(1, 0, 0, 0, 1, 0, 0, 0, 1); }

ColorspaceTransformation ColorspaceTransformation::Null() { return Rows(0, 0, 0, 0, 0, 0, 0, 0, 0); }

ColorspaceTransformation ColorspaceTransformation::XYZtoSRGB_D50() {
  return Rows(3.133856f, -1.6168667f, -0.4906146f, -0.9787684f, 1.9161415f, 0.033454f, 0.0719453f, -0.2289914f,
              1.4052427f);
}

ColorspaceTransformation ColorspaceTransformation::SRGBtoXYZ_D50() {
  return Rows(0.4360747f, 0.3850649f, 0.1430804f, 0.2225045f, 0.7168786f, 0.0606169f, 0.0139322f, 0.0971045f,
              0.7141733f);
}

ColorspaceTransformation ColorspaceTransformation::XYZtoSRGB_D65() {
  return Rows(3.2404542f, -1.5371385f, -0.4985314f, -0.969266f, 1.8760108f, 0.041556f, 0.0556434f, -0.2040259f,
              1.0572252f);
}

ColorspaceTransformation ColorspaceTransformation::SRGBtoXYZ_D65() {
  return Rows(0.4124564f, 0.3575761f, 0.1804375f, 0.2126729f, 0.7151522f, 0.072175f, 0.0193339f, 0.119192f, 0.9503041f);
}

}  // namespace LFE
