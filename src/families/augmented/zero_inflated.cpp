/*
 * Sets up and runs the latent-data steps of the zero-inflated Poisson and negative-binomial
 * families. The constructor gives the twin base a unit-weight direct ZeroInflatedFamily and starts
 * with no structural zeros, unit Polya-Gamma weights and xi = max(y, 0.1). before_forest redraws
 * the structural indicators, then either the Polya-Gamma weights or the negative-binomial rates,
 * depending on whose forest comes next. Units reads these arrays when leaves are scored.
 */
#include "families/augmented/zero_inflated.h"

#include "families/augmented/negbin.h"
#include "families/positive_aux.h"
#include "numeric/helpers.h"
#include "numeric/polya_gamma.h"

#include <cmath>

namespace sylvanix {

ZeroInflatedAugmentedFamily::ZeroInflatedAugmentedFamily(
    const arma::vec& y, bool negbin, double theta, double theta_prior_shape,
    double theta_prior_rate, bool update_theta)
    : ObservedTwinFamily(y, 2,
                         std::make_unique<ZeroInflatedFamily>(
                             y, arma::ones<arma::vec>(y.n_elem), negbin, theta,
                             theta_prior_shape, theta_prior_rate, update_theta)),
      negbin(negbin),
      structural(y.n_elem, arma::fill::zeros),
      xi(arma::max(y, arma::vec(y.n_elem, arma::fill::value(0.1)))),
      kappa(y.n_elem, arma::fill::zeros),
      omega(y.n_elem, arma::fill::ones) {}

int ZeroInflatedAugmentedFamily::target_form(int k) const {
    // Predictor 1, the logit, is form 1; the count predictor is form 3 for the negative binomial
    // and form 2 for the Poisson.
    if (k == 1) return 1;
    return negbin ? 3 : 2;
}

void ZeroInflatedAugmentedFamily::draw_structural(const arma::mat& eta) {
    const double log_theta = std::log(theta);
    for (int i = 0; i < num_obs; ++i) {
        // A positive count can never be a structural zero.
        if (y[i] > 0.0) {
            structural[i] = 0.0;
            continue;
        }
        const double e0 = eta(0, i);
        // log_p0 is the log probability that the count law gives 0, so expit(eta_1 - log_p0)
        // equals pi / (pi + (1 - pi) p0). Example, Poisson with mu = 1 and eta_1 = 0: log_p0 = -1,
        // probability expit(1) ≈ 0.73.
        const double log_p0 = negbin ? theta * (log_theta - std::log(std::exp(e0) + theta))
                                     : -std::exp(e0);
        structural[i] = unif_rand() < expit(eta(1, i) - log_p0) ? 1.0 : 0.0;
    }
}

void ZeroInflatedAugmentedFamily::before_forest(int k, const arma::mat& eta) {
    // Both predictor rows are required for every observation, since s depends on both.
    if (eta.n_rows != 2 || eta.n_cols < static_cast<arma::uword>(num_obs)) {
        block_sums::stop_out_of_bounds();
    }
    draw_structural(eta);
    // Any forest other than 0 gets kappa from the fresh s and a PG(1, eta_1) weight per
    // observation.
    if (k != 0) {
        for (int i = 0; i < num_obs; ++i) {
            kappa[i] = structural[i] - 0.5;
            omega[i] = rpg(1.0, eta(1, i));
        }
    } else if (negbin) {
        // the rate of a structural zero is never used (it is multiplied by 0)
        for (int i = 0; i < num_obs; ++i) {
            // Only the negative binomial has latent rates; for the Poisson, forest 0 needs nothing
            // beyond s.
            if (structural[i] <= 0.0) xi[i] = draw_poisson_gamma_rate(y[i], theta, eta(0, i));
        }
    }
}

std::unique_ptr<Family> build_zip_augmented_family(const FamilyArgs& args) {
    // theta is fixed at 1 and never updated; the Poisson branches do not use it.
    return std::make_unique<ZeroInflatedAugmentedFamily>(args.y, false, 1.0, 0.0, 0.0, false);
}

std::unique_ptr<Family> build_zinb_augmented_family(const FamilyArgs& args) {
    const PositiveAuxKeys k = read_positive_aux(args.spec, "theta");
    return std::make_unique<ZeroInflatedAugmentedFamily>(args.y, true, k.value, k.prior_shape,
                                                         k.prior_rate, k.update);
}

}  // namespace sylvanix
