/*
 * Per-trial binomial log density, score and information for the logit, probit and complementary
 * log-log links, with the response read as a proportion and the weight as the trial count. The
 * helpers in the anonymous namespace work on the log scale: log_probs gives log p and log(1 - p),
 * and log_prob_slopes gives their derivatives in eta for the probit and cloglog links. The member
 * functions pick between these by the link code set at construction.
 */
#include "families/binomial.h"

#include "numeric/helpers.h"

#include <cmath>

namespace sylvanix {

namespace {

constexpr double kLog2Pi = 1.8378770664093456;

double log_pnorm(double x) { return R::pnorm(x, 0.0, 1.0, 1, 1); }

// log p and log(1 - p) at eta; `interior` asks for both to be accurate, as a
// proportion strictly between 0 and 1 needs them.
void log_probs(int link, double eta, bool interior, double* lp, double* l1p) {
    // Link codes come from binary_link_code; any code other than 1 or 2 falls to the logit branch.
    switch (link) {
    case 1:
        if (!interior) {
            *lp = log_pnorm(eta);
            *l1p = log_pnorm(-eta);
        } else if (eta <= 0.0) {
            *lp = log_pnorm(eta);
            *l1p = Rf_log1mexp(-*lp);
        } else {
            *l1p = log_pnorm(-eta);
            *lp = Rf_log1mexp(-*l1p);
        }
        return;
    case 2: {
        // Under cloglog, 1 - p = exp(-exp(eta)), so log(1 - p) is exactly -h and log p = log(1 -
        // e^(-h)).
        const double h = std::exp(eta);
        *l1p = -h;
        *lp = Rf_log1mexp(h);
        return;
    }
    default:
        *lp = log_expit(eta);
        *l1p = log_expit(-eta);
    }
}

// a = d log p / d eta and b = -d log(1 - p) / d eta.
void log_prob_slopes(int link, double eta, double* a, double* b) {
    if (link == 2) {
        *b = std::exp(eta);
        *a = std::exp(eta - *b - Rf_log1mexp(*b));
        return;
    }
    // probit
    const double log_phi = -(eta * eta + kLog2Pi) / 2.0;
    // Outside |eta| <= 5, one of the two ratios divides by a vanishing tail probability, so both
    // are computed as differences of logs instead.
    if (std::fabs(eta) <= 5.0) {
        const double phi = std::exp(log_phi);
        *a = phi / R::pnorm(eta, 0.0, 1.0, 1, 0);
        *b = phi / R::pnorm(eta, 0.0, 1.0, 0, 0);
        return;
    }
    double l_cdf, l_ccdf;
    if (eta <= 0.0) {
        l_cdf = log_pnorm(eta);
        l_ccdf = Rf_log1mexp(-l_cdf);
    } else {
        l_ccdf = log_pnorm(-eta);
        l_cdf = Rf_log1mexp(-l_ccdf);
    }
    *a = std::exp(log_phi - l_cdf);
    *b = std::exp(log_phi - l_ccdf);
}

}  // namespace

int binary_link_code(const std::string& link) {
    if (link == "probit") return 1;
    if (link == "cloglog") return 2;
    return 0;
}

BinomialFamily::BinomialFamily(const arma::vec& y, const arma::vec& w, int link)
    : Concrete<BinomialFamily>(y, w, 1), link(link) {}

double BinomialFamily::logdens_unit(int i, const double* row) const {
    const double yi = y(i);
    double lp, l1p;
    log_probs(link, row[0], yi != 0.0 && yi != 1.0, &lp, &l1p);
    // a zero factor must not meet an infinite log probability
    if (yi == 1.0) return lp;
    if (yi == 0.0) return l1p;
    return yi * lp + (1.0 - yi) * l1p;
}

double BinomialFamily::log_norm_const(int i) const {
    const double wi = w(i);
    // Returns 0 for zero, negative or NaN weights, since !(wi > 0) is true for all of them.
    if (!(wi > 0.0)) return 0.0;
    // This is the success count, for example w = 10 and y = 0.3 give s = 3 and log C(10, 3) = log
    // 120.
    const double s = y(i) * wi;
    return R::lgammafn(wi + 1.0) - R::lgammafn(s + 1.0) - R::lgammafn(wi - s + 1.0);
}

void BinomialFamily::score_info_unit(int i, const double* row, int,
                                     double* score, double* info) const {
    const double yi = y(i);
    // For the logit link the score and information have closed forms in p alone, so the slope
    // helpers are bypassed.
    if (link == 0) {
        const double p = expit(row[0]);
        *score = yi - p;
        *info = p * (1.0 - p);
        return;
    }
    double a, b;
    log_prob_slopes(link, row[0], &a, &b);
    // as in the log density, a zero factor must not meet an infinite slope
    if (yi == 1.0) *score = a;
    else if (yi == 0.0) *score = -b;
    else *score = yi * a - (1.0 - yi) * b;
    *info = a * b;
}

double BinomialFamily::dlogdens_unit(int i, const double* row, int k) const {
    double s, h;
    score_info_unit(i, row, k, &s, &h);
    return s;
}

double BinomialFamily::info_unit(int i, const double* row, int k) const {
    double s, h;
    score_info_unit(i, row, k, &s, &h);
    return h;
}

std::unique_ptr<Family> build_binomial_family(const FamilyArgs& args) {
    return std::make_unique<BinomialFamily>(args.y, args.w, binary_link_code(args.link));
}

}  // namespace sylvanix
