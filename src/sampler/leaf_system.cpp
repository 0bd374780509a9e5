/*
 * Builds and samples the joint normal of one tree's leaf values. build fills b and the lower
 * triangle of P from the context's one-leaf sums and, for each pair of leaves whose supports meet,
 * their cross information; factor then turns P into its Cholesky factor and sets y = chol^-1 b.
 * log_marginal and draw read only that factor and y, so they follow a build that returned true.
 * row_without_tree and write_row_with_tree bracket the work by taking the tree's fit out of
 * predictor k and putting it back.
 */
#include "sampler/leaf_system.h"

#include <Rmath.h>

#include <cmath>

#include "sampler/context.h"
#include "sampler/eta_edit.h"
#include "sampler/tree.h"

namespace sylvanix {

namespace {

// A cell without weights is a hard cell, where each observation has a full share of 1.
inline double share(const Cell* c, std::size_t j) {
  return c->weights.empty() ? 1.0 : c->weights[j];
}

// The base values of a cell's observations.
void gather_base(const Cell* c, const std::vector<double>& row, std::vector<double>& base) {
  const std::size_t m = c->support.size();
  base.resize(m);
  for (std::size_t j = 0; j < m; ++j) base[j] = row[c->support[j]];
}

// The observations two cells share, with their shares in each; supports
// are in increasing order, so one merge finds them.
void intersect(const Cell* a, const Cell* b, const std::vector<double>& row,
               LeafSystemScratch& s) {
  s.cell.support.clear();
  s.base.clear();
  s.left_w.clear();
  s.right_w.clear();
  const std::vector<int>& sa = a->support;
  const std::vector<int>& sb = b->support;
  // i and j are positions, so each share comes from its own cell: supports {2,5,7} and {5,7,9}
  // give entries 5 and 7, with a's shares at positions 1 and 2 and b's at 0 and 1.
  std::size_t i = 0, j = 0;
  while (i < sa.size() && j < sb.size()) {
    if (sa[i] < sb[j]) {
      ++i;
    } else if (sb[j] < sa[i]) {
      ++j;
    } else {
      s.cell.support.push_back(sa[i]);
      s.base.push_back(row[sa[i]]);
      s.left_w.push_back(share(a, i));
      s.right_w.push_back(share(b, j));
      ++i;
      ++j;
    }
  }
}

// A cheap test on sorted supports: {1,4} and {6,9} fail because 6 > 4, so no merge is run.
bool ranges_overlap(const Cell* a, const Cell* b) {
  if (a->support.empty() || b->support.empty()) return false;
  return a->support.front() <= b->support.back() && b->support.front() <= a->support.back();
}

}  // namespace

bool LeafSystem::build(Context& ctx, const std::vector<Node*>& leaves,
                       const std::vector<double>& row, LeafSystemScratch& scratch) {
  // Every vector is sized and zeroed afresh, so a build replaces any earlier system whole.
  L_ = static_cast<int>(leaves.size());
  b_.assign(L_, 0.0);
  chol_.assign(static_cast<std::size_t>(L_) * L_, 0.0);
  y_.assign(L_, 0.0);
  // Each leaf's score and information at r (its value 0), prior included.
  for (int l = 0; l < L_; ++l) {
    gather_base(leaves[l], row, scratch.base);
    double lf, g, h;
    ctx.log_f_score_info(leaves[l], scratch.base, 0.0, lf, g, h);
    b_[l] = g;
    at(l, l) = h;
  }
  for (int l = 0; l < L_; ++l) {
    for (int m = l + 1; m < L_; ++m) {
      // Only entries below the diagonal are written (m > l), and factor reads only those.
      if (!ranges_overlap(leaves[l], leaves[m])) continue;
      intersect(leaves[l], leaves[m], row, scratch);
      if (scratch.cell.support.empty()) continue;
      double lf, g[2], H[3];
      ctx.log_f_score_info2(&scratch.cell, scratch.base, scratch.left_w, scratch.right_w,
                            0.0, 0.0, lf, g, H);
      at(m, l) = H[1];
    }
  }
  return factor();
}

// In place on the lower triangle, then y = chol^-1 b.
bool LeafSystem::factor() {
  for (int j = 0; j < L_; ++j) {
    double d = at(j, j);
    for (int k = 0; k < j; ++k) d -= at(j, k) * at(j, k);
    // A pivot that is not positive or not finite means P is not positive definite; the factor is
    // then partly overwritten and unusable.
    if (!(d > 0.0) || !valid(d)) return false;
    d = std::sqrt(d);
    at(j, j) = d;
    for (int i = j + 1; i < L_; ++i) {
      double v = at(i, j);
      for (int k = 0; k < j; ++k) v -= at(i, k) * at(j, k);
      at(i, j) = v / d;
    }
  }
  // Forward substitution for y.
  for (int i = 0; i < L_; ++i) {
    double v = b_[i];
    for (int k = 0; k < i; ++k) v -= at(i, k) * y_[k];
    y_[i] = v / at(i, i);
    if (!valid(y_[i])) return false;
  }
  return true;
}

double LeafSystem::log_marginal() const {
  double quad = 0.0, log_root_det = 0.0;
  for (int i = 0; i < L_; ++i) {
    quad += y_[i] * y_[i];
    log_root_det += std::log(at(i, i));
  }
  // y'y equals b'P^-1 b, and log|P| / 2 is the sum of the logs of the factor's diagonal, since |P|
  // is the product of its squares.
  return 0.5 * quad - log_root_det;
}

// mu = P^-1 b + chol^-T z = chol^-T (y + z), solved from the last leaf up;
// each leaf holds its own solution while the earlier ones are found.
void LeafSystem::draw(const std::vector<Node*>& leaves) {
  // Each leaf first holds y + z, then back substitution with the transposed factor reads column i
  // below the diagonal.
  for (int i = 0; i < L_; ++i) leaves[i]->mu = y_[i] + norm_rand();
  for (int i = L_ - 1; i >= 0; --i) {
    double v = leaves[i]->mu;
    for (int k = i + 1; k < L_; ++k) v -= at(k, i) * leaves[k]->mu;
    leaves[i]->mu = v / at(i, i);
  }
}

void row_without_tree(Context& ctx, int k, Node* root, std::vector<double>& row) {
  const int n = ctx.family().num_obs;
  const int K = ctx.num_predictors();
  // The row is read through a raw pointer and stride, so the sizes are checked first.
  if (n < 0 || static_cast<arma::uword>(n) > ctx.eta().n_cols || k < 0 || k >= K) {
    index_out_of_bounds();
  }
  row.resize(n);
  const EtaRow eta = ctx.eta_row(k);
  for (int i = 0; i < n; ++i) row[i] = eta.first[static_cast<std::size_t>(i) * eta.stride];
  accumulate(root, row, -1.0);
}

void write_row_with_tree(Context& ctx, int k, Node* root, std::vector<double>& row) {
  // The fit is added with the leaves' current values, so after draw the predictor carries the new
  // ones.
  accumulate(root, row, 1.0);
  const EtaRow eta = ctx.eta_row(k);
  for (std::size_t i = 0; i < row.size(); ++i) eta.first[i * eta.stride] = row[i];
}

}  // namespace sylvanix
