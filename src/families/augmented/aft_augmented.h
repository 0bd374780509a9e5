// Accelerated failure time with the censored log times imputed every sweep,
// so that given the latent complete times z every leaf update is an exact
// normal draw (target form 1):
//   log-normal errors: z_i = eta_i + sigma * eps_i, eps normal, so
//     log p(z | eta) = -(z - eta)^2 / (2 sigma^2) + const;
//   log-logistic errors: the logistic density is a scale mixture of normals,
//     f(e) = e^e / (1 + e^e)^2 = (1/4) E[exp(-omega e^2 / 2)], omega ~ PG(2, 0),
//     and omega | e ~ PG(2, e), so given omega
//     log p(z | eta, omega) = -omega (z - eta)^2 / (2 sigma^2) + const.
// A censored time is drawn from the error law truncated above its censoring
// point; sigma is drawn from the observed-data likelihood (z integrated out),
// which is also the log-likelihood recorded with each draw.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_AFT_AUGMENTED_H
#define SYLVANIX_FAMILIES_AUGMENTED_AFT_AUGMENTED_H

#include "families/augmented/aft_errors.h"
#include "families/augmented/precision_units.h"
#include "families/concrete.h"
#include "families/gaussian.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

// What both augmented families share: the observed log times and the scale,
// the complete times z in y, the precision tau = 1 / sigma^2 that their
// normal units read, and the observed-data likelihood reported with sigma.
template <class F>
class AFTAugmentedBase : public ConcreteUnits<F> {
public:
    arma::vec observed;
    AFTScale scale;
    double tau;

    AFTAugmentedBase(const arma::vec& y, const arma::vec& w, AFTErrors law,
                     const Rcpp::List& spec)
        : ConcreteUnits<F>(y, w, 1), observed(y), scale(law, spec, y.n_elem), tau(0.0) {
        // Events as observed, censored times one prior scale beyond their
        // censoring point.
        for (arma::uword i = 0; i < y.n_elem; ++i) {
            if (scale.event[i] <= 0.0) this->y[i] += scale.sigma_hat;
        }
        set_sigma(scale.sigma);
    }

    int target_form(int) const override { return 1; }
    double reported_loglik(const arma::mat& eta) const override {
        return scale.loglik(observed, this->w, eta, scale.sigma);
    }
    std::vector<std::string> aux_names() const override { return {"sigma"}; }
    arma::vec aux_values() const override { return arma::vec{scale.sigma}; }
    void set_aux(const arma::vec& v) override {
        if (v.n_elem > 0) set_sigma(v[0]);
    }

protected:
    // sigma from its observed-data conditional (z integrated out); then the
    // caller redraws z given it. Returns eta's first row, checked to cover
    // every observation.
    const double* draw_scale(const arma::mat& eta) {
        scale.draw_sigma(observed, this->w, eta);
        set_sigma(scale.sigma);
        if (eta.n_cols < observed.n_elem || eta.n_rows < 1) {
            block_sums::stop_out_of_bounds();
        }
        return eta.memptr();
    }

private:
    void set_sigma(double s) {
        scale.sigma = s;
        tau = 1.0 / (s * s);
    }
};

class LognormalAFTAugmentedFamily : public AFTAugmentedBase<LognormalAFTAugmentedFamily> {
public:
    bool unit_weights;

    LognormalAFTAugmentedFamily(const arma::vec& y, const arma::vec& w,
                                const Rcpp::List& spec);

    using Units = GaussianFamily::Units;
    Units units() const { return {y.memptr(), y.n_elem, tau, unit_weights}; }

    void update_aux(const arma::mat& eta) override;
};

class LoglogisticAFTAugmentedFamily
    : public AFTAugmentedBase<LoglogisticAFTAugmentedFamily> {
public:
    arma::vec omega;  // Polya-Gamma precisions

    LoglogisticAFTAugmentedFamily(const arma::vec& y, const arma::vec& w,
                                  const Rcpp::List& spec);

    using Units = PrecisionUnits;
    // weights are applied as given (no unit-weight shortcut)
    Units units() const { return {y.memptr(), omega.memptr(), y.n_elem, tau, false}; }

    void update_aux(const arma::mat& eta) override;
};

std::unique_ptr<Family> build_lognormal_aft_augmented(const FamilyArgs& args);
std::unique_ptr<Family> build_loglogistic_aft_augmented(const FamilyArgs& args);

}  // namespace sylvanix

#endif
