/*
 * Computes ordered-category log probabilities for three link codes, the score and information of
 * one observation, and a slice-sampling update of the interior cut-points. OrdinalFamily keeps the
 * cuts and, from construction, the observation indices grouped by category. logdens_unit and
 * score_info_unit only read the cuts. update_aux rewrites them from the first row of eta, and
 * set_aux and aux_values exchange them as one vector. read_ordinal_settings and
 * build_ordinal_family turn a specification list into the family.
 */
#include "families/ordinal.h"

#include "families/binomial.h"
#include "families/make_family.h"
#include "numeric/helpers.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

namespace {

// Asks R for the log of the normal CDF directly (log.p = 1), so far-left tails keep their value
// instead of underflowing to log(0).
double log_pnorm(double x) { return R::pnorm(x, 0.0, 1.0, 1, 1); }

}  // namespace

// Code 2 is 1 - exp(-exp(x)), written with expm1 to keep precision when exp(x) is tiny; any code
// other than 1 or 2 falls back to the logistic.
double link_cdf(double x, int link) {
    switch (link) {
    case 1: return R::pnorm(x, 0.0, 1.0, 1, 0);
    case 2: return -std::expm1(-std::exp(x));
    default: return expit(x);
    }
}

double link_pdf(double x, int link) {
    switch (link) {
    case 1: return R::dnorm(x, 0.0, 1.0, 0);
    case 2: return std::exp(x - std::exp(x));
    default: {
        // Uses exp(-|x|) so e never overflows; the logistic density is symmetric, so x and -x give
        // the same value. At x = 0, e = 1 and the result is 1/4.
        const double e = std::exp(-std::fabs(x));
        return e / ((1.0 + e) * (1.0 + e));
    }
    }
}

// Normal: d/dx phi = -x phi. Gumbel-min: f (1 - e^x). Logistic: f (1 - 2F) = -f tanh(x/2).
double link_pdf_slope(double x, int link) {
    switch (link) {
    case 1: return -x * R::dnorm(x, 0.0, 1.0, 0);
    case 2: return link_pdf(x, 2) * (1.0 - std::exp(x));
    default: return -link_pdf(x, 0) * std::tanh(x / 2.0);
    }
}

double link_log_pdf(double x, int link) {
    switch (link) {
    case 1: return R::dnorm(x, 0.0, 1.0, 1);
    case 2: return x - std::exp(x);
    // The log logistic density is log F(x) + log(1 - F(x)), and both terms come from log_expit
    // without forming F.
    default: return log_expit(x) + log_expit(-x);
    }
}

double log_cdf_diff(double lo, double hi, int link) {
    // The negated test also sends NaN bounds to -Inf.
    if (!(lo < hi)) return R_NegInf;
    switch (link) {
    case 1:
        // work in whichever tail keeps both probabilities away from 1
        if (lo > 0.0) {
            const double d = log_pnorm(-lo);
            return d + Rf_log1mexp(d - log_pnorm(-hi));
        } else {
            // With lo <= 0 it factors out Phi(hi) instead: log Phi(hi) + log(1 - Phi(lo)/Phi(hi)).
            const double d = log_pnorm(hi);
            return d + Rf_log1mexp(d - log_pnorm(lo));
        }
    // Here F(x) = 1 - exp(-e^x), so F(hi) - F(lo) = exp(-e^lo) (1 - exp(-(e^hi - e^lo))).
    case 2: {
        const double d = std::exp(lo);
        const double e = std::exp(hi);
        // An infinite e^hi means F(hi) = 1, leaving log(1 - F(lo)) = -e^lo.
        if (!std::isfinite(e)) return -d;
        return -d + Rf_log1mexp(e - d);
    }
    default:
        // expit(hi) - expit(lo) factors as expit(hi) expit(-lo) (1 - exp(lo - hi)).
        return log_expit(hi) + log_expit(-lo) + Rf_log1mexp(hi - lo);
    }
}

// Category c lies between cuts(c - 1) and cuts(c) on the scale cut - eta. The lowest category has
// no lower cut and the top category J - 1 has no upper cut.
double ordinal_log_prob(int c, double eta, const arma::vec& cuts, int J, int link) {
    // A single category (J = 1, c = 0) has probability 1.
    if (c <= 0 && J - 1 <= c) return 0.0;
    if (c <= 0) {
        const double x = cuts(c) - eta;
        switch (link) {
        case 1: return log_pnorm(x);
        // log(1 - exp(-e^x)) is the log cloglog CDF.
        case 2: return Rf_log1mexp(std::exp(x));
        default: return log_expit(x);
        }
    }
    // Interior category: log of the difference of two CDF values, through the cancellation-free
    // helper.
    if (c < J - 1) return log_cdf_diff(cuts(c - 1) - eta, cuts(c) - eta, link);
    // Top category: log(1 - F(x)). For cloglog this is exactly -e^x.
    const double x = cuts(c - 1) - eta;
    switch (link) {
    case 1: return log_pnorm(-x);
    case 2: return -std::exp(x);
    default: return log_expit(-x);
    }
}

std::vector<std::vector<int>> group_by_category(const arma::vec& y, int J) {
    std::vector<std::vector<int>> groups(J);
    for (arma::uword i = 0; i < y.n_elem; ++i) {
        // The cast truncates, so a code of 2.7 falls in group 2. Codes outside 0 ... J - 1 go into
        // no group.
        const int c = static_cast<int>(y[i]);
        if (c >= 0 && c < J) groups[c].push_back(static_cast<int>(i));
    }
    return groups;
}

void update_ordinal_cuts(arma::vec& cuts, int J, int link,
                         const std::vector<std::vector<int>>& groups,
                         const arma::vec& w, const arma::rowvec& eta,
                         double cut_alpha, double cut_anchor, bool cut_prior) {
    // With J <= 2 there is only cuts(0), which stays fixed to pin the location, so there is
    // nothing to sample.
    if (J <= 2) return;
    // The target writes candidate values into this copy, so cuts itself changes only once the
    // sampler returns.
    arma::vec copy = cuts;
    for (int i = 1; i <= J - 2; ++i) {
        const double lo = cuts(i - 1);
        // The last interior cut has no upper neighbour; 10000 serves as its upper limit.
        const double hi = i < J - 2 ? cuts(i + 1) : 10000.0;
        // The step is 0.5 when the neighbours are at least 1 apart, otherwise half the gap with a
        // floor of 1e-8. For lo = 0.2 and hi = 0.8 it is 0.3.
        const double width = hi - lo >= 1.0 ? 0.5 : std::max(1e-8, (hi - lo) / 2.0);
        // Only categories i and i + 1 depend on cut i.
        auto target = [&](double x) {
            copy(i) = x;
            double out = 0.0;
            // Prior on cut i: the link log density at x - cut_anchor. When cut_alpha differs from
            // 1, it adds (cut_alpha - 1) times the log probabilities of categories i and i + 1 at
            // eta = cut_anchor. At cut_alpha = 1 that term is zero and is skipped.
            if (cut_prior) {
                out += link_log_pdf(x - cut_anchor, link);
                if (cut_alpha != 1.0) {
                    out += (cut_alpha - 1.0) *
                           (ordinal_log_prob(i, cut_anchor, copy, J, link) +
                            ordinal_log_prob(i + 1, cut_anchor, copy, J, link));
                }
            }
            for (int c = i; c <= i + 1; ++c) {
                for (const int j : groups[c]) {
                    const double wj = w(j);
                    // Zero-weight observations cannot change the sum and save a log-probability
                    // evaluation.
                    if (wj == 0.0) continue;
                    out += wj * ordinal_log_prob(c, eta(j), copy, J, link);
                }
            }
            return out;
        };
        // The neighbouring cuts are passed as the sampler's lower and upper limits, with at most
        // 100 as its final argument.
        cuts(i) = slice_sampler(cuts(i), target, width, lo, hi, 100);
        // Keeps copy equal to cuts so that the target for cut i + 1 sees the new value of cut i.
        copy(i) = cuts(i);
    }
}

OrdinalFamily::OrdinalFamily(const arma::vec& y, const arma::vec& w, int link,
                             int num_cat, const arma::vec& cuts,
                             bool update_cuts, double cut_alpha,
                             double cut_anchor, bool cut_prior)
    : Concrete<OrdinalFamily>(y, w, 1),
      link(link),
      num_cat(num_cat),
      cuts(cuts),
      update_cuts(update_cuts),
      cut_alpha(cut_alpha),
      cut_anchor(cut_anchor),
      cut_prior(cut_prior),
      by_category(group_by_category(y, num_cat)) {}

double OrdinalFamily::logdens_unit(int i, const double* row) const {
    return ordinal_log_prob(static_cast<int>(y(i)), row[0], cuts, num_cat, link);
}

// Score and information with respect to eta. P = F(u_c - eta) - F(u_{c-1} - eta), so m = dP/deta
// and l = -d2P/deta2. That gives score m/P and information -(log P)'' = (P l + m^2)/P^2. The
// argument k is not used because there is one predictor.
void OrdinalFamily::score_info_unit(int i, const double* row, int k,
                                    double* score, double* info) const {
    const int c = static_cast<int>(y(i));
    const double eta = row[0];
    const double P = std::exp(ordinal_log_prob(c, eta, cuts, num_cat, link));
    // When P underflows or is not finite, dividing by it would give Inf or NaN, so the numeric
    // fallback is used instead.
    if (!(P > 1e-300) || !std::isfinite(P)) {
        score_info_numeric(i, row, k, score, info);
        return;
    }
    double m = 0.0, l = 0.0;
    // Only categories above the lowest have a lower cut, which contributes +f and +f'.
    if (c >= 1) {
        const double x = cuts(c - 1) - eta;
        m += link_pdf(x, link);
        l += link_pdf_slope(x, link);
    }
    // Only categories below the top have an upper cut, which enters with opposite sign.
    if (c < num_cat - 1) {
        const double x = cuts(c) - eta;
        m -= link_pdf(x, link);
        l -= link_pdf_slope(x, link);
    }
    *score = m / P;
    *info = (P * l + m * m) / (P * P);
}

void OrdinalFamily::update_aux(const arma::mat& eta) {
    if (!update_cuts) return;
    // Only the first predictor row feeds the cut-point update.
    const arma::rowvec eta0 = eta.row(0);
    update_ordinal_cuts(cuts, num_cat, link, by_category, w, eta0, cut_alpha,
                        cut_anchor, cut_prior);
}

std::vector<std::string> OrdinalFamily::aux_names() const {
    std::vector<std::string> names;
    // Names run cut1 ... cut{J-1}, one per element of cuts in order.
    for (int k = 1; k <= num_cat - 1; ++k) names.push_back("cut" + std::to_string(k));
    return names;
}

arma::vec OrdinalFamily::aux_values() const { return cuts; }

void OrdinalFamily::set_aux(const arma::vec& v) {
    // A vector of the wrong length is ignored without notice.
    if (v.n_elem == cuts.n_elem) cuts = v;
}

// With two or fewer categories the shift is 0. Otherwise it is the mean of eta over all
// observations, and aux_values_shifted subtracts the same amount from every cut. For cuts (0, 1.5)
// and mean eta 0.4, the reported cuts are (-0.4, 1.1).
arma::vec OrdinalFamily::report_shift(const arma::mat& eta) const {
    // eta and every cut-point may move together without changing the model;
    // report eta centred.
    if (num_cat <= 2) return arma::vec{0.0};
    return arma::vec{arma::mean(eta.row(0))};
}

arma::vec OrdinalFamily::aux_values_shifted(const arma::vec& c) const {
    return cuts - c(0);
}

OrdinalSettings read_ordinal_settings(const Rcpp::List& spec) {
    OrdinalSettings s;
    // Three settings are optional, with defaults true, 0 and 1. The other three are read
    // unconditionally.
    s.cut_prior = opt_bool(spec, "cut_prior", true);
    s.cut_anchor = opt_double(spec, "cut_anchor", 0.0);
    s.cut_alpha = opt_double(spec, "cut_alpha", 1.0);
    s.update_cuts = Rcpp::as<bool>(spec["update_cuts"]);
    s.cuts = Rcpp::as<arma::vec>(spec["cuts"]);
    s.num_cat = Rcpp::as<int>(spec["num_cat"]);
    return s;
}

std::unique_ptr<Family> build_ordinal_family(const FamilyArgs& args) {
    const OrdinalSettings s = read_ordinal_settings(args.spec);
    return std::make_unique<OrdinalFamily>(args.y, args.w, binary_link_code(args.link),
                                           s.num_cat, s.cuts, s.update_cuts, s.cut_alpha,
                                           s.cut_anchor, s.cut_prior);
}

}  // namespace sylvanix
