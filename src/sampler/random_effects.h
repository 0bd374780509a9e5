// Random intercepts: one effect per level of a grouping factor, added to an
// additive predictor. Each level is a cell whose support is the level's
// observations, so the leaf updates of the forests redraw it.
#ifndef SYLVANIX_SAMPLER_RANDOM_EFFECTS_H
#define SYLVANIX_SAMPLER_RANDOM_EFFECTS_H

#include <RcppArmadillo.h>
#include <memory>
#include <string>
#include <vector>

#include "sampler/cell.h"

namespace sylvanix {

class Context;

struct RandomTerm {
    std::string label;
    int num_levels;
    double tau;         // standard deviation of the level effects
    double tau_scale;   // half-Cauchy scale of tau
    bool update_tau;
    std::vector<Cell> levels;  // level l's observations and effect

    // codes[i] is observation i's level; codes outside 0 ... num_levels - 1
    // leave it without an effect. There may be no more codes than num_obs.
    RandomTerm(const std::string& label, const arma::Col<int>& codes, int num_levels,
               double tau, double tau_scale, bool update_tau, std::size_t num_obs);

    arma::vec values() const;
    // Redraws every level effect of predictor ctx.forest(), then tau.
    void update(Context& ctx);
};

struct RandomEffects {
    // One list of terms per additive predictor, or none when no term was given.
    std::vector<std::vector<std::unique_ptr<RandomTerm>>> terms;

    void update(Context& ctx, int k);
    void accumulate_into(arma::mat& eta) const;
};

std::unique_ptr<RandomEffects> make_random_effects(const Rcpp::List& spec, int K, double sigma,
                                                   bool update_tau, std::size_t num_obs,
                                                   const arma::Col<int>& vc_column);

}  // namespace sylvanix

#endif
