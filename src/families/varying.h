// Varying coefficients: each predictor of a family becomes a sum of forests,
// some multiplied observation by observation by a column of a basis matrix,
// theta_q(i) = sum_j x(i, c_j) * eta_j(i) over the coefficients j feeding q.
// A basis column may be coded: a categorical modifier whose level scores are
// parameters of the model, redrawn every sweep and reported as auxiliary
// values.
#ifndef SYLVANIX_FAMILIES_VARYING_H
#define SYLVANIX_FAMILIES_VARYING_H

#include "families/family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

// What the R side specified about the basis.
struct VaryingSpec {
    arma::mat basis;                        // n x P
    arma::Mat<int> coding;                  // n x P level codes; negative: none
    arma::Col<int> coding_levels;           // P; >= 1 marks a coded column
    std::vector<std::string> coding_names;  // names of the level scores
    arma::Col<int> param;                   // M: inner predictor of coefficient j
    arma::Col<int> column;                  // M: basis column of j; negative: 1
};

// Reads the "vc_*" keys of the specification list, with their defaults.
VaryingSpec varying_spec(const Rcpp::List& spec, const arma::mat& basis);

// The wrapper around inner (which it owns from then on). Inconsistent specs
// are refused here, before any sampling.
std::unique_ptr<Family> wrap_varying(std::unique_ptr<Family> inner,
                                     const VaryingSpec& spec);

}  // namespace sylvanix

#endif
