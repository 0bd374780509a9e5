// A family whose log density (and optionally its first two derivatives) is
// given by R functions: the "custom" family. Its P predictors carry forests;
// its A scalar auxiliary parameters are A further predictors that the driver
// pins (single-leaf forests), so they are sampled by the same leaf moves and
// only copied here for reporting.
//
// R is called once per run of a leaf block (a run: consecutive rows with the
// same auxiliary values, normally the whole block), never per observation:
//   logdens(y, eta[, aux])        m unweighted log densities,
//   derivatives(y, eta, k[, aux]) list(score, info) of predictor k (1-based),
// with y the m responses, eta the m x P predictor matrix, aux the A values.
// Without derivatives, and for the auxiliary predictors, scores and
// informations are central differences (step 1e-4) of the log density with
// one whole column moved at once: each row's density must depend on that row
// only. Leaves are then fitted by Laplace approximation (target form 0).
#ifndef SYLVANIX_FAMILIES_AUGMENTED_R_FAMILY_H
#define SYLVANIX_FAMILIES_AUGMENTED_R_FAMILY_H

#include "families/augmented/block_evaluated.h"
#include "families/augmented/r_callback.h"
#include "families/make_family.h"

#include <string>
#include <vector>

namespace sylvanix {

class RFamily : public BlockEvaluatedFamily {
public:
    Rcpp::Function logdens;
    Rcpp::Function derivatives;  // logdens again when none was supplied
    bool has_derivatives;
    std::string name;
    int num_tree_predictors;
    int num_aux;
    std::vector<std::string> aux_labels;
    arma::vec aux;  // max(A, 1) values: the last reported auxiliary values

    RFamily(const arma::vec& y, const arma::vec& w, int P, int A,
            const std::string& name, const std::vector<std::string>& aux_labels,
            SEXP logdens, SEXP derivatives);

    double logdens_unit(int i, const double* row) const override;
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override;

    int num_pinned() const override { return num_aux; }
    void update_aux(const arma::mat& eta) override;
    void set_aux(const arma::vec& v) override;
    std::vector<std::string> aux_names() const override { return aux_labels; }
    arma::vec aux_values() const override;

protected:
    void evaluate_rows(const int* idx, int m, const double* rows, int k, double* values,
                       double* scores, double* infos) const override;

private:
    // One run's arguments: the rows of a block with non-zero weight.
    struct Run {
        std::vector<int> pos;  // positions in the block
        Rcpp::NumericVector y;
        Rcpp::NumericMatrix eta;
        Rcpp::NumericVector aux;
    };

    template <class Body>
    void for_each_run(const double* rows, int m, Body body) const;
    Run make_run(const int* idx, const double* rows, int begin, int end) const;
    void call_logdens(const Run& run, double* out) const;
    void logdens_run(const Run& run, const int* idx, double* values) const;
    void score_info_run(const Run& run, int k, const int* idx, double* score,
                        double* info, double* values = nullptr) const;
    double weight(int i) const;

    RCall logdens_call_;
    RCall derivatives_call_;
    mutable std::vector<double> f0_, fp_, fm_;
};

// Row of the family-name dispatch.
std::unique_ptr<Family> build_custom_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
