// A regression tree with its pool of spare nodes, and the walks over it
// that the sampler, the driver and the stored-forest writer use.
#ifndef SYLVANIX_SAMPLER_TREE_H
#define SYLVANIX_SAMPLER_TREE_H

#include <RcppArmadillo.h>
#include <cstdint>
#include <vector>

#include "sampler/hypers.h"
#include "sampler/node.h"

namespace sylvanix {

struct Tree {
  Node* root;
  double bandwidth;                       // gate width of this tree
  Hypers* hypers;                         // not owned
  const arma::mat* X;                     // not owned
  const arma::Col<unsigned>* has_na;      // may be null
  const arma::Mat<int>* Xcat;             // may be null
  const arma::Col<int>* cat_column;
  const arma::Col<int>* num_levels;       // may be null: every group numeric
  const arma::Col<unsigned>* cat_has_na;  // may be null: columns are scanned
  double log_step;                        // half-width of the log-width proposal
  int num_adapt;
  int num_updates;
  std::vector<Node*> pool;                // spare leaves, reused by take_node
  std::vector<std::uint32_t> level_scratch;
  std::vector<int> code_scratch;

  Tree(Hypers* hypers, const arma::mat* X, const arma::Col<unsigned>* has_na,
       const arma::Mat<int>* Xcat, const arma::Col<int>* cat_column,
       const arma::Col<int>* num_levels, const arma::Col<unsigned>* cat_has_na);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Spare nodes kept at most: enough for one birth.
  static constexpr std::size_t max_pooled_nodes = 2;

  // A fresh leaf child of parent, from the pool when it has one; not linked.
  Node* take_node(Node* parent);
  // Pools a leaf (support and weights freed) while the pool has room;
  // destroys a subtree, and a leaf the pool has no room for.
  void give_node(Node* node);
};

// Walks; every one visits the left subtree before the right.
void leaves(Node* n, std::vector<Node*>& out);
std::vector<Node*> leaves(Node* n);
// Every internal node, parents first.
void branches(Node* n, std::vector<Node*>& out);
// Nodes whose two children are both leaves.
void not_grand_branches(Node* n, std::vector<Node*>& out);
std::vector<Node*> not_grand_branches(Node* n);
int num_leaves(Node* n);
int num_not_grand_branches(Node* n);
Node* rand_node(const std::vector<Node*>& v);

// out[i] += scale * (weight of i in the leaf) * mu over every leaf's support.
void accumulate(Node* n, arma::rowvec& out, double scale);
void accumulate(Node* n, std::vector<double>& out, double scale);
void accumulate(Node* n, double* out, std::size_t size, double scale);

// counts[group] += 1 for every internal node of the subtree.
void get_var_counts(Node* n, arma::Col<unsigned>& counts);
void collect_leaf_params(Node* n, std::vector<double>& out);

}  // namespace sylvanix

#endif
