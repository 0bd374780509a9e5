// Beta responses on (0, 1) with a logit link on the mean and precision phi.
// The score needs digamma and trigamma at mu*phi and (1 - mu)*phi for every
// observation; tables over eta in (-8, 8) for the current phi replace them.
#ifndef SYLVANIX_FAMILIES_BETA_H
#define SYLVANIX_FAMILIES_BETA_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

constexpr int kBetaTableSize = 2049;
constexpr double kBetaTableStep = 0.0078125;

// Tables of psi(a) - psi(b) and psi'(a) + psi'(b) at eta = -8 + k * step.
void build_beta_tables(double phi, arma::vec& digamma_table,
                       arma::vec& trigamma_table);
// (D, T) = (psi(a) - psi(b), psi'(a) + psi'(b)) at eta: interpolated inside
// (-8, 8), computed directly outside.
void beta_psi_terms(double eta, double phi, const arma::vec& digamma_table,
                    const arma::vec& trigamma_table, double table_step,
                    double* D, double* T);
// a log y + b log(1 - y) - lgamma(a) - lgamma(b) with a = mu phi and
// b = (1 - mu) phi, stable for vanishing a or b.
double beta_log_kernel(double eta, double phi, double log_y, double log1m_y);
// phi f(eta): the derivative of mu phi in eta (f the logistic density).
double beta_mean_slope(double eta, double phi);
// The response vectors log y, log(1 - y) and their difference; entries stay
// 0 for responses outside (0, 1) when `interior_only`.
void beta_response_logs(const arma::vec& y, bool interior_only, arma::vec& log_y,
                        arma::vec& log1m_y, arma::vec& logit_y);
// Slice-sampling update of phi given the predictors of the listed
// observations (Gamma prior on phi, sampled on the log scale).
double update_beta_phi(double phi, double prior_shape, double prior_rate,
                       const std::vector<int>& obs, const arma::vec& w,
                       const arma::subview_row<double>& eta,
                       const arma::vec& log_y, const arma::vec& log1m_y);

class BetaFamily : public Concrete<BetaFamily> {
public:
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

    BetaFamily(const arma::vec& y, const arma::vec& w, double phi,
               double phi_prior_shape, double phi_prior_rate, bool update_phi);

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
};

std::unique_ptr<Family> build_beta_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
