/*
 * Builds a GateEval from a node by pointing it at the node's column in the tree's numeric or
 * categorical matrix, then evaluates one observation's left share through it. A bad column or row
 * index stops with the bounds message.
 */
#include "sampler/gate.h"

#include <cmath>

#include "sampler/rules.h"
#include "sampler/tree.h"

namespace sylvanix {

GateEval::GateEval(const Node* node)
    : categorical(!node->levels.empty()),
      x_col(nullptr),
      code_col(nullptr),
      levels(node->levels.data()),
      cut(node->cut),
      width(node->tree->bandwidth),
      soft(node->tree->hypers->soft),
      missing(node->missing),
      shape(node->tree->hypers->gate),
      num_words(node->levels.size()),
      num_rows(0) {
  const Tree* t = node->tree;
  const arma::uword col = static_cast<arma::uword>(node->var);
  if (categorical) {
    if (t->Xcat == nullptr || node->var < 0 || col >= t->Xcat->n_cols) index_out_of_bounds();
    code_col = t->Xcat->colptr(col);
    num_rows = t->Xcat->n_rows;
  } else {
    if (t->X == nullptr || node->var < 0 || col >= t->X->n_cols) index_out_of_bounds();
    x_col = t->X->colptr(col);
    num_rows = t->X->n_rows;
  }
}

double Node::gate(int i) const {
  const GateEval eval(this);
  // The row check lives here because operator() reads the column without checking.
  if (i < 0 || static_cast<std::size_t>(i) >= eval.num_rows) index_out_of_bounds();
  return eval(i);
}

}  // namespace sylvanix
