#include "sampler/moves.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sampler/eta_edit.h"
#include "sampler/leaf_draws.h"
#include "sampler/routes.h"
#include "sampler/subtree_change.h"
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

// Member f's proposed pair: into the ratio's sums, and kept for the end.
void take_proposal(MemberWork& mw, int f, const PairProposal& p, double& log_f_sum,
                   double& log_q_sum) {
  log_f_sum += p.log_f;
  log_q_sum += p.log_q;
  mw.new_left_mu[f] = p.a;
  mw.new_right_mu[f] = p.b;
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
  // A soft birth is weighed on the leaf's own entries with their shares;
  // its children get supports only if it is accepted.
  const bool deferred = H.soft && shares.left != nullptr;
  if (deferred) {
    leaf->propose_soft_birth(*shares.left, *shares.right);
  } else {
    leaf->birth_leaves(shares.left, shares.right);
  }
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
    take_proposal(mw, f, p, D, Q2);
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
    if (deferred) {
      leaf->fill_children(*shares.left, *shares.right);
      for (int m = 1; m < g.size(); ++m) g.nodes[m]->mirror_rule(leaf);
    }
    for (int m = 0; m < g.size(); ++m) {
      route.kept_children(m);
      // Now internal, a soft node keeps no support between moves.
      release_support(g.nodes[m]);
    }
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
  // A soft internal node's support, for the move only; kept when it
  // becomes a leaf.
  for (Node* node : g.nodes) restore_support(node);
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
  for (Node* node : g.nodes) release_support(node);
  return MoveOutcome::rejected;
}

// A new rule at a node whose two children are leaves, which is all that
// has to be re-routed.
template <class Route>
MoveOutcome change_at(TreeGroup& g, Context& ctx, Route& route, Node* branch) {
  NodeWork& nw = ctx.workspace().node;
  MemberWork& mw = ctx.workspace().members;
  // A group weighs its members in a random direction.
  const Order order{g.size(), g.size() > 1 && unif_rand() < 0.5};

  g.pair_nodes(branch, nw.path);
  // A soft internal node's support, for the move only.
  for (Node* node : g.nodes) restore_support(node);
  for (int f = 0; f < g.size(); ++f) {
    g.select(ctx, f);
    route.hold_children(f);
  }
  // Swapping rather than copying makes a rejection free of copies. A soft
  // rule is weighed on the node's entries and their shares alone: the
  // children's supports change only if it is accepted.
  const SavedRule saved(branch, nw.saved_levels);
  const SplitShares shares = route.change_shares();
  const bool deferred = g.lead_hypers().soft && shares.left != nullptr;
  if (deferred) {
    branch->propose_soft_rule(*shares.left, *shares.right);
  } else {
    swap_child_supports(branch, nw);
    branch->resample_rule(shares.left, shares.right);
  }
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
    take_proposal(mw, f, p, D, Q_new);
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
    if (deferred) {
      branch->fill_children(*shares.left, *shares.right);
      for (int m = 1; m < g.size(); ++m) g.nodes[m]->mirror_rule(branch);
    }
    for (int m = 0; m < g.size(); ++m) route.kept_children(m);
    for (Node* node : g.nodes) release_support(node);
    return MoveOutcome::accepted;
  }
  saved.restore(branch);
  if (!deferred) swap_child_supports(branch, nw);
  for (int f = 1; f < g.size(); ++f) g.nodes[f]->mirror_rule(branch);
  restore_written(g, ctx, order);
  for (int f = 0; f < g.size(); ++f) route.release_children(f);
  for (Node* node : g.nodes) release_support(node);
  return MoveOutcome::rejected;
}

// The node is picked among those over two leaves or, when the forest asks
// for it, among every internal node (trees that share no shape).
template <class Route>
MoveOutcome change_move(TreeGroup& g, Context& ctx, Route& route) {
  std::vector<Node*>& list = ctx.workspace().node.branch_list;
  list.clear();
  if (g.lead_hypers().change_any_node && g.size() == 1) {
    branches(g.lead().root, list);
    if (list.empty()) return MoveOutcome::skipped;
    Node* node = rand_node(list);
    if (node->left->is_leaf && node->right->is_leaf) return change_at(g, ctx, route, node);
    g.select(ctx, 0);
    return subtree_change(node, ctx);
  }
  not_grand_branches(g.lead().root, list);
  if (list.empty()) return MoveOutcome::skipped;
  return change_at(g, ctx, route, rand_node(list));
}

// Birth when the root is a leaf, else one uniform picks the move.
template <class Route>
MoveOutcome any_move(TreeGroup& g, Context& ctx, Route& route) {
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

// One move asked for by name; the sums it takes are handed on to nothing.
template <class Move>
MoveOutcome single_move(TreeGroup& g, Context& ctx, Move move) {
  ctx.workspace().size_for(g.size());
  KnownLeaves known;
  return with_route(g, ctx, known, move);
}

}  // namespace

MoveOutcome birth(TreeGroup& group, Context& ctx) {
  return single_move(group, ctx,
                     [](TreeGroup& g, Context& c, auto& r) { return birth_move(g, c, r); });
}

MoveOutcome death(TreeGroup& group, Context& ctx) {
  return single_move(group, ctx,
                     [](TreeGroup& g, Context& c, auto& r) { return death_move(g, c, r); });
}

MoveOutcome change(TreeGroup& group, Context& ctx) {
  return single_move(group, ctx,
                     [](TreeGroup& g, Context& c, auto& r) { return change_move(g, c, r); });
}

MoveOutcome shape_move(TreeGroup& group, Context& ctx, KnownLeaves& known) {
  ctx.workspace().size_for(group.size());
  return with_route(group, ctx, known,
                    [](TreeGroup& g, Context& c, auto& r) { return any_move(g, c, r); });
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

}  // namespace sylvanix
