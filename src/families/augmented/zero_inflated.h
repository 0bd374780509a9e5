// Zero-inflated Poisson and negative-binomial counts with latent data.
// Predictor 0 is the log mean mu of the counts, predictor 1 the logit of the
// probability pi of a structural zero. With s the structural-zero indicator,
//   s ~ Bernoulli(pi),   y = 0 when s = 1, else y ~ count law(mu),
// so given s the likelihood factorises: a binary logit in eta_1, augmented
// with Polya-Gamma weights as LogitAugmentedFamily is (kappa = s - 1/2,
// omega ~ PG(1, eta_1)), times the count likelihood of the observations
// with s = 0. For the negative binomial the counts are Poisson-Gamma, as in
// NegBinAugmentedFamily (target form 3 in eta_0); the Poisson count part is
// of form 2 as it stands. Before each forest s is redrawn from its
// conditional given both predictors (the count part's rate integrated out),
// then that forest's latent data; theta is redrawn once per sweep from the
// observed-data likelihood, as the direct family does.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_ZERO_INFLATED_H
#define SYLVANIX_FAMILIES_AUGMENTED_ZERO_INFLATED_H

#include "families/augmented/observed_twin.h"
#include "families/concrete.h"
#include "families/make_family.h"
#include "families/zero_inflated.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

// The twin is the direct family, s and xi integrated out.
class ZeroInflatedAugmentedFamily
    : public ObservedTwinFamily<ZeroInflatedAugmentedFamily, ZeroInflatedFamily> {
public:
    bool negbin;
    arma::vec structural;  // s_i, 0 or 1
    arma::vec xi;          // Poisson rates of the negative-binomial counts
    arma::vec kappa;       // s_i - 1/2
    arma::vec omega;       // Polya-Gamma weights

    ZeroInflatedAugmentedFamily(const arma::vec& y, bool negbin, double theta,
                                double theta_prior_shape, double theta_prior_rate,
                                bool update_theta);

    struct Units {
        const double* y;
        const double* s;
        const double* xi;
        const double* kappa;
        const double* omega;
        arma::uword n;
        double theta;
        bool negbin;
        static constexpr bool unit_weights = true;

        void check(int i) const {
            if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
        }
        // The count part's log density in eta_0 and its two derivatives.
        double count(int i, double e, double* score, double* info) const {
            if (negbin) {
                const double f = theta * xi[i] * std::exp(-e);
                *score = f - theta;
                *info = f;
                return -f - theta * e;
            }
            const double mu = std::exp(e);
            *score = y[i] - mu;
            *info = mu;
            return y[i] * e - mu;
        }
        double logdens(int i, const double* row) const {
            check(i);
            double score, info;
            const double c = count(i, row[0], &score, &info);
            const double z = row[1];
            return kappa[i] * z - 0.5 * omega[i] * z * z + (1.0 - s[i]) * c;
        }
        void score_info(int i, const double* row, int k, double* score, double* info) const {
            check(i);
            if (k == 1) {
                *score = kappa[i] - omega[i] * row[1];
                *info = omega[i];
                return;
            }
            double sc, h;
            count(i, row[0], &sc, &h);
            const double keep = 1.0 - s[i];
            *score = sc * keep;
            *info = h * keep;
        }
    };
    Units units() const {
        return {y.memptr(), structural.memptr(), xi.memptr(), kappa.memptr(),
                omega.memptr(), y.n_elem, theta, negbin};
    }

    int target_form(int k) const override;
    void before_forest(int k, const arma::mat& eta) override;

    // Redraws every s_i given both predictors: 0 for a positive count; for
    // a zero, 1 with the posterior probability of a structural zero.
    void draw_structural(const arma::mat& eta);
};

std::unique_ptr<Family> build_zip_augmented_family(const FamilyArgs& args);
std::unique_ptr<Family> build_zinb_augmented_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
