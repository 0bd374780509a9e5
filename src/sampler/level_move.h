// Redistribution of level between the trees of a forest: tree j's leaf
// values all shifted by a_j, with sum_j a_j = 0.
//
// The forest's fit f does not change (every observation sits in one leaf of
// each tree, or, under soft gates, in leaves whose weights sum to 1), so the
// likelihood is flat along these shifts and only the leaf prior N(0,
// sigma_mu^2) varies. Tree-by-tree leaf draws move along them only by steps
// of about sigma / sqrt(leaf size), against a prior pull of relative size
// sigma^2 / (leaf size sigma_mu^2) per sweep, so the spread of leaf values
// between trees (what sigma_mu sees) relaxes over hundreds of sweeps while f
// stays put. With c_j the mean of tree j's L_j leaves, the new means
// b_j = c_j + a_j are independent N(0, sigma_mu^2 / L_j) conditioned on
// sum_j b_j = sum_j c_j; drawing them exactly is a Gibbs step on that
// subspace.
#ifndef SYLVANIX_SAMPLER_LEVEL_MOVE_H
#define SYLVANIX_SAMPLER_LEVEL_MOVE_H

#include <vector>

#include "sampler/tree.h"

namespace sylvanix {

// sigma_mu is the forest's current leaf standard deviation.
void rebalance_tree_levels(const std::vector<Tree*>& forest, double sigma_mu);

}  // namespace sylvanix

#endif
