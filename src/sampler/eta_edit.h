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

// eta(k, i_j) += x_j * delta
inline void shift_eta(Context& ctx, const Node* node, double delta) {
  const std::size_t m = node->support.size();
  const bool weighted = !node->weights.empty();
  for (std::size_t j = 0; j < m; ++j) {
    *eta_entry(ctx, node->support[j]) += weighted ? node->weights[j] * delta : delta;
  }
}

// eta(k, i_j) = base[j] + x_j * v
inline void set_eta1(Context& ctx, const Node* node, const std::vector<double>& base,
                     double v) {
  const std::size_t m = node->support.size();
  const bool weighted = !node->weights.empty();
  for (std::size_t j = 0; j < m; ++j) {
    *eta_entry(ctx, node->support[j]) = base[j] + (weighted ? node->weights[j] * v : v);
  }
}

// eta(k, i_j) = base[j] + left_w[j] * a + right_w[j] * b
inline void set_eta2(Context& ctx, const Node* node, const std::vector<double>& base,
                     const std::vector<double>& left_w,
                     const std::vector<double>& right_w, double a, double b) {
  const std::size_t m = node->support.size();
  for (std::size_t j = 0; j < m; ++j) {
    *eta_entry(ctx, node->support[j]) = base[j] + left_w[j] * a + right_w[j] * b;
  }
}

}  // namespace sylvanix

#endif
