// Regression with a Dirichlet-process mixture of normals as the error law:
// y_i = eta_i + eps_i, eps_i ~ N(m_{c_i}, v_{c_i}), with cluster parameters
// from the conjugate normal-scaled-inverse-chi-square base measure
//   v ~ nu lambda / chi^2_nu,  m | v ~ N(mu_0, v / kappa_0),
// and allocations c from the Chinese restaurant process with concentration
// alpha. Given the allocation the log density is
//   -(y_i - m_{c_i} - eta)^2 / (2 v_{c_i}) + const,
// quadratic in eta, so every leaf value is an exact normal draw. Allocations
// are updated one observation at a time (Neal's algorithm 2: existing
// clusters with their current parameters, a new one through the prior
// predictive, a Student t), cluster parameters from their conjugate
// posteriors, and alpha from its posterior on a grid. The mixture mean is
// moved into the stored predictor, so the stored error law is centred.
//
// The censored variant fits log survival times: each right-censored time is
// imputed from its cluster's normal truncated above the censoring point
// before the mixture is updated.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_DPM_H
#define SYLVANIX_FAMILIES_AUGMENTED_DPM_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

// Prior of the mixture: base measure and concentration.
struct DPMPrior {
    double nu;
    double lambda;
    double mu_0;
    double kappa_0;
    double alpha;
    bool update_alpha;
    arma::vec alpha_grid;
    arma::vec alpha_logprior;

    // Reads "alpha_logprior", "alpha_grid", "update_alpha", "alpha", "k_0",
    // "mu_0", "lambda", "nu", in that order.
    explicit DPMPrior(const Rcpp::List& spec);

    // Scale of the Student-t prior predictive of one observation.
    double predictive_scale() const;
    // log of that predictive density at r.
    double log_predictive(double r) const;
};

class DPMFamily : public ConcreteUnits<DPMFamily> {
public:
    arma::vec obs_mean;  // m_{c_i}
    arma::vec obs_var;   // v_{c_i}
    DPMPrior prior;
    std::vector<double> means;
    std::vector<double> vars;
    std::vector<int> sizes;  // every allocated observation, weight 0 too
    std::vector<int> alloc;
    std::vector<double> log_weights;  // scratch: C + 1 allocation weights

    DPMFamily(const arma::vec& y, const arma::vec& w, const DPMPrior& prior);

    struct Units {
        const double* y;
        const double* m;
        const double* v;
        arma::uword n;

        double residual(int i, const double* row) const {
            if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
            return y[i] - m[i] - row[0];
        }
        double logdens(int i, const double* row) const {
            const double r = residual(i, row);
            return -0.5 * r * r / v[i];
        }
        void score_info(int i, const double* row, int, double* s, double* h) const {
            const double r = residual(i, row);
            *s = r / v[i];
            *h = 1.0 / v[i];
        }
    };
    Units units() const {
        return {y.memptr(), obs_mean.memptr(), obs_var.memptr(), y.n_elem};
    }

    int target_form(int k) const override;
    arma::vec compute_eta_free() const override;
    void update_aux(const arma::mat& eta) override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;
    arma::vec report_shift(const arma::mat& eta) const override;
    arma::vec mixture_flat() const override;
    double reported_loglik(const arma::mat& eta) const override;

    int num_clusters() const { return static_cast<int>(means.size()); }
    double center() const;
    double error_sd() const;

protected:
    // Allocations, cluster parameters, alpha, then the per-observation values
    // and the predictor-free terms, for the current response y.
    void update_mixture_state(const arma::mat& eta);
    // Posterior predictive law of the next error given the current clusters
    // and alpha: its log density at r, or its log survival function.
    double log_error_law(double r, bool survival) const;

private:
    void update_allocations(const arma::mat& eta);
    void update_clusters(const arma::mat& eta);
    void update_concentration();
    void remove_from_cluster(int i);
    void open_cluster(int i, double r, bool weighted);
};

class DPMAFTFamily : public DPMFamily {
public:
    arma::vec observed;  // log times
    arma::vec event;     // 1 observed, 0 right-censored

    DPMAFTFamily(const arma::vec& y, const arma::vec& w, const DPMPrior& prior,
                 const arma::vec& event);

    void update_aux(const arma::mat& eta) override;
    double reported_loglik(const arma::mat& eta) const override;
};

std::unique_ptr<Family> build_dpm_family(const FamilyArgs& args);
std::unique_ptr<Family> build_dpm_aft_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
