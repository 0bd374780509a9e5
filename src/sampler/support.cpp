#include "sampler/support.h"

#include <iterator>

#include "sampler/gate.h"
#include "sampler/tree.h"

namespace sylvanix {

namespace {

// Shares this small vanish from a child, which bounds the growth of the
// supports of deep soft trees.
constexpr double negligible_weight = 1e-10;

// Children's vectors come from the pool and from the context's spares, so
// their storage may have served a far larger support; left alone, every
// node would in time hold room for the largest support it ever had.
template <class T>
void fit_capacity(std::vector<T>& v) {
  if (v.capacity() > 2 * v.size() + 64) v.shrink_to_fit();
}

// The hard split's one-pass partition, reused from split to split; a chain
// runs on one thread.
std::vector<int>& partition_scratch() {
  static thread_local std::vector<int> scratch;
  return scratch;
}

// The soft split writes both children here first, so that each child's
// vectors are then filled at their own size and never at their parent's.
struct SoftScratch {
  std::vector<int> left_idx, right_idx;
  std::vector<double> left_wt, right_wt;
  void reserve(std::size_t m) {
    if (left_idx.size() >= m) return;
    left_idx.resize(m);
    right_idx.resize(m);
    left_wt.resize(m);
    right_wt.resize(m);
  }
};

SoftScratch& soft_scratch() {
  static thread_local SoftScratch scratch;
  return scratch;
}

// Soft supports overlap, so together they hold several times the data;
// there the slack is held to an eighth. A vector with too little or too
// much room gets fresh storage of the exact size, filled in one copy
// (assigning and then shrinking would copy twice).
template <class T>
void fill_exactly(std::vector<T>& v, const T* from, std::size_t size) {
  if (v.capacity() < size || v.capacity() > size + size / 8 + 64) {
    std::vector<T>(from, from + size).swap(v);
    return;
  }
  v.assign(from, from + size);
}

template <class T>
void fill_exactly(std::vector<T>& v, const std::vector<T>& from, std::size_t size) {
  fill_exactly(v, from.data(), size);
}

// Every entry's shares under the node's rule, the products and differences
// split_support takes.
void soft_shares(const Node* node, std::vector<double>& left_out, std::vector<double>& right_out) {
  const std::size_t m = node->support.size();
  left_out.resize(m);
  right_out.resize(m);
  double* lo = left_out.data();
  double* ro = right_out.data();
  const GateEval gate_of(node);
  const int* idx = node->support.data();
  const auto shares = [&](auto weight_of) {
    gate_of.each(idx, m, [&](std::size_t j, double g) {
      const double x = weight_of(j);
      const double o = g * x;
      lo[j] = o;
      ro[j] = x - o;
    });
  };
  if (node->weights.empty()) {
    shares([](std::size_t) { return 1.0; });
  } else {
    const double* xw = node->weights.data();
    shares([xw](std::size_t j) { return xw[j]; });
  }
}

void copy_rule(Node* dst, const Node* src) {
  dst->var = src->var;
  dst->group = src->group;
  dst->cut = src->cut;
  dst->lower = src->lower;
  dst->upper = src->upper;
  dst->missing = src->missing;
  dst->levels = src->levels;
}

// Where a soft split writes both children's entries, and how many each kept.
struct SoftSides {
  int* left_idx;
  double* left_wt;
  int* right_idx;
  double* right_wt;
  std::size_t num_left = 0, num_right = 0;
};

// Every entry of a soft split written to both children: shares g x and
// x - g x (x the entry's weight, 1 without weights), and the write position
// of a child advances unless its share is negligible, so the loop has no
// branch on where an entry goes; record(j, o, r) also sees the shares.
// Instantiated for each kind of weights and record, so that the loop tests
// neither per entry.
template <class Record>
void split_soft(const GateEval& gate_of, const int* idx, const double* xw, std::size_t m,
                SoftSides& out, Record record) {
  int* li = out.left_idx;
  double* lw = out.left_wt;
  int* ri = out.right_idx;
  double* rw = out.right_wt;
  std::size_t num_left = 0, num_right = 0;
  const auto split = [&](auto weight_of) {
    gate_of.each(idx, m, [&](std::size_t j, double g) {
      const int i = idx[j];
      const double x = weight_of(j);
      const double o = g * x;
      const double r = x - o;
      record(j, o, r);
      li[num_left] = i;
      lw[num_left] = o;
      num_left += o > negligible_weight;
      ri[num_right] = i;
      rw[num_right] = r;
      num_right += r > negligible_weight;
    });
  };
  if (xw != nullptr) {
    split([xw](std::size_t j) { return xw[j]; });
  } else {
    split([](std::size_t) { return 1.0; });
  }
  out.num_left = num_left;
  out.num_right = num_right;
}

}  // namespace

// Each child's entries are written in one pass into room for the whole
// support, then cut to length: every entry is written to both children
// and the write position of the child it belongs to advances, so the loop has
// no branch on which way an observation goes.
void Node::split_support(std::vector<double>* left_out, std::vector<double>* right_out) {
  const std::size_t m = support.size();
  if (left_out != nullptr) {
    left_out->resize(m);
    right_out->resize(m);
  }
  double* lo = left_out != nullptr ? left_out->data() : nullptr;
  double* ro = right_out != nullptr ? right_out->data() : nullptr;
  const GateEval gate_of(this);
  const int* idx = support.data();
  std::vector<int>& left_idx = left->support;
  std::vector<int>& right_idx = right->support;
  int* li = nullptr;
  int* ri = nullptr;
  std::size_t num_left = 0, num_right = 0;
  if (tree->hypers->soft) {
    SoftScratch& scratch = soft_scratch();
    scratch.reserve(m);
    SoftSides sides{scratch.left_idx.data(), scratch.left_wt.data(), scratch.right_idx.data(),
                    scratch.right_wt.data()};
    const double* xw = weights.empty() ? nullptr : weights.data();
    if (lo != nullptr) {
      split_soft(gate_of, idx, xw, m, sides, [&](std::size_t j, double o, double r) {
        lo[j] = o;
        ro[j] = r;
      });
    } else {
      split_soft(gate_of, idx, xw, m, sides, [](std::size_t, double, double) {});
    }
    fill_exactly(left_idx, scratch.left_idx, sides.num_left);
    fill_exactly(right_idx, scratch.right_idx, sides.num_right);
    fill_exactly(left->weights, scratch.left_wt, sides.num_left);
    fill_exactly(right->weights, scratch.right_wt, sides.num_right);
    return;
  }
  // Hard trees: each observation goes one way, without weights.
  left->weights.clear();
  right->weights.clear();
  if (lo != nullptr) {
    // The sides go into the 0/1 weights the caller wants, then the
    // indices are dealt from those without gathering X again.
    std::size_t count_left = 0;
    gate_of.each_side(idx, m, [&](std::size_t j, bool goes_left) {
      lo[j] = side_weight[goes_left];
      ro[j] = side_weight[!goes_left];
      count_left += goes_left;
    });
    left_idx.resize(count_left + 1);
    right_idx.resize(m - count_left + 1);
    li = left_idx.data();
    ri = right_idx.data();
    for (std::size_t j = 0; j < m; ++j) {
      const int i = idx[j];
      const bool goes_left = lo[j] > 0.5;
      li[num_left] = i;
      ri[num_right] = i;
      num_left += goes_left;
      num_right += !goes_left;
    }
  } else {
    // One pass over X into a scratch of the node's size, then each child
    // is copied to its exact size, so that its capacity follows its own
    // size rather than its parent's.
    std::vector<int>& scratch = partition_scratch();
    if (scratch.size() < m) scratch.resize(m);
    int* out = scratch.data();
    num_left = gate_of.partition_ends(idx, m, out);
    num_right = m - num_left;
    left_idx.assign(out, out + num_left);
    right_idx.assign(std::make_reverse_iterator(out + m),
                     std::make_reverse_iterator(out + num_left));
  }
  left_idx.resize(num_left);
  right_idx.resize(num_right);
  fit_capacity(left_idx);
  fit_capacity(right_idx);
}

void Node::birth_leaves(std::vector<double>* left_out, std::vector<double>* right_out) {
  if (!is_leaf) return;
  is_leaf = false;
  draw_rule();
  left = tree->take_node(this);
  right = tree->take_node(this);
  split_support(left_out, right_out);
}

void Node::propose_soft_birth(std::vector<double>& left_out, std::vector<double>& right_out) {
  if (!is_leaf) return;
  is_leaf = false;
  draw_rule();
  left = tree->take_node(this);
  right = tree->take_node(this);
  soft_shares(this, left_out, right_out);
}

void Node::propose_soft_rule(std::vector<double>& left_out, std::vector<double>& right_out) {
  if (is_leaf) return;
  draw_rule();
  soft_shares(this, left_out, right_out);
}

// Most proposed births and rules are rejected: their children never needed
// supports.
void Node::fill_children(const std::vector<double>& left_share,
                         const std::vector<double>& right_share) {
  const std::size_t m = support.size();
  SoftScratch& scratch = soft_scratch();
  scratch.reserve(m);
  int* li = scratch.left_idx.data();
  int* ri = scratch.right_idx.data();
  double* lw = scratch.left_wt.data();
  double* rw = scratch.right_wt.data();
  const int* idx = support.data();
  const double* lo = left_share.data();
  const double* ro = right_share.data();
  std::size_t num_left = 0, num_right = 0;
  for (std::size_t j = 0; j < m; ++j) {
    const int i = idx[j];
    li[num_left] = i;
    lw[num_left] = lo[j];
    num_left += lo[j] > negligible_weight;
    ri[num_right] = i;
    rw[num_right] = ro[j];
    num_right += ro[j] > negligible_weight;
  }
  fill_exactly(left->support, scratch.left_idx, num_left);
  fill_exactly(right->support, scratch.right_idx, num_right);
  fill_exactly(left->weights, scratch.left_wt, num_left);
  fill_exactly(right->weights, scratch.right_wt, num_right);
}

void Node::resample_rule(std::vector<double>* left_out, std::vector<double>* right_out) {
  if (is_leaf) return;
  draw_rule();
  split_support(left_out, right_out);
}

void Node::mirror_rule(const Node* src) {
  if (is_leaf) return;
  copy_rule(this, src);
  copy_support(left, src->left);
  copy_support(right, src->right);
}

void Node::mirror_birth(const Node* src) {
  if (!is_leaf) return;
  is_leaf = false;
  copy_rule(this, src);
  left = tree->take_node(this);
  right = tree->take_node(this);
  copy_support(left, src->left);
  copy_support(right, src->right);
}

bool holds_support(const Node* node) {
  if (node->is_root || node->is_leaf) return true;
  return node->tree == nullptr || node->tree->hypers == nullptr || !node->tree->hypers->soft;
}

void release_support(Node* node) {
  if (holds_support(node)) return;
  std::vector<int>().swap(node->support);
  std::vector<double>().swap(node->weights);
}

namespace {

// child's share of parent's support, computed exactly as split_support
// computes that side (the same products and differences), into child.
void split_one_side(const Node* parent, Node* child) {
  const bool to_left = parent->left == child;
  const std::size_t m = parent->support.size();
  SoftScratch& scratch = soft_scratch();
  scratch.reserve(m);
  int* ci = scratch.left_idx.data();
  double* cw = scratch.left_wt.data();
  const int* idx = parent->support.data();
  const double* xw = parent->weights.empty() ? nullptr : parent->weights.data();
  const GateEval gate_of(parent);
  std::size_t num = 0;
  const auto side = [&](auto weight_of) {
    gate_of.each(idx, m, [&](std::size_t j, double g) {
      const double x = weight_of(j);
      const double o = g * x;
      const double share = to_left ? o : x - o;
      ci[num] = idx[j];
      cw[num] = share;
      num += share > negligible_weight;
    });
  };
  if (xw != nullptr) {
    side([xw](std::size_t j) { return xw[j]; });
  } else {
    side([](std::size_t) { return 1.0; });
  }
  fill_exactly(child->support, scratch.left_idx, num);
  fill_exactly(child->weights, scratch.left_wt, num);
}

}  // namespace

void restore_support(Node* node) {
  if (node->is_root || !node->tree->hypers->soft) return;
  // Internal nodes below the root hold nothing: start from the root.
  std::vector<Node*> path;
  for (Node* a = node; !a->is_root; a = a->parent) path.push_back(a);
  Node* from = path.back()->parent;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    split_one_side(from, *it);
    release_support(from);
    from = *it;
  }
}

void rebuild_support(Node* node) {
  if (node->is_leaf) return;
  node->split_support(nullptr, nullptr);
  rebuild_support(node->left);
  rebuild_support(node->right);
  // The children's own children have their supports by now.
  release_support(node->left);
  release_support(node->right);
}

namespace {

struct SplitStore {
  SplitSupports& places;
  double* out;
  std::size_t out_size;
  std::size_t pos;
};

std::size_t count_branches(const Node* node) {
  if (node->is_leaf) return 0;
  return 1 + count_branches(node->left) + count_branches(node->right);
}

// accumulate(leaf, out, 1) on a support held outside the leaf.
void add_leaf_fit(double mu, const SplitPlace& place, double* out, std::size_t out_size) {
  const std::size_t m = place.size;
  const int* idx = place.support.get();
  if (m > 0 && (idx[0] < 0 || static_cast<std::size_t>(idx[m - 1]) >= out_size)) {
    index_out_of_bounds();
  }
  const double* w = place.weights.get();
  for (std::size_t j = 0; j < m; ++j) out[idx[j]] += w[j] * mu;
}

void split_down(const Node* node, const int* idx, const double* xw, std::size_t m,
                SplitStore& s);

void visit_child(const Node* child, std::size_t p, SplitStore& s) {
  const SplitPlace& place = s.places[p];
  if (child->is_leaf) {
    add_leaf_fit(child->mu, place, s.out, s.out_size);
  } else {
    split_down(child, place.support.get(), place.weights.get(), place.size, s);
  }
}

// Room for m entries, kept when it suffices.
void make_room(SplitPlace& place, std::size_t m) {
  if (place.room >= m && place.support) return;
  place.support.reset(new int[m > 0 ? m : 1]);
  place.weights.reset(new double[m > 0 ? m : 1]);
  place.room = m;
}

// Node's entries into its children's places, as split_support writes them
// into the children.
void split_down(const Node* node, const int* idx, const double* xw, std::size_t m,
                SplitStore& s) {
  const std::size_t lp = s.pos++;
  const std::size_t rp = s.pos++;
  SplitPlace& left_place = s.places[lp];
  SplitPlace& right_place = s.places[rp];
  make_room(left_place, m);
  make_room(right_place, m);
  SoftSides sides{left_place.support.get(), left_place.weights.get(),
                  right_place.support.get(), right_place.weights.get()};
  split_soft(GateEval(node), idx, xw, m, sides, [](std::size_t, double, double) {});
  left_place.size = sides.num_left;
  right_place.size = sides.num_right;
  visit_child(node->left, lp, s);
  visit_child(node->right, rp, s);
}

void take_leaves_below(Node* node, const SplitSupports& places, std::size_t& pos) {
  if (node->is_leaf) return;
  Node* children[2] = {node->left, node->right};
  const std::size_t first = pos;
  pos += 2;
  for (std::size_t c = 0; c < 2; ++c) {
    Node* child = children[c];
    if (child->is_leaf) {
      const SplitPlace& place = places[first + c];
      fill_exactly(child->support, place.support.get(), place.size);
      fill_exactly(child->weights, place.weights.get(), place.size);
    } else {
      release_support(child);
      take_leaves_below(child, places, pos);
    }
  }
}

}  // namespace

void split_adding_fit(const Node* root, SplitSupports& places, std::vector<double>& out) {
  if (root->is_leaf) return;
  // Sized before the descent, so that no place moves while it is written.
  const std::size_t count = 2 * count_branches(root);
  if (places.size() < count) places.resize(count);
  SplitStore s{places, out.data(), out.size(), 0};
  const double* xw = root->weights.empty() ? nullptr : root->weights.data();
  split_down(root, root->support.data(), xw, root->support.size(), s);
}

void take_split_leaves(Node* root, const SplitSupports& places) {
  std::size_t pos = 0;
  take_leaves_below(root, places, pos);
}

namespace {

void swap_child(Node* child, std::vector<std::vector<int>>& held_supports,
                std::vector<std::vector<double>>& held_weights, std::size_t pos) {
  if (pos >= held_supports.size()) {
    held_supports.resize(pos + 1);
    held_weights.resize(pos + 1);
  }
  child->support.swap(held_supports[pos]);
  child->weights.swap(held_weights[pos]);
}

}  // namespace

void swap_supports(Node* node, std::vector<std::vector<int>>& held_supports,
                   std::vector<std::vector<double>>& held_weights, std::size_t& pos) {
  if (node->is_leaf) return;
  swap_child(node->left, held_supports, held_weights, pos++);
  swap_child(node->right, held_supports, held_weights, pos++);
  swap_supports(node->left, held_supports, held_weights, pos);
  swap_supports(node->right, held_supports, held_weights, pos);
}

void copy_support(Node* dst, const Node* src) {
  for (;;) {
    dst->support = src->support;
    dst->weights = src->weights;
    if (dst->is_leaf || src->is_leaf) return;
    copy_support(dst->left, src->left);
    dst = dst->right;
    src = src->right;
  }
}

}  // namespace sylvanix
