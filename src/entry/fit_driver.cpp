// The fitting routine: read the inputs, run the chain (warm-up with a
// ramped leaf scale, then thinned kept draws) and hand back the draws.
#include "routines.h"

#include <algorithm>
#include <cstdint>

#include "entry/fit_inputs.h"
#include "entry/fit_interrupt.h"
#include "entry/fit_result.h"
#include "entry/fit_state.h"
#include "sampler/forest_sweep.h"

namespace sylvanix {

namespace {

// Calls the R progress callback `ticks` times, evenly spread over the run.
class Progress {
public:
    explicit Progress(const LoopSettings& s) : callback_(s.progress), ticks_(s.progress_ticks) {
        if (Rf_isNull(callback_) || ticks_ < 1) return;
        const std::int64_t total = static_cast<std::int64_t>(s.num_thin) * s.num_draws + s.num_burn;
        interval_ = std::max<std::int64_t>(1, total / ticks_);
    }

    void step(std::int64_t increment) {
        if (interval_ == 0) return;
        count_ += increment;
        while (done_ < ticks_ && count_ >= interval_ * (done_ + 1)) {
            Rcpp::Function callback(callback_);
            callback();
            done_ += 1;
        }
    }

private:
    SEXP callback_;
    std::int64_t ticks_;
    std::int64_t interval_ = 0;
    std::int64_t count_ = 0;
    std::int64_t done_ = 0;
};

void select_for_update(FitState& fit, int k) { fit.context->select_forest(k, *fit.hypers[k]); }

void notify_before_forest(FitState& fit, int k) {
    fit.family->forest_calls += 1;
    fit.family->before_forest(k, fit.eta);
}

// Updates every shared forest jointly, then their random effects; returns the
// first forest still to be updated on its own.
int update_shared_group(FitState& fit) {
    for (int k : fit.shared) notify_before_forest(fit, k);
    update_shared_forests(fit.forests.trees, fit.shared, *fit.context, fit.hypers);
    for (int k : fit.shared) {
        select_for_update(fit, k);
        fit.random_effects->update(*fit.context, k);
    }
    return fit.K_free;
}

void sweep(FitState& fit) {
    const LoopSettings& s = fit.settings;
    const int first = s.share_forests ? update_shared_group(fit) : 0;
    for (int k = first; k < fit.K; ++k) {
        select_for_update(fit, k);
        notify_before_forest(fit, k);
        update_forest(fit.forests.trees[k], *fit.context, *fit.hypers[k], !s.share_sparsity);
        fit.random_effects->update(*fit.context, k);
    }
    if (s.share_sparsity) update_shared_s(fit.forests.trees, fit.hypers);
    fit.family->aux_calls += 1;
    fit.family->update_aux(fit.eta);
    if (!fit.family->sweep_delivered())
        Rcpp::stop("a sweep ended without the family being told of it: a wrapper dropped before_forest() or update_aux()");
}

void restore_sigma_mu_updates(FitState& fit) {
    for (int k = 0; k < fit.K; ++k) fit.hypers[k]->update_sigma_mu = fit.settings.update_sigma_mu[k];
}

// During the first `ramp` warm-up sweeps the free forests' leaf scale grows
// linearly to its control value with its own update held off.
void ramp_sigma_mu(FitState& fit, int i) {
    const LoopSettings& s = fit.settings;
    if (i < s.ramp) {
        const double m = i + 1;
        for (int k = 0; k < fit.K; ++k) {
            fit.hypers[k]->update_sigma_mu = false;
            fit.hypers[k]->sigma_mu = (m / s.ramp) * s.sigma_mu[k];
        }
        for (int k = fit.K_free; k < fit.K; ++k) fit.hypers[k]->sigma_mu = s.sigma_mu[k];
    } else if (i == s.ramp) {
        restore_sigma_mu_updates(fit);
    }
}

// A leaf scale that the chain draws keeps the value it reached: putting it
// back to its start would restart the chain's approach to equilibrium at
// the first kept draw. A fixed one (or one still ramping) gets its value.
void end_warmup(FitState& fit) {
    for (int k = 0; k < fit.K; ++k) {
        const bool drawn = k < fit.K_free && fit.settings.update_sigma_mu[k] &&
                           fit.settings.ramp < fit.settings.num_burn;
        if (!drawn) fit.hypers[k]->sigma_mu = fit.settings.sigma_mu[k];
        fit.hypers[k]->adapt_step = false;
    }
    restore_sigma_mu_updates(fit);
}

void print_progress(const char* phase, int m, int total, const LoopSettings& s) {
    if (s.verbose && s.num_print > 0 && m % s.num_print == 0)
        Rcpp::Rcout << "\r" << phase << " " << m << " / " << total << "        ";
}

void run_chain(FitState& fit) {
    const LoopSettings& s = fit.settings;
    Progress progress(s);
    if (s.verbose)
        Rcpp::Rcout << "Running " << s.num_burn << " warmup and "
                    << static_cast<std::int64_t>(s.num_thin) * s.num_draws
                    << " sampling iterations\n";
    for (auto& h : fit.hypers) h->adapt_step = true;
    for (int i = 0; i < s.num_burn; ++i) {
        ramp_sigma_mu(fit, i);
        sweep(fit);
        check_interrupt();
        progress.step(1);
        print_progress("Warmup", i + 1, s.num_burn, s);
    }
    if (s.verbose && s.num_burn > 0) Rcpp::Rcout << "\n";
    end_warmup(fit);
    for (int d = 0; d < s.num_draws; ++d) {
        for (int t = 0; t < s.num_thin; ++t) sweep(fit);
        check_interrupt();
        progress.step(s.num_thin);
        record_draw(fit, d);
        print_progress("Sampling", d + 1, s.num_draws, s);
    }
    if (s.verbose && s.num_draws > 0) Rcpp::Rcout << "\n";
}

}  // namespace

}  // namespace sylvanix

Rcpp::List sylvanix_fit(const arma::mat& X, const arma::Col<unsigned>& has_na,
                        const arma::vec& y, const arma::vec& w, const arma::mat& offset,
                        Rcpp::List group_map, std::string family, std::string link,
                        Rcpp::List spec, Rcpp::List control, Rcpp::List ranef_spec,
                        const arma::Mat<int>& Xcat, const arma::Col<int>& cat_column,
                        const arma::Col<int>& num_levels, const arma::mat& basis) {
    sylvanix::FitState fit;
    const sylvanix::FitArgs args{X,       has_na,  y,          w,    offset,
                                 group_map, family, link,      spec, control,
                                 ranef_spec, Xcat,  cat_column, num_levels, basis};
    sylvanix::read_fit_inputs(args, fit);
    sylvanix::run_chain(fit);
    return sylvanix::build_result(fit);
}

double sylvanix_adopted_bytes() { return sylvanix::adopted_bytes(); }
