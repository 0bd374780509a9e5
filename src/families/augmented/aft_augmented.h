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
#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

// The observed log times, the scale, and the operations on sigma that both
// augmented families share.
struct ImputedLogTimes {
    arma::vec observed;
    AFTScale scale;

    ImputedLogTimes(const arma::vec& y, AFTErrors law, const Rcpp::List& spec)
        : observed(y), scale(law, spec, y.n_elem) {}

    // Complete times to start from: events as observed, censored times one
    // prior scale beyond their censoring point.
    arma::vec start() const {
        arma::vec z = observed;
        for (arma::uword i = 0; i < z.n_elem; ++i) {
            if (scale.event[i] <= 0.0) z[i] += scale.sigma_hat;
        }
        return z;
    }
};

class LognormalAFTAugmentedFamily : public Concrete<LognormalAFTAugmentedFamily> {
public:
    ImputedLogTimes times;
    double tau;  // 1 / sigma^2
    bool unit_weights;

    LognormalAFTAugmentedFamily(const arma::vec& y, const arma::vec& w,
                                const Rcpp::List& spec);

    struct Units {
        const double* z;
        arma::uword n;
        double tau;
        bool unit_weights;

        double residual(int i, const double* row) const {
            if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
            return z[i] - row[0];
        }
        double logdens(int i, const double* row) const {
            const double r = residual(i, row);
            return -0.5 * r * r * tau;
        }
        void score_info(int i, const double* row, int, double* s, double* h) const {
            *s = residual(i, row) * tau;
            *h = tau;
        }
        double constant_info() const { return tau; }
    };
    Units units() const { return {y.memptr(), y.n_elem, tau, unit_weights}; }

    double logdens_unit(int i, const double* row) const override {
        return units().logdens(i, row);
    }
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override {
        units().score_info(i, row, k, score, info);
    }
    double dlogdens_unit(int i, const double* row, int) const override {
        return units().residual(i, row) * tau;
    }
    double info_unit(int, const double*, int) const override { return tau; }

    int target_form(int k) const override;
    void update_aux(const arma::mat& eta) override;
    double reported_loglik(const arma::mat& eta) const override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;
};

class LoglogisticAFTAugmentedFamily : public Concrete<LoglogisticAFTAugmentedFamily> {
public:
    ImputedLogTimes times;
    arma::vec omega;  // Polya-Gamma precisions
    double tau;       // 1 / sigma^2

    LoglogisticAFTAugmentedFamily(const arma::vec& y, const arma::vec& w,
                                  const Rcpp::List& spec);

    struct Units {
        const double* z;
        const double* omega;
        arma::uword n;
        double tau;

        double residual(int i, const double* row) const {
            if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
            return z[i] - row[0];
        }
        double logdens(int i, const double* row) const {
            const double r = residual(i, row);
            return -0.5 * omega[i] * r * r * tau;
        }
        void score_info(int i, const double* row, int, double* s, double* h) const {
            const double p = omega[i] * tau;
            *s = residual(i, row) * p;
            *h = p;
        }
    };
    Units units() const { return {y.memptr(), omega.memptr(), y.n_elem, tau}; }

    double logdens_unit(int i, const double* row) const override {
        return units().logdens(i, row);
    }
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override {
        units().score_info(i, row, k, score, info);
    }
    double dlogdens_unit(int i, const double* row, int) const override {
        return units().residual(i, row) * omega[i] * tau;
    }
    double info_unit(int i, const double*, int) const override {
        return omega[i] * tau;
    }

    int target_form(int k) const override;
    void update_aux(const arma::mat& eta) override;
    double reported_loglik(const arma::mat& eta) const override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;
};

std::unique_ptr<Family> build_lognormal_aft_augmented(const FamilyArgs& args);
std::unique_ptr<Family> build_loglogistic_aft_augmented(const FamilyArgs& args);

}  // namespace sylvanix

#endif
