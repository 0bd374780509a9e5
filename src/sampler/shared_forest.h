// Forests of several additive predictors that share one topology: tree t of
// every shared forest has the same shape, rules, width and supports, and its
// own leaf values. One proposal changes tree t in all of them at once and is
// accepted or rejected as a whole.
#ifndef SYLVANIX_SAMPLER_SHARED_FOREST_H
#define SYLVANIX_SAMPLER_SHARED_FOREST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "sampler/context.h"
#include "sampler/hypers.h"
#include "sampler/node.h"
#include "sampler/tree.h"

namespace sylvanix {

// The node of another tree at the same position as `node` (same shape along
// the path assumed); a root maps to other_root.
Node* twin_of(const Node* node, Node* other_root, std::vector<std::uint8_t>& path);

// One sweep over the group `shared` (forest indices, lead first).
void update_shared_forests(std::vector<std::vector<Tree*>>& forests, const std::vector<int>& shared,
                           Context& ctx, std::vector<std::unique_ptr<Hypers>>& hypers);

}  // namespace sylvanix

#endif
