/*
 * Negative binomial with mean mu = exp(eta) and size theta. The unit log density keeps only the
 * eta-dependent terms, y (eta - log(mu + theta)) + theta (log theta - log(mu + theta)).
 * compute_eta_free holds the lgamma terms, which depend on theta and are therefore refreshed
 * whenever theta changes. update_aux, when enabled, redraws theta on the log scale from its
 * weighted log-likelihood, using means cached from the current predictor, and keeps log_theta in
 * step.
 */
#include "families/negbin.h"

#include "families/positive_aux.h"

#include <cmath>

namespace sylvanix {

NegBinFamily::NegBinFamily(const arma::vec& y, const arma::vec& w,
                           double theta, double theta_prior_shape,
                           double theta_prior_rate, bool update_theta)
    : Concrete<NegBinFamily>(y, w, 1),
      theta(theta),
      theta_prior_shape(theta_prior_shape),
      theta_prior_rate(theta_prior_rate),
      update_theta(update_theta),
      log_theta(std::log(theta)) {}

double NegBinFamily::logdens_unit(int i, const double* row) const {
    // Example: theta = 2, eta = log 2, y = 5 gives log_mt = log 4, so the result is 5 log(1/2) + 2
    // log(1/2) = -7 log 2.
    const double log_mt = std::log(std::exp(row[0]) + theta);
    return (row[0] - log_mt) * y(i) + (log_theta - log_mt) * theta;
}

arma::vec NegBinFamily::compute_eta_free() const {
    arma::vec out(num_obs);
    const double lg_theta = R::lgammafn(theta);
    for (int i = 0; i < num_obs; ++i) {
        out[i] = R::lgammafn(y[i] + theta) - lg_theta - R::lgammafn(y[i] + 1.0);
    }
    return out;
}

// The eta-derivative y - (y + theta) mu / (mu + theta) of the unit log density, simplified.
double NegBinFamily::dlogdens_unit(int i, const double* row, int) const {
    const double mu = std::exp(row[0]);
    return theta * (y(i) - mu) / (theta + mu);
}

// Expected information, so y does not enter. Example: theta = 2 and mu = 2 give 1; with y = 5 the
// score is 1.5.
double NegBinFamily::info_unit(int, const double* row, int) const {
    const double mu = std::exp(row[0]);
    return theta * mu / (theta + mu);
}

void NegBinFamily::score_info_unit(int i, const double* row, int,
                                   double* score, double* info) const {
    const double mu = std::exp(row[0]);
    *score = theta * (y(i) - mu) / (theta + mu);
    *info = theta * mu / (theta + mu);
}

double NegBinFamily::theta_loglik(double th, double sum_w,
                                  double sum_wy_eta) const {
    // Per unit weight this is th log th - lgamma(th), plus the y eta term, and then per
    // observation the terms in both y and th. The term lgamma(y + 1) does not depend on th and is
    // left out.
    double out = sum_w * (th * std::log(th) - R::lgammafn(th)) + sum_wy_eta;
    for (int i = 0; i < num_obs; ++i) {
        if (w[i] == 0.0) continue;
        out += w[i] * (R::lgammafn(y[i] + th) - (y[i] + th) * std::log(mu_cache[i] + th));
    }
    return out;
}

void NegBinFamily::update_aux(const arma::mat& eta) {
    if (!update_theta) return;
    const arma::subview_row<double> eta0 = eta.row(0);
    // Filled for every observation so theta_loglik can index it by i, although only
    // positive-weight entries are read.
    mu_cache.set_size(num_obs);
    double sum_w = 0.0, sum_wy_eta = 0.0;
    for (int i = 0; i < num_obs; ++i) {
        const double e = eta0(i);
        mu_cache[i] = std::exp(e);
        // A zero-weight observation is outside the likelihood even when its
        // response or predictor is not finite.
        if (w[i] == 0.0) continue;
        sum_w += w[i];
        sum_wy_eta += w[i] * y[i] * e;
    }
    // The result is used as the new log theta. The lambda reads mu_cache and the two sums, so
    // these must be set before this call.
    const double u = slice_log_positive(
        theta, theta_prior_shape, theta_prior_rate,
        [&](double th) { return theta_loglik(th, sum_w, sum_wy_eta); }, 1.0,
        -20.0, 20.0);
    theta = std::exp(u);
    log_theta = u;
    // The lgamma terms depend on theta.
    refresh_eta_free();
}

std::vector<std::string> NegBinFamily::aux_names() const { return {"theta"}; }

arma::vec NegBinFamily::aux_values() const { return arma::vec{theta}; }

void NegBinFamily::set_aux(const arma::vec& v) {
    // An empty vector leaves theta unchanged, and values after the first are ignored.
    if (v.n_elem == 0) return;
    theta = v[0];
    log_theta = std::log(theta);
    refresh_eta_free();
}

std::unique_ptr<Family> build_negbin_family(const FamilyArgs& args) {
    // Value, prior and update flag are read from spec under the name "theta".
    const PositiveAuxKeys k = read_positive_aux(args.spec, "theta");
    return std::make_unique<NegBinFamily>(args.y, args.w, k.value, k.prior_shape,
                                          k.prior_rate, k.update);
}

}  // namespace sylvanix
