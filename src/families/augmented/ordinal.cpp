/*
 * Draws the latent value of each ordinal observation inside its category's interval at the current
 * cut-points, and seeds starting values from the midpoints of those intervals. The base update_aux
 * redraws the cut-points before calling draw_latent, so every draw sees the new cut-points. The
 * category codes live in the held plain family, while y here holds the latent values.
 */
#include "families/augmented/ordinal.h"

#include "numeric/polya_gamma.h"
#include "numeric/truncated_normal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace sylvanix {

namespace {

// log sqrt(2 pi), the constant of the standard normal log density.
constexpr double kLogRootTwoPi = 0.9189385332046728;
// The largest double below 1: a uniform of 1 would make the exponential's
// inversion infinite.
constexpr double kBelowOne = 0.9999999999999998;

// Starting latent values: the middle of each category's interval, the open
// ends replaced by the nearest cut-point moved out by `margin`.
template <class Base>
arma::vec interval_midpoints(const Base& f, double margin) {
    // With cuts (-1, 1) and margin 2, categories 0, 1 and 2 get (-3, -1), (-1, 1) and (1, 3), so
    // their midpoints are -2, 0 and 2.
    arma::vec mid(f.num_obs);
    for (int i = 0; i < f.num_obs; ++i) {
        double lo, hi;
        f.category_bounds(i, margin, &lo, &hi);
        mid[i] = 0.5 * (lo + hi);
    }
    return mid;
}

}  // namespace

// ---- logit ---------------------------------------------------------------

OrdinalLogitAugmentedFamily::OrdinalLogitAugmentedFamily(const arma::vec& codes,
                                                         const arma::vec& w,
                                                         const OrdinalSettings& s)
    : OrdinalAugmentedBase<OrdinalLogitAugmentedFamily>(codes, w, 0, s),
      omega(codes.n_elem, arma::fill::value(0.5)) {
    // Overwriting y is safe because category_bounds reads the codes from observed->y.
    y = interval_midpoints(*this, 2.0);
}

// The precision from the previous utility, then the utility from the new
// precision, both at the cut-points just drawn.
void OrdinalLogitAugmentedFamily::draw_latent(const arma::mat& eta) {
    const arma::uword K = eta.n_rows;
    const double* e = eta.memptr();
    for (int i = 0; i < num_obs; ++i) {
        const double x = e[i * K];
        // The Polya-Gamma draw depends only on the size of the residual, and the floor keeps sd
        // finite.
        omega[i] = std::max(1e-10, rpg(2.0, std::fabs(y[i] - x)));
        const double sd = 1.0 / std::sqrt(omega[i]);
        double lo, hi;
        category_bounds(i, 0.0, &lo, &hi);
        // The bounds are standardized by sd and the draw is scaled back, so y stays in (lo, hi);
        // an infinite bound stays infinite.
        y[i] = x + sd * truncated_normal_between((lo - x) / sd, (hi - x) / sd);
    }
}

// ---- probit --------------------------------------------------------------

OrdinalProbitAugmentedFamily::OrdinalProbitAugmentedFamily(const arma::vec& codes,
                                                           const arma::vec& w,
                                                           const OrdinalSettings& s)
    : OrdinalAugmentedBase<OrdinalProbitAugmentedFamily>(codes, w, 1, s) {
    y = interval_midpoints(*this, 2.0);
}

// Only the normal constant is free of eta here, identical for every observation.
arma::vec OrdinalProbitAugmentedFamily::compute_eta_free() const {
    return arma::vec(num_obs, arma::fill::value(-kLogRootTwoPi));
}

void OrdinalProbitAugmentedFamily::draw_latent(const arma::mat& eta) {
    const arma::uword K = eta.n_rows;
    const double* e = eta.memptr();
    for (int i = 0; i < num_obs; ++i) {
        const double x = e[i * K];
        double lo, hi;
        category_bounds(i, 0.0, &lo, &hi);
        // The error has unit variance, so the bounds are only shifted by x.
        y[i] = x + truncated_normal_between(lo - x, hi - x);
    }
}

// ---- complementary log-log -----------------------------------------------

OrdinalCloglogAugmentedFamily::OrdinalCloglogAugmentedFamily(const arma::vec& codes,
                                                             const arma::vec& w,
                                                             const OrdinalSettings& s)
    : OrdinalAugmentedBase<OrdinalCloglogAugmentedFamily>(codes, w, 2, s) {
    // On this family's scale the latent value is the time T = e^z, so the midpoints are
    // exponentiated.
    y = arma::exp(interval_midpoints(*this, 1.0));
}

// On the rate scale x = T e^-eta is a standard exponential truncated to
// (e^(lower - eta), e^(upper - eta)], drawn by inverting its distribution
// function.
void OrdinalCloglogAugmentedFamily::draw_latent(const arma::mat& eta) {
    const arma::uword K = eta.n_rows;
    const double* e = eta.memptr();
    for (int i = 0; i < num_obs; ++i) {
        const double x0 = e[i * K];
        double lo, hi;
        category_bounds(i, 0.0, &lo, &hi);
        // The lowest category has no lower cut-point, so its interval starts at zero.
        const double a = std::isfinite(lo) ? std::exp(lo - x0) : 0.0;
        // The top category has no upper cut-point, so its interval is unbounded.
        const double width = std::isfinite(hi) ? std::exp(hi - x0) - a : R_PosInf;
        double u = unif_rand();
        if (u >= 1.0) u = kBelowOne;
        // Both branches map u in [0, 1) into [a, a + width); for example a = 0.5, width = 1, u =
        // 0.5 gives x = 0.5 - log(1 - 0.5 (1 - e^-1)) ≈ 0.880.
        const double x = std::isinf(width) ? a - std::log1p(-u)
                                           : a - std::log1p(u * std::expm1(-width));
        // This converts the draw back from the rate scale to the time scale.
        const double t = std::exp(x0) * x;
        // If T underflows to zero or overflows, it falls back to e^eta, the mean of the
        // untruncated exponential.
        y[i] = (t > 0.0 && t <= DBL_MAX) ? t : std::exp(x0);
    }
}

// ---- construction --------------------------------------------------------

std::unique_ptr<Family> build_ordinal_logit_augmented_family(const FamilyArgs& args) {
    // Each builder passes the codes and weights and reads cut-points and priors from the spec.
    return std::make_unique<OrdinalLogitAugmentedFamily>(args.y, args.w,
                                                         read_ordinal_settings(args.spec));
}

std::unique_ptr<Family> build_ordinal_probit_augmented_family(const FamilyArgs& args) {
    return std::make_unique<OrdinalProbitAugmentedFamily>(args.y, args.w,
                                                          read_ordinal_settings(args.spec));
}

std::unique_ptr<Family> build_ordinal_cloglog_augmented_family(const FamilyArgs& args) {
    return std::make_unique<OrdinalCloglogAugmentedFamily>(args.y, args.w,
                                                           read_ordinal_settings(args.spec));
}

}  // namespace sylvanix
