// Small pieces of the Metropolis-Hastings tree moves: the acceptance test,
// the proposal densities and tree-prior odds, the saved rule of a change
// move and the adaptation of the gate-width proposal.
#ifndef SYLVANIX_SAMPLER_MH_STEPS_H
#define SYLVANIX_SAMPLER_MH_STEPS_H

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "sampler/eta_edit.h"
#include "sampler/hypers.h"
#include "sampler/node.h"
#include "sampler/tree.h"

namespace sylvanix {

// Probabilities of proposing a birth (trees that have split) and a death.
constexpr double birth_probability = 0.35;
constexpr double death_probability = 0.35;

// Bounds of the adapted half-width of the log-width proposal: [ln 1.02, ln 100].
constexpr double min_log_step = 0.01980262729617973;
constexpr double max_log_step = 4.605170185988092;

// A non-finite log ratio is a rejection; one uniform is drawn either way.
inline bool accept(double log_ratio) {
  return valid(log_ratio) && log_ratio > std::log(unif_rand());
}

// Log density at x of the normal (mean, sd) of a one-leaf Laplace fit.
inline double log_normal(double x, const std::pair<double, double>& fit) {
  return R::dnorm(x, fit.first, fit.second, 1);
}

// The prior's log ratio of a node at depth d being split (two leaf children)
// against being a leaf.
inline double log_split_odds(const Hypers& hypers, int d) {
  const double p = hypers.split_probability(d);
  const double p_child = hypers.split_probability(d + 1);
  return std::log(p) + 2.0 * std::log(1.0 - p_child) - std::log(1.0 - p);
}

// Everything draw_rule writes, so that a rejected change can put it back.
// The level set is parked in `store` by swapping, which copies nothing;
// draw_rule always writes the node's levels afresh.
struct SavedRule {
  int var;
  unsigned group;
  double cut, lower, upper;
  unsigned missing;
  std::vector<std::uint32_t>& levels;

  SavedRule(Node* n, std::vector<std::uint32_t>& store)
      : var(n->var), group(n->group), cut(n->cut), lower(n->lower), upper(n->upper),
        missing(n->missing), levels(store) {
    std::swap(n->levels, levels);
  }
  void restore(Node* n) const {
    n->var = var;
    n->group = group;
    n->cut = cut;
    n->lower = lower;
    n->upper = upper;
    n->missing = missing;
    std::swap(n->levels, levels);
  }
};

// Robbins-Monro step of the log-width proposal during warm-up; it settles
// near 44% acceptance. A non-finite ratio counts as a rejection.
inline void adapt_log_step(Tree& tree, bool accepted) {
  tree.num_adapt += 1;
  const double gain = 1.0 / std::sqrt(1.0 + tree.num_adapt / 50.0);
  tree.log_step += accepted ? 0.56 * gain : -0.44 * gain;
  tree.log_step = std::min(std::max(tree.log_step, min_log_step), max_log_step);
}

// The same, in proportion to the step, for the forest-wide random walks
// (the rescaling of a forest's leaves, the scaling of its widths).
inline void adapt_multiplicative_step(double& step, int& num_adapt, bool accepted) {
  num_adapt += 1;
  const double gain = 1.0 / std::sqrt(1.0 + num_adapt / 50.0);
  step += accepted ? 0.56 * gain * step : -0.44 * gain * step;
  step = std::min(std::max(step, 1e-4), 1.0);
}

inline void adapt_scale_step(Hypers& hypers, bool accepted) {
  adapt_multiplicative_step(hypers.scale_log_step, hypers.scale_num_adapt, accepted);
}

}  // namespace sylvanix

#endif
