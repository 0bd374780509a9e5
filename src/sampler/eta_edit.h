// Writes of a cell's new leaf values into one predictor row of eta. Every
// caller has just read the same support through the context, which checked
// its indices.
#ifndef SYLVANIX_SAMPLER_ETA_EDIT_H
#define SYLVANIX_SAMPLER_ETA_EDIT_H

#include <RcppArmadillo.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "sampler/cell.h"

namespace sylvanix {

// Finite: what every acceptance ratio and fit result must be to be used.
inline bool valid(double v) { return std::fabs(v) <= DBL_MAX; }

// Predictor k of observation 0, and the stride K between observations.
// The loops below go through this pointer so that their writes cannot make
// the compiler reload the matrix or the cell between entries.
struct EtaRow {
  double* first;
  std::size_t stride;

  static EtaRow of(arma::mat& eta, int K, int k) {
    return {eta.memptr() + k, static_cast<std::size_t>(K)};
  }
};

namespace eta_edit_detail {

inline const double* multipliers(const Cell* cell) {
  return cell->weights.empty() ? nullptr : cell->weights.data();
}

}  // namespace eta_edit_detail

// eta(k, i_j) += x_j * delta
inline void shift_eta(EtaRow eta, const Cell* cell, double delta) {
  const std::size_t m = cell->support.size();
  const int* idx = cell->support.data();
  const double* x = eta_edit_detail::multipliers(cell);
  const std::size_t K = eta.stride;
  double* row = eta.first;
  if (x == nullptr && K == 1) {
    // One predictor, the common case: no stride to multiply by.
    for (std::size_t j = 0; j < m; ++j) row[idx[j]] += delta;
  } else if (x == nullptr) {
    for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] += delta;
  } else if (K == 1) {
    for (std::size_t j = 0; j < m; ++j) row[idx[j]] += x[j] * delta;
  } else {
    for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] += x[j] * delta;
  }
}

// fit[i_j] += v, for a hard cell.
inline void add_to(double* fit, const Cell* cell, double v) {
  const std::size_t m = cell->support.size();
  const int* idx = cell->support.data();
  for (std::size_t j = 0; j < m; ++j) fit[idx[j]] += v;
}

// shift_eta of a hard cell, with fit[i_j] += v in the same pass.
inline void shift_eta_adding(EtaRow eta, const Cell* cell, double delta, double* fit,
                             double v) {
  const std::size_t m = cell->support.size();
  const int* idx = cell->support.data();
  const std::size_t K = eta.stride;
  // The fit is a vector of its own, never a row of eta.
  double* __restrict row = eta.first;
  double* __restrict out = fit;
  if (K == 1) {
    // One predictor, the common case: no stride to multiply by.
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t i = static_cast<std::size_t>(idx[j]);
      row[i] += delta;
      out[i] += v;
    }
    return;
  }
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t i = static_cast<std::size_t>(idx[j]);
    row[i * K] += delta;
    out[i] += v;
  }
}

// shift_eta of a soft cell, with fit[i_j] += x_j * v in the same pass.
inline void shift_eta_adding_weighted(EtaRow eta, const Cell* cell, double delta, double* fit,
                                      double v) {
  const std::size_t m = cell->support.size();
  const int* idx = cell->support.data();
  const double* x = cell->weights.data();
  const std::size_t K = eta.stride;
  double* __restrict row = eta.first;
  double* __restrict out = fit;
  if (K == 1) {
    // One predictor, the common case: no stride to multiply by.
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t i = static_cast<std::size_t>(idx[j]);
      row[i] += x[j] * delta;
      out[i] += x[j] * v;
    }
    return;
  }
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t i = static_cast<std::size_t>(idx[j]);
    row[i * K] += x[j] * delta;
    out[i] += x[j] * v;
  }
}

// eta(k, i_j) = base[j] + x_j * v
inline void set_eta1(EtaRow eta, const Cell* cell, const std::vector<double>& base,
                     double v) {
  const std::size_t m = cell->support.size();
  const int* idx = cell->support.data();
  const double* x = eta_edit_detail::multipliers(cell);
  const double* b = base.data();
  const std::size_t K = eta.stride;
  double* row = eta.first;
  if (x == nullptr) {
    for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] = b[j] + v;
  } else {
    for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] = b[j] + x[j] * v;
  }
}

// eta(k, i_j) = base[j] + left_w[j] * a + right_w[j] * b
inline void set_eta2(EtaRow eta, const Cell* cell, const std::vector<double>& base,
                     const std::vector<double>& left_w,
                     const std::vector<double>& right_w, double a, double b) {
  const std::size_t m = cell->support.size();
  const int* idx = cell->support.data();
  const double* bs = base.data();
  const double* lw = left_w.data();
  const double* rw = right_w.data();
  const std::size_t K = eta.stride;
  double* row = eta.first;
  for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] = bs[j] + lw[j] * a + rw[j] * b;
}

// eta(k, i) += delta for every i of a hard support held outside a cell.
inline void shift_indices(EtaRow eta, const std::vector<int>& support, double delta) {
  const std::size_t K = eta.stride;
  double* row = eta.first;
  for (int i : support) row[static_cast<std::size_t>(i) * K] += delta;
}

// base[j] = eta(k, i_j) - (left when i_j is in left_support, else right), for
// a hard cell whose observations were split between left_support and
// another support; both supports increase, so one merge walk finds each
// entry's side. The difference is the one a shift by -left or -right makes.
inline void base_without_sides(EtaRow eta, const Cell* cell,
                               const std::vector<int>& left_support, double left,
                               double right, std::vector<double>& base) {
  const std::size_t m = cell->support.size();
  base.resize(m);
  const int* idx = cell->support.data();
  const int* in_left = left_support.data();
  const int* left_end = in_left + left_support.size();
  const std::size_t K = eta.stride;
  const double* row = eta.first;
  double* out = base.data();
  for (std::size_t j = 0; j < m; ++j) {
    const int i = idx[j];
    while (in_left != left_end && *in_left < i) ++in_left;
    const bool was_left = in_left != left_end && *in_left == i;
    out[j] = row[static_cast<std::size_t>(i) * K] + (was_left ? -left : -right);
  }
}

// saved[j] = eta(k, i_j), and back.
inline void save_eta(EtaRow eta, const Cell* cell, std::vector<double>& saved) {
  const std::size_t m = cell->support.size();
  saved.resize(m);
  const int* idx = cell->support.data();
  const std::size_t K = eta.stride;
  const double* row = eta.first;
  double* out = saved.data();
  for (std::size_t j = 0; j < m; ++j) out[j] = row[idx[j] * K];
}

inline void restore_eta(EtaRow eta, const Cell* cell, const std::vector<double>& saved) {
  const std::size_t m = cell->support.size();
  const int* idx = cell->support.data();
  const std::size_t K = eta.stride;
  const double* in = saved.data();
  double* row = eta.first;
  for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] = in[j];
}

}  // namespace sylvanix

#endif
