/*
 * Computes the zero-inflated Poisson or negative binomial likelihood for each observation from two
 * predictors: the log mean of the count part and the logit of a structural zero. log_density keeps
 * only the terms that depend on the predictors, and compute_eta_free supplies the lgamma terms
 * that do not, so the two add up to the full log density. Per-predictor scores and information
 * come from dlogdens_unit and info_unit. For the negative binomial, update_aux redraws theta and
 * then refreshes the cached free terms, because they depend on theta.
 */
#include "families/zero_inflated.h"

#include "families/positive_aux.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

ZeroInflatedFamily::ZeroInflatedFamily(const arma::vec& y, const arma::vec& w,
                                       bool negbin, double theta,
                                       double theta_prior_shape,
                                       double theta_prior_rate,
                                       bool update_theta)
    : Concrete<ZeroInflatedFamily>(y, w, 2),
      negbin(negbin),
      theta(theta),
      theta_prior_shape(theta_prior_shape),
      theta_prior_rate(theta_prior_rate),
      update_theta(update_theta) {}

double ZeroInflatedFamily::log_p0(double mu, double th) const {
    return negbin ? th * (std::log(th) - std::log(mu + th)) : -mu;
}

double ZeroInflatedFamily::dlog_p0(double mu, double th) const {
    return negbin ? -th * mu / (th + mu) : -mu;
}

double ZeroInflatedFamily::log_density(double yi, const double* row,
                                       double th) const {
    const double eta0 = row[0];
    const double mu = std::exp(eta0);
    // log(1 - pi) is taken as log_expit of the negated logit, so it stays finite where 1 - expit
    // would round to zero.
    const double log_1m_pi = log_expit(-row[1]);
    if (yi > 0.0) {
        if (!negbin) return log_1m_pi + yi * eta0 - mu;
        const double log_mt = std::log(mu + th);
        return log_1m_pi + th * (std::log(th) - log_mt) + (eta0 - log_mt) * yi;
    }
    // A zero is the log-sum-exp of the count zero a and the structural zero b. When one side is
    // -inf, that side is dropped, because a - m would be NaN if both were -inf.
    const double a = log_1m_pi + log_p0(mu, th);
    const double b = log_expit(row[1]);
    if (b == R_NegInf) return a;
    if (a == R_NegInf) return b;
    const double m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

double ZeroInflatedFamily::logdens_unit(int i, const double* row) const {
    return log_density(y(i), row, theta);
}

arma::vec ZeroInflatedFamily::compute_eta_free() const {
    arma::vec out(num_obs, arma::fill::zeros);
    const double lg_theta = negbin ? R::lgammafn(theta) : 0.0;
    for (int i = 0; i < num_obs; ++i) {
        // Zeros add nothing here: lgamma(1) is 0, and lgamma(theta) - lgamma(theta) cancels. The
        // negated test also skips NaN responses.
        if (!(y[i] > 0.0)) continue;
        out[i] = -R::lgammafn(y[i] + 1.0);
        if (negbin) out[i] += R::lgammafn(y[i] + theta) - lg_theta;
    }
    return out;
}

double ZeroInflatedFamily::dlogdens_unit(int i, const double* row, int k) const {
    const double yi = y(i);
    const double mu = std::exp(row[0]);
    const double pi = expit(row[1]);
    if (yi > 0.0) {
        // A positive count can only come from the count part, so the logit score is d log(1 - pi)
        // = -pi. For example, a logit of 0 gives -0.5.
        if (k == 1) return -pi;
        return negbin ? (yi - mu) * theta / (theta + mu) : yi - mu;
    }
    // A zero is structural or a count zero; the count part's share of it is
    // the weight on the count score.
    const double lp0 = log_p0(mu, theta);
    const double l = log_expit(-row[1]) + lp0;
    const double lpi = log_expit(row[1]);
    double h = l;
    if (lpi != R_NegInf) {
        const double m = std::max(l, lpi);
        h = m + std::log(std::exp(l - m) + std::exp(lpi - m));
    }
    // This is the logit derivative of log(pi + (1 - pi) p0), divided by that mixture taken back
    // from its log h.
    if (k == 1) return pi * (1.0 - pi) * (1.0 - std::exp(lp0)) / std::exp(h);
    return std::exp(l - h) * dlog_p0(mu, theta);
}

double ZeroInflatedFamily::info_unit(int, const double* row, int k) const {
    const double pi = expit(row[1]);
    // The logit uses the Bernoulli variance. The count information is scaled by 1 - pi, the share
    // of observations the count part explains.
    if (k == 1) return pi * (1.0 - pi);
    const double mu = std::exp(row[0]);
    return (negbin ? theta * mu / (theta + mu) : mu) * (1.0 - pi);
}

void ZeroInflatedFamily::update_aux(const arma::mat& eta) {
    if (!negbin || !update_theta) return;
    check_eta_shape(eta);
    auto loglik = [&](double th) {
        const double lg_theta = R::lgammafn(th);
        double out = 0.0;
        for (int i = 0; i < num_obs; ++i) {
            // Zero-weight observations are skipped, so a nonfinite density on them cannot turn the
            // sum into NaN.
            if (w[i] == 0.0) continue;
            double ll = log_density(y[i], eta.colptr(i), th);
            // The lgamma terms depend on th, so unlike in logdens_unit they must be part of the
            // likelihood used for theta.
            if (y[i] > 0.0) {
                ll += R::lgammafn(y[i] + th) - lg_theta - R::lgammafn(y[i] + 1.0);
            }
            out += w[i] * ll;
        }
        return out;
    };
    // The draw is made on log theta within the shape and rate prior, and exp maps it back to a
    // positive theta.
    theta = std::exp(slice_log_positive(theta, theta_prior_shape, theta_prior_rate,
                                        loglik, 1.0, -20.0, 20.0));
    // The cached free terms include lgamma(y + theta) - lgamma(theta), so they go stale when theta
    // changes.
    refresh_eta_free();
}

std::vector<std::string> ZeroInflatedFamily::aux_names() const {
    if (!negbin) return {};
    return {"theta"};
}

arma::vec ZeroInflatedFamily::aux_values() const {
    if (!negbin) return arma::vec();
    return arma::vec{theta};
}

void ZeroInflatedFamily::set_aux(const arma::vec& v) {
    // The Poisson has no auxiliary value, and an empty vector leaves theta unchanged.
    if (!negbin || v.n_elem == 0) return;
    theta = v[0];
    refresh_eta_free();
}

std::unique_ptr<Family> build_zip_family(const FamilyArgs& args) {
    // With negbin false, theta and its prior never enter any result, and update_aux returns at
    // once.
    return std::make_unique<ZeroInflatedFamily>(args.y, args.w, false, 1.0, 0.0, 0.0, false);
}

std::unique_ptr<Family> build_zinb_family(const FamilyArgs& args) {
    const PositiveAuxKeys k = read_positive_aux(args.spec, "theta");
    return std::make_unique<ZeroInflatedFamily>(args.y, args.w, true, k.value,
                                                k.prior_shape, k.prior_rate, k.update);
}

}  // namespace sylvanix
