// Metropolis-within-Gibbs sweeps over the trees of a forest, or of a group
// of forests that share one topology: per tree one birth, death or change
// of a rule, then every leaf value redrawn, then for soft trees now and
// then a new gate width. The moves edit the predictors in place for exactly
// the observations of the changed node, so eta always equals the sum of
// every tree's fit plus what the driver adds; a rejected move leaves rules,
// supports, leaf values and the predictors exactly as they were.
//
// A group's proposal changes tree t of every member at once and is accepted
// or rejected as a whole. Its ratio is taken member by member, each
// member's proposal written into eta before the next member is weighed, so
// that the members' log-likelihood differences add up to the joint one.
#ifndef SYLVANIX_SAMPLER_MOVES_H
#define SYLVANIX_SAMPLER_MOVES_H

#include <memory>
#include <vector>

#include "sampler/context.h"
#include "sampler/hypers.h"
#include "sampler/mh_steps.h"
#include "sampler/tree.h"
#include "sampler/tree_group.h"

namespace sylvanix {

enum class MoveOutcome { skipped, accepted, rejected };

// The single moves on tree t of a group (group.trees filled in), the
// context selected for the lead member.
MoveOutcome birth(TreeGroup& group, Context& ctx);
MoveOutcome death(TreeGroup& group, Context& ctx);
MoveOutcome change(TreeGroup& group, Context& ctx);
MoveOutcome bandwidth_move(TreeGroup& group, Context& ctx);
// The same on a tree of the forest the context is selected for.
MoveOutcome birth(Tree& tree, Context& ctx, Hypers& hypers);
MoveOutcome death(Tree& tree, Context& ctx, Hypers& hypers);
MoveOutcome change(Tree& tree, Context& ctx, Hypers& hypers);
MoveOutcome bandwidth_move(Tree& tree, Context& ctx, Hypers& hypers);

// One tree's update: shape move (birth, death or change, one uniform unless
// the root is a leaf), leaf redraws, and the gate-width move when it is due.
void update_tree(TreeGroup& group, Context& ctx);
void update_tree(Tree& tree, Context& ctx, Hypers& hypers);

// A forest on its own (the context selected for it).
void update_forest(std::vector<Tree*>& forest, Context& ctx, Hypers& hypers, bool update_s);
// The forests `shared` (lead first) sharing one topology; nothing when empty.
void update_shared_forests(std::vector<std::vector<Tree*>>& forests, const std::vector<int>& shared,
                           Context& ctx, std::vector<std::unique_ptr<Hypers>>& hypers);

}  // namespace sylvanix

#endif
