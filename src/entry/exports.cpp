// Entry functions of the registered routines. Each one is the whole call
// frame: BEGIN_RCPP/END_RCPP turn interrupts, R-level jumps, library errors and
// standard exceptions into R conditions; RNGScope hands R's generator state in
// and back on every path. Read-only references are converted at declaration,
// by-value strings and lists when the call is made.
#include "entry/routines.h"

// Takes no arguments; the routine's result is turned into the returned R object by Rcpp::wrap.
RcppExport SEXP _sylvanix_sylvanix_optimized() {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    // The conversion of the result also runs inside the guarded frame, so a failure there becomes
    // an R condition too.
    rcpp_result_gen = Rcpp::wrap(sylvanix_optimized());
    return rcpp_result_gen;
END_RCPP
}

// Converts the three R arguments in the order the routine declares them; Rcpp::List wraps the R
// list itself rather than a copy of it.
RcppExport SEXP _sylvanix_sylvanix_mnp_probs(SEXP eta_drawsSEXP, SEXP sigmaSEXP, SEXP num_simsSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter< Rcpp::List >::type eta_draws(eta_drawsSEXP);
    Rcpp::traits::input_parameter< const arma::mat& >::type sigma(sigmaSEXP);
    Rcpp::traits::input_parameter< int >::type num_sims(num_simsSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_mnp_probs(eta_draws, sigma, num_sims));
    return rcpp_result_gen;
END_RCPP
}

// Each SEXP is converted to the scalar type of its matching parameter before the call; a value
// that cannot be converted raises an R error instead of reaching the routine.
RcppExport SEXP _sylvanix_sylvanix_rpg(SEXP nSEXP, SEXP hSEXP, SEXP zSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter< int >::type n(nSEXP);
    Rcpp::traits::input_parameter< double >::type h(hSEXP);
    Rcpp::traits::input_parameter< double >::type z(zSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_rpg(n, h, z));
    return rcpp_result_gen;
END_RCPP
}

// Same shape as the wrapper above: a count and two doubles, converted and passed on in order.
RcppExport SEXP _sylvanix_sylvanix_rtruncnorm(SEXP nSEXP, SEXP aSEXP, SEXP bSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter< int >::type n(nSEXP);
    Rcpp::traits::input_parameter< double >::type a(aSEXP);
    Rcpp::traits::input_parameter< double >::type b(bSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_rtruncnorm(n, a, b));
    return rcpp_result_gen;
END_RCPP
}

// Both numeric vectors are converted into std::vector<double> before the call, and gaussian is
// passed as an int, not a bool.
RcppExport SEXP _sylvanix_sylvanix_smooth_cdf(SEXP xSEXP, SEXP gridSEXP, SEXP hSEXP, SEXP gaussianSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter< const std::vector<double>& >::type x(xSEXP);
    Rcpp::traits::input_parameter< const std::vector<double>& >::type grid(gridSEXP);
    Rcpp::traits::input_parameter< double >::type h(hSEXP);
    Rcpp::traits::input_parameter< int >::type gaussian(gaussianSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_smooth_cdf(x, grid, h, gaussian));
    return rcpp_result_gen;
END_RCPP
}
// Forwards the fifteen inputs of a fit in the order sylvanix_fit declares them. The same order
// fills FitArgs, so a parameter added to one has to be added at the same place in the other and
// here.
RcppExport SEXP _sylvanix_sylvanix_fit(SEXP XSEXP, SEXP has_naSEXP, SEXP ySEXP, SEXP wSEXP,
                                       SEXP offsetSEXP, SEXP group_mapSEXP, SEXP familySEXP,
                                       SEXP linkSEXP, SEXP specSEXP, SEXP controlSEXP,
                                       SEXP ranef_specSEXP, SEXP XcatSEXP, SEXP cat_columnSEXP,
                                       SEXP num_levelsSEXP, SEXP basisSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter< const arma::mat& >::type X(XSEXP);
    // has_na holds one flag per column of X; the fit stops unless the lengths agree.
    Rcpp::traits::input_parameter< const arma::Col<unsigned>& >::type has_na(has_naSEXP);
    Rcpp::traits::input_parameter< const arma::vec& >::type y(ySEXP);
    Rcpp::traits::input_parameter< const arma::vec& >::type w(wSEXP);
    // offset is K by n, one row per additive predictor, and becomes the fit's starting predictors.
    Rcpp::traits::input_parameter< const arma::mat& >::type offset(offsetSEXP);
    // group_map is the list of sparse parts (i, p, x, Dim) that the fit checks and then rebuilds.
    Rcpp::traits::input_parameter< Rcpp::List >::type group_map(group_mapSEXP);
    Rcpp::traits::input_parameter< std::string >::type family(familySEXP);
    // family and link select the family built for the fit, and spec is passed along with them.
    Rcpp::traits::input_parameter< std::string >::type link(linkSEXP);
    Rcpp::traits::input_parameter< Rcpp::List >::type spec(specSEXP);
    // control carries the loop settings and many per-forest values, each given as one value for
    // all forests or one value per forest.
    Rcpp::traits::input_parameter< Rcpp::List >::type control(controlSEXP);
    Rcpp::traits::input_parameter< Rcpp::List >::type ranef_spec(ranef_specSEXP);
    // Xcat holds integer level codes, negative where a value is missing; in each categorical
    // group's column every code must stay below that group's level count.
    Rcpp::traits::input_parameter< const arma::Mat<int>& >::type Xcat(XcatSEXP);
    Rcpp::traits::input_parameter< const arma::Col<int>& >::type cat_column(cat_columnSEXP);
    Rcpp::traits::input_parameter< const arma::Col<int>& >::type num_levels(num_levelsSEXP);
    Rcpp::traits::input_parameter< const arma::mat& >::type basis(basisSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_fit(X, has_na, y, w, offset, group_map, family, link,
                                              spec, control, ranef_spec, Xcat, cat_column,
                                              num_levels, basis));
    return rcpp_result_gen;
END_RCPP
}

// Converts the flattened forests and their counts and forwards them unchanged.
RcppExport SEXP _sylvanix_sylvanix_tree_uses(SEXP forest_flatSEXP, SEXP tree_startSEXP,
                                             SEXP num_forestSEXP, SEXP num_treesSEXP,
                                             SEXP num_drawsSEXP, SEXP varsSEXP,
                                             SEXP cat_varsSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter< const std::vector<double>& >::type forest_flat(forest_flatSEXP);
    Rcpp::traits::input_parameter< const std::vector<int>& >::type tree_start(tree_startSEXP);
    Rcpp::traits::input_parameter< int >::type num_forest(num_forestSEXP);
    Rcpp::traits::input_parameter< const std::vector<int>& >::type num_trees(num_treesSEXP);
    Rcpp::traits::input_parameter< int >::type num_draws(num_drawsSEXP);
    Rcpp::traits::input_parameter< const std::vector<int>& >::type vars(varsSEXP);
    Rcpp::traits::input_parameter< const std::vector<int>& >::type cat_vars(cat_varsSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_tree_uses(forest_flat, tree_start, num_forest,
                                                    num_trees, num_draws, vars, cat_vars));
    return rcpp_result_gen;
END_RCPP
}

// Forwards the twelve prediction arguments in declared order; soft arrives as a bool and gate as
// an int, the same types the fit's control list gives them.
RcppExport SEXP _sylvanix_sylvanix_predict(SEXP XSEXP, SEXP forest_flatSEXP, SEXP tree_startSEXP,
                                           SEXP bandwidthSEXP, SEXP num_forestSEXP,
                                           SEXP num_treesSEXP, SEXP num_drawsSEXP, SEXP softSEXP,
                                           SEXP gateSEXP, SEXP iterationsSEXP, SEXP XcatSEXP,
                                           SEXP tree_maskSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter< const arma::mat& >::type X(XSEXP);
    Rcpp::traits::input_parameter< const std::vector<double>& >::type forest_flat(forest_flatSEXP);
    Rcpp::traits::input_parameter< const std::vector<int>& >::type tree_start(tree_startSEXP);
    Rcpp::traits::input_parameter< const arma::mat& >::type bandwidth(bandwidthSEXP);
    Rcpp::traits::input_parameter< int >::type num_forest(num_forestSEXP);
    Rcpp::traits::input_parameter< const std::vector<int>& >::type num_trees(num_treesSEXP);
    Rcpp::traits::input_parameter< int >::type num_draws(num_drawsSEXP);
    Rcpp::traits::input_parameter< bool >::type soft(softSEXP);
    Rcpp::traits::input_parameter< int >::type gate(gateSEXP);
    Rcpp::traits::input_parameter< const std::vector<int>& >::type iterations(iterationsSEXP);
    Rcpp::traits::input_parameter< const arma::Mat<int>& >::type Xcat(XcatSEXP);
    Rcpp::traits::input_parameter< const std::vector<int>& >::type tree_mask(tree_maskSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_predict(X, forest_flat, tree_start, bandwidth,
                                                  num_forest, num_trees, num_draws, soft, gate,
                                                  iterations, Xcat, tree_mask));
    return rcpp_result_gen;
END_RCPP
}

// Returns the draws by observations matrix of log densities. Each entry has log_norm_const added
// and, where eta_free is non-empty, w times eta_free as well.
RcppExport SEXP _sylvanix_sylvanix_logdens(SEXP ySEXP, SEXP wSEXP, SEXP eta_drawsSEXP, SEXP familySEXP, SEXP linkSEXP, SEXP specSEXP, SEXP auxSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter< const arma::vec& >::type y(ySEXP);
    Rcpp::traits::input_parameter< const arma::vec& >::type w(wSEXP);
    // Each element is one predictor's draws by observations matrix, or a list of such matrices
    // read one after another, split alike across predictors.
    Rcpp::traits::input_parameter< Rcpp::List >::type eta_draws(eta_drawsSEXP);
    Rcpp::traits::input_parameter< std::string >::type family(familySEXP);
    Rcpp::traits::input_parameter< std::string >::type link(linkSEXP);
    Rcpp::traits::input_parameter< Rcpp::List >::type spec(specSEXP);
    // aux has one row per draw, or no columns to leave the family's values as built.
    Rcpp::traits::input_parameter< const arma::mat& >::type aux(auxSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_logdens(y, w, eta_draws, family, link, spec, aux));
    return rcpp_result_gen;
END_RCPP
}

// Returns delta from the family's loglik_delta and two_pass, the difference of two total_loglik
// calls, so that the two can be compared.
RcppExport SEXP _sylvanix_sylvanix_loglik_delta(SEXP ySEXP, SEXP wSEXP, SEXP etaSEXP, SEXP new_hSEXP, SEXP familySEXP, SEXP linkSEXP, SEXP specSEXP, SEXP auxSEXP, SEXP kSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter< const arma::vec& >::type y(ySEXP);
    Rcpp::traits::input_parameter< const arma::vec& >::type w(wSEXP);
    // eta must be K by n and new_h of length n, or the routine stops.
    Rcpp::traits::input_parameter< const arma::mat& >::type eta(etaSEXP);
    Rcpp::traits::input_parameter< const arma::vec& >::type new_h(new_hSEXP);
    Rcpp::traits::input_parameter< std::string >::type family(familySEXP);
    Rcpp::traits::input_parameter< std::string >::type link(linkSEXP);
    Rcpp::traits::input_parameter< Rcpp::List >::type spec(specSEXP);
    // An empty aux leaves the family's values as built; otherwise it is passed to set_aux.
    Rcpp::traits::input_parameter< const arma::vec& >::type aux(auxSEXP);
    // k is zero-based and must lie in 0 to K-1.
    Rcpp::traits::input_parameter< int >::type k(kSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_loglik_delta(y, w, eta, new_h, family, link, spec, aux, k));
    return rcpp_result_gen;
END_RCPP
}

// Returns d1 and info as draws by observations matrices; the analytic and block values are divided
// by each observation's weight, while the numeric ones come unweighted.
RcppExport SEXP _sylvanix_sylvanix_derivs(SEXP ySEXP, SEXP wSEXP, SEXP eta_drawsSEXP, SEXP familySEXP, SEXP linkSEXP, SEXP specSEXP, SEXP auxSEXP, SEXP kSEXP, SEXP numericSEXP, SEXP blockSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter< const arma::vec& >::type y(ySEXP);
    Rcpp::traits::input_parameter< const arma::vec& >::type w(wSEXP);
    Rcpp::traits::input_parameter< Rcpp::List >::type eta_draws(eta_drawsSEXP);
    Rcpp::traits::input_parameter< std::string >::type family(familySEXP);
    Rcpp::traits::input_parameter< std::string >::type link(linkSEXP);
    Rcpp::traits::input_parameter< Rcpp::List >::type spec(specSEXP);
    Rcpp::traits::input_parameter< const arma::mat& >::type aux(auxSEXP);
    // k is zero-based and is checked against the number of additive predictors.
    Rcpp::traits::input_parameter< int >::type k(kSEXP);
    Rcpp::traits::input_parameter< bool >::type numeric(numericSEXP);
    // block takes precedence: when it is set, numeric is never consulted.
    Rcpp::traits::input_parameter< bool >::type block(blockSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_derivs(y, w, eta_draws, family, link, spec, aux, k, numeric, block));
    return rcpp_result_gen;
END_RCPP
}
