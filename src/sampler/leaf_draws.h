// Redraws of leaf values whose cell keeps its observations: every leaf of a
// tree after its shape move, and the levels of random-intercept terms.
#ifndef SYLVANIX_SAMPLER_LEAF_DRAWS_H
#define SYLVANIX_SAMPLER_LEAF_DRAWS_H

#include "sampler/cell.h"
#include "sampler/context.h"
#include "sampler/node.h"

namespace sylvanix {

// Likelihood sums a move has just taken over a leaf's observations with the
// leaf's own value taken out (quadratic targets only): the score g there and
// the information h, so that with the leaf at x the score is g - h x.
struct KnownLeaf {
  const Node* leaf;
  double g, h;
};

// The leaves of the last move whose sums are known, at most two.
struct KnownLeaves {
  KnownLeaf items[2];
  int count = 0;

  void add(const Node* leaf, double g, double h) {
    if (count < 2) items[count++] = {leaf, g, h};
  }
  const KnownLeaf* find(const Node* leaf) const {
    for (int i = 0; i < count; ++i) {
      if (items[i].leaf == leaf) return &items[i];
    }
    return nullptr;
  }
};

// Redraws one leaf value and moves predictor k of its observations with it:
// an exact normal draw for quadratic targets (with known sums, without a
// pass over the data), a Metropolis-Hastings step with a Laplace proposal
// otherwise.
void update_scalar(Cell* leaf, Context& ctx);
void update_scalar(Cell* leaf, Context& ctx, const KnownLeaf* known);
// Every leaf of the tree under root, left to right.
void update_leaves(Node* root, Context& ctx);
void update_leaves(Node* root, Context& ctx, const KnownLeaves& known);
// The same for a hard tree, also adding each leaf's new value to forest_fit
// at its observations (in the pass that moves the predictor), so that the
// forest's fit is summed while its trees are swept.
void update_leaves(Node* root, Context& ctx, const KnownLeaves& known,
                   std::vector<double>& forest_fit);

}  // namespace sylvanix

#endif
