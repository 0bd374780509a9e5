/*
 * Multinomial logit over num_cat categories. The response holds category codes, each observation's
 * linear predictors form one row, and every unit quantity normalises through log_sum_exp_row. In
 * the baseline form category 0 has an implicit predictor of 0 and predictor k belongs to category
 * k + 1; in the symmetric form predictor k belongs to category k.
 */
#include "families/multinom.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

void check_category_codes(const arma::vec& y, int num_cat) {
    for (const double c : y) {
        // Written negated so that a NaN code also stops. A code such as 1.7 passes the check and
        // code() truncates it to 1.
        if (!(c >= 0.0 && c < num_cat)) {
            Rcpp::stop("`y` holds the category code %g; codes must lie in 0 ... %d.",
                       c, num_cat - 1);
        }
    }
}

MultinomFamily::MultinomFamily(const arma::vec& y, const arma::vec& w,
                               int num_cat, bool symmetric)
    : Concrete<MultinomFamily>(y, w, symmetric ? num_cat : num_cat - 1),
      num_cat(num_cat),
      symmetric(symmetric) {
    check_category_codes(y, num_cat);
}

// Shifts by the largest predictor so that no exp overflows. Baseline example with row (1, 2): m =
// 2 and s = e^-2 + e^-1 + 1, so the result is log(1 + e + e^2).
double MultinomFamily::log_sum_exp_row(const double* row) const {
    const int K = num_predictors;
    double m = symmetric ? row[0] : 0.0;
    for (int k = 0; k < K; ++k) m = std::max(m, row[k]);
    double s = symmetric ? 0.0 : std::exp(-m);
    for (int k = 0; k < K; ++k) s += std::exp(row[k] - m);
    return std::log(s) + m;
}

double MultinomFamily::logdens_unit(int i, const double* row) const {
    const int c = code(i);
    double a;
    if (symmetric) a = row[c];
    else a = c >= 1 ? row[c - 1] : 0.0;
    return a - log_sum_exp_row(row);
}

void MultinomFamily::score_info_unit(int i, const double* row, int k,
                                     double* score, double* info) const {
    // In the baseline form code 0 gives observed = -1, which no k equals, so its score is -p for
    // every k.
    const int observed = symmetric ? code(i) : code(i) - 1;
    // Only the diagonal information p (1 - p) of predictor k is returned.
    const double p = std::exp(row[k] - log_sum_exp_row(row));
    *score = (k == observed ? 1.0 : 0.0) - p;
    *info = p * (1.0 - p);
}

double MultinomFamily::dlogdens_unit(int i, const double* row, int k) const {
    double s, h;
    score_info_unit(i, row, k, &s, &h);
    return s;
}

double MultinomFamily::info_unit(int i, const double* row, int k) const {
    double s, h;
    score_info_unit(i, row, k, &s, &h);
    return h;
}

std::unique_ptr<Family> build_multinom_family(const FamilyArgs& args) {
    // Both keys are required; Rcpp raises an error when a name is missing.
    const bool symmetric = Rcpp::as<bool>(args.spec["symmetric"]);
    const int num_cat = Rcpp::as<int>(args.spec["num_cat"]);
    return std::make_unique<MultinomFamily>(args.y, args.w, num_cat, symmetric);
}

}  // namespace sylvanix
