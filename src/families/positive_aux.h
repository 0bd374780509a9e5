// Positive auxiliary parameters (a size, shape or precision) under a
// Gamma(shape, rate) prior: their four settings in the family's `spec` list,
// and their slice-sampling update on the log scale.
#ifndef SYLVANIX_FAMILIES_POSITIVE_AUX_H
#define SYLVANIX_FAMILIES_POSITIVE_AUX_H

#include "numeric/helpers.h"

#include <RcppArmadillo.h>

#include <cfloat>
#include <cmath>
#include <string>

namespace sylvanix {

struct PositiveAuxKeys {
    bool update;
    double prior_rate;
    double prior_shape;
    double value;
};

// Reads "update_<name>", "<name>_prior_rate", "<name>_prior_shape" and
// "<name>", in that order.
inline PositiveAuxKeys read_positive_aux(const Rcpp::List& spec,
                                         const std::string& name) {
    PositiveAuxKeys k;
    k.update = Rcpp::as<bool>(spec["update_" + name]);
    k.prior_rate = Rcpp::as<double>(spec[name + "_prior_rate"]);
    k.prior_shape = Rcpp::as<double>(spec[name + "_prior_shape"]);
    k.value = Rcpp::as<double>(spec[name]);
    return k;
}

// One slice-sampling update of u = log(x), x > 0, under the Gamma prior (with
// the Jacobian of the log scale) and the log-likelihood loglik(x). Returns
// the new u.
template <class LogLik>
double slice_log_positive(double x, double prior_shape, double prior_rate,
                          const LogLik& loglik, double width, double lower,
                          double upper) {
    auto target = [&](double u) {
        const double v = std::exp(u);
        if (!(v > 0.0 && v <= DBL_MAX)) return R_NegInf;
        return prior_shape * u - prior_rate * v + loglik(v);
    };
    return slice_sampler(std::log(x), target, width, lower, upper, 100);
}

}  // namespace sylvanix

#endif
