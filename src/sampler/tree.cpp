#include "sampler/tree.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "numeric/helpers.h"

namespace sylvanix {

void index_out_of_bounds() {
  throw std::out_of_range("Mat::operator(): index out of bounds");
}

// ---- Node ----------------------------------------------------------------

Node::Node(Tree* tree, int n) : tree(tree), is_root(true), is_leaf(true) {
  support.reserve(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) support.push_back(i);
  // Every observation reaches a root whole, so a soft root keeps no weights
  // either: empty weights read as 1, and multiplying by 1 is exact.
}

Node::Node(Node* parent) { init_as_child(parent); }

Node::~Node() {
  delete left;
  delete right;
}

void Node::init_as_child(Node* p) {
  parent = p;
  tree = p->tree;
  is_root = false;
  is_leaf = true;
  depth = p->depth + 1;
  left = nullptr;
  right = nullptr;
  var = 0;
  group = 0;
  cut = 0.0;
  lower = 0.0;
  upper = 1.0;
  missing = 0;
  levels.clear();
  mu = 0.0;
}

void Node::delete_leaves() {
  tree->give_node(left);
  left = nullptr;
  tree->give_node(right);
  right = nullptr;
  is_leaf = true;
}

bool Node::is_left() const { return parent == nullptr || parent->left == this; }

void Node::clear_rule() {
  var = 0;
  group = 0;
  missing = 0;
  levels.clear();
}

// ---- Tree ----------------------------------------------------------------

Tree::Tree(Hypers* hypers, const arma::mat* X, const arma::Col<unsigned>* has_na,
           const arma::Mat<int>* Xcat, const arma::Col<int>* cat_column,
           const arma::Col<int>* num_levels, const arma::Col<unsigned>* cat_has_na)
    : root(nullptr),
      bandwidth(hypers != nullptr ? hypers->bandwidth : 0.0),
      hypers(hypers),
      X(X),
      has_na(has_na),
      Xcat(Xcat),
      cat_column(cat_column),
      num_levels(num_levels),
      cat_has_na(cat_has_na),
      log_step(std::log(5.0)),
      num_adapt(0),
      num_updates(0) {
  root = new Node(this, X != nullptr ? static_cast<int>(X->n_rows) : 0);
}

Tree::~Tree() {
  delete root;
  for (Node* node : pool) delete node;
}

Node* Tree::take_node(Node* parent) {
  if (pool.empty()) return new Node(parent);
  Node* node = pool.back();
  pool.pop_back();
  node->init_as_child(parent);
  return node;
}

void Tree::give_node(Node* node) {
  if (node == nullptr) return;
  // Two spare nodes serve the next birth; more would only hold on to the
  // capacity of supports the tree no longer has.
  if (!node->is_leaf || pool.size() >= max_pooled_nodes) {
    delete node;
    return;
  }
  // A pooled node keeps no storage: held by every tree, the spare
  // supports of a soft forest would take as much memory as its leaves.
  std::vector<int>().swap(node->support);
  std::vector<double>().swap(node->weights);
  try {
    pool.push_back(node);
  } catch (...) {
    delete node;
    throw;
  }
}

// ---- Walks ---------------------------------------------------------------

void leaves(Node* n, std::vector<Node*>& out) {
  if (n->is_leaf) {
    out.push_back(n);
    return;
  }
  leaves(n->left, out);
  leaves(n->right, out);
}

std::vector<Node*> leaves(Node* n) {
  std::vector<Node*> out;
  leaves(n, out);
  return out;
}

void branches(Node* n, std::vector<Node*>& out) {
  if (n->is_leaf) return;
  out.push_back(n);
  branches(n->left, out);
  branches(n->right, out);
}

void not_grand_branches(Node* n, std::vector<Node*>& out) {
  if (n->is_leaf) return;
  if (n->left->is_leaf && n->right->is_leaf) {
    out.push_back(n);
    return;
  }
  not_grand_branches(n->left, out);
  not_grand_branches(n->right, out);
}

std::vector<Node*> not_grand_branches(Node* n) {
  std::vector<Node*> out;
  not_grand_branches(n, out);
  return out;
}

int num_leaves(Node* n) {
  if (n->is_leaf) return 1;
  return num_leaves(n->left) + num_leaves(n->right);
}

int num_not_grand_branches(Node* n) {
  if (n->is_leaf) return 0;
  if (n->left->is_leaf && n->right->is_leaf) return 1;
  return num_not_grand_branches(n->left) + num_not_grand_branches(n->right);
}

Node* rand_node(const std::vector<Node*>& v) {
  return v[sample_class(static_cast<int>(v.size()))];
}

namespace {

// Whether every index of a support lies in [0, size). Supports increase, so
// their two ends bound them: no pass over the indices, and the write loop
// carries no test.
bool within(const std::vector<int>& support, std::size_t size) {
  if (support.empty()) return true;
  return support.front() >= 0 && static_cast<std::size_t>(support.back()) < size;
}

}  // namespace

void accumulate(Node* n, double* out, std::size_t size, double scale) {
  if (!n->is_leaf) {
    accumulate(n->left, out, size, scale);
    accumulate(n->right, out, size, scale);
    return;
  }
  if (!within(n->support, size)) index_out_of_bounds();
  const std::size_t m = n->support.size();
  const int* idx = n->support.data();
  if (n->weights.empty()) {
    const double v = scale * n->mu;
    for (std::size_t j = 0; j < m; ++j) out[idx[j]] += v;
  } else {
    const double* w = n->weights.data();
    const double mu = n->mu;
    if (scale == 1.0 || scale == -1.0) {
      // (scale * w) * mu is w * (scale * mu) exactly when scale is +-1.
      const double v = scale * mu;
      for (std::size_t j = 0; j < m; ++j) out[idx[j]] += w[j] * v;
    } else {
      for (std::size_t j = 0; j < m; ++j) out[idx[j]] += scale * w[j] * mu;
    }
  }
}

void accumulate(Node* n, arma::rowvec& out, double scale) {
  accumulate(n, out.memptr(), out.n_elem, scale);
}

void accumulate(Node* n, std::vector<double>& out, double scale) {
  accumulate(n, out.data(), out.size(), scale);
}

void get_var_counts(Node* n, arma::Col<unsigned>& counts) {
  if (n->is_leaf) return;
  counts(n->group) += 1;
  get_var_counts(n->left, counts);
  get_var_counts(n->right, counts);
}

void collect_leaf_params(Node* n, std::vector<double>& out) {
  if (n->is_leaf) {
    out.push_back(n->mu);
    return;
  }
  collect_leaf_params(n->left, out);
  collect_leaf_params(n->right, out);
}

}  // namespace sylvanix
