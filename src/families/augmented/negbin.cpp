/*
 * Draws the latent Poisson rates of the augmented negative binomial family before each forest
 * update, and builds the family from its spec. Theta is read from the copy that the observed twin
 * keeps current.
 */
#include "families/augmented/negbin.h"

#include "families/positive_aux.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

// R::rgamma takes a scale, so the rate theta e^-eta + 1 is inverted; for example y = 3, theta = 2,
// eta = 0 gives shape 5, scale 1/3, mean 5/3.
double draw_poisson_gamma_rate(double y, double theta, double eta) {
    return R::rgamma(theta + y, 1.0 / (theta * std::exp(-eta) + 1.0));
}

// The rates start at the counts floored at 0.1, so a zero count still starts with a positive rate.
NegBinAugmentedFamily::NegBinAugmentedFamily(const arma::vec& y, double theta,
                                             double theta_prior_shape,
                                             double theta_prior_rate, bool update_theta)
    : ObservedTwinFamily(y, 1,
                         std::make_unique<NegBinFamily>(y, arma::ones<arma::vec>(y.n_elem),
                                                        theta, theta_prior_shape,
                                                        theta_prior_rate, update_theta)),
      xi(arma::max(y, arma::vec(y.n_elem, arma::fill::value(0.1)))) {}

void NegBinAugmentedFamily::before_forest(int, const arma::mat& eta) {
    if (eta.n_rows < 1 || eta.n_cols < static_cast<arma::uword>(num_obs)) {
        throw std::out_of_range("Mat::row(): index out of bounds");
    }
    const double* e = eta.memptr();
    const arma::uword K = eta.n_rows;
    // Only row 0 of the column-major eta is read, at offset i * K.
    for (int i = 0; i < num_obs; ++i) xi[i] = draw_poisson_gamma_rate(y[i], theta, e[i * K]);
}

std::unique_ptr<Family> build_negbin_augmented_family(const FamilyArgs& args) {
    const PositiveAuxKeys k = read_positive_aux(args.spec, "theta");
    return std::make_unique<NegBinAugmentedFamily>(args.y, k.value, k.prior_shape,
                                                   k.prior_rate, k.update);
}

}  // namespace sylvanix
