// Metropolis-within-Gibbs sweeps over the trees of a forest, or of a group
// of forests that share one topology: per tree one shape move, then every
// leaf value redrawn, then for soft trees now and then a new gate width;
// after the trees, the leaf scales and split proportions.
#ifndef SYLVANIX_SAMPLER_FOREST_SWEEP_H
#define SYLVANIX_SAMPLER_FOREST_SWEEP_H

#include <memory>
#include <vector>

#include "sampler/context.h"
#include "sampler/hypers.h"
#include "sampler/leaf_draws.h"
#include "sampler/tree.h"
#include "sampler/tree_group.h"

namespace sylvanix {

// Every leaf value of tree t of the group after its shape move: a lone
// soft tree of a quadratic predictor, when asked, all at once from their
// joint law; otherwise one at a time (adding a lone tree's new values to
// forest_fit when given). The context is left selected for the last member.
void redraw_leaves(TreeGroup& group, Context& ctx, const KnownLeaves& known,
                   std::vector<double>* forest_fit);
void redraw_leaves(Tree& tree, Context& ctx, Hypers& hypers);

// One tree's update (group.trees filled in). A lone tree given forest_fit
// adds its fit to it once nothing in the update moves it any more.
void update_tree(TreeGroup& group, Context& ctx, std::vector<double>* forest_fit = nullptr);
void update_tree(Tree& tree, Context& ctx, Hypers& hypers);

// A forest on its own (the context selected for it); update_s false leaves
// the split proportions to a joint update of several forests.
void update_forest(std::vector<Tree*>& forest, Context& ctx, Hypers& hypers, bool update_s);
// The forests `shared` (lead first) sharing one topology; the lead's split
// proportions are redrawn and copied to the others. Nothing when empty.
void update_shared_forests(std::vector<std::vector<Tree*>>& forests, const std::vector<int>& shared,
                           Context& ctx, std::vector<std::unique_ptr<Hypers>>& hypers);

}  // namespace sylvanix

#endif
