// Negative binomial counts as a Poisson-Gamma mixture:
//   y | xi ~ Poisson(xi),   xi ~ Gamma(theta, rate theta / mu),   mu = e^eta.
// Given the rates xi, the log density of eta is the Gamma density of xi,
//   -theta (eta + xi e^-eta)   (up to terms free of eta),
// of the form a eta - b e^(r eta) with r = -1 (target form 3), whose leaf
// updates need no special functions. xi is redrawn before every forest
// update from its conditional Gamma(theta + y, rate theta / mu + 1); theta
// is redrawn once per sweep from the observed-data likelihood (xi integrated
// out), exactly as the direct family does, which the next rate draw then
// follows.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_NEGBIN_H
#define SYLVANIX_FAMILIES_AUGMENTED_NEGBIN_H

#include "families/augmented/observed_twin.h"
#include "families/concrete.h"
#include "families/make_family.h"
#include "families/negbin.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

// The conditional of a Poisson rate with a Gamma(theta, rate theta / mu)
// prior after a count y: Gamma(theta + y, rate theta / mu + 1).
double draw_poisson_gamma_rate(double y, double theta, double eta);

// The twin is the direct family, xi integrated out.
class NegBinAugmentedFamily
    : public ObservedTwinFamily<NegBinAugmentedFamily, NegBinFamily> {
public:
    arma::vec xi;  // Poisson rates

    NegBinAugmentedFamily(const arma::vec& y, double theta, double theta_prior_shape,
                          double theta_prior_rate, bool update_theta);

    struct Units {
        const double* xi;
        arma::uword n;
        double theta;
        static constexpr bool unit_weights = true;

        double scaled_rate(int i, const double* row) const {
            if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
            return theta * xi[i] * std::exp(-row[0]);
        }
        double logdens(int i, const double* row) const {
            return -scaled_rate(i, row) - theta * row[0];
        }
        void score_info(int i, const double* row, int, double* score, double* info) const {
            const double f = scaled_rate(i, row);
            *score = f - theta;
            *info = f;
        }
    };
    Units units() const { return {xi.memptr(), xi.n_elem, theta}; }

    int target_form(int) const override { return 3; }
    void before_forest(int k, const arma::mat& eta) override;
};

std::unique_ptr<Family> build_negbin_augmented_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
