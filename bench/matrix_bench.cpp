#include <benchmark/benchmark.h>

#include <Eigen/LU>
#include <Eigen/QR>
#include <random>
#include <vector>

#include "lfe/foundation/matrix_eigen.h"
#include "peer.h"

// The colour and geometry code inverts and solves 3x3 matrices in its
// per-picture and per-tile loops. Each iteration handles 4096 different
// well-conditioned matrices, the engine's and then Eigen's own, inlined into
// the loop. Goal: within 1.2x of Eigen (ratio at most 1.2).

namespace MatrixBench {

using Matrix3 = LFE::Matrix<float, 3, 3>;
constexpr int kCount = 4096;

std::vector<Matrix3> Matrices() {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Matrix3> out(kCount);
  for (Matrix3& m : out) {
    for (int i = 0; i < 9; ++i) m(i / 3, i % 3) = u(random) + (i % 4 == 0 ? 4.0f : 0.0f);
  }
  return out;
}

void BM_Matrix3InvertVsEigen(benchmark::State& state) {
  const std::vector<Matrix3> matrices = Matrices();
  std::vector<Matrix3> ours(kCount);
  std::vector<Eigen::Matrix3f> theirs(kCount);
  TimeAgainstPeer(
      state, 1.2,
      [&] {
        for (int i = 0; i < kCount; ++i) ours[i] = matrices[i].Invert();
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        for (int i = 0; i < kCount; ++i) theirs[i] = matrices[i].GetMatrix().inverse();
        benchmark::DoNotOptimize(theirs.data());
      });
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Matrix3InvertVsEigen)->UseManualTime();

void BM_Matrix3SolveVsEigen(benchmark::State& state) {
  const std::vector<Matrix3> matrices = Matrices();
  const std::vector<float> b = {1.0f, -2.0f, 0.5f};
  const Eigen::Vector3f eb(1.0f, -2.0f, 0.5f);
  float oursSum = 0;
  float theirsSum = 0;
  TimeAgainstPeer(
      state, 1.2,
      [&] {
        for (int i = 0; i < kCount; ++i) oursSum += matrices[i].Solve(b)[0];
        benchmark::DoNotOptimize(oursSum);
      },
      [&] {
        for (int i = 0; i < kCount; ++i) {
          const Eigen::ColPivHouseholderQR<Eigen::Matrix3f> qr(matrices[i].GetMatrix());
          const Eigen::Vector3f x = qr.solve(eb);
          theirsSum += x[0];
        }
        benchmark::DoNotOptimize(theirsSum);
      });
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Matrix3SolveVsEigen)->UseManualTime();

}  // namespace MatrixBench
