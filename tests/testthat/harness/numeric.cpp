// [[Rcpp::depends(RcppArmadillo)]]
// Exposes the shared numerical helpers to the tests.
#include <cmath>
#include <limits>
#include "numeric/helpers.h"

// Runs a slice-sampling chain on a named log density and counts calls of the
// density at or beyond the bounds, which must never happen.
// [[Rcpp::export]]
Rcpp::List slice_chain(std::string density, double x0, int n, double w, double lower,
                       double upper, int max_steps) {
    int outside = 0;
    const double inf = std::numeric_limits<double>::infinity();
    std::function<double(double)> log_f = [&](double x) {
        if (x <= lower || x >= upper) ++outside;
        if (density == "uniform") return (x > 0.0 && x < 1.0) ? 0.0 : -inf;
        if (density == "beta25") return std::log(x) + 4.0 * std::log1p(-x);
        if (density == "normal") return -0.5 * x * x;
        return std::numeric_limits<double>::quiet_NaN();
    };
    Rcpp::NumericVector draws(n);
    double x = x0;
    for (int i = 0; i < n; ++i) draws[i] = x = sylvanix::slice_sampler(x, log_f, w, lower, upper, max_steps);
    return Rcpp::List::create(Rcpp::Named("draws") = draws, Rcpp::Named("outside") = outside);
}

// [[Rcpp::export]]
double log_sum_exp(const arma::vec& v) { return sylvanix::log_sum_exp(v); }

// [[Rcpp::export]]
Rcpp::IntegerVector sample_class_p(int n, const arma::vec& p) {
    Rcpp::IntegerVector out(n);
    for (int i = 0; i < n; ++i) out[i] = sylvanix::sample_class(p);
    return out;
}

// [[Rcpp::export]]
Rcpp::IntegerVector sample_class_n(int n, int k) {
    Rcpp::IntegerVector out(n);
    for (int i = 0; i < n; ++i) out[i] = sylvanix::sample_class(k);
    return out;
}

// The sparse matrix comes as 0-based triplets.
// [[Rcpp::export]]
Rcpp::IntegerVector sample_class_col(int n, const arma::umat& locations, const arma::vec& values,
                                     int nrow, int ncol, int col) {
    const arma::sp_mat M(locations, values, nrow, ncol);
    Rcpp::IntegerVector out(n);
    for (int i = 0; i < n; ++i) out[i] = sylvanix::sample_class_col(M, col);
    return out;
}

// [[Rcpp::export]]
Rcpp::NumericVector rlgam(int n, double shape) {
    Rcpp::NumericVector out(n);
    for (int i = 0; i < n; ++i) out[i] = sylvanix::rlgam(shape);
    return out;
}

// Chain of half-Cauchy precision updates for fixed data x.
// [[Rcpp::export]]
Rcpp::NumericVector half_cauchy_chain(int n, const arma::vec& x, double tau, double scale) {
    Rcpp::NumericVector out(n);
    for (int i = 0; i < n; ++i) out[i] = tau = sylvanix::half_cauchy_update_precision_mh(x, tau, scale);
    return out;
}

// [[Rcpp::export]]
double half_cauchy_ss(double ss, double n, double tau, double scale) {
    return sylvanix::half_cauchy_update_precision_mh(ss, n, tau, scale);
}

// [[Rcpp::export]]
Rcpp::NumericVector elementwise(std::string fn, Rcpp::NumericVector x) {
    Rcpp::NumericVector out(x.size());
    for (R_xlen_t i = 0; i < x.size(); ++i) {
        if (fn == "trigamma_inverse") out[i] = sylvanix::trigamma_inverse(x[i]);
        else if (fn == "expit") out[i] = sylvanix::expit(x[i]);
        else if (fn == "log_expit") out[i] = sylvanix::log_expit(x[i]);
        else if (fn == "log1mexp") out[i] = sylvanix::Rf_log1mexp(x[i]);
        else Rcpp::stop("unknown function");
    }
    return out;
}
