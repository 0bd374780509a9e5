// The one object through which the tree moves talk to the response family.
// It turns "the observations of this cell, with predictor k set to these
// values" into the log posterior, score and information of one leaf value or
// of two sibling leaf values (the leaf prior included).
//
// Its state comes in three parts: what is being updated (the selection:
// predictor k, its target form and the leaf prior), how the family is
// evaluated (the switches and the buffers behind them), and the working
// vectors of the moves, which it keeps for the whole fit.
//
// Two routes give the same numbers: block mode packs the cell's rows and
// makes one family call per cell; unit mode evaluates observation by
// observation on a scratch row.
#ifndef SYLVANIX_SAMPLER_CONTEXT_H
#define SYLVANIX_SAMPLER_CONTEXT_H

#include <RcppArmadillo.h>
#include <vector>

#include "families/family.h"
#include "sampler/cell.h"
#include "sampler/eta_edit.h"
#include "sampler/move_workspace.h"
#include "sampler/node.h"

namespace sylvanix {

struct Hypers;

// The leaves being updated: those of forest (or random-effect terms) k.
struct Selection {
  int forest = 0;        // k, the predictor the leaves feed
  int target_form = 0;   // the family's target form for k
  bool exact = false;    // target_form 1: leaf conditionals are exactly normal
  double sigma_mu = 1.0; // prior standard deviation of a leaf value
  bool soft = false;     // cells carry gate weights (no exponential closed forms)
};

// How the family is evaluated; the defaults are the fast exact paths.
struct EvalSwitches {
  bool block_eval = false;          // one family call per cell
  bool exact_quadratic = true;      // closed-form leaf targets where they apply
  bool generic_accumulate = false;  // own loops instead of the family's accumulators
};

class Context {
public:
  // Block mode also when the family asks for it.
  Context(Family& family, arma::mat& eta, const EvalSwitches& switches = EvalSwitches());
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // ---- What is being updated
  void select_forest(int k, const Hypers& hypers);
  void select(const Selection& selection) { sel_ = selection; }
  const Selection& selection() const { return sel_; }
  int forest() const { return sel_.forest; }
  int target_form() const { return sel_.target_form; }
  bool exact() const { return sel_.exact; }
  double sigma_mu() const { return sel_.sigma_mu; }
  void set_sigma_mu(double sigma) { sel_.sigma_mu = sigma; }
  // Normal log density of a leaf value under its prior, and 1 / sigma_mu^2,
  // the information the prior adds.
  double log_prior(double x) const;
  double prior_precision() const { return 1.0 / (sel_.sigma_mu * sel_.sigma_mu); }

  // ---- How the family is evaluated
  const EvalSwitches& switches() const { return switches_; }
  // Exactly these switches (block mode is not widened to the family's wish).
  void set_switches(const EvalSwitches& switches) { switches_ = switches; }
  bool closed_forms() const { return switches_.exact_quadratic; }

  Family& family() const { return *family_; }
  arma::mat& eta() const { return *eta_; }
  int num_predictors() const { return K_; }
  // Predictor k of every observation, as a strided row of eta.
  EtaRow eta_row(int k) const { return EtaRow::of(*eta_, K_, k); }

  // ---- Bases: predictor k of a cell's observations with the cell's own
  // value (or a node's two leaf children's) taken out.
  void make_base(const Cell* cell, std::vector<double>& base);
  void make_base_children(const Node* node, std::vector<double>& base,
                          std::vector<double>& left_w, std::vector<double>& right_w);

  // ---- One leaf value x (prior included); the _at forms move a cell that
  // currently holds `current` to x within the current predictors.
  double log_f(const Cell* cell, const std::vector<double>& base, double x);
  void score_info(const Cell* cell, const std::vector<double>& base, double x,
                  double& g, double& h);
  void score_info_at(const Cell* cell, double current, double x, double& g, double& h);
  void log_f_score_info(const Cell* cell, const std::vector<double>& base, double x,
                        double& lf, double& g, double& h);
  void log_f_score_info_at(const Cell* cell, double current, double x,
                           double& lf, double& g, double& h);
  // g and h of log_f_score_info_at at the cell's current value x, the same
  // numbers, without the log-likelihood and prior a leaf draw never reads.
  void score_info_here(const Cell* cell, double x, double& g, double& h);
  void log_f_pair(const Cell* cell, const std::vector<double>& base, double a,
                  double b, double& la, double& lb);
  void log_f_pair_at(const Cell* cell, double current, double a, double b,
                     double& la, double& lb);

  // ---- Two sibling leaf values over their parent's observations: a left,
  // b right, entry j weighted left_w[j] and right_w[j].
  double log_f2(const Cell* cell, const std::vector<double>& base,
                const std::vector<double>& left_w, const std::vector<double>& right_w,
                double a, double b);
  void score_info2(const Cell* cell, const std::vector<double>& base,
                   const std::vector<double>& left_w, const std::vector<double>& right_w,
                   double a, double b, double g[2], double H[3]);
  void log_f_score_info2(const Cell* cell, const std::vector<double>& base,
                         const std::vector<double>& left_w,
                         const std::vector<double>& right_w, double a, double b,
                         double& lf, double g[2], double H[3]);

  // log_f_score_info2 at a = b = 0 for two pairs of shares over one base,
  // in one pass where the family allows: the same numbers.
  void log_f_score_info2_twice(const Cell* cell, const std::vector<double>& base,
                               const std::vector<double>& left_w,
                               const std::vector<double>& right_w,
                               const std::vector<double>& other_left_w,
                               const std::vector<double>& other_right_w, double& lf,
                               double g[2], double H[3], double& other_lf,
                               double other_g[2], double other_H[3]);

  // ---- Working vectors of the moves
  MoveWorkspace& workspace() { return work_; }

private:
  // Packed rows of block mode: row r holds K values at r * K.
  struct Buffers {
    std::vector<double> unit_row;  // scratch row of unit mode
    std::vector<double> rows;
    std::vector<double> values;
    std::vector<double> scores, infos;
    std::vector<int> pair_index;   // a support written twice
  };

  Family* family_;
  arma::mat* eta_;
  int K_;
  Selection sel_;
  EvalSwitches switches_;
  Buffers buf_;
  MoveWorkspace work_;

  // Support indices must stay below this to address eta and the weights.
  std::size_t index_limit() const;
  int checked_size(const Cell* cell) const;
  void reserve(int m, int copies);
  template <class Value>
  void pack(const Cell* cell, int m, int offset, Value value);
  template <class Value>
  double log_f_of(const Cell* cell, int m, Value value, double prior);
  template <class Value>
  void log_f_pair_of(const Cell* cell, int m, Value first, Value second, double& la,
                     double& lb);
  template <class Value, class Add>
  void add_scores(const Cell* cell, int m, Value value, Add add);
  template <class Value, class Add>
  double generic_sums(const Cell* cell, int m, Value value, Add add);
  template <class Add>
  double generic_packed_sums(const Cell* cell, int m, Add add);

  // Likelihood sums over a cell's m observations (no prior terms): through
  // the family's accumulators unless generic_accumulate asks for the
  // context's own loops.
  void accumulate1(const Cell* cell, int m, double& ll, double& g, double& h);
  void accumulate1_from(const Cell* cell, int m, const std::vector<double>& base,
                        double x, double& ll, double& g, double& h);
  void accumulate1_at(const Cell* cell, int m, double delta, double& ll, double& g,
                      double& h);
  void accumulate2(const Cell* cell, int m, const std::vector<double>& left_w,
                   const std::vector<double>& right_w, double& ll, double g[2],
                   double H[3]);
  void accumulate2_from(const Cell* cell, int m, const std::vector<double>& base,
                        const std::vector<double>& left_w,
                        const std::vector<double>& right_w, double a, double b,
                        double& ll, double g[2], double H[3]);
};

}  // namespace sylvanix

#endif
