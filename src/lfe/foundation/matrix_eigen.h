#pragma once

// LFE::Matrix as an Eigen matrix, for the few places that compute with Eigen
// itself (the out-of-line members, colour-matrix products, tests and
// benchmarks). Everything else includes matrix.h alone and never parses Eigen.

#include <Eigen/Core>

#include "lfe/foundation/matrix.h"

namespace LFE {

// The Eigen matrix type of the same shape.
template <class T, int R, int C>
using EigenMatrixOf = Eigen::Matrix<T, R, C>;

template <class T, int R, int C>
auto Matrix<T, R, C>::GetMatrix() {
  constexpr int alignment = Elements::kAligned ? Eigen::Aligned16 : Eigen::Unaligned;
  return Eigen::Map<EigenMatrixOf<T, R, C>, alignment>(m_elements.Data(), Rows(), Cols());
}

template <class T, int R, int C>
auto Matrix<T, R, C>::GetMatrix() const {
  constexpr int alignment = Elements::kAligned ? Eigen::Aligned16 : Eigen::Unaligned;
  return Eigen::Map<const EigenMatrixOf<T, R, C>, alignment>(m_elements.Data(), Rows(), Cols());
}

}  // namespace LFE
