// The response-family interface. A family turns the K additive predictors of
// each observation into a log-likelihood; the sampler, the leaf targets and
// the evaluation routines reach it only through the virtual operations below.
//
// Layout: a predictor matrix has K rows and n columns (column-major), so the K
// values of observation i are contiguous at offset i*K; a `row` argument points
// at those K values.
#ifndef SYLVANIX_FAMILIES_FAMILY_H
#define SYLVANIX_FAMILIES_FAMILY_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

namespace sylvanix {

// Weighted informations are used only when finite and non-negative; anything
// else (negative, infinite, NaN) contributes nothing rather than poisoning a
// leaf update.
inline double info_clamp(double v) {
    return (v >= 0.0 && v <= DBL_MAX) ? v : 0.0;
}

// Central differences of a log density in component k of a row, with step
// 1e-4. The perturbed row lives in `scratch` (which may alias `row`); the
// component is restored before returning so callers can keep using `row`.
template <class LogDens>
inline void central_differences(LogDens&& f, const double* row, int K, int k,
                                double* scratch, double* f0, double* fp,
                                double* fm) {
    const double x0 = row[k];
    if (scratch != row) std::copy(row, row + K, scratch);
    scratch[k] = x0;
    *f0 = f(scratch);
    scratch[k] = x0 + 1e-4;
    *fp = f(scratch);
    scratch[k] = x0 - 1e-4;
    *fm = f(scratch);
    scratch[k] = x0;
}

inline double central_score(double f0, double fp, double fm) {
    (void)f0;
    return (fp - fm) * 0.5 / 1e-4;
}

inline double central_info(double f0, double fp, double fm) {
    return (fp - 2.0 * f0 + fm) / (-1e-8);
}

class Family {
public:
    int num_predictors;
    int num_obs;
    arma::vec y;
    arma::vec w;
    int forest_calls;
    int aux_calls;
    arma::vec eta_free;
    double eta_free_total;
    double norm_const_total;
    // Working storage written behind const operations: one family, one thread.
    mutable std::vector<double> scratch_row;
    mutable std::vector<int> index_buffer;
    mutable std::vector<double> value_buffer;
    mutable std::vector<int> chunk_idx;
    mutable std::vector<double> chunk_rows;
    mutable std::vector<double> chunk_old;
    mutable std::vector<double> chunk_new;

    Family(const arma::vec& y, const arma::vec& w, int K);
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;
    virtual ~Family();

    // Unit operations (unweighted, one observation).
    virtual double logdens_unit(int i, const double* row) const = 0;
    virtual double log_norm_const(int i) const;
    virtual double logdens_extra_total() const;
    virtual arma::vec compute_eta_free() const;
    virtual double dlogdens_unit(int i, const double* row, int k) const;
    virtual double info_unit(int i, const double* row, int k) const;
    virtual void score_info_unit(int i, const double* row, int k,
                                 double* score, double* info) const;

    // Sweep-level notifications and handshake.
    virtual void update_aux(const arma::mat& eta);
    virtual void before_forest(int k, const arma::mat& eta);
    virtual bool sweep_delivered();
    virtual int num_pinned() const;

    // Auxiliary parameters.
    virtual std::vector<std::string> aux_names() const;
    virtual arma::vec aux_values() const;
    virtual void set_aux(const arma::vec& v);

    // Target forms for the leaf updates.
    virtual int target_form(int k) const;
    virtual bool coding_is_exact() const;
    virtual int coding_not_exact() const;
    virtual double exp_rate(int k) const;

    // Block evaluation and accumulation over the observations of a node.
    virtual bool wants_block() const;
    virtual void logdens_block(const int* idx, int m, const double* rows,
                               double* out) const;
    virtual void score_info_block(const int* idx, int m, const double* rows,
                                  int k, double* score, double* info) const;
    virtual void accumulate1(const int* idx, const double* x, int m,
                             const double* rows, int k, double* ll, double* g,
                             double* h) const;
    virtual void accumulate2(const int* idx, const double* x1, const double* x2,
                             int m, const double* rows, int k, double* ll,
                             double g[2], double H[3]) const;
    virtual void accumulate1_at(const int* idx, const double* x, int m,
                                const arma::mat& eta, int k, double delta,
                                double* ll, double* g, double* h) const;
    // accumulate1_at without the log-likelihood, for callers that only
    // draw from the leaf's conditional: g and h summed exactly as there.
    virtual void score_info1_at(const int* idx, const double* x, int m,
                                const arma::mat& eta, int k, double delta,
                                double* g, double* h) const;
    virtual void accumulate1_from(const int* idx, const double* x, int m,
                                  const arma::mat& eta, const double* base,
                                  double delta, int k, double* ll, double* g,
                                  double* h) const;
    virtual void accumulate2_from(const int* idx, const double* x1,
                                  const double* x2, int m, const arma::mat& eta,
                                  const double* base, double a, double b, int k,
                                  double* ll, double g[2], double H[3]) const;
    // accumulate2_from at a = b = 0 for two pairs of shares over the same
    // base (a node's children under its rule and under a proposed one): the
    // same numbers, the log-likelihood (which the shares do not enter) once.
    virtual void accumulate2_twice_from(const int* idx, const double* x1,
                                        const double* x2, const double* y1,
                                        const double* y2, int m, const arma::mat& eta,
                                        const double* base, int k, double* ll,
                                        double g[2], double H[3], double g_y[2],
                                        double H_y[3]) const;

    // Reporting of kept draws.
    virtual arma::vec report_shift(const arma::mat& eta) const;
    virtual arma::vec mixture_flat() const;
    virtual arma::vec aux_values_shifted(const arma::vec& c) const;
    virtual double reported_loglik(const arma::mat& eta) const;

    // Log-likelihood differences when whole predictor rows are replaced.
    virtual double loglik_delta(const arma::mat& eta, int k,
                                const double* new_col) const;
    virtual double loglik_delta_rows(const arma::mat& eta, const int* ks, int c,
                                     const double* const* new_cols) const;

    // Non-virtual operations.
    void refresh_eta_free();
    void score_info(int i, const double* row, int k, double* score,
                    double* info) const;
    void score_info_numeric(int i, const double* row, int k, double* score,
                            double* info) const;
    double total_loglik(const arma::mat& eta) const;

protected:
    // Stops with the matrix library's bounds message unless eta has K rows and
    // a column for every weighted observation.
    void check_eta_shape(const arma::mat& eta) const;
};

}  // namespace sylvanix

#endif
