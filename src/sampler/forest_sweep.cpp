#include "sampler/forest_sweep.h"

#include <vector>

#include "sampler/leaf_draws.h"
#include "sampler/leaf_system.h"
#include "sampler/level_move.h"
#include "sampler/moves.h"
#include "sampler/scale_move.h"
#include "sampler/width_scale_move.h"

namespace sylvanix {

namespace {

// Every leaf value of a lone soft tree from their joint normal given the
// rest (quadratic targets): its leaves share observations, so one at a time
// the values move against each other in small steps. False, with nothing
// changed, when the joint law cannot be factored.
bool draw_leaves_jointly(Tree& tree, Context& ctx) {
  MoveWorkspace& ws = ctx.workspace();
  ws.size_for(1);
  WidthWork& ww = ws.width;
  std::vector<double>& row = ww.rows_old[0];
  row_without_tree(ctx, ctx.forest(), tree.root, row);
  std::vector<Node*>& list = ws.node.leaf_list;
  list.clear();
  leaves(tree.root, list);
  if (!ww.current.build(ctx, list, row, ww.scratch)) return false;
  ww.current.draw(list);
  write_row_with_tree(ctx, ctx.forest(), tree.root, row);
  return true;
}

}  // namespace

void redraw_leaves(TreeGroup& g, Context& ctx, const KnownLeaves& known,
                   std::vector<double>* forest_fit) {
  const Hypers& H = g.lead_hypers();
  if (forest_fit != nullptr) {
    update_leaves(g.lead().root, ctx, known, *forest_fit);
    return;
  }
  if (g.size() == 1 && H.soft && H.joint_leaves && ctx.exact() && !g.lead().root->is_leaf &&
      draw_leaves_jointly(g.lead(), ctx)) {
    return;
  }
  for (int f = 0; f < g.size(); ++f) {
    g.select(ctx, f);
    update_leaves(g.trees[f]->root, ctx, known);
  }
}

void redraw_leaves(Tree& tree, Context& ctx, Hypers& hypers) {
  LoneTree lone(tree, ctx, hypers);
  redraw_leaves(lone.group, ctx, KnownLeaves(), nullptr);
}

void update_tree(TreeGroup& g, Context& ctx, std::vector<double>* forest_fit) {
  const Hypers& H = g.lead_hypers();
  g.select(ctx, 0);
  // The move hands the sums it took for the leaves it leaves behind to
  // their redraws, which then need no pass over those observations.
  KnownLeaves known;
  shape_move(g, ctx, known);
  // A non-positive period would divide by zero; it means never.
  const bool width_moves = H.soft && H.update_bandwidth && H.bandwidth_every > 0 &&
                           (g.lead().num_updates + 1) % H.bandwidth_every == 0;
  const bool joint = H.soft && H.joint_leaves;
  redraw_leaves(g, ctx, known, width_moves || joint ? nullptr : forest_fit);
  for (Tree* t : g.trees) t->num_updates += 1;
  if (width_moves) bandwidth_move(g, ctx);
  if (forest_fit != nullptr && (width_moves || joint)) accumulate(g.lead().root, *forest_fit, 1.0);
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
  // A lone forest sums its fit for the rescaling while its leaves are
  // redrawn; a soft tree whose gates or leaves move after that adds its fit
  // once they have. The widths scaled together after the sweep change every
  // tree's fit, and a group's members each need their own.
  const bool fit_in_sweep = F == 1 && T > 0 && g.hypers[0]->update_sigma_mu &&
                            !(g.hypers[0]->soft && g.hypers[0]->scale_bandwidths);
  std::vector<double>* forest_fit = nullptr;
  if (fit_in_sweep) forest_fit = &start_forest_fit(ctx).weights;
  for (std::size_t t = 0; t < T; ++t) {
    for (int f = 0; f < F; ++f) g.trees[f] = (*forests[f])[t];
    update_tree(g, ctx, forest_fit);
  }
  // On the sweeps where each tree's own width moves, as often as they do.
  const Hypers& h0 = *g.hypers[0];
  if (F == 1 && T > 0 && h0.soft && h0.update_bandwidth && h0.scale_bandwidths &&
      h0.bandwidth_every > 0 && (*forests[0])[0]->num_updates % h0.bandwidth_every == 0) {
    g.select(ctx, 0);
    scale_forest_widths(*forests[0], ctx, *g.hypers[0]);
  }
  // The leaves' level shared out between the trees, the leaf scale given
  // the leaves, then jointly with them.
  for (int f = 0; f < F; ++f) {
    Hypers& h = *g.hypers[f];
    if (!h.update_sigma_mu) continue;
    rebalance_tree_levels(*forests[f], h.sigma_mu);
    h.update_sigma_mu_param(*forests[f]);
    g.select(ctx, f);
    rescale_forest(*forests[f], ctx, h, fit_in_sweep);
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
