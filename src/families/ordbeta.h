// Ordered beta responses on [0, 1]: point masses at exactly 0 and 1 and a beta
// density in between, split by two cut-points on the logit scale of the mean.
#ifndef SYLVANIX_FAMILIES_ORDBETA_H
#define SYLVANIX_FAMILIES_ORDBETA_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

class OrdBetaFamily : public Concrete<OrdBetaFamily> {
public:
    double cut1;
    double cut2;
    double phi;
    double phi_prior_shape;
    double phi_prior_rate;
    bool update_phi;
    arma::vec log_y;
    arma::vec log1m_y;
    arma::vec logit_y;
    arma::vec digamma_table;
    arma::vec trigamma_table;
    double table_step;
    double table_phi;
    double cut_alpha;
    double cut_anchor;
    bool cut_prior;

    OrdBetaFamily(const arma::vec& y, const arma::vec& w, double cut1,
                  double cut2, double phi, double phi_prior_shape,
                  double phi_prior_rate, bool update_phi, double cut_alpha,
                  double cut_anchor, bool cut_prior);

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
    void rebuild_tables();
    // Log-likelihood and prior of the cut-points given the predictors.
    double cut_log_target(double k1, double k2,
                          const arma::subview_row<double>& eta) const;
};

// log P(0), log P(1) and log P(0 < y < 1) at eta for cut-points k1 < k2.
double ordbeta_log_prob(double yi, double eta, double k1, double k2);

std::unique_ptr<Family> build_ordbeta_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
