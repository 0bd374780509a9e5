/*
 * Implements the two augmented binary families. The logit family redraws its Polya-Gamma weights
 * before each forest update and reports the binomial log-likelihood including its log binomial
 * coefficients. The probit family keeps the 0/1 response in observed and redraws the latent
 * utilities in y once per sweep. Both read only row 0 of eta through predictor_row, which first
 * checks that eta has at least one row and n columns.
 */
#include "families/augmented/binary.h"

#include "numeric/helpers.h"
#include "numeric/polya_gamma.h"

#include <cmath>

namespace sylvanix {

namespace {

constexpr double kLogRootTwoPi = 0.9189385332046728;
// This is the smallest positive normal double, used so that log(u) stays finite.
constexpr double kMinNormal = 2.2250738585072014e-308;

// Predictor row 0, checked to cover every observation.
const double* predictor_row(const arma::mat& eta, int n) {
    if (eta.n_rows < 1 || eta.n_cols < static_cast<arma::uword>(n)) {
        throw std::out_of_range("Mat::row(): index out of bounds");
    }
    return eta.memptr();
}

}  // namespace

// The base gets unit weights because the trial counts m_i enter through kappa and omega instead.
// For example, y = 0.6 with m = 5 gives s = 3 and kappa = 0.5.
LogitAugmentedFamily::LogitAugmentedFamily(const arma::vec& y,
                                           const arma::vec& weights)
    : ConcreteUnits<LogitAugmentedFamily>(y, arma::ones<arma::vec>(y.n_elem), 1),
      trials(weights),
      successes(weights % y),
      kappa(successes - 0.5 * trials),
      omega(arma::ones<arma::vec>(y.n_elem)),
      log_binom(y.n_elem) {
    // Computed once with lgamma; m = 5 and s = 3 give log 10.
    for (arma::uword i = 0; i < y.n_elem; ++i) {
        const double m = trials[i], s = successes[i];
        log_binom[i] = R::lgammafn(m + 1.0) - R::lgammafn(s + 1.0) -
                       R::lgammafn(m - s + 1.0);
    }
}

void LogitAugmentedFamily::before_forest(int, const arma::mat& eta) {
    const double* e = predictor_row(eta, num_obs);
    const arma::uword K = eta.n_rows;
    // Each weight is drawn as PG(m_i, eta_i) at the current predictor, before leaves read omega.
    for (int i = 0; i < num_obs; ++i) omega[i] = rpg(trials[i], e[i * K]);
}

double LogitAugmentedFamily::reported_loglik(const arma::mat& eta) const {
    const double* e = predictor_row(eta, num_obs);
    const arma::uword K = eta.n_rows;
    double total = 0.0;
    for (int i = 0; i < num_obs; ++i) {
        const double x = e[i * K];
        const double s = successes[i], f = trials[i] - successes[i];
        // a zero count must not meet an infinite log probability
        if (s != 0.0) total += s * log_expit(x);
        if (f != 0.0) total += f * log_expit(-x);
        // The constant log_binom term does not depend on eta.
        total += log_binom[i];
    }
    return total;
}

ProbitAugmentedFamily::ProbitAugmentedFamily(const arma::vec& y, const arma::vec& w)
    : ConcreteUnits<ProbitAugmentedFamily>(y, w, 1),
      observed(y),
      unit_weights(arma::all(w == 1.0)) {
    // The utilities start on the side of 0 that the response says, so they agree with y before the
    // first redraw.
    for (arma::uword i = 0; i < y.n_elem; ++i) this->y[i] = y[i] > 0.5 ? 0.5 : -0.5;
}

arma::vec ProbitAugmentedFamily::compute_eta_free() const {
    return arma::vec(num_obs, arma::fill::value(-kLogRootTwoPi));
}

// z - eta is a standard normal beyond -eta (y = 1) or below -eta (y = 0),
// drawn by inverting its upper tail on the log scale, which stays finite
// however far eta is on the wrong side.
void ProbitAugmentedFamily::update_aux(const arma::mat& eta) {
    const double* e = predictor_row(eta, num_obs);
    const arma::uword K = eta.n_rows;
    for (int i = 0; i < num_obs; ++i) {
        const double x0 = e[i * K];
        double u = unif_rand();
        // unif_rand can return 0, which would make log(u) infinite.
        if (u <= 0.0) u = kMinNormal;
        const bool one = observed[i] > 0.5;
        // This is the log probability of the feasible region: log P(Z > -x0) for y = 1, and log
        // P(Z > x0) for y = 0.
        const double tail = R::pnorm(one ? -x0 : x0, 0.0, 1.0, 0, 1);
        // Inverting the upper tail at log(u) + tail gives x with upper-tail probability u times
        // the feasible mass, so x always lies inside the region. For example, x0 = 0 and u = 0.5
        // give a tail of log 0.25 and x of about 0.674.
        const double x = R::qnorm(std::log(u) + tail, 0.0, 1.0, 0, 1);
        // For y = 0 the draw above x0 is reflected, so z = x0 - x lands below 0.
        y[i] = one ? x0 + x : x0 - x;
    }
}

double ProbitAugmentedFamily::reported_loglik(const arma::mat& eta) const {
    const double* e = predictor_row(eta, num_obs);
    const arma::uword K = eta.n_rows;
    double total = 0.0;
    for (int i = 0; i < num_obs; ++i) {
        const double x = e[i * K];
        // This adds log Phi(eta) for y = 1 and log Phi(-eta) for y = 0, unweighted.
        total += R::pnorm(observed[i] > 0.5 ? x : -x, 0.0, 1.0, 1, 1);
    }
    return total;
}

std::unique_ptr<Family> build_logit_augmented_family(const FamilyArgs& args) {
    return std::make_unique<LogitAugmentedFamily>(args.y, args.w);
}

std::unique_ptr<Family> build_probit_augmented_family(const FamilyArgs& args) {
    return std::make_unique<ProbitAugmentedFamily>(args.y, args.w);
}

}  // namespace sylvanix
