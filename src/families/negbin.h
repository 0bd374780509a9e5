// Negative binomial counts with a log link and a common size parameter theta.
#ifndef SYLVANIX_FAMILIES_NEGBIN_H
#define SYLVANIX_FAMILIES_NEGBIN_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

class NegBinFamily : public Concrete<NegBinFamily> {
public:
    double theta;
    double theta_prior_shape;
    double theta_prior_rate;
    // When false, update_aux returns at once and theta changes only through set_aux.
    bool update_theta;
    // Kept equal to log(theta) by the constructor, update_aux and set_aux; logdens_unit reads it.
    double log_theta;
    // exp(eta) for every observation, filled by update_aux before theta_loglik reads it; empty
    // until then.
    arma::vec mu_cache;

    NegBinFamily(const arma::vec& y, const arma::vec& w, double theta,
                 double theta_prior_shape, double theta_prior_rate,
                 bool update_theta);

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

private:
    // The theta-dependent part of the weighted log-likelihood given the
    // cached means.
    double theta_loglik(double th, double sum_w, double sum_wy_eta) const;
};

std::unique_ptr<Family> build_negbin_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
