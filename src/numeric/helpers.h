// Small numerical routines shared by the sampler and the families. Every
// random number comes from R's generator, so callers must hold R's
// random-number scope (every registered routine does).
#ifndef SYLVANIX_NUMERIC_HELPERS_H
#define SYLVANIX_NUMERIC_HELPERS_H

#include <functional>
#include <RcppArmadillo.h>

namespace sylvanix {

// One stepping-out-and-shrinkage slice-sampling update of x0 under the log
// density log_f, never evaluating log_f at or beyond lower/upper.
double slice_sampler(double x0, const std::function<double(double)>& log_f,
                     double w, double lower, double upper, int max_steps);

double log_sum_exp(const arma::vec& v);

// Index drawn with probabilities p (one uniform, drawn first).
int sample_class(const arma::vec& p);
// Uniform index in 0..n-1.
int sample_class(int n);
// Row of sparse column col drawn with probability equal to its stored entry.
int sample_class_col(const arma::sp_mat& M, int col);

// log of a Gamma(shape, 1) draw, accurate where the draw itself underflows.
double rlgam(double shape);

// New precision drawn from its conditional when its standard deviation has a
// half-Cauchy(0, scale) prior, given n normal values with sum of squares ss
// (an exact draw, falling back to a Metropolis-Hastings step only when a
// rejection sampler fails many times); tau is returned when ss or n is not
// positive.
double half_cauchy_update_precision_mh(double ss, double n, double tau, double scale);
double half_cauchy_update_precision_mh(const arma::vec& x, double tau, double scale);
double cauchy_jacobian(double tau, double scale);
double sum_of_squares(const arma::vec& x);

double trigamma_inverse(double x);

double expit(double x);
double log_expit(double x);
// log(1 - exp(-x)); -Inf for x <= 0.
double Rf_log1mexp(double x);

}  // namespace sylvanix

#endif
