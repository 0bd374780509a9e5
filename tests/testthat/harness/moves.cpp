// [[Rcpp::depends(RcppArmadillo)]]
// Drives the forest moves on a Gaussian family: long runs whose tree shapes,
// leaf values and gate widths R compares with the prior, and step-by-step
// runs that check the predictor matrix and the undo of rejected moves after
// every single move.
#include <RcppArmadillo.h>

#include <cstring>
#include <memory>
#include <vector>

#include "moves_fixture.h"
#include "sampler/context.h"
#include "sampler/forest_sweep.h"
#include "sampler/hypers.h"
#include "sampler/leaf_draws.h"
#include "sampler/moves.h"
#include "sampler/support.h"
#include "sampler/tree.h"
#include "sampler/tree_group.h"
#include "sampler/width_scale_move.h"

using namespace sylvanix;
using harness::Fixture;

namespace {

int max_depth(const Node* n) {
  if (n->is_leaf) return n->depth;
  return std::max(max_depth(n->left), max_depth(n->right));
}

// Everything a rejected move must give back, bit for bit; without the leaf
// values, what the trees of a group share. Leaves keep the cut and range of
// a rejected birth's rule, which nothing reads.
void snapshot(const Node* n, std::vector<double>& out, bool values) {
  out.push_back(n->is_leaf);
  out.push_back(n->support.size());
  for (int i : n->support) out.push_back(i);
  out.insert(out.end(), n->weights.begin(), n->weights.end());
  if (n->is_leaf) {
    if (values) out.push_back(n->mu);
    out.push_back(n->var);
    out.push_back(n->group);
    out.push_back(n->missing);
    out.push_back(n->levels.size());
    return;
  }
  const double rule[] = {double(n->var), double(n->group), n->cut, n->lower, n->upper,
                         double(n->missing)};
  out.insert(out.end(), rule, rule + 6);
  out.push_back(n->levels.size());
  for (std::uint32_t w : n->levels) out.push_back(w);
  snapshot(n->left, out, values);
  snapshot(n->right, out, values);
}

std::vector<double> tree_state(const Tree& t, bool values = true) {
  std::vector<double> out{t.bandwidth};
  snapshot(t.root, out, values);
  return out;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_bits(const arma::mat& a, const arma::mat& b) {
  return a.n_elem == b.n_elem &&
         std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(double)) == 0;
}

void preorder(Node* n, std::vector<Node*>& out) {
  out.push_back(n);
  if (n->is_leaf) return;
  preorder(n->left, out);
  preorder(n->right, out);
}

// Whether every node holding a support holds, bit for bit, what splitting
// every node anew from the root gives it, and every other holds nothing.
// The tree's supports are put back afterwards.
bool supports_agree(Tree& t) {
  std::vector<Node*> nodes;
  preorder(t.root, nodes);
  std::vector<std::vector<int>> supports;
  std::vector<std::vector<double>> weights;
  for (Node* n : nodes) {
    supports.push_back(n->support);
    weights.push_back(n->weights);
  }
  // Pre-order: each parent is split before its children are.
  for (Node* n : nodes) {
    if (!n->is_leaf) n->split_support();
  }
  bool agree = true;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    Node* n = nodes[k];
    const std::vector<double>& w = weights[k];
    if (!holds_support(n)) {
      agree = agree && supports[k].empty() && w.empty();
    } else {
      agree = agree && supports[k] == n->support && w.size() == n->weights.size() &&
              std::memcmp(w.data(), n->weights.data(), w.size() * sizeof(double)) == 0;
    }
    n->support = supports[k];
    n->weights = w;
  }
  return agree;
}

// Levels a categorical rule sends left.
int num_sent_left(const Node* n) {
  int count = 0;
  for (std::uint32_t w : n->levels) count += __builtin_popcount(w);
  return count;
}

}  // namespace

// Runs update_forest and records, per sweep and tree: number of leaves,
// deepest leaf, mean over leaves of mu^2, the share of leaves with mu below
// each threshold, the gate width, and of the root's rule: whether it splits
// a numeric column below 0.5, whether a child splits the same column with
// the root's cut on that child's side of 0.5 (both count), whether it sends
// one level or all but one left, and whether it does with a split left child.
// [[Rcpp::export]]
Rcpp::NumericMatrix prior_run(Rcpp::List setup, int num_sweeps,
                              Rcpp::NumericVector thresholds) {
  Fixture f(setup);
  const int T = static_cast<int>(f.forest.size());
  const int Q = thresholds.size();
  const int num_levels = f.num_levels.n_elem > 0 ? f.num_levels.max() : 0;
  Rcpp::NumericMatrix out(num_sweeps * T, 10 + Q);
  std::vector<Node*> leaf_list;
  int row = 0;
  for (int s = 0; s < num_sweeps; ++s) {
    update_forest(f.forest, *f.ctx, *f.hypers, true);
    for (int t = 0; t < T; ++t, ++row) {
      const Tree& tree = *f.forest[t];
      leaf_list.clear();
      leaves(tree.root, leaf_list);
      const double L = leaf_list.size();
      double mu2 = 0.0;
      for (Node* l : leaf_list) mu2 += l->mu * l->mu;
      out(row, 0) = s;
      out(row, 1) = t;
      out(row, 2) = L;
      out(row, 3) = max_depth(tree.root);
      out(row, 4) = mu2 / L;
      for (int q = 0; q < Q; ++q) {
        double below = 0.0;
        for (Node* l : leaf_list) below += l->mu <= thresholds[q];
        out(row, 5 + q) = below / L;
      }
      out(row, 5 + Q) = tree.bandwidth;
      const Node* root = tree.root;
      const bool numeric = !root->is_leaf && root->levels.empty();
      const int sent = root->is_leaf || numeric ? 0 : num_sent_left(root);
      const auto splits_alike = [root](const Node* child) {
        return !child->is_leaf && child->levels.empty() && child->var == root->var;
      };
      const bool uneven = sent == 1 || sent == num_levels - 1;
      out(row, 6 + Q) = numeric && root->cut < 0.5;
      out(row, 7 + Q) = numeric ? (splits_alike(root->left) && root->cut < 0.5) +
                                      (splits_alike(root->right) && root->cut > 0.5)
                                : 0.0;
      out(row, 8 + Q) = uneven;
      out(row, 9 + Q) = uneven && !root->left->is_leaf;
    }
  }
  return out;
}

// Takes every tree through the steps of its update one move at a time and,
// after each, checks eta against a fresh sum of the fits and, when the move
// was rejected, the tree and eta against their state before it. Returns the
// outcome counts per move kind and the number of failed checks.
// [[Rcpp::export]]
Rcpp::List checked_run(Rcpp::List setup, int num_sweeps, double tol) {
  Fixture f(setup);
  Rcpp::IntegerMatrix counts(4, 3);  // birth/death/change/bandwidth x skip/acc/rej
  int eta_failures = 0, undo_failures = 0, support_failures = 0;
  double worst = 0.0;
  auto check_eta = [&]() {
    const double e = f.eta_error();
    worst = std::max(worst, e);
    if (!(e <= tol)) ++eta_failures;
  };
  for (int s = 0; s < num_sweeps; ++s) {
    for (Tree* tree : f.forest) {
      f.ctx->set_sigma_mu(f.hypers->sigma_mu);
      // The move kind is chosen here with the same uniform update_tree uses.
      int kind = 0;
      if (!tree->root->is_leaf) {
        const double u = unif_rand();
        kind = u < birth_probability ? 0 : (u < birth_probability + death_probability ? 1 : 2);
      }
      const std::vector<double> before = tree_state(*tree);
      const arma::mat eta_before = f.eta;
      const MoveOutcome o = kind == 0   ? birth(*tree, *f.ctx, *f.hypers)
                            : kind == 1 ? death(*tree, *f.ctx, *f.hypers)
                                        : change(*tree, *f.ctx, *f.hypers);
      counts(kind, static_cast<int>(o)) += 1;
      if (o != MoveOutcome::accepted &&
          !(same_bits(before, tree_state(*tree)) && same_bits(eta_before, f.eta))) {
        ++undo_failures;
      }
      support_failures += !supports_agree(*tree);
      check_eta();
      redraw_leaves(*tree, *f.ctx, *f.hypers);
      check_eta();
      if (f.hypers->soft) {
        const std::vector<double> b = tree_state(*tree);
        const arma::mat e = f.eta;
        const MoveOutcome ob = bandwidth_move(*tree, *f.ctx, *f.hypers);
        counts(3, static_cast<int>(ob)) += 1;
        if (ob == MoveOutcome::rejected &&
            !(same_bits(b, tree_state(*tree)) && same_bits(e, f.eta))) {
          ++undo_failures;
        }
        support_failures += !supports_agree(*tree);
        check_eta();
      }
    }
    // The family's scale moves too, so the moves see changing targets.
    f.family->update_aux(f.eta);
  }
  return Rcpp::List::create(Rcpp::Named("counts") = counts,
                            Rcpp::Named("eta_failures") = eta_failures,
                            Rcpp::Named("undo_failures") = undo_failures,
                            Rcpp::Named("support_failures") = support_failures,
                            Rcpp::Named("worst") = worst);
}

// Final eta and leaf values after update_forest sweeps: for comparing runs.
// [[Rcpp::export]]
Rcpp::List forest_run(Rcpp::List setup, int num_sweeps, bool update_s) {
  Fixture f(setup);
  f.hypers->update_s = Rcpp::as<bool>(setup["update_s"]);
  f.hypers->update_sigma_mu = Rcpp::as<bool>(setup["update_sigma_mu"]);
  for (int s = 0; s < num_sweeps; ++s) update_forest(f.forest, *f.ctx, *f.hypers, update_s);
  std::vector<double> mus;
  std::vector<double> widths;
  for (Tree* t : f.forest) {
    collect_leaf_params(t->root, mus);
    widths.push_back(t->bandwidth);
  }
  return Rcpp::List::create(Rcpp::Named("eta") = f.eta, Rcpp::Named("mu") = mus,
                            Rcpp::Named("s") = f.hypers->s,
                            Rcpp::Named("sigma_mu") = f.hypers->sigma_mu,
                            Rcpp::Named("ctx_sigma_mu") = f.ctx->sigma_mu(),
                            Rcpp::Named("bandwidth") = widths,
                            Rcpp::Named("eta_error") = f.eta_error());
}

// Gate-width schedule and adaptation: per update of a single tree, its width
// after the update, num_adapt and log_step.
// [[Rcpp::export]]
Rcpp::NumericMatrix width_schedule(Rcpp::List setup, int num_updates, bool adapt,
                                   double start_step) {
  Fixture f(setup);
  f.hypers->adapt_step = adapt;
  Tree& tree = *f.forest[0];
  tree.log_step = start_step;
  Rcpp::NumericMatrix out(num_updates, 4);
  for (int u = 0; u < num_updates; ++u) {
    const double before = tree.bandwidth;
    update_tree(tree, *f.ctx, *f.hypers);
    out(u, 0) = tree.num_updates;
    out(u, 1) = tree.bandwidth != before;
    out(u, 2) = tree.num_adapt;
    out(u, 3) = tree.log_step;
  }
  return out;
}

// One bandwidth move on a grown tree from a given log_step, with adaptation
// on: the outcome (1 accepted) and the new step.
// [[Rcpp::export]]
Rcpp::NumericMatrix step_after_bandwidth(Rcpp::List setup, int reps, double start_step) {
  Fixture f(setup);
  f.hypers->adapt_step = true;
  Tree& tree = *f.forest[0];
  while (tree.root->is_leaf) birth(tree, *f.ctx, *f.hypers);
  Rcpp::NumericMatrix out(reps, 3);
  for (int r = 0; r < reps; ++r) {
    tree.log_step = start_step;
    const int adapt_before = tree.num_adapt;
    const MoveOutcome o = bandwidth_move(tree, *f.ctx, *f.hypers);
    out(r, 0) = o == MoveOutcome::accepted;
    out(r, 1) = tree.log_step;
    out(r, 2) = tree.num_adapt - adapt_before;
  }
  return out;
}

// Independent chains of one soft tree whose root is split at `cut` on the
// first column and never changes shape: per sweep, after the width move, or
// the forest-wide scaling when the setup asks for it (followed by the leaf
// redraws when asked), its width and both leaf values.
// [[Rcpp::export]]
Rcpp::NumericMatrix width_posterior_run(Rcpp::List setup, double cut, int num_chains,
                                        int num_sweeps, bool redraw) {
  Rcpp::NumericMatrix out(num_chains * num_sweeps, 5);
  int row = 0;
  for (int c = 0; c < num_chains; ++c) {
    Fixture f(setup);
    f.hypers->adapt_step = false;
    Tree& tree = *f.forest[0];
    Node* root = tree.root;
    root->birth_leaves();
    root->var = 0;
    root->group = 0;
    root->cut = cut;
    root->missing = 0;
    root->levels.clear();
    rebuild_support(root);
    for (int s = 0; s < num_sweeps; ++s, ++row) {
      if (f.hypers->scale_bandwidths) {
        scale_forest_widths(f.forest, *f.ctx, *f.hypers);
      } else {
        bandwidth_move(tree, *f.ctx, *f.hypers);
      }
      if (redraw) redraw_leaves(tree, *f.ctx, *f.hypers);
      out(row, 0) = c;
      out(row, 1) = s;
      out(row, 2) = tree.bandwidth;
      out(row, 3) = root->left->mu;
      out(row, 4) = root->right->mu;
    }
  }
  return out;
}

// Independent chains of a single tree, each from a fresh fixture: per sweep,
// whether the root is split, its cut, and predictor k of the first and the
// last observation.
// [[Rcpp::export]]
Rcpp::NumericMatrix posterior_run(Rcpp::List setup, int num_chains, int num_sweeps) {
  Rcpp::NumericMatrix out(num_chains * num_sweeps, 6);
  int row = 0;
  for (int c = 0; c < num_chains; ++c) {
    Fixture f(setup);
    const int k = f.ctx->forest();
    const int last = static_cast<int>(f.eta.n_cols) - 1;
    for (int s = 0; s < num_sweeps; ++s, ++row) {
      update_forest(f.forest, *f.ctx, *f.hypers, true);
      const Node* root = f.forest[0]->root;
      out(row, 0) = c;
      out(row, 1) = s;
      out(row, 2) = !root->is_leaf;
      out(row, 3) = root->is_leaf ? NA_REAL : root->cut;
      out(row, 4) = f.eta(k, 0);
      out(row, 5) = f.eta(k, last);
    }
  }
  return out;
}

namespace {

// Splits a leaf on the first column at cut.
void split_first_column(Node* n, double cut) {
  n->birth_leaves();
  n->var = 0;
  n->group = 0;
  n->missing = 0;
  n->levels.clear();
  n->get_limits();
  n->cut = cut;
}

}  // namespace

// Independent chains of one hard tree held at one shape, the root and its
// left child splitting the first column (at 0.5 and 0.25 to start), with
// only rule changes and leaf redraws: per sweep, both cuts and predictor k
// of the first and the last observation.
// [[Rcpp::export]]
Rcpp::NumericMatrix fixed_shape_run(Rcpp::List setup, int num_chains, int num_sweeps) {
  Rcpp::NumericMatrix out(num_chains * num_sweeps, 6);
  int row = 0;
  for (int c = 0; c < num_chains; ++c) {
    Fixture f(setup);
    Tree& tree = *f.forest[0];
    Node* root = tree.root;
    split_first_column(root, 0.5);
    split_first_column(root->left, 0.25);
    rebuild_support(root);
    const int k = f.ctx->forest();
    const int last = static_cast<int>(f.eta.n_cols) - 1;
    for (int s = 0; s < num_sweeps; ++s, ++row) {
      change(tree, *f.ctx, *f.hypers);
      redraw_leaves(tree, *f.ctx, *f.hypers);
      out(row, 0) = c;
      out(row, 1) = s;
      out(row, 2) = root->cut;
      out(row, 3) = root->left->cut;
      out(row, 4) = f.eta(k, 0);
      out(row, 5) = f.eta(k, last);
    }
  }
  return out;
}

namespace {

// The fixture's forest for predictor 0 leads a second forest for predictor 1
// (location-scale family) with its own leaf scale and the same topology.
struct GroupFixture : Fixture {
  std::unique_ptr<Hypers> hypers1;
  std::vector<Tree*> forest1;

  explicit GroupFixture(const Rcpp::List& s) : Fixture(s) {
    hypers1.reset(new Hypers(*hypers));
    hypers1->sigma_mu = 0.5 * hypers->sigma_mu;
    for (std::size_t t = 0; t < forest.size(); ++t) {
      forest1.push_back(new Tree(hypers1.get(), &X, &has_na, Xcat.n_cols > 0 ? &Xcat : nullptr,
                                 &cat_column, &num_levels, nullptr));
    }
  }
  ~GroupFixture() {
    for (Tree* t : forest1) delete t;
  }
  TreeGroup group(std::size_t t) {
    TreeGroup g({0, 1}, {hypers.get(), hypers1.get()});
    g.trees = {forest[t], forest1[t]};
    return g;
  }
  // Largest gap between either predictor row and offset + its trees' fits.
  double eta_error() const {
    double worst = 0.0;
    const std::vector<Tree*>* forests[] = {&forest, &forest1};
    for (int k = 0; k < 2; ++k) {
      arma::rowvec fit = offset.row(k);
      for (Tree* t : *forests[k]) accumulate(t->root, fit, 1.0);
      worst = std::max(worst, arma::abs(fit - eta.row(k)).max());
    }
    return worst;
  }
};

}  // namespace

// checked_run for a group of two forests sharing one topology: after every
// move and leaf redraw, eta against fresh sums, the two trees' topologies
// against each other, and a rejected move's trees and eta against their
// state before it.
// [[Rcpp::export]]
Rcpp::List group_checked_run(Rcpp::List setup, int num_sweeps, double tol) {
  GroupFixture f(setup);
  Rcpp::IntegerMatrix counts(4, 3);
  int eta_failures = 0, undo_failures = 0, shape_failures = 0, support_failures = 0;
  auto check = [&](TreeGroup& g) {
    if (!(f.eta_error() <= tol)) ++eta_failures;
    if (!same_bits(tree_state(*g.trees[0], false), tree_state(*g.trees[1], false))) ++shape_failures;
    for (Tree* t : g.trees) support_failures += !supports_agree(*t);
  };
  auto state = [&](TreeGroup& g) {
    std::vector<double> out = tree_state(*g.trees[0]);
    const std::vector<double> other = tree_state(*g.trees[1]);
    out.insert(out.end(), other.begin(), other.end());
    return out;
  };
  for (int s = 0; s < num_sweeps; ++s) {
    for (std::size_t t = 0; t < f.forest.size(); ++t) {
      TreeGroup g = f.group(t);
      g.select(*f.ctx, 0);
      int kind = 0;
      if (!g.lead().root->is_leaf) {
        const double u = unif_rand();
        kind = u < birth_probability ? 0 : (u < birth_probability + death_probability ? 1 : 2);
      }
      const std::vector<double> before = state(g);
      const arma::mat eta_before = f.eta;
      const MoveOutcome o = kind == 0   ? birth(g, *f.ctx)
                            : kind == 1 ? death(g, *f.ctx)
                                        : change(g, *f.ctx);
      counts(kind, static_cast<int>(o)) += 1;
      if (o != MoveOutcome::accepted && !(same_bits(before, state(g)) && same_bits(eta_before, f.eta)))
        ++undo_failures;
      check(g);
      for (int m = 0; m < 2; ++m) {
        g.select(*f.ctx, m);
        update_leaves(g.trees[m]->root, *f.ctx);
      }
      check(g);
      if (f.hypers->soft) {
        const std::vector<double> b = state(g);
        const arma::mat e = f.eta;
        const MoveOutcome ob = bandwidth_move(g, *f.ctx);
        counts(3, static_cast<int>(ob)) += 1;
        if (ob == MoveOutcome::rejected && !(same_bits(b, state(g)) && same_bits(e, f.eta)))
          ++undo_failures;
        check(g);
      }
    }
    f.family->update_aux(f.eta);
  }
  return Rcpp::List::create(Rcpp::Named("counts") = counts,
                            Rcpp::Named("eta_failures") = eta_failures,
                            Rcpp::Named("undo_failures") = undo_failures,
                            Rcpp::Named("shape_failures") = shape_failures,
                            Rcpp::Named("support_failures") = support_failures);
}
