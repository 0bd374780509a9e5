// The observations that share one leaf value: a leaf of a tree, or a level
// of a random-intercept term. The fitting context evaluates the family over
// a cell's observations, and the leaf updates move the predictors of exactly
// those observations when the value changes.
#ifndef SYLVANIX_SAMPLER_CELL_H
#define SYLVANIX_SAMPLER_CELL_H

#include <vector>

namespace sylvanix {

struct Cell {
  std::vector<int> support;     // increasing observation indices
  std::vector<double> weights;  // soft trees: share of each observation, else empty
  double mu = 0.0;              // the value every observation of the cell receives
};

// Thrown for an index outside the data. The message is the matrix
// library's own, so that the user sees one wording for every such error.
[[noreturn]] void index_out_of_bounds();

}  // namespace sylvanix

#endif
