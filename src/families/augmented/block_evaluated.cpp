/*
 * Turns the single evaluate_rows hook into every block evaluation and leaf accumulator of Family.
 * An accumulator either receives ready rows or builds them with pack. pack copies the listed eta
 * columns into a row-major scratch buffer with stride K and overwrites component k with a trial
 * value. evaluate then fills the values_, scores_ and infos_ buffers with one hook call, and the
 * accumulators sum them. All these buffers are mutable members shared by the const methods, so a
 * pointer returned by pack, and the contents of the evaluate buffers, stay valid only until the
 * next call on the same object. loglik_delta_rows works the same way over all observations at
 * once, using index_buffer and the chunk buffers.
 */
#include "families/augmented/block_evaluated.h"

#include "families/concrete.h"

#include <numeric>

namespace sylvanix {

namespace {

// A null multiplier array means every multiplier is 1.
inline double mult(const double* x, int j) { return x == nullptr ? 1.0 : x[j]; }

}  // namespace

void BlockEvaluatedFamily::logdens_block(const int* idx, int m, const double* rows,
                                         double* out) const {
    // Passing null scores leaves k unused, so no check of k is needed here.
    evaluate_rows(idx, m, rows, 0, out, nullptr, nullptr);
}

void BlockEvaluatedFamily::score_info_block(const int* idx, int m, const double* rows,
                                            int k, double* score, double* info) const {
    // k is checked here because scores and informations are taken for component k.
    if (k < 0 || k >= num_predictors) block_sums::stop_out_of_bounds();
    evaluate_rows(idx, m, rows, k, nullptr, score, info);
}

void BlockEvaluatedFamily::evaluate_block(const int* idx, int m, const double* rows,
                                          int k, double* values, double* scores,
                                          double* infos) const {
    if (k < 0 || k >= num_predictors) block_sums::stop_out_of_bounds();
    evaluate_rows(idx, m, rows, k, values, scores, infos);
}

void BlockEvaluatedFamily::evaluate(const int* idx, int m, const double* rows,
                                    int k) const {
    // The buffers are resized to m on every call and then fully overwritten by evaluate_block.
    values_.resize(m);
    scores_.resize(m);
    infos_.resize(m);
    evaluate_block(idx, m, rows, k, values_.data(), scores_.data(), infos_.data());
}

// Rows of the listed observations of eta with component k set to
// value(j, column).
template <class Value>
const double* BlockEvaluatedFamily::pack(const int* idx, int m,
                                         const arma::mat& eta, int k,
                                         Value value) const {
    const int K = num_predictors;
    // eta must have exactly K rows, because packed rows are read with stride K and each column is
    // copied whole.
    if (eta.n_rows != static_cast<arma::uword>(K) || k < 0 || k >= K) {
        block_sums::stop_out_of_bounds();
    }
    // Row j of the packed buffer starts at j * K, in the order of idx rather than by observation
    // number.
    packed_.resize(static_cast<std::size_t>(m) * K);
    for (int j = 0; j < m; ++j) {
        const int i = idx[j];
        if (i < 0 || static_cast<arma::uword>(i) >= eta.n_cols) {
            block_sums::stop_out_of_bounds();
        }
        const double* col = eta.colptr(i);
        double* row = packed_.data() + static_cast<std::size_t>(j) * K;
        std::copy(col, col + K, row);
        // value receives both the position j and the original column, so a caller can offset
        // either eta's current value or its own base.
        row[k] = value(j, col);
    }
    return packed_.data();
}

void BlockEvaluatedFamily::accumulate1(const int* idx, const double* x, int m,
                                       const double* rows, int k, double* ll,
                                       double* g, double* h) const {
    // With m = 0 there is no hook call, and all three outputs become 0.
    double sll = 0.0, sg = 0.0, sh = 0.0;
    if (m > 0) {
        evaluate(idx, m, rows, k);
        for (int j = 0; j < m; ++j) {
            const double xj = mult(x, j);
            sll += values_[j];
            sg += xj * scores_[j];
            sh += xj * xj * infos_[j];
        }
    }
    *ll = sll;
    *g = sg;
    *h = sh;
}

// Unlike accumulate1, g and H are added to and not reset, while ll is overwritten. Here x1 and x2
// must both be present.
void BlockEvaluatedFamily::accumulate2(const int* idx, const double* x1,
                                       const double* x2, int m,
                                       const double* rows, int k, double* ll,
                                       double g[2], double H[3]) const {
    double sll = 0.0;
    if (m > 0) {
        evaluate(idx, m, rows, k);
        for (int j = 0; j < m; ++j) {
            const double a = x1[j], b = x2[j], c = infos_[j];
            sll += values_[j];
            g[0] += a * scores_[j];
            g[1] += b * scores_[j];
            // H holds the symmetric 2x2 sum packed as (11, 12, 22).
            H[0] += a * a * c;
            H[1] += a * b * c;
            H[2] += b * b * c;
        }
    }
    *ll = sll;
}

void BlockEvaluatedFamily::accumulate1_at(const int* idx, const double* x,
                                          int m, const arma::mat& eta, int k,
                                          double delta, double* ll, double* g,
                                          double* h) const {
    // An empty list yields zero sums without packing or evaluating.
    if (m <= 0) return accumulate1(idx, x, 0, nullptr, k, ll, g, h);
    const double* rows = pack(idx, m, eta, k, [&](int j, const double* col) {
        // The trial value is the current value plus x_j * delta. For example, 0.3 + 2 * 0.1 = 0.5.
        return col[k] + mult(x, j) * delta;
    });
    accumulate1(idx, x, m, rows, k, ll, g, h);
}

void BlockEvaluatedFamily::accumulate1_from(const int* idx, const double* x,
                                            int m, const arma::mat& eta,
                                            const double* base, double delta,
                                            int k, double* ll, double* g,
                                            double* h) const {
    if (m <= 0) return accumulate1(idx, x, 0, nullptr, k, ll, g, h);
    // base is indexed by list position j, not by observation number.
    const double* rows = pack(idx, m, eta, k, [&](int j, const double*) {
        return base[j] + mult(x, j) * delta;
    });
    accumulate1(idx, x, m, rows, k, ll, g, h);
}

void BlockEvaluatedFamily::accumulate2_from(const int* idx, const double* x1,
                                            const double* x2, int m,
                                            const arma::mat& eta,
                                            const double* base, double a,
                                            double b, int k, double* ll,
                                            double g[2], double H[3]) const {
    // An empty list sets only ll, leaving the caller's g and H as they were.
    if (m <= 0) {
        *ll = 0.0;
        return;
    }
    const double* rows = pack(idx, m, eta, k, [&](int j, const double*) {
        // With a = 0.1, b = -0.2, x1 = 1, x2 = 2 and base = 0.4, the trial value is 0.4 + 0.1 -
        // 0.4 = 0.1.
        return base[j] + a * x1[j] + b * x2[j];
    });
    accumulate2(idx, x1, x2, m, rows, k, ll, g, H);
}

double BlockEvaluatedFamily::loglik_delta_rows(const arma::mat& eta,
                                               const int* ks, int c,
                                               const double* const* new_cols) const {
    const int K = num_predictors;
    const int n = num_obs;
    // With no observations the change is 0, and eta is not inspected.
    if (n <= 0) return 0.0;
    check_eta_shape(eta);
    for (int r = 0; r < c; ++r) {
        if (ks[r] < 0 || ks[r] >= K) block_sums::stop_out_of_bounds();
    }
    // The identity index list 0..n-1 is built once and rebuilt only when n changes.
    if (index_buffer.size() != static_cast<std::size_t>(n)) {
        index_buffer.resize(n);
        std::iota(index_buffer.begin(), index_buffer.end(), 0);
    }
    chunk_old.resize(n);
    chunk_new.resize(n);
    // A K-row column-major eta already stores observation i's predictors at i * K, so its memory
    // serves directly as packed rows.
    logdens_block(index_buffer.data(), n, eta.memptr(), chunk_old.data());
    // The copy leaves eta untouched while the c replaced components are written in.
    chunk_rows.assign(eta.memptr(), eta.memptr() + static_cast<std::size_t>(n) * K);
    for (int r = 0; r < c; ++r) {
        for (int i = 0; i < n; ++i) {
            // new_cols[r] is indexed by observation and replaces component ks[r]. A repeated
            // component keeps the last column written.
            chunk_rows[static_cast<std::size_t>(i) * K + ks[r]] = new_cols[r][i];
        }
    }
    logdens_block(index_buffer.data(), n, chunk_rows.data(), chunk_new.data());
    double total = 0.0;
    // The result is the total new log density minus the total old one, summed row by row. For
    // example, rows going from -1.0 and -2.0 to -0.5 and -2.5 give 0.
    for (int i = 0; i < n; ++i) total += chunk_new[i] - chunk_old[i];
    return total;
}

}  // namespace sylvanix
