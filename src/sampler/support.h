// Holding, rebuilding and copying the supports of a whole tree.
// Splitting one node's support is Node::split_support.
#ifndef SYLVANIX_SAMPLER_SUPPORT_H
#define SYLVANIX_SAMPLER_SUPPORT_H

#include <cstddef>
#include <vector>

#include "sampler/node.h"

namespace sylvanix {

// Recomputes every support below node from node's own, parents first.
void rebuild_support(Node* node);
// Swaps the supports and weights of the children of every internal node
// (pre-order, left child before right) with held[pos ...], growing held as
// needed; called twice on an unchanged shape it puts everything back.
void swap_supports(Node* node, std::vector<std::vector<int>>& held_supports,
                   std::vector<std::vector<double>>& held_weights, std::size_t& pos);
// dst and src have the same shape: copies every support and weight.
void copy_support(Node* dst, const Node* src);

}  // namespace sylvanix

#endif
