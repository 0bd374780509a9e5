// Tweedie compound Poisson-Gamma responses (power 1 < p < 2) with a log link.
// The density of a positive response needs the Dunn-Smyth series; its
// predictor-free log lives in eta_free.
#ifndef SYLVANIX_FAMILIES_TWEEDIE_H
#define SYLVANIX_FAMILIES_TWEEDIE_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

class TweedieFamily : public Concrete<TweedieFamily> {
public:
    double phi;
    double power;
    double phi_prior_shape;
    double phi_prior_rate;
    bool update_phi;
    bool update_power;
    double alpha;
    arma::vec log_y;
    // -lgamma(j + 1) - lgamma(j * alpha) at index j - 1, for the current power.
    mutable std::vector<double> series_table;

    TweedieFamily(const arma::vec& y, const arma::vec& w, double phi,
                  double power, double phi_prior_shape, double phi_prior_rate,
                  bool update_phi, bool update_power);

    double logdens_unit(int i, const double* row) const override;
    arma::vec compute_eta_free() const override;
    double dlogdens_unit(int i, const double* row, int k) const override;
    double info_unit(int i, const double* row, int k) const override;
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override;
    void update_aux(const arma::mat& eta) override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;

    // Log of the series part of the density of observation i at (phi_, p_):
    // through series_table when cached (p_ must be the current power),
    // otherwise with lgamma evaluated for every term.
    double series_term(int i, double phi_, double p_, bool cached) const;

private:
    void set_power(double p);
    double table_coef(long j) const;
    double weighted_loglik(const arma::mat& eta, double phi_, double p_,
                           bool cached) const;
};

std::unique_ptr<Family> build_tweedie_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
