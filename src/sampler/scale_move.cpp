#include "sampler/scale_move.h"

#include <Rmath.h>

#include <cmath>
#include <numeric>

#include "numeric/truncated_normal.h"
#include "sampler/mh_steps.h"

namespace sylvanix {

namespace {

// Rejection attempts before the exact draw falls back to one
// Metropolis-Hastings step (whether it does depends on the data alone, not
// on the current state, so the update stays exact).
constexpr int max_attempts = 100;

// Every observation as one cell weighted by the forest's fit f, so that the
// context's value x moves predictor k by (x - 1) f from x = 1.
void forest_cell(const std::vector<Tree*>& forest, Context& ctx) {
  Cell& cell = start_forest_fit(ctx);
  for (Tree* t : forest) accumulate(t->root, cell.weights, 1.0);
}

// Truncated-normal envelope of the exact draw; the prior of c sigma_mu over
// its peak is its acceptance probability.
struct NormalFactor {
  double mean, sd, sigma_mu;
  LeafScalePrior prior;
  double draw() const { return mean + sd * truncated_normal_between(-mean / sd, R_PosInf); }
  double accept_probability(double c) const { return prior.relative_density(c * sigma_mu); }
};

// Exact draw of c given the likelihood's score g and information h at c = 1.
double exact_factor(double g, double h, double sigma_mu, const LeafScalePrior& prior) {
  // Without information the factor follows the prior alone.
  if (!(h > 0.0) || !valid(g / h)) return prior.draw() / sigma_mu;
  const NormalFactor nf{1.0 + g / h, 1.0 / std::sqrt(h), sigma_mu, prior};
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    const double c = nf.draw();
    if (c > 0.0 && unif_rand() < nf.accept_probability(c)) return c;
  }
  const double c = nf.draw();
  if (!(c > 0.0)) return 1.0;
  return unif_rand() * nf.accept_probability(1.0) < nf.accept_probability(c) ? c : 1.0;
}

// Random-walk step on log c from c = 1.
double random_walk_factor(Context& ctx, const Cell& cell, Hypers& hypers) {
  const double u = (2.0 * unif_rand() - 1.0) * hypers.scale_log_step;
  const double c = std::exp(u);
  double l_old, l_new;
  ctx.log_f_pair_at(&cell, 1.0, 1.0, c, l_old, l_new);
  const double log_ratio = (l_new - ctx.log_prior(c)) - (l_old - ctx.log_prior(1.0)) +
                           hypers.sigma_mu_prior().log_density(c * hypers.sigma_mu) -
                           hypers.sigma_mu_prior().log_density(hypers.sigma_mu) + u;
  const bool accepted = accept(log_ratio);
  if (hypers.adapt_step) adapt_scale_step(hypers, accepted);
  return accepted ? c : 1.0;
}

void scale_leaves(Node* n, double c) {
  if (n->is_leaf) {
    n->mu *= c;
    return;
  }
  scale_leaves(n->left, c);
  scale_leaves(n->right, c);
}

}  // namespace

Cell& start_forest_fit(Context& ctx) {
  Cell& cell = ctx.workspace().forest_fit;
  const int n = ctx.family().num_obs;
  if (static_cast<int>(cell.support.size()) != n) {
    cell.support.resize(n);
    std::iota(cell.support.begin(), cell.support.end(), 0);
  }
  cell.weights.assign(n, 0.0);
  cell.mu = 1.0;
  return cell;
}

void rescale_forest(const std::vector<Tree*>& forest, Context& ctx, Hypers& hypers,
                    bool fit_ready) {
  if (forest.empty()) return;
  Cell& cell = ctx.workspace().forest_fit;
  if (!fit_ready) forest_cell(forest, ctx);
  double c;
  if (ctx.exact()) {
    double g, h;
    ctx.score_info_at(&cell, 1.0, 1.0, g, h);
    // The context adds the leaf prior at x = 1; the factor has none.
    const double prec = ctx.prior_precision();
    c = exact_factor(g + prec, h - prec, hypers.sigma_mu, hypers.sigma_mu_prior());
  } else {
    c = random_walk_factor(ctx, cell, hypers);
  }
  if (c == 1.0 || !valid(c) || !valid(c * hypers.sigma_mu) || !(c * hypers.sigma_mu > 0.0)) return;
  for (Tree* t : forest) scale_leaves(t->root, c);
  const EtaRow eta = ctx.eta_row(ctx.forest());
  const std::vector<double>& f = cell.weights;
  for (std::size_t i = 0; i < f.size(); ++i) eta.first[i * eta.stride] += (c - 1.0) * f[i];
  hypers.sigma_mu *= c;
  ctx.set_sigma_mu(hypers.sigma_mu);
}

}  // namespace sylvanix
