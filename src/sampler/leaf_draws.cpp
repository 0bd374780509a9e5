#include "sampler/leaf_draws.h"

#include <cmath>

#include "sampler/eta_edit.h"
#include "sampler/targets.h"
#include "sampler/tree.h"

namespace sylvanix {

namespace {

inline double clamp_to(double m, double centre, double e) {
  if (m - centre > e) return centre + e;
  if (m - centre < -e) return centre - e;
  return m;
}

}  // namespace

void update_scalar(Cell* leaf, Context& ctx) { update_scalar(leaf, ctx, nullptr); }

namespace {

// The new value of a leaf: an exact draw, or the state after one
// Metropolis-Hastings step.
double draw_scalar(Cell* leaf, Context& ctx, const KnownLeaf* known) {
  const double a = leaf->mu;
  double b;
  if (ctx.exact()) {
    std::pair<double, double> fit;
    if (known != nullptr) {
      const double prec = ctx.prior_precision();
      fit = quadratic_laplace(a, known->g - known->h * a - a * prec, known->h + prec,
                              ctx.sigma_mu());
    } else if (ctx.closed_forms()) {
      double g, h;
      ctx.score_info_here(leaf, a, g, h);
      fit = quadratic_laplace(a, g, h, ctx.sigma_mu());
    } else {
      fit = Target1(ctx, leaf, nullptr, a).laplace();
    }
    b = fit.first + fit.second * norm_rand();
  } else {
    // Proposals stay within three Laplace sds of the current value, so a
    // poor fit cannot throw the leaf far in one step; the reverse centre
    // keeps the proposal ratio exact.
    const auto [m, s] = fit_laplace1_at(ctx, leaf, a);
    const double e = 3.0 * s;
    const double c1 = clamp_to(m, a, e);
    b = c1 + s * norm_rand();
    double lb, la;
    ctx.log_f_pair_at(leaf, a, b, a, lb, la);
    const double c2 = clamp_to(m, b, e);
    const double ratio =
        lb - la + R::dnorm(a, c2, s, 1) - R::dnorm(b, c1, s, 1);
    if (!valid(ratio) || ratio <= std::log(unif_rand())) return a;
  }
  return b;
}

}  // namespace

void update_scalar(Cell* leaf, Context& ctx, const KnownLeaf* known) {
  const double a = leaf->mu;
  const double b = draw_scalar(leaf, ctx, known);
  const double delta = b - a;
  if (delta == 0.0) return;
  shift_eta(ctx.eta_row(ctx.forest()), leaf, delta);
  leaf->mu = b;
}

void update_leaves(Node* root, Context& ctx) { update_leaves(root, ctx, KnownLeaves()); }

void update_leaves(Node* root, Context& ctx, const KnownLeaves& known) {
  std::vector<Node*>& list = ctx.workspace().node.leaf_list;
  list.clear();
  leaves(root, list);
  for (Node* leaf : list) update_scalar(leaf, ctx, known.find(leaf));
}

void update_leaves(Node* root, Context& ctx, const KnownLeaves& known,
                   std::vector<double>& forest_fit) {
  std::vector<Node*>& list = ctx.workspace().node.leaf_list;
  list.clear();
  leaves(root, list);
  const EtaRow eta = ctx.eta_row(ctx.forest());
  double* fit = forest_fit.data();
  for (Node* leaf : list) {
    const double a = leaf->mu;
    const double b = draw_scalar(leaf, ctx, known.find(leaf));
    const double delta = b - a;
    leaf->mu = b;
    // The context has just read this support, so its indices are in range.
    if (!leaf->weights.empty()) {
      shift_eta_adding_weighted(eta, leaf, delta, fit, b);
    } else if (delta == 0.0) {
      add_to(fit, leaf, b);
    } else {
      shift_eta_adding(eta, leaf, delta, fit, b);
    }
  }
}

}  // namespace sylvanix
