// The joint normal of all leaf values of one tree given the rest of the
// model, for a predictor whose log-likelihood is quadratic (the context's
// exact targets). Soft trees share observations between leaves, so their
// leaf values are correlated a posteriori and only the joint law is exact.
//
// With r the predictor without the tree and W (n x L) each observation's
// share in each leaf, the log-likelihood of the leaf values mu is exactly
//   l(r) + b' mu - mu' W'HW mu / 2,   b = W's,  H = diag(h),
// s and h being the score and information at r. Under the N(0, sigma_mu^2)
// prior of each value,
//   mu | rest ~ N(P^-1 b, P^-1),   P = W'HW + I / sigma_mu^2,
// and the leaf values integrate to
//   l(r) - L log(sigma_mu) + b'P^-1 b / 2 - log|P| / 2.
// b and P are the context's one- and two-leaf sums at r: each leaf's own,
// and for each pair of leaves the cross information over the observations
// both reach.
#ifndef SYLVANIX_SAMPLER_LEAF_SYSTEM_H
#define SYLVANIX_SAMPLER_LEAF_SYSTEM_H

#include <vector>

#include "sampler/cell.h"
#include "sampler/node.h"

namespace sylvanix {

class Context;

// Working vectors of a build, shared by the systems of one move: a leaf's or
// a pair's entries with their base values and shares.
struct LeafSystemScratch {
  Cell cell;
  std::vector<double> base, left_w, right_w;
};

class LeafSystem {
public:
  // The sums of the tree whose leaves are listed, left to right, with the
  // context selected for its predictor; row holds the predictor without
  // the tree, by observation. Then the Cholesky factor of P: false when P
  // is not positive definite (non-finite sums).
  bool build(Context& ctx, const std::vector<Node*>& leaves, const std::vector<double>& row,
             LeafSystemScratch& scratch);
  // b'P^-1 b / 2 - log|P| / 2: what of the integral depends on the shares.
  double log_marginal() const;
  // Every leaf value drawn from the joint normal (L standard normals).
  void draw(const std::vector<Node*>& leaves);

private:
  int L_ = 0;
  std::vector<double> b_;
  std::vector<double> chol_;  // lower factor of P, row-major L x L
  std::vector<double> y_;     // chol^-1 b

  double& at(int i, int j) { return chol_[static_cast<std::size_t>(i) * L_ + j]; }
  double at(int i, int j) const { return chol_[static_cast<std::size_t>(i) * L_ + j]; }
  bool factor();
};

// Predictor k of every observation without the fit of the tree under
// root, into row.
void row_without_tree(Context& ctx, int k, Node* root, std::vector<double>& row);
// Predictor k set to row plus the tree's fit, which row is left holding.
void write_row_with_tree(Context& ctx, int k, Node* root, std::vector<double>& row);

}  // namespace sylvanix

#endif
