// Evaluation of a response family at stored draws: per-observation log
// densities, scores and informations, and a check of the fast log-likelihood
// difference against two full evaluations. The family is always the plain one
// (no basis, never augmented), rebuilt from what the fit was given.
#include "routines.h"

#include "families/make_family.h"

#include <numeric>

using sylvanix::Family;

namespace {

std::unique_ptr<Family> plain_family(const std::string& family,
                                     const std::string& link,
                                     const arma::vec& y, const arma::vec& w,
                                     const Rcpp::List& spec) {
    return sylvanix::make_family(family, link, y, w, spec, arma::mat());
}

// The K elements of eta_draws as matrices (draws by observations), checked
// against the family and the response: a list of another length would make
// the routines read past it.
std::vector<arma::mat> draw_matrices(const Rcpp::List& eta_draws, int K, int n) {
    if (eta_draws.size() != K) {
        Rcpp::stop("`eta_draws` must have one matrix per additive predictor "
                   "(%d).",
                   K);
    }
    std::vector<arma::mat> mats;
    mats.reserve(K);
    for (int k = 0; k < K; ++k) {
        mats.push_back(Rcpp::as<arma::mat>(eta_draws[k]));
        if (mats.back().n_cols != static_cast<arma::uword>(n)) {
            Rcpp::stop("`eta_draws` and `y` disagree about the number of "
                       "observations.");
        }
    }
    return mats;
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

arma::mat sylvanix_logdens(const arma::vec& y, const arma::vec& w,
                           Rcpp::List eta_draws, std::string family,
                           std::string link, Rcpp::List spec,
                           const arma::mat& aux) {
    std::unique_ptr<Family> f = plain_family(family, link, y, w, spec);
    const int K = f->num_predictors;
    const int n = f->num_obs;
    const std::vector<arma::mat> mats = draw_matrices(eta_draws, K, n);
    const arma::uword D = num_draws(mats, aux);
    arma::mat out(D, n);
    arma::mat eta(K, n);
    arma::vec u(n);
    const std::vector<int> idx = all_indices(n);
    for (arma::uword d = 0; d < D; ++d) {
        set_draw_aux(*f, aux, d);
        assemble_draw(mats, d, eta);
        f->logdens_block(idx.data(), n, eta.memptr(), u.memptr());
        const bool has_free = f->eta_free.n_elem > 0;
        for (int i = 0; i < n; ++i) {
            double l = u[i] + f->log_norm_const(i);
            if (has_free) l += f->w(i) * f->eta_free(i);
            out(d, i) = l;
        }
        Rcpp::checkUserInterrupt();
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
    const std::vector<arma::mat> mats = draw_matrices(eta_draws, K, n);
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
