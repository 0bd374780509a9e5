#include "sampler/moves.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sampler/eta_edit.h"
#include "sampler/leaf_draws.h"
#include "sampler/routes.h"
#include "sampler/support.h"
#include "sampler/targets.h"

namespace sylvanix {

namespace {

// Leaf values drawn from a two-leaf target's normal approximation, with the
// target's log posterior and the approximation's log density at them.
struct PairProposal {
  double a, b, log_f, log_q;
};

PairProposal propose_pair(const Target2& t) {
  const Laplace2 fit = t.laplace();
  double ab[2];
  fit.draw(ab);
  return {ab[0], ab[1], t.log_f(ab[0], ab[1]), fit.log_dens(ab[0], ab[1])};
}

// The order in which a move weighs the members. Every member but the last
// has its proposal written into eta before the next is weighed (and saved
// first, for a rejection); the last one's is written only on acceptance.
struct Order {
  int size;
  bool backwards;
  int member(int step) const { return backwards ? size - 1 - step : step; }
  int last() const { return member(size - 1); }
};

void write_ahead(TreeGroup& g, Context& ctx, int f) {
  save_eta(g.eta_row(ctx, f), g.nodes[f], ctx.workspace().members.saved_eta[f]);
}

// Puts back the predictors of every member written ahead.
void restore_written(TreeGroup& g, Context& ctx, const Order& order) {
  const MemberWork& mw = ctx.workspace().members;
  for (int f = 0; f < g.size(); ++f) {
    if (f != order.last()) restore_eta(g.eta_row(ctx, f), g.nodes[f], mw.saved_eta[f]);
  }
}

void keep_new_pairs(TreeGroup& g, const MemberWork& mw) {
  for (int f = 0; f < g.size(); ++f) {
    g.nodes[f]->left->mu = mw.new_left_mu[f];
    g.nodes[f]->right->mu = mw.new_right_mu[f];
  }
}

// Trades the children's supports with the context's spares (and back).
void swap_child_supports(Node* node, NodeWork& w) {
  std::swap(node->left->support, w.spare_left_support);
  std::swap(node->left->weights, w.spare_left_weights);
  std::swap(node->right->support, w.spare_right_support);
  std::swap(node->right->weights, w.spare_right_weights);
}

template <class Route>
MoveOutcome birth_move(TreeGroup& g, Context& ctx, Route& route) {
  NodeWork& nw = ctx.workspace().node;
  MemberWork& mw = ctx.workspace().members;
  Tree& lead = g.lead();
  const Hypers& H = g.lead_hypers();
  nw.leaf_list.clear();
  leaves(lead.root, nw.leaf_list);
  const int L = static_cast<int>(nw.leaf_list.size());
  Node* leaf = rand_node(nw.leaf_list);
  const int d = leaf->depth;
  if (!(H.split_probability(d) > 0.0)) return MoveOutcome::skipped;
  const double p_birth = lead.root->is_leaf ? 1.0 : birth_probability;

  g.pair_nodes(leaf, nw.path);
  const SplitShares shares = route.birth_shares();
  leaf->birth_leaves(shares.left, shares.right);
  for (int f = 1; f < g.size(); ++f) g.nodes[f]->mirror_birth(leaf);
  const int N = num_not_grand_branches(lead.root);

  const Order order{g.size(), false};
  double D = 0.0, Q1 = 0.0, Q2 = 0.0;
  for (int f = 0; f < g.size(); ++f) {
    g.select(ctx, f);
    const double mu = g.nodes[f]->mu;
    const Target2 t2 = route.split_target(f);
    const Target1 t1 = route.merged_target(f, t2, mu);
    D -= t1.log_f(mu);
    Q1 += log_normal(mu, t1.laplace());
    const PairProposal p = propose_pair(t2);
    D += p.log_f;
    Q2 += p.log_q;
    mw.new_left_mu[f] = p.a;
    mw.new_right_mu[f] = p.b;
    if (f != order.last()) {
      write_ahead(g, ctx, f);
      route.write_split(f, p.a, p.b);
    }
  }
  // The grown tree's root is never a leaf, so its reverse death has
  // probability death_probability.
  const double log_ratio = D + log_split_odds(H, d) +
                           (std::log(death_probability) - std::log(N)) -
                           (std::log(p_birth) - std::log(L)) + Q1 - Q2;
  if (accept(log_ratio)) {
    const int f = order.last();
    route.write_split(f, mw.new_left_mu[f], mw.new_right_mu[f]);
    keep_new_pairs(g, mw);
    for (int m = 0; m < g.size(); ++m) route.kept_children(m);
    return MoveOutcome::accepted;
  }
  restore_written(g, ctx, order);
  for (int f = 0; f < g.size(); ++f) {
    route.kept_merged(f);
    g.nodes[f]->delete_leaves();
    g.nodes[f]->clear_rule();
  }
  return MoveOutcome::rejected;
}

template <class Route>
MoveOutcome death_move(TreeGroup& g, Context& ctx, Route& route) {
  NodeWork& nw = ctx.workspace().node;
  MemberWork& mw = ctx.workspace().members;
  Tree& lead = g.lead();
  nw.branch_list.clear();
  not_grand_branches(lead.root, nw.branch_list);
  if (nw.branch_list.empty()) return MoveOutcome::skipped;
  const int B = static_cast<int>(nw.branch_list.size());
  Node* branch = rand_node(nw.branch_list);
  const int d = branch->depth;
  const int L = num_leaves(lead.root);
  // Pruning the root leaves a single leaf, which always proposes a birth.
  const double p_birth = branch->is_root ? 1.0 : birth_probability;

  g.pair_nodes(branch, nw.path);
  const Order order{g.size(), true};
  double D = 0.0, Q1 = 0.0, Q2 = 0.0;
  for (int step = 0; step < g.size(); ++step) {
    const int f = order.member(step);
    Node* node = g.nodes[f];
    g.select(ctx, f);
    const Target2 t2 = route.children_target(f);
    D -= t2.log_f(node->left->mu, node->right->mu);
    Q2 += t2.laplace().log_dens(node->left->mu, node->right->mu);
    mw.saved_left[f] = node->left;
    mw.saved_right[f] = node->right;
    node->left = node->right = nullptr;
    node->is_leaf = true;
    const Target1 t1 = route.merged_target(f, t2, 0.0);
    const std::pair<double, double> fit = t1.laplace();
    const double v = fit.first + fit.second * norm_rand();
    D += t1.log_f(v);
    Q1 += log_normal(v, fit);
    mw.new_left_mu[f] = v;
    if (f != order.last()) {
      write_ahead(g, ctx, f);
      route.write_merged(f, v);
    }
  }
  const double log_ratio = D - log_split_odds(g.lead_hypers(), d) +
                           (std::log(p_birth) - std::log(L - 1)) -
                           (std::log(death_probability) - std::log(B)) + Q2 - Q1;
  if (accept(log_ratio)) {
    const int last = order.last();
    route.write_merged(last, mw.new_left_mu[last]);
    for (int f = 0; f < g.size(); ++f) {
      route.kept_merged(f);
      g.trees[f]->give_node(mw.saved_left[f]);
      g.trees[f]->give_node(mw.saved_right[f]);
      g.nodes[f]->clear_rule();
      g.nodes[f]->mu = mw.new_left_mu[f];
    }
    return MoveOutcome::accepted;
  }
  for (int f = 0; f < g.size(); ++f) {
    Node* node = g.nodes[f];
    node->left = mw.saved_left[f];
    node->right = mw.saved_right[f];
    node->is_leaf = false;
    route.kept_children(f);
  }
  restore_written(g, ctx, order);
  return MoveOutcome::rejected;
}

// Only nodes whose two children are leaves are changed, so a change never
// has to re-route a deeper subtree.
template <class Route>
MoveOutcome change_move(TreeGroup& g, Context& ctx, Route& route) {
  NodeWork& nw = ctx.workspace().node;
  MemberWork& mw = ctx.workspace().members;
  nw.branch_list.clear();
  not_grand_branches(g.lead().root, nw.branch_list);
  if (nw.branch_list.empty()) return MoveOutcome::skipped;
  Node* branch = rand_node(nw.branch_list);
  // A group weighs its members in a random direction.
  const Order order{g.size(), g.size() > 1 && unif_rand() < 0.5};

  g.pair_nodes(branch, nw.path);
  for (int f = 0; f < g.size(); ++f) {
    g.select(ctx, f);
    route.hold_children(f);
  }
  // Swapping rather than copying makes a rejection free of copies.
  const SavedRule saved(branch, nw.saved_levels);
  swap_child_supports(branch, nw);
  const SplitShares shares = route.change_shares();
  branch->resample_rule(shares.left, shares.right);
  for (int f = 1; f < g.size(); ++f) g.nodes[f]->mirror_rule(branch);

  double D = 0.0, Q_old = 0.0, Q_new = 0.0;
  for (int step = 0; step < g.size(); ++step) {
    const int f = order.member(step);
    const Node* node = g.nodes[f];
    g.select(ctx, f);
    const Target2 t_old = route.held_target(f);
    D -= t_old.log_f(node->left->mu, node->right->mu);
    Q_old += t_old.laplace().log_dens(node->left->mu, node->right->mu);
    const PairProposal p = propose_pair(route.resplit_target(f, t_old));
    D += p.log_f;
    Q_new += p.log_q;
    mw.new_left_mu[f] = p.a;
    mw.new_right_mu[f] = p.b;
    if (f != order.last()) {
      write_ahead(g, ctx, f);
      route.write_resplit(f, p.a, p.b);
    }
  }
  // Rules come from their prior and the shape is unchanged, so the tree
  // prior and the rule proposal cancel.
  if (accept(D + Q_old - Q_new)) {
    const int f = order.last();
    route.write_resplit(f, mw.new_left_mu[f], mw.new_right_mu[f]);
    keep_new_pairs(g, mw);
    for (int m = 0; m < g.size(); ++m) route.kept_children(m);
    return MoveOutcome::accepted;
  }
  saved.restore(branch);
  swap_child_supports(branch, nw);
  for (int f = 1; f < g.size(); ++f) g.nodes[f]->mirror_rule(branch);
  restore_written(g, ctx, order);
  for (int f = 0; f < g.size(); ++f) route.release_children(f);
  return MoveOutcome::rejected;
}

// Birth when the root is a leaf, else one uniform picks the move.
template <class Route>
MoveOutcome shape_move(TreeGroup& g, Context& ctx, Route& route) {
  if (g.lead().root->is_leaf) return birth_move(g, ctx, route);
  const double u = unif_rand();
  if (u < birth_probability) return birth_move(g, ctx, route);
  if (u < birth_probability + death_probability) return death_move(g, ctx, route);
  return change_move(g, ctx, route);
}

// Runs move(group, ctx, route) with the route that serves the group.
template <class Move>
MoveOutcome with_route(TreeGroup& g, Context& ctx, KnownLeaves& known, Move move) {
  if (ShiftRoute::applies(ctx, g)) {
    ShiftRoute route(ctx, g, known);
    return move(g, ctx, route);
  }
  BaseRoute route(ctx, g);
  return move(g, ctx, route);
}

// Predictor k of every observation without `tree`'s fit, into row.
void row_without_tree(Context& ctx, int k, Tree& tree, std::vector<double>& row) {
  const int n = ctx.family().num_obs;
  const int K = ctx.num_predictors();
  if (n < 0 || static_cast<arma::uword>(n) > ctx.eta().n_cols || k < 0 || k >= K) {
    index_out_of_bounds();
  }
  row.resize(n);
  const EtaRow eta = ctx.eta_row(k);
  for (int i = 0; i < n; ++i) row[i] = eta.first[static_cast<std::size_t>(i) * eta.stride];
  accumulate(tree.root, row, -1.0);
}

void set_width(TreeGroup& g, double w) {
  for (Tree* t : g.trees) t->bandwidth = w;
}

// The members' supports follow the lead's.
void copy_lead_supports(TreeGroup& g) {
  for (int f = 1; f < g.size(); ++f) copy_support(g.trees[f]->root, g.lead().root);
}

// Wraps a lone tree as a group of one, for the context's forest.
struct LoneTree {
  std::vector<int> forests;
  std::vector<Hypers*> hypers;
  TreeGroup group;
  LoneTree(Tree& tree, Context& ctx, Hypers& h)
      : forests{ctx.forest()}, hypers{&h}, group(forests, hypers) {
    group.trees[0] = &tree;
  }
};

// The context's per-member vectors cover the group.
void size_workspace(const TreeGroup& g, Context& ctx) {
  ctx.workspace().members.size_for(g.size());
  ctx.workspace().width.size_for(g.size());
}

}  // namespace

MoveOutcome birth(TreeGroup& group, Context& ctx) {
  size_workspace(group, ctx);
  KnownLeaves known;
  return with_route(group, ctx, known,
                    [](TreeGroup& g, Context& c, auto& r) { return birth_move(g, c, r); });
}

MoveOutcome death(TreeGroup& group, Context& ctx) {
  size_workspace(group, ctx);
  KnownLeaves known;
  return with_route(group, ctx, known,
                    [](TreeGroup& g, Context& c, auto& r) { return death_move(g, c, r); });
}

MoveOutcome change(TreeGroup& group, Context& ctx) {
  size_workspace(group, ctx);
  KnownLeaves known;
  return with_route(group, ctx, known,
                    [](TreeGroup& g, Context& c, auto& r) { return change_move(g, c, r); });
}

MoveOutcome bandwidth_move(TreeGroup& g, Context& ctx) {
  size_workspace(g, ctx);
  const Hypers& H = g.lead_hypers();
  const double mean_width = H.bandwidth;
  Tree& lead = g.lead();
  // A single leaf's width does not touch the likelihood: draw it from its prior.
  if (lead.root->is_leaf) {
    set_width(g, mean_width * exp_rand());
    return MoveOutcome::skipped;
  }
  const double w = lead.bandwidth;
  const double w_new = w * std::exp((2.0 * unif_rand() - 1.0) * lead.log_step);

  WidthWork& ww = ctx.workspace().width;
  for (int f = 0; f < g.size(); ++f) row_without_tree(ctx, g.forests[f], *g.trees[f], ww.rows_old[f]);
  // The current supports are held aside by swapping, not copied: most
  // proposals are rejected, and swapping back restores them bit for bit.
  std::size_t held = 0;
  swap_supports(lead.root, ww.held_supports, ww.held_weights, held);
  set_width(g, w_new);
  rebuild_support(lead.root);
  copy_lead_supports(g);
  for (int f = 0; f < g.size(); ++f) {
    ww.rows_new[f] = ww.rows_old[f];
    accumulate(g.trees[f]->root, ww.rows_new[f], 1.0);
    ww.row_ptrs[f] = ww.rows_new[f].data();
  }
  const Family& family = ctx.family();
  const double delta =
      g.size() == 1 ? family.loglik_delta(ctx.eta(), g.forests[0], ww.row_ptrs[0])
                    : family.loglik_delta_rows(ctx.eta(), g.forests.data(), g.size(),
                                               ww.row_ptrs.data());
  const double log_ratio = delta + R::dexp(w_new, mean_width, 1) -
                           R::dexp(w, mean_width, 1) + std::log(w_new) - std::log(w);
  const bool accepted = accept(log_ratio);
  if (H.adapt_step) adapt_log_step(lead, accepted);

  if (accepted) {
    for (int f = 0; f < g.size(); ++f) {
      const EtaRow eta = g.eta_row(ctx, f);
      const std::vector<double>& row = ww.rows_new[f];
      for (std::size_t i = 0; i < row.size(); ++i) eta.first[i * eta.stride] = row[i];
    }
    return MoveOutcome::accepted;
  }
  set_width(g, w);
  held = 0;
  swap_supports(lead.root, ww.held_supports, ww.held_weights, held);
  copy_lead_supports(g);
  return MoveOutcome::rejected;
}

MoveOutcome birth(Tree& tree, Context& ctx, Hypers& hypers) {
  LoneTree lone(tree, ctx, hypers);
  return birth(lone.group, ctx);
}

MoveOutcome death(Tree& tree, Context& ctx, Hypers& hypers) {
  LoneTree lone(tree, ctx, hypers);
  return death(lone.group, ctx);
}

MoveOutcome change(Tree& tree, Context& ctx, Hypers& hypers) {
  LoneTree lone(tree, ctx, hypers);
  return change(lone.group, ctx);
}

MoveOutcome bandwidth_move(Tree& tree, Context& ctx, Hypers& hypers) {
  LoneTree lone(tree, ctx, hypers);
  return bandwidth_move(lone.group, ctx);
}

void update_tree(TreeGroup& g, Context& ctx) {
  size_workspace(g, ctx);
  const Hypers& H = g.lead_hypers();
  g.select(ctx, 0);
  // The move hands the sums it took for the leaves it leaves behind to
  // their redraws, which then need no pass over those observations.
  KnownLeaves known;
  with_route(g, ctx, known,
             [](TreeGroup& grp, Context& c, auto& r) { return shape_move(grp, c, r); });
  for (int f = 0; f < g.size(); ++f) {
    g.select(ctx, f);
    update_leaves(g.trees[f]->root, ctx, known);
  }
  for (Tree* t : g.trees) t->num_updates += 1;
  // A non-positive period would divide by zero; it means never.
  if (H.soft && H.update_bandwidth && H.bandwidth_every > 0 &&
      g.lead().num_updates % H.bandwidth_every == 0) {
    bandwidth_move(g, ctx);
  }
}

void update_tree(Tree& tree, Context& ctx, Hypers& hypers) {
  LoneTree lone(tree, ctx, hypers);
  update_tree(lone.group, ctx);
}

namespace {

// Every tree of the members' forests, then each member's leaf scale and,
// when asked, the lead's split proportions, which the others copy (they
// share its rules). The context is left selected for the lead.
void sweep(TreeGroup& g, const std::vector<std::vector<Tree*>*>& forests, Context& ctx,
           bool update_s) {
  const int F = g.size();
  const std::size_t T = forests[0]->size();
  for (std::size_t t = 0; t < T; ++t) {
    for (int f = 0; f < F; ++f) g.trees[f] = (*forests[f])[t];
    update_tree(g, ctx);
  }
  for (int f = 0; f < F; ++f) {
    if (g.hypers[f]->update_sigma_mu) g.hypers[f]->update_sigma_mu_param(*forests[f]);
  }
  Hypers& lead = *g.hypers[0];
  if (lead.update_s && update_s) {
    arma::Col<unsigned> counts(lead.num_groups, arma::fill::zeros);
    for (Tree* tree : *forests[0]) get_var_counts(tree->root, counts);
    lead.update_s_param(counts);
    if (lead.update_alpha) lead.update_alpha_param();
    for (int f = 1; f < F; ++f) g.hypers[f]->copy_s_from(lead);
  }
  g.select(ctx, 0);
}

}  // namespace

void update_forest(std::vector<Tree*>& forest, Context& ctx, Hypers& hypers, bool update_s) {
  TreeGroup group({ctx.forest()}, {&hypers});
  sweep(group, {&forest}, ctx, update_s);
}

void update_shared_forests(std::vector<std::vector<Tree*>>& forests, const std::vector<int>& shared,
                           Context& ctx, std::vector<std::unique_ptr<Hypers>>& hypers) {
  if (shared.empty()) return;
  std::vector<Hypers*> members;
  std::vector<std::vector<Tree*>*> trees;
  for (int k : shared) {
    members.push_back(hypers[k].get());
    trees.push_back(&forests[k]);
  }
  TreeGroup group(shared, members);
  sweep(group, trees, ctx, true);
}

}  // namespace sylvanix
