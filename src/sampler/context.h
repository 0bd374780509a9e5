// The one object through which the tree moves talk to the response family.
// It turns "the observations of this node, with predictor k set to these
// values" into the log posterior, score and information of one leaf value or
// of two sibling leaf values (the leaf prior included), and it owns every
// working vector of the moves so that a fit allocates them once.
//
// Two routes give the same numbers: block mode packs the node's rows and
// makes one family call per node; unit mode evaluates observation by
// observation on a scratch row.
#ifndef SYLVANIX_SAMPLER_CONTEXT_H
#define SYLVANIX_SAMPLER_CONTEXT_H

#include <RcppArmadillo.h>
#include <cstdint>
#include <vector>

#include "families/family.h"
#include "sampler/node.h"
#include "sampler/support.h"

namespace sylvanix {

struct Hypers;

class Context {
public:
  Family* family;
  arma::mat* eta;
  int num_predictors;
  int forest;
  double sigma_mu;
  int target_form;
  bool exact;
  bool exact_quadratic;
  bool generic_accumulate;
  bool block_eval;

  // Per entry of the node being updated.
  std::vector<double> base;
  std::vector<double> left_w, right_w;
  std::vector<double> new_left_w, new_right_w;
  // Hold the children's supports while a changed rule is tried.
  std::vector<int> spare_left_support, spare_right_support;
  std::vector<double> spare_left_weights, spare_right_weights;
  // The changed node's level set while its new rule is tried.
  std::vector<std::uint32_t> saved_levels;
  // Predictor k of every observation without and with one tree's fit.
  std::vector<double> row_old, row_new;
  // Per forest of a group sharing one topology.
  std::vector<std::vector<double>> bases, saved_eta;
  std::vector<double> new_left_mu, new_right_mu;
  std::vector<Node*> saved_left, saved_right;
  std::vector<std::vector<double>> rows_old, rows_new;
  std::vector<const double*> row_ptrs;
  std::vector<std::uint8_t> path;
  SupportStore store;
  // The supports a gate-width proposal replaced, held by swapping (pre-order,
  // left child before right), so that a rejection swaps them back.
  std::vector<std::vector<int>> held_supports;
  std::vector<std::vector<double>> held_weights;
  std::vector<Node*> leaf_list;
  std::vector<Node*> branch_list;
  std::vector<double> unit_row;
  std::vector<double> block_rows;  // packed row r at r*K
  std::vector<double> block_values;
  std::vector<double> block_scores, block_infos;
  std::vector<int> pair_index;

  Context(Family* family, arma::mat* eta, bool block_eval);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void select_forest(int k, const Hypers& hypers);

  // Packed rows for block mode, written from packed row `offset` on.
  void reserve(int m, int copies);
  void fill(const Node* node, const std::vector<double>& base, double x, int offset);
  void fill_at(const Node* node, double delta, int offset);
  void fill2(const Node* node, const std::vector<double>& base,
             const std::vector<double>& a_w, const std::vector<double>& b_w,
             double a, double b, int offset);

  // Predictor k of a node's observations with the node's own leaf
  // contribution (or its two leaf children's) taken out.
  void make_base(const Node* node, std::vector<double>& base);
  void make_base_children(const Node* node, std::vector<double>& base,
                          std::vector<double>& left_w, std::vector<double>& right_w);
  void make_pair_idx(const Node* node);

  // One leaf value x (prior included).
  double log_f(const Node* node, const std::vector<double>& base, double x);
  void score_info(const Node* node, const std::vector<double>& base, double x,
                  double& g, double& h);
  void score_info_at(const Node* node, double current, double x, double& g, double& h);
  void log_f_score_info(const Node* node, const std::vector<double>& base, double x,
                        double& lf, double& g, double& h);
  void log_f_score_info_at(const Node* node, double current, double x,
                           double& lf, double& g, double& h);
  void log_f_pair(const Node* node, const std::vector<double>& base, double a,
                  double b, double& la, double& lb);
  void log_f_pair_at(const Node* node, double current, double a, double b,
                     double& la, double& lb);

  // Two sibling leaf values: a left, b right.
  double log_f2(const Node* node, const std::vector<double>& base,
                const std::vector<double>& left_w, const std::vector<double>& right_w,
                double a, double b);
  void score_info2(const Node* node, const std::vector<double>& base,
                   const std::vector<double>& left_w, const std::vector<double>& right_w,
                   double a, double b, double g[2], double H[3]);
  void log_f_score_info2(const Node* node, const std::vector<double>& base,
                         const std::vector<double>& left_w,
                         const std::vector<double>& right_w, double a, double b,
                         double& lf, double g[2], double H[3]);

  // Likelihood sums over a node's m observations (no prior terms): through
  // the family's accumulators unless generic_accumulate asks for the
  // context's own loops.
  void accumulate1(const Node* node, int m, double& ll, double& g, double& h);
  void accumulate1_from(const Node* node, int m, const std::vector<double>& base,
                        double x, double& ll, double& g, double& h);
  void accumulate1_at(const Node* node, int m, double delta, double& ll, double& g,
                      double& h);
  void accumulate2(const Node* node, int m, const std::vector<double>& left_w,
                   const std::vector<double>& right_w, double& ll, double g[2],
                   double H[3]);
  void accumulate2_from(const Node* node, int m, const std::vector<double>& base,
                        const std::vector<double>& left_w,
                        const std::vector<double>& right_w, double a, double b,
                        double& ll, double g[2], double H[3]);

  // Normal log density of a leaf value under its prior.
  double log_prior(double x) const;
  // 1 / sigma_mu^2, the information the leaf prior adds.
  double prior_precision() const { return 1.0 / (sigma_mu * sigma_mu); }

  // Support indices must stay below this to address eta and the weights.
  std::size_t index_limit() const;

private:
  int checked_size(const Node* node) const;
};

}  // namespace sylvanix

#endif
