// Saving, restoring, rebuilding and copying the supports of a whole tree.
// Splitting one node's support is Node::split_support.
#ifndef SYLVANIX_SAMPLER_SUPPORT_H
#define SYLVANIX_SAMPLER_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sampler/node.h"

namespace sylvanix {

// Supports of many nodes one after another; offsets[k] is where support k
// starts in indices (and in weights, which is empty for hard trees).
struct SupportStore {
  std::vector<int> indices;
  std::vector<double> weights;
  std::vector<std::uint64_t> offsets;

  void clear();
  std::size_t size() const { return offsets.size(); }
};

// Recomputes every support below node from node's own, parents first.
void rebuild_support(Node* node);
// Appends the supports of the children of every internal node (pre-order,
// left child before right).
void save_support(const Node* node, SupportStore& store);
// Writes them back in the same order, starting at saved support pos.
void restore_support(Node* node, const SupportStore& store, std::size_t& pos);
// Swaps the supports and weights of the children of every internal node
// (the order of save_support) with held[pos ...], growing held as needed;
// called twice on an unchanged shape it puts everything back.
void swap_supports(Node* node, std::vector<std::vector<int>>& held_supports,
                   std::vector<std::vector<double>>& held_weights, std::size_t& pos);
// dst and src have the same shape: copies every support and weight.
void copy_support(Node* dst, const Node* src);

}  // namespace sylvanix

#endif
