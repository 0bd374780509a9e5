/*
 * Redraws the latent complete log times of the log-normal and log-logistic augmented AFT families,
 * and builds both families. Each update_aux first calls draw_scale, which redraws sigma from the
 * observed-data likelihood and checks that eta covers every observation. It then walks the
 * observations using row 0 of eta as the location: an event keeps its observed log time, and a
 * censored one is drawn above its censoring point. The log-logistic update also redraws each
 * Polya-Gamma precision from the new residual, so its normal units see z and omega drawn together.
 */
#include "families/augmented/aft_augmented.h"

#include "numeric/polya_gamma.h"
#include "numeric/truncated_normal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace sylvanix {

// ---- log-normal -------------------------------------------------------------

LognormalAFTAugmentedFamily::LognormalAFTAugmentedFamily(const arma::vec& y,
                                                         const arma::vec& w,
                                                         const Rcpp::List& spec)
    : AFTAugmentedBase<LognormalAFTAugmentedFamily>(y, w, AFTErrors::normal, spec),
      unit_weights(arma::all(w == 1.0)) {}

void LognormalAFTAugmentedFamily::update_aux(const arma::mat& eta) {
    // sigma must be drawn before z, because the truncated draws below scale by the new sigma.
    const double* e0 = draw_scale(eta);
    const arma::uword K = eta.n_rows;
    const double sigma = scale.sigma;
    for (arma::uword i = 0; i < observed.n_elem; ++i) {
        if (scale.event[i] > 0.0) {
            y[i] = observed[i];
            continue;
        }
        // eta is column-major with K rows, so observation i's first predictor sits at i * K.
        const double mu = e0[i * K];
        // The standardised censoring point is the lower limit and the upper limit is infinite, so
        // the draw t always lies above it. The time is then mapped back to the log-time scale.
        const double t = truncated_normal_between((observed[i] - mu) / sigma, R_PosInf);
        y[i] = mu + sigma * t;
    }
}

// ---- log-logistic -----------------------------------------------------------

LoglogisticAFTAugmentedFamily::LoglogisticAFTAugmentedFamily(const arma::vec& y,
                                                             const arma::vec& w,
                                                             const Rcpp::List& spec)
    : AFTAugmentedBase<LoglogisticAFTAugmentedFamily>(y, w, AFTErrors::logistic, spec),
      omega(y.n_elem, arma::fill::value(0.5)) {}

void LoglogisticAFTAugmentedFamily::update_aux(const arma::mat& eta) {
    const double* e0 = draw_scale(eta);
    const arma::uword K = eta.n_rows;
    const double sigma = scale.sigma;
    for (arma::uword i = 0; i < observed.n_elem; ++i) {
        const double mu = e0[i * K];
        if (scale.event[i] > 0.0) {
            y[i] = observed[i];
        } else {
            // Inversion of the logistic law above the censoring point: f is
            // uniform on (0, S], S the survival probability there.
            const double S = expit_stable((mu - observed[i]) / sigma);
            // (1 - unif_rand()) lies in (0, 1], so f lies in (0, S].
            double f = (1.0 - unif_rand()) * S;
            // If S underflows to 0, f would be 0 and log(f) infinite; DBL_MIN keeps the draw
            // finite and far in the tail.
            if (!(f > 0.0)) f = DBL_MIN;
            // mu + sigma * log((1 - f) / f) is the point whose logistic survival is f. Since f <=
            // S, it lies at or above the censoring point; with S = 0.5 and f = 0.25, y = mu +
            // sigma * log 3.
            y[i] = mu + sigma * (std::log1p(-f) - std::log(f));
        }
        // Every observation, event or censored, gets a new omega, because the normal mixture
        // covers each residual. The floor keeps the precision strictly positive.
        omega[i] = std::max(1e-10, rpg(2.0, std::fabs(y[i] - mu) / sigma));
    }
}

std::unique_ptr<Family> build_lognormal_aft_augmented(const FamilyArgs& args) {
    return std::make_unique<LognormalAFTAugmentedFamily>(args.y, args.w, args.spec);
}

std::unique_ptr<Family> build_loglogistic_aft_augmented(const FamilyArgs& args) {
    return std::make_unique<LoglogisticAFTAugmentedFamily>(args.y, args.w, args.spec);
}

}  // namespace sylvanix
