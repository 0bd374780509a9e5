/*
 * Finds, for a lead-tree node, the node at the same place in each other member's tree by recording
 * its left/right turns up to the root and replaying them down.
 */
#include "sampler/tree_group.h"

namespace sylvanix {

Node* twin_of(const Node* node, Node* other_root, std::vector<std::uint8_t>& path) {
  path.clear();
  for (const Node* n = node; n->parent != nullptr; n = n->parent) path.push_back(n->is_left() ? 1 : 0);
  Node* twin = other_root;
  // Turns are recorded leaf to root, so they are replayed from the back: the right child of a left
  // child records {0, 1} and steps left, then right.
  for (std::size_t i = path.size(); i-- > 0;) twin = path[i] ? twin->left : twin->right;
  return twin;
}

TreeGroup::TreeGroup(const std::vector<int>& forests, const std::vector<Hypers*>& hypers)
    : forests(forests), hypers(hypers), trees(forests.size()), nodes(forests.size()) {}

void TreeGroup::pair_nodes(Node* node, std::vector<std::uint8_t>& path) {
  nodes[0] = node;
  for (int f = 1; f < size(); ++f) nodes[f] = twin_of(node, trees[f]->root, path);
}

}  // namespace sylvanix
