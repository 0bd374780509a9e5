// A node of a binary regression tree. Internal nodes carry a split rule,
// leaves a value; every node is the cell of the observations that reach it
// (its support), so that a move touches only the observations of the
// changed node. A soft tree holds the supports of its root and leaves only:
// a move at an internal node splits that node's anew (support.h).
#ifndef SYLVANIX_SAMPLER_NODE_H
#define SYLVANIX_SAMPLER_NODE_H

#include <cstdint>
#include <vector>

#include "sampler/cell.h"

namespace sylvanix {

struct Tree;

struct Node : Cell {
  Node* left = nullptr;    // observations that satisfy the rule go left
  Node* right = nullptr;
  Node* parent = nullptr;
  Tree* tree = nullptr;
  bool is_root = false;
  bool is_leaf = true;
  int depth = 0;
  int var = 0;             // column of X (numeric rule) or of Xcat (categorical)
  unsigned group = 0;      // predictor group the rule was drawn for
  double cut = 0.0;        // numeric rule: x <= cut goes left
  double lower = 0.0;      // range of `var` at this node when the rule was drawn
  double upper = 1.0;
  unsigned missing = 0;    // 0: missing left, 1: missing right, 2: split on missingness
  std::vector<std::uint32_t> levels;  // categorical: levels sent left; empty = numeric

  // A root over observations 0..n-1, each with weight 1 (no stored weights).
  Node(Tree* tree, int n);
  explicit Node(Node* parent);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Resets a (pooled) node to a fresh leaf child of parent; support untouched.
  void init_as_child(Node* parent);
  // Hands both children back to the tree (pooled when leaves) and becomes a
  // leaf. Rule members are left for the caller to clear.
  void delete_leaves();
  bool is_left() const;

  // Split-rule proposals (rules.cpp).
  void draw_rule();
  void draw_categorical_rule(int L);
  void get_limits();
  void available_levels(int g, int L, std::vector<std::uint32_t>& out) const;

  // Gates and supports (gate.cpp, support.cpp).
  double gate(int i) const;
  void split_support(std::vector<double>* left_out = nullptr,
                     std::vector<double>* right_out = nullptr);
  void birth_leaves(std::vector<double>* left_out = nullptr,
                    std::vector<double>* right_out = nullptr);
  // A soft leaf's proposed split: a rule, two empty leaf children and every
  // entry's shares in left_out and right_out; fill_children then gives the
  // children their supports from those shares, as birth_leaves would have.
  void propose_soft_birth(std::vector<double>& left_out, std::vector<double>& right_out);
  // The same for a new rule at a soft internal node, whose children keep
  // their supports until fill_children.
  void propose_soft_rule(std::vector<double>& left_out, std::vector<double>& right_out);
  void fill_children(const std::vector<double>& left_share, const std::vector<double>& right_share);
  void resample_rule(std::vector<double>* left_out = nullptr,
                     std::vector<double>* right_out = nullptr);

  // Copies of another tree's rule and supports, for forests sharing a
  // topology (support.cpp).
  void mirror_rule(const Node* src);
  void mirror_birth(const Node* src);

  // Clears the rule members that mark a node as split (var, group, missing,
  // levels); cut, lower and upper keep their values.
  void clear_rule();
};

}  // namespace sylvanix

#endif
