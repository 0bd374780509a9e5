/*
 * Shifts the leaves of each tree by a common amount: leaf_sum gives each tree's mean, independent
 * normal draws are corrected to sum to the current total, and shift_leaves applies the
 * differences.
 */
#include "sampler/level_move.h"

#include <Rmath.h>

#include <cmath>

#include "sampler/node.h"

namespace sylvanix {

namespace {

void leaf_sum(const Node* n, double& sum, int& count) {
  if (n->is_leaf) {
    sum += n->mu;
    count += 1;
    return;
  }
  leaf_sum(n->left, sum, count);
  leaf_sum(n->right, sum, count);
}

void shift_leaves(Node* n, double a) {
  if (n->is_leaf) {
    n->mu += a;
    return;
  }
  shift_leaves(n->left, a);
  shift_leaves(n->right, a);
}

}  // namespace

void rebalance_tree_levels(const std::vector<Tree*>& forest, double sigma_mu) {
  const std::size_t T = forest.size();
  // With fewer than two trees there is no freedom, and a bad sigma_mu skips the move.
  if (T < 2 || !(sigma_mu > 0.0) || !std::isfinite(sigma_mu)) return;
  std::vector<double> mean(T), var(T), b(T);
  double total = 0.0, sum_b = 0.0, sum_var = 0.0;
  for (std::size_t j = 0; j < T; ++j) {
    double s = 0.0;
    int L = 0;
    leaf_sum(forest[j]->root, s, L);
    mean[j] = s / L;
    var[j] = sigma_mu * sigma_mu / L;
    total += mean[j];
    b[j] = std::sqrt(var[j]) * norm_rand();
    sum_b += b[j];
    sum_var += var[j];
  }
  // Condition the independent draws on their sum (kriging correction).
  const double gap = (total - sum_b) / sum_var;
  for (std::size_t j = 0; j < T; ++j) {
    b[j] += var[j] * gap - mean[j];
    // No tree is changed until the last loop, so returning here leaves the forest as it was.
    if (!std::isfinite(b[j])) return;
  }
  for (std::size_t j = 0; j < T; ++j) shift_leaves(forest[j]->root, b[j]);
}

}  // namespace sylvanix
