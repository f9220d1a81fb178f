/*
 * Evaluates a curve from two parallel arrays, xs and ys, which Add keeps in step. Evaluation
 * bisects for the interval holding x, then blends its two end samples or, once Smooth has run,
 * uses the cubic stored for it. Smooth comes last because its coefficients fit the samples as they
 * stood.
 */
#include "lfe/foundation/sparse_function.h"

#include <algorithm>
#include <utility>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"

namespace LFE {

void SparseFunction::Add(float x, float y) {
  if (smoothed) Throw(Msg::kInvalidFunction0098);
  if (x <= domainMin) domainMin = x;
  if (!(x < domainMax)) domainMax = x;
  const auto at = std::upper_bound(xs.begin(), xs.end(), x);
  // Taken before the insertion, which invalidates the iterator.
  const auto index = at - xs.begin();
  xs.insert(at, x);
  ys.insert(ys.begin() + index, y);
}

int SparseFunction::find(float x, int lo, int hi) const {
  if (xs.empty()) Throw(Msg::kInvalidFunction0100);
  // With xs = {0, 1, 2} and x = 1.25, mid is 1 and lo moves to 2; the loop ends because 1.25 < 2,
  // giving 1. NaN fails the first comparison.
  while (x >= xs[lo]) {
    if (x > xs[hi] || lo == hi) return hi;
    const int mid = (lo + hi) / 2;
    if (x >= xs[mid]) {
      if (x == xs[mid]) return mid;
      lo = std::min(mid + 1, hi);
    } else {
      hi = std::max(mid - 1, lo);
    }
  }
  return lo - 1;
}

int SparseFunction::find(float x) const { return find(x, 0, static_cast<int>(xs.size()) - 1); }

float SparseFunction::operator()(float x) const {
  const int i = find(x);
  const int n = static_cast<int>(xs.size());
  // A single sample has no interval, so b and d are empty after Smooth and must not be read.
  if (i < 0 || n == 1) return ys[0];
  if (i >= n - 1) return ys[n - 1];
  if (smoothed) {
    const float t = x - xs[i];
    return b[i] * t + a[i] + c[i] * t * t + d[i] * t * t * t;
  }
  const float t = (x - xs[i]) / (xs[i + 1] - xs[i]);
  return (1 - t) * ys[i] + t * ys[i + 1];
}

void SparseFunction::Smooth() {
  if (smoothed) Throw(Msg::kInvalidFunction0099);
  // Without samples the interval arrays would have -1 entries.
  if (xs.empty()) Throw(Msg::kInvalidFunction0100);
  const int n = static_cast<int>(xs.size());
  const std::vector<float>& x = xs;

  std::vector<float> na(ys);
  std::vector<float> nb(n - 1);
  std::vector<float> nc(n);
  std::vector<float> nd(n - 1);
  std::vector<float> h(n - 1);
  std::vector<float> alpha(n - 1);
  std::vector<float> l(n);
  std::vector<float> mu(n);
  std::vector<float> z(n);

  for (int i = 0; i + 1 < n; ++i) h[i] = x[i + 1] - x[i];
  for (int i = 1; i + 1 < n; ++i) {
    alpha[i] = (na[i + 1] - na[i]) * (3 / h[i]) - (na[i] - na[i - 1]) * (3 / h[i - 1]);
  }
  l[0] = 1;
  mu[0] = 0;
  z[0] = 0;
  for (int i = 1; i + 1 < n; ++i) {
    l[i] = 2 * (x[i + 1] - x[i - 1]) - h[i - 1] * mu[i - 1];
    mu[i] = h[i] / l[i];
    z[i] = (alpha[i] - h[i - 1] * z[i - 1]) / l[i];
  }
  l[n - 1] = 1;
  nc[n - 1] = 0;
  z[n - 1] = 0;
  // Runs downwards because nc[j] needs nc[j + 1]. For (0, 0), (1, 1), (2, 0), z[1] is -6 / 4 =
  // -1.5, so c = {0, -1.5, 0}, b = {1.5, 0} and d = {-0.5, 0.5}.
  for (int j = n - 2; j >= 0; --j) {
    nc[j] = z[j] - mu[j] * nc[j + 1];
    nb[j] = (na[j + 1] - na[j]) / h[j] - (nc[j + 1] + 2 * nc[j]) * h[j] * 0.33333334f;
    nd[j] = (nc[j + 1] - nc[j]) / (3 * h[j]);
  }

  // Committed only once every allocation has succeeded.
  a = std::move(na);
  b = std::move(nb);
  c = std::move(nc);
  d = std::move(nd);
  smoothed = true;
}

}  // namespace LFE
