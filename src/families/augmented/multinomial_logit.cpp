/*
 * Turns the multinomial logit into one normal target per predictor. before_forest fixes the
 * predictor k being updated and, for each observation, computes the log-sum-exp offset of all
 * other categories. It sets kappa by whether the observation falls in k's category and draws the
 * Polya-Gamma omega at the current predictor. Units read these arrays for the density in eta_k.
 * reported_loglik returns the multinomial logit log likelihood from all predictors.
 */
#include "families/augmented/multinomial_logit.h"

#include "families/multinom.h"
#include "numeric/polya_gamma.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

// Symmetric: one predictor per category. Otherwise category 0 is the baseline, fixed at 0, leaving
// num_cat - 1 predictors. All weights are 1.
MultinomAugmentedFamily::MultinomAugmentedFamily(const arma::vec& y, int num_cat,
                                                 bool symmetric)
    : ConcreteUnits<MultinomAugmentedFamily>(y, arma::ones<arma::vec>(y.n_elem),
                                        symmetric ? num_cat : num_cat - 1),
      num_cat(num_cat),
      symmetric(symmetric),
      offset(y.n_elem, arma::fill::zeros),
      kappa(y.n_elem, arma::fill::zeros),
      omega(y.n_elem, arma::fill::ones),
      current(0) {
    check_category_codes(y, num_cat);
}

void MultinomAugmentedFamily::before_forest(int k, const arma::mat& eta) {
    const int K = num_predictors;
    if (eta.n_rows != static_cast<arma::uword>(K) || k < 0 || k >= K ||
        eta.n_cols < static_cast<arma::uword>(num_obs)) {
        block_sums::stop_out_of_bounds();
    }
    current = k;
    const int target = category_of(k);
    for (int i = 0; i < num_obs; ++i) {
        const double* e = eta.colptr(i);
        // m is the largest of the other predictors, or of them and the baseline 0, so exp(e[j] -
        // m) cannot overflow; others {2} with the baseline give offset 2 + log(1 + e^-2).
        double m = symmetric ? R_NegInf : 0.0;
        for (int j = 0; j < K; ++j) {
            if (j != k) m = std::max(m, e[j]);
        }
        double sum = symmetric ? 0.0 : std::exp(-m);
        for (int j = 0; j < K; ++j) {
            if (j != k) sum += std::exp(e[j] - m);
        }
        offset[i] = m + std::log(sum);
        kappa[i] = static_cast<int>(y[i]) == target ? 0.5 : -0.5;
        // omega is drawn at the current v = eta_k - C, which the later update of eta_k conditions
        // on.
        omega[i] = rpg(1.0, e[k] - offset[i]);
    }
}

double MultinomAugmentedFamily::reported_loglik(const arma::mat& eta) const {
    const int K = num_predictors;
    if (eta.n_rows != static_cast<arma::uword>(K) ||
        eta.n_cols < static_cast<arma::uword>(num_obs)) {
        block_sums::stop_out_of_bounds();
    }
    double total = 0.0;
    for (int i = 0; i < num_obs; ++i) {
        const double* e = eta.colptr(i);
        const int c = static_cast<int>(y[i]);
        // The symmetric form seeds the max with e[0]; the baseline form seeds it with 0 and adds
        // the baseline's exp(-m).
        double m = symmetric ? e[0] : 0.0;
        for (int j = 0; j < K; ++j) m = std::max(m, e[j]);
        double sum = symmetric ? 0.0 : std::exp(-m);
        for (int j = 0; j < K; ++j) sum += std::exp(e[j] - m);
        // The observed category's predictor: e[c] when symmetric, otherwise e[c - 1], or 0 for the
        // baseline.
        const double a = symmetric ? e[c] : (c >= 1 ? e[c - 1] : 0.0);
        total += a - m - std::log(sum);
    }
    return total;
}

std::unique_ptr<Family> build_multinom_augmented_family(const FamilyArgs& args) {
    const bool symmetric = Rcpp::as<bool>(args.spec["symmetric"]);
    const int num_cat = Rcpp::as<int>(args.spec["num_cat"]);
    return std::make_unique<MultinomAugmentedFamily>(args.y, num_cat, symmetric);
}

}  // namespace sylvanix
