// Soft gates: the share of an observation's weight that a rule sends left.
#ifndef SYLVANIX_SAMPLER_GATE_H
#define SYLVANIX_SAMPLER_GATE_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sampler/node.h"
#include "sampler/rules.h"

namespace sylvanix {

// Half-widths, in units of the bandwidth, at which the polynomial gates
// reach exactly 0 and 1.
constexpr double cubic_gate_reach = 4.055935661788187;
constexpr double quintic_gate_reach = 4.797928400597175;

// Every shape is exactly 1/2 at d = 0. Answering that case directly also
// keeps a zero width from producing 0/0 there. Inline: the soft split loops
// evaluate one per observation, and the scale of d is written so that they
// divide once per node rather than once per observation.

inline double logistic_gate(double d, double width) {
  if (d == 0.0) return 0.5;
  const double z = d / width;
  if (z >= 0.0) return 1.0 / (1.0 + std::exp(-z));
  const double e = std::exp(z);
  return e / (1.0 + e);
}

inline double cubic_gate(double d, double width) {
  if (d == 0.0) return 0.5;
  const double t = 0.5 + d * (0.5 / (cubic_gate_reach * width));
  if (t <= 0.0) return 0.0;
  if (t >= 1.0) return 1.0;
  return t * t * (3.0 - 2.0 * t);
}

inline double quintic_gate(double d, double width) {
  if (d == 0.0) return 0.5;
  const double t = 0.5 + d * (0.5 / (quintic_gate_reach * width));
  if (t <= 0.0) return 0.0;
  if (t >= 1.0) return 1.0;
  return t * t * t * ((6.0 * t - 15.0) * t + 10.0);
}

// t clamped to [0, 1] without a branch where the instruction set has a
// minimum and maximum of doubles: the compiler otherwise branches, and the
// side an observation falls on is as good as random from one to the next.
inline double clamp_unit(double t) {
#if defined(__SSE2__)
  const __m128d v = _mm_max_sd(_mm_set_sd(t), _mm_setzero_pd());
  return _mm_cvtsd_f64(_mm_min_sd(v, _mm_set_sd(1.0)));
#else
  t = t > 0.0 ? t : 0.0;
  return t < 1.0 ? t : 1.0;
#endif
}

// A saturating gate's value at d from its polynomial p at the clamped t:
// 1 for d >= q, 0 for d <= -q, else p. The sum p * within + above gives
// the same bits (p is finite and at least +0, and adding +0 keeps it), but
// as floating products and conversions of two comparisons; masking p and
// 1 with the comparisons' bit masks costs half the instructions.
inline double saturate(double d, double q, double p) {
#if defined(__SSE2__)
  const __m128d vd = _mm_set_sd(d);
  const __m128d above = _mm_cmpge_sd(vd, _mm_set_sd(q));
  const __m128d beyond = _mm_or_pd(above, _mm_cmple_sd(vd, _mm_set_sd(-q)));
  const __m128d inside = _mm_andnot_pd(beyond, _mm_set_sd(p));
  return _mm_cvtsd_f64(_mm_add_sd(inside, _mm_and_pd(above, _mm_set_sd(1.0))));
#else
  const double within = static_cast<double>(!(d >= q) & !(d <= -q));
  return p * within + static_cast<double>(d >= q);
#endif
}

// d = cut - x; shape 0 logistic, 1 cubic, anything else quintic.
inline double gate_shape(int shape, double d, double width) {
  if (shape == 0) return logistic_gate(d, width);
  if (shape == 1) return cubic_gate(d, width);
  return quintic_gate(d, width);
}

// One node's rule copied into plain arrays, so that the per-observation loop
// of a split reads no tree structure.
struct GateEval {
  bool categorical;
  const double* x_col;
  const int* code_col;
  const std::uint32_t* levels;
  double cut;
  double width;
  bool soft;
  unsigned missing;
  int shape;
  std::size_t num_words;  // length of `levels`; codes beyond it go right
  std::size_t num_rows;   // rows of the column read; larger indices are errors

  explicit GateEval(const Node* node);
  // Left share of observation i, before multiplying by its node weight.
  inline double operator()(int i) const;
  // Calls f(j, share of idx[j]) for j = 0 ... m-1, in order. The kind of
  // rule and the gate shape are resolved once, so the loop over the
  // observations reads one column and does one comparison (hard rules) or
  // one polynomial (soft ones); the shares are those of operator(). An
  // index past the column stops with the bounds message.
  template <class F>
  inline void each(const int* idx, std::size_t m, F f) const;
  // Whether every observation goes wholly to one side (hard trees, and
  // categorical rules in any tree).
  bool routes_whole() const { return categorical || !soft; }
  // For such rules: calls f(j, goes_left) for j = 0 ... m-1, in order, where
  // goes_left is exactly "the share is 1"; without a share in between, the
  // side of an observation is a comparison and never a branch.
  template <class F>
  inline void each_side(const int* idx, std::size_t m, F f) const;
  // For such rules, in one pass: the indices of idx[0 ... m-1] that go left
  // written in order from out[0] up, the others from out[m-1] down (out has
  // room for m); returns how many go left. The counters live in this loop's
  // own registers rather than in a caller's closure.
  inline std::size_t partition_ends(const int* idx, std::size_t m, int* out) const;

private:
#if defined(__SSE2__)
  // each() hands the saturating gates' shares on in blocks of this many,
  // evaluated in pairs (saturating_pairs) beforehand.
  static constexpr std::size_t kGateBlock = 64;
  template <class Polynomial>
  inline void saturating_pairs(const int* idx, std::size_t n, double q, double scale,
                               double missing_share, Polynomial polynomial,
                               double* out) const;
#endif
  // The side test of a numeric rule that is not a split on missingness.
  inline bool numeric_left(double x, bool missing_left) const {
    // x <= cut is false for NaN, which then goes the missing way.
    return (x <= cut) | (std::isnan(x) & missing_left);
  }
  inline std::size_t checked_row(const int* idx, std::size_t j) const {
    const std::size_t i = static_cast<std::size_t>(idx[j]);
    if (i >= num_rows) index_out_of_bounds();
    return i;
  }
};

inline double GateEval::operator()(int i) const {
  if (categorical) {
    const int c = code_col[i];
    if (c < 0) return missing == 1 ? 0.0 : 1.0;
    return missing != 2 && level_set(levels, num_words, c) ? 1.0 : 0.0;
  }
  const double x = x_col[i];
  if (std::isnan(x)) return missing == 1 ? 0.0 : 1.0;
  if (missing == 2) return 0.0;
  if (!soft) return x <= cut ? 1.0 : 0.0;
  return gate_shape(shape, cut - x, width);
}

template <class F>
inline void GateEval::each(const int* idx, std::size_t m, F f) const {
  const auto row = [&](std::size_t j) {
    const std::size_t i = static_cast<std::size_t>(idx[j]);
    if (i >= num_rows) index_out_of_bounds();
    return i;
  };
  if (categorical) {
    for (std::size_t j = 0; j < m; ++j) f(j, (*this)(static_cast<int>(row(j))));
    return;
  }
  const double missing_share = missing == 1 ? 0.0 : 1.0;
  if (missing == 2) {
    for (std::size_t j = 0; j < m; ++j) {
      f(j, std::isnan(x_col[row(j)]) ? missing_share : 0.0);
    }
    return;
  }
  if (!soft) {
    for (std::size_t j = 0; j < m; ++j) {
      const double x = x_col[row(j)];
      // A comparison with NaN is false, so only missing values go the
      // missing way; the branch on them is almost never taken.
      const double g = static_cast<double>(x <= cut);
      f(j, std::isnan(x) ? missing_share : g);
    }
    return;
  }
  auto soft_loop = [&](auto shape_of) {
    for (std::size_t j = 0; j < m; ++j) {
      const double x = x_col[row(j)];
      f(j, std::isnan(x) ? missing_share : shape_of(cut - x, width));
    }
  };
  // The polynomial gates are 1 for d >= q and 0 for d <= -q, q = reach *
  // width, up to the rounding of their scale; those observations are decided
  // by comparison, which also makes the saturation exact. The cases are
  // blended rather than branched on: the polynomial of t clamped to [0, 1]
  // is exactly what the gate returns for t outside (0, 1), and 1/2 at d = 0;
  // saturate keeps it inside the window and gives 1 or 0 beyond.
  auto saturating = [&](double reach, auto inside, auto polynomial) {
    const double q = reach * width;
    if (!(q >= 4.0 * DBL_MIN)) return soft_loop(inside);
    const double scale = 0.5 / (reach * width);
#if defined(__SSE2__)
    double shares[kGateBlock];
    for (std::size_t j0 = 0; j0 < m; j0 += kGateBlock) {
      const std::size_t n = m - j0 < kGateBlock ? m - j0 : kGateBlock;
      saturating_pairs(idx + j0, n, q, scale, missing_share, polynomial, shares);
      for (std::size_t k = 0; k < n; ++k) f(j0 + k, shares[k]);
    }
#else
    soft_loop([q, scale, polynomial](double d, double) {
      return saturate(d, q, polynomial(clamp_unit(0.5 + d * scale)));
    });
#endif
  };
  // The polynomials take a double or a pair of them alike.
  if (shape == 0) {
    soft_loop([](double d, double w) { return logistic_gate(d, w); });
  } else if (shape == 1) {
    saturating(cubic_gate_reach, [](double d, double w) { return cubic_gate(d, w); },
               [](auto t) { return t * t * (3.0 - 2.0 * t); });
  } else {
    saturating(quintic_gate_reach, [](double d, double w) { return quintic_gate(d, w); },
               [](auto t) { return t * t * t * ((6.0 * t - 15.0) * t + 10.0); });
  }
}

#if defined(__SSE2__)
// The saturating gate of each(), two observations per instruction: every
// lane does the operations of the one-at-a-time loop in the same order, so
// each share has the same bits. An odd last entry is evaluated in both
// lanes, so that every share comes from this one code.
template <class Polynomial>
inline void GateEval::saturating_pairs(const int* idx, std::size_t n, double q, double scale,
                                       double missing_share, Polynomial polynomial,
                                       double* out) const {
  const __m128d cut_v = _mm_set1_pd(cut);
  const __m128d q_v = _mm_set1_pd(q);
  const __m128d minus_q = _mm_set1_pd(-q);
  const __m128d scale_v = _mm_set1_pd(scale);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d zero = _mm_setzero_pd();
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d missing_v = _mm_set1_pd(missing_share);
  const auto pair = [&](std::size_t a, std::size_t b) {
    const __m128d x =
        _mm_loadh_pd(_mm_load_sd(x_col + checked_row(idx, a)), x_col + checked_row(idx, b));
    const __m128d d = _mm_sub_pd(cut_v, x);
    const __m128d t_raw = _mm_add_pd(half, _mm_mul_pd(d, scale_v));
    const __m128d t = _mm_min_pd(_mm_max_pd(t_raw, zero), one);
    const __m128d p = polynomial(t);
    const __m128d above = _mm_cmpge_pd(d, q_v);
    const __m128d beyond = _mm_or_pd(above, _mm_cmple_pd(d, minus_q));
    const __m128d g = _mm_add_pd(_mm_andnot_pd(beyond, p), _mm_and_pd(above, one));
    // x is NaN: the missing way.
    const __m128d nan = _mm_cmpunord_pd(x, x);
    return _mm_or_pd(_mm_and_pd(nan, missing_v), _mm_andnot_pd(nan, g));
  };
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2) _mm_storeu_pd(out + k, pair(k, k + 1));
  if (k < n) _mm_store_sd(out + k, pair(k, k));
}
#endif

template <class F>
inline void GateEval::each_side(const int* idx, std::size_t m, F f) const {
  if (categorical || missing == 2) {
    each(idx, m, [&](std::size_t j, double g) { f(j, g == 1.0); });
    return;
  }
  const bool missing_left = missing != 1;
  for (std::size_t j = 0; j < m; ++j) f(j, numeric_left(x_col[checked_row(idx, j)], missing_left));
}

// Each entry is written to both ends: the slot of the side it does not go
// to lies between the two filled ends (nl + nr = j <= m - 1 before the
// write), so a later entry or nobody claims it, and the loop has no branch.
inline std::size_t GateEval::partition_ends(const int* idx, std::size_t m, int* out) const {
  if (m == 0) return 0;
  std::size_t nl = 0, nr = 0;
  int* back = out + (m - 1);
  if (categorical || missing == 2) {
    each_side(idx, m, [&](std::size_t j, bool goes_left) {
      out[nl] = idx[j];
      back[-static_cast<std::ptrdiff_t>(nr)] = idx[j];
      nl += goes_left;
      nr += !goes_left;
    });
    return nl;
  }
  const bool missing_left = missing != 1;
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t i = checked_row(idx, j);
    const bool goes_left = numeric_left(x_col[i], missing_left);
    out[nl] = static_cast<int>(i);
    back[-static_cast<std::ptrdiff_t>(nr)] = static_cast<int>(i);
    nl += goes_left;
    nr += !goes_left;
  }
  return nl;
}

// The 0/1 weights of a wholly routed observation: side_weight[goes_left].
inline constexpr double side_weight[2] = {0.0, 1.0};

}  // namespace sylvanix

#endif
