// Multinomial probit over J categories. Category 0 has utility 0; the other
// K = J - 1 utilities of observation i are Z_i ~ N(eta_i, Sigma) and the
// observed category is the one with the largest utility (0 when all are
// negative). Given Z the log density is the normal kernel
//   -(Z_i - eta_i)' P (Z_i - eta_i) / 2,   P = Sigma^-1,
// exactly quadratic in each predictor with information P_kk, so leaves are
// drawn exactly. Z is redrawn by one Gibbs scan over its components, each a
// normal truncated to where the observed category stays the winner
// (McCulloch and Rossi 1994); Sigma from its inverse-Wishart conditional,
// rescaled to trace K, which fixes the scale of the utilities (Burgette and
// Nordheim 2012).
#ifndef SYLVANIX_FAMILIES_AUGMENTED_MULTINOMIAL_PROBIT_H
#define SYLVANIX_FAMILIES_AUGMENTED_MULTINOMIAL_PROBIT_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

class MultinomProbitFamily : public ConcreteUnits<MultinomProbitFamily> {
public:
    int num_cat;
    arma::mat Z;       // K x n latent utilities of categories 1 ... J - 1
    arma::mat Sigma;
    arma::mat P;       // Sigma^-1
    arma::mat L;       // lower Cholesky factor of Sigma
    arma::mat E;       // K x R standard normals for the simulated likelihood
    double nu;
    bool update_sigma;
    int replicates;
    bool unit_weights;

    MultinomProbitFamily(const arma::vec& y, const arma::vec& w, int num_cat,
                         double nu, bool update_sigma, int replicates);

    struct Units {
        const double* Z;
        const double* P;
        int K;
        arma::uword n;
        bool unit_weights;

        void check(int i) const {
            if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
        }
        double logdens(int i, const double* row) const {
            check(i);
            const double* z = Z + static_cast<std::size_t>(i) * K;
            double q = 0.0;
            for (int a = 0; a < K; ++a) {
                const double da = z[a] - row[a];
                const double* pa = P + static_cast<std::size_t>(a) * K;
                double s = 0.0;
                for (int b = 0; b < K; ++b) s += pa[b] * (z[b] - row[b]);
                q += da * s;
            }
            return -0.5 * q;
        }
        void score_info(int i, const double* row, int k, double* score,
                        double* info) const {
            check(i);
            const double* z = Z + static_cast<std::size_t>(i) * K;
            const double* pk = P + static_cast<std::size_t>(k) * K;  // P symmetric
            double s = 0.0;
            for (int b = 0; b < K; ++b) s += pk[b] * (z[b] - row[b]);
            *score = s;
            *info = pk[k];
        }
    };
    Units units() const {
        return {Z.memptr(), P.memptr(), num_predictors, Z.n_cols, unit_weights};
    }

    int target_form(int) const override { return 1; }
    void before_forest(int k, const arma::mat& eta) override;
    void update_aux(const arma::mat& eta) override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;
    double reported_loglik(const arma::mat& eta) const override;

    void draw_latent(const arma::mat& eta);
    void update_covariance(const arma::mat& eta);

private:
    void check_eta(const arma::mat& eta) const;
    // P and L from the current Sigma.
    void refresh_factors();
};

std::unique_ptr<Family> build_mnp_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
