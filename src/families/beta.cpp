/*
 * Computes the beta log density in mean-precision form (shapes expit(eta)*phi and
 * expit(-eta)*phi), its score and information in eta, and a slice-sampled update of phi. Digamma
 * and trigamma terms are tabulated over eta in (-8, 8) for the current phi and linearly
 * interpolated, with direct evaluation elsewhere. The tables and the phi-only terms from
 * compute_eta_free depend on phi, so update_aux and set_aux rebuild both after phi changes.
 */
#include "families/beta.h"

#include "families/positive_aux.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

namespace {

// Both shares are taken from expit so that the smaller one keeps its
// relative accuracy when |eta| is large.
void beta_shapes(double eta, double phi, double* a, double* b) {
    *a = expit(eta) * phi;
    *b = expit(-eta) * phi;
}

// D is the digamma difference and T the trigamma sum of the two shapes; both enter the score and
// information.
void direct_psi_terms(double eta, double phi, double* D, double* T) {
    double a, b;
    beta_shapes(eta, phi, &a, &b);
    *D = R::digamma(a) - R::digamma(b);
    *T = R::trigamma(a) + R::trigamma(b);
}

}  // namespace

void build_beta_tables(double phi, arma::vec& digamma_table,
                       arma::vec& trigamma_table) {
    digamma_table.set_size(kBetaTableSize);
    trigamma_table.set_size(kBetaTableSize);
    for (int k = 0; k < kBetaTableSize; ++k) {
        // Entry k holds the terms at eta = -8 + k*kBetaTableStep.
        direct_psi_terms(-8.0 + k * kBetaTableStep, phi, &digamma_table[k],
                         &trigamma_table[k]);
    }
}

void beta_psi_terms(double eta, double phi, const arma::vec& digamma_table,
                    const arma::vec& trigamma_table, double table_step,
                    double* D, double* T) {
    // The negated test sends NaN as well as out-of-range eta to direct evaluation.
    if (!(eta > -8.0 && eta < 8.0)) {
        direct_psi_terms(eta, phi, D, T);
        return;
    }
    const double t = (eta + 8.0) / table_step;
    // Capping k keeps k + 1 inside the table when t lands on or past the last grid point.
    const int k = std::min(static_cast<int>(std::floor(t)), kBetaTableSize - 2);
    const double frac = t - k;
    *D = digamma_table[k] + (digamma_table[k + 1] - digamma_table[k]) * frac;
    *T = trigamma_table[k] + (trigamma_table[k + 1] - trigamma_table[k]) * frac;
}

double beta_log_kernel(double eta, double phi, double log_y, double log1m_y) {
    double a, b;
    beta_shapes(eta, phi, &a, &b);
    // The kernel leaves out lgamma(phi) and -log y - log(1-y); compute_eta_free supplies those,
    // and update_beta_phi adds them back.
    double out = a * log_y + b * log1m_y;
    // lgamma(x) ~ -log(x) for tiny x, and log(a) = log(phi) + log(mu)
    out += a > 1e-10 ? -R::lgammafn(a) : std::log(phi) + log_expit(eta);
    out += b > 1e-10 ? -R::lgammafn(b) : std::log(phi) + log_expit(-eta);
    return out;
}

double beta_mean_slope(double eta, double phi) {
    // phi * expit(eta) * expit(-eta), written with exp(-|eta|) so it cannot overflow; at eta = 0
    // it is phi/4.
    const double e = std::exp(-std::fabs(eta));
    return phi * e / ((1.0 + e) * (1.0 + e));
}

void beta_response_logs(const arma::vec& y, bool interior_only, arma::vec& log_y,
                        arma::vec& log1m_y, arma::vec& logit_y) {
    const arma::uword n = y.n_elem;
    log_y.zeros(n);
    log1m_y.zeros(n);
    for (arma::uword i = 0; i < n; ++i) {
        // With interior_only, responses on or outside the bounds keep zero logs.
        if (interior_only && !(y[i] > 0.0 && y[i] < 1.0)) continue;
        log_y[i] = std::log(y[i]);
        log1m_y[i] = std::log1p(-y[i]);
    }
    logit_y = log_y - log1m_y;
}

double update_beta_phi(double phi, double prior_shape, double prior_rate,
                       const std::vector<int>& obs, const arma::vec& w,
                       const arma::subview_row<double>& eta,
                       const arma::vec& log_y, const arma::vec& log1m_y) {
    // Full weighted log likelihood at precision ph over the given observations, including the
    // lgamma(phi) term the kernel omits.
    auto loglik = [&](double ph) {
        const double lg_phi = R::lgammafn(ph);
        double out = 0.0;
        for (const int i : obs) {
            out += w[i] * (beta_log_kernel(eta(i), ph, log_y[i], log1m_y[i]) -
                           log_y[i] - log1m_y[i] + lg_phi);
        }
        return out;
    };
    return std::exp(
        slice_log_positive(phi, prior_shape, prior_rate, loglik, 0.5, -10.0, 15.0));
}

BetaFamily::BetaFamily(const arma::vec& y, const arma::vec& w, double phi,
                       double phi_prior_shape, double phi_prior_rate,
                       bool update_phi)
    : Concrete<BetaFamily>(y, w, 1),
      phi(phi),
      phi_prior_shape(phi_prior_shape),
      phi_prior_rate(phi_prior_rate),
      update_phi(update_phi),
      table_step(kBetaTableStep),
      table_phi(phi) {
    beta_response_logs(y, false, log_y, log1m_y, logit_y);
    rebuild_tables();
}

void BetaFamily::rebuild_tables() {
    build_beta_tables(phi, digamma_table, trigamma_table);
    table_phi = phi;
}

double BetaFamily::logdens_unit(int i, const double* row) const {
    return beta_log_kernel(row[0], phi, log_y(i), log1m_y(i));
}

arma::vec BetaFamily::compute_eta_free() const {
    return R::lgammafn(phi) - log_y - log1m_y;
}

void BetaFamily::score_info_unit(int i, const double* row, int k,
                                 double* score, double* info) const {
    const double d = beta_mean_slope(row[0], phi);
    // When the slope underflows to 0 (very large |eta|) or is NaN, the analytic form would vanish,
    // so finite differences are used.
    if (!(d > 0.0)) {
        score_info_numeric(i, row, k, score, info);
        return;
    }
    double D, T;
    // With da/deta = d and db/deta = -d, the score is (logit y - D) * d and the information d * d
    // * T.
    beta_psi_terms(row[0], phi, digamma_table, trigamma_table, table_step, &D, &T);
    *score = (logit_y(i) - D) * d;
    *info = d * d * T;
}

double BetaFamily::dlogdens_unit(int i, const double* row, int k) const {
    double s, h;
    // Both quantities are computed; each single-value accessor discards one.
    score_info_unit(i, row, k, &s, &h);
    return s;
}

double BetaFamily::info_unit(int i, const double* row, int k) const {
    double s, h;
    score_info_unit(i, row, k, &s, &h);
    return h;
}

void BetaFamily::update_aux(const arma::mat& eta) {
    if (!update_phi) return;
    const arma::subview_row<double> eta0 = eta.row(0);
    std::vector<int> obs;
    // Zero-weight observations are left out of the phi likelihood.
    for (int i = 0; i < num_obs; ++i) {
        if (w[i] != 0.0) obs.push_back(i);
    }
    phi = update_beta_phi(phi, phi_prior_shape, phi_prior_rate, obs, w, eta0,
                          log_y, log1m_y);
    // Tables are rebuilt before the eta-free terms are refreshed, so both reflect the new phi.
    rebuild_tables();
    refresh_eta_free();
}

std::vector<std::string> BetaFamily::aux_names() const { return {"phi"}; }

arma::vec BetaFamily::aux_values() const { return arma::vec{phi}; }

void BetaFamily::set_aux(const arma::vec& v) {
    if (v.n_elem == 0) return;
    phi = v[0];
    // Tables are rebuilt only when phi differs from the tabulated value; a NaN phi always differs.
    // The eta-free terms are refreshed either way.
    if (!(phi == table_phi)) rebuild_tables();
    refresh_eta_free();
}

std::unique_ptr<Family> build_beta_family(const FamilyArgs& args) {
    const PositiveAuxKeys k = read_positive_aux(args.spec, "phi");
    return std::make_unique<BetaFamily>(args.y, args.w, k.value, k.prior_shape,
                                        k.prior_rate, k.update);
}

}  // namespace sylvanix
