// Writes of a node's new leaf values into predictor k. Every caller has just
// read the same support through the context, which checked its indices.
#ifndef SYLVANIX_SAMPLER_ETA_EDIT_H
#define SYLVANIX_SAMPLER_ETA_EDIT_H

#include <cmath>
#include <cfloat>
#include <vector>

#include "sampler/context.h"
#include "sampler/node.h"

namespace sylvanix {

// Finite: what every acceptance ratio and fit result must be to be used.
inline bool valid(double v) { return std::fabs(v) <= DBL_MAX; }

inline double* eta_entry(Context& ctx, int i) {
  return ctx.eta->memptr() + static_cast<std::size_t>(i) * ctx.num_predictors +
         ctx.forest;
}

// Predictor k of observation 0; observation i's entry is K further per i.
// The loops below go through this pointer so that their writes cannot make
// the compiler reload the matrix or the node between entries.
inline double* eta_row(Context& ctx) { return ctx.eta->memptr() + ctx.forest; }

// eta(k, i_j) += x_j * delta
inline void shift_eta(Context& ctx, const Node* node, double delta) {
  const std::size_t m = node->support.size();
  const int* idx = node->support.data();
  const double* x = node->weights.empty() ? nullptr : node->weights.data();
  const std::size_t K = static_cast<std::size_t>(ctx.num_predictors);
  double* row = eta_row(ctx);
  if (x == nullptr && K == 1) {
    // One predictor, the common case: no stride to multiply by.
    for (std::size_t j = 0; j < m; ++j) row[idx[j]] += delta;
  } else if (x == nullptr) {
    for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] += delta;
  } else {
    for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] += x[j] * delta;
  }
}

// eta(k, i_j) = base[j] + x_j * v
inline void set_eta1(Context& ctx, const Node* node, const std::vector<double>& base,
                     double v) {
  const std::size_t m = node->support.size();
  const int* idx = node->support.data();
  const double* x = node->weights.empty() ? nullptr : node->weights.data();
  const double* b = base.data();
  const std::size_t K = static_cast<std::size_t>(ctx.num_predictors);
  double* row = eta_row(ctx);
  if (x == nullptr) {
    for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] = b[j] + v;
  } else {
    for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] = b[j] + x[j] * v;
  }
}

// eta(k, i_j) = base[j] + left_w[j] * a + right_w[j] * b
inline void set_eta2(Context& ctx, const Node* node, const std::vector<double>& base,
                     const std::vector<double>& left_w,
                     const std::vector<double>& right_w, double a, double b) {
  const std::size_t m = node->support.size();
  const int* idx = node->support.data();
  const double* bs = base.data();
  const double* lw = left_w.data();
  const double* rw = right_w.data();
  const std::size_t K = static_cast<std::size_t>(ctx.num_predictors);
  double* row = eta_row(ctx);
  for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] = bs[j] + lw[j] * a + rw[j] * b;
}

// saved[j] = eta(k, i_j), and back.
inline void save_eta(Context& ctx, const Node* node, std::vector<double>& saved) {
  const std::size_t m = node->support.size();
  saved.resize(m);
  const int* idx = node->support.data();
  const std::size_t K = static_cast<std::size_t>(ctx.num_predictors);
  const double* row = eta_row(ctx);
  double* out = saved.data();
  for (std::size_t j = 0; j < m; ++j) out[j] = row[idx[j] * K];
}

inline void restore_eta(Context& ctx, const Node* node, const std::vector<double>& saved) {
  const std::size_t m = node->support.size();
  const int* idx = node->support.data();
  const std::size_t K = static_cast<std::size_t>(ctx.num_predictors);
  const double* in = saved.data();
  double* row = eta_row(ctx);
  for (std::size_t j = 0; j < m; ++j) row[idx[j] * K] = in[j];
}

}  // namespace sylvanix

#endif
