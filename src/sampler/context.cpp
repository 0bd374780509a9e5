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

// Supports are increasing, so checking both ends checks every index.
int Context::checked_size(const Node* node) const {
  const std::vector<int>& s = node->support;
  if (s.empty()) return 0;
  if (eta->n_rows != static_cast<arma::uword>(num_predictors) || forest < 0 ||
      forest >= num_predictors || s.front() < 0 ||
      static_cast<arma::uword>(s.back()) >= eta->n_cols ||
      static_cast<arma::uword>(s.back()) >= family->w.n_elem) {
    index_out_of_bounds();
  }
  return static_cast<int>(s.size());
}

const double* Context::unit_row_with(int i, double v) {
  const double* col = column(i);
  std::copy(col, col + num_predictors, unit_row.begin());
  unit_row[forest] = v;
  return unit_row.data();
}

// ---- Packed rows ---------------------------------------------------------

void Context::reserve(int m, int copies) {
  const std::size_t rows = static_cast<std::size_t>(m) * copies;
  block_rows.resize(rows * num_predictors);
  block_values.resize(rows);
  block_scores.resize(rows);
  block_infos.resize(rows);
}

namespace {

// Writes column i with component k = v into a packed row.
inline void put_row(double* dst, const double* col, int K, int k, double v) {
  if (K == 1) {
    dst[0] = v;
    return;
  }
  std::copy(col, col + K, dst);
  dst[k] = v;
}

}  // namespace

void Context::fill(const Node* node, const std::vector<double>& base, double x,
                   int offset) {
  const int m = checked_size(node);
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  const int K = num_predictors;
  double* rows = block_rows.data() + static_cast<std::size_t>(offset) * K;
  for (int j = 0; j < m; ++j) {
    put_row(rows + static_cast<std::size_t>(j) * K, column(idx[j]), K, forest,
            base[j] + multiplier(xw, j) * x);
  }
}

void Context::fill_at(const Node* node, double delta, int offset) {
  const int m = checked_size(node);
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  const int K = num_predictors;
  double* rows = block_rows.data() + static_cast<std::size_t>(offset) * K;
  for (int j = 0; j < m; ++j) {
    const double* col = column(idx[j]);
    put_row(rows + static_cast<std::size_t>(j) * K, col, K, forest,
            col[forest] + multiplier(xw, j) * delta);
  }
}

void Context::fill2(const Node* node, const std::vector<double>& base,
                    const std::vector<double>& a_w, const std::vector<double>& b_w,
                    double a, double b, int offset) {
  const int m = checked_size(node);
  const int* idx = node->support.data();
  const int K = num_predictors;
  double* rows = block_rows.data() + static_cast<std::size_t>(offset) * K;
  for (int j = 0; j < m; ++j) {
    put_row(rows + static_cast<std::size_t>(j) * K, column(idx[j]), K, forest,
            base[j] + a_w[j] * a + b_w[j] * b);
  }
}

// ---- Bases ---------------------------------------------------------------

void Context::make_base(const Node* node, std::vector<double>& out) {
  const int m = checked_size(node);
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  out.resize(m);
  for (int j = 0; j < m; ++j) {
    out[j] = column(idx[j])[forest] - multiplier(xw, j) * node->mu;
  }
}

void Context::make_base_children(const Node* node, std::vector<double>& out,
                                 std::vector<double>& lw, std::vector<double>& rw) {
  const int m = checked_size(node);
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  const double mu_left = node->left->mu;
  const double mu_right = node->right->mu;
  const GateEval gate_of(node);
  out.resize(m);
  lw.resize(m);
  rw.resize(m);
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double x = multiplier(xw, j);
    lw[j] = gate_of(i) * x;
    rw[j] = x - lw[j];
    out[j] = column(i)[forest] - lw[j] * mu_left - rw[j] * mu_right;
  }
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
  const int* idx = node->support.data();
  double lf = log_prior(x);
  if (m == 0) return lf;
  if (block_eval) {
    reserve(m, 1);
    fill(node, b, x, 0);
    family->logdens_block(idx, m, block_rows.data(), block_values.data());
    for (int j = 0; j < m; ++j) lf += block_values[j];
    return lf;
  }
  const double* xw = multipliers(node);
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double w = weight(i);
    if (w == 0.0) continue;
    lf += w * family->logdens_unit(i, unit_row_with(i, b[j] + multiplier(xw, j) * x));
  }
  return lf;
}

namespace {

// Prior terms first, then the weighted sums in support order.
inline void add_scores(const double* xw, int m, const double* s, const double* h,
                       double& g, double& hh) {
  for (int j = 0; j < m; ++j) {
    const double x = multiplier(xw, j);
    g += x * s[j];
    hh += x * x * h[j];
  }
}

}  // namespace

void Context::score_info(const Node* node, const std::vector<double>& b, double x,
                         double& g, double& h) {
  const int m = checked_size(node);
  const double prec = 1.0 / (sigma_mu * sigma_mu);
  g = -x * prec;
  h = prec;
  if (m == 0) return;
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  if (block_eval) {
    reserve(m, 1);
    fill(node, b, x, 0);
    family->score_info_block(idx, m, block_rows.data(), forest, block_scores.data(),
                             block_infos.data());
    add_scores(xw, m, block_scores.data(), block_infos.data(), g, h);
    return;
  }
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double xj = multiplier(xw, j);
    double s, hi;
    family->score_info(i, unit_row_with(i, b[j] + xj * x), forest, &s, &hi);
    g += xj * s;
    h += xj * xj * hi;
  }
}

void Context::score_info_at(const Node* node, double current, double x, double& g,
                            double& h) {
  const int m = checked_size(node);
  const double prec = 1.0 / (sigma_mu * sigma_mu);
  const double delta = x - current;
  g = -x * prec;
  h = prec;
  if (m == 0) return;
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  if (block_eval) {
    reserve(m, 1);
    fill_at(node, delta, 0);
    family->score_info_block(idx, m, block_rows.data(), forest, block_scores.data(),
                             block_infos.data());
    add_scores(xw, m, block_scores.data(), block_infos.data(), g, h);
    return;
  }
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double xj = multiplier(xw, j);
    double s, hi;
    family->score_info(i, unit_row_with(i, column(i)[forest] + xj * delta), forest, &s,
                       &hi);
    g += xj * s;
    h += xj * xj * hi;
  }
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
  const double prec = 1.0 / (sigma_mu * sigma_mu);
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
  const double prec = 1.0 / (sigma_mu * sigma_mu);
  lf = log_prior(x) + ll;
  g -= x * prec;
  h += prec;
}

void Context::log_f_pair(const Node* node, const std::vector<double>& b, double a,
                         double bb, double& la, double& lb) {
  const int m = checked_size(node);
  la = log_prior(a);
  lb = log_prior(bb);
  if (m == 0) return;
  const int* idx = node->support.data();
  if (block_eval) {
    reserve(m, 2);
    fill(node, b, a, 0);
    fill(node, b, bb, m);
    make_pair_idx(node);
    family->logdens_block(pair_index.data(), 2 * m, block_rows.data(),
                          block_values.data());
    for (int j = 0; j < m; ++j) la += block_values[j];
    for (int j = m; j < 2 * m; ++j) lb += block_values[j];
    return;
  }
  const double* xw = multipliers(node);
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double w = weight(i);
    if (w == 0.0) continue;
    const double xj = multiplier(xw, j);
    unit_row_with(i, b[j] + xj * a);
    la += w * family->logdens_unit(i, unit_row.data());
    unit_row[forest] = b[j] + xj * bb;
    lb += w * family->logdens_unit(i, unit_row.data());
  }
}

void Context::log_f_pair_at(const Node* node, double current, double a, double b,
                            double& la, double& lb) {
  const int m = checked_size(node);
  la = log_prior(a);
  lb = log_prior(b);
  if (m == 0) return;
  const int* idx = node->support.data();
  const double da = a - current;
  const double db = b - current;
  if (block_eval) {
    reserve(m, 2);
    fill_at(node, da, 0);
    fill_at(node, db, m);
    make_pair_idx(node);
    family->logdens_block(pair_index.data(), 2 * m, block_rows.data(),
                          block_values.data());
    for (int j = 0; j < m; ++j) la += block_values[j];
    for (int j = m; j < 2 * m; ++j) lb += block_values[j];
    return;
  }
  const double* xw = multipliers(node);
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double w = weight(i);
    if (w == 0.0) continue;
    const double xj = multiplier(xw, j);
    const double now = column(i)[forest];
    unit_row_with(i, now + xj * da);
    la += w * family->logdens_unit(i, unit_row.data());
    unit_row[forest] = now + xj * db;
    lb += w * family->logdens_unit(i, unit_row.data());
  }
}

// ---- Two sibling leaf values ---------------------------------------------

double Context::log_f2(const Node* node, const std::vector<double>& b,
                       const std::vector<double>& lw, const std::vector<double>& rw,
                       double a, double bb) {
  const int m = checked_size(node);
  double lf = log_prior(a) + log_prior(bb);
  if (m == 0) return lf;
  const int* idx = node->support.data();
  if (block_eval) {
    reserve(m, 1);
    fill2(node, b, lw, rw, a, bb, 0);
    family->logdens_block(idx, m, block_rows.data(), block_values.data());
    for (int j = 0; j < m; ++j) lf += block_values[j];
    return lf;
  }
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double w = weight(i);
    if (w == 0.0) continue;
    lf += w * family->logdens_unit(i, unit_row_with(i, b[j] + lw[j] * a + rw[j] * bb));
  }
  return lf;
}

void Context::score_info2(const Node* node, const std::vector<double>& b,
                          const std::vector<double>& lw, const std::vector<double>& rw,
                          double a, double bb, double g[2], double H[3]) {
  const int m = checked_size(node);
  const double prec = 1.0 / (sigma_mu * sigma_mu);
  g[0] = -a * prec;
  g[1] = -bb * prec;
  H[0] = prec;
  H[1] = 0.0;
  H[2] = prec;
  if (m == 0) return;
  const int* idx = node->support.data();
  if (block_eval) {
    reserve(m, 1);
    fill2(node, b, lw, rw, a, bb, 0);
    family->score_info_block(idx, m, block_rows.data(), forest, block_scores.data(),
                             block_infos.data());
  }
  for (int j = 0; j < m; ++j) {
    double s, h;
    if (block_eval) {
      s = block_scores[j];
      h = block_infos[j];
    } else {
      const int i = idx[j];
      family->score_info(i, unit_row_with(i, b[j] + lw[j] * a + rw[j] * bb), forest,
                         &s, &h);
    }
    g[0] += lw[j] * s;
    g[1] += rw[j] * s;
    H[0] += lw[j] * lw[j] * h;
    H[1] += lw[j] * rw[j] * h;
    H[2] += rw[j] * rw[j] * h;
  }
}

void Context::log_f_score_info2(const Node* node, const std::vector<double>& b,
                                const std::vector<double>& lw,
                                const std::vector<double>& rw, double a, double bb,
                                double& lf, double g[2], double H[3]) {
  const int m = checked_size(node);
  const double prec = 1.0 / (sigma_mu * sigma_mu);
  g[0] = -a * prec;
  g[1] = -bb * prec;
  H[0] = prec;
  H[1] = 0.0;
  H[2] = prec;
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
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  if (!generic_accumulate) {
    family->accumulate1(idx, xw, m, block_rows.data(), forest, &ll, &g, &h);
    return;
  }
  ll = g = h = 0.0;
  const int K = num_predictors;
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double* row = block_rows.data() + static_cast<std::size_t>(j) * K;
    const double x = multiplier(xw, j);
    double s, hi;
    family->score_info(i, row, forest, &s, &hi);
    g += x * s;
    h += x * x * hi;
    const double w = weight(i);
    if (w != 0.0) ll += w * family->logdens_unit(i, row);
  }
}

void Context::accumulate1_from(const Node* node, int m, const std::vector<double>& b,
                               double x, double& ll, double& g, double& h) {
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  if (!generic_accumulate) {
    family->accumulate1_from(idx, xw, m, *eta, b.data(), x, forest, &ll, &g, &h);
    return;
  }
  ll = g = h = 0.0;
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double xj = multiplier(xw, j);
    const double* row = unit_row_with(i, b[j] + xj * x);
    double s, hi;
    family->score_info(i, row, forest, &s, &hi);
    g += xj * s;
    h += xj * xj * hi;
    const double w = weight(i);
    if (w != 0.0) ll += w * family->logdens_unit(i, row);
  }
}

void Context::accumulate1_at(const Node* node, int m, double delta, double& ll,
                             double& g, double& h) {
  const int* idx = node->support.data();
  const double* xw = multipliers(node);
  if (!generic_accumulate) {
    family->accumulate1_at(idx, xw, m, *eta, forest, delta, &ll, &g, &h);
    return;
  }
  ll = g = h = 0.0;
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double xj = multiplier(xw, j);
    const double* row = unit_row_with(i, column(i)[forest] + xj * delta);
    double s, hi;
    family->score_info(i, row, forest, &s, &hi);
    g += xj * s;
    h += xj * xj * hi;
    const double w = weight(i);
    if (w != 0.0) ll += w * family->logdens_unit(i, row);
  }
}

void Context::accumulate2(const Node* node, int m, const std::vector<double>& lw,
                          const std::vector<double>& rw, double& ll, double g[2],
                          double H[3]) {
  const int* idx = node->support.data();
  if (!generic_accumulate) {
    family->accumulate2(idx, lw.data(), rw.data(), m, block_rows.data(), forest, &ll,
                        g, H);
    return;
  }
  ll = 0.0;
  const int K = num_predictors;
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double* row = block_rows.data() + static_cast<std::size_t>(j) * K;
    double s, h;
    family->score_info(i, row, forest, &s, &h);
    g[0] += lw[j] * s;
    g[1] += rw[j] * s;
    H[0] += lw[j] * lw[j] * h;
    H[1] += lw[j] * rw[j] * h;
    H[2] += rw[j] * rw[j] * h;
    const double w = weight(i);
    if (w != 0.0) ll += w * family->logdens_unit(i, row);
  }
}

void Context::accumulate2_from(const Node* node, int m, const std::vector<double>& b,
                               const std::vector<double>& lw,
                               const std::vector<double>& rw, double a, double bb,
                               double& ll, double g[2], double H[3]) {
  const int* idx = node->support.data();
  if (!generic_accumulate) {
    family->accumulate2_from(idx, lw.data(), rw.data(), m, *eta, b.data(), a, bb,
                             forest, &ll, g, H);
    return;
  }
  ll = 0.0;
  for (int j = 0; j < m; ++j) {
    const int i = idx[j];
    const double* row = unit_row_with(i, b[j] + lw[j] * a + rw[j] * bb);
    double s, h;
    family->score_info(i, row, forest, &s, &h);
    g[0] += lw[j] * s;
    g[1] += rw[j] * s;
    H[0] += lw[j] * lw[j] * h;
    H[1] += lw[j] * rw[j] * h;
    H[2] += rw[j] * rw[j] * h;
    const double w = weight(i);
    if (w != 0.0) ll += w * family->logdens_unit(i, row);
  }
}

}  // namespace sylvanix
