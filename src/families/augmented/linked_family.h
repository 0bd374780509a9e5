// A built-in one-predictor family composed with a link given by R functions:
// the forest models eta, the inner family sees theta = link_theta(eta). With
// g = dtheta/deta (link_dtheta, or a central difference with step 1e-5) the
// score of eta is g * s and its information is taken as g^2 * h, with (s, h)
// the inner family's for theta: the expected-information form, which drops
// the term in the link's curvature. It only shapes the Laplace proposals
// (target form 0), whose Metropolis-Hastings steps keep the posterior exact.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_LINKED_FAMILY_H
#define SYLVANIX_FAMILIES_AUGMENTED_LINKED_FAMILY_H

#include "families/augmented/block_evaluated.h"
#include "families/augmented/r_callback.h"

#include <memory>
#include <vector>

namespace sylvanix {

class LinkedFamily : public BlockEvaluatedFamily {
public:
    std::unique_ptr<Family> inner;
    Rcpp::Function link_theta;
    Rcpp::Function link_dtheta;  // link_theta again when none was supplied
    bool has_dtheta;

    LinkedFamily(std::unique_ptr<Family> inner, SEXP link_theta, SEXP link_dtheta);

    double logdens_unit(int i, const double* row) const override;
    double log_norm_const(int i) const override { return inner->log_norm_const(i); }
    double logdens_extra_total() const override { return inner->logdens_extra_total(); }
    arma::vec compute_eta_free() const override { return inner->eta_free; }
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override;

    void update_aux(const arma::mat& eta) override;
    void before_forest(int k, const arma::mat& eta) override;
    bool sweep_delivered() override;
    std::vector<std::string> aux_names() const override { return inner->aux_names(); }
    arma::vec aux_values() const override { return inner->aux_values(); }
    void set_aux(const arma::vec& v) override;
    double reported_loglik(const arma::mat& eta) const override;

protected:
    void evaluate_rows(const int* idx, int m, const double* rows, int k, double* values,
                       double* scores, double* infos) const override;

private:
    RCall theta_call_;
    RCall dtheta_call_;
    mutable std::vector<double> theta_, slope_, upper_;
    mutable arma::mat theta_row_;

    void theta(const double* eta, int m, double* out) const;
    void slope(const double* eta, int m, double* out) const;
    const arma::mat& theta_of_row(const arma::mat& eta) const;
    void chain_rule(const int* idx, int m, const double* rows, double* score,
                    double* info) const;
};

}  // namespace sylvanix

#endif
