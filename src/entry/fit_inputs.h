// Reading and checking the fit's arguments and control list, and building
// the model they describe. Every check stops the fit before the first sweep.
#ifndef SYLVANIX_ENTRY_FIT_INPUTS_H
#define SYLVANIX_ENTRY_FIT_INPUTS_H

#include <RcppArmadillo.h>
#include <string>

#include "entry/fit_state.h"

namespace sylvanix {

// The p x G group map from the slots of a column-compressed sparse matrix.
arma::sp_mat sparse_from_parts(const Rcpp::List& parts);

// Per-forest control values: a vector of length 1 serves every forest,
// otherwise element k serves forest k.
double forest_double(const Rcpp::List& control, const char* key, int k);
bool forest_bool(const Rcpp::List& control, const char* key, int k);
// Column k serves forest k; an empty matrix when the key is absent or NULL.
arma::mat forest_columns(const Rcpp::List& control, const char* key, int K);

struct FitArgs {
    const arma::mat& X;
    const arma::Col<unsigned>& has_na;
    const arma::vec& y;
    const arma::vec& w;
    const arma::mat& offset;
    const Rcpp::List& group_map;
    const std::string& family;
    const std::string& link;
    const Rcpp::List& spec;
    const Rcpp::List& control;
    const Rcpp::List& ranef_spec;
    const arma::Mat<int>& Xcat;
    const arma::Col<int>& cat_column;
    const arma::Col<int>& num_levels;
    const arma::mat& basis;
};

// Reads and checks every input and builds the family, the hyperparameters,
// the forests, the context, the draw stores and the random effects into
// `fit`. The checks run in the order the inputs are listed, so that of two
// faults the user always hears of the same one first.
void read_fit_inputs(const FitArgs& args, FitState& fit);

}  // namespace sylvanix

#endif
