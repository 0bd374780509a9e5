// Pointwise WAIC (Watanabe 2010) as the loo package computes it: the log of
// the mean likelihood over the draws, less the variance of the log
// likelihood, column by column of a draws x observations matrix, read in
// place.
#include "routines.h"

#include <algorithm>
#include <cmath>

Rcpp::List sylvanix_waic(const arma::mat& ll) {
    const arma::uword S = ll.n_rows, n = ll.n_cols;
    if (S < 2) Rcpp::stop("`ll` must have at least 2 draws.");
    if (!ll.is_finite()) Rcpp::stop("The log-likelihood must be finite at every draw.");
    Rcpp::NumericVector elpd(n), p_waic(n);
    const double log_draws = std::log(static_cast<double>(S));
    for (arma::uword i = 0; i < n; ++i) {
        const double* x = ll.colptr(i);
        double mx = x[0], sum = 0.0;
        for (arma::uword s = 0; s < S; ++s) {
            mx = std::max(mx, x[s]);
            sum += x[s];
        }
        const double mean = sum / S;
        double e = 0.0, v = 0.0;
        for (arma::uword s = 0; s < S; ++s) {
            e += std::exp(x[s] - mx);
            v += (x[s] - mean) * (x[s] - mean);
        }
        p_waic[i] = v / (S - 1);
        elpd[i] = mx + std::log(e) - log_draws - p_waic[i];
        if (i % 1024 == 0) Rcpp::checkUserInterrupt();
    }
    return Rcpp::List::create(Rcpp::Named("elpd_waic") = elpd, Rcpp::Named("p_waic") = p_waic);
}
