// [[Rcpp::depends(RcppArmadillo)]]
// Harness for the per-forest hyperparameters and their updates.
#include <RcppArmadillo.h>

#include <memory>

#include "sampler/hypers.h"
#include "sampler/tree.h"

using namespace sylvanix;

namespace {

// Builds a Hypers from the dense map, converted to sparse, and the given settings; alpha and
// alpha_scale go straight into the settings.
std::unique_ptr<Hypers> make(const arma::mat& map, double alpha, double alpha_scale,
                             bool update_s, bool update_alpha, const arma::vec& prior,
                             const arma::vec& mask) {
  HypersSettings h;
  h.alpha = alpha;
  h.alpha_scale = alpha_scale;
  // The leaf-scale update is switched on for every Hypers made here, whatever the other flags say.
  h.update_sigma_mu = true;
  h.update_s = update_s;
  h.update_alpha = update_alpha;
  h.split_prior = prior;
  h.split_mask = mask;
  return std::unique_ptr<Hypers>(new Hypers(arma::sp_mat(map), h));
}

// Copies out the fields the R tests compare, with num_groups cast to int so R receives an integer.
Rcpp::List state(const Hypers& h) {
  return Rcpp::List::create(
      Rcpp::Named("s") = Rcpp::NumericVector(h.s.begin(), h.s.end()),
      Rcpp::Named("log_s") = Rcpp::NumericVector(h.log_s.begin(), h.log_s.end()),
      Rcpp::Named("alpha") = h.alpha, Rcpp::Named("alpha_scale") = h.alpha_scale,
      Rcpp::Named("allowed") = Rcpp::IntegerVector(h.allowed.begin(), h.allowed.end()),
      Rcpp::Named("update_s") = h.update_s, Rcpp::Named("update_alpha") = h.update_alpha,
      Rcpp::Named("num_groups") = static_cast<int>(h.num_groups),
      Rcpp::Named("sigma_mu_scale") = h.sigma_mu_scale,
      Rcpp::Named("adapt_step") = h.adapt_step);
}

// A comb of `splits` internal nodes, all drawn for `group`.
void add_splits(Tree& tree, int splits, unsigned group) {
  // Each pass turns the current node into an internal node and then moves to its new right child,
  // so the comb grows down the right spine. With splits = 3 the root, its right child and that
  // child's right child are internal, and there are 4 leaves; with splits = 0 the root stays a
  // leaf.
  Node* node = tree.root;
  for (int k = 0; k < splits; ++k) {
    node->is_leaf = false;
    node->group = group;
    node->left = tree.take_node(node);
    node->right = tree.take_node(node);
    node = node->right;
  }
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List hypers_state(arma::mat map, double alpha_scale, bool update_s, bool update_alpha,
                        arma::vec prior, arma::vec mask) {
  // Alpha is fixed at 1.0 here; only alpha_scale, the flags, the prior and the mask vary.
  return state(*make(map, 1.0, alpha_scale, update_s, update_alpha, prior, mask));
}

// [[Rcpp::export]]
bool hypers_same_allowed(arma::mat map, arma::vec mask_a, arma::vec mask_b) {
  // Both objects share the map, an empty prior and the flags, so the two masks are the only
  // difference same_allowed can see.
  return make(map, 1.0, 1.0, true, true, arma::vec(), mask_a)
      ->same_allowed(*make(map, 1.0, 1.0, true, true, arma::vec(), mask_b));
}

// n draws of [group, column], one per row.
// [[Rcpp::export]]
Rcpp::IntegerMatrix hypers_sample_var(arma::mat map, arma::vec prior, arma::vec mask, int n) {
  std::unique_ptr<Hypers> h = make(map, 1.0, 1.0, false, false, prior, mask);
  Rcpp::IntegerMatrix out(n, 2);
  for (int k = 0; k < n; ++k) {
    // Column 0 of each output row takes gv[0] and column 1 takes gv[1], the [group, column] order
    // described above.
    const std::array<unsigned, 2> gv = h->sample_var();
    out(k, 0) = static_cast<int>(gv[0]);
    out(k, 1) = static_cast<int>(gv[1]);
  }
  return out;
}

// n independent redraws of s given counts; rows are s, then log_s.
// [[Rcpp::export]]
Rcpp::List hypers_update_s(arma::mat map, double alpha, arma::Col<unsigned> counts,
                           arma::vec mask, int n) {
  // update_alpha is false, so only s and log_s change between the rows; every redraw uses the same
  // counts.
  std::unique_ptr<Hypers> h = make(map, alpha, 1.0, true, false, arma::vec(), mask);
  arma::mat s(n, h->num_groups), log_s(n, h->num_groups);
  for (int k = 0; k < n; ++k) {
    h->update_s_param(counts);
    s.row(k) = h->s.t();
    log_s.row(k) = h->log_s.t();
  }
  return Rcpp::List::create(Rcpp::Named("s") = s, Rcpp::Named("log_s") = log_s);
}

// One concentration update from each starting alpha, with s held fixed.
// [[Rcpp::export]]
Rcpp::NumericVector hypers_update_alpha(arma::vec s, double rho, double shape_1,
                                        double shape_2, Rcpp::NumericVector starts) {
  // A one-row map of ones with one column per entry of s; rho is passed in as alpha_scale.
  arma::mat map(1, s.n_elem, arma::fill::ones);
  std::unique_ptr<Hypers> h = make(map, 1.0, rho, true, true, arma::vec(), arma::vec());
  h->alpha_shape_1 = shape_1;
  h->alpha_shape_2 = shape_2;
  h->s = s;
  // s and log_s are overwritten after construction, and log_s is kept equal to log(s) so the two
  // stay consistent.
  h->log_s = arma::log(s);
  Rcpp::NumericVector out(starts.size());
  for (R_xlen_t k = 0; k < starts.size(); ++k) {
    // Alpha is reset from each start, while s stays as set above.
    h->alpha = starts[k];
    h->update_alpha_param();
    out[k] = h->alpha;
  }
  return out;
}

// One leaf-scale update from each starting sigma_mu, for a forest of
// single-leaf trees holding the values mus, under the prior of scale `scale`
// and `df` degrees of freedom (0: half-Cauchy).
// [[Rcpp::export]]
Rcpp::NumericVector hypers_update_sigma_mu(Rcpp::NumericVector mus, double scale, double df,
                                           Rcpp::NumericVector starts) {
  // A 1x1 map and a single zero column, so each tree is only its root, whose mu is set from mus.
  arma::mat map(1, 1, arma::fill::ones);
  arma::mat X(1, 1, arma::fill::zeros);
  HypersSettings settings;
  settings.sigma_mu = scale;
  settings.sigma_mu_df = df;
  settings.alpha_scale = 1.0;
  settings.update_sigma_mu = true;
  std::unique_ptr<Hypers> h(new Hypers(arma::sp_mat(map), settings));
  std::vector<std::unique_ptr<Tree>> owned;
  std::vector<Tree*> forest;
  for (R_xlen_t k = 0; k < mus.size(); ++k) {
    // owned keeps the trees alive until return; forest holds the raw pointers that
    // update_sigma_mu_param reads.
    owned.emplace_back(new Tree(h.get(), &X, nullptr, nullptr, nullptr, nullptr, nullptr));
    owned.back()->root->mu = mus[k];
    forest.push_back(owned.back().get());
  }
  Rcpp::NumericVector out(starts.size());
  for (R_xlen_t k = 0; k < starts.size(); ++k) {
    // sigma_mu is reset from each start, so every output is one update from that start over the
    // same leaf values.
    h->sigma_mu = starts[k];
    h->update_sigma_mu_param(forest);
    out[k] = h->sigma_mu;
  }
  return out;
}

// Forests f = 0..F-1 of one tree each with splits[f] internal nodes on
// group groups[f]; update_shared_s is run n times from the same start.
// [[Rcpp::export]]
Rcpp::List hypers_shared(arma::mat map, Rcpp::LogicalVector flags, Rcpp::IntegerVector splits,
                         Rcpp::IntegerVector groups, bool update_alpha, int n) {
  arma::mat X(1, 1, arma::fill::zeros);
  const int F = flags.size();
  std::vector<std::unique_ptr<Hypers>> hypers;
  std::vector<std::unique_ptr<Tree>> owned;
  std::vector<std::vector<Tree*>> forests(F);
  for (int f = 0; f < F; ++f) {
    // Forest f gets alpha 1 + f, so the forests differ in alpha as well as in update_s, which
    // flags[f] sets.
    hypers.push_back(make(map, 1.0 + f, 1.0, flags[f], update_alpha, arma::vec(), arma::vec()));
    owned.emplace_back(new Tree(hypers[f].get(), &X, nullptr, nullptr, nullptr, nullptr, nullptr));
    add_splits(*owned.back(), splits[f], static_cast<unsigned>(groups[f]));
    forests[f].push_back(owned.back().get());
  }
  Rcpp::List draws(n);
  for (int k = 0; k < n; ++k) {
    // One call updates all F forests together, with hypers[f] paired to forests[f]; the states of
    // all F forests are recorded after each call.
    update_shared_s(forests, hypers);
    Rcpp::List per_forest(F);
    for (int f = 0; f < F; ++f) per_forest[f] = state(*hypers[f]);
    draws[k] = per_forest;
  }
  return draws;
}
