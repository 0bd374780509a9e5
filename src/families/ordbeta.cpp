/*
 * Ordered beta response on [0, 1]. With linear predictor eta and cut-points cut1 < cut2, y <= 0
 * and y >= 1 are discrete outcomes whose log probabilities come from eta shifted by the
 * cut-points, and an interior y adds a beta kernel with precision phi to its band probability.
 * ordbeta_log_prob serves both the unit density and the cut-point target. update_aux redraws cut1
 * and then cut2 by slice sampling, then phi from the interior observations, and finally rebuilds
 * the digamma and trigamma tables and the eta-free terms, which depend on phi.
 */
#include "families/ordbeta.h"

#include "families/beta.h"
#include "families/make_family.h"
#include "families/positive_aux.h"
#include "families/ordinal.h"
#include "numeric/helpers.h"

#include <cmath>

namespace sylvanix {

// y at or below 0 is the low outcome and y at or above 1 the high one; any value in between is the
// middle band, so cut_log_target can pass 0.5 to stand for it.
double ordbeta_log_prob(double yi, double eta, double k1, double k2) {
    if (yi <= 0.0) return log_expit(-(eta - k1));
    if (yi >= 1.0) return log_expit(eta - k2);
    return log_cdf_diff(eta - k2, eta - k1, 0);
}

OrdBetaFamily::OrdBetaFamily(const arma::vec& y, const arma::vec& w,
                             double cut1, double cut2, double phi,
                             double phi_prior_shape, double phi_prior_rate,
                             bool update_phi, double cut_alpha,
                             double cut_anchor, bool cut_prior)
    : Concrete<OrdBetaFamily>(y, w, 1),
      cut1(cut1),
      cut2(cut2),
      phi(phi),
      phi_prior_shape(phi_prior_shape),
      phi_prior_rate(phi_prior_rate),
      update_phi(update_phi),
      table_step(kBetaTableStep),
      table_phi(phi),
      cut_alpha(cut_alpha),
      cut_anchor(cut_anchor),
      cut_prior(cut_prior) {
    // The logs of y are computed once here, and rebuild_tables builds the tables for the starting
    // phi before any score is requested.
    beta_response_logs(y, true, log_y, log1m_y, logit_y);
    rebuild_tables();
}

// table_phi records the phi the tables were built for, and set_aux compares against it.
void OrdBetaFamily::rebuild_tables() {
    build_beta_tables(phi, digamma_table, trigamma_table);
    table_phi = phi;
}

double OrdBetaFamily::logdens_unit(int i, const double* row) const {
    const double yi = y(i);
    const double lp = ordbeta_log_prob(yi, row[0], cut1, cut2);
    // Boundary outcomes have no beta part.
    if (yi <= 0.0 || yi >= 1.0) return lp;
    return lp + beta_log_kernel(row[0], phi, log_y(i), log1m_y(i));
}

// Only interior responses have eta-free terms and the boundaries get 0. These terms depend on phi,
// so a change of phi needs a refresh.
arma::vec OrdBetaFamily::compute_eta_free() const {
    arma::vec out(num_obs, arma::fill::zeros);
    const double lg_phi = R::lgammafn(phi);
    for (int i = 0; i < num_obs; ++i) {
        if (y[i] > 0.0 && y[i] < 1.0) out[i] = lg_phi - log_y[i] - log1m_y[i];
    }
    return out;
}

void OrdBetaFamily::score_info_unit(int i, const double* row, int k,
                                    double* score, double* info) const {
    const double yi = y(i);
    const double eta = row[0];
    // Boundary outcomes take their score and information from their own log probability alone, for
    // example -expit(eta - cut1) for the low one.
    if (yi <= 0.0) {
        *score = -expit(eta - cut1);
        *info = link_pdf(eta - cut1, 0);
        return;
    }
    if (yi >= 1.0) {
        *score = 1.0 - expit(eta - cut2);
        *info = link_pdf(eta - cut2, 0);
        return;
    }
    const double P = std::exp(ordbeta_log_prob(yi, eta, cut1, cut2));
    // A band probability that underflows, is not finite or is NaN goes to the numeric path instead
    // of being divided by.
    if (!(P > 1e-300) || !std::isfinite(P)) {
        score_info_numeric(i, row, k, score, info);
        return;
    }
    const double g = expit(eta - cut1), h = expit(eta - cut2);
    const double t = link_pdf(eta - cut1, 0), v = link_pdf(eta - cut2, 0);
    const double delta = t - v;
    // A is P'/P with P' = t - v. B is (P'^2 - P P'')/P^2 with P'' = t (1 - 2g) - v (1 - 2h), the
    // negative second derivative of log P.
    const double A = delta / P;
    const double B = (delta * delta + P * (v * (1.0 - 2.0 * h) - t * (1.0 - 2.0 * g))) / (P * P);
    // The beta part adds d (logit y - D) to the score and d^2 T to the information, with D and T
    // read from the tables for phi.
    const double d = beta_mean_slope(eta, phi);
    double D, T;
    beta_psi_terms(eta, phi, digamma_table, trigamma_table, table_step, &D, &T);
    *score = A + d * (logit_y(i) - D);
    *info = B + d * d * T;
}

double OrdBetaFamily::dlogdens_unit(int i, const double* row, int k) const {
    double s, h;
    score_info_unit(i, row, k, &s, &h);
    return s;
}

double OrdBetaFamily::info_unit(int i, const double* row, int k) const {
    double s, h;
    score_info_unit(i, row, k, &s, &h);
    return h;
}

double OrdBetaFamily::cut_log_target(double k1, double k2,
                                     const arma::subview_row<double>& eta) const {
    double out = 0.0;
    if (cut_prior) {
        // Dirichlet(cut_alpha) on the three outcome probabilities at the
        // anchor, with the Jacobian of the map to the cut-points.
        const double c = cut_anchor;
        out += link_log_pdf(k1 - c, 0) + link_log_pdf(k2 - c, 0);
        // With cut_alpha = 1 this term's coefficient is zero, so it is skipped; 0.5 stands for the
        // middle band.
        if (cut_alpha != 1.0) {
            out += (cut_alpha - 1.0) * (ordbeta_log_prob(0.0, c, k1, k2) +
                                        ordbeta_log_prob(0.5, c, k1, k2) +
                                        ordbeta_log_prob(1.0, c, k1, k2));
        }
    }
    // Weighted sum over observations, skipping zero weights.
    for (int i = 0; i < num_obs; ++i) {
        if (w[i] == 0.0) continue;
        out += w[i] * ordbeta_log_prob(y[i], eta(i), k1, k2);
    }
    return out;
}

void OrdBetaFamily::update_aux(const arma::mat& eta) {
    const arma::subview_row<double> eta0 = eta.row(0);
    // cut1 is drawn with cut2 fixed. The target is -infinity at or above cut2 and the upper bound
    // is cut2, so the draw keeps cut1 < cut2.
    cut1 = slice_sampler(
        cut1, [&](double x) { return x < cut2 ? cut_log_target(x, cut2, eta0) : R_NegInf; },
        0.5, -30.0, cut2, 100);
    // cut2 then uses the new cut1 as its lower bound, which keeps the order.
    cut2 = slice_sampler(
        cut2, [&](double x) { return x > cut1 ? cut_log_target(cut1, x, eta0) : R_NegInf; },
        0.5, cut1, 30.0, 100);
    if (update_phi) {
        // Only interior responses with nonzero weight depend on phi.
        std::vector<int> obs;
        for (int i = 0; i < num_obs; ++i) {
            if (w[i] != 0.0 && y[i] > 0.0 && y[i] < 1.0) obs.push_back(i);
        }
        phi = update_beta_phi(phi, phi_prior_shape, phi_prior_rate, obs, w, eta0,
                              log_y, log1m_y);
    }
    // The tables and eta-free terms are rebuilt even when phi was not redrawn.
    rebuild_tables();
    refresh_eta_free();
}

std::vector<std::string> OrdBetaFamily::aux_names() const {
    return {"cut1", "cut2", "phi"};
}

arma::vec OrdBetaFamily::aux_values() const { return arma::vec{cut1, cut2, phi}; }

void OrdBetaFamily::set_aux(const arma::vec& v) {
    // Any input other than exactly three values is ignored.
    if (v.n_elem != 3) return;
    cut1 = v[0];
    cut2 = v[1];
    phi = v[2];
    // The tables are rebuilt only when phi differs from the one they were built for; a NaN phi
    // also compares unequal.
    if (!(phi == table_phi)) rebuild_tables();
    refresh_eta_free();
}

std::unique_ptr<Family> build_ordbeta_family(const FamilyArgs& args) {
    // Defaults: cut prior on, anchor 0 and cut_alpha 1. cut1 and cut2 are required keys.
    const bool cut_prior = opt_bool(args.spec, "cut_prior", true);
    const double cut_anchor = opt_double(args.spec, "cut_anchor", 0.0);
    const double cut_alpha = opt_double(args.spec, "cut_alpha", 1.0);
    const PositiveAuxKeys k = read_positive_aux(args.spec, "phi");
    const double cut2 = Rcpp::as<double>(args.spec["cut2"]);
    const double cut1 = Rcpp::as<double>(args.spec["cut1"]);
    return std::make_unique<OrdBetaFamily>(args.y, args.w, cut1, cut2, k.value,
                                           k.prior_shape, k.prior_rate, k.update,
                                           cut_alpha, cut_anchor, cut_prior);
}

}  // namespace sylvanix
