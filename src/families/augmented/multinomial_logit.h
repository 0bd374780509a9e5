// Multinomial logit by Polya-Gamma augmentation, one category at a time
// (Holmes and Held 2006, Polson, Scott and Windle 2013). For the predictor k
// being updated, with C = log of the sum of exp over every other category's
// linear predictor (the baseline's 0 included),
//   P(category k) = expit(eta_k - C),
// a binary logit in v = eta_k - C whose other categories sit in the offset C.
// Given omega ~ PG(1, v) its likelihood is exp(kappa v - omega v^2 / 2) with
// kappa = +1/2 for an observation of category k and -1/2 otherwise: a normal
// in eta_k. C, kappa and omega are redrawn before every forest update, for
// that forest's predictor.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_MULTINOMIAL_LOGIT_H
#define SYLVANIX_FAMILIES_AUGMENTED_MULTINOMIAL_LOGIT_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>

namespace sylvanix {

class MultinomAugmentedFamily : public ConcreteUnits<MultinomAugmentedFamily> {
public:
    int num_cat;
    bool symmetric;
    arma::vec offset;  // C_i
    arma::vec kappa;
    arma::vec omega;
    int current;       // the predictor of the last before_forest

    MultinomAugmentedFamily(const arma::vec& y, int num_cat, bool symmetric);

    struct Units {
        const double* offset;
        const double* kappa;
        const double* omega;
        arma::uword n;
        int current;
        static constexpr bool unit_weights = true;

        void check(int i) const {
            if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
        }
        double logdens(int i, const double* row) const {
            check(i);
            const double v = row[current] - offset[i];
            return kappa[i] * v - 0.5 * omega[i] * v * v;
        }
        void score_info(int i, const double* row, int k, double* score,
                        double* info) const {
            check(i);
            *score = kappa[i] - omega[i] * (row[k] - offset[i]);
            *info = omega[i];
        }
    };
    Units units() const {
        return {offset.memptr(), kappa.memptr(), omega.memptr(), offset.n_elem, current};
    }

    int target_form(int) const override { return 1; }
    void before_forest(int k, const arma::mat& eta) override;
    double reported_loglik(const arma::mat& eta) const override;

private:
    // The category whose linear predictor is predictor k.
    int category_of(int k) const { return symmetric ? k : k + 1; }
};

std::unique_ptr<Family> build_multinom_augmented_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
