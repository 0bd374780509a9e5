// Zero-inflated Poisson or negative binomial counts. Predictor 0 is the log
// mean of the count part, predictor 1 the logit of the probability of a
// structural zero.
#ifndef SYLVANIX_FAMILIES_ZERO_INFLATED_H
#define SYLVANIX_FAMILIES_ZERO_INFLATED_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

class ZeroInflatedFamily : public Concrete<ZeroInflatedFamily> {
public:
    bool negbin;
    double theta;
    double theta_prior_shape;
    double theta_prior_rate;
    bool update_theta;

    ZeroInflatedFamily(const arma::vec& y, const arma::vec& w, bool negbin,
                       double theta, double theta_prior_shape,
                       double theta_prior_rate, bool update_theta);

    double logdens_unit(int i, const double* row) const override;
    arma::vec compute_eta_free() const override;
    double dlogdens_unit(int i, const double* row, int k) const override;
    double info_unit(int i, const double* row, int k) const override;
    void update_aux(const arma::mat& eta) override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;

private:
    double log_density(double yi, const double* row, double th) const;
    // log P(count = 0) and its derivative in the log mean.
    double log_p0(double mu, double th) const;
    double dlog_p0(double mu, double th) const;
};

std::unique_ptr<Family> build_zip_family(const FamilyArgs& args);
std::unique_ptr<Family> build_zinb_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
