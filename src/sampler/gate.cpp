#include "sampler/gate.h"

#include <cmath>

#include "sampler/rules.h"
#include "sampler/tree.h"

namespace sylvanix {

// Every shape is exactly 1/2 at d = 0. Answering that case directly also
// keeps a zero width from producing 0/0 there.

double logistic_gate(double d, double width) {
  if (d == 0.0) return 0.5;
  const double z = d / width;
  if (z >= 0.0) return 1.0 / (1.0 + std::exp(-z));
  const double e = std::exp(z);
  return e / (1.0 + e);
}

double cubic_gate(double d, double width) {
  if (d == 0.0) return 0.5;
  const double t = 0.5 + d * 0.5 / (cubic_gate_reach * width);
  if (t <= 0.0) return 0.0;
  if (t >= 1.0) return 1.0;
  return t * t * (3.0 - 2.0 * t);
}

double quintic_gate(double d, double width) {
  if (d == 0.0) return 0.5;
  const double t = 0.5 + d * 0.5 / (quintic_gate_reach * width);
  if (t <= 0.0) return 0.0;
  if (t >= 1.0) return 1.0;
  return t * t * t * ((6.0 * t - 15.0) * t + 10.0);
}

double gate_shape(int shape, double d, double width) {
  if (shape == 0) return logistic_gate(d, width);
  if (shape == 1) return cubic_gate(d, width);
  return quintic_gate(d, width);
}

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
      num_words(node->levels.size()) {
  const Tree* t = node->tree;
  const arma::uword col = static_cast<arma::uword>(node->var);
  if (categorical) {
    if (t->Xcat == nullptr || node->var < 0 || col >= t->Xcat->n_cols) index_out_of_bounds();
    code_col = t->Xcat->colptr(col);
  } else {
    if (t->X == nullptr || node->var < 0 || col >= t->X->n_cols) index_out_of_bounds();
    x_col = t->X->colptr(col);
  }
}

double Node::gate(int i) const {
  const GateEval eval(this);
  const Tree* t = tree;
  const arma::uword rows = eval.categorical ? t->Xcat->n_rows : t->X->n_rows;
  if (i < 0 || static_cast<arma::uword>(i) >= rows) index_out_of_bounds();
  return eval(i);
}

}  // namespace sylvanix
