// Block accumulators shared by every family. The loops are written once,
// over a "units" policy that evaluates one observation: the base class plugs in
// its virtual unit operations, Concrete<F> plugs in F's own operations bound
// statically, so a concrete family's node sums inline its formulas and make no
// virtual call per observation. Both routes therefore give identical numbers.
#ifndef SYLVANIX_FAMILIES_CONCRETE_H
#define SYLVANIX_FAMILIES_CONCRETE_H

#include "families/family.h"

#include <stdexcept>
#include <type_traits>

namespace sylvanix {

namespace block_sums {

[[noreturn]] inline void stop_out_of_bounds() {
    throw std::out_of_range("Mat::operator(): index out of bounds");
}

// Row source for packed rows: observation j's K values sit at rows + j*K.
struct PackedRows {
    const double* rows;
    int K;
    const double* operator()(int j, int /*i*/) const {
        return rows + static_cast<std::size_t>(j) * K;
    }
};

// Row source for the matrix forms: column i of eta copied into the scratch row
// with component k set to value(j, column). The copy keeps eta untouched.
template <class Value>
struct MatrixRows {
    const arma::mat& eta;
    double* scratch;
    int K;
    int k;
    Value value;
    const double* operator()(int j, int i) const {
        if (static_cast<arma::uword>(i) >= eta.n_cols) stop_out_of_bounds();
        const double* col = eta.colptr(i);
        for (int c = 0; c < K; ++c) scratch[c] = col[c];
        scratch[k] = value(j, col);
        return scratch;
    }
};

template <class Value>
inline MatrixRows<Value> matrix_rows(const arma::mat& eta, double* scratch,
                                     int K, int k, Value value) {
    if (eta.n_rows != static_cast<arma::uword>(K) || k < 0 || k >= K) {
        stop_out_of_bounds();
    }
    return MatrixRows<Value>{eta, scratch, K, k, value};
}

template <class Units>
inline void logdens_block(const Units& u, const arma::vec& w, const int* idx,
                          int m, const double* rows, int K, double* out) {
    const PackedRows row_of{rows, K};
    for (int j = 0; j < m; ++j) {
        const int i = idx[j];
        const double wi = w(i);
        out[j] = (wi == 0.0) ? 0.0 : wi * u.logdens(i, row_of(j, i));
    }
}

// One pass over the listed observations: zero weights are skipped before
// anything is evaluated; add(j, w*score, clamped w*info) takes the derivative
// sums; the weighted log density total is returned.
template <class Units, class RowOf, class Add>
inline double visit_weighted(const Units& u, const arma::vec& w,
                             const int* idx, int m, int k, const RowOf& row_of,
                             Add add) {
    double sll = 0.0;
    for (int j = 0; j < m; ++j) {
        const int i = idx[j];
        const double wi = w(i);
        if (wi == 0.0) continue;
        const double* row = row_of(j, i);
        double s, hi;
        u.score_info(i, row, k, &s, &hi);
        sll += wi * u.logdens(i, row);
        add(j, wi * s, info_clamp(wi * hi));
    }
    return sll;
}

template <class Units, class RowOf>
inline void sums1(const Units& u, const arma::vec& w, const int* idx,
                  const double* x, int m, int k, const RowOf& row_of,
                  double* ll, double* g, double* h) {
    double sg = 0.0, sh = 0.0;
    *ll = visit_weighted(u, w, idx, m, k, row_of,
                         [&](int j, double ws, double c) {
                             const double xj = x ? x[j] : 1.0;
                             sg += xj * ws;
                             sh += xj * xj * c;
                         });
    *g = sg;
    *h = sh;
}

template <class Units, class RowOf>
inline void sums2(const Units& u, const arma::vec& w, const int* idx,
                  const double* x1, const double* x2, int m, int k,
                  const RowOf& row_of, double* ll, double g[2], double H[3]) {
    *ll = visit_weighted(u, w, idx, m, k, row_of,
                         [&](int j, double ws, double c) {
                             g[0] += x1[j] * ws;
                             g[1] += x2[j] * ws;
                             H[0] += x1[j] * x1[j] * c;
                             H[1] += x1[j] * x2[j] * c;
                             H[2] += x2[j] * x2[j] * c;
                         });
}

// Component-k values of the matrix forms.
struct ShiftBy {  // eta(k, i) + delta * x_j
    const double* x;
    double delta;
    int k;
    double operator()(int j, const double* col) const {
        return col[k] + delta * (x ? x[j] : 1.0);
    }
};

struct FromBase1 {  // base[j] + delta * x_j
    const double* x;
    const double* base;
    double delta;
    double operator()(int j, const double*) const {
        return base[j] + delta * (x ? x[j] : 1.0);
    }
};

struct FromBase2 {  // base[j] + a * x1_j + b * x2_j
    const double* x1;
    const double* x2;
    const double* base;
    double a, b;
    double operator()(int j, const double*) const {
        return base[j] + a * x1[j] + b * x2[j];
    }
};

// The six block operations over one units policy; Family and Concrete<F>
// forward to these so that both routes share every loop.
template <class Units>
struct Blocks {
    Units u;
    const Family& f;

    void logdens(const int* idx, int m, const double* rows, double* out) const {
        block_sums::logdens_block(u, f.w, idx, m, rows, f.num_predictors, out);
    }
    void acc1(const int* idx, const double* x, int m, const double* rows,
              int k, double* ll, double* g, double* h) const {
        sums1(u, f.w, idx, x, m, k, PackedRows{rows, f.num_predictors}, ll, g,
              h);
    }
    void acc2(const int* idx, const double* x1, const double* x2, int m,
              const double* rows, int k, double* ll, double g[2],
              double H[3]) const {
        sums2(u, f.w, idx, x1, x2, m, k, PackedRows{rows, f.num_predictors},
              ll, g, H);
    }
    void acc1_at(const int* idx, const double* x, int m, const arma::mat& eta,
                 int k, double delta, double* ll, double* g, double* h) const {
        if (m <= 0) { *ll = *g = *h = 0.0; return; }
        sums1(u, f.w, idx, x, m, k,
              matrix_rows(eta, f.scratch_row.data(), f.num_predictors, k,
                          ShiftBy{x, delta, k}),
              ll, g, h);
    }
    void acc1_from(const int* idx, const double* x, int m,
                   const arma::mat& eta, const double* base, double delta,
                   int k, double* ll, double* g, double* h) const {
        if (m <= 0) { *ll = *g = *h = 0.0; return; }
        sums1(u, f.w, idx, x, m, k,
              matrix_rows(eta, f.scratch_row.data(), f.num_predictors, k,
                          FromBase1{x, base, delta}),
              ll, g, h);
    }
    void acc2_from(const int* idx, const double* x1, const double* x2, int m,
                   const arma::mat& eta, const double* base, double a,
                   double b, int k, double* ll, double g[2],
                   double H[3]) const {
        if (m <= 0) { *ll = 0.0; return; }
        sums2(u, f.w, idx, x1, x2, m, k,
              matrix_rows(eta, f.scratch_row.data(), f.num_predictors, k,
                          FromBase2{x1, x2, base, a, b}),
              ll, g, H);
    }
};

}  // namespace block_sums

// Whether F itself (or a class between it and Family) declares a unit
// operation; an inherited base version has a pointer-to-Family-member type.
template <class F>
struct declares_unit_ops {
    static constexpr bool score_info =
        !std::is_same<decltype(&F::score_info_unit),
                      void (Family::*)(int, const double*, int, double*,
                                       double*) const>::value;
    static constexpr bool dlogdens =
        !std::is_same<decltype(&F::dlogdens_unit),
                      double (Family::*)(int, const double*, int)
                          const>::value;
    static constexpr bool info =
        !std::is_same<decltype(&F::info_unit),
                      double (Family::*)(int, const double*, int)
                          const>::value;
};

// F's unit operations, called by qualified name so they bind statically.
// Without its own score_info_unit, F's dlogdens_unit and info_unit are used,
// each replaced by central differences of F's log density when F lacks it.
template <class F>
struct StaticUnits {
    const F& f;

    double logdens(int i, const double* row) const {
        return f.F::logdens_unit(i, row);
    }
    void score_info(int i, const double* row, int k, double* s,
                    double* h) const {
        using D = declares_unit_ops<F>;
        if constexpr (D::score_info) {
            f.F::score_info_unit(i, row, k, s, h);
        } else {
            double f0 = 0.0, fp = 0.0, fm = 0.0;
            if constexpr (!D::dlogdens || !D::info) {
                central_differences(
                    [this, i](const double* r) { return logdens(i, r); }, row,
                    f.num_predictors, k, f.scratch_row.data(), &f0, &fp, &fm);
            }
            if constexpr (D::dlogdens) *s = f.F::dlogdens_unit(i, row, k);
            else *s = central_score(f0, fp, fm);
            if constexpr (D::info) *h = f.F::info_unit(i, row, k);
            else *h = central_info(f0, fp, fm);
        }
    }
};

// Base of every concrete family F (curiously recurring): supplies the block
// operations with F's unit operations inlined. F must declare its unit
// operations public so that the qualified calls above can reach them.
template <class F>
class Concrete : public Family {
public:
    Concrete(const arma::vec& y, const arma::vec& w, int K) : Family(y, w, K) {}

    void logdens_block(const int* idx, int m, const double* rows,
                       double* out) const override {
        run().logdens(idx, m, rows, out);
    }
    void accumulate1(const int* idx, const double* x, int m,
                     const double* rows, int k, double* ll, double* g,
                     double* h) const override {
        run().acc1(idx, x, m, rows, k, ll, g, h);
    }
    void accumulate2(const int* idx, const double* x1, const double* x2,
                     int m, const double* rows, int k, double* ll, double g[2],
                     double H[3]) const override {
        run().acc2(idx, x1, x2, m, rows, k, ll, g, H);
    }
    void accumulate1_at(const int* idx, const double* x, int m,
                        const arma::mat& eta, int k, double delta, double* ll,
                        double* g, double* h) const override {
        run().acc1_at(idx, x, m, eta, k, delta, ll, g, h);
    }
    void accumulate1_from(const int* idx, const double* x, int m,
                          const arma::mat& eta, const double* base,
                          double delta, int k, double* ll, double* g,
                          double* h) const override {
        run().acc1_from(idx, x, m, eta, base, delta, k, ll, g, h);
    }
    void accumulate2_from(const int* idx, const double* x1, const double* x2,
                          int m, const arma::mat& eta, const double* base,
                          double a, double b, int k, double* ll, double g[2],
                          double H[3]) const override {
        run().acc2_from(idx, x1, x2, m, eta, base, a, b, k, ll, g, H);
    }

private:
    // The policy only holds references: built once per call, not per
    // observation.
    block_sums::Blocks<StaticUnits<F>> run() const {
        return {StaticUnits<F>{static_cast<const F&>(*this)}, *this};
    }
};

}  // namespace sylvanix

#endif
