// Parameter expansion of a forest's leaf scale: every leaf value and the
// leaf scale sigma_mu multiplied by one factor c.
//
// Given the leaves, sigma_mu's own conditional is narrow (hundreds of leaf
// values pin it), and given sigma_mu the leaves move one tree at a time, so
// on its own the pair drifts by small steps. Scaling both together moves
// sigma_mu as far as the data allow the whole forest's fit f to be
// stretched. For a state x = (mu_1..mu_L, sigma_mu) and the map
// g_c(x) = (c mu, c sigma_mu), whose Jacobian is c^(L+1), drawing c with
// density proportional to pi(g_c x) c^(L+1) against the group's invariant
// measure dc / c leaves the posterior pi invariant (Liu and Sabatti 2000).
// The normal leaf prior contributes c^(-L), which cancels, so c has density
//   p(c) ∝ L(eta + (c - 1) f) * prior(c sigma_mu),  c > 0,
// prior being sigma_mu's own density (half-Cauchy or the square root of a
// scaled inverse chi-square). When the family's target is quadratic in the
// predictor, L is a normal kernel in c, and c is drawn exactly: a truncated
// normal accepted with probability prior(c sigma_mu) / max prior, which is
// (1 + (c sigma_mu / scale)^2)^(-1) for the half-Cauchy. Otherwise a random
// walk on log c (density p(c) c in log c) whose step adapts during warm-up.
#ifndef SYLVANIX_SAMPLER_SCALE_MOVE_H
#define SYLVANIX_SAMPLER_SCALE_MOVE_H

#include <vector>

#include "sampler/context.h"
#include "sampler/hypers.h"
#include "sampler/tree.h"

namespace sylvanix {

// The context selected for the forest; a forest without trees is left alone.
// fit_ready: the workspace's forest_fit already holds the forest's fit
// (summed from start_forest_fit while the trees were swept).
void rescale_forest(const std::vector<Tree*>& forest, Context& ctx, Hypers& hypers,
                    bool fit_ready = false);

// The workspace's forest_fit: every observation, weights zeroed, value 1.
Cell& start_forest_fit(Context& ctx);

}  // namespace sylvanix

#endif
