// Normal response with one predictor (the mean) and a common standard
// deviation under a half-Cauchy prior. Quadratic in the mean, so its leaf
// values are drawn exactly.
#ifndef SYLVANIX_FAMILIES_GAUSSIAN_H
#define SYLVANIX_FAMILIES_GAUSSIAN_H

#include "families/concrete.h"
#include "families/make_family.h"

namespace sylvanix {

class GaussianFamily : public Concrete<GaussianFamily> {
public:
    double sigma;
    double sigma_hat;
    double tau;

    GaussianFamily(const arma::vec& y, const arma::vec& w, double sigma_hat);

    double logdens_unit(int i, const double* row) const override {
        const double r = y(i) - row[0];
        return -0.5 * r * r * tau;
    }
    double dlogdens_unit(int i, const double* row, int) const override {
        return (y(i) - row[0]) * tau;
    }
    double info_unit(int, const double*, int) const override { return tau; }
    void score_info_unit(int i, const double* row, int, double* score,
                         double* info) const override {
        *score = (y(i) - row[0]) * tau;
        *info = tau;
    }

    arma::vec compute_eta_free() const override;
    void update_aux(const arma::mat& eta) override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;
    int target_form(int k) const override;
};

// Row of the family-name dispatch.
std::unique_ptr<Family> build_gaussian_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
