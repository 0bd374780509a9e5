/*
 * Tweedie log-likelihood for 1 < p < 2, split into the eta-dependent part (logdens_unit, score,
 * information) and a predictor-free series term per positive response. The series is summed
 * outward from its largest term. Its coefficients depend only on alpha = (2 - p)/(p - 1) and are
 * cached in series_table, which set_power rebuilds whenever the power changes. update_aux
 * slice-samples phi and then the power, then calls refresh_eta_free so the cached series terms
 * follow both.
 */
#include "families/tweedie.h"

#include "families/positive_aux.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

namespace {

// The table starts with the coefficients for j = 1 ... 64.
constexpr int kTableSize = 64;
// Beyond this index the coefficients are computed directly instead of cached,
// so that an extreme response cannot grow the table without bound.
constexpr long kTableCap = 1L << 16;

// Caps on the peak search and on the upward sum, so a flat or non-finite term sequence cannot loop
// without end.
constexpr int kPeakSteps = 4095;
constexpr int kUpperTerms = 99999;
// Terms more than 37 log units below the peak add under exp(-37), about 8.5e-17, relative to a sum
// that is at least 1, so the sums stop there.
constexpr double kCutoff = -37.0;

// -lgamma(j + 1) - lgamma(j * alpha), the j-th series coefficient.
double tweedie_series_coef(long j, double alpha) {
    const double jd = static_cast<double>(j);
    return -R::lgammafn(jd + 1.0) - R::lgammafn(jd * alpha);
}

// log sum_j W_j - log y, the series part of the log density at y > 0 (0 for
// y <= 0), with coef(j) the j-th coefficient for this alpha.
template <class Coef>
double tweedie_series(double y, double log_y, double phi, double p,
                      double alpha, const Coef& coef) {
    if (y <= 0.0) return 0.0;
    // h is the j-independent part of log W_j, so log W_j = j h + coef(j).
    const double h = alpha * log_y - (alpha + 1.0) * std::log(phi) -
                     std::log(2.0 - p) - alpha * std::log(p - 1.0);
    auto t = [&](long j) { return static_cast<double>(j) * h + coef(j); };

    // Start near the mode y^(2-p) / ((2-p) phi) of the terms.
    const double c = (h - alpha * std::log(alpha)) / (alpha + 1.0);
    long j = 1;
    if (c > 0.0 && std::isfinite(c)) {
        j = std::max(1L, static_cast<long>(std::floor(std::exp(std::min(c, 18.0)))));
    }
    double tj = t(j);
    bool moved_up = false;
    // Climbs while the next term is larger. Only if no step up happened does it walk down, never
    // below j = 1.
    for (int s = 0; s < kPeakSteps; ++s) {
        const double next = t(j + 1);
        if (!(next > tj)) break;
        ++j;
        tj = next;
        moved_up = true;
    }
    if (!moved_up) {
        for (int s = 0; s < kPeakSteps && j > 1; ++s) {
            const double prev = t(j - 1);
            if (!(prev > tj)) break;
            --j;
            tj = prev;
        }
    }
    const double peak = tj;
    if (!std::isfinite(peak)) return R_NegInf;

    // The peak term contributes exp(0) = 1, so the sum is at least 1 and the log never sees 0.
    double sum = 1.0;
    for (long k = j + 1, n = 0; n < kUpperTerms; ++k, ++n) {
        const double d = t(k) - peak;
        if (!(d > kCutoff)) break;
        sum += std::exp(d);
    }
    // Sums downward from the peak until terms fall below the cutoff or j reaches 1.
    for (long k = j - 1; k >= 1; --k) {
        const double d = t(k) - peak;
        if (!(d > kCutoff)) break;
        sum += std::exp(d);
    }
    // Log-sum-exp: log(sum) + peak is log sum_j W_j, and log y is subtracted to give the series
    // part of the density.
    return std::log(sum) + peak - log_y;
}

}  // namespace

TweedieFamily::TweedieFamily(const arma::vec& y, const arma::vec& w,
                             double phi, double power, double phi_prior_shape,
                             double phi_prior_rate, bool update_phi,
                             bool update_power)
    : Concrete<TweedieFamily>(y, w, 1),
      phi(phi),
      power(power),
      phi_prior_shape(phi_prior_shape),
      phi_prior_rate(phi_prior_rate),
      update_phi(update_phi),
      update_power(update_power),
      alpha(0.0),
      log_y(y.n_elem, arma::fill::zeros) {
    for (arma::uword i = 0; i < y.n_elem; ++i) {
        if (y[i] > 0.0) log_y[i] = std::log(y[i]);
    }
    set_power(power);
}

void TweedieFamily::set_power(double p) {
    power = p;
    // For p = 1.5, alpha = 1; alpha grows without bound as p falls toward 1.
    alpha = (2.0 - p) / (p - 1.0);
    // Resizing to 64 and rewriting every entry drops any coefficients grown for the previous
    // alpha.
    series_table.resize(kTableSize);
    for (int j = 1; j <= kTableSize; ++j) {
        series_table[j - 1] = tweedie_series_coef(j, alpha);
    }
}

double TweedieFamily::table_coef(long j) const {
    // Indices past the cap are computed on each call, so the table never exceeds 65536 entries.
    if (j > kTableCap) return tweedie_series_coef(j, alpha);
    const long have = static_cast<long>(series_table.size());
    if (j > have) {
        // Grows to twice the requested index, capped. With 64 cached, a request for j = 100 fills
        // entries up to 200.
        const long grow = std::min(kTableCap, 2 * j);
        series_table.resize(grow);
        for (long k = have + 1; k <= grow; ++k) {
            series_table[k - 1] = tweedie_series_coef(k, alpha);
        }
    }
    return series_table[j - 1];
}

double TweedieFamily::series_term(int i, double phi_, double p_,
                                  bool cached) const {
    // The cached path uses the member alpha, so it is only right when p_ equals the current power.
    if (cached) {
        return tweedie_series(y(i), log_y(i), phi_, p_, alpha,
                              [this](long j) { return table_coef(j); });
    }
    // The uncached path derives alpha from p_, so trial powers leave series_table untouched.
    const double a = (2.0 - p_) / (p_ - 1.0);
    return tweedie_series(y(i), log_y(i), phi_, p_, a,
                          [a](long j) { return tweedie_series_coef(j, a); });
}

double TweedieFamily::logdens_unit(int i, const double* row) const {
    const double p = power;
    // With mu = exp(eta): (y mu^(1-p)/(1-p) - mu^(2-p)/(2-p))/phi. The series part lives in
    // eta_free.
    return (y(i) * std::exp((1.0 - p) * row[0]) / (1.0 - p) -
            std::exp((2.0 - p) * row[0]) / (2.0 - p)) / phi;
}

arma::vec TweedieFamily::compute_eta_free() const {
    arma::vec out(num_obs);
    for (int i = 0; i < num_obs; ++i) out[i] = series_term(i, phi, power, true);
    return out;
}

double TweedieFamily::dlogdens_unit(int i, const double* row, int) const {
    const double p = power;
    // Derivative of the line above with respect to eta.
    return (y(i) * std::exp((1.0 - p) * row[0]) - std::exp((2.0 - p) * row[0])) / phi;
}

double TweedieFamily::info_unit(int i, const double* row, int) const {
    const double p = power;
    // Minus the second derivative. Both terms are non-negative for 1 < p < 2 and y >= 0.
    return ((p - 1.0) * y(i) * std::exp((1.0 - p) * row[0]) +
            (2.0 - p) * std::exp((2.0 - p) * row[0])) / phi;
}

void TweedieFamily::score_info_unit(int i, const double* row, int,
                                    double* score, double* info) const {
    const double p = power;
    const double a = y(i) * std::exp((1.0 - p) * row[0]);
    const double b = std::exp((2.0 - p) * row[0]);
    *score = (a - b) / phi;
    *info = ((p - 1.0) * a + (2.0 - p) * b) / phi;
}

// Full weighted log-likelihood, series part included, at trial phi_ and p_. It gives up with -Inf
// as soon as one series term is not finite.
double TweedieFamily::weighted_loglik(const arma::mat& eta, double phi_,
                                      double p_, bool cached) const {
    const arma::subview_row<double> eta0 = eta.row(0);
    double out = 0.0;
    for (int i = 0; i < num_obs; ++i) {
        if (w[i] == 0.0) continue;
        const double s = series_term(i, phi_, p_, cached);
        if (!std::isfinite(s)) return R_NegInf;
        const double e = eta0(i);
        out += w[i] * (s + (y[i] * std::exp((1.0 - p_) * e) / (1.0 - p_) -
                            std::exp((2.0 - p_) * e) / (2.0 - p_)) / phi_);
    }
    return out;
}

void TweedieFamily::update_aux(const arma::mat& eta) {
    if (!update_phi && !update_power) return;
    if (update_phi) {
        // phi is sampled first with the cached table, which is still valid because the power has
        // not changed yet.
        auto loglik = [&](double ph) { return weighted_loglik(eta, ph, power, true); };
        // Slice-samples log(phi) within -10 ... 20 under its Gamma prior and maps the result back
        // with exp.
        phi = std::exp(slice_log_positive(phi, phi_prior_shape, phi_prior_rate, loglik,
                                          0.5, -10.0, 20.0));
    }
    if (update_power) {
        // Uniform prior on p, sampled on the logit scale of p - 1.
        auto target = [&](double v) {
            // p = 1 + expit(v) stays inside (1, 2). The limits -6 and 6 passed below keep p within
            // roughly 1.0025 to 1.9975.
            const double p = 1.0 + 1.0 / (1.0 + std::exp(-v));
            if (!(p > 1.0 && p < 2.0)) return R_NegInf;
            // log((p - 1)(2 - p)) is log dp/dv, the Jacobian that turns the uniform prior on p
            // into a density on v. Each trial power uses the uncached series.
            return std::log((p - 1.0) * (2.0 - p)) + weighted_loglik(eta, phi, p, false);
        };
        const double v = slice_sampler(std::log((power - 1.0) / (2.0 - power)),
                                       target, 0.5, -6.0, 6.0, 100);
        // set_power rebuilds the table for the accepted power before eta_free is refreshed.
        set_power(1.0 + 1.0 / (1.0 + std::exp(-v)));
    }
    // Refreshes the predictor-free parts, since they depend on both phi and the power.
    refresh_eta_free();
}

std::vector<std::string> TweedieFamily::aux_names() const {
    return {"phi", "power"};
}

arma::vec TweedieFamily::aux_values() const { return arma::vec{phi, power}; }

void TweedieFamily::set_aux(const arma::vec& v) {
    // Vectors shorter than two are ignored. The table is rebuilt only when the power actually
    // changes.
    if (v.n_elem < 2) return;
    phi = v[0];
    if (!(v[1] == power)) set_power(v[1]);
    refresh_eta_free();
}

std::unique_ptr<Family> build_tweedie_family(const FamilyArgs& args) {
    const bool update_power = Rcpp::as<bool>(args.spec["update_power"]);
    const bool update_phi = Rcpp::as<bool>(args.spec["update_phi"]);
    const double rate = Rcpp::as<double>(args.spec["phi_prior_rate"]);
    const double shape = Rcpp::as<double>(args.spec["phi_prior_shape"]);
    const double power = Rcpp::as<double>(args.spec["power"]);
    const double phi = Rcpp::as<double>(args.spec["phi"]);
    return std::make_unique<TweedieFamily>(args.y, args.w, phi, power, shape, rate,
                                                update_phi, update_power);
}

}  // namespace sylvanix
