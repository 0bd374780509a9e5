/*
 * Proposes one factor for the widths of every split tree of the forest and accepts or rejects it
 * as a whole. One row carries the change of fit: each split tree's old contribution is subtracted,
 * its supports are swapped aside, its width is scaled, and its supports are rebuilt and added
 * back. Adding the current predictor row then turns that change into the proposed row. On
 * rejection the saved widths are restored and a second swap returns the held supports.
 */
#include "sampler/width_scale_move.h"

#include <cmath>

#include "sampler/eta_edit.h"
#include "sampler/mh_steps.h"
#include "sampler/support.h"

namespace sylvanix {

namespace {

// Every split tree's supports swapped into the held list in forest order
// (or back out of it: called twice it restores them bit for bit).
void swap_forest_supports(const std::vector<Tree*>& forest, WidthWork& ww) {
  // One counter over all trees gives each tree consecutive held slots, so a second call starting
  // at zero swaps the same slots back.
  std::size_t held = 0;
  for (Tree* t : forest) {
    if (!t->root->is_leaf) swap_supports(t->root, ww.held_supports, ww.held_weights, held);
  }
}

}  // namespace

bool scale_forest_widths(const std::vector<Tree*>& forest, Context& ctx, Hypers& hypers) {
  int num_split = 0;
  double width_sum = 0.0;
  for (Tree* t : forest) {
    if (t->root->is_leaf) continue;
    num_split += 1;
    width_sum += t->bandwidth;
  }
  // Returns before any random draw, so a forest of single leaves consumes none.
  if (num_split == 0) return false;
  const double u = (2.0 * unif_rand() - 1.0) * hypers.width_scale_log_step;
  const double c = std::exp(u);
  // The change of the forest's fit, old supports out, new ones in.
  WidthWork& ww = ctx.workspace().width;
  ww.size_for(1);
  std::vector<double>& row = ww.rows_new[0];
  row.assign(ctx.family().num_obs, 0.0);
  for (Tree* t : forest) {
    if (!t->root->is_leaf) accumulate(t->root, row, -1.0);
  }
  swap_forest_supports(forest, ww);
  std::vector<double>& widths = ww.saved_widths;
  widths.clear();
  for (Tree* t : forest) {
    if (t->root->is_leaf) continue;
    widths.push_back(t->bandwidth);
    t->bandwidth *= c;
    rebuild_support(t->root);
    accumulate(t->root, row, 1.0);
  }
  const EtaRow eta = ctx.eta_row(ctx.forest());
  for (std::size_t i = 0; i < row.size(); ++i) row[i] += eta.first[i * eta.stride];
  // num_split * u is the Jacobian T log c; with c = 2, width_sum = 3 and mean width 1.5, the prior
  // term is -(2 - 1) * 3 / 1.5 = -2.
  const double log_ratio = ctx.family().loglik_delta(ctx.eta(), ctx.forest(), row.data()) -
                           (c - 1.0) * width_sum / hypers.bandwidth + num_split * u;
  const bool accepted = accept(log_ratio);
  if (hypers.adapt_step) {
    adapt_multiplicative_step(hypers.width_scale_log_step, hypers.width_scale_num_adapt,
                              accepted);
  }
  if (accepted) {
    for (std::size_t i = 0; i < row.size(); ++i) eta.first[i * eta.stride] = row[i];
    ww.release_held();
    return true;
  }
  // Widths were saved in forest order over split trees only, so j advances under the same skip.
  std::size_t j = 0;
  for (Tree* t : forest) {
    if (!t->root->is_leaf) t->bandwidth = widths[j++];
  }
  swap_forest_supports(forest, ww);
  ww.release_held();
  return false;
}

}  // namespace sylvanix
