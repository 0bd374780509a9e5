// The gate-width move of soft trees: a new width for tree t of a group
// (one width for every member), proposed on the log scale, every support
// below the root rebuilt with it and the whole predictor rows compared.
// A lone tree of a quadratic predictor can move its width and leaf values
// together (bandwidth_with_leaves); otherwise the leaf values stay as they are.
#include "sampler/moves.h"

#include <cmath>
#include <vector>

#include "sampler/eta_edit.h"
#include "sampler/leaf_system.h"
#include "sampler/support.h"

namespace sylvanix {

namespace {

void set_width(TreeGroup& g, double w) {
  for (Tree* t : g.trees) t->bandwidth = w;
}

// The members' supports follow the lead's.
void copy_lead_supports(TreeGroup& g) {
  for (int f = 1; f < g.size(); ++f) copy_support(g.trees[f]->root, g.lead().root);
}

// Proposed supports under width w_new; the current ones are held aside by
// swapping, not copied: most proposals are rejected, and swapping back
// restores them bit for bit.
void try_width(TreeGroup& g, WidthWork& ww, double w_new) {
  std::size_t held = 0;
  swap_supports(g.lead().root, ww.held_supports, ww.held_weights, held);
  set_width(g, w_new);
  rebuild_support(g.lead().root);
  copy_lead_supports(g);
}

void keep_width(TreeGroup& g, WidthWork& ww, double w) {
  set_width(g, w);
  std::size_t held = 0;
  swap_supports(g.lead().root, ww.held_supports, ww.held_weights, held);
  copy_lead_supports(g);
}

// The width's prior ratio and the Jacobian of the log-scale proposal.
double log_width_odds(double w, double w_new, double mean_width) {
  return R::dexp(w_new, mean_width, 1) - R::dexp(w, mean_width, 1) + std::log(w_new) -
         std::log(w);
}

// A lone tree's new width with its leaf values held fixed: the leaves
// fitted under the old width weigh against it. The proposal is weighed on
// supports split aside, which the leaves take only if it is accepted; a
// rejection (most of them) leaves the tree untouched.
bool lone_width_with_leaves_fixed(TreeGroup& g, Context& ctx, double w, double w_new) {
  WidthWork& ww = ctx.workspace().width;
  Node* root = g.lead().root;
  std::vector<double>& row = ww.rows_new[0];
  row_without_tree(ctx, g.forests[0], root, row);
  set_width(g, w_new);
  split_adding_fit(root, ww.split, row);
  const double delta = ctx.family().loglik_delta(ctx.eta(), g.forests[0], row.data());
  if (!accept(delta + log_width_odds(w, w_new, g.lead_hypers().bandwidth))) {
    set_width(g, w);
    return false;
  }
  take_split_leaves(root, ww.split);
  const EtaRow eta = g.eta_row(ctx, 0);
  for (std::size_t i = 0; i < row.size(); ++i) eta.first[i * eta.stride] = row[i];
  return true;
}

// The same for the trees of a group, whose members follow the lead's
// supports.
bool width_with_leaves_fixed(TreeGroup& g, Context& ctx, double w, double w_new) {
  WidthWork& ww = ctx.workspace().width;
  for (int f = 0; f < g.size(); ++f) row_without_tree(ctx, g.forests[f], g.trees[f]->root, ww.rows_old[f]);
  try_width(g, ww, w_new);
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
  if (!accept(delta + log_width_odds(w, w_new, g.lead_hypers().bandwidth))) return false;
  for (int f = 0; f < g.size(); ++f) {
    const EtaRow eta = g.eta_row(ctx, f);
    const std::vector<double>& row = ww.rows_new[f];
    for (std::size_t i = 0; i < row.size(); ++i) eta.first[i * eta.stride] = row[i];
  }
  return true;
}

// The width and every leaf value of a lone tree together, for a predictor
// whose log-likelihood is quadratic. The proposal is w' from the log-scale
// walk and then leaf values mu' from their full conditional given w'. For
// the target pi(w, mu) the Metropolis-Hastings ratio of (w', mu') against
// (w, mu) is
//   pi(w', mu') q(w | w') pi(mu | w) / [pi(w, mu) q(w' | w) pi(mu' | w')]
//   = pi(w') q(w | w') / [pi(w) q(w' | w)],
// the ratio of the widths' marginal posteriors with the leaves integrated
// out, which the leaf system gives in closed form (the tree's shape, hence
// L and the normal prior's constant, is the same on both sides). The
// leaves no longer resist a width they were not fitted to, so the width
// moves in larger steps. A rejection keeps w and mu.
bool width_with_leaves(TreeGroup& g, Context& ctx, double w, double w_new) {
  WidthWork& ww = ctx.workspace().width;
  Tree& tree = g.lead();
  std::vector<double>& row = ww.rows_old[0];
  row_without_tree(ctx, g.forests[0], tree.root, row);
  std::vector<Node*>& list = ctx.workspace().node.leaf_list;
  list.clear();
  leaves(tree.root, list);
  const bool current_ok = ww.current.build(ctx, list, row, ww.scratch);
  try_width(g, ww, w_new);
  const bool proposed_ok = ww.proposed.build(ctx, list, row, ww.scratch);
  const double log_ratio =
      current_ok && proposed_ok
          ? ww.proposed.log_marginal() - ww.current.log_marginal() +
                log_width_odds(w, w_new, g.lead_hypers().bandwidth)
          : R_NaN;
  if (!accept(log_ratio)) return false;
  ww.proposed.draw(list);
  write_row_with_tree(ctx, g.forests[0], tree.root, row);
  return true;
}

}  // namespace

MoveOutcome bandwidth_move(TreeGroup& g, Context& ctx) {
  ctx.workspace().size_for(g.size());
  const Hypers& H = g.lead_hypers();
  Tree& lead = g.lead();
  // A single leaf's width does not touch the likelihood: draw it from its prior.
  if (lead.root->is_leaf) {
    set_width(g, H.bandwidth * exp_rand());
    return MoveOutcome::skipped;
  }
  const double w = lead.bandwidth;
  const double w_new = w * std::exp((2.0 * unif_rand() - 1.0) * lead.log_step);
  const bool with_leaves = H.bandwidth_with_leaves && g.size() == 1 && ctx.exact();
  const bool lone_fixed = !with_leaves && g.size() == 1;
  bool accepted;
  if (with_leaves) {
    accepted = width_with_leaves(g, ctx, w, w_new);
  } else if (lone_fixed) {
    accepted = lone_width_with_leaves_fixed(g, ctx, w, w_new);
  } else {
    accepted = width_with_leaves_fixed(g, ctx, w, w_new);
  }
  if (H.adapt_step) adapt_log_step(lead, accepted);
  WidthWork& ww = ctx.workspace().width;
  if (!accepted && !lone_fixed) keep_width(g, ww, w);
  ww.release_held();
  return accepted ? MoveOutcome::accepted : MoveOutcome::rejected;
}

MoveOutcome bandwidth_move(Tree& tree, Context& ctx, Hypers& hypers) {
  LoneTree lone(tree, ctx, hypers);
  return bandwidth_move(lone.group, ctx);
}

}  // namespace sylvanix
