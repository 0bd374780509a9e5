/*
 * Draws split rules for a node. A group and column come from the tree's hypers. A categorical
 * group draws a random subset of the levels still reachable at the node. A numeric column draws a
 * uniform cut inside the range left by the nearest ancestor cutting that column. A column that can
 * be missing also draws one of three missing-value codes. Each array lookup is bounds-checked.
 */
#include "sampler/rules.h"

#include <algorithm>

#include "numeric/helpers.h"

namespace sylvanix {

namespace {

// A null vector is treated like an out-of-range index.
int checked_int(const arma::Col<int>* v, unsigned i) {
  if (v == nullptr || i >= v->n_elem) index_out_of_bounds();
  return (*v)[i];
}

unsigned checked_flag(const arma::Col<unsigned>& v, int i) {
  if (i < 0 || static_cast<arma::uword>(i) >= v.n_elem) index_out_of_bounds();
  return v[i];
}

bool column_has_negative(const arma::Mat<int>& Xcat, int c) {
  if (c < 0 || static_cast<arma::uword>(c) >= Xcat.n_cols) index_out_of_bounds();
  const int* col = Xcat.colptr(c);
  for (arma::uword i = 0; i < Xcat.n_rows; ++i) {
    if (col[i] < 0) return true;
  }
  return false;
}

}  // namespace

void Node::draw_rule() {
  const std::array<unsigned, 2> gv = tree->hypers->sample_var();
  group = gv[0];
  var = static_cast<int>(gv[1]);
  // L > 0 makes the group categorical; var is then replaced by its Xcat column.
  if (tree->num_levels != nullptr) {
    const int L = checked_int(tree->num_levels, group);
    if (L > 0) {
      draw_categorical_rule(L);
      return;
    }
  }
  levels.clear();
  missing = 0;
  if (tree->has_na != nullptr && checked_flag(*tree->has_na, var) != 0) {
    // One of 0, 1 or 2, the missing codes listed in node.h.
    missing = static_cast<unsigned>(sample_class(3));
  }
  get_limits();
  // With lower 0.2, upper 0.6 and a uniform draw of 0.5, the cut is 0.4.
  cut = lower + unif_rand() * (upper - lower);
}

void Node::get_limits() {
  lower = 0.0;
  upper = 1.0;
  // The nearest ancestor cutting the same column already carries the
  // restrictions of every ancestor above it.
  for (const Node* c = this; !c->is_root && c->parent != nullptr; c = c->parent) {
    const Node* p = c->parent;
    // Categorical ancestors, and ancestors that split on missingness, put no bound on the range.
    if (p->var == var && p->levels.empty() && p->missing != 2) {
      // A parent with range [0.2, 0.6] and cut 0.4 gives its left child [0.2, 0.4] and its right
      // child [0.4, 0.6].
      if (c == p->left) {
        lower = p->lower;
        upper = p->cut;
      } else {
        lower = p->cut;
        upper = p->upper;
      }
      return;
    }
  }
}

void Node::draw_categorical_rule(int L) {
  const int c = checked_int(tree->cat_column, group);
  missing = 0;
  var = c;
  if (tree->Xcat != nullptr) {
    const bool can_miss = tree->cat_has_na != nullptr
                              ? checked_flag(*tree->cat_has_na, c) != 0
                              : column_has_negative(*tree->Xcat, c);
    if (can_miss) missing = static_cast<unsigned>(sample_class(3));
  }
  // These are scratch vectors held by the tree, so every call overwrites them.
  std::vector<std::uint32_t>& avail = tree->level_scratch;
  available_levels(static_cast<int>(group), L, avail);
  std::vector<int>& codes = tree->code_scratch;
  codes.clear();
  for (int code = 0; code < L; ++code) {
    if (level_set(avail.data(), avail.size(), code)) codes.push_back(code);
  }
  const int num_codes = static_cast<int>(codes.size());
  // With fewer than two available levels no split has two non-empty sides, so the node takes every
  // available level.
  if (num_codes < 2) {
    levels = avail;
    return;
  }
  // Each available level independently with probability 1/2, redrawn until
  // neither side is empty: a uniform non-empty proper subset.
  levels.assign(level_words(L), 0u);
  for (;;) {
    for (std::uint32_t& word : levels) word = 0u;
    int count = 0;
    for (const int code : codes) {
      if (unif_rand() < 0.5) {
        levels[code / 32] |= 1u << (code % 32);
        ++count;
      }
    }
    // Each try fails with probability 2 / 2^num_codes, so with two codes half the tries are
    // redrawn.
    if (count >= 1 && count < num_codes) return;
  }
}

// Starts from all L levels. Unlike get_limits, it applies every categorical ancestor of the same
// group: a left child keeps the ancestor's levels and a right child keeps their complement.
void Node::available_levels(int g, int L, std::vector<std::uint32_t>& out) const {
  const int num_words = level_words(L);
  out.assign(num_words > 0 ? num_words : 0, 0u);
  for (int code = 0; code < L; ++code) out[code / 32] |= 1u << (code % 32);
  for (const Node* c = this; !c->is_root && c->parent != nullptr; c = c->parent) {
    const Node* p = c->parent;
    if (static_cast<int>(p->group) != g || p->levels.empty() || p->missing == 2 || L <= 0) {
      continue;
    }
    // Only the words present in both masks are intersected.
    const std::size_t n = std::min(out.size(), p->levels.size());
    const bool left_side = c == p->left;
    for (std::size_t w = 0; w < n; ++w) {
      out[w] &= left_side ? p->levels[w] : ~p->levels[w];
    }
  }
}

}  // namespace sylvanix
