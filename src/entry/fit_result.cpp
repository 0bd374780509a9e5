#include "entry/fit_result.h"

#include <algorithm>
#include <climits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "entry/stored_forest.h"

namespace sylvanix {

namespace {

int num_draws_kept(const FitState& fit) { return std::max(fit.settings.num_draws, 0); }

// Coefficients and term count of predictor 0's random-effect terms, which
// every predictor is expected to share.
void ranef_widths(const RandomEffects& re, arma::uword& C, arma::uword& M) {
    C = 0;
    M = re.terms[0].size();
    for (const auto& term : re.terms[0]) C += static_cast<arma::uword>(term->num_levels);
}

// Slot `slot` of the staged block (kEtaBlock x n) = predictor k of every
// observation minus c_k.
void stage_eta_row(const arma::mat& eta, int k, double c_k, arma::mat& staged, int slot) {
    const std::size_t K = eta.n_rows;
    const std::size_t n = eta.n_cols;
    const double* src = eta.memptr() + k;
    double* dst = staged.memptr() + slot;
    for (std::size_t i = 0; i < n; ++i) dst[i * kEtaBlock] = src[i * K] - c_k;
}

// Rows first .. first + count - 1 of a D x n R matrix from the staged block.
void write_eta_rows(const arma::mat& staged, int first, int count, Rcpp::NumericMatrix& out) {
    const std::size_t D = static_cast<std::size_t>(out.nrow());
    const std::size_t n = staged.n_cols;
    if (static_cast<std::size_t>(out.ncol()) != n) index_out_of_bounds();
    for (std::size_t i = 0; i < n; ++i) {
        const double* src = staged.colptr(i);
        std::copy(src, src + count, out.begin() + i * D + first);
    }
}

void record_forest(FitState& fit, int d, int k, double c_k) {
    DrawStore& st = fit.draws;
    const int slot = d % kEtaBlock;
    stage_eta_row(fit.eta, k, c_k, st.eta_staged[k], slot);
    if (slot == kEtaBlock - 1 || d == num_draws_kept(fit) - 1)
        write_eta_rows(st.eta_staged[k], d - slot, slot + 1, st.eta[k]);
    st.sigma_mu(d, k) = fit.hypers[k]->sigma_mu;
    arma::Col<unsigned> counts(fit.num_groups, arma::fill::zeros);
    const std::vector<Tree*>& forest = fit.forests.trees[k];
    const double shift = forest.empty() ? 0.0 : c_k / static_cast<double>(forest.size());
    const std::size_t start = st.forest_records.size();
    for (std::size_t j = 0; j < forest.size(); ++j) {
        get_var_counts(forest[j]->root, counts);
        st.bandwidth(d, fit.tree_offsets[k] + j) = forest[j]->bandwidth;
        append_tree(forest[j]->root, shift, st.draw_records);
        // Tree starts are R integers.
        if (start + st.draw_records.size() > static_cast<std::size_t>(INT_MAX))
            Rcpp::stop("The stored forests outgrew the %d values an R integer can index. Keep "
                       "fewer draws or trees.", INT_MAX);
        st.tree_start.push_back(static_cast<int>(start + st.draw_records.size()));
    }
    st.counts[k].row(d) = arma::conv_to<arma::rowvec>::from(counts);
}

void record_random_effects(FitState& fit, int d) {
    const RandomEffects& re = *fit.random_effects;
    for (std::size_t g = 0; g < re.terms.size(); ++g) {
        arma::uword cursor = 0;
        for (std::size_t j = 0; j < re.terms[g].size(); ++j) {
            const arma::vec v = re.terms[g][j]->values();
            if (!v.is_empty())
                fit.draws.ranef[g](arma::span(d), arma::span(cursor, cursor + v.n_elem - 1)) = v.t();
            fit.draws.tau[g](d, j) = re.terms[g][j]->tau;
            cursor += v.n_elem;
        }
    }
}

Rcpp::List matrix_list(const std::vector<Rcpp::NumericMatrix>& mats) {
    Rcpp::List out(mats.size());
    for (std::size_t k = 0; k < mats.size(); ++k) out[k] = mats[k];
    return out;
}

Rcpp::List matrix_list(const std::vector<arma::mat>& mats) {
    Rcpp::List out(mats.size());
    for (std::size_t k = 0; k < mats.size(); ++k) out[k] = Rcpp::wrap(mats[k]);
    return out;
}

}  // namespace

void allocate_draws(FitState& fit) {
    DrawStore& st = fit.draws;
    const arma::uword D = num_draws_kept(fit);
    const arma::uword n = fit.eta.n_cols;
    const long S = fit.tree_offsets[fit.K_free];
    // One R matrix each: copies of an Rcpp matrix would share its memory.
    // Not zeroed: every kept draw writes its row.
    st.eta.clear();
    for (int k = 0; k < fit.K_free; ++k) st.eta.emplace_back(Rcpp::no_init(D, n));
    st.eta_staged.assign(fit.K_free, arma::mat(kEtaBlock, n));
    st.tree_start.reserve(1 + D * static_cast<std::size_t>(std::max(0L, S)));
    st.counts.assign(fit.K_free, arma::mat(D, fit.num_groups, arma::fill::zeros));
    st.sigma_mu.zeros(D, fit.K_free);
    st.bandwidth.zeros(D, std::max(1L, S));
    st.loglik.zeros(D, 1);
    st.aux.zeros(D, fit.aux_names.size());
    if (!fit.random_effects->terms.empty()) {
        arma::uword C = 0, M = 0;
        ranef_widths(*fit.random_effects, C, M);
        st.ranef.assign(fit.K, arma::mat(D, std::max<arma::uword>(1, C), arma::fill::zeros));
        st.tau.assign(fit.K, arma::mat(D, M, arma::fill::zeros));
    }
}

void record_draw(FitState& fit, int d) {
    const arma::vec c = fit.family->report_shift(fit.eta);
    DrawStore& st = fit.draws;
    st.draw_records.clear();
    for (int k = 0; k < fit.K_free; ++k) record_forest(fit, d, k, c(k));
    st.forest_records.append(st.draw_records.data(), st.draw_records.size());
    if (!fit.aux_names.empty()) fit.draws.aux.row(d) = fit.family->aux_values_shifted(c).t();
    const arma::vec mixture = fit.family->mixture_flat();
    fit.draws.mixture_flat.insert(fit.draws.mixture_flat.end(), mixture.begin(), mixture.end());
    fit.draws.mixture_start.push_back(static_cast<int>(fit.draws.mixture_flat.size()));
    if (!fit.random_effects->terms.empty()) record_random_effects(fit, d);
    fit.draws.loglik(d, 0) = fit.family->reported_loglik(fit.eta);
}

namespace {

Rcpp::NumericVector join_records(DrawStore& st, bool kept) {
    std::vector<double>().swap(st.draw_records);
    return st.forest_records.take_vector(kept);
}

// Hands freed heap pages back to the system. The model is many small heap
// chunks: freed alone, their pages would stay resident beside the kept trees,
// which are mapped apart from the heap.
void release_free_pages() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// The model's parts, in the order the state's destructor takes them. The
// chain has ended: only the settings and the draws are read from here on.
void release_model(FitState& fit) {
    fit.random_effects.reset();
    fit.context.reset();
    fit.eta.reset();
    fit.forests.clear();
    fit.hypers.clear();
    fit.family.reset();
    release_free_pages();
}

}  // namespace

Rcpp::List build_result(FitState& fit) {
    // The trees and the sampler's workspaces go before the stored forests are
    // joined, so that they are not part of the fit's peak memory.
    release_model(fit);
    DrawStore& st = fit.draws;
    st.eta_staged.clear();
    Rcpp::List out;
    out["eta"] = matrix_list(st.eta);
    out["counts"] = matrix_list(st.counts);
    out["sigma_mu"] = Rcpp::wrap(st.sigma_mu);
    out["bandwidth"] = Rcpp::wrap(st.bandwidth);
    out["loglik"] = Rcpp::wrap(st.loglik);
    out["forest_flat"] = join_records(st, fit.settings.keep_trees);
    out["tree_start"] = Rcpp::IntegerVector(st.tree_start.begin(), st.tree_start.end());
    if (!st.mixture_flat.empty()) {
        out["mixture_flat"] = Rcpp::NumericVector(st.mixture_flat.begin(), st.mixture_flat.end());
        out["mixture_start"] = Rcpp::IntegerVector(st.mixture_start.begin(), st.mixture_start.end());
    }
    out["augmented"] = fit.settings.augmented;
    out["num_forest"] = fit.K_free;
    out["num_trees"] = Rcpp::IntegerVector(fit.num_trees.begin(), fit.num_trees.begin() + fit.K_free);
    if (!fit.aux_names.empty()) {
        out["aux"] = Rcpp::wrap(st.aux);
        out["aux_names"] = Rcpp::wrap(fit.aux_names);
    }
    if (!st.ranef.empty()) {
        out["ranef"] = matrix_list(st.ranef);
        out["tau"] = matrix_list(st.tau);
    }
    return out;
}

}  // namespace sylvanix
