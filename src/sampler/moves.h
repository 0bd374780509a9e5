// The Metropolis-Hastings moves on tree t of a group of forests that share
// one topology (a forest updated on its own is a group of one): birth,
// death or change of a rule, and the gate-width move of soft trees. A
// change takes a node over two leaves or, when the forest asks for it and
// shares its shape with no other, any internal node (subtree_change.h).
//
// A move edits the predictors in place for exactly the observations of the
// changed node, so eta always equals the sum of every tree's fit plus what
// the driver adds; a rejected move leaves rules, supports, leaf values and
// the predictors exactly as they were. A group's proposal changes tree t of
// every member at once and is accepted or rejected as a whole. Its ratio is
// taken member by member, each member's proposal written into eta before
// the next member is weighed, so that the members' log-likelihood
// differences add up to the joint one.
#ifndef SYLVANIX_SAMPLER_MOVES_H
#define SYLVANIX_SAMPLER_MOVES_H

#include "sampler/context.h"
#include "sampler/hypers.h"
#include "sampler/leaf_draws.h"
#include "sampler/mh_steps.h"
#include "sampler/tree.h"
#include "sampler/tree_group.h"

namespace sylvanix {

enum class MoveOutcome { skipped, accepted, rejected };

// On tree t of a group (group.trees filled in).
MoveOutcome birth(TreeGroup& group, Context& ctx);
MoveOutcome death(TreeGroup& group, Context& ctx);
MoveOutcome change(TreeGroup& group, Context& ctx);
MoveOutcome bandwidth_move(TreeGroup& group, Context& ctx);
// Birth when the lead's root is a leaf, else one uniform picks the move.
// Sums the move took over leaves it leaves behind are added to known.
MoveOutcome shape_move(TreeGroup& group, Context& ctx, KnownLeaves& known);

// On a tree of the forest the context is selected for.
MoveOutcome birth(Tree& tree, Context& ctx, Hypers& hypers);
MoveOutcome death(Tree& tree, Context& ctx, Hypers& hypers);
MoveOutcome change(Tree& tree, Context& ctx, Hypers& hypers);
MoveOutcome bandwidth_move(Tree& tree, Context& ctx, Hypers& hypers);

}  // namespace sylvanix

#endif
