/*
 * Computes a family's log-likelihood, score and information over one cell's observations for a
 * candidate value of one leaf, or of two sibling leaves, with the normal leaf prior added, for the
 * leaf updates. A Context keeps pointers to the family and to eta (K rows, one column per
 * observation) and scratch buffers reused from call to call. select_forest sets the component k,
 * the prior scale and the target form, and must run before a forest's updates. Rows come either
 * from a base (eta's component k minus the cell's current contribution, built by make_base or
 * make_base_children) or from eta shifted by the change from the current value. The switches
 * choose whether packed rows go to the family's block calls, to the family's accumulators, or to
 * the context's generic loops.
 */
#include "sampler/context.h"

#include <algorithm>

#include "families/concrete.h"
#include "sampler/gate.h"
#include "sampler/hypers.h"

namespace sylvanix {

// The per-entry values of component k, the multipliers and the row sources
// are the families' own (families/concrete.h), so that every route builds
// its rows with the same arithmetic.
using block_sums::FromBase1;
using block_sums::FromBase2;
using block_sums::PackedRows;
using block_sums::ShiftBy;
using block_sums::with_matrix_rows;
using block_sums::with_multipliers;

namespace {

// Soft-gate multipliers of a cell's entries, or null for weight 1 each.
inline const double* multipliers(const Cell* cell) {
  return cell->weights.empty() ? nullptr : cell->weights.data();
}

// Writes column i with component k = v into a packed row.
inline void put_row(double* dst, const double* col, int K, int k, double v) {
  // With one component the row is just the value, so no copy is made; otherwise the other
  // components come unchanged from eta's column.
  if (K == 1) {
    dst[0] = v;
    return;
  }
  std::copy(col, col + K, dst);
  dst[k] = v;
}

// Score and information weighted for one leaf value, or for two siblings.
template <class Mult>
struct Add1 {
  Mult x;
  double* g;
  double* h;
  // Observation j's predictor holds x(j) times the leaf value, so by the chain rule its score is
  // scaled by x(j) and its information by x(j) squared.
  void operator()(int j, double s, double hi) const {
    const double xj = x(j);
    *g += xj * s;
    *h += xj * xj * hi;
  }
};

struct Add2 {
  const double* lw;
  const double* rw;
  double* g;
  double* H;
  // Predictor j depends on the two leaves through lw[j] a + rw[j] b, so each weight scales the
  // score, and H keeps the symmetric 2x2 information as its upper triangle (00, 01, 11).
  void operator()(int j, double s, double hi) const {
    g[0] += lw[j] * s;
    g[1] += rw[j] * s;
    H[0] += lw[j] * lw[j] * hi;
    H[1] += lw[j] * rw[j] * hi;
    H[2] += rw[j] * rw[j] * hi;
  }
};

// Gradient and information of two independent normal priors of precision prec at (a, b); the
// priors have no cross term, so H[1] starts at 0.
inline void prior2(double prec, double a, double b, double g[2], double H[3]) {
  g[0] = -a * prec;
  g[1] = -b * prec;
  H[0] = prec;
  H[1] = 0.0;
  H[2] = prec;
}

}  // namespace

// The family and eta are held by pointer, so both must outlive the context. Block evaluation is on
// when the caller asks for it or the family wants it. The scratch row has one slot per component,
// and a negative count gives an empty row.
Context::Context(Family& family, arma::mat& eta, const EvalSwitches& switches)
    : family_(&family), eta_(&eta), K_(family.num_predictors), switches_(switches) {
  // Until select_forest runs, the target form is the one for component 0.
  sel_.target_form = family.target_form(0);
  sel_.exact = sel_.target_form == 1;
  switches_.block_eval = switches.block_eval || family.wants_block();
  buf_.unit_row.assign(static_cast<std::size_t>(std::max(K_, 0)), 0.0);
}

// Must run before a forest's evaluations, because every loop writes component k and checked_size
// rejects a forest outside 0..K-1. The prior scale and the soft flag are copied, so a later change
// to hypers takes effect only at the next call.
void Context::select_forest(int k, const Hypers& hypers) {
  sel_.forest = k;
  sel_.target_form = family_->target_form(k);
  sel_.exact = sel_.target_form == 1;
  sel_.sigma_mu = hypers.sigma_mu;
  sel_.soft = hypers.soft;
}

// Log density of N(0, sigma_mu^2) at x, with the normalising constant.
double Context::log_prior(double x) const { return R::dnorm(x, 0.0, sel_.sigma_mu, 1); }

// Observations from this index on are outside eta or the weights.
std::size_t Context::index_limit() const {
  return std::min<std::size_t>(eta_->n_cols, family_->w.n_elem);
}

// Every index of the support must address eta and the weights. The context's
// own loops check each index as they read it, and the family's accumulators
// check it against the weights, which covers eta as well unless eta has
// fewer columns than there are weights: only then is the whole support
// scanned here.
int Context::checked_size(const Cell* cell) const {
  const std::vector<int>& s = cell->support;
  if (s.empty()) return 0;
  // A nonempty cell also needs eta to have exactly K rows and a selected forest in 0..K-1; an
  // empty cell skips every check and gives 0.
  if (eta_->n_rows != static_cast<arma::uword>(K_) || sel_.forest < 0 || sel_.forest >= K_) {
    index_out_of_bounds();
  }
  if (eta_->n_cols < family_->w.n_elem) {
    // One scan finds both extremes; for example, support {3, 7} against 5 columns fails on 7.
    const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
    if (*lo < 0 || static_cast<arma::uword>(*hi) >= eta_->n_cols) index_out_of_bounds();
  }
  return static_cast<int>(s.size());
}

// ---- Loops -----------------------------------------------------------------
// Every operation is one of a few loops over the cell's entries; what varies
// is the value of component k (from a base, or shifted from eta), where the
// rows live (packed for the family's block calls, or one scratch row) and
// how scores are weighted (one value, or the two children's weights).

void Context::reserve(int m, int copies) {
  // Sizes the buffers for copies blocks of m rows each (two for a paired evaluation). resize keeps
  // earlier capacity, so repeated calls of the same size do not allocate.
  const std::size_t rows = static_cast<std::size_t>(m) * copies;
  buf_.rows.resize(rows * K_);
  buf_.values.resize(rows);
  buf_.scores.resize(rows);
  buf_.infos.resize(rows);
}

template <class Value>
void Context::pack(const Cell* cell, int m, int offset, Value value) {
  const int K = K_;
  const int* idx = cell->support.data();
  double* rows = buf_.rows.data() + static_cast<std::size_t>(offset) * K;
  const std::size_t limit = index_limit();
  for (int j = 0; j < m; ++j) {
    if (static_cast<std::size_t>(idx[j]) >= limit) index_out_of_bounds();
    const double* col = eta_->memptr() + static_cast<std::size_t>(idx[j]) * K;
    put_row(rows + static_cast<std::size_t>(j) * K, col, K, sel_.forest, value(j, col));
  }
}

// One log_f value in either route: prior term first, then the observations
// in support order (zero weights skipped).
template <class Value>
double Context::log_f_of(const Cell* cell, int m, Value value, double prior) {
  // An empty cell contributes only the prior.
  if (m == 0) return prior;
  const int* idx = cell->support.data();
  // Block route: rows are packed and the family returns one term per entry, and these are added as
  // returned, with no weight applied here.
  if (switches_.block_eval) {
    reserve(m, 1);
    pack(cell, m, 0, value);
    family_->logdens_block(idx, m, buf_.rows.data(), buf_.values.data());
    for (int j = 0; j < m; ++j) prior += buf_.values[j];
    return prior;
  }
  double total = prior;
  // Row route: rows are built in the shared scratch row, the weight multiplies each unit term, and
  // zero-weight observations never reach logdens_unit.
  with_matrix_rows(*eta_, buf_.unit_row.data(), K_, sel_.forest, value, [&](auto rows) {
    for (int j = 0; j < m; ++j) {
      const int i = idx[j];
      const double w = family_->w(i);
      if (w == 0.0) continue;
      total += w * family_->logdens_unit(i, rows(j, i));
    }
  });
  return total;
}

// Two values on the same observations in one pass (or one block call).
template <class Value>
void Context::log_f_pair_of(const Cell* cell, int m, Value first, Value second,
                            double& la, double& lb) {
  // la and lb are added to, not set, so callers seed them with the prior terms first.
  if (m == 0) return;
  if (switches_.block_eval) {
    reserve(m, 2);
    pack(cell, m, 0, first);
    pack(cell, m, m, second);
    const std::vector<int>& s = cell->support;
    // The support is listed twice so that one block call of 2m rows treats entry j and entry m + j
    // as the same observation; the first m values go to la and the rest to lb.
    buf_.pair_index.resize(2 * s.size());
    std::copy(s.begin(), s.end(), buf_.pair_index.begin());
    std::copy(s.begin(), s.end(), buf_.pair_index.begin() + s.size());
    family_->logdens_block(buf_.pair_index.data(), 2 * m, buf_.rows.data(),
                           buf_.values.data());
    for (int j = 0; j < m; ++j) la += buf_.values[j];
    for (int j = m; j < 2 * m; ++j) lb += buf_.values[j];
    return;
  }
  const int* idx = cell->support.data();
  double* scratch = buf_.unit_row.data();
  // Both row sources get the same scratch row; within one entry the first value's row is used
  // fully before the second's is asked for.
  with_matrix_rows(*eta_, scratch, K_, sel_.forest, first, [&](auto rows_a) {
    with_matrix_rows(*eta_, scratch, K_, sel_.forest, second, [&](auto rows_b) {
      for (int j = 0; j < m; ++j) {
        const int i = idx[j];
        const double w = family_->w(i);
        if (w == 0.0) continue;
        la += w * family_->logdens_unit(i, rows_a(j, i));
        lb += w * family_->logdens_unit(i, rows_b(j, i));
      }
    });
  });
}

// Weighted, clamped scores and informations added in support order.
template <class Value, class Add>
void Context::add_scores(const Cell* cell, int m, Value value, Add add) {
  if (m == 0) return;
  const int* idx = cell->support.data();
  const int k = sel_.forest;
  if (switches_.block_eval) {
    reserve(m, 1);
    pack(cell, m, 0, value);
    // The family fills one score and information per packed row for component k, and add folds
    // each one into the totals with the entry's multiplier.
    family_->score_info_block(idx, m, buf_.rows.data(), k, buf_.scores.data(),
                              buf_.infos.data());
    for (int j = 0; j < m; ++j) add(j, buf_.scores[j], buf_.infos[j]);
    return;
  }
  with_matrix_rows(*eta_, buf_.unit_row.data(), K_, k, value, [&](auto rows) {
    for (int j = 0; j < m; ++j) {
      double s, hi;
      // No zero-weight skip here, unlike log_f_of, because score_info is the family's weighted
      // form.
      family_->score_info(idx[j], rows(j, idx[j]), k, &s, &hi);
      add(j, s, hi);
    }
  });
}

namespace {

// The context's own accumulator loop: scores added, log-likelihood returned.
template <class RowOf, class Add>
double own_sums(const Family& family, const int* idx, int m, int k, RowOf row_of, Add add) {
  // Every entry's score is added, while its log-likelihood term is weighted and skipped at weight
  // 0, as in log_f_of's row route.
  double ll = 0.0;
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double* row = row_of(j, i);
    double s, hi;
    family.score_info(i, row, k, &s, &hi);
    add(j, s, hi);
    const double w = family.w(i);
    if (w != 0.0) ll += w * family.logdens_unit(i, row);
  }
  return ll;
}

}  // namespace

// Over rows built from eta with component k = value.
template <class Value, class Add>
double Context::generic_sums(const Cell* cell, int m, Value value, Add add) {
  if (m == 0) return 0.0;
  double ll = 0.0;
  with_matrix_rows(*eta_, buf_.unit_row.data(), K_, sel_.forest, value, [&](auto rows) {
    ll = own_sums(*family_, cell->support.data(), m, sel_.forest, rows, add);
  });
  return ll;
}

// Over the packed rows.
template <class Add>
double Context::generic_packed_sums(const Cell* cell, int m, Add add) {
  // Reads the rows pack() last wrote, so it holds only right after this cell was packed with the
  // same m.
  return own_sums(*family_, cell->support.data(), m, sel_.forest,
                  PackedRows{buf_.rows.data(), K_}, add);
}

// ---- Bases -----------------------------------------------------------------

// Both bases read eta through a local pointer and the cell's values through
// locals: writes to the output vectors could otherwise alias them and force
// a reload per entry.
void Context::make_base(const Cell* cell, std::vector<double>& out) {
  // Base b_j is eta's component k for entry j minus the cell's current contribution, so adding a
  // candidate's contribution back rebuilds the predictor; for example, eta 2.5, multiplier 0.4 and
  // mu 1.0 give b = 2.1.
  const int m = checked_size(cell);
  out.resize(m);
  const int* idx = cell->support.data();
  const double* xw = multipliers(cell);
  const double mu = cell->mu;
  const std::size_t limit = index_limit();
  const std::size_t K = static_cast<std::size_t>(K_);
  // row points at component k of observation 0; in column-major storage, observation i's component
  // k is at row[i * K].
  const double* row = eta_->memptr() + sel_.forest;
  double* dst = out.data();
  const auto bases = [&](auto shift_of) {
    for (int j = 0; j < m; ++j) {
      const std::size_t i = static_cast<std::size_t>(idx[j]);
      if (i >= limit) index_out_of_bounds();
      dst[j] = row[i * K] - shift_of(j);
    }
  };
  // The kind of multiplier is chosen once, so the per-entry loop does not test it.
  if (xw != nullptr) {
    bases([xw, mu](int j) { return xw[j] * mu; });
  } else {
    bases([mu](int) { return mu; });
  }
}

// Like make_base for a split node: it also gives each entry's weights toward the left and right
// child and removes both children's current contributions from the base.
void Context::make_base_children(const Node* node, std::vector<double>& out,
                                 std::vector<double>& lw, std::vector<double>& rw) {
  const int m = checked_size(node);
  out.resize(m);
  lw.resize(m);
  rw.resize(m);
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  const double mu_left = node->left->mu;
  const double mu_right = node->right->mu;
  const std::size_t limit = index_limit();
  const std::size_t K = static_cast<std::size_t>(K_);
  const double* row = eta_->memptr() + sel_.forest;
  double* dst = out.data();
  double* left = lw.data();
  double* right = rw.data();
  const GateEval gate_of(node);
  // Fast path for multipliers of 1 when the gate sends each entry wholly to one side: the shares
  // are read from a table instead of being multiplied.
  if (xw == nullptr && gate_of.routes_whole()) {
    // Weights 1 and shares 0 or 1: g * 1 = g and 1 - g is the other share.
    gate_of.each_side(idx, m, [&](std::size_t j, bool goes_left) {
      const std::size_t i = static_cast<std::size_t>(idx[j]);
      if (i >= limit) index_out_of_bounds();
      const double l = side_weight[goes_left];
      const double r = side_weight[!goes_left];
      left[j] = l;
      right[j] = r;
      dst[j] = row[i * K] - l * mu_left - r * mu_right;
    });
    return;
  }
  // One loop for each kind of weights, so that none tests which per entry.
  const auto bases = [&](auto weight_of) {
    gate_of.each(idx, m, [&](std::size_t j, double g) {
      const std::size_t i = static_cast<std::size_t>(idx[j]);
      if (i >= limit) index_out_of_bounds();
      const double x = weight_of(j);
      // The entry's multiplier x is split as g x to the left and the rest to the right; for
      // example, x = 0.8 and g = 0.25 give l = 0.2 and r = 0.6.
      const double l = g * x;
      const double r = x - l;
      left[j] = l;
      right[j] = r;
      dst[j] = row[i * K] - l * mu_left - r * mu_right;
    });
  };
  if (xw != nullptr) {
    bases([xw](std::size_t j) { return xw[j]; });
  } else {
    bases([](std::size_t) { return 1.0; });
  }
}

// ---- One leaf value --------------------------------------------------------

double Context::log_f(const Cell* cell, const std::vector<double>& b, double x) {
  // b must be the base make_base built for this cell from the current eta, because its entries
  // match the support by position.
  const int m = checked_size(cell);
  double out = 0.0;
  with_multipliers(multipliers(cell), [&](auto mult) {
    using Mult = decltype(mult);
    out = log_f_of(cell, m, FromBase1<Mult>{mult, b.data(), x}, log_prior(x));
  });
  return out;
}

void Context::score_info(const Cell* cell, const std::vector<double>& b, double x,
                         double& g, double& h) {
  const int m = checked_size(cell);
  // The prior's gradient -x prec and information prec seed g and h, and the cell's terms are added
  // on top; for example, prec 4 and x 0.5 start g at -2 and h at 4.
  const double prec = prior_precision();
  g = -x * prec;
  h = prec;
  with_multipliers(multipliers(cell), [&](auto mult) {
    using Mult = decltype(mult);
    add_scores(cell, m, FromBase1<Mult>{mult, b.data(), x}, Add1<Mult>{mult, &g, &h});
  });
}

// Needs no base: rows are eta's own with component k moved by the multiplier times x - current, so
// eta must already hold the cell's contribution at value current.
void Context::score_info_at(const Cell* cell, double current, double x, double& g,
                            double& h) {
  const int m = checked_size(cell);
  const double prec = prior_precision();
  g = -x * prec;
  h = prec;
  with_multipliers(multipliers(cell), [&](auto mult) {
    using Mult = decltype(mult);
    add_scores(cell, m, ShiftBy<Mult>{mult, x - current, sel_.forest},
               Add1<Mult>{mult, &g, &h});
  });
}

void Context::log_f_score_info(const Cell* cell, const std::vector<double>& b,
                               double x, double& lf, double& g, double& h) {
  const int m = checked_size(cell);
  double ll;
  // The block route packs rows for the accumulator to read, while the row route builds them from
  // the base as it goes; the prior's terms are added only after the accumulator call.
  if (switches_.block_eval) {
    reserve(m, 1);
    with_multipliers(multipliers(cell), [&](auto mult) {
      pack(cell, m, 0, FromBase1<decltype(mult)>{mult, b.data(), x});
    });
    accumulate1(cell, m, ll, g, h);
  } else {
    accumulate1_from(cell, m, b, x, ll, g, h);
  }
  const double prec = prior_precision();
  lf = log_prior(x) + ll;
  g -= x * prec;
  h += prec;
}

void Context::log_f_score_info_at(const Cell* cell, double current, double x,
                                  double& lf, double& g, double& h) {
  const int m = checked_size(cell);
  const double delta = x - current;
  double ll;
  if (switches_.block_eval) {
    reserve(m, 1);
    with_multipliers(multipliers(cell), [&](auto mult) {
      pack(cell, m, 0, ShiftBy<decltype(mult)>{mult, delta, sel_.forest});
    });
    accumulate1(cell, m, ll, g, h);
  } else {
    accumulate1_at(cell, m, delta, ll, g, h);
  }
  const double prec = prior_precision();
  lf = log_prior(x) + ll;
  g -= x * prec;
  h += prec;
}

// Score and information at the value eta already holds. Block or generic evaluation reuses
// log_f_score_info_at with zero shift and drops lf; otherwise the family reads eta directly with
// shift 0.0, and the prior is added after.
void Context::score_info_here(const Cell* cell, double x, double& g, double& h) {
  if (switches_.block_eval || switches_.generic_accumulate) {
    double lf;
    log_f_score_info_at(cell, x, x, lf, g, h);
    return;
  }
  const int m = checked_size(cell);
  family_->score_info1_at(cell->support.data(), multipliers(cell), m, *eta_, sel_.forest,
                          0.0, &g, &h);
  const double prec = prior_precision();
  g -= x * prec;
  h += prec;
}

// Two candidate values on the same base in one pass; la and lb start at their own priors.
void Context::log_f_pair(const Cell* cell, const std::vector<double>& b, double a,
                         double bb, double& la, double& lb) {
  const int m = checked_size(cell);
  la = log_prior(a);
  lb = log_prior(bb);
  with_multipliers(multipliers(cell), [&](auto mult) {
    using Mult = decltype(mult);
    log_f_pair_of(cell, m, FromBase1<Mult>{mult, b.data(), a},
                  FromBase1<Mult>{mult, b.data(), bb}, la, lb);
  });
}

void Context::log_f_pair_at(const Cell* cell, double current, double a, double b,
                            double& la, double& lb) {
  const int m = checked_size(cell);
  la = log_prior(a);
  lb = log_prior(b);
  with_multipliers(multipliers(cell), [&](auto mult) {
    using Mult = decltype(mult);
    log_f_pair_of(cell, m, ShiftBy<Mult>{mult, a - current, sel_.forest},
                  ShiftBy<Mult>{mult, b - current, sel_.forest}, la, lb);
  });
}

// ---- Two sibling leaf values -----------------------------------------------

double Context::log_f2(const Cell* cell, const std::vector<double>& b,
                       const std::vector<double>& lw, const std::vector<double>& rw,
                       double a, double bb) {
  // Sibling values (a, bb) from the node's base and child weights; each leaf adds its own prior
  // term.
  const int m = checked_size(cell);
  return log_f_of(cell, m, FromBase2{lw.data(), rw.data(), b.data(), a, bb},
                  log_prior(a) + log_prior(bb));
}

void Context::score_info2(const Cell* cell, const std::vector<double>& b,
                          const std::vector<double>& lw, const std::vector<double>& rw,
                          double a, double bb, double g[2], double H[3]) {
  const int m = checked_size(cell);
  // prior2 overwrites g and H with the prior terms, and the scores are then added to them.
  prior2(prior_precision(), a, bb, g, H);
  add_scores(cell, m, FromBase2{lw.data(), rw.data(), b.data(), a, bb},
             Add2{lw.data(), rw.data(), g, H});
}

void Context::log_f_score_info2(const Cell* cell, const std::vector<double>& b,
                                const std::vector<double>& lw,
                                const std::vector<double>& rw, double a, double bb,
                                double& lf, double g[2], double H[3]) {
  const int m = checked_size(cell);
  prior2(prior_precision(), a, bb, g, H);
  double ll;
  if (switches_.block_eval) {
    reserve(m, 1);
    pack(cell, m, 0, FromBase2{lw.data(), rw.data(), b.data(), a, bb});
    accumulate2(cell, m, lw, rw, ll, g, H);
  } else {
    accumulate2_from(cell, m, b, lw, rw, a, bb, ll, g, H);
  }
  lf = ll + log_prior(a) + log_prior(bb);
}

// Evaluates two weightings of the same node, (lw, rw) and (olw, orw), always at leaf values 0 and
// 0. The family route returns one log-likelihood, which other_lf copies. That value fits both
// because, at zero leaf values, the rows equal the base whatever the weights.
void Context::log_f_score_info2_twice(const Cell* cell, const std::vector<double>& b,
                                      const std::vector<double>& lw,
                                      const std::vector<double>& rw,
                                      const std::vector<double>& olw,
                                      const std::vector<double>& orw, double& lf,
                                      double g[2], double H[3], double& other_lf,
                                      double other_g[2], double other_H[3]) {
  if (switches_.block_eval || switches_.generic_accumulate) {
    log_f_score_info2(cell, b, lw, rw, 0.0, 0.0, lf, g, H);
    log_f_score_info2(cell, b, olw, orw, 0.0, 0.0, other_lf, other_g, other_H);
    return;
  }
  const int m = checked_size(cell);
  const double prec = prior_precision();
  prior2(prec, 0.0, 0.0, g, H);
  prior2(prec, 0.0, 0.0, other_g, other_H);
  double ll;
  family_->accumulate2_twice_from(cell->support.data(), lw.data(), rw.data(), olw.data(),
                                  orw.data(), m, *eta_, b.data(), sel_.forest, &ll, g, H,
                                  other_g, other_H);
  lf = ll + log_prior(0.0) + log_prior(0.0);
  other_lf = lf;
}

// ---- Accumulators ----------------------------------------------------------
// The context's own loops run only with generic_accumulate; they use the
// family's weighted, clamped score_info, so they match the accumulators.

void Context::accumulate1(const Cell* cell, int m, double& ll, double& g, double& h) {
  // Reads the packed rows, so the caller packs first, as log_f_score_info does.
  const int* idx = cell->support.data();
  const double* xw = multipliers(cell);
  if (!switches_.generic_accumulate) {
    family_->accumulate1(idx, xw, m, buf_.rows.data(), sel_.forest, &ll, &g, &h);
    return;
  }
  // The generic loop adds into g and h, so both are zeroed first, and the prior is added by the
  // caller afterwards.
  g = h = 0.0;
  with_multipliers(xw, [&](auto mult) {
    ll = generic_packed_sums(cell, m, Add1<decltype(mult)>{mult, &g, &h});
  });
}

void Context::accumulate1_from(const Cell* cell, int m, const std::vector<double>& b,
                               double x, double& ll, double& g, double& h) {
  const int* idx = cell->support.data();
  const double* xw = multipliers(cell);
  if (!switches_.generic_accumulate) {
    family_->accumulate1_from(idx, xw, m, *eta_, b.data(), x, sel_.forest, &ll, &g, &h);
    return;
  }
  g = h = 0.0;
  with_multipliers(xw, [&](auto mult) {
    using Mult = decltype(mult);
    ll = generic_sums(cell, m, FromBase1<Mult>{mult, b.data(), x}, Add1<Mult>{mult, &g, &h});
  });
}

void Context::accumulate1_at(const Cell* cell, int m, double delta, double& ll,
                             double& g, double& h) {
  const int* idx = cell->support.data();
  const double* xw = multipliers(cell);
  if (!switches_.generic_accumulate) {
    family_->accumulate1_at(idx, xw, m, *eta_, sel_.forest, delta, &ll, &g, &h);
    return;
  }
  g = h = 0.0;
  with_multipliers(xw, [&](auto mult) {
    using Mult = decltype(mult);
    ll = generic_sums(cell, m, ShiftBy<Mult>{mult, delta, sel_.forest},
                      Add1<Mult>{mult, &g, &h});
  });
}

void Context::accumulate2(const Cell* cell, int m, const std::vector<double>& lw,
                          const std::vector<double>& rw, double& ll, double g[2],
                          double H[3]) {
  // Unlike accumulate1, g and H arrive already holding prior2's terms, and the scores go on top of
  // them.
  if (!switches_.generic_accumulate) {
    family_->accumulate2(cell->support.data(), lw.data(), rw.data(), m, buf_.rows.data(),
                         sel_.forest, &ll, g, H);
    return;
  }
  // g and H are not zeroed here, because they keep the prior terms the caller seeded.
  ll = generic_packed_sums(cell, m, Add2{lw.data(), rw.data(), g, H});
}

void Context::accumulate2_from(const Cell* cell, int m, const std::vector<double>& b,
                               const std::vector<double>& lw,
                               const std::vector<double>& rw, double a, double bb,
                               double& ll, double g[2], double H[3]) {
  // Same as accumulate2, but the rows are built from the base and the leaf values (a, bb) as it
  // goes instead of being read from the packed buffer.
  if (!switches_.generic_accumulate) {
    family_->accumulate2_from(cell->support.data(), lw.data(), rw.data(), m, *eta_,
                              b.data(), a, bb, sel_.forest, &ll, g, H);
    return;
  }
  ll = generic_sums(cell, m, FromBase2{lw.data(), rw.data(), b.data(), a, bb},
                    Add2{lw.data(), rw.data(), g, H});
}

}  // namespace sylvanix
