#include "sampler/context.h"

#include <algorithm>

#include "sampler/gate.h"
#include "sampler/hypers.h"
#include "sampler/tree.h"

namespace sylvanix {

namespace {

// Soft-gate multipliers of a node's entries, or null for weight 1 each.
inline const double* multipliers(const Node* node) {
  return node->weights.empty() ? nullptr : node->weights.data();
}

inline double multiplier(const double* x, int j) { return x ? x[j] : 1.0; }

}  // namespace

Context::Context(Family* family, arma::mat* eta, bool block_eval)
    : family(family),
      eta(eta),
      num_predictors(family->num_predictors),
      forest(0),
      sigma_mu(1.0),
      target_form(family->target_form(0)),
      exact(target_form == 1),
      exact_quadratic(true),
      generic_accumulate(false),
      block_eval(block_eval || family->wants_block()),
      unit_row(static_cast<std::size_t>(std::max(num_predictors, 0)), 0.0) {}

void Context::select_forest(int k, const Hypers& hypers) {
  forest = k;
  target_form = family->target_form(k);
  exact = target_form == 1;
  sigma_mu = hypers.sigma_mu;
}

double Context::log_prior(double x) const { return R::dnorm(x, 0.0, sigma_mu, 1); }

// Observations from this index on are outside eta or the weights.
std::size_t Context::index_limit() const {
  return std::min<std::size_t>(eta->n_cols, family->w.n_elem);
}

// Every index of the support must address eta and the weights. The context's
// own loops check each index against index_limit() as they read it, and the
// family's accumulators check it against the weights, which covers eta as
// well unless eta has fewer columns than there are weights: only then is the
// whole support scanned here.
int Context::checked_size(const Node* node) const {
  const std::vector<int>& s = node->support;
  if (s.empty()) return 0;
  if (eta->n_rows != static_cast<arma::uword>(num_predictors) || forest < 0 ||
      forest >= num_predictors) {
    index_out_of_bounds();
  }
  if (eta->n_cols < family->w.n_elem) {
    const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
    if (*lo < 0 || static_cast<arma::uword>(*hi) >= eta->n_cols) index_out_of_bounds();
  }
  return static_cast<int>(s.size());
}

// ---- Row sources and sums -----------------------------------------------
// Every operation is one of a few loops over the node's entries; what varies
// is the value of component k (from a base, or shifted from eta), where the
// rows live (packed for the family's block calls, or one scratch row) and
// how scores are weighted (one value, or the two children's weights).

namespace {

struct FromBase1 {  // base[j] + x_j * v
  const double* base;
  const double* x;
  double v;
  double operator()(int j, const double*) const { return base[j] + multiplier(x, j) * v; }
};

struct ShiftedBy {  // eta(k, i_j) + x_j * delta
  const double* x;
  double delta;
  int k;
  double operator()(int j, const double* col) const {
    return col[k] + multiplier(x, j) * delta;
  }
};

struct FromBase2 {  // base[j] + a_w[j] * a + b_w[j] * b
  const double* base;
  const double* a_w;
  const double* b_w;
  double a, b;
  double operator()(int j, const double*) const {
    return base[j] + a_w[j] * a + b_w[j] * b;
  }
};

// Writes column i with component k = v into a packed row.
inline void put_row(double* dst, const double* col, int K, int k, double v) {
  if (K == 1) {
    dst[0] = v;
    return;
  }
  std::copy(col, col + K, dst);
  dst[k] = v;
}

struct PackedRows {
  const double* rows;
  int K;
  const double* operator()(int j, int) const {
    return rows + static_cast<std::size_t>(j) * K;
  }
};

// Column i copied into the context's scratch row, component k replaced.
template <class Value>
struct UnitRows {
  Context& c;
  Value value;
  std::size_t limit;
  const double* operator()(int j, int i) const {
    if (static_cast<std::size_t>(i) >= limit) index_out_of_bounds();
    const int K = c.num_predictors;
    const double* col = c.eta->memptr() + static_cast<std::size_t>(i) * K;
    std::copy(col, col + K, c.unit_row.begin());
    c.unit_row[c.forest] = value(j, col);
    return c.unit_row.data();
  }
};

template <class Value>
UnitRows<Value> unit_rows(Context& c, Value value) {
  return UnitRows<Value>{c, value, c.index_limit()};
}

// Score and information weighted for one leaf value, or for two siblings.
struct Add1 {
  const double* x;
  double* g;
  double* h;
  void operator()(int j, double s, double hi) const {
    const double xj = multiplier(x, j);
    *g += xj * s;
    *h += xj * xj * hi;
  }
};

struct Add2 {
  const double* lw;
  const double* rw;
  double* g;
  double* H;
  void operator()(int j, double s, double hi) const {
    g[0] += lw[j] * s;
    g[1] += rw[j] * s;
    H[0] += lw[j] * lw[j] * hi;
    H[1] += lw[j] * rw[j] * hi;
    H[2] += rw[j] * rw[j] * hi;
  }
};

template <class Value>
void pack(Context& c, const Node* node, int m, int offset, Value value) {
  const int K = c.num_predictors;
  const int* idx = node->support.data();
  double* rows = c.block_rows.data() + static_cast<std::size_t>(offset) * K;
  const std::size_t limit = c.index_limit();
  for (int j = 0; j < m; ++j) {
    if (static_cast<std::size_t>(idx[j]) >= limit) index_out_of_bounds();
    const double* col = c.eta->memptr() + static_cast<std::size_t>(idx[j]) * K;
    put_row(rows + static_cast<std::size_t>(j) * K, col, K, c.forest, value(j, col));
  }
}

// total + the weighted log densities in support order (unit route).
template <class RowOf>
double add_log_lik(Context& c, const Node* node, int m, RowOf row_of, double total) {
  const int* idx = node->support.data();
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double w = c.family->w(i);
    if (w == 0.0) continue;
    total += w * c.family->logdens_unit(i, row_of(j, i));
  }
  return total;
}

// total + block_values[begin ... begin + m) (block route).
inline double add_block_values(const Context& c, int begin, int m, double total) {
  for (int j = begin; j < begin + m; ++j) total += c.block_values[j];
  return total;
}

// One log_f value in either route: prior term first, then the observations.
template <class Value>
double log_f_of(Context& c, const Node* node, int m, Value value, double prior) {
  if (m == 0) return prior;
  if (!c.block_eval) return add_log_lik(c, node, m, unit_rows(c, value), prior);
  c.reserve(m, 1);
  pack(c, node, m, 0, value);
  c.family->logdens_block(node->support.data(), m, c.block_rows.data(),
                          c.block_values.data());
  return add_block_values(c, 0, m, prior);
}

// Two values on the same observations in one pass (or one block call).
template <class Value>
void log_f_pair_of(Context& c, const Node* node, int m, Value first, Value second,
                   double& la, double& lb) {
  if (m == 0) return;
  if (c.block_eval) {
    c.reserve(m, 2);
    pack(c, node, m, 0, first);
    pack(c, node, m, m, second);
    c.make_pair_idx(node);
    c.family->logdens_block(c.pair_index.data(), 2 * m, c.block_rows.data(),
                            c.block_values.data());
    la = add_block_values(c, 0, m, la);
    lb = add_block_values(c, m, m, lb);
    return;
  }
  const UnitRows<Value> rows = unit_rows(c, first);
  const int* idx = node->support.data();
  const int K = c.num_predictors;
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double w = c.family->w(i);
    if (w == 0.0) continue;
    const double* row = rows(j, i);  // the scratch row, first value in place
    la += w * c.family->logdens_unit(i, row);
    c.unit_row[c.forest] = second(j, c.eta->memptr() + static_cast<std::size_t>(i) * K);
    lb += w * c.family->logdens_unit(i, row);
  }
}

// Weighted, clamped scores and informations added in support order.
template <class Value, class Add>
void add_scores(Context& c, const Node* node, int m, Value value, Add add) {
  if (m == 0) return;
  const int* idx = node->support.data();
  if (c.block_eval) {
    c.reserve(m, 1);
    pack(c, node, m, 0, value);
    c.family->score_info_block(idx, m, c.block_rows.data(), c.forest,
                               c.block_scores.data(), c.block_infos.data());
    for (int j = 0; j < m; ++j) add(j, c.block_scores[j], c.block_infos[j]);
    return;
  }
  const UnitRows<Value> rows = unit_rows(c, value);
  for (int j = 0; j < m; ++j) {
    double s, hi;
    c.family->score_info(idx[j], rows(j, idx[j]), c.forest, &s, &hi);
    add(j, s, hi);
  }
}

// The context's own accumulator loop: scores added, log-likelihood returned.
template <class RowOf, class Add>
double generic_sums(Context& c, const Node* node, int m, RowOf row_of, Add add) {
  const int* idx = node->support.data();
  double ll = 0.0;
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double* row = row_of(j, i);
    double s, hi;
    c.family->score_info(i, row, c.forest, &s, &hi);
    add(j, s, hi);
    const double w = c.family->w(i);
    if (w != 0.0) ll += w * c.family->logdens_unit(i, row);
  }
  return ll;
}

}  // namespace

// ---- Packed rows ---------------------------------------------------------

void Context::reserve(int m, int copies) {
  const std::size_t rows = static_cast<std::size_t>(m) * copies;
  block_rows.resize(rows * num_predictors);
  block_values.resize(rows);
  block_scores.resize(rows);
  block_infos.resize(rows);
}

void Context::fill(const Node* node, const std::vector<double>& b, double x, int offset) {
  pack(*this, node, checked_size(node), offset, FromBase1{b.data(), multipliers(node), x});
}

void Context::fill_at(const Node* node, double delta, int offset) {
  pack(*this, node, checked_size(node), offset, ShiftedBy{multipliers(node), delta, forest});
}

void Context::fill2(const Node* node, const std::vector<double>& b,
                    const std::vector<double>& a_w, const std::vector<double>& b_w,
                    double a, double bb, int offset) {
  pack(*this, node, checked_size(node), offset,
       FromBase2{b.data(), a_w.data(), b_w.data(), a, bb});
}

// ---- Bases ---------------------------------------------------------------

// Both bases read eta through a local pointer and the node's values through
// locals: writes to the output vectors could otherwise alias them and force
// a reload per entry.
void Context::make_base(const Node* node, std::vector<double>& out) {
  const int m = checked_size(node);
  out.resize(m);
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  const double mu = node->mu;
  const std::size_t limit = index_limit();
  const std::size_t K = static_cast<std::size_t>(num_predictors);
  const double* row = eta->memptr() + forest;
  double* dst = out.data();
  for (int j = 0; j < m; ++j) {
    const std::size_t i = static_cast<std::size_t>(idx[j]);
    if (i >= limit) index_out_of_bounds();
    dst[j] = row[i * K] - (xw ? xw[j] * mu : mu);
  }
}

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
  const std::size_t K = static_cast<std::size_t>(num_predictors);
  const double* row = eta->memptr() + forest;
  double* dst = out.data();
  double* left = lw.data();
  double* right = rw.data();
  const GateEval gate_of(node);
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
  gate_of.each(idx, m, [&](std::size_t j, double g) {
    const std::size_t i = static_cast<std::size_t>(idx[j]);
    if (i >= limit) index_out_of_bounds();
    const double x = multiplier(xw, static_cast<int>(j));
    const double l = g * x;
    const double r = x - l;
    left[j] = l;
    right[j] = r;
    dst[j] = row[i * K] - l * mu_left - r * mu_right;
  });
}

void Context::make_pair_idx(const Node* node) {
  const std::vector<int>& s = node->support;
  pair_index.resize(2 * s.size());
  std::copy(s.begin(), s.end(), pair_index.begin());
  std::copy(s.begin(), s.end(), pair_index.begin() + s.size());
}

// ---- One leaf value ------------------------------------------------------

double Context::log_f(const Node* node, const std::vector<double>& b, double x) {
  const int m = checked_size(node);
  return log_f_of(*this, node, m, FromBase1{b.data(), multipliers(node), x}, log_prior(x));
}

void Context::score_info(const Node* node, const std::vector<double>& b, double x,
                         double& g, double& h) {
  const int m = checked_size(node);
  const double prec = prior_precision();
  g = -x * prec;
  h = prec;
  const double* xw = multipliers(node);
  add_scores(*this, node, m, FromBase1{b.data(), xw, x}, Add1{xw, &g, &h});
}

void Context::score_info_at(const Node* node, double current, double x, double& g,
                            double& h) {
  const int m = checked_size(node);
  const double prec = prior_precision();
  g = -x * prec;
  h = prec;
  const double* xw = multipliers(node);
  add_scores(*this, node, m, ShiftedBy{xw, x - current, forest}, Add1{xw, &g, &h});
}

void Context::log_f_score_info(const Node* node, const std::vector<double>& b,
                               double x, double& lf, double& g, double& h) {
  const int m = checked_size(node);
  double ll;
  if (block_eval) {
    reserve(m, 1);
    fill(node, b, x, 0);
    accumulate1(node, m, ll, g, h);
  } else {
    accumulate1_from(node, m, b, x, ll, g, h);
  }
  const double prec = prior_precision();
  lf = log_prior(x) + ll;
  g -= x * prec;
  h += prec;
}

void Context::log_f_score_info_at(const Node* node, double current, double x,
                                  double& lf, double& g, double& h) {
  const int m = checked_size(node);
  const double delta = x - current;
  double ll;
  if (block_eval) {
    reserve(m, 1);
    fill_at(node, delta, 0);
    accumulate1(node, m, ll, g, h);
  } else {
    accumulate1_at(node, m, delta, ll, g, h);
  }
  const double prec = prior_precision();
  lf = log_prior(x) + ll;
  g -= x * prec;
  h += prec;
}

void Context::log_f_pair(const Node* node, const std::vector<double>& b, double a,
                         double bb, double& la, double& lb) {
  const int m = checked_size(node);
  const double* xw = multipliers(node);
  la = log_prior(a);
  lb = log_prior(bb);
  log_f_pair_of(*this, node, m, FromBase1{b.data(), xw, a}, FromBase1{b.data(), xw, bb},
                la, lb);
}

void Context::log_f_pair_at(const Node* node, double current, double a, double b,
                            double& la, double& lb) {
  const int m = checked_size(node);
  const double* xw = multipliers(node);
  la = log_prior(a);
  lb = log_prior(b);
  log_f_pair_of(*this, node, m, ShiftedBy{xw, a - current, forest},
                ShiftedBy{xw, b - current, forest}, la, lb);
}

// ---- Two sibling leaf values ---------------------------------------------

namespace {

inline void prior2(double prec, double a, double b, double g[2], double H[3]) {
  g[0] = -a * prec;
  g[1] = -b * prec;
  H[0] = prec;
  H[1] = 0.0;
  H[2] = prec;
}

}  // namespace

double Context::log_f2(const Node* node, const std::vector<double>& b,
                       const std::vector<double>& lw, const std::vector<double>& rw,
                       double a, double bb) {
  const int m = checked_size(node);
  return log_f_of(*this, node, m, FromBase2{b.data(), lw.data(), rw.data(), a, bb},
                  log_prior(a) + log_prior(bb));
}

void Context::score_info2(const Node* node, const std::vector<double>& b,
                          const std::vector<double>& lw, const std::vector<double>& rw,
                          double a, double bb, double g[2], double H[3]) {
  const int m = checked_size(node);
  prior2(prior_precision(), a, bb, g, H);
  add_scores(*this, node, m, FromBase2{b.data(), lw.data(), rw.data(), a, bb},
             Add2{lw.data(), rw.data(), g, H});
}

void Context::log_f_score_info2(const Node* node, const std::vector<double>& b,
                                const std::vector<double>& lw,
                                const std::vector<double>& rw, double a, double bb,
                                double& lf, double g[2], double H[3]) {
  const int m = checked_size(node);
  prior2(prior_precision(), a, bb, g, H);
  double ll;
  if (block_eval) {
    reserve(m, 1);
    fill2(node, b, lw, rw, a, bb, 0);
    accumulate2(node, m, lw, rw, ll, g, H);
  } else {
    accumulate2_from(node, m, b, lw, rw, a, bb, ll, g, H);
  }
  lf = ll + log_prior(a) + log_prior(bb);
}

// ---- Accumulators ----------------------------------------------------------
// The context's own loops run only with generic_accumulate; they use the
// family's weighted, clamped score_info, so they match the accumulators.

void Context::accumulate1(const Node* node, int m, double& ll, double& g, double& h) {
  checked_size(node);
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  if (!generic_accumulate) {
    family->accumulate1(idx, xw, m, block_rows.data(), forest, &ll, &g, &h);
    return;
  }
  g = h = 0.0;
  ll = generic_sums(*this, node, m, PackedRows{block_rows.data(), num_predictors},
                    Add1{xw, &g, &h});
}

void Context::accumulate1_from(const Node* node, int m, const std::vector<double>& b,
                               double x, double& ll, double& g, double& h) {
  checked_size(node);
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  if (!generic_accumulate) {
    family->accumulate1_from(idx, xw, m, *eta, b.data(), x, forest, &ll, &g, &h);
    return;
  }
  g = h = 0.0;
  ll = generic_sums(*this, node, m, unit_rows(*this, FromBase1{b.data(), xw, x}),
                    Add1{xw, &g, &h});
}

void Context::accumulate1_at(const Node* node, int m, double delta, double& ll,
                             double& g, double& h) {
  checked_size(node);
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  if (!generic_accumulate) {
    family->accumulate1_at(idx, xw, m, *eta, forest, delta, &ll, &g, &h);
    return;
  }
  g = h = 0.0;
  ll = generic_sums(*this, node, m, unit_rows(*this, ShiftedBy{xw, delta, forest}),
                    Add1{xw, &g, &h});
}

void Context::accumulate2(const Node* node, int m, const std::vector<double>& lw,
                          const std::vector<double>& rw, double& ll, double g[2],
                          double H[3]) {
  checked_size(node);
  if (!generic_accumulate) {
    family->accumulate2(node->support.data(), lw.data(), rw.data(), m, block_rows.data(),
                        forest, &ll, g, H);
    return;
  }
  ll = generic_sums(*this, node, m, PackedRows{block_rows.data(), num_predictors},
                    Add2{lw.data(), rw.data(), g, H});
}

void Context::accumulate2_from(const Node* node, int m, const std::vector<double>& b,
                               const std::vector<double>& lw,
                               const std::vector<double>& rw, double a, double bb,
                               double& ll, double g[2], double H[3]) {
  checked_size(node);
  if (!generic_accumulate) {
    family->accumulate2_from(node->support.data(), lw.data(), rw.data(), m, *eta,
                             b.data(), a, bb, forest, &ll, g, H);
    return;
  }
  ll = generic_sums(
      *this, node, m,
      unit_rows(*this, FromBase2{b.data(), lw.data(), rw.data(), a, bb}),
      Add2{lw.data(), rw.data(), g, H});
}

}  // namespace sylvanix
