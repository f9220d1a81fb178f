#pragma once

// The out-of-line members of LFE::Matrix. Only the files that instantiate one
// matrix shape include this: Eigen's LU and QR code is heavy to compile, so
// each shape is compiled in a file of its own.

#include <Eigen/LU>
#include <Eigen/QR>

#include "lfe/foundation/matrix.h"

namespace LFE {

template <class T, int R, int C>
Matrix<T, R, C> Matrix<T, R, C>::InvertOutOfLine() const {
  if constexpr (R >= 2 && R <= 4) {
    // Eigen's cofactor forms for these sizes: no pivoting, no singularity test.
    return Matrix(EigenMatrix(m_matrix.inverse()));
  } else {
    if (Rows() != Cols()) Throw(Msg::kInvalidMatrixSize0116);
    if (Rows() == 0) return *this;
    return Matrix(EigenMatrix(m_matrix.partialPivLu().inverse()));
  }
}

template <class T, int R, int C>
std::vector<T> Matrix<T, R, C>::SolveColumn(const T* b) const {
  std::vector<T> x(static_cast<std::size_t>(Cols()));
  if (x.empty()) return x;
  const Eigen::ColPivHouseholderQR<EigenMatrix> qr(m_matrix);
  ColumnMap(x.data(), Cols()) = qr.solve(ConstColumnMap(b, Rows()));
  return x;
}

template <class T, int R, int C>
std::vector<T> Matrix<T, R, C>::Solve(const std::vector<T>& b) const {
  if (Rows() != Cols() || b.size() != static_cast<std::size_t>(Rows())) Throw(Msg::kInvalidMatrixSize0114);
  return SolveColumn(b.data());
}

template <class T, int R, int C>
std::vector<T> Matrix<T, R, C>::Solve(const Matrix& b) const requires(R == Eigen::Dynamic) {
  if (Rows() != Cols() || b.Rows() != Cols() || b.Cols() != 1) Throw(Msg::kInvalidMatrixSize0115);
  return SolveColumn(b.m_matrix.data());
}

}  // namespace LFE
