// A new rule at an internal node that has a deeper subtree below it, with
// the subtree's shape and rules kept, its observations routed anew and every
// leaf value below redrawn; for a tree that shares its shape with no other.
// A node over two leaves is the change move's (moves.cpp).
#ifndef SYLVANIX_SAMPLER_SUBTREE_CHANGE_H
#define SYLVANIX_SAMPLER_SUBTREE_CHANGE_H

#include "sampler/context.h"
#include "sampler/moves.h"
#include "sampler/node.h"

namespace sylvanix {

// The context selected for the node's tree. A rejection leaves rules,
// ranges, supports, leaf values and the predictor exactly as they were.
MoveOutcome subtree_change(Node* node, Context& ctx);

}  // namespace sylvanix

#endif
