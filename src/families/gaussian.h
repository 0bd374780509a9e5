// Normal response with one predictor (the mean) and a common standard
// deviation sigma. Quadratic in the mean, so its leaf values are drawn
// exactly.
//
// Prior of sigma: half-Cauchy(0, sigma_hat), or, when sigma_df > 0, the
// scaled inverse chi-square of classical BART, sigma^2 ~ df lambda /
// chi^2_df. The latter is conjugate: given the m observations with w_i > 0
// and ss = sum w_i r_i^2, tau = sigma^-2 ~ Gamma((df + m) / 2, rate
// (df lambda + ss) / 2).
//
// Weights are precision weights, as in lm(): y_i ~ N(mu_i, sigma^2 / w_i), so
// log p(y_i) = -log(2 pi)/2 - log(sigma) + log(w_i)/2 - w_i (y_i - mu_i)^2 / (2 sigma^2).
// The score and information of mu_i are w_i times the unit ones, as for every
// family; sigma's conditional posterior counts the observations with w_i > 0,
// tau^(m/2) exp(-tau sum w_i r_i^2 / 2), so multiplying every weight by c
// multiplies sigma^2 by c and leaves the fit of the mean unchanged.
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
    double sigma_df = 0.0;      // > 0: scaled inverse chi-square prior
    double sigma_lambda = 0.0;  // its scale, on the variance
    // Every weight is exactly 1 (the weights never change after construction).
    bool unit_weights;
    // Number of observations with a positive weight.
    double num_weighted;

    GaussianFamily(const arma::vec& y, const arma::vec& w, double sigma_hat);
    // sigma starts at `start` instead of sigma_hat.
    GaussianFamily(const arma::vec& y, const arma::vec& w, double sigma_hat, double start);

    // The unit formulas over the response and the precision; unit_weights
    // tells the block loops that every weight is exactly 1, constant_info
    // that the information is tau for every observation.
    struct Units {
        const double* y;
        arma::uword n;
        double tau;
        bool unit_weights;

        double residual(int i, const double* row) const {
            if (static_cast<arma::uword>(i) >= n) {
                block_sums::stop_out_of_bounds();
            }
            return y[i] - row[0];
        }
        double logdens(int i, const double* row) const {
            const double r = residual(i, row);
            return -0.5 * r * r * tau;
        }
        void score_info(int i, const double* row, int, double* score,
                        double* info) const {
            *score = residual(i, row) * tau;
            *info = tau;
        }
        // The information does not depend on the observation.
        double constant_info() const { return tau; }
    };
    Units units() const { return {y.memptr(), y.n_elem, tau, unit_weights}; }

    double logdens_unit(int i, const double* row) const override {
        return units().logdens(i, row);
    }
    double dlogdens_unit(int i, const double* row, int) const override {
        return units().residual(i, row) * tau;
    }
    double info_unit(int, const double*, int) const override { return tau; }
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override {
        units().score_info(i, row, k, score, info);
    }

    // The sums of a leaf, and of two sibling leaves at their base, when
    // every observation weighs 1, by loops of their own; any other case goes
    // to the generic pass.
    void accumulate1_at(const int* idx, const double* x, int m,
                        const arma::mat& eta, int k, double delta, double* ll,
                        double* g, double* h) const override;
    void accumulate2_from(const int* idx, const double* x1, const double* x2,
                          int m, const arma::mat& eta, const double* base,
                          double a, double b, int k, double* ll, double g[2],
                          double H[3]) const override;
    void accumulate2_twice_from(const int* idx, const double* x1, const double* x2,
                                const double* y1, const double* y2, int m,
                                const arma::mat& eta, const double* base, int k,
                                double* ll, double g[2], double H[3], double g_y[2],
                                double H_y[3]) const override;
    // Leaf redraws read only g and h: the same loop without the
    // log-likelihood, a third of its arithmetic.
    void score_info1_at(const int* idx, const double* x, int m,
                        const arma::mat& eta, int k, double delta, double* g,
                        double* h) const override;

    double loglik_delta(const arma::mat& eta, int k,
                        const double* new_col) const override;
    double log_norm_const(int i) const override;
    arma::vec compute_eta_free() const override;
    void update_aux(const arma::mat& eta) override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;
    int target_form(int k) const override;

private:
    // Whether a pass can read eta's one row and the response in place.
    bool plain_rows(const arma::mat& eta, int k, int m) const;
};

// Row of the family-name dispatch.
std::unique_ptr<Family> build_gaussian_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
