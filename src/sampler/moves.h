// Metropolis-within-Gibbs sweep over the trees of one forest: per tree one
// birth, death or change of a rule, then every leaf value redrawn, then for
// soft trees now and then a new gate width. The moves edit predictor k of the
// predictor matrix in place for exactly the observations of the changed
// node, so it always equals the sum of every tree's fit plus what the
// driver adds; a rejected move leaves rules, supports, leaf values and the
// predictors exactly as they were.
#ifndef SYLVANIX_SAMPLER_MOVES_H
#define SYLVANIX_SAMPLER_MOVES_H

#include <vector>

#include "sampler/context.h"
#include "sampler/hypers.h"
#include "sampler/mh_steps.h"
#include "sampler/tree.h"

namespace sylvanix {

enum class MoveOutcome { skipped, accepted, rejected };

// The single moves, on a tree of the forest the context is selected for.
MoveOutcome birth(Tree& tree, Context& ctx, const Hypers& hypers);
MoveOutcome death(Tree& tree, Context& ctx, const Hypers& hypers);
MoveOutcome change(Tree& tree, Context& ctx);
MoveOutcome bandwidth_move(Tree& tree, Context& ctx, const Hypers& hypers);
// Picks birth, death or change (one uniform unless the root is a leaf).
MoveOutcome shape_move(Tree& tree, Context& ctx, const Hypers& hypers);

// Predictor k of every observation without `tree`'s fit, into row.
void row_without_tree(Context& ctx, int k, Tree& tree, std::vector<double>& row);

// One tree's update: shape move, leaf redraws, and the gate-width move when
// it is due.
void update_tree(Tree& tree, Context& ctx, const Hypers& hypers);

// One sweep over a forest, then the leaf scale and (when update_s) the split
// proportions.
void update_forest(std::vector<Tree*>& forest, Context& ctx, Hypers& hypers,
                   bool update_s);

}  // namespace sylvanix

#endif
