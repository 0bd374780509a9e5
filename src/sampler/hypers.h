// Per-forest hyperparameters: the tree-shape prior, the leaf scale, the
// soft-gate settings and the Dirichlet sparsity prior over predictor groups.
#ifndef SYLVANIX_SAMPLER_HYPERS_H
#define SYLVANIX_SAMPLER_HYPERS_H

#include <RcppArmadillo.h>
#include <array>
#include <memory>
#include <vector>

#include "sampler/leaf_scale_prior.h"

namespace sylvanix {

struct Tree;

// The settings a forest's hyperparameters start from, named after the
// control keys they are read from. A default value is the package's default
// tree prior with every update switched off.
struct HypersSettings {
  double sigma_mu = 1.0;       // leaf prior standard deviation, and the scale of its prior
  double sigma_mu_df = 0.0;    // its inverse chi-square df; not positive: half-Cauchy
  double gamma = 0.95;
  double beta = 2.0;
  double alpha = 1.0;
  double alpha_scale = 0.0;    // not positive: the number of groups the prior covers
  double alpha_shape_1 = 0.5;
  double alpha_shape_2 = 1.0;
  bool update_sigma_mu = false;
  bool update_s = false;
  bool update_alpha = false;
  bool soft = false;
  double bandwidth = 0.1;
  bool update_bandwidth = false;
  int bandwidth_every = 1;
  bool bandwidth_with_leaves = false;
  bool joint_leaves = false;
  bool scale_bandwidths = false;
  bool change_any_node = false;
  int gate = 0;
  arma::vec split_prior;       // one weight per group (a fixed s), or empty
  arma::vec split_mask;        // groups with a positive entry may split; empty: all
};

struct Hypers {
  double gamma;          // base split probability
  double beta;           // depth exponent
  double alpha;          // Dirichlet concentration of s
  double alpha_scale;    // rho: alpha / (alpha + rho) has a Beta prior
  double alpha_shape_1;
  double alpha_shape_2;
  bool update_s;
  bool update_alpha;
  double sigma_mu;       // current leaf prior standard deviation
  double sigma_mu_scale; // scale s of sigma_mu's prior
  double sigma_mu_df;    // inverse chi-square df of that prior; not positive: half-Cauchy
  bool update_sigma_mu;
  bool soft;
  double bandwidth;      // mean of the exponential prior on a tree's width
  bool update_bandwidth;
  int bandwidth_every;
  // A lone tree of a quadratic predictor moves its leaf values with its width.
  bool bandwidth_with_leaves;
  // A lone soft tree of a quadratic predictor redraws its leaf values jointly.
  bool joint_leaves;
  // All of a lone forest's widths scaled by one factor, on the sweeps
  // where the trees' own widths move.
  bool scale_bandwidths;
  // The change move may pick any internal node, not only one over two leaves.
  bool change_any_node;
  int gate;              // 0 logistic, 1 cubic, else quintic
  bool adapt_step;
  // Half-width of the log-scale random walk of the joint rescaling of leaf
  // values and sigma_mu (families without a quadratic target), adapted
  // during warm-up.
  double scale_log_step;
  int scale_num_adapt;
  // The same for the scaling of all gate widths.
  double width_scale_log_step;
  int width_scale_num_adapt;
  arma::vec s;           // split proportions per group
  arma::vec log_s;
  unsigned num_groups;
  arma::Col<unsigned> allowed;  // groups the Dirichlet prior covers
  arma::sp_mat group_map;       // p x G

  Hypers(const arma::sp_mat& group_map, const HypersSettings& settings);

  // [group, column]: group drawn from s, column from the group's map column.
  std::array<unsigned, 2> sample_var() const;
  void update_s_param(const arma::Col<unsigned>& counts);
  void update_alpha_param();
  void update_sigma_mu_param(const std::vector<Tree*>& forest);
  LeafScalePrior sigma_mu_prior() const { return {sigma_mu_scale, sigma_mu_df}; }
  bool same_allowed(const Hypers& other) const;
  void copy_s_from(const Hypers& other);

  // Probability that a node at this depth splits.
  double split_probability(int depth) const;
};

// Joint redraw of s for every forest with update_s set (shared sparsity).
void update_shared_s(const std::vector<std::vector<Tree*>>& forests,
                     std::vector<std::unique_ptr<Hypers>>& hypers);

}  // namespace sylvanix

#endif
