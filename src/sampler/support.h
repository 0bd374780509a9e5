// Holding, rebuilding and copying the supports of a whole tree.
// Splitting one node's support is Node::split_support.
#ifndef SYLVANIX_SAMPLER_SUPPORT_H
#define SYLVANIX_SAMPLER_SUPPORT_H

#include <cstddef>
#include <memory>
#include <vector>

#include "sampler/node.h"

namespace sylvanix {

// Whether node keeps its support between moves. A soft tree's internal
// nodes below the root keep none: soft supports overlap and are the bulk of
// a fit's memory, and a move at such a node splits its support anew from
// the root, which costs less than a pass of the move itself.
bool holds_support(const Node* node);
// Frees node's support and weights when it need not hold them.
void release_support(Node* node);
// Gives a soft internal node its support for a move at it, split anew from
// the root along its path (each ancestor's share freed once its child has
// its own): the values the splits gave it before, bit for bit.
void restore_support(Node* node);

// Recomputes every support below node from node's own, parents first; the
// nodes below that hold none are left without.
void rebuild_support(Node* node);
// Swaps the supports and weights of the children of every internal node
// (pre-order, left child before right) with held[pos ...], growing held as
// needed; called twice on an unchanged shape it puts everything back.
void swap_supports(Node* node, std::vector<std::vector<int>>& held_supports,
                   std::vector<std::vector<double>>& held_weights, std::size_t& pos);
// A soft tree's supports below the root under its current widths, held in
// split (pre-order, left child before right, as swap_supports numbers
// them) instead of the nodes, with each leaf's fit added to out as
// rebuild_support and then accumulate(root, out, 1) would add it: the same
// entries, values and order. A proposed width is weighed on them; the
// leaves take theirs (take_split_leaves) only if it is accepted.
// A place's room (its parent's size) is left uninitialised: filling it
// would cost about as much as the split itself.
struct SplitPlace {
  std::unique_ptr<int[]> support;
  std::unique_ptr<double[]> weights;
  std::size_t size = 0;
  std::size_t room = 0;
};
using SplitSupports = std::vector<SplitPlace>;
void split_adding_fit(const Node* root, SplitSupports& places, std::vector<double>& out);
void take_split_leaves(Node* root, const SplitSupports& places);
// dst and src have the same shape: copies every support and weight.
void copy_support(Node* dst, const Node* src);

}  // namespace sylvanix

#endif
