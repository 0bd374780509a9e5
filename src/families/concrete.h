// Block accumulators shared by every family. The loops are written once,
// over a "units" policy that evaluates one observation: the base class plugs in
// its virtual unit operations, Concrete<F> plugs in F's own operations bound
// statically, so a concrete family's node sums inline its formulas and make no
// virtual call per observation. Both routes therefore give identical numbers.
//
// The loops are instantiated separately for unit multipliers (hard trees)
// and for one predictor per observation, so that the common case reads no
// multiplier and copies no row: multiplying by 1 is exact, so the sums are
// the same either way.
#ifndef SYLVANIX_FAMILIES_CONCRETE_H
#define SYLVANIX_FAMILIES_CONCRETE_H

#include "families/family.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace sylvanix {

namespace block_sums {

[[noreturn]] inline void stop_out_of_bounds() {
    throw std::out_of_range("Mat::operator(): index out of bounds");
}

// Multiplier of entry j: 1 for every entry (a null pointer), or x[j].
struct UnitMultiplier {
    double operator()(int) const { return 1.0; }
};
struct Multipliers {
    const double* x;
    double operator()(int j) const { return x[j]; }
};

// Calls body(mult) with the multiplier policy that fits x.
template <class Body>
inline void with_multipliers(const double* x, Body body) {
    if (x == nullptr) {
        body(UnitMultiplier{});
    } else {
        body(Multipliers{x});
    }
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
    const double* eta;
    arma::uword n_cols;
    double* scratch;
    int K;
    int k;
    Value value;
    const double* operator()(int j, int i) const {
        if (static_cast<arma::uword>(i) >= n_cols) stop_out_of_bounds();
        const double* col = eta + static_cast<std::size_t>(i) * K;
        for (int c = 0; c < K; ++c) scratch[c] = col[c];
        scratch[k] = value(j, col);
        return scratch;
    }
};

// The same with one predictor: the row is the value alone, held here rather
// than in memory the family might also read, so nothing is copied.
template <class Value>
struct SingleRows {
    const double* eta;
    arma::uword n_cols;
    Value value;
    mutable double row;
    const double* operator()(int j, int i) const {
        if (static_cast<arma::uword>(i) >= n_cols) stop_out_of_bounds();
        row = value(j, eta + i);
        return &row;
    }
};

// Calls body(rows) with the row source that fits K.
template <class Value, class Body>
inline void with_matrix_rows(const arma::mat& eta, double* scratch, int K,
                             int k, Value value, Body body) {
    if (eta.n_rows != static_cast<arma::uword>(K) || k < 0 || k >= K) {
        stop_out_of_bounds();
    }
    if (K == 1) {
        body(SingleRows<Value>{eta.memptr(), eta.n_cols, value, 0.0});
    } else {
        body(MatrixRows<Value>{eta.memptr(), eta.n_cols, scratch, K, k, value});
    }
}

// Weight of observation i, checked against the weight vector.
struct Weights {
    const double* w;
    arma::uword n;
    explicit Weights(const arma::vec& v) : w(v.memptr()), n(v.n_elem) {}
    double operator()(int i) const {
        if (static_cast<arma::uword>(i) >= n) stop_out_of_bounds();
        return w[i];
    }
};

// The same when every weight is exactly 1: the index is still checked, no
// weight is read, and the loops' products with it fold away (they are exact).
struct UnitWeights {
    arma::uword n;
    double operator()(int i) const {
        if (static_cast<arma::uword>(i) >= n) stop_out_of_bounds();
        return 1.0;
    }
};

// Whether a units policy can report that every weight is exactly 1 (a
// member `unit_weights`).
template <class Units, class = void>
struct reports_unit_weights : std::false_type {};
template <class Units>
struct reports_unit_weights<Units, std::void_t<decltype(Units::unit_weights)>>
    : std::true_type {};

// Calls body(weight) with the weight policy that fits.
template <class Units, class Body>
inline void with_weights(const Units& u, const arma::vec& w, Body body) {
    if constexpr (reports_unit_weights<Units>::value) {
        if (u.unit_weights) {
            body(UnitWeights{w.n_elem});
            return;
        }
    }
    body(Weights(w));
}

// Whether a weight is +0 or -0: one integer test instead of a floating
// comparison and its unordered case, in the loops that skip zero weights.
inline bool is_zero(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits << 1) == 0;
}

template <class Units, class Weight>
inline void logdens_block(const Units& u, Weight weight, const int* idx,
                          int m, const double* rows, int K, double* out) {
    const PackedRows row_of{rows, K};
    for (int j = 0; j < m; ++j) {
        const int i = idx[j];
        const double wi = weight(i);
        out[j] = is_zero(wi) ? 0.0 : wi * u.logdens(i, row_of(j, i));
    }
}

// Running sums of one leaf value: add(j, w*score, clamped w*info).
template <class Mult>
struct LeafSums1 {
    Mult x;
    double ll = 0.0, g = 0.0, h = 0.0;
    void add(int j, double ws, double c) {
        const double xj = x(j);
        g += xj * ws;
        h += xj * xj * c;
    }
};

// Running sums of two sibling values, starting from the caller's g and H.
struct LeafSums2 {
    const double* x1;
    const double* x2;
    double ll, g0, g1, h0, h1, h2;
    void add(int j, double ws, double c) {
        const double a = x1[j], b = x2[j];
        const double ac = a * c, bc = b * c;
        g0 += a * ws;
        g1 += b * ws;
        h0 += a * ac;
        h1 += b * ac;
        h2 += b * bc;
    }
};

// The clamped weighted information of one observation. When every weight is
// 1 and the family's information is the same for every observation (a units
// member `constant_info()`), that is one number for the whole pass: it is
// clamped once instead of once per observation, which is the same number.
struct ClampEach {
    double operator()(double wi, double hi) const { return info_clamp(wi * hi); }
};
struct ClampedOnce {
    double c;
    double operator()(double, double) const { return c; }
};

template <class Units, class = void>
struct has_constant_info : std::false_type {};
template <class Units>
struct has_constant_info<Units, std::void_t<decltype(std::declval<Units>().constant_info())>>
    : std::true_type {};

template <class Units, class Weight>
inline auto clamped_info(const Units& u, Weight) {
    if constexpr (std::is_same<Weight, UnitWeights>::value &&
                  has_constant_info<Units>::value) {
        return ClampedOnce{info_clamp(1.0 * u.constant_info())};
    } else {
        return ClampEach{};
    }
}

// One pass over the listed observations: zero weights are skipped before
// anything is evaluated; sums.add takes the derivative sums and the weighted
// log density total goes to sums.ll. Units, row source and sums are taken and
// returned by value, so that even when the compiler keeps this loop out of
// line they live in registers rather than behind pointers the family's
// evaluations might alias.
template <class Units, class Weight, class RowOf, class Sums>
inline Sums visit_weighted(Units u, Weight weight, const int* idx, int m,
                           int k, RowOf row_of, Sums sums) {
    const auto clamped = clamped_info(u, weight);
    double sll = 0.0;
    for (int j = 0; j < m; ++j) {
        const int i = idx[j];
        const double wi = weight(i);
        if (is_zero(wi)) continue;
        const double* row = row_of(j, i);
        double s, hi;
        u.score_info(i, row, k, &s, &hi);
        sll += wi * u.logdens(i, row);
        sums.add(j, wi * s, clamped(wi, hi));
    }
    sums.ll = sll;
    return sums;
}

template <class Units, class Mult, class RowOf>
inline void sums1(const Units& u, const arma::vec& w, const int* idx,
                  Mult x, int m, int k, RowOf row_of, double* ll,
                  double* g, double* h) {
    LeafSums1<Mult> s;
    with_weights(u, w, [&](auto weight) {
        s = visit_weighted(u, weight, idx, m, k, row_of, LeafSums1<Mult>{x});
    });
    *ll = s.ll;
    *g = s.g;
    *h = s.h;
}

template <class Units, class RowOf>
inline void sums2(const Units& u, const arma::vec& w, const int* idx,
                  const double* x1, const double* x2, int m, int k,
                  RowOf row_of, double* ll, double g[2], double H[3]) {
    LeafSums2 s{x1, x2, 0.0, g[0], g[1], H[0], H[1], H[2]};
    with_weights(u, w, [&](auto weight) {
        s = visit_weighted(u, weight, idx, m, k, row_of, s);
    });
    *ll = s.ll;
    g[0] = s.g0;
    g[1] = s.g1;
    H[0] = s.h0;
    H[1] = s.h1;
    H[2] = s.h2;
}

// Component-k values of the matrix forms.
template <class Mult>
struct ShiftBy {  // eta(k, i) + delta * x_j
    Mult x;
    double delta;
    int k;
    double operator()(int j, const double* col) const {
        return col[k] + delta * x(j);
    }
};

template <class Mult>
struct FromBase1 {  // base[j] + delta * x_j
    Mult x;
    const double* base;
    double delta;
    double operator()(int j, const double*) const {
        return base[j] + delta * x(j);
    }
};

struct BaseValue {  // base[j]
    const double* base;
    double operator()(int j, const double*) const { return base[j]; }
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
        with_weights(u, f.w, [&](auto weight) {
            block_sums::logdens_block(u, weight, idx, m, rows, f.num_predictors,
                                      out);
        });
    }
    void acc1(const int* idx, const double* x, int m, const double* rows,
              int k, double* ll, double* g, double* h) const {
        with_multipliers(x, [&](auto mult) {
            sums1(u, f.w, idx, mult, m, k, PackedRows{rows, f.num_predictors},
                  ll, g, h);
        });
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
        with_multipliers(x, [&](auto mult) {
            using Mult = decltype(mult);
            with_matrix_rows(eta, f.scratch_row.data(), f.num_predictors, k,
                             ShiftBy<Mult>{mult, delta, k},
                             [&](auto rows) {
                                 sums1(u, f.w, idx, mult, m, k, rows, ll, g, h);
                             });
        });
    }
    void acc1_from(const int* idx, const double* x, int m,
                   const arma::mat& eta, const double* base, double delta,
                   int k, double* ll, double* g, double* h) const {
        if (m <= 0) { *ll = *g = *h = 0.0; return; }
        with_multipliers(x, [&](auto mult) {
            using Mult = decltype(mult);
            with_matrix_rows(eta, f.scratch_row.data(), f.num_predictors, k,
                             FromBase1<Mult>{mult, base, delta},
                             [&](auto rows) {
                                 sums1(u, f.w, idx, mult, m, k, rows, ll, g, h);
                             });
        });
    }
    void acc2_from(const int* idx, const double* x1, const double* x2, int m,
                   const arma::mat& eta, const double* base, double a,
                   double b, int k, double* ll, double g[2],
                   double H[3]) const {
        if (m <= 0) { *ll = 0.0; return; }
        const auto run = [&](auto value) {
            with_matrix_rows(eta, f.scratch_row.data(), f.num_predictors, k,
                             value, [&](auto rows) {
                                 sums2(u, f.w, idx, x1, x2, m, k, rows, ll, g, H);
                             });
        };
        // Both values 0 (how closed-form targets are prepared) is the base
        // itself: the same numbers without reading the multipliers twice.
        if (a == 0.0 && b == 0.0) {
            run(BaseValue{base});
        } else {
            run(FromBase2{x1, x2, base, a, b});
        }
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

// A family may also give its unit formulas as a small value type: a nested
// `Units` with logdens and score_info, built by `units()` from the
// family's response and constants. The block loops then read those once per
// call instead of reloading the family's members for every observation; the
// family's own unit operations should call the same Units so that both agree.
template <class F, class = void>
struct has_value_units : std::false_type {};
template <class F>
struct has_value_units<F, std::void_t<typename F::Units>> : std::true_type {};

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
    // The policy is built once per call, not per observation.
    auto run() const {
        const F& f = static_cast<const F&>(*this);
        if constexpr (has_value_units<F>::value) {
            return block_sums::Blocks<typename F::Units>{f.units(), *this};
        } else {
            return block_sums::Blocks<StaticUnits<F>>{StaticUnits<F>{f}, *this};
        }
    }
};

// A family whose unit formulas are all in its value-type Units (see
// has_value_units) takes its four unit operations from them here, so that
// the unit calls and the block loops evaluate the same code. F declares
// `Units` and `units()`.
template <class F>
class ConcreteUnits : public Concrete<F> {
public:
    using Concrete<F>::Concrete;

    double logdens_unit(int i, const double* row) const override {
        return self().units().logdens(i, row);
    }
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override {
        self().units().score_info(i, row, k, score, info);
    }
    double dlogdens_unit(int i, const double* row, int k) const override {
        double s, h;
        self().units().score_info(i, row, k, &s, &h);
        return s;
    }
    double info_unit(int i, const double* row, int k) const override {
        double s, h;
        self().units().score_info(i, row, k, &s, &h);
        return h;
    }

private:
    const F& self() const { return static_cast<const F&>(*this); }
};

}  // namespace sylvanix

#endif
