// [[Rcpp::depends(RcppArmadillo)]]
// The fitting context and the leaf targets on one split node: the node's
// root rule is drawn, its children get given leaf values, and every sum,
// closed form and Laplace fit is handed back for R to recompute.
#include <RcppArmadillo.h>

#include "moves_fixture.h"
#include "sampler/gate.h"
#include "sampler/leaf_draws.h"
#include "sampler/routes.h"
#include "sampler/support.h"
#include "sampler/targets.h"

using namespace sylvanix;
using harness::Fixture;

namespace {

// One tree whose root has been split by a rule from the prior; the leaves
// hold the given values.
struct SplitNode : Fixture {
  Tree& tree;
  Node* root;
  SplitNode(const Rcpp::List& s, double left_mu, double right_mu)
      : Fixture(s), tree(*forest[0]), root(tree.root) {
    root->birth_leaves();
    root->left->mu = left_mu;
    root->right->mu = right_mu;
  }
  Node* leaf() { return root->left; }
};

Rcpp::List node_data(const Node* n) {
  return Rcpp::List::create(Rcpp::Named("support") = n->support,
                            Rcpp::Named("weights") = n->weights,
                            Rcpp::Named("mu") = n->mu);
}

}  // namespace

// Every evaluation of the context at x (a and b for the pair and two-value
// forms) on the left leaf and on the split root, for one choice of route.
// [[Rcpp::export]]
Rcpp::List context_sums(Rcpp::List setup, bool block_eval, bool generic, double x,
                        double a, double b) {
  SplitNode f(setup, 0.3, -0.2);
  Context& ctx = *f.ctx;
  EvalSwitches switches = ctx.switches();
  switches.block_eval = block_eval;
  switches.generic_accumulate = generic;
  ctx.set_switches(switches);
  Node* leaf = f.leaf();
  const double cur = leaf->mu;
  std::vector<double> base;
  ctx.make_base(leaf, base);

  double g, h, lf, la, lb;
  Rcpp::NumericVector one(Rcpp::no_init(17));
  one[0] = ctx.log_f(leaf, base, x);
  ctx.score_info(leaf, base, x, g, h);
  one[1] = g, one[2] = h;
  ctx.score_info_at(leaf, cur, x, g, h);
  one[3] = g, one[4] = h;
  ctx.log_f_score_info(leaf, base, x, lf, g, h);
  one[5] = lf, one[6] = g, one[7] = h;
  ctx.log_f_score_info_at(leaf, cur, x, lf, g, h);
  one[8] = lf, one[9] = g, one[10] = h;
  ctx.log_f_pair(leaf, base, a, b, la, lb);
  one[11] = la, one[12] = lb;
  ctx.log_f_pair_at(leaf, cur, a, b, la, lb);
  one[13] = la, one[14] = lb;
  // The leaf's current state seen through the pair: both at the posterior.
  ctx.log_f_pair_at(leaf, cur, cur, cur, la, lb);
  one[15] = la, one[16] = lb;

  std::vector<double> base2, lw, rw;
  ctx.make_base_children(f.root, base2, lw, rw);
  double g2[2], H[3];
  Rcpp::NumericVector two(Rcpp::no_init(12));
  two[0] = ctx.log_f2(f.root, base2, lw, rw, a, b);
  ctx.score_info2(f.root, base2, lw, rw, a, b, g2, H);
  two[1] = g2[0], two[2] = g2[1], two[3] = H[0], two[4] = H[1], two[5] = H[2];
  g2[0] = g2[1] = 0.0;
  ctx.log_f_score_info2(f.root, base2, lw, rw, a, b, lf, g2, H);
  two[6] = lf, two[7] = g2[0], two[8] = g2[1], two[9] = H[0], two[10] = H[1],
  two[11] = H[2];

  return Rcpp::List::create(
      Rcpp::Named("one") = one, Rcpp::Named("two") = two,
      Rcpp::Named("leaf") = node_data(leaf), Rcpp::Named("root") = node_data(f.root),
      Rcpp::Named("base") = base, Rcpp::Named("base2") = base2,
      Rcpp::Named("left_w") = lw, Rcpp::Named("right_w") = rw,
      Rcpp::Named("eta") = f.eta, Rcpp::Named("cur") = cur);
}

// A leaf whose support is emptied: log_f, score and information at x, and
// the Laplace fits of every form.
// [[Rcpp::export]]
Rcpp::NumericVector empty_leaf(Rcpp::List setup, double x) {
  SplitNode f(setup, 0.3, -0.2);
  Context& ctx = *f.ctx;
  Node* leaf = f.leaf();
  leaf->support.clear();
  leaf->weights.clear();
  const std::vector<double> base;
  double g, h;
  ctx.score_info(leaf, base, x, g, h);
  const Target1 t(ctx, leaf, &base, leaf->mu);
  const auto fit = t.laplace();
  const auto newton = fit_laplace1(ctx, leaf, base);
  return {ctx.log_f(leaf, base, x), g, h, fit.first, fit.second, newton.first,
          newton.second};
}

// A node's support pointing past the data must stop with the bounds message.
// [[Rcpp::export]]
void bad_index(Rcpp::List setup) {
  SplitNode f(setup, 0.3, -0.2);
  Node* leaf = f.leaf();
  leaf->support.push_back(static_cast<int>(f.eta.n_cols));
  if (!leaf->weights.empty()) leaf->weights.push_back(1.0);
  std::vector<double> base(leaf->support.size(), 0.0);
  f.ctx->log_f(leaf, base, 0.0);
}

// One- and two-leaf targets on the left leaf and on the root, with their
// Laplace fits, and the Newton fits through the context.
// [[Rcpp::export]]
Rcpp::List leaf_targets(Rcpp::List setup, double at, Rcpp::NumericVector xs) {
  SplitNode f(setup, 0.4, -0.3);
  Context& ctx = *f.ctx;
  Node* leaf = f.leaf();
  std::vector<double> base;
  ctx.make_base(leaf, base);
  const Target1 t1(ctx, leaf, &base, at);
  const Target1 t1_at(ctx, leaf, nullptr, leaf->mu);
  std::vector<double> base2, lw, rw;
  ctx.make_base_children(f.root, base2, lw, rw);
  const Target2 t2(ctx, f.root, base2, lw, rw);

  const int n = xs.size();
  Rcpp::NumericMatrix log_f(n, 6);
  for (int j = 0; j < n; ++j) {
    log_f(j, 0) = t1.log_f(xs[j]);
    log_f(j, 1) = ctx.log_f(leaf, base, xs[j]);
    log_f(j, 2) = t1_at.log_f(xs[j]);
    log_f(j, 3) = t2.log_f(xs[j], -xs[j] / 2);
    log_f(j, 4) = ctx.log_f2(f.root, base2, lw, rw, xs[j], -xs[j] / 2);
    log_f(j, 5) = t1.form == 2 ? t1.exp_score(xs[j]) : NA_REAL;
  }
  const auto l1 = t1.laplace();
  const auto l1_at = t1_at.laplace();
  const auto n1 = fit_laplace1(ctx, leaf, base);
  const auto n1_at = fit_laplace1_at(ctx, leaf, leaf->mu);
  const Laplace2 l2 = t2.laplace();
  const Laplace2 n2 = fit_laplace2(ctx, f.root, base2, lw, rw);
  auto pair = [](const Laplace2& l) {
    return Rcpp::NumericVector{l.mean1, l.mean2, l.p11, l.p12, l.p22, l.log_det};
  };
  return Rcpp::List::create(
      Rcpp::Named("forms") = Rcpp::IntegerVector{t1.form, t1_at.form, t2.form},
      Rcpp::Named("laplace1") = Rcpp::NumericVector{l1.first, l1.second},
      Rcpp::Named("laplace1_at") = Rcpp::NumericVector{l1_at.first, l1_at.second},
      Rcpp::Named("newton1") = Rcpp::NumericVector{n1.first, n1.second},
      Rcpp::Named("newton1_at") = Rcpp::NumericVector{n1_at.first, n1_at.second},
      Rcpp::Named("laplace2") = pair(l2), Rcpp::Named("newton2") = pair(n2),
      Rcpp::Named("log_f") = log_f, Rcpp::Named("leaf") = node_data(leaf),
      Rcpp::Named("root") = node_data(f.root),
      Rcpp::Named("base") = base, Rcpp::Named("base2") = base2,
      Rcpp::Named("left_w") = lw, Rcpp::Named("right_w") = rw,
      Rcpp::Named("mu") = Rcpp::NumericVector{f.root->left->mu, f.root->right->mu},
      Rcpp::Named("eta") = f.eta);
}

// exp_mode for each row of (a, b, r, d): the mode and the information there.
// [[Rcpp::export]]
Rcpp::NumericMatrix exp_modes(Rcpp::NumericMatrix cases) {
  Rcpp::NumericMatrix out(cases.nrow(), 2);
  for (int i = 0; i < cases.nrow(); ++i) {
    double info;
    out(i, 0) = exp_mode(cases(i, 0), cases(i, 1), cases(i, 2), cases(i, 3), info);
    out(i, 1) = info;
  }
  return out;
}

// Draws from a two-value normal approximation, and its log density at the
// draws.
// [[Rcpp::export]]
Rcpp::NumericMatrix laplace2_draws(Rcpp::NumericVector p, int n) {
  const Laplace2 l{p[0], p[1], p[2], p[3], p[4], p[5]};
  Rcpp::NumericMatrix out(n, 3);
  for (int i = 0; i < n; ++i) {
    double ab[2];
    l.draw(ab);
    out(i, 0) = ab[0];
    out(i, 1) = ab[1];
    out(i, 2) = l.log_dens(ab[0], ab[1]);
  }
  return out;
}

// Repeated update_scalar on the left leaf: its value after each step, and the
// largest drift of eta(k, i) - x_i * mu over the leaf's observations (eta
// must move with the leaf and nowhere else).
// [[Rcpp::export]]
Rcpp::List scalar_chain(Rcpp::List setup, int steps) {
  SplitNode f(setup, 0.4, -0.3);
  Context& ctx = *f.ctx;
  Node* leaf = f.leaf();
  const int k = ctx.forest();
  std::vector<double> base;
  ctx.make_base(leaf, base);
  const arma::mat eta0 = f.eta;
  Rcpp::NumericVector mu(steps);
  double drift = 0.0;
  for (int s = 0; s < steps; ++s) {
    update_scalar(leaf, ctx);
    mu[s] = leaf->mu;
    std::vector<double> now;
    ctx.make_base(leaf, now);
    for (std::size_t j = 0; j < now.size(); ++j) {
      drift = std::max(drift, std::fabs(now[j] - base[j]));
    }
  }
  // Observations outside the leaf must be untouched.
  arma::mat outside = f.eta - eta0;
  for (int i : leaf->support) outside(k, i) = 0.0;
  return Rcpp::List::create(Rcpp::Named("mu") = mu, Rcpp::Named("drift") = drift,
                            Rcpp::Named("outside") = arma::abs(outside).max(),
                            Rcpp::Named("leaf") = node_data(leaf),
                            Rcpp::Named("base") = base);
}

namespace {

// A split root (leaves 0.3 and -0.2) as a lone tree's group.
struct RoutedSplit : SplitNode {
  TreeGroup group;
  std::vector<std::uint8_t> path;
  explicit RoutedSplit(const Rcpp::List& s)
      : SplitNode(s, 0.3, -0.2), group({ctx->forest()}, {hypers.get()}) {
    group.trees = {&tree};
    ctx->workspace().members.size_for(1);
  }
  // The route a move at node takes.
  BaseRoute route_at(Node* node) {
    group.pair_nodes(node, path);
    group.select(*ctx, 0);
    return BaseRoute(*ctx, group);
  }
};

Rcpp::NumericVector target_sums(const Target2& t) {
  return Rcpp::NumericVector::create(t.form, t.f0, t.g0[0], t.g0[1], t.h0[0], t.h0[1],
                                     t.h0[2]);
}

// Every observation's gate under node's rule.
Rcpp::NumericVector gates(const Fixture& f, const Node* node) {
  const GateEval gate_of(node);
  Rcpp::NumericVector out(f.eta.n_cols);
  for (R_xlen_t i = 0; i < out.size(); ++i) out[i] = gate_of(static_cast<int>(i));
  return out;
}

}  // namespace

// The sums a soft tree's birth, death and change take through the moves'
// route, each on a fresh split root: the root's death, a new rule at the
// root (targets before and after it), and a birth at its left leaf; with
// the gates, supports and shares R needs to redo them.
// [[Rcpp::export]]
Rcpp::List route_targets(Rcpp::List setup) {
  Rcpp::List out;
  {
    RoutedSplit f(setup);
    BaseRoute route = f.route_at(f.root);
    out["death"] = target_sums(route.children_target(0));
    out["death_gates"] = gates(f, f.root);
    out["death_support"] = f.root->support;
  }
  {
    RoutedSplit f(setup);
    BaseRoute route = f.route_at(f.root);
    NodeWork& nw = f.ctx->workspace().node;
    route.hold_children(0);
    out["held_gates"] = gates(f, f.root);
    f.root->propose_soft_rule(nw.new_left_w, nw.new_right_w);
    const Target2 held = route.held_target(0);
    out["held"] = target_sums(held);
    out["resplit"] = target_sums(route.resplit_target(0, held));
    out["resplit_gates"] = gates(f, f.root);
  }
  {
    RoutedSplit f(setup);
    Node* leaf = f.leaf();
    out["leaf"] = node_data(leaf);
    out["root_gates"] = gates(f, f.root);
    NodeWork& nw = f.ctx->workspace().node;
    leaf->propose_soft_birth(nw.left_w, nw.right_w);
    BaseRoute route = f.route_at(leaf);
    out["birth"] = target_sums(route.split_target(0));
    out["birth_gates"] = gates(f, leaf);
    out["eta"] = f.eta;
  }
  return out;
}
