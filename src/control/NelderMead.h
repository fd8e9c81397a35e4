// The downhill-simplex minimiser of Nelder and Mead, for objectives without derivatives.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vexal::control {

namespace detail {
/// Logs that the iteration limit ended the search.
void logIterationLimit();
}  // namespace detail

/// The progress report of nelderMead: a fraction from 0 to 1.
using ProgressCallback = std::function<void(double)>;

/// Minimises objective (callable as double(const std::vector<double>&)) from start.
///
/// With an empty simplex the start simplex is start plus one vertex per coordinate moved by a
/// twentieth of its value, so a coordinate that starts at 0 never moves. Each iteration evaluates
/// every vertex afresh (a noisy objective is measured again), then reflects, expands, contracts or
/// shrinks. The search ends when the change of the vertex sum per coordinate falls below tolerance,
/// or after maxIterations with a warning. Returns the best vertex of the last evaluation pass; an
/// exception of the objective leaves at once.
template <typename Objective>
std::vector<double> nelderMead(Objective objective, std::vector<double> start, double tolerance,
                               std::vector<std::vector<double>> simplex, std::uint64_t maxIterations,
                               ProgressCallback progress) {
  using Point = std::vector<double>;
  const std::size_t n = start.size();
  std::vector<double> values(n + 1, 0.0);
  Point previousSum(n, 0.0);
  Point currentSum(n, 0.0);
  if (simplex.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      Point vertex = start;
      vertex[i] = start[i] + start[i] / 20.0;
      simplex.push_back(std::move(vertex));
    }
    simplex.push_back(start);
    for (std::size_t i = 0; i < n; ++i) previousSum[i] = static_cast<double>(n + 1) * start[i];
  }

  const double dn = static_cast<double>(n);
  double firstChange = 0.0;
  double lastChange = 0.0;
  std::size_t best = 0;
  std::uint64_t iteration = 0;
  Point centroid(n, 0.0);
  while (iteration < maxIterations) {
    for (std::size_t i = 0; i <= n; ++i) values[i] = objective(simplex[i]);
    best = 0;
    std::size_t worst = 0;
    for (std::size_t i = 1; i <= n; ++i) {
      if (values[i] < values[best]) best = i;
      if (values[i] > values[worst]) worst = i;
    }
    std::size_t second = best;
    for (std::size_t j = 0; j <= n; ++j)
      if (values[worst] > values[j] && values[j] > values[second]) second = j;

    std::fill(centroid.begin(), centroid.end(), 0.0);
    for (std::size_t i = 0; i <= n; ++i) {
      if (i == worst) continue;
      for (std::size_t k = 0; k < n; ++k) centroid[k] += simplex[i][k];
    }
    double change = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      currentSum[k] = centroid[k] + simplex[worst][k];
      centroid[k] /= dn;
      change += std::abs(previousSum[k] - currentSum[k]);
    }

    if (progress) {
      if (firstChange == 0.0) firstChange = lastChange = change;
      if (change <= lastChange) {
        const double floor = std::log(dn * tolerance);
        const double fraction = 1.0 - (std::log(change) - floor) / (std::log(firstChange) - floor);
        progress(fraction > 1.0 ? 1.0 : fraction);
        lastChange = change;
      }
    }
    if (tolerance > change / dn) break;
    previousSum = currentSum;

    Point reflected(n);
    for (std::size_t k = 0; k < n; ++k) reflected[k] = 2.0 * centroid[k] - simplex[worst][k];
    const double fr = objective(reflected);
    if (values[best] <= fr && fr <= values[second]) {
      simplex[worst] = std::move(reflected);
    } else if (fr < values[best]) {
      Point expanded(n);
      for (std::size_t k = 0; k < n; ++k) expanded[k] = 2.0 * reflected[k] - centroid[k];
      const double fe = objective(expanded);
      simplex[worst] = fr > fe ? std::move(expanded) : std::move(reflected);
    } else if (fr > values[second]) {
      Point contracted(n);
      for (std::size_t k = 0; k < n; ++k) contracted[k] = 0.5 * (simplex[worst][k] - centroid[k]) + centroid[k];
      const double fk = objective(contracted);
      if (fk < values[worst]) {
        simplex[worst] = std::move(contracted);
      } else {
        for (std::size_t i = 0; i <= n; ++i) {
          if (i == best) continue;
          for (std::size_t k = 0; k < n; ++k)
            simplex[i][k] = 0.5 * (simplex[i][k] - simplex[best][k]) + simplex[best][k];
        }
      }
    }
    // A NaN reflection value matches none of the cases: the simplex stays as it is.
    ++iteration;
  }
  if (iteration == maxIterations) detail::logIterationLimit();
  return simplex.empty() ? Point() : simplex[best];
}

}  // namespace vexal::control
