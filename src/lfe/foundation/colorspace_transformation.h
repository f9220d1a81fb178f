#pragma once

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/matrix.h"

namespace LFE {

// A 3 x 3 colour matrix applied to the first three channels of a colour:
// out_r = M(r, 0) * c0 + M(r, 1) * c1 + M(r, 2) * c2; channel 3 is copied.
// A value object; Apply may run on any number of threads.
class ColorspaceTransformation : public virtual ICloneable {
 public:
  // The identity, until SetMatrix gives the matrix.
  ColorspaceTransformation();
  explicit ColorspaceTransformation(const Matrix<float, 3, 3>& matrix);
  // Raises "Invalid matrix size (0034)" unless the matrix is 3 x 3.
  explicit ColorspaceTransformation(const Matrix<float, -1, -1>& matrix);
  ColorspaceTransformation(const ColorspaceTransformation&) = default;
  ColorspaceTransformation& operator=(const ColorspaceTransformation&) = default;
  ~ColorspaceTransformation() override;

  ColorspaceTransformation* Clone() const override;

  void SetMatrix(const Matrix<float, 3, 3>& matrix) { m_matrix = matrix; }
  Matrix<float, 3, 3> GetMatrix() const { return m_matrix; }
  float operator()(int row, int column) const { return m_matrix(row, column); }

  Color4<float> Apply(const Color4<float>& c) const {
    const Matrix<float, 3, 3>& m = m_matrix;
    return Color4<float>(m(0, 0) * c[0] + m(0, 1) * c[1] + m(0, 2) * c[2],
                         m(1, 0) * c[0] + m(1, 1) * c[1] + m(1, 2) * c[2],
                         m(2, 0) * c[0] + m(2, 1) * c[1] + m(2, 2) * c[2], c[3]);
  }

  // YUV with the BT.601 and the BT.709 weights and their inverses.
  static ColorspaceTransformation RGBtoYUV();
  static ColorspaceTransformation YUVtoRGB();
  static ColorspaceTransformation RGBtoYUV709();
  static ColorspaceTransformation YUVtoRGB709();
  static ColorspaceTransformation Identity();
  static ColorspaceTransformation Null();
  // Linear sRGB and CIE XYZ for the D50 and the D65 white points.
  static ColorspaceTransformation XYZtoSRGB_D50();
  static ColorspaceTransformation SRGBtoXYZ_D50();
  static ColorspaceTransformation XYZtoSRGB_D65();
  static ColorspaceTransformation SRGBtoXYZ_D65();

  // The ranges of Y, U and V under the YUV matrices.
  static float MinY() { return 0.0f; }
  static float MaxY() { return 1.0f; }
  static float MinU() { return -0.436f; }
  static float MaxU() { return 0.436f; }
  static float MinV() { return -0.615f; }
  static float MaxV() { return 0.615f; }

 private:
  Matrix<float, 3, 3> m_matrix;
};

}  // namespace LFE
