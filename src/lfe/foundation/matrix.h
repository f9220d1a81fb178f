#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "lfe/foundation/exception.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/messages.h"

namespace LFE {

namespace matrix_detail {

// The elements of a fixed matrix, column by column, aligned as Eigen aligns a
// fixed matrix of that size (16 bytes when the size is a multiple of 16).
template <class T, int N>
struct alignas((N * sizeof(T)) % 16 == 0 ? 16 : alignof(T)) FixedElements {
  static constexpr bool kAligned = (N * sizeof(T)) % 16 == 0;
  T values[N];
  T* Data() { return values; }
  const T* Data() const { return values; }
};

// The elements of a dynamic matrix, column by column.
template <class T>
struct DynamicElements {
  static constexpr bool kAligned = false;
  std::vector<T> values;
  int rows = 0;
  int cols = 0;
  T* Data() { return values.data(); }
  const T* Data() const { return values.data(); }
};

}  // namespace matrix_detail

// The engine's small dense float matrix: square fixed sizes 2x2 to 6x6, which
// keep their elements inline and never allocate, and one dynamic form
// Matrix<float, -1, -1>. It stores its elements column by column, as the Eigen
// matrix of the same shape does, and computes its products, inverses and
// solutions with Eigen out of line (element-wise sums, scaling and the 2x2 and
// 3x3 inverses are inline and give Eigen's bits); matrix_eigen.h maps it as an
// Eigen matrix for code that computes with Eigen itself. It adds row-by-row
// element lists, size checks raising the numbered engine errors before
// anything changes, and conversions to and from std::vector<float>. Elements
// of a new matrix are unset unless a list fills them. Element (row, col) is
// addressed row first; indices are not checked. A matrix is a value used by
// one thread at a time.
template <class T, int R, int C>
class Matrix {
  static_assert(std::is_same_v<T, float>, "engine matrices hold floats");
  static_assert((R == C && R >= 2 && R <= 6) || (R == -1 && C == -1), "square 2x2 to 6x6, or dynamic in both counts");

 public:
  static constexpr bool kDynamic = R == -1;

  // Fixed: elements unset. Dynamic: empty 0x0.
  Matrix() = default;

  // Dynamic: rows x cols, elements unset; negative counts or a product too
  // large to allocate raise std::bad_alloc. Fixed: callers pass (N, N).
  Matrix(int rows, int cols) {
    if constexpr (kDynamic) {
      if (rows < 0 || cols < 0) throw std::bad_alloc();
      Resize(rows, cols);
    } else {
      static_cast<void>(rows);
      static_cast<void>(cols);
    }
  }

  // 4, 9, 16 or 25 values read row by row: value k becomes element
  // (k / Cols(), k % Cols()). The dynamic form sizes itself n x n with n*n
  // values; a fixed form fills its leading elements in row order and leaves
  // the rest unset. Lists longer than a fixed matrix do not compile.
  template <class... V>
  requires(sizeof...(V) == 4 || sizeof...(V) == 9 || sizeof...(V) == 16 || sizeof...(V) == 25) &&
      (std::is_arithmetic_v<V> && ...) && (kDynamic || static_cast<int>(sizeof...(V)) <= R * C) Matrix(V... values) {
    constexpr int count = static_cast<int>(sizeof...(V));
    if constexpr (kDynamic) {
      constexpr int n = count == 4 ? 2 : count == 9 ? 3 : count == 16 ? 4 : 5;
      Resize(n, n);
    }
    const T list[] = {static_cast<T>(values)...};
    const int cols = Cols();
    for (int k = 0; k < count; ++k) (*this)(k / cols, k % cols) = list[k];
  }

  // The elements as an Eigen matrix over this matrix's storage (a map, which
  // writes through); defined in matrix_eigen.h, which its callers include.
  auto GetMatrix();
  auto GetMatrix() const;

  int Rows() const {
    if constexpr (kDynamic) {
      return m_elements.rows;
    } else {
      return R;
    }
  }
  int Cols() const {
    if constexpr (kDynamic) {
      return m_elements.cols;
    } else {
      return C;
    }
  }
  // Width is the row count, height the column count.
  SizeI Size() const { return SizeI(Rows(), Cols()); }

  T& operator()(int row, int col) { return m_elements.Data()[Index(row, col)]; }
  const T& operator()(int row, int col) const { return m_elements.Data()[Index(row, col)]; }

  // Equal sizes and exactly equal elements (+0 equals -0, NaN equals nothing).
  friend bool operator==(const Matrix& a, const Matrix& b) {
    if (!a.SameSize(b)) return false;
    for (std::size_t k = 0; k < a.Count(); ++k) {
      if (!(a.m_elements.Data()[k] == b.m_elements.Data()[k])) return false;
    }
    return true;
  }

  // Copies other's elements without resizing; "Invalid matrix size (0107)"
  // when the sizes differ. Plain assignment resizes instead.
  void Set(const Matrix& other) {
    if (!SameSize(other)) Throw(Msg::kInvalidMatrixSize0107);
    *this = other;
  }

  // M * v, Rows() values; "Invalid matrix size (0108)" unless v has Cols().
  std::vector<T> operator*(const std::vector<T>& v) const;

  // Element-wise sum; "Invalid matrix size (0110)" when the sizes differ.
  Matrix operator+(const Matrix& other) const {
    if (!SameSize(other)) Throw(Msg::kInvalidMatrixSize0110);
    Matrix out = *this;
    for (std::size_t k = 0; k < Count(); ++k) out.m_elements.Data()[k] += other.m_elements.Data()[k];
    return out;
  }

  // Adds other in place and returns a copy of the result;
  // "Invalid matrix size (0111)" when the sizes differ.
  Matrix operator+=(const Matrix& other) {
    if (!SameSize(other)) Throw(Msg::kInvalidMatrixSize0111);
    for (std::size_t k = 0; k < Count(); ++k) m_elements.Data()[k] += other.m_elements.Data()[k];
    return *this;
  }

  // Element-wise difference; "Invalid matrix size (0112)" when the sizes differ.
  Matrix operator-(const Matrix& other) const {
    if (!SameSize(other)) Throw(Msg::kInvalidMatrixSize0112);
    Matrix out = *this;
    for (std::size_t k = 0; k < Count(); ++k) out.m_elements.Data()[k] -= other.m_elements.Data()[k];
    return out;
  }

  Matrix operator*(T s) const {
    Matrix out = *this;
    for (std::size_t k = 0; k < Count(); ++k) out.m_elements.Data()[k] *= s;
    return out;
  }

  Matrix Transpose() const {
    Matrix out(Cols(), Rows());
    for (int c = 0; c < Cols(); ++c)
      for (int r = 0; r < Rows(); ++r) out(c, r) = (*this)(r, c);
    return out;
  }

  // The inverse: closed forms for 2x2 to 4x4, partial-pivot LU beyond. A
  // singular matrix gives non-finite elements and no error. The dynamic form
  // raises "Invalid matrix size (0116)" unless it is square. The 2x2 and 3x3
  // forms are inline here, written out in the order of Eigen's cofactor
  // forms so that they give its bits; the rest is compiled once per shape.
  Matrix Invert() const {
    if constexpr (R == 2) {
      return Invert2x2();
    } else if constexpr (R == 3) {
      return Invert3x3();
    } else {
      return InvertOutOfLine();
    }
  }

  // x with M * x = b through column-pivoting Householder QR, with no rank or
  // residual test. "Invalid matrix size (0114)" unless M is square and b has
  // Rows() values.
  std::vector<T> Solve(const std::vector<T>& b) const;

  // The elements row by row, so a matrix built from a list returns that list.
  std::vector<T> RowMajorVec() const {
    std::vector<T> out;
    out.reserve(Count());
    for (int r = 0; r < Rows(); ++r)
      for (int c = 0; c < Cols(); ++c) out.push_back((*this)(r, c));
    return out;
  }

  // Dynamic only: the matrix product, Rows() x other.Cols();
  // "Invalid matrix size (0113)" unless Cols() equals other.Rows().
  Matrix operator*(const Matrix& other) const requires(R == -1);

  // Dynamic only: Solve against a one-column matrix, Cols() values;
  // "Invalid matrix size (0115)" unless M is square and b is Cols() x 1.
  std::vector<T> Solve(const Matrix& b) const requires(R == -1);

 private:
  using Elements = std::conditional_t<kDynamic, matrix_detail::DynamicElements<T>, matrix_detail::FixedElements<T, R * C>>;

  std::size_t Count() const { return static_cast<std::size_t>(Rows()) * static_cast<std::size_t>(Cols()); }
  std::size_t Index(int row, int col) const {
    return static_cast<std::size_t>(col) * static_cast<std::size_t>(Rows()) + static_cast<std::size_t>(row);
  }
  bool SameSize(const Matrix& other) const { return Rows() == other.Rows() && Cols() == other.Cols(); }

  // Dynamic only (a fixed matrix keeps its size). Not a constraint: clang 14
  // instantiates constrained members with an explicit instantiation anyway.
  void Resize(int rows, int cols) {
    if constexpr (kDynamic) {
      const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
      if (count > m_elements.values.max_size()) throw std::bad_alloc();
      m_elements.values.resize(count);
      m_elements.rows = rows;
      m_elements.cols = cols;
    }
  }

  // Templates, so that the explicit instantiation of another shape leaves
  // them out.
  template <int N = R>
  Matrix Invert2x2() const requires(N == 2) {
    const Matrix& m = *this;
    const T a = m(0, 0), b = m(0, 1), c = m(1, 0), d = m(1, 1);
    const T invDet = T(1) / (a * d - c * b);
    Matrix out;
    out(0, 0) = d * invDet;
    out(0, 1) = -b * invDet;
    out(1, 0) = -c * invDet;
    out(1, 1) = a * invDet;
    return out;
  }

  // Cofactor (i, j) with the sign folded into cyclic indices; fixed indices,
  // so that the whole inverse is straight-line code.
  template <int i, int j, int N = R>
  T Cofactor3x3() const requires(N == 3) {
    constexpr int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
    const Matrix& m = *this;
    return m(i1, j1) * m(i2, j2) - m(i1, j2) * m(i2, j1);
  }

  // The determinant along the first column, summed as c0 + (c1 + c2), then
  // the transposed cofactors times its reciprocal. Row i of the inverse is
  // the cross product of columns i + 1 and i + 2 (cyclically) scaled, which
  // the SSE2 form computes three lanes at a time with the very operations of
  // the cofactors, so both forms give the same bits.
  template <int N = R>
  Matrix Invert3x3() const requires(N == 3) {
#if defined(__SSE2__)
    const float* m = m_elements.Data();  // column-major: columns at 0, 3 and 6
    const __m128 a = _mm_loadu_ps(m);
    const __m128 b = _mm_loadu_ps(m + 3);
    const __m128 c5 = _mm_loadu_ps(m + 5);  // ends at the last element
    const __m128 c = _mm_shuffle_ps(c5, c5, _MM_SHUFFLE(3, 3, 2, 1));
    // (u x v)[k] = u[k+1] v[k+2] - u[k+2] v[k+1].
    const auto cross = [](__m128 u, __m128 v) {
      const __m128 u1 = _mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 0, 2, 1));
      const __m128 u2 = _mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 1, 0, 2));
      const __m128 v1 = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1));
      const __m128 v2 = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 0, 2));
      return _mm_sub_ps(_mm_mul_ps(u1, v2), _mm_mul_ps(u2, v1));
    };
    __m128 r0 = cross(b, c);
    __m128 r1 = cross(c, a);
    __m128 r2 = cross(a, b);
    const __m128 p = _mm_mul_ps(r0, a);
    const __m128 tail = _mm_add_ss(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)), _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)));
    const __m128 invDet = _mm_div_ss(_mm_set_ss(1.0f), _mm_add_ss(p, tail));
    const __m128 scale = _mm_shuffle_ps(invDet, invDet, 0);
    r0 = _mm_mul_ps(r0, scale);
    r1 = _mm_mul_ps(r1, scale);
    r2 = _mm_mul_ps(r2, scale);
    // Column-major storage is r0x r1x r2x r0y | r1y r2y r0z r1z | r2z: two
    // whole vectors and one float, the pieces in which the result is then
    // copied, so the copy reads straight from the stores.
    const __m128 t = _mm_unpacklo_ps(r0, r1);                         // r0x r1x r0y r1y
    const __m128 u = _mm_shuffle_ps(r2, r0, _MM_SHUFFLE(1, 1, 0, 0));  // r2x r2x r0y r0y
    const __m128 w = _mm_shuffle_ps(r1, r2, _MM_SHUFFLE(1, 1, 1, 1));  // r1y r1y r2y r2y
    const __m128 z = _mm_unpackhi_ps(r0, r1);                         // r0z r1z r0w r1w
    Matrix out;
    float* o = out.m_elements.Data();
    _mm_storeu_ps(o, _mm_shuffle_ps(t, u, _MM_SHUFFLE(2, 0, 1, 0)));
    _mm_storeu_ps(o + 4, _mm_shuffle_ps(w, z, _MM_SHUFFLE(1, 0, 2, 0)));
    _mm_store_ss(o + 8, _mm_movehl_ps(r2, r2));
    return out;
#else
    const T c00 = Cofactor3x3<0, 0>(), c10 = Cofactor3x3<1, 0>(), c20 = Cofactor3x3<2, 0>();
    const T det = c00 * (*this)(0, 0) + (c10 * (*this)(1, 0) + c20 * (*this)(2, 0));
    const T invDet = T(1) / det;
    const T columns[9] = {c00 * invDet,
                          Cofactor3x3<0, 1>() * invDet,
                          Cofactor3x3<0, 2>() * invDet,
                          c10 * invDet,
                          Cofactor3x3<1, 1>() * invDet,
                          Cofactor3x3<1, 2>() * invDet,
                          c20 * invDet,
                          Cofactor3x3<2, 1>() * invDet,
                          Cofactor3x3<2, 2>() * invDet};
    Matrix out;
    for (int k = 0; k < 9; ++k) out.m_elements.Data()[k] = columns[k];
    return out;
#endif
  }

  Matrix InvertOutOfLine() const;
  std::vector<T> SolveColumn(const T* b) const;

  Elements m_elements;
};

extern template class Matrix<float, 2, 2>;
extern template class Matrix<float, 3, 3>;
extern template class Matrix<float, 4, 4>;
extern template class Matrix<float, 5, 5>;
extern template class Matrix<float, 6, 6>;
extern template class Matrix<float, -1, -1>;

}  // namespace LFE
