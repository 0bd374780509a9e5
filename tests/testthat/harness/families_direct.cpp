// [[Rcpp::depends(RcppArmadillo)]]
#include "families/make_family.h"

// Runs update_aux `iterations` times with the predictors held fixed and
// returns the auxiliary values after each update, plus the gap between the
// updated family's total log-likelihood and that of a fresh family given the
// same auxiliary values (non-zero when an update forgets to refresh).
// [[Rcpp::export]]
Rcpp::List aux_chain(std::string family, std::string link, arma::vec y,
                     arma::vec w, Rcpp::List spec, arma::mat eta,
                     int iterations) {
    const arma::mat no_basis;
    auto f = sylvanix::make_family(family, link, y, w, spec, no_basis);
    const std::vector<std::string> names = f->aux_names();
    Rcpp::NumericMatrix draws(iterations, static_cast<int>(names.size()));
    for (int t = 0; t < iterations; ++t) {
        f->update_aux(eta);
        const arma::vec v = f->aux_values();
        for (arma::uword j = 0; j < v.n_elem; ++j) draws(t, j) = v[j];
    }
    Rcpp::colnames(draws) = Rcpp::wrap(names);
    auto fresh = sylvanix::make_family(family, link, y, w, spec, no_basis);
    fresh->set_aux(f->aux_values());
    return Rcpp::List::create(
        Rcpp::Named("draws") = draws,
        Rcpp::Named("loglik_gap") = f->total_loglik(eta) - fresh->total_loglik(eta));
}
