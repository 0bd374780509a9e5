// Evaluation of a response family at stored draws: per-observation log
// densities, scores and informations, and a check of the fast log-likelihood
// difference against two full evaluations. The family is always the plain one
// (no basis, never augmented), rebuilt from what the fit was given.
#include "routines.h"

#include "families/make_family.h"

#include <deque>
#include <numeric>

using sylvanix::Family;

namespace {

std::unique_ptr<Family> plain_family(const std::string& family,
                                     const std::string& link,
                                     const arma::vec& y, const arma::vec& w,
                                     const Rcpp::List& spec) {
    return sylvanix::make_family(family, link, y, w, spec, arma::mat());
}

// A draws x observations matrix read in place (`held` keeps any coerced
// copy alive): at thousands of draws each is hundreds of MB.
arma::mat matrix_view(SEXP x, int n, std::deque<Rcpp::NumericMatrix>& held) {
    held.emplace_back(x);
    Rcpp::NumericMatrix& m = held.back();
    if (m.ncol() != n) {
        Rcpp::stop("`eta_draws` and `y` disagree about the number of "
                   "observations.");
    }
    return arma::mat(m.begin(), m.nrow(), m.ncol(), false, true);
}

void check_predictor_count(const Rcpp::List& eta_draws, int K) {
    // a list of another length would make the routines read past it
    if (eta_draws.size() != K) {
        Rcpp::stop("`eta_draws` must have one matrix per additive predictor "
                   "(%d).",
                   K);
    }
}

// The K elements of eta_draws as matrices (draws by observations).
std::vector<arma::mat> draw_matrices(const Rcpp::List& eta_draws, int K, int n,
                                     std::deque<Rcpp::NumericMatrix>& held) {
    check_predictor_count(eta_draws, K);
    std::vector<arma::mat> mats;
    for (int k = 0; k < K; ++k) mats.push_back(matrix_view(eta_draws[k], n, held));
    return mats;
}

// Draws of the K predictors given as one matrix each or as a list of
// matrices each (the chains' draws one after another, read where they are
// rather than stacked into a copy). Every predictor must be split alike.
struct StackedDraws {
    std::vector<std::vector<arma::mat>> parts;  // [predictor][part]
    std::deque<Rcpp::NumericMatrix> held;
    arma::uword num_draws = 0;
};

StackedDraws stacked_draws(const Rcpp::List& eta_draws, int K, int n) {
    check_predictor_count(eta_draws, K);
    StackedDraws out;
    out.parts.resize(K);
    for (int k = 0; k < K; ++k) {
        SEXP e = eta_draws[k];
        if (Rf_isNewList(e)) {
            Rcpp::List pieces(e);
            for (R_xlen_t p = 0; p < pieces.size(); ++p) {
                out.parts[k].push_back(matrix_view(pieces[p], n, out.held));
            }
        } else {
            out.parts[k].push_back(matrix_view(e, n, out.held));
        }
    }
    for (int k = 1; k < K; ++k) {
        bool alike = out.parts[k].size() == out.parts[0].size();
        for (size_t p = 0; alike && p < out.parts[k].size(); ++p) {
            alike = out.parts[k][p].n_rows == out.parts[0][p].n_rows;
        }
        if (!alike) Rcpp::stop("The predictors' draws must be split alike.");
    }
    for (const arma::mat& m : out.parts[0]) out.num_draws += m.n_rows;
    return out;
}

// Number of draws; `aux` must have a row for each unless it has no columns.
arma::uword num_draws(const std::vector<arma::mat>& mats, const arma::mat& aux) {
    const arma::uword D = mats.empty() ? 0 : mats[0].n_rows;
    if (aux.n_cols > 0 && aux.n_rows != D) {
        Rcpp::stop("`aux` must have one row per draw.");
    }
    return D;
}

// Predictor matrix (K by n) of draw d.
void assemble_draw(const std::vector<arma::mat>& mats, arma::uword d,
                   arma::mat& eta) {
    for (arma::uword k = 0; k < mats.size(); ++k) {
        eta.row(k) = mats[k].row(d);
    }
}

void set_draw_aux(Family& f, const arma::mat& aux, arma::uword d) {
    if (aux.n_cols > 0) f.set_aux(aux.row(d).t());
}

std::vector<int> all_indices(int n) {
    std::vector<int> idx(n > 0 ? n : 0);
    std::iota(idx.begin(), idx.end(), 0);
    return idx;
}

// Unweighted central differences in component k of row, perturbed in the
// family's scratch row.
void numeric_derivs(const Family& f, int i, const double* row, int k,
                    double* d1, double* info) {
    const int K = f.num_predictors;
    double* r = f.scratch_row.data();
    std::copy(row, row + K, r);
    const double x0 = r[k];
    const double delta = 1e-4;
    const double f0 = f.logdens_unit(i, r);
    r[k] = x0 + delta;
    const double fp = f.logdens_unit(i, r);
    r[k] = x0 - delta;
    const double fm = f.logdens_unit(i, r);
    r[k] = x0;
    *d1 = (fp - fm) * 0.5 / delta;
    *info = -(fm + (fp - 2.0 * f0)) / 1e-8;
}

}  // namespace

// Draws are taken eight at a time (a cache line of each column of the
// draws x observations matrices) and turned into one packed row of
// predictors per draw, so that neither the reads nor the writes stride
// through memory a draw at a time.
Rcpp::NumericMatrix sylvanix_logdens(const arma::vec& y, const arma::vec& w,
                                     Rcpp::List eta_draws, std::string family,
                                     std::string link, Rcpp::List spec,
                                     const arma::mat& aux) {
    std::unique_ptr<Family> f = plain_family(family, link, y, w, spec);
    const int K = f->num_predictors;
    const int n = f->num_obs;
    const StackedDraws draws = stacked_draws(eta_draws, K, n);
    if (aux.n_cols > 0 && aux.n_rows != draws.num_draws) {
        Rcpp::stop("`aux` must have one row per draw.");
    }
    Rcpp::NumericMatrix out = Rcpp::no_init_matrix(draws.num_draws, n);
    constexpr arma::uword chunk = 8;
    arma::mat eta(static_cast<arma::uword>(K) * n, chunk);
    arma::mat u(n, chunk);
    const std::vector<int> idx = all_indices(n);
    const bool has_free = f->eta_free.n_elem > 0;
    arma::uword first = 0;  // the part's first draw
    for (size_t p = 0; p < draws.parts[0].size(); ++p) {
        const arma::uword rows = draws.parts[0][p].n_rows;
        for (arma::uword d0 = 0; d0 < rows; d0 += chunk) {
            const arma::uword m = std::min<arma::uword>(chunk, rows - d0);
            for (int k = 0; k < K; ++k) {
                const arma::mat& part = draws.parts[k][p];
                for (int i = 0; i < n; ++i) {
                    const double* src = part.colptr(i) + d0;
                    double* dst = eta.memptr() + static_cast<arma::uword>(i) * K + k;
                    for (arma::uword j = 0; j < m; ++j) dst[j * eta.n_rows] = src[j];
                }
            }
            for (arma::uword j = 0; j < m; ++j) {
                set_draw_aux(*f, aux, first + d0 + j);
                double* uj = u.colptr(j);
                f->logdens_block(idx.data(), n, eta.colptr(j), uj);
                for (int i = 0; i < n; ++i) {
                    uj[i] += f->log_norm_const(i);
                    if (has_free) uj[i] += f->w(i) * f->eta_free(i);
                }
            }
            for (int i = 0; i < n; ++i) {
                double* dst = &out(first + d0, i);
                for (arma::uword j = 0; j < m; ++j) dst[j] = u(i, j);
            }
            Rcpp::checkUserInterrupt();
        }
        first += rows;
    }
    return out;
}

Rcpp::List sylvanix_derivs(const arma::vec& y, const arma::vec& w,
                           Rcpp::List eta_draws, std::string family,
                           std::string link, Rcpp::List spec,
                           const arma::mat& aux, int k, bool numeric,
                           bool block) {
    std::unique_ptr<Family> f = plain_family(family, link, y, w, spec);
    const int K = f->num_predictors;
    const int n = f->num_obs;
    // An index past the row would read beyond each observation's predictors.
    if (k < 0 || k >= K) {
        Rcpp::stop("`k` must index an additive predictor (0 to %d).", K - 1);
    }
    std::deque<Rcpp::NumericMatrix> held;
    const std::vector<arma::mat> mats = draw_matrices(eta_draws, K, n, held);
    const arma::uword D = num_draws(mats, aux);
    arma::mat d1(D, n, arma::fill::zeros);
    arma::mat info(D, n, arma::fill::zeros);
    arma::mat eta(K, n);
    arma::vec s(n), h(n);
    const std::vector<int> idx = all_indices(n);
    for (arma::uword d = 0; d < D; ++d) {
        set_draw_aux(*f, aux, d);
        if (block) {
            assemble_draw(mats, d, eta);
            f->score_info_block(idx.data(), n, eta.memptr(), k, s.memptr(),
                                h.memptr());
            d1.row(d) = (s / w).t();
            info.row(d) = (h / w).t();
            continue;
        }
        for (int i = 0; i < n; ++i) {
            for (int q = 0; q < K; ++q) eta(q, i) = mats[q](d, i);
            const double* row = eta.colptr(i);
            if (numeric) {
                numeric_derivs(*f, i, row, k, &d1(d, i), &info(d, i));
            } else {
                double si, hi;
                f->score_info(i, row, k, &si, &hi);
                d1(d, i) = si / w(i);
                info(d, i) = hi / w(i);
            }
        }
    }
    return Rcpp::List::create(Rcpp::Named("d1") = d1,
                              Rcpp::Named("info") = info);
}

Rcpp::List sylvanix_loglik_delta(const arma::vec& y, const arma::vec& w,
                                 const arma::mat& eta, const arma::vec& new_h,
                                 std::string family, std::string link,
                                 Rcpp::List spec, const arma::vec& aux,
                                 int k) {
    std::unique_ptr<Family> f = plain_family(family, link, y, w, spec);
    const int K = f->num_predictors;
    const int n = f->num_obs;
    if (eta.n_rows != static_cast<arma::uword>(K) ||
        eta.n_cols != static_cast<arma::uword>(n)) {
        Rcpp::stop("`eta` must be %d by %d.", K, n);
    }
    if (new_h.n_elem != static_cast<arma::uword>(n)) {
        Rcpp::stop("`new_h` must have one value per observation.");
    }
    if (aux.n_elem > 0) f->set_aux(aux);
    // Checked before the family reads row k of every observation.
    if (k < 0 || k >= K) throw std::out_of_range("Mat::row(): index out of bounds");
    const double delta = f->loglik_delta(eta, k, new_h.memptr());
    arma::mat eta2 = eta;
    eta2.row(k) = new_h.t();
    const double two_pass = f->total_loglik(eta2) - f->total_loglik(eta);
    return Rcpp::List::create(Rcpp::Named("delta") = delta,
                              Rcpp::Named("two_pass") = two_pass);
}
