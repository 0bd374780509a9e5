// Error laws of accelerated-failure-time models for right-censored log times:
// y = eta + sigma * eps. With e = (y - eta) / sigma an observed event
// contributes log f(e) - log sigma and a censored time log S(e), where f and S
// are the density and survival function of the standardised error:
//   extreme value (Weibull times): log f = e - exp(e),  log S = -exp(e)
//   logistic (log-logistic times): log f = e - 2 log(1 + e^e), log S = -log(1 + e^e)
//   normal (log-normal times):     log f = log phi(e),  log S = log Phi(-e)
// Derivatives are with respect to eta, so de/deta = -1/sigma.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_AFT_ERRORS_H
#define SYLVANIX_FAMILIES_AUGMENTED_AFT_ERRORS_H

#include <RcppArmadillo.h>

#include <cmath>

namespace sylvanix {

enum class AFTErrors : int { extreme_value = 0, logistic = 1, normal = 2 };

// The link name chooses the law; any name but these two is extreme value.
AFTErrors aft_errors_from_link(const std::string& link);

// log(1 + exp(x)) without overflow for large x.
inline double softplus(double x) {
    return x > 0.0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
}

inline double expit_stable(double x) {
    return x >= 0.0 ? 1.0 / (1.0 + std::exp(-x)) : std::exp(x) / (1.0 + std::exp(x));
}

// Standard normal hazard h(e) = phi(e) / Phi(-e), and its excess over e,
// which the censored information needs. Far in the upper tail both logs are
// huge and nearly equal, and h - e is a difference of nearly equal numbers,
// so there both come from the asymptotic series of the Mills ratio:
// h(e) - e = 1/e - 2/e^3 + 10/e^5 - 74/e^7 + ...
inline double normal_hazard_excess_tail(double e) {
    const double u = 1.0 / (e * e);
    return (1.0 - u * (2.0 - u * (10.0 - 74.0 * u))) / e;
}
inline double normal_hazard(double e) {
    if (e >= 40.0) return e + normal_hazard_excess_tail(e);
    return std::exp(R::dnorm(e, 0.0, 1.0, 1) - R::pnorm(-e, 0.0, 1.0, 1, 1));
}
inline double normal_hazard_excess(double e, double h) {
    return e >= 40.0 ? normal_hazard_excess_tail(e) : h - e;
}

// Censored log density of one observation (without any weight); event is 1
// for an observed time and 0 for a censored one.
inline double aft_logdens(AFTErrors law, double e, double event, double log_sigma) {
    switch (law) {
        case AFTErrors::extreme_value:
            return event * (e - log_sigma) - std::exp(e);
        case AFTErrors::logistic:
            return event * (e - log_sigma) - (event + 1.0) * softplus(e);
        case AFTErrors::normal:
        default:
            if (event > 0.0) return R::dnorm(e, 0.0, 1.0, 1) - log_sigma;
            return R::pnorm(-e, 0.0, 1.0, 1, 1);
    }
}

// Score and information with respect to eta.
inline void aft_score_info(AFTErrors law, double e, double event, double inv_sigma,
                           double* score, double* info) {
    const double v = inv_sigma * inv_sigma;
    switch (law) {
        case AFTErrors::extreme_value: {
            const double x = std::exp(e);
            *score = (x - event) * inv_sigma;
            *info = x * v;
            return;
        }
        case AFTErrors::logistic: {
            const double p = expit_stable(e);
            *score = ((event + 1.0) * p - event) * inv_sigma;
            *info = (event + 1.0) * p * (1.0 - p) * v;
            return;
        }
        case AFTErrors::normal:
        default:
            if (event > 0.0) {
                *score = e * inv_sigma;
                *info = v;
                return;
            }
            const double h = normal_hazard(e);
            *score = h * inv_sigma;
            *info = h * normal_hazard_excess(e, h) * v;
            return;
    }
}

// What the three AFT families share: the error law, the event indicators and
// the scale sigma with its half-Cauchy(0, sigma_hat) prior.
struct AFTScale {
    AFTErrors law;
    arma::vec event;  // 1 observed, 0 right-censored
    double sigma;
    double sigma_hat;
    bool update;

    // Reads "update_sigma", "sigma_hat" and "event" (n values; events are
    // the values > 0).
    AFTScale(AFTErrors law, const Rcpp::List& spec, arma::uword n);

    // Weighted observed-data log-likelihood of the log times y at scale s.
    double loglik(const arma::vec& y, const arma::vec& w, const arma::mat& eta,
                  double s) const;

    // One slice-sampling update of log sigma given eta (when asked for).
    void draw_sigma(const arma::vec& y, const arma::vec& w, const arma::mat& eta);
};

}  // namespace sylvanix

#endif
