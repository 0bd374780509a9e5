/*
 * Builds the scale state shared by the AFT families from the spec list, evaluates their weighted
 * censored log-likelihood at any trial scale, and redraws sigma. draw_sigma slice-samples log
 * sigma and calls loglik once for every trial scale, so that likelihood is both the sampling
 * target and the value the families report.
 */
#include "families/augmented/aft_errors.h"

#include "families/concrete.h"
#include "numeric/helpers.h"

#include <cfloat>

namespace sylvanix {

AFTErrors aft_errors_from_link(const std::string& link) {
    if (link == "loglogistic") return AFTErrors::logistic;
    if (link == "lognormal") return AFTErrors::normal;
    // Any other name, including an unknown one, falls back to extreme value.
    return AFTErrors::extreme_value;
}

AFTScale::AFTScale(AFTErrors law, const Rcpp::List& spec, arma::uword n)
    : law(law),
      sigma(0.0),
      sigma_hat(0.0),
      update(Rcpp::as<bool>(spec["update_sigma"])) {
    sigma_hat = Rcpp::as<double>(spec["sigma_hat"]);
    // sigma starts at the prior scale.
    sigma = sigma_hat;
    const arma::vec raw = Rcpp::as<arma::vec>(spec["event"]);
    // Checked here rather than read past its end in every sweep.
    if (raw.n_elem < n) block_sums::stop_out_of_bounds();
    // The first n values become exact 0/1 indicators, which aft_logdens multiplies by.
    event = arma::conv_to<arma::vec>::from(raw.head(n) > 0.0);
}

double AFTScale::loglik(const arma::vec& y, const arma::vec& w,
                        const arma::mat& eta, double s) const {
    const arma::uword n = y.n_elem;
    if (eta.n_cols < n || w.n_elem < n) block_sums::stop_out_of_bounds();
    const double inv = 1.0 / s, log_s = std::log(s);
    const double* e0 = eta.memptr();
    const arma::uword K = eta.n_rows;
    double total = 0.0;
    for (arma::uword i = 0; i < n; ++i) {
        // Zero-weight rows are skipped, so an infinite log density there cannot produce 0 * inf =
        // NaN.
        if (w[i] == 0.0) continue;
        const double e = (y[i] - e0[i * K]) * inv;
        total += w[i] * aft_logdens(law, e, event[i], log_s);
    }
    return total;
}

void AFTScale::draw_sigma(const arma::vec& y, const arma::vec& w,
                          const arma::mat& eta) {
    // With updating off, sigma stays at its current value.
    if (!update) return;
    // The target is on u = log s; adding u is the Jacobian of s = exp(u). On s > 0 the full Cauchy
    // log density differs from the half-Cauchy only by a constant.
    auto target = [&](double u) {
        const double s = std::exp(u);
        // exp overflow or underflow yields -inf, which rejects the point.
        if (!(s > 0.0 && s <= DBL_MAX)) return R_NegInf;
        return u + R::dcauchy(s, 0.0, sigma_hat, 1) + loglik(y, w, eta, s);
    };
    // Sampling starts from the current log sigma, so each call is one Markov step.
    sigma = std::exp(slice_sampler(std::log(sigma), target, 0.5, -20.0, 20.0, 100));
}

}  // namespace sylvanix
