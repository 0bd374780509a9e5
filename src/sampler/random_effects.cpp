/*
 * Builds random-intercept terms from R specifications and keeps them in step with the sampler.
 * Each level is a Cell whose support lists the observations with that level's code. update redraws
 * each level's effect through the context's leaf update, with the selection switched to a hard
 * cell with prior standard deviation tau, then optionally redraws tau. accumulate_into adds each
 * level's effect to its predictor row of eta.
 */
#include "sampler/random_effects.h"

#include <cmath>

#include "numeric/helpers.h"
#include "sampler/context.h"
#include "sampler/leaf_draws.h"

namespace sylvanix {

RandomTerm::RandomTerm(const std::string& label, const arma::Col<int>& codes, int num_levels,
                       double tau, double tau_scale, bool update_tau, std::size_t num_obs)
    : label(label), num_levels(num_levels), tau(tau), tau_scale(tau_scale),
      update_tau(update_tau) {
    // The level cells' supports become eta columns; more codes would reach
    // observations the fit does not have.
    if (codes.n_elem > num_obs)
        Rcpp::stop("random-effect term `%s` has %d level codes for %d observations.", label,
                   static_cast<int>(codes.n_elem), static_cast<int>(num_obs));
    // Codes are counted first so each support is reserved once. Codes outside 0 ... num_levels -
    // 1, such as -1, are skipped in both passes.
    std::vector<int> count(num_levels, 0);
    for (int code : codes)
        if (code >= 0 && code < num_levels) count[code] += 1;
    levels.resize(num_levels);
    for (int l = 0; l < num_levels; ++l) levels[l].support.reserve(count[l]);
    for (arma::uword i = 0; i < codes.n_elem; ++i) {
        const int code = codes[i];
        if (code >= 0 && code < num_levels) levels[code].support.push_back(static_cast<int>(i));
    }
}

arma::vec RandomTerm::values() const {
    arma::vec v(levels.size());
    for (std::size_t l = 0; l < levels.size(); ++l) v[l] = levels[l].mu;
    return v;
}

void RandomTerm::update(Context& ctx) {
    // The levels are hard cells with prior standard deviation tau, whatever
    // the trees of the predictor are.
    const Selection forest = ctx.selection();
    Selection own = forest;
    own.sigma_mu = tau;
    own.soft = false;
    ctx.select(own);
    for (Cell& level : levels) {
        // A level with no observations has no likelihood, so its effect is drawn from its prior
        // N(0, tau^2).
        if (level.support.empty()) {
            level.mu = tau * norm_rand();
        } else {
            update_scalar(&level, ctx);
        }
    }
    // The forest's own selection is restored before anything else reads the context, so its leaf
    // updates keep their own sigma_mu and softness.
    ctx.select(forest);
    // The step works on the precision tau^-2, and the result is turned back into a standard
    // deviation: a precision of 4 gives tau 0.5.
    if (update_tau && num_levels > 1) {
        const double precision = half_cauchy_update_precision_mh(values(), std::pow(tau, -2.0), tau_scale);
        tau = std::pow(precision, -0.5);
    }
}

void RandomEffects::update(Context& ctx, int k) {
    // An out-of-range k does nothing, including when no term was given and terms is empty.
    if (k < 0 || static_cast<std::size_t>(k) >= terms.size()) return;
    for (auto& term : terms[k]) term->update(ctx);
}

// Row p of eta is predictor p and column i is observation i; effects are added, so eta must
// already hold everything else.
void RandomEffects::accumulate_into(arma::mat& eta) const {
    for (std::size_t p = 0; p < terms.size(); ++p)
        for (const auto& term : terms[p])
            for (const Cell& level : term->levels)
                for (int i : level.support) eta(p, i) += level.mu;
}

std::unique_ptr<RandomEffects> make_random_effects(const Rcpp::List& spec, int K, double sigma,
                                                   bool update_tau, std::size_t num_obs,
                                                   const arma::Col<int>& vc_column) {
    auto effects = std::make_unique<RandomEffects>();
    // An empty spec leaves terms empty, so update and accumulate_into do nothing.
    if (spec.size() == 0) return effects;
    effects->terms.resize(K);
    for (int p = 0; p < K; ++p) {
        // A predictor with vc_column[p] >= 0 gets no terms. Every other predictor gets its own
        // copy of every term, with tau and its scale both starting at sigma.
        if (static_cast<arma::uword>(p) < vc_column.n_elem && vc_column[p] >= 0) continue;
        for (R_xlen_t e = 0; e < spec.size(); ++e) {
            const Rcpp::List term(spec[e]);
            const std::string label = Rcpp::as<std::string>(term["label"]);
            const arma::Col<int> codes = Rcpp::as<arma::Col<int>>(term["levels"]);
            const int num_levels = Rcpp::as<int>(term["num_levels"]);
            effects->terms[p].push_back(std::make_unique<RandomTerm>(
                label, codes, num_levels, sigma, sigma, update_tau, num_obs));
        }
    }
    return effects;
}

}  // namespace sylvanix
