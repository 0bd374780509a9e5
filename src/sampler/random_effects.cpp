#include "sampler/random_effects.h"

#include <cmath>

#include "numeric/helpers.h"
#include "sampler/context.h"
#include "sampler/targets.h"

namespace sylvanix {

namespace {

// Only `soft` (false) and `sigma_mu` of a term's hyperparameters are read.
std::unique_ptr<Hypers> term_hypers(double tau) {
    arma::sp_mat one_group(1, 1);
    one_group(0, 0) = 1.0;
    return std::make_unique<Hypers>(one_group, tau, 0.95, 2.0, 1.0, 1.0, 0.5, 1.0, false, false,
                                    false, false, 0.1, false, 1, 0, arma::vec(), arma::vec());
}

}  // namespace

RandomTerm::RandomTerm(const std::string& label, const arma::Col<int>& levels, int num_levels,
                       double tau, double tau_scale, bool update_tau, const arma::mat* X)
    : label(label), num_levels(num_levels), tau(tau), tau_scale(tau_scale),
      update_tau(update_tau), hypers(term_hypers(tau)) {
    tree = std::make_unique<Tree>(hypers.get(), X, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The level nodes' supports become eta columns; a longer level vector
    // would reach observations the fit does not have.
    if (X != nullptr && levels.n_elem > X->n_rows)
        Rcpp::stop("random-effect term `%s` has %d level codes for %d observations.", label,
                   static_cast<int>(levels.n_elem), static_cast<int>(X->n_rows));
    std::vector<int> count(num_levels, 0);
    for (int code : levels)
        if (code >= 0 && code < num_levels) count[code] += 1;
    level_nodes.reserve(num_levels);
    for (int l = 0; l < num_levels; ++l) {
        level_nodes.push_back(std::make_unique<Node>(tree.get(), 0));
        level_nodes.back()->support.reserve(count[l]);
    }
    for (arma::uword i = 0; i < levels.n_elem; ++i) {
        const int code = levels[i];
        if (code >= 0 && code < num_levels) level_nodes[code]->support.push_back(static_cast<int>(i));
    }
}

arma::vec RandomTerm::values() const {
    arma::vec v(level_nodes.size());
    for (std::size_t l = 0; l < level_nodes.size(); ++l) v[l] = level_nodes[l]->mu;
    return v;
}

void RandomTerm::update(Context& ctx) {
    const double saved = ctx.sigma_mu;
    ctx.sigma_mu = tau;
    for (auto& node : level_nodes) {
        if (node->support.empty()) {
            node->mu = tau * norm_rand();
        } else {
            update_scalar(node.get(), ctx);
        }
    }
    ctx.sigma_mu = saved;
    if (update_tau && num_levels > 1) {
        const double precision = half_cauchy_update_precision_mh(values(), std::pow(tau, -2.0), tau_scale);
        tau = std::pow(precision, -0.5);
        hypers->sigma_mu = tau;
    }
}

void RandomEffects::update(Context& ctx, int k) {
    if (k < 0 || static_cast<std::size_t>(k) >= terms.size()) return;
    for (auto& term : terms[k]) term->update(ctx);
}

void RandomEffects::accumulate_into(arma::mat& eta) const {
    for (std::size_t p = 0; p < terms.size(); ++p)
        for (const auto& term : terms[p])
            for (const auto& node : term->level_nodes)
                for (int i : node->support) eta(p, i) += node->mu;
}

std::unique_ptr<RandomEffects> make_random_effects(const Rcpp::List& spec, int K, double sigma,
                                                   bool update_tau, const arma::mat* X,
                                                   const arma::Col<int>& vc_column) {
    auto effects = std::make_unique<RandomEffects>();
    if (spec.size() == 0) return effects;
    effects->terms.resize(K);
    for (int p = 0; p < K; ++p) {
        if (static_cast<arma::uword>(p) < vc_column.n_elem && vc_column[p] >= 0) continue;
        for (R_xlen_t e = 0; e < spec.size(); ++e) {
            const Rcpp::List term(spec[e]);
            const std::string label = Rcpp::as<std::string>(term["label"]);
            const arma::Col<int> levels = Rcpp::as<arma::Col<int>>(term["levels"]);
            const int num_levels = Rcpp::as<int>(term["num_levels"]);
            effects->terms[p].push_back(std::make_unique<RandomTerm>(
                label, levels, num_levels, sigma, sigma, update_tau, X));
        }
    }
    return effects;
}

}  // namespace sylvanix
