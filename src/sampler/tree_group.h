// Tree t of every forest that shares one topology, lead first; a forest
// updated on its own is a group of one. Moves are drawn on the lead tree and
// copied to the others, which keep the same shape, rules, width and
// supports but their own leaf values, each feeding its own predictor.
#ifndef SYLVANIX_SAMPLER_TREE_GROUP_H
#define SYLVANIX_SAMPLER_TREE_GROUP_H

#include <cstdint>
#include <vector>

#include "sampler/context.h"
#include "sampler/hypers.h"
#include "sampler/node.h"
#include "sampler/tree.h"

namespace sylvanix {

// The node of another tree at the same position as `node` (same shape along
// the path assumed); a root maps to other_root.
Node* twin_of(const Node* node, Node* other_root, std::vector<std::uint8_t>& path);

struct TreeGroup {
  std::vector<int> forests;       // the predictor each member feeds
  std::vector<Hypers*> hypers;    // each member's; the lead's rules the shape
  std::vector<Tree*> trees;       // tree t of each member
  std::vector<Node*> nodes;       // the node a move works on, in each tree

  // Members k = forests[f] with hyperparameters hypers[f].
  TreeGroup(const std::vector<int>& forests, const std::vector<Hypers*>& hypers);

  int size() const { return static_cast<int>(forests.size()); }
  Tree& lead() const { return *trees[0]; }
  const Hypers& lead_hypers() const { return *hypers[0]; }
  // The context reads and writes member f's predictor and leaf prior.
  void select(Context& ctx, int f) const { ctx.select_forest(forests[f], *hypers[f]); }
  EtaRow eta_row(const Context& ctx, int f) const { return ctx.eta_row(forests[f]); }
  // nodes[f] = the node of member f's tree at node's place in the lead tree.
  void pair_nodes(Node* node, std::vector<std::uint8_t>& path);
};

// A tree of the forest the context is selected for, as a group of one.
struct LoneTree {
  std::vector<int> forests;
  std::vector<Hypers*> hypers;
  TreeGroup group;

  LoneTree(Tree& tree, const Context& ctx, Hypers& h)
      : forests{ctx.forest()}, hypers{&h}, group(forests, hypers) {
    group.trees[0] = &tree;
  }
};

}  // namespace sylvanix

#endif
