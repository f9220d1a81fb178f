/*
 * Checks the engine matrix against Eigen run in double precision, against Eigen's own float bits
 * for the small inline inverses, and against values worked out by hand. The random inputs come
 * from generators with constant seeds, so a failure repeats with the same standard library. The
 * helpers widen matrices and vectors to double and measure errors relative to the reference's
 * largest element. Other tests pin down the element order, exact equality, the numbered size
 * errors and the behaviour on singular input, and the last one chains transpose, product and solve
 * in a least-squares fit.
 */
#include "lfe/foundation/matrix.h"

#include <gtest/gtest.h>

#include <Eigen/LU>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <random>
#include <string>

#include "lfe/foundation/matrix_eigen.h"

namespace LFE {
namespace {

using MatrixD = Matrix<float, -1, -1>;
using Matrix3 = Matrix<float, 3, 3>;

template <class M>
M RandomWellConditioned(int n, std::mt19937& rng) {
  // Entries in [-1, 1] plus n on the diagonal: strictly diagonally dominant.
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // For a fixed M the constructor ignores both counts, so n must equal its compile-time size; the
  // loops below then set each element.
  M m(n, n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) m(r, c) = u(rng) + (r == c ? static_cast<float>(n) : 0.0f);
  return m;
}

// Widening float to double is exact, so the reference starts from the very values the engine used.
// The result owns its elements, which lets callers pass a temporary such as m.Invert().
template <class M>
Eigen::MatrixXd ToDouble(const M& m) {
  return m.GetMatrix().template cast<double>();
}

// Largest element difference relative to the reference's largest element.
double RelativeError(const Eigen::MatrixXd& got, const Eigen::MatrixXd& want) {
  return (got - want).cwiseAbs().maxCoeff() / want.cwiseAbs().maxCoeff();
}

// Being no template, this overload wins over the one above when the argument is a
// std::vector<float>, which has no GetMatrix.
Eigen::VectorXd ToDouble(const std::vector<float>& v) {
  return Eigen::Map<const Eigen::VectorXf>(v.data(), static_cast<Eigen::Index>(v.size())).cast<double>();
}

// Inverts and solves 20 random n x n systems and compares both results with Eigen's in double. The
// generator is taken by reference, so successive calls continue one sequence instead of repeating
// the same entries.
template <class M>
void ExpectInverseAndSolveMatchReference(int n, std::mt19937& rng) {
  SCOPED_TRACE(testing::Message() << n << "x" << n << (M::kDynamic ? " dynamic" : " fixed"));
  for (int trial = 0; trial < 20; ++trial) {
    const M m = RandomWellConditioned<M>(n, rng);
    const Eigen::MatrixXd ref = ToDouble(m);
    EXPECT_LT(RelativeError(ToDouble(m.Invert()), ref.inverse()), 1e-4);

    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    std::vector<float> b(static_cast<std::size_t>(n));
    for (float& v : b) v = u(rng);
    // The reference solves by LU while the engine uses Householder QR, so the two can agree only
    // within a tolerance, not bit for bit.
    const Eigen::VectorXd want = ref.partialPivLu().solve(ToDouble(b));
    EXPECT_LT(RelativeError(ToDouble(m.Solve(b)), want), 1e-4);
  }
}

TEST(MatrixTest, InverseAndSolveMatchDoublePrecisionForEverySize) {
  std::mt19937 rng(1234);
  ExpectInverseAndSolveMatchReference<Matrix<float, 2, 2>>(2, rng);
  ExpectInverseAndSolveMatchReference<Matrix<float, 3, 3>>(3, rng);
  ExpectInverseAndSolveMatchReference<Matrix<float, 4, 4>>(4, rng);
  ExpectInverseAndSolveMatchReference<Matrix<float, 5, 5>>(5, rng);
  ExpectInverseAndSolveMatchReference<Matrix<float, 6, 6>>(6, rng);
  // The dynamic form inverts by LU at each of these sizes, even 2 to 4 where the fixed shapes use
  // closed forms. The range also covers 1 and 7 to 9, which have no fixed shape.
  for (int n = 1; n <= 9; ++n) ExpectInverseAndSolveMatchReference<MatrixD>(n, rng);
}

TEST(MatrixTest, InlineInversesGiveEigensBits) {
  // The 2x2 and 3x3 inverses are written out in the header; they must stay
  // the very floats of Eigen's cofactor forms, singular matrices included.
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (int trial = 0; trial < 200; ++trial) {
    Matrix<float, 3, 3> m3;
    Matrix<float, 2, 2> m2;
    // With nine ones each cofactor is 1 x 1 - 1 x 1 = 0, so the determinant is 0, its reciprocal
    // infinite, and 0 x infinity gives NaN.
    for (int i = 0; i < 9; ++i) m3(i / 3, i % 3) = trial == 0 ? 1.0f : u(rng);  // trial 0: singular
    // With four twos the determinant is 2 x 2 - 2 x 2 = 0, which gives +infinity on the diagonal
    // and -infinity off it.
    for (int i = 0; i < 4; ++i) m2(i / 2, i % 2) = trial == 0 ? 2.0f : u(rng);
    const Eigen::Matrix3f want3 = m3.GetMatrix().inverse();
    const Eigen::Matrix2f want2 = m2.GetMatrix().inverse();
    const Matrix<float, 3, 3> got3 = m3.Invert();
    const Matrix<float, 2, 2> got2 = m2.Invert();
    for (int i = 0; i < 9; ++i) {
      // Bit patterns are compared because NaN never equals itself as a float, and because == would
      // let +0 pass for -0.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got3(i / 3, i % 3)), std::bit_cast<std::uint32_t>(want3(i / 3, i % 3)))
          << "trial " << trial << " element " << i;
    }
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got2(i / 2, i % 2)), std::bit_cast<std::uint32_t>(want2(i / 2, i % 2)))
          << "trial " << trial << " element " << i;
    }
  }
}

TEST(MatrixTest, ElementListsAreReadRowByRow) {
  const Matrix3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_EQ(m(0, 1), 2.0f);
  EXPECT_EQ(m(1, 0), 4.0f);
  EXPECT_EQ(m.RowMajorVec(), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The map points at the matrix's own elements, so this reads the raw storage: the columns 1 4 7,
  // 2 5 8 and 3 6 9 in turn.
  const float* storage = m.GetMatrix().data();
  EXPECT_EQ(std::vector<float>(storage, storage + 9), (std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9}));

  EXPECT_EQ(MatrixD(1, 2, 3, 4).Size(), SizeI(2, 2));
  EXPECT_EQ(MatrixD(1, 2, 3, 4, 5, 6, 7, 8, 9).Size(), SizeI(3, 3));
  EXPECT_EQ(MatrixD(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16).Size(), SizeI(4, 4));
  const MatrixD five(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24);
  EXPECT_EQ(five.Size(), SizeI(5, 5));
  // Row 3, column 1 of a five-column matrix is list position 3 x 5 + 1 = 16, and the list counts
  // up from 0.
  EXPECT_EQ(five(3, 1), 16.0f);
  EXPECT_EQ(MatrixD(1, 2, 3, 4, 5, 6, 7, 8, 9).RowMajorVec(), m.RowMajorVec());

  // A short list fills the leading elements in row order.
  const Matrix<float, 4, 4> partial(1, 2, 3, 4, 5, 6, 7, 8, 9);
  // Positions follow the matrix's own four columns, not a 3x3 block: value 8 lands at (8 / 4, 8 %
  // 4) = (2, 0). The elements after it are unset and must not be read.
  EXPECT_EQ(partial(0, 3), 4.0f);
  EXPECT_EQ(partial(1, 0), 5.0f);
  EXPECT_EQ(partial(2, 0), 9.0f);
  const Matrix<float, 6, 6> six(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                24);
  // The last value has position 24, and 24 / 6 = 4 with remainder 0.
  EXPECT_EQ(six(4, 0), 24.0f);
}

TEST(MatrixTest, EqualityNeedsEqualSizesAndExactlyEqualElements) {
  EXPECT_EQ(MatrixD(2, 5).Size(), SizeI(2, 5));
  // Both matrices hold only zeros, so nothing but their sizes can make them unequal.
  MatrixD big(3, 3);
  big.GetMatrix().setZero();
  MatrixD block(2, 2);
  block.GetMatrix().setZero();
  EXPECT_NE(big, block);
  // Two 0x0 matrices are equal because there is no element to compare.
  EXPECT_EQ(MatrixD(), MatrixD(0, 0));

  Matrix3 plus(0, 1, 2, 3, 4, 5, 6, 7, 8);
  Matrix3 minus = plus;
  minus(0, 0) = -0.0f;
  EXPECT_EQ(plus, minus);
  // The next float above 8 differs by a single step, which shows that equality has no tolerance.
  minus(2, 2) = std::nextafter(8.0f, 9.0f);
  EXPECT_NE(plus, minus);
  minus(2, 2) = NAN;
  // One NaN element makes a matrix unequal even to itself.
  EXPECT_NE(minus, minus);
}

TEST(MatrixTest, SizeErrorsAreRaisedBeforeAnythingChanges) {
  // The 2x3 and 3x2 matrices both hold six elements, so a check that compared only element counts
  // would miss the mismatch between them.
  MatrixD m23(2, 3), m32(3, 2), m34(3, 4), m33(1, 2, 3, 4, 5, 6, 7, 8, 9);
  // Eigen's comma initializer fills row by row, and the map writes through to the engine matrix.
  m23.GetMatrix() << 1, 2, 3, 4, 5, 6;
  m32.GetMatrix() << 1, 2, 3, 4, 5, 6;
  m34.GetMatrix().setOnes();
  MatrixD rhs32(3, 2), rhs21(2, 1), rhs31(3, 1);
  rhs32.GetMatrix().setOnes();
  rhs21.GetMatrix().setOnes();
  rhs31.GetMatrix().setOnes();
  const Matrix3 f(1, 2, 3, 4, 5, 6, 7, 8, 10);

  struct Case {
    const char* what;
    std::function<void(MatrixD&)> op;  // acts on a copy of m23
    const char* message;
  };
  // The lambdas capture the matrices above by reference. Those that leave their parameter unnamed
  // work on f or m33 instead, so for them the final comparison with m23 holds trivially.
  const Case cases[] = {
      {"Set 2x3 from 3x3", [&](MatrixD& t) { t.Set(m33); }, "Invalid matrix size (0107)"},
      {"3x3 times 2 values",
       [&](MatrixD&) {
         static_cast<void>(f * std::vector<float>{1, 2});
       },
       "Invalid matrix size (0108)"},
      {"2x3 times 2 values",
       [&](MatrixD& t) {
         static_cast<void>(t * std::vector<float>{1, 2});
       },
       "Invalid matrix size (0108)"},
      {"2x3 + 3x2", [&](MatrixD& t) { static_cast<void>(t + m32); }, "Invalid matrix size (0110)"},
      {"2x3 += 3x2", [&](MatrixD& t) { t += m32; }, "Invalid matrix size (0111)"},
      {"2x3 - 3x2", [&](MatrixD& t) { static_cast<void>(t - m32); }, "Invalid matrix size (0112)"},
      {"2x3 times 2x3", [&](MatrixD& t) { static_cast<void>(t * m23); }, "Invalid matrix size (0113)"},
      {"Solve 3x3 fixed with 2 values",
       [&](MatrixD&) {
         static_cast<void>(f.Solve(std::vector<float>{1, 2}));
       },
       "Invalid matrix size (0114)"},
      {"Solve 2x3 with 2 values",
       [&](MatrixD& t) {
         static_cast<void>(t.Solve(std::vector<float>{1, 2}));
       },
       "Invalid matrix size (0114)"},
      {"Solve 3x3 with 2 values",
       [&](MatrixD&) {
         static_cast<void>(m33.Solve(std::vector<float>{1, 2}));
       },
       "Invalid matrix size (0114)"},
      {"Solve 3x3 with a 3x2 matrix", [&](MatrixD&) { static_cast<void>(m33.Solve(rhs32)); },
       "Invalid matrix size (0115)"},
      {"Solve 3x3 with a 2x1 matrix", [&](MatrixD&) { static_cast<void>(m33.Solve(rhs21)); },
       "Invalid matrix size (0115)"},
      {"Solve 2x3 with a 2x1 matrix", [&](MatrixD& t) { static_cast<void>(t.Solve(rhs21)); },
       "Invalid matrix size (0115)"},
      {"Invert 2x3", [&](MatrixD& t) { static_cast<void>(t.Invert()); }, "Invalid matrix size (0116)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one operation from affecting the next.
    MatrixD target = m23;
    try {
      c.op(target);
      ADD_FAILURE() << "no error";
    } catch (const LightfieldException& e) {
      // The number in the message identifies which member's check raised the error, so the whole
      // text is compared.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(target, m23);
  }
  EXPECT_EQ(m32.RowMajorVec(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ((m23 * m34).Size(), SizeI(2, 4));
  // The matrix 1 to 9 is singular, yet Solve has no rank test and still returns three values.
  EXPECT_EQ(m33.Solve(rhs31).size(), 3u);
  // A negative count is an allocation failure, not one of the numbered size errors.
  EXPECT_THROW(MatrixD(-1, 2), std::bad_alloc);
}

TEST(MatrixTest, SetKeepsTheSizeAndAssignmentTakesTheSource) {
  MatrixD target(1, 2, 3, 4);
  const MatrixD source(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_THROW(target.Set(source), LightfieldException);
  // Set checks the sizes before it copies, so the failed call leaves the 2x2 values in place.
  EXPECT_EQ(target, MatrixD(1, 2, 3, 4));
  target = source;
  EXPECT_EQ(target, source);
  // This Set succeeds because the assignment above has already made the target 3x3.
  target.Set(MatrixD(9, 8, 7, 6, 5, 4, 3, 2, 1));
  EXPECT_EQ(target.RowMajorVec(), (std::vector<float>{9, 8, 7, 6, 5, 4, 3, 2, 1}));

  Matrix3 fixed(1, 1, 1, 1, 1, 1, 1, 1, 1);
  fixed.Set(Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9));
  EXPECT_EQ(fixed(2, 1), 8.0f);
}

TEST(MatrixTest, ArithmeticMatchesTheDoubleReference) {
  Matrix3 a(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const Matrix3 b(0.5f, -1, 2, 3, 0, 1, -2, 4, 0.25f);
  const Matrix3 before = a;
  // The operator returns a copy, not a reference, so the returned value is checked separately from
  // a.
  const Matrix3 returned = a += b;
  EXPECT_EQ(a, returned);
  EXPECT_EQ(a, before + b);
  // Exact equality is fair here: the entries are whole numbers, halves and quarters, so sums such
  // as 9 + 0.25 carry no rounding.
  EXPECT_EQ(a - b, before);
  EXPECT_EQ((b * 2.0f).RowMajorVec(), (std::vector<float>{1, -2, 4, 6, 0, 2, -4, 8, 0.5f}));
  EXPECT_EQ(b.Transpose()(0, 1), b(1, 0));
  EXPECT_EQ(b.Transpose()(2, 0), b(0, 2));

  // M * v computes out_r = sum over c of M(r, c) * v_c.
  EXPECT_EQ((Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9) * std::vector<float>{1, 0, -1}), (std::vector<float>{-2, -2, -2}));

  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  // The row, inner and column counts 3, 5 and 4 all differ, so swapping two of them would show in
  // the sizes.
  MatrixD p(3, 5), q(5, 4);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) p(r, c) = u(rng);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c) q(r, c) = u(rng);
  const MatrixD pq = p * q;
  EXPECT_EQ(pq.Size(), SizeI(3, 4));
  EXPECT_LT(RelativeError(ToDouble(pq), ToDouble(p) * ToDouble(q)), 1e-6);
  const MatrixD pt = p.Transpose();
  EXPECT_EQ(pt.Size(), SizeI(5, 3));
  EXPECT_EQ(pt(4, 2), p(2, 4));
}

TEST(MatrixTest, SingularMatricesRaiseNothing) {
  const Matrix<float, 2, 2> singular(1, 2, 2, 4);
  const Matrix<float, 2, 2> inverse = singular.Invert();
  // The determinant is 1 x 4 - 2 x 2 = 0, so element (0, 0) becomes 4 times infinity.
  EXPECT_FALSE(std::isfinite(inverse(0, 0)));
  // The second row is twice the first. Only the absence of an exception is checked, not the
  // elements.
  EXPECT_NO_THROW(static_cast<void>(Matrix3(1, 2, 3, 2, 4, 6, 0, 0, 1).Invert()));
  // The dynamic 5x5 takes the LU path for the inverse and the QR path for Solve, neither of which
  // tests for singularity.
  MatrixD zero(5, 5);
  zero.GetMatrix().setZero();
  EXPECT_NO_THROW(static_cast<void>(zero.Invert()));
  EXPECT_NO_THROW(static_cast<void>(zero.Solve(std::vector<float>(5, 1.0f))));
}

TEST(MatrixTest, NormalEquationsRecoverACubicSurface) {
  // Ten coefficients of a cubic in x and y, fitted by least squares from a
  // grid of exact samples through the transpose, the product and the
  // matrix-argument solve.
  const float want[10] = {0.5f, -1.0f, 2.0f, 0.25f, -0.75f, 1.5f, 0.1f, -0.2f, 0.3f, -0.4f};
  // The order of these terms must match the order of the coefficients in want, since both are
  // indexed by the same k.
  auto terms = [](float x, float y) {
    return std::vector<float>{1, x, y, x * x, x * y, y * y, x * x * x, x * x * y, x * y * y, y * y * y};
  };
  const int side = 9;
  MatrixD design(side * side, 10), values(side * side, 1);
  for (int i = 0; i < side * side; ++i) {
    // The nine grid positions per axis run from -1 to 1 in steps of 0.25; i = 10 gives column 1
    // and row 1, so x = y = -0.75.
    const float x = -1.0f + 2.0f * static_cast<float>(i % side) / (side - 1);
    const float y = -1.0f + 2.0f * static_cast<float>(i / side) / (side - 1);
    const std::vector<float> t = terms(x, y);
    float v = 0;
    for (int k = 0; k < 10; ++k) {
      design(i, k) = t[static_cast<std::size_t>(k)];
      v += want[k] * t[static_cast<std::size_t>(k)];
    }
    values(i, 0) = v;
  }
  const MatrixD designT = design.Transpose();
  // The 81 equations reduce to a 10x10 system. The right-hand side is a 10x1 matrix, which selects
  // the Solve overload that takes a matrix.
  const std::vector<float> got = (designT * design).Solve(designT * values);
  // A wrong size must stop the test here, because the loop below indexes ten elements.
  ASSERT_EQ(got.size(), 10u);
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(got[static_cast<std::size_t>(k)], want[k], 1e-4) << "coefficient " << k;
}

}  // namespace
}  // namespace LFE
