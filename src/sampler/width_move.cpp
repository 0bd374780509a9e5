// The gate-width move of soft trees: a new width for tree t of a group
// (one width for every member), proposed on the log scale, every support
// below the root rebuilt with it and the whole predictor rows compared.
#include "sampler/moves.h"

#include <cmath>
#include <vector>

#include "sampler/eta_edit.h"
#include "sampler/support.h"

namespace sylvanix {

namespace {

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

}  // namespace

MoveOutcome bandwidth_move(TreeGroup& g, Context& ctx) {
  ctx.workspace().size_for(g.size());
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

MoveOutcome bandwidth_move(Tree& tree, Context& ctx, Hypers& hypers) {
  LoneTree lone(tree, ctx, hypers);
  return bandwidth_move(lone.group, ctx);
}

}  // namespace sylvanix
