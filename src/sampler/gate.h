// Soft gates: the share of an observation's weight that a rule sends left.
#ifndef SYLVANIX_SAMPLER_GATE_H
#define SYLVANIX_SAMPLER_GATE_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sampler/node.h"
#include "sampler/rules.h"

namespace sylvanix {

// Half-widths, in units of the bandwidth, at which the polynomial gates
// reach exactly 0 and 1.
constexpr double cubic_gate_reach = 4.055935661788187;
constexpr double quintic_gate_reach = 4.797928400597175;

double logistic_gate(double d, double width);
double cubic_gate(double d, double width);
double quintic_gate(double d, double width);
// d = cut - x; shape 0 logistic, 1 cubic, anything else quintic.
double gate_shape(int shape, double d, double width);

// One node's rule copied into plain arrays, so that the per-observation loop
// of a split reads no tree structure.
struct GateEval {
  bool categorical;
  const double* x_col;
  const int* code_col;
  const std::uint32_t* levels;
  double cut;
  double width;
  bool soft;
  unsigned missing;
  int shape;
  std::size_t num_words;  // length of `levels`; codes beyond it go right

  explicit GateEval(const Node* node);
  // Left share of observation i, before multiplying by its node weight.
  inline double operator()(int i) const;
};

inline double GateEval::operator()(int i) const {
  if (categorical) {
    const int c = code_col[i];
    if (c < 0) return missing == 1 ? 0.0 : 1.0;
    return missing != 2 && level_set(levels, num_words, c) ? 1.0 : 0.0;
  }
  const double x = x_col[i];
  if (std::isnan(x)) return missing == 1 ? 0.0 : 1.0;
  if (missing == 2) return 0.0;
  if (!soft) return x <= cut ? 1.0 : 0.0;
  return gate_shape(shape, cut - x, width);
}

}  // namespace sylvanix

#endif
