// [[Rcpp::depends(RcppArmadillo)]]
// Harness for trees, rule proposals, gates and supports. A fixture is built
// from an R list (data tables and a hyperparameter setting); trees are given
// as nested R lists: an internal node list(var, group, cut, lower, upper,
// missing, levels, left, right), a leaf list(mu).
#include <RcppArmadillo.h>

#include <memory>

#include "sampler/gate.h"
#include "sampler/rules.h"
#include "sampler/support.h"
#include "sampler/tree.h"

using namespace sylvanix;

namespace {

template <typename T>
T get_or(const Rcpp::List& l, const char* name, T fallback) {
  if (!l.containsElementNamed(name) || Rf_isNull(l[name])) return fallback;
  return Rcpp::as<T>(l[name]);
}

struct Fixture {
  arma::mat X;
  arma::Col<unsigned> has_na;
  arma::Mat<int> Xcat;
  arma::Col<int> cat_column;
  arma::Col<int> num_levels;
  arma::Col<unsigned> cat_has_na;
  std::unique_ptr<Hypers> hypers;
  const Rcpp::List data;

  explicit Fixture(const Rcpp::List& d) : data(d) {
    X = Rcpp::as<arma::mat>(d["X"]);
    arma::mat map = Rcpp::as<arma::mat>(d["group_map"]);
    HypersSettings h;
    h.alpha_scale = 1.0;
    h.soft = get_or<bool>(d, "soft", false);
    h.bandwidth = get_or<double>(d, "bandwidth", 0.1);
    h.gate = get_or<int>(d, "gate", 0);
    h.split_prior = get_or<arma::vec>(d, "split_prior", arma::vec());
    hypers.reset(new Hypers(arma::sp_mat(map), h));
    if (has("has_na")) has_na = Rcpp::as<arma::Col<unsigned>>(d["has_na"]);
    if (has("Xcat")) Xcat = Rcpp::as<arma::Mat<int>>(d["Xcat"]);
    if (has("cat_column")) cat_column = Rcpp::as<arma::Col<int>>(d["cat_column"]);
    if (has("num_levels")) num_levels = Rcpp::as<arma::Col<int>>(d["num_levels"]);
    if (has("cat_has_na")) cat_has_na = Rcpp::as<arma::Col<unsigned>>(d["cat_has_na"]);
  }
  bool has(const char* name) const {
    return data.containsElementNamed(name) && !Rf_isNull(data[name]);
  }
  std::unique_ptr<Tree> tree() {
    return std::unique_ptr<Tree>(new Tree(
        hypers.get(), &X, has("has_na") ? &has_na : nullptr, has("Xcat") ? &Xcat : nullptr,
        &cat_column, has("num_levels") ? &num_levels : nullptr,
        has("cat_has_na") ? &cat_has_na : nullptr));
  }
};

void set_rule(Node* node, const Rcpp::List& spec) {
  node->var = Rcpp::as<int>(spec["var"]);
  node->group = get_or<unsigned>(spec, "group", 0u);
  node->cut = get_or<double>(spec, "cut", 0.0);
  node->lower = get_or<double>(spec, "lower", 0.0);
  node->upper = get_or<double>(spec, "upper", 1.0);
  node->missing = get_or<unsigned>(spec, "missing", 0u);
  std::vector<double> words = get_or<std::vector<double>>(spec, "levels", {});
  node->levels.assign(words.begin(), words.end());
}

void build(Node* node, const Rcpp::List& spec) {
  if (!spec.containsElementNamed("left")) {
    node->mu = get_or<double>(spec, "mu", 0.0);
    return;
  }
  set_rule(node, spec);
  node->is_leaf = false;
  node->left = node->tree->take_node(node);
  node->right = node->tree->take_node(node);
  node->split_support();
  build(node->left, spec["left"]);
  build(node->right, spec["right"]);
}

Node* at_path(Node* node, const std::string& path) {
  for (char c : path) node = c == 'L' ? node->left : node->right;
  return node;
}

void preorder(Node* n, std::vector<Node*>& out) {
  out.push_back(n);
  if (n->is_leaf) return;
  preorder(n->left, out);
  preorder(n->right, out);
}

int index_of(const std::vector<Node*>& nodes, const Node* n) {
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (nodes[k] == n) return static_cast<int>(k);
  }
  return -1;
}

Rcpp::IntegerVector indices_of(const std::vector<Node*>& all, const std::vector<Node*>& some) {
  Rcpp::IntegerVector out(some.size());
  for (std::size_t k = 0; k < some.size(); ++k) out[k] = index_of(all, some[k]);
  return out;
}

// Every node in pre-order, as columns; parent is the pre-order index.
Rcpp::List dump(Node* root) {
  std::vector<Node*> nodes;
  preorder(root, nodes);
  const int m = static_cast<int>(nodes.size());
  Rcpp::LogicalVector leaf(m);
  Rcpp::IntegerVector depth(m), var(m), group(m), missing(m), parent(m);
  Rcpp::NumericVector cut(m), lower(m), upper(m), mu(m);
  Rcpp::List levels(m), support(m), weights(m);
  for (int k = 0; k < m; ++k) {
    const Node* n = nodes[k];
    leaf[k] = n->is_leaf;
    depth[k] = n->depth;
    var[k] = n->var;
    group[k] = static_cast<int>(n->group);
    missing[k] = static_cast<int>(n->missing);
    parent[k] = index_of(nodes, n->parent);
    cut[k] = n->cut;
    lower[k] = n->lower;
    upper[k] = n->upper;
    mu[k] = n->mu;
    levels[k] = Rcpp::NumericVector(n->levels.begin(), n->levels.end());
    support[k] = Rcpp::IntegerVector(n->support.begin(), n->support.end());
    weights[k] = Rcpp::NumericVector(n->weights.begin(), n->weights.end());
  }
  return Rcpp::List::create(
      Rcpp::Named("leaf") = leaf, Rcpp::Named("depth") = depth, Rcpp::Named("var") = var,
      Rcpp::Named("group") = group, Rcpp::Named("missing") = missing,
      Rcpp::Named("parent") = parent, Rcpp::Named("cut") = cut, Rcpp::Named("lower") = lower,
      Rcpp::Named("upper") = upper, Rcpp::Named("mu") = mu, Rcpp::Named("levels") = levels,
      Rcpp::Named("support") = support, Rcpp::Named("weights") = weights);
}

void grow(Tree& tree, int births) {
  for (int b = 0; b < births; ++b) rand_node(leaves(tree.root))->birth_leaves();
}

}  // namespace

// Walks, counts and fits of a tree built from spec.
// [[Rcpp::export]]
Rcpp::List tree_walks(Rcpp::List data, Rcpp::List spec, arma::rowvec row) {
  Fixture fx(data);
  std::unique_ptr<Tree> tree = fx.tree();
  build(tree->root, spec);
  std::vector<Node*> all;
  preorder(tree->root, all);
  arma::Col<unsigned> counts(fx.hypers->num_groups, arma::fill::zeros);
  get_var_counts(tree->root, counts);
  std::vector<double> params;
  collect_leaf_params(tree->root, params);
  arma::rowvec fit(row.n_elem, arma::fill::zeros);
  accumulate(tree->root, fit, 1.0);
  arma::rowvec round = row;
  accumulate(tree->root, round, -1.0);
  std::vector<double> round_vec(round.begin(), round.end());
  accumulate(tree->root, round_vec, 1.0);
  return Rcpp::List::create(
      Rcpp::Named("num_leaves") = num_leaves(tree->root),
      Rcpp::Named("num_not_grand_branches") = num_not_grand_branches(tree->root),
      Rcpp::Named("leaves") = indices_of(all, leaves(tree->root)),
      Rcpp::Named("not_grand_branches") = indices_of(all, not_grand_branches(tree->root)),
      Rcpp::Named("counts") = Rcpp::NumericVector(counts.begin(), counts.end()),
      Rcpp::Named("leaf_params") = params, Rcpp::Named("fit") = fit,
      Rcpp::Named("round_trip") = round_vec, Rcpp::Named("tree") = dump(tree->root));
}

// accumulate into a row shorter than the support, or counts into a vector
// shorter than the groups: both must fail cleanly.
// [[Rcpp::export]]
void tree_index_errors(Rcpp::List data, Rcpp::List spec, int row_length, int count_length) {
  Fixture fx(data);
  std::unique_ptr<Tree> tree = fx.tree();
  build(tree->root, spec);
  arma::Col<unsigned> counts(count_length, arma::fill::zeros);
  get_var_counts(tree->root, counts);
  std::vector<double> row(row_length);
  accumulate(tree->root, row, 1.0);
}

// The life of pooled nodes through a birth, a pruning and a second birth.
// [[Rcpp::export]]
Rcpp::List tree_pool(Rcpp::List data, Rcpp::List spec) {
  Fixture fx(data);
  std::unique_ptr<Tree> tree = fx.tree();
  Node* root = tree->root;
  Rcpp::List fresh = Rcpp::List::create(
      Rcpp::Named("num_leaves") = num_leaves(root),
      Rcpp::Named("num_not_grand_branches") = num_not_grand_branches(root),
      Rcpp::Named("leaves_is_root") = leaves(root).size() == 1 && leaves(root)[0] == root,
      Rcpp::Named("branches") = static_cast<int>(not_grand_branches(root).size()));
  build(root, spec);  // a root with two leaf children
  Node* left = root->left;
  Node* right = root->right;
  const int branches_before = num_not_grand_branches(root);
  const bool branch_is_root = not_grand_branches(root)[0] == root;
  root->delete_leaves();
  const bool pool_empties =
      tree->pool.size() == 2 && tree->pool[0]->support.empty() && tree->pool[1]->support.empty();
  const bool storage_freed = left->support.capacity() == 0 && left->weights.capacity() == 0;
  // The next birth reuses both pooled nodes.
  Node* a = tree->take_node(root);
  Node* b = tree->take_node(root);
  const bool reused = (a == right && b == left) && tree->pool.empty();
  const bool reset = a->is_leaf && a->parent == root && a->depth == 1 && a->levels.empty() &&
                     a->mu == 0.0 && a->upper == 1.0;
  tree->give_node(a);
  tree->give_node(b);
  // A node with children is destroyed, not pooled.
  Node* c = tree->take_node(root);
  c->is_leaf = false;
  c->left = tree->take_node(c);
  c->right = tree->take_node(c);
  tree->give_node(c);
  tree->give_node(nullptr);
  return Rcpp::List::create(
      Rcpp::Named("fresh") = fresh, Rcpp::Named("branches_before") = branches_before,
      Rcpp::Named("branch_is_root") = branch_is_root, Rcpp::Named("root_leaf") = root->is_leaf,
      Rcpp::Named("pool_empties") = pool_empties, Rcpp::Named("storage_freed") = storage_freed,
      Rcpp::Named("reused") = reused, Rcpp::Named("reset") = reset,
      Rcpp::Named("pool_after_subtree") = static_cast<int>(tree->pool.size()));
}

// Pool sizes after pruning a deeper pair of leaves and then the root's: the
// pool keeps two spare nodes at most.
// [[Rcpp::export]]
Rcpp::IntegerVector tree_pool_bound(Rcpp::List data, Rcpp::List spec) {
  Fixture fx(data);
  std::unique_ptr<Tree> tree = fx.tree();
  Node* root = tree->root;
  build(root, spec);  // the root's left child splits again
  root->left->delete_leaves();
  const int after_first = static_cast<int>(tree->pool.size());
  root->delete_leaves();
  return Rcpp::IntegerVector::create(after_first, static_cast<int>(tree->pool.size()));
}

// Gate value of every observation at the node on path, and the children's
// supports and shares after splitting there.
// [[Rcpp::export]]
Rcpp::List tree_gates(Rcpp::List data, Rcpp::List spec, std::string path, double weight) {
  Fixture fx(data);
  std::unique_ptr<Tree> tree = fx.tree();
  Node* root = tree->root;
  if (weight != 1.0) root->weights.assign(root->support.size(), weight);
  build(root, spec);
  Node* node = at_path(root, path);
  const int n = static_cast<int>(fx.X.n_rows);
  Rcpp::NumericVector gate(n);
  for (int i = 0; i < n; ++i) gate[i] = node->gate(i);
  std::vector<double> left_out, right_out;
  node->split_support(&left_out, &right_out);
  return Rcpp::List::create(Rcpp::Named("gate") = gate, Rcpp::Named("left_out") = left_out,
                            Rcpp::Named("right_out") = right_out,
                            Rcpp::Named("tree") = dump(root));
}

// [[Rcpp::export]]
Rcpp::NumericVector gate_shapes(int shape, Rcpp::NumericVector d, double width) {
  Rcpp::NumericVector out(d.size());
  for (R_xlen_t k = 0; k < d.size(); ++k) out[k] = gate_shape(shape, d[k], width);
  return out;
}

// n successive rule draws at the node on path; levels are returned as words.
// [[Rcpp::export]]
Rcpp::List draw_rules(Rcpp::List data, Rcpp::List spec, std::string path, int n) {
  Fixture fx(data);
  std::unique_ptr<Tree> tree = fx.tree();
  build(tree->root, spec);
  Node* node = at_path(tree->root, path);
  Rcpp::IntegerVector group(n), var(n), missing(n);
  Rcpp::NumericVector cut(n), lower(n), upper(n);
  Rcpp::List levels(n);
  for (int k = 0; k < n; ++k) {
    node->draw_rule();
    group[k] = static_cast<int>(node->group);
    var[k] = node->var;
    missing[k] = static_cast<int>(node->missing);
    cut[k] = node->cut;
    lower[k] = node->lower;
    upper[k] = node->upper;
    levels[k] = Rcpp::NumericVector(node->levels.begin(), node->levels.end());
  }
  return Rcpp::List::create(Rcpp::Named("group") = group, Rcpp::Named("var") = var,
                            Rcpp::Named("missing") = missing, Rcpp::Named("cut") = cut,
                            Rcpp::Named("lower") = lower, Rcpp::Named("upper") = upper,
                            Rcpp::Named("levels") = levels);
}

// A tree grown by random births from the rule prior.
// [[Rcpp::export]]
Rcpp::List grow_tree(Rcpp::List data, int births) {
  Fixture fx(data);
  std::unique_ptr<Tree> tree = fx.tree();
  grow(*tree, births);
  return dump(tree->root);
}

// The shares a birth writes, against the supports it gives the children.
// [[Rcpp::export]]
Rcpp::List birth_shares(Rcpp::List data) {
  Fixture fx(data);
  std::unique_ptr<Tree> tree = fx.tree();
  std::vector<double> left_out, right_out;
  tree->root->birth_leaves(&left_out, &right_out);
  const std::size_t pooled_before = tree->pool.size();
  tree->root->birth_leaves(&left_out, &right_out);  // no-op on a non-leaf
  return Rcpp::List::create(Rcpp::Named("left_out") = left_out,
                            Rcpp::Named("right_out") = right_out,
                            Rcpp::Named("pool_unchanged") = tree->pool.size() == pooled_before,
                            Rcpp::Named("tree") = dump(tree->root));
}

// Supports held aside by swapping, rebuilt at another width and swapped
// back; then a second tree mirrors the first by births and a changed rule.
// [[Rcpp::export]]
Rcpp::List support_round_trip(Rcpp::List data, int births, double other_width) {
  Fixture fx(data);
  std::unique_ptr<Tree> tree = fx.tree();
  grow(*tree, births);
  Rcpp::List before = dump(tree->root);
  // Stale held vectors, as a previous proposal leaves them.
  std::vector<std::vector<int>> held_supports(1, std::vector<int>{-7});
  std::vector<std::vector<double>> held_weights(1, std::vector<double>{0.5});
  std::size_t held = 0;
  swap_supports(tree->root, held_supports, held_weights, held);
  const double width = tree->bandwidth;
  tree->bandwidth = other_width;
  rebuild_support(tree->root);
  Rcpp::List rebuilt = dump(tree->root);
  tree->bandwidth = width;
  std::size_t pos = 0;
  swap_supports(tree->root, held_supports, held_weights, pos);
  Rcpp::List restored = dump(tree->root);

  std::unique_ptr<Tree> twin = fx.tree();
  std::vector<Node*> src;
  preorder(tree->root, src);
  std::vector<Node*> dst;
  // Pre-order: every parent is mirrored before its children are visited.
  std::vector<Node*> stack{twin->root};
  for (Node* s : src) {
    Node* d = stack.back();
    stack.pop_back();
    if (!s->is_leaf) {
      d->mirror_birth(s);
      stack.push_back(d->right);
      stack.push_back(d->left);
    }
  }
  Rcpp::List mirrored = dump(twin->root);
  // A new rule on the first tree, copied onto its twin.
  std::vector<Node*> branches = not_grand_branches(tree->root);
  Node* changed = branches.empty() ? nullptr : branches.back();
  Rcpp::List after_change, twin_after_change;
  if (changed != nullptr) {
    changed->resample_rule();
    std::vector<Node*> twin_nodes;
    preorder(twin->root, twin_nodes);
    std::vector<Node*> tree_nodes;
    preorder(tree->root, tree_nodes);
    twin_nodes[index_of(tree_nodes, changed)]->mirror_rule(changed);
    after_change = dump(tree->root);
    twin_after_change = dump(twin->root);
  }
  // copy_support overwrites every support of the twin.
  for (Node* n : leaves(twin->root)) n->support.assign(1, -1);
  copy_support(twin->root, tree->root);
  return Rcpp::List::create(
      Rcpp::Named("before") = before, Rcpp::Named("rebuilt") = rebuilt,
      Rcpp::Named("restored") = restored, Rcpp::Named("positions") = static_cast<double>(pos),
      Rcpp::Named("saved") = static_cast<double>(held),
      Rcpp::Named("mirrored") = mirrored, Rcpp::Named("after_change") = after_change,
      Rcpp::Named("twin_after_change") = twin_after_change,
      Rcpp::Named("copied") = dump(twin->root), Rcpp::Named("source") = dump(tree->root));
}
