// Entry functions of the registered routines. Each one is the whole call
// frame: BEGIN_RCPP/END_RCPP turn interrupts, R-level jumps, library errors and
// standard exceptions into R conditions; RNGScope hands R's generator state in
// and back on every path. Read-only references are converted at declaration,
// by-value strings and lists when the call is made.
#include "entry/routines.h"

RcppExport SEXP _sylvanix_sylvanix_optimized() {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    rcpp_result_gen = Rcpp::wrap(sylvanix_optimized());
    return rcpp_result_gen;
END_RCPP
}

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

RcppExport SEXP _sylvanix_sylvanix_logdens(SEXP ySEXP, SEXP wSEXP, SEXP eta_drawsSEXP, SEXP familySEXP, SEXP linkSEXP, SEXP specSEXP, SEXP auxSEXP) {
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
    rcpp_result_gen = Rcpp::wrap(sylvanix_logdens(y, w, eta_draws, family, link, spec, aux));
    return rcpp_result_gen;
END_RCPP
}

RcppExport SEXP _sylvanix_sylvanix_loglik_delta(SEXP ySEXP, SEXP wSEXP, SEXP etaSEXP, SEXP new_hSEXP, SEXP familySEXP, SEXP linkSEXP, SEXP specSEXP, SEXP auxSEXP, SEXP kSEXP) {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter< const arma::vec& >::type y(ySEXP);
    Rcpp::traits::input_parameter< const arma::vec& >::type w(wSEXP);
    Rcpp::traits::input_parameter< const arma::mat& >::type eta(etaSEXP);
    Rcpp::traits::input_parameter< const arma::vec& >::type new_h(new_hSEXP);
    Rcpp::traits::input_parameter< std::string >::type family(familySEXP);
    Rcpp::traits::input_parameter< std::string >::type link(linkSEXP);
    Rcpp::traits::input_parameter< Rcpp::List >::type spec(specSEXP);
    Rcpp::traits::input_parameter< const arma::vec& >::type aux(auxSEXP);
    Rcpp::traits::input_parameter< int >::type k(kSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_loglik_delta(y, w, eta, new_h, family, link, spec, aux, k));
    return rcpp_result_gen;
END_RCPP
}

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
    Rcpp::traits::input_parameter< int >::type k(kSEXP);
    Rcpp::traits::input_parameter< bool >::type numeric(numericSEXP);
    Rcpp::traits::input_parameter< bool >::type block(blockSEXP);
    rcpp_result_gen = Rcpp::wrap(sylvanix_derivs(y, w, eta_draws, family, link, spec, aux, k, numeric, block));
    return rcpp_result_gen;
END_RCPP
}
