#pragma once

// The out-of-line members of LFE::Matrix. Only the files that instantiate one
// matrix shape include this: Eigen's LU and QR code is heavy to compile, so
// each shape is compiled in a file of its own. Each member copies the elements
// into a genuine Eigen matrix and runs the very expression Eigen would run on
// it, so the results have Eigen's bits whatever the storage.

#include <Eigen/LU>
#include <Eigen/QR>

#include "lfe/foundation/matrix_eigen.h"

namespace LFE {

namespace matrix_detail {

template <class T, int R>
using Column = Eigen::Matrix<T, R, 1>;

template <class T, int R>
Eigen::Map<Column<T, R>> ColumnMap(T* data, int n) {
  return Eigen::Map<Column<T, R>>(data, n);
}

template <class T, int R>
Eigen::Map<const Column<T, R>> ConstColumnMap(const T* data, int n) {
  return Eigen::Map<const Column<T, R>>(data, n);
}

// A new matrix holding the Eigen result.
template <class T, int R, int C, class E>
Matrix<T, R, C> FromEigen(const E& result) {
  Matrix<T, R, C> out(static_cast<int>(result.rows()), static_cast<int>(result.cols()));
  out.GetMatrix() = result;
  return out;
}

}  // namespace matrix_detail

template <class T, int R, int C>
std::vector<T> Matrix<T, R, C>::operator*(const std::vector<T>& v) const {
  if (v.size() != static_cast<std::size_t>(Cols())) Throw(Msg::kInvalidMatrixSize0108);
  std::vector<T> out(static_cast<std::size_t>(Rows()));
  const EigenMatrixOf<T, R, C> m = GetMatrix();
  matrix_detail::ColumnMap<T, R>(out.data(), Rows()) = m * matrix_detail::ConstColumnMap<T, R>(v.data(), Cols());
  return out;
}

template <class T, int R, int C>
Matrix<T, R, C> Matrix<T, R, C>::operator*(const Matrix& other) const requires(R == -1) {
  if (Cols() != other.Rows()) Throw(Msg::kInvalidMatrixSize0113);
  const EigenMatrixOf<T, R, C> a = GetMatrix();
  const EigenMatrixOf<T, R, C> b = other.GetMatrix();
  return matrix_detail::FromEigen<T, R, C>(EigenMatrixOf<T, R, C>(a * b));
}

template <class T, int R, int C>
Matrix<T, R, C> Matrix<T, R, C>::InvertOutOfLine() const {
  const EigenMatrixOf<T, R, C> m = GetMatrix();
  if constexpr (R >= 2 && R <= 4) {
    // Eigen's cofactor forms for these sizes: no pivoting, no singularity test.
    return matrix_detail::FromEigen<T, R, C>(EigenMatrixOf<T, R, C>(m.inverse()));
  } else {
    if (Rows() != Cols()) Throw(Msg::kInvalidMatrixSize0116);
    if (Rows() == 0) return *this;
    return matrix_detail::FromEigen<T, R, C>(EigenMatrixOf<T, R, C>(m.partialPivLu().inverse()));
  }
}

template <class T, int R, int C>
std::vector<T> Matrix<T, R, C>::SolveColumn(const T* b) const {
  std::vector<T> x(static_cast<std::size_t>(Cols()));
  if (x.empty()) return x;
  const EigenMatrixOf<T, R, C> m = GetMatrix();
  const Eigen::ColPivHouseholderQR<EigenMatrixOf<T, R, C>> qr(m);
  matrix_detail::ColumnMap<T, R>(x.data(), Cols()) = qr.solve(matrix_detail::ConstColumnMap<T, R>(b, Rows()));
  return x;
}

template <class T, int R, int C>
std::vector<T> Matrix<T, R, C>::Solve(const std::vector<T>& b) const {
  if (Rows() != Cols() || b.size() != static_cast<std::size_t>(Rows())) Throw(Msg::kInvalidMatrixSize0114);
  return SolveColumn(b.data());
}

template <class T, int R, int C>
std::vector<T> Matrix<T, R, C>::Solve(const Matrix& b) const requires(R == -1) {
  if (Rows() != Cols() || b.Rows() != Cols() || b.Cols() != 1) Throw(Msg::kInvalidMatrixSize0115);
  return SolveColumn(b.m_elements.Data());
}

}  // namespace LFE
