/*
 * Base-class behaviour shared by every response family: default unit operations, the whole-data
 * log likelihood, likelihood differences when predictor rows change, and bookkeeping of per-sweep
 * calls. Block sums go through VirtualUnits, so each evaluation dispatches virtually and a family
 * overriding only its unit formulas still gets correct totals. The totals from refresh_eta_free
 * are added to total_loglik, so they must be refreshed before that call is relied on. Mutable
 * scratch buffers are reused across calls.
 */
#include "families/family.h"

#include "families/concrete.h"

#include <numeric>

namespace sylvanix {

namespace {

// This is the number of observations per chunk in loglik_delta_rows; it bounds the size of the
// chunk buffers.
const int kChunk = 256;

// The base route: every unit evaluation goes through the virtual slots, so a
// family that overrides only its unit operations still gets correct sums.
struct VirtualUnits {
    const Family& f;
    double logdens(int i, const double* row) const {
        return f.logdens_unit(i, row);
    }
    void score_info(int i, const double* row, int k, double* s,
                    double* h) const {
        f.score_info_unit(i, row, k, s, h);
    }
};

block_sums::Blocks<VirtualUnits> virtual_blocks(const Family& f) {
    return {VirtualUnits{f}, f};
}

}  // namespace

Family::Family(const arma::vec& y_, const arma::vec& w_, int K)
    : num_predictors(K),
      num_obs(static_cast<int>(y_.n_elem)),
      y(y_),
      w(w_),
      forest_calls(0),
      aux_calls(0),
      eta_free_total(0.0),
      norm_const_total(0.0),
      scratch_row(K > 0 ? K : 0, 0.0) {}

Family::~Family() {}

double Family::log_norm_const(int) const { return 0.0; }

double Family::logdens_extra_total() const {
    return eta_free_total + norm_const_total;
}

arma::vec Family::compute_eta_free() const { return arma::vec(); }

double Family::dlogdens_unit(int i, const double* row, int k) const {
    double s, h;
    score_info_numeric(i, row, k, &s, &h);
    return s;
}

double Family::info_unit(int i, const double* row, int k) const {
    double s, h;
    score_info_numeric(i, row, k, &s, &h);
    return h;
}

void Family::score_info_unit(int i, const double* row, int k, double* score,
                             double* info) const {
    *score = dlogdens_unit(i, row, k);
    *info = info_unit(i, row, k);
}

void Family::update_aux(const arma::mat&) {}

void Family::before_forest(int, const arma::mat&) {}

// This holds only when the sweep saw at least one forest call and exactly one aux call. Both
// counters are reset whatever the result, so each call judges one sweep.
bool Family::sweep_delivered() {
    const bool ok = forest_calls > 0 && aux_calls == 1;
    forest_calls = 0;
    aux_calls = 0;
    return ok;
}

int Family::num_pinned() const { return 0; }

std::vector<std::string> Family::aux_names() const { return {}; }

arma::vec Family::aux_values() const { return arma::vec(); }

void Family::set_aux(const arma::vec&) {}

int Family::target_form(int) const { return 0; }

bool Family::coding_is_exact() const { return true; }

int Family::coding_not_exact() const { return -1; }

// Maps target forms 2 and 3 to rates +1 and -1; every other form, including the default 0, gives
// 0.
double Family::exp_rate(int k) const {
    switch (target_form(k)) {
        case 2: return 1.0;
        case 3: return -1.0;
        default: return 0.0;
    }
}

bool Family::wants_block() const { return false; }

void Family::logdens_block(const int* idx, int m, const double* rows,
                           double* out) const {
    virtual_blocks(*this).logdens(idx, m, rows, out);
}

void Family::score_info_block(const int* idx, int m, const double* rows,
                              int k, double* score, double* info) const {
    const int K = num_predictors;
    for (int j = 0; j < m; ++j) {
        const int i = idx[j];
        const double wi = w(i);
        // A zero weight yields zero score and information without evaluating the family, so
        // undefined unit values at such observations never reach the output.
        if (wi == 0.0) {
            score[j] = 0.0;
            info[j] = 0.0;
            continue;
        }
        double s, h;
        score_info_unit(i, rows + static_cast<std::size_t>(j) * K, k, &s, &h);
        score[j] = wi * s;
        info[j] = info_clamp(wi * h);
    }
}

void Family::accumulate1(const int* idx, const double* x, int m,
                         const double* rows, int k, double* ll, double* g,
                         double* h) const {
    virtual_blocks(*this).acc1(idx, x, m, rows, k, ll, g, h);
}

void Family::accumulate2(const int* idx, const double* x1, const double* x2,
                         int m, const double* rows, int k, double* ll,
                         double g[2], double H[3]) const {
    virtual_blocks(*this).acc2(idx, x1, x2, m, rows, k, ll, g, H);
}

void Family::accumulate1_at(const int* idx, const double* x, int m,
                            const arma::mat& eta, int k, double delta,
                            double* ll, double* g, double* h) const {
    virtual_blocks(*this).acc1_at(idx, x, m, eta, k, delta, ll, g, h);
}

void Family::score_info1_at(const int* idx, const double* x, int m,
                            const arma::mat& eta, int k, double delta, double* g,
                            double* h) const {
    double ll;
    accumulate1_at(idx, x, m, eta, k, delta, &ll, g, h);
}

void Family::accumulate1_from(const int* idx, const double* x, int m,
                              const arma::mat& eta, const double* base,
                              double delta, int k, double* ll, double* g,
                              double* h) const {
    virtual_blocks(*this).acc1_from(idx, x, m, eta, base, delta, k, ll, g, h);
}

void Family::accumulate2_from(const int* idx, const double* x1,
                              const double* x2, int m, const arma::mat& eta,
                              const double* base, double a, double b, int k,
                              double* ll, double g[2], double H[3]) const {
    virtual_blocks(*this).acc2_from(idx, x1, x2, m, eta, base, a, b, k, ll, g,
                                    H);
}

arma::vec Family::report_shift(const arma::mat&) const {
    return arma::zeros<arma::vec>(num_predictors > 0 ? num_predictors : 0);
}

arma::vec Family::mixture_flat() const { return arma::vec(); }

arma::vec Family::aux_values_shifted(const arma::vec&) const {
    return aux_values();
}

double Family::reported_loglik(const arma::mat& eta) const {
    return total_loglik(eta);
}

double Family::loglik_delta(const arma::mat& eta, int k,
                            const double* new_col) const {
    return loglik_delta_rows(eta, &k, 1, &new_col);
}

double Family::loglik_delta_rows(const arma::mat& eta, const int* ks, int c,
                                 const double* const* new_cols) const {
    const int K = num_predictors;
    const int n = num_obs;
    if (n <= 0) return 0.0;
    check_eta_shape(eta);
    for (int r = 0; r < c; ++r) {
        // Every replaced component must be a valid predictor index; if ks repeats an index, the
        // later column wins because rows are overwritten in order.
        if (ks[r] < 0 || ks[r] >= K) block_sums::stop_out_of_bounds();
    }
    chunk_idx.resize(kChunk);
    chunk_rows.resize(static_cast<std::size_t>(kChunk) * K);
    chunk_old.resize(kChunk);
    chunk_new.resize(kChunk);
    double total = 0.0;
    // For example n = 600 gives chunks starting at 0, 256 and 512, the last of length 88. Each
    // chunk is evaluated before and after substitution. The constant totals from refresh_eta_free
    // are never added, since they cancel in the difference.
    for (int s = 0; s < n; s += kChunk) {
        const int len = std::min(kChunk, n - s);
        std::iota(chunk_idx.begin(), chunk_idx.begin() + len, s);
        const double* cols = eta.colptr(s);
        logdens_block(chunk_idx.data(), len, cols, chunk_old.data());
        // With K == 1, check 976 forces ks[0] == 0.
        if (K == 1 && c == 1) {
            // One predictor replaced whole: the new column already is the
            // packed rows, so it is evaluated where it lies.
            logdens_block(chunk_idx.data(), len, new_cols[0] + s,
                          chunk_new.data());
        } else {
            // The unchanged components are copied from eta so that only the listed components
            // differ between the two evaluations.
            std::copy(cols, cols + static_cast<std::size_t>(len) * K,
                      chunk_rows.begin());
            for (int r = 0; r < c; ++r) {
                for (int j = 0; j < len; ++j) {
                    chunk_rows[static_cast<std::size_t>(j) * K + ks[r]] =
                        new_cols[r][s + j];
                }
            }
            logdens_block(chunk_idx.data(), len, chunk_rows.data(),
                          chunk_new.data());
        }
        for (int j = 0; j < len; ++j) total += chunk_new[j] - chunk_old[j];
    }
    return total;
}

void Family::refresh_eta_free() {
    eta_free = compute_eta_free();
    // eta_free is weighted by w, while the normalising constants below are summed unweighted, as
    // log_norm_const folds in the weight itself. An empty eta_free contributes 0.
    eta_free_total = eta_free.n_elem > 0 ? arma::dot(eta_free, w) : 0.0;
    double total = 0.0;
    for (int i = 0; i < num_obs; ++i) total += log_norm_const(i);
    norm_const_total = total;
}

void Family::score_info(int i, const double* row, int k, double* score,
                        double* info) const {
    const double wi = w(i);
    if (wi == 0.0) {
        *score = 0.0;
        *info = 0.0;
        return;
    }
    double s, h;
    score_info_unit(i, row, k, &s, &h);
    *score = wi * s;
    *info = info_clamp(wi * h);
}

void Family::score_info_numeric(int i, const double* row, int k,
                                double* score, double* info) const {
    double f0, fp, fm;
    // Perturbs component k of a copy of the row held in scratch_row, so row itself is read only.
    central_differences(
        [this, i](const double* r) { return logdens_unit(i, r); }, row,
        num_predictors, k, scratch_row.data(), &f0, &fp, &fm);
    *score = central_score(f0, fp, fm);
    *info = central_info(f0, fp, fm);
}

double Family::total_loglik(const arma::mat& eta) const {
    const int n = num_obs;
    if (n <= 0) return logdens_extra_total();
    check_eta_shape(eta);
    // The 0..n-1 index list is rebuilt only when n changes, so repeated calls reuse it.
    if (index_buffer.size() != static_cast<std::size_t>(n)) {
        index_buffer.resize(n);
        std::iota(index_buffer.begin(), index_buffer.end(), 0);
    }
    value_buffer.resize(n);
    // Weighted per-observation log densities, with zero weights giving exactly 0.
    logdens_block(index_buffer.data(), n, eta.memptr(), value_buffer.data());
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += value_buffer[i];
    return logdens_extra_total() + sum;
}

void Family::check_eta_shape(const arma::mat& eta) const {
    // Extra columns beyond num_obs are allowed and never read.
    if (eta.n_rows != static_cast<arma::uword>(num_predictors) ||
        eta.n_cols < static_cast<arma::uword>(num_obs)) {
        block_sums::stop_out_of_bounds();
    }
}

void Family::accumulate2_twice_from(const int* idx, const double* x1, const double* x2,
                                    const double* y1, const double* y2, int m,
                                    const arma::mat& eta, const double* base, int k,
                                    double* ll, double g[2], double H[3], double g_y[2],
                                    double H_y[3]) const {
    // Both passes use a = b = 0, so each is evaluated at base itself. g and H receive the sums for
    // x1, x2, and g_y and H_y those for y1, y2. The sums start from the values already in the
    // arrays, and the second pass's log likelihood is discarded.
    accumulate2_from(idx, x1, x2, m, eta, base, 0.0, 0.0, k, ll, g, H);
    double ll_y;
    accumulate2_from(idx, y1, y2, m, eta, base, 0.0, 0.0, k, &ll_y, g_y, H_y);
}

}  // namespace sylvanix
