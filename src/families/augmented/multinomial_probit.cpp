/*
 * Fits a multinomial probit with K = num_cat - 1 latent utilities per observation, measured
 * against category 0, which wins only when every utility is negative. before_forest for predictor
 * 0 redraws the utilities in Z by one pass of truncated normals under the precision P. update_aux
 * draws a new covariance, rescales it to trace K, shrinks the residuals Z - eta to match, and
 * refreshes P and the Cholesky factor L. reported_loglik estimates each choice probability from
 * fixed simulated normals E.
 */
#include "families/augmented/multinomial_probit.h"

#include "families/multinom.h"
#include "numeric/truncated_normal.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

namespace {

// The number of utilities, K = J - 1, once J is known to give at least one.
int utilities_of(int num_cat) {
    if (num_cat < 2) {
        Rcpp::stop("the multinomial probit needs at least two categories; `num_cat` is %d.",
                   num_cat);
    }
    return num_cat - 1;
}

}  // namespace

MultinomProbitFamily::MultinomProbitFamily(const arma::vec& y, const arma::vec& w,
                                           int num_cat, double nu, bool update_sigma,
                                           int replicates)
    : ConcreteUnits<MultinomProbitFamily>(y, w, utilities_of(num_cat)),
      num_cat(num_cat),
      nu(nu),
      update_sigma(update_sigma),
      replicates(replicates),
      unit_weights(arma::all(w == 1.0)) {
    // Each replicate is one column of E, so the simulated share needs at least one.
    if (replicates < 1) {
        Rcpp::stop("`spec$replicates` must be at least 1; it is %d.", replicates);
    }
    check_category_codes(y, num_cat);
    const int K = num_predictors;
    Z.set_size(K, y.n_elem);
    // Starting utilities already satisfy each category's constraint: -1 everywhere and +1 at the
    // observed one; category 2 of 4 gives the column (-1, 1, -1).
    Z.fill(-1.0);
    for (arma::uword i = 0; i < y.n_elem; ++i) {
        const int c = static_cast<int>(y[i]);
        if (c > 0) Z(c - 1, i) = 1.0;
    }
    // Sigma starts at the identity, with P and L its inverse and factor.
    Sigma.eye(K, K);
    P.eye(K, K);
    L.eye(K, K);
    E.set_size(K, replicates);
    // E is drawn once here and kept, so reported_loglik never redraws it.
    for (int r = 0; r < replicates; ++r) {
        for (int j = 0; j < K; ++j) E(j, r) = norm_rand();
    }
}

void MultinomProbitFamily::check_eta(const arma::mat& eta) const {
    if (eta.n_rows != static_cast<arma::uword>(num_predictors) ||
        eta.n_cols < static_cast<arma::uword>(num_obs)) {
        block_sums::stop_out_of_bounds();
    }
}

void MultinomProbitFamily::before_forest(int k, const arma::mat& eta) {
    if (k == 0) draw_latent(eta);
}

void MultinomProbitFamily::update_aux(const arma::mat& eta) {
    // With one utility, the covariance stays at 1.
    if (update_sigma && num_predictors >= 2) update_covariance(eta);
}

// Component j given the others is normal with mean
// eta_j - sum_{l != j} P_jl (Z_l - eta_l) / P_jj and variance 1 / (w P_jj),
// truncated so that the observed category keeps the largest utility.
void MultinomProbitFamily::draw_latent(const arma::mat& eta) {
    check_eta(eta);
    const int K = num_predictors;
    for (int i = 0; i < num_obs; ++i) {
        const double* e = eta.colptr(i);
        double* z = Z.colptr(i);
        const double wi = w(i);
        // A weight that is not positive (NaN included) sets the utilities to eta, a zero residual.
        if (!(wi > 0.0)) {
            std::copy(e, e + K, z);
            continue;
        }
        // The utility index of the observed category; -1 for category 0.
        const int c = static_cast<int>(y[i]) - 1;
        for (int j = 0; j < K; ++j) {
            const double* pj = P.colptr(j);
            double s = 0.0;
            for (int l = 0; l < K; ++l) {
                if (l != j) s += pj[l] * (z[l] - e[l]);
            }
            // Normal conditional from the precision. For l < j, z[l] already holds this pass's new
            // value, so components are drawn sequentially.
            const double mean = e[j] - s / pj[j];
            const double sd = std::sqrt(1.0 / (wi * pj[j]));
            double lower = R_NegInf, upper = R_PosInf;
            // Category 0 keeps every utility below 0. The observed utility must exceed 0 and all
            // others. Any other utility must stay below the observed one.
            if (c < 0) {
                upper = 0.0;
            } else if (c == j) {
                lower = 0.0;
                for (int l = 0; l < K; ++l) {
                    if (l != j) lower = std::max(lower, z[l]);
                }
            } else {
                upper = z[c];
            }
            z[j] = mean + sd * truncated_normal_between((lower - mean) / sd,
                                                        (upper - mean) / sd);
        }
    }
}

void MultinomProbitFamily::update_covariance(const arma::mat& eta) {
    check_eta(eta);
    const int K = num_predictors;
    arma::mat S(K, K, arma::fill::eye);
    double total_w = 0.0;
    arma::vec d(K);
    for (int i = 0; i < num_obs; ++i) {
        const double wi = w(i);
        if (wi == 0.0) continue;
        for (int j = 0; j < K; ++j) d[j] = Z(j, i) - eta(j, i);
        // S starts at the identity as prior scale and gains each weighted outer product of
        // residuals.
        S += wi * (d * d.t());
        total_w += wi;
    }
    const double df = nu + total_w;

    // W ~ Wishart(df, S^-1) by the Bartlett decomposition; Sigma* = W^-1
    // is then inverse-Wishart(df, S).
    arma::mat draw;
    arma::mat S_inv, L_S;
    bool ok = arma::inv_sympd(S_inv, S) && arma::chol(L_S, S_inv, "lower");
    if (ok) {
        arma::mat A(K, K, arma::fill::zeros);
        for (int r = 0; r < K; ++r) {
            // Bartlett factor: diagonal square roots of chi-squares on df - r degrees, normals
            // below. L_S A (L_S A)' is then Wishart with scale S^-1.
            A(r, r) = std::sqrt(R::rchisq(df - r));
            for (int c = 0; c < r; ++c) A(r, c) = norm_rand();
        }
        const arma::mat LA = L_S * A;
        ok = arma::inv_sympd(draw, LA * LA.t());
    }
    // If an inverse or factorisation fails, the draw falls back to S / df.
    if (!ok) draw = S / df;

    // Rescaling to mean diagonal 1 fixes the probit's scale; a draw with diagonal (2, 4) has scale
    // 3.
    const double scale = arma::trace(draw) / K;
    // A scale that is not positive and finite leaves Sigma, Z and the factors as they were.
    if (!(scale > 0.0) || !std::isfinite(scale)) return;
    // Symmetrised before factorising, since the inverse can carry rounding asymmetry.
    Sigma = 0.5 * (draw + draw.t()) / scale;
    // The residuals shrink with the covariance, so Z stays a draw around eta
    // under the rescaled Sigma.
    const double root = std::sqrt(scale);
    for (int i = 0; i < num_obs; ++i) {
        for (int j = 0; j < K; ++j) Z(j, i) = (Z(j, i) - eta(j, i)) / root + eta(j, i);
    }
    refresh_factors();
}

void MultinomProbitFamily::refresh_factors() {
    // A general inverse is tried when the positive-definite one fails; only when both fail does it
    // stop. A failed Cholesky resets L to the identity, which reported_loglik then uses.
    if (!arma::inv_sympd(P, Sigma) && !arma::inv(P, Sigma)) {
        Rcpp::stop("inv(): matrix is singular");
    }
    if (!arma::chol(L, Sigma, "lower")) L.eye(num_predictors, num_predictors);
}

std::vector<std::string> MultinomProbitFamily::aux_names() const {
    std::vector<std::string> names;
    const int K = num_predictors;
    // With one utility, Sigma is fixed and nothing is reported.
    if (K < 2) return names;
    for (int r = 0; r < K; ++r) {
        for (int c = 0; c <= r; ++c) {
            // Lower triangle row by row, with 1-based indices: sigma21 is Sigma(1, 0).
            names.push_back("sigma" + std::to_string(r + 1) + std::to_string(c + 1));
        }
    }
    return names;
}

arma::vec MultinomProbitFamily::aux_values() const {
    const int K = num_predictors;
    if (K < 2) return arma::vec();
    arma::vec out(K * (K + 1) / 2);
    arma::uword pos = 0;
    for (int r = 0; r < K; ++r) {
        for (int c = 0; c <= r; ++c) out[pos++] = Sigma(r, c);
    }
    return out;
}

void MultinomProbitFamily::set_aux(const arma::vec& v) {
    const int K = num_predictors;
    // A vector of the wrong length is ignored. Otherwise it is read in aux_values order and
    // mirrored.
    if (K < 2 || v.n_elem != static_cast<arma::uword>(K * (K + 1) / 2)) return;
    arma::uword pos = 0;
    for (int r = 0; r < K; ++r) {
        for (int c = 0; c <= r; ++c) Sigma(r, c) = Sigma(c, r) = v[pos++];
    }
    refresh_factors();
}

// Share of R simulated utility vectors around eta_i (with the fixed normals
// E, so the value is a deterministic function of eta and Sigma) whose winner
// is the observed category; an unseen category counts half a replicate so
// that the logarithm stays finite.
double MultinomProbitFamily::reported_loglik(const arma::mat& eta) const {
    check_eta(eta);
    const int K = num_predictors;
    // L E turns the fixed standard normals into draws with covariance Sigma.
    const arma::mat LE = L * E;
    double total = 0.0;
    for (int i = 0; i < num_obs; ++i) {
        const double wi = w(i);
        if (wi == 0.0) continue;
        const double* e = eta.colptr(i);
        const int observed = static_cast<int>(y[i]) - 1;
        int count = 0;
        for (int r = 0; r < replicates; ++r) {
            const double* le = LE.colptr(r);
            // Category 0 starts as the winner at utility 0. Ties replace the best, so they go to
            // the higher category.
            double best = 0.0;
            int winner = -1;
            for (int j = 0; j < K; ++j) {
                const double u = e[j] + le[j];
                if (u >= best) {
                    best = u;
                    winner = j;
                }
            }
            if (winner == observed) ++count;
        }
        // e.g. 0 hits in 100 replicates scores log(0.005) rather than log 0.
        const double hits = count > 0 ? count : 0.5;
        total += wi * std::log(hits / replicates);
    }
    return total;
}

std::unique_ptr<Family> build_mnp_family(const FamilyArgs& args) {
    const int replicates = Rcpp::as<int>(args.spec["replicates"]);
    const bool update_sigma = Rcpp::as<bool>(args.spec["update_sigma"]);
    const double nu = Rcpp::as<double>(args.spec["nu"]);
    const int num_cat = Rcpp::as<int>(args.spec["num_cat"]);
    return std::make_unique<MultinomProbitFamily>(args.y, args.w, num_cat, nu,
                                                  update_sigma, replicates);
}

}  // namespace sylvanix
