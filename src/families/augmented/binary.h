// Binary and binomial responses by data augmentation: given the latent data,
// every observation's log density is exactly quadratic in its predictor, so
// leaf values are drawn from their normal full conditionals.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_BINARY_H
#define SYLVANIX_FAMILIES_AUGMENTED_BINARY_H

#include "families/concrete.h"
#include "families/gaussian.h"
#include "families/make_family.h"

#include <memory>

namespace sylvanix {

// Logit link, Polya-Gamma weights (Polson, Scott and Windle 2013). With s
// successes in m trials,
//   p^s (1 - p)^(m - s) = 2^-m e^(kappa eta) E[exp(-omega eta^2 / 2)],
//   kappa = s - m / 2, omega ~ PG(m, 0),
// so given omega ~ PG(m, eta) the likelihood is proportional to
// exp(kappa eta - omega eta^2 / 2): a normal in eta with precision omega and
// mean kappa / omega. The weights are redrawn before every forest update.
class LogitAugmentedFamily : public ConcreteUnits<LogitAugmentedFamily> {
public:
    arma::vec trials;     // m_i, the weights the fit was given
    arma::vec successes;  // s_i = m_i y_i
    arma::vec kappa;      // s_i - m_i / 2
    arma::vec omega;      // current Polya-Gamma weights
    arma::vec log_binom;  // log choose(m_i, s_i), for the reported likelihood

    LogitAugmentedFamily(const arma::vec& y, const arma::vec& weights);

    struct Units {
        const double* kappa;
        const double* omega;
        arma::uword n;
        static constexpr bool unit_weights = true;

        void check(int i) const {
            if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
        }
        double logdens(int i, const double* row) const {
            check(i);
            return kappa[i] * row[0] - 0.5 * omega[i] * row[0] * row[0];
        }
        void score_info(int i, const double* row, int, double* score,
                        double* info) const {
            check(i);
            *score = kappa[i] - omega[i] * row[0];
            *info = omega[i];
        }
    };
    Units units() const { return {kappa.memptr(), omega.memptr(), kappa.n_elem}; }

    int target_form(int) const override { return 1; }
    void before_forest(int k, const arma::mat& eta) override;
    double reported_loglik(const arma::mat& eta) const override;
};

// Probit link, truncated-normal utilities (Albert and Chib 1993): y = 1 iff
// z > 0 with z ~ N(eta, 1). Given z the likelihood is the normal density of
// z around eta with unit variance, a Gaussian family with precision 1 whose
// response is z; z is redrawn once per sweep from N(eta, 1) truncated to the
// side of 0 that y says.
class ProbitAugmentedFamily : public ConcreteUnits<ProbitAugmentedFamily> {
public:
    arma::vec observed;  // the 0/1 response; y holds the utilities
    bool unit_weights;

    ProbitAugmentedFamily(const arma::vec& y, const arma::vec& w);

    using Units = GaussianFamily::Units;
    Units units() const { return {y.memptr(), y.n_elem, 1.0, unit_weights}; }

    arma::vec compute_eta_free() const override;
    int target_form(int) const override { return 1; }
    void update_aux(const arma::mat& eta) override;
    double reported_loglik(const arma::mat& eta) const override;
};

std::unique_ptr<Family> build_logit_augmented_family(const FamilyArgs& args);
std::unique_ptr<Family> build_probit_augmented_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
