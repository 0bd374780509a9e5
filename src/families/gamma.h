// Gamma responses with a log link on the mean and a common shape alpha.
#ifndef SYLVANIX_FAMILIES_GAMMA_H
#define SYLVANIX_FAMILIES_GAMMA_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

class GammaFamily : public Concrete<GammaFamily> {
public:
    // The common shape. compute_eta_free depends on it, so it is changed through update_aux or
    // set_aux, which both refresh the cached terms.
    double shape;
    // Prior shape and rate on the shape, both handed to the slice sampler in update_aux.
    double shape_prior_shape;
    double shape_prior_rate;
    // When false, update_aux returns at once and the shape keeps whatever value it holds.
    bool update_shape;

    GammaFamily(const arma::vec& y, const arma::vec& w, double shape,
                double shape_prior_shape, double shape_prior_rate,
                bool update_shape);

    double logdens_unit(int i, const double* row) const override;
    arma::vec compute_eta_free() const override;
    double dlogdens_unit(int i, const double* row, int k) const override;
    double info_unit(int i, const double* row, int k) const override;
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override;
    // Returns form 3 for the single predictor, because the log density is linear in eta and in
    // exp(-eta).
    int target_form(int k) const override;
    void update_aux(const arma::mat& eta) override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;
};

std::unique_ptr<Family> build_gamma_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
