#include "families/gaussian.h"

#include "numeric/helpers.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sylvanix {

// Literal rather than computed: keeps the constant bit-identical everywhere.
static const double kLogRootTwoPi = 0.9189385332046728;

GaussianFamily::GaussianFamily(const arma::vec& y, const arma::vec& w,
                               double sigma_hat_)
    : Concrete<GaussianFamily>(y, w, 1),
      sigma(sigma_hat_),
      sigma_hat(sigma_hat_),
      tau(std::pow(sigma_hat_, -2.0)),
      unit_weights(arma::all(w == 1.0)),
      num_weighted(static_cast<double>(arma::accu(w > 0.0))) {}

GaussianFamily::GaussianFamily(const arma::vec& y, const arma::vec& w, double sigma_hat_,
                               double start)
    : GaussianFamily(y, w, sigma_hat_) {
    sigma = start;
    tau = std::pow(start, -2.0);
}

namespace {

// The sums over a hard leaf whose observations all weigh 1, with one bounds
// test per observation instead of the generic pass's three. The residuals
// and their squares go into four running sums each, so that an addition
// does not wait for the one before it (a single running sum is bound by the
// latency of one addition per observation); the information is the same
// constant for every observation. The log-likelihood only when asked for.
template <bool WithLoglik>
void hard_leaf_sums(const int* idx, int m, const double* y, const double* eta,
                    arma::uword limit, double delta, double t, double* ll, double* g,
                    double* h) {
    double r1[4] = {0.0, 0.0, 0.0, 0.0};
    double r2[4] = {0.0, 0.0, 0.0, 0.0};
    const auto add = [&](int j, int lane) {
        const arma::uword i = static_cast<arma::uword>(idx[j]);
        if (i >= limit) block_sums::stop_out_of_bounds();
        const double r = y[i] - (eta[i] + delta);
        r1[lane] += r;
        if (WithLoglik) r2[lane] += r * r;
    };
    int j = 0;
    for (; j + 4 <= m; j += 4) {
        add(j, 0);
        add(j + 1, 1);
        add(j + 2, 2);
        add(j + 3, 3);
    }
    for (; j < m; ++j) add(j, 0);
    if (WithLoglik) *ll = -0.5 * t * ((r2[0] + r2[1]) + (r2[2] + r2[3]));
    *g = t * ((r1[0] + r1[1]) + (r1[2] + r1[3]));
    *h = info_clamp(1.0 * t) * m;
}

// A soft leaf's sums: the generic pass with its policies resolved by hand,
// the same operations in the same order (multiplying by a unit weight is
// exact), so the sums are identical. The value of entry j is
// eta[i] + delta * x_j. Without with_ll, ll is left alone. Unshifted (delta
// is 0, as in every leaf redraw), the residual is y - eta: eta + 0 x_j is
// eta but for the sign of a zero, which no sum below can see (a running sum
// that starts at +0 never becomes -0). Leaving out the product and the
// addition makes the loop markedly faster, not only shorter.
template <bool with_ll, bool shifted>
void soft_leaf_sums(const double* yv, const double* e, arma::uword limit, const int* idx,
                    const double* x, int m, double delta, double t, double c, double* ll,
                    double* g, double* h) {
    double sll = 0.0, sg = 0.0, sh = 0.0;
    for (int j = 0; j < m; ++j) {
        const arma::uword i = static_cast<arma::uword>(idx[j]);
        if (i >= limit) block_sums::stop_out_of_bounds();
        const double xj = x[j];
        const double r = shifted ? yv[i] - (e[i] + delta * xj) : yv[i] - e[i];
        if constexpr (with_ll) sll += -0.5 * r * r * t;
        sg += xj * (r * t);
        sh += xj * xj * c;
    }
    if constexpr (with_ll) *ll = sll;
    *g = sg;
    *h = sh;
}

template <bool with_ll>
void leaf_sums_at(const double* yv, const double* e, arma::uword limit, const int* idx,
                  const double* x, int m, double delta, double t, double* ll, double* g,
                  double* h) {
    if (x == nullptr) {
        hard_leaf_sums<with_ll>(idx, m, yv, e, limit, delta, t, ll, g, h);
    } else if (delta == 0.0) {
        soft_leaf_sums<with_ll, false>(yv, e, limit, idx, x, m, delta, t, info_clamp(1.0 * t),
                                       ll, g, h);
    } else {
        soft_leaf_sums<with_ll, true>(yv, e, limit, idx, x, m, delta, t, info_clamp(1.0 * t),
                                      ll, g, h);
    }
}

}  // namespace

bool GaussianFamily::plain_rows(const arma::mat& eta, int k, int m) const {
    return unit_weights && num_predictors == 1 && k == 0 && eta.n_rows == 1 && m > 0;
}

void GaussianFamily::accumulate1_at(const int* idx, const double* x, int m,
                                    const arma::mat& eta, int k, double delta,
                                    double* ll, double* g, double* h) const {
    if (!plain_rows(eta, k, m)) {
        Concrete<GaussianFamily>::accumulate1_at(idx, x, m, eta, k, delta, ll, g, h);
        return;
    }
    const arma::uword limit = std::min({y.n_elem, w.n_elem, eta.n_cols});
    leaf_sums_at<true>(y.memptr(), eta.memptr(), limit, idx, x, m, delta, tau, ll, g, h);
}

void GaussianFamily::score_info1_at(const int* idx, const double* x, int m,
                                    const arma::mat& eta, int k, double delta, double* g,
                                    double* h) const {
    if (!plain_rows(eta, k, m)) {
        Family::score_info1_at(idx, x, m, eta, k, delta, g, h);
        return;
    }
    const arma::uword limit = std::min({y.n_elem, w.n_elem, eta.n_cols});
    leaf_sums_at<false>(y.memptr(), eta.memptr(), limit, idx, x, m, delta, tau, nullptr, g,
                        h);
}

namespace {

// The log-likelihood over the entries of a node at its base values (a =
// b = 0, how closed-form targets are prepared), each entry's weighted score
// handed to add(j, s) as the generic pass adds it.
template <class Add>
double sums_at_base(const double* yv, arma::uword limit, const int* idx, const double* base,
                    int m, double t, Add add) {
    double sll = 0.0;
    for (int j = 0; j < m; ++j) {
        const arma::uword i = static_cast<arma::uword>(idx[j]);
        if (i >= limit) block_sums::stop_out_of_bounds();
        const double r = yv[i] - base[j];
        sll += -0.5 * r * r * t;
        add(j, r * t);
    }
    return sll;
}

// Two sibling leaves' sums from the caller's g and H (its prior terms), as
// block_sums::LeafSums2 adds them. Where SSE2 is there, g0 and g1 share a
// register, and so do h0 and h2: each lane takes the same product and
// addition as the sum of its own, so the sums have the same bits in half
// the instructions.
#if defined(__SSE2__)
struct PairSums {
    const double* x1;
    const double* x2;
    __m128d g;    // g0, g1
    __m128d h02;  // h0, h2
    double h1;

    PairSums(const double* a, const double* b, const double g_in[2], const double H[3])
        : x1(a), x2(b), g(_mm_set_pd(g_in[1], g_in[0])), h02(_mm_set_pd(H[2], H[0])), h1(H[1]) {}
    void add(int j, double ws, double c) {
        const double a = x1[j], b = x2[j];
        const __m128d ab = _mm_set_pd(b, a);
        const __m128d abc = _mm_mul_pd(ab, _mm_set1_pd(c));  // a c, b c
        g = _mm_add_pd(g, _mm_mul_pd(ab, _mm_set1_pd(ws)));
        h02 = _mm_add_pd(h02, _mm_mul_pd(ab, abc));
        h1 += b * _mm_cvtsd_f64(abc);
    }
    void write(double g_out[2], double H[3]) const {
        _mm_storeu_pd(g_out, g);
        H[0] = _mm_cvtsd_f64(h02);
        H[1] = h1;
        H[2] = _mm_cvtsd_f64(_mm_unpackhi_pd(h02, h02));
    }
};
#else
struct PairSums {
    block_sums::LeafSums2 sums;

    PairSums(const double* a, const double* b, const double g_in[2], const double H[3])
        : sums{a, b, 0.0, g_in[0], g_in[1], H[0], H[1], H[2]} {}
    void add(int j, double ws, double c) { sums.add(j, ws, c); }
    void write(double g_out[2], double H[3]) const {
        g_out[0] = sums.g0;
        g_out[1] = sums.g1;
        H[0] = sums.h0;
        H[1] = sums.h1;
        H[2] = sums.h2;
    }
};
#endif

}  // namespace

void GaussianFamily::accumulate2_from(const int* idx, const double* x1, const double* x2,
                                      int m, const arma::mat& eta, const double* base,
                                      double a, double b, int k, double* ll, double g[2],
                                      double H[3]) const {
    if (!plain_rows(eta, k, m) || a != 0.0 || b != 0.0) {
        Concrete<GaussianFamily>::accumulate2_from(idx, x1, x2, m, eta, base, a, b, k, ll, g,
                                                   H);
        return;
    }
    const arma::uword limit = std::min({y.n_elem, w.n_elem, eta.n_cols});
    const double c = info_clamp(1.0 * tau);
    PairSums sums(x1, x2, g, H);
    *ll = sums_at_base(y.memptr(), limit, idx, base, m, tau,
                       [&](int j, double s) { sums.add(j, s, c); });
    sums.write(g, H);
}

void GaussianFamily::accumulate2_twice_from(const int* idx, const double* x1,
                                            const double* x2, const double* y1,
                                            const double* y2, int m, const arma::mat& eta,
                                            const double* base, int k, double* ll,
                                            double g[2], double H[3], double g_y[2],
                                            double H_y[3]) const {
    if (!plain_rows(eta, k, m)) {
        Family::accumulate2_twice_from(idx, x1, x2, y1, y2, m, eta, base, k, ll, g, H, g_y,
                                       H_y);
        return;
    }
    const arma::uword limit = std::min({y.n_elem, w.n_elem, eta.n_cols});
    const double c = info_clamp(1.0 * tau);
    PairSums first(x1, x2, g, H);
    PairSums second(y1, y2, g_y, H_y);
    *ll = sums_at_base(y.memptr(), limit, idx, base, m, tau, [&](int j, double s) {
        first.add(j, s, c);
        second.add(j, s, c);
    });
    first.write(g, H);
    second.write(g_y, H_y);
}

// The normal constant belongs to each observation once, whatever its weight;
// eta_free is multiplied by w_i wherever it is summed, so it carries the
// constant divided by w_i, and log(w_i)/2 is the weight's own constant.
arma::vec GaussianFamily::compute_eta_free() const {
    arma::vec out(num_obs);
    const double c = -kLogRootTwoPi - std::log(sigma);
    if (unit_weights) {
        out.fill(c);
        return out;
    }
    for (int i = 0; i < num_obs; ++i) out[i] = w(i) > 0.0 ? c / w(i) : 0.0;
    return out;
}

double GaussianFamily::log_norm_const(int i) const {
    if (unit_weights) return 0.0;
    const double wi = w(i);
    return wi > 0.0 ? 0.5 * std::log(wi) : 0.0;
}

void GaussianFamily::update_aux(const arma::mat& eta) {
    const arma::vec r = y - eta.row(0).t();
    const double ss = arma::dot(w, r % r);
    if (sigma_df > 0.0) {
        const double shape = (sigma_df + num_weighted) / 2.0;
        const double rate = (sigma_df * sigma_lambda + ss) / 2.0;
        const double draw = R::rgamma(shape, 1.0 / rate);
        if (draw > 0.0 && std::isfinite(draw)) tau = draw;
    } else {
        tau = half_cauchy_update_precision_mh(ss, num_weighted, tau, sigma_hat);
    }
    sigma = std::pow(tau, -0.5);
    refresh_eta_free();
}

// (y - b)^2 - (y - a)^2 = (a - b)(2y - a - b): one pass, and no difference
// of two large squares when the mean barely moves.
double GaussianFamily::loglik_delta(const arma::mat& eta, int k,
                                    const double* new_col) const {
    if (num_obs <= 0) return 0.0;
    check_eta_shape(eta);
    if (k != 0 || w.n_elem < static_cast<arma::uword>(num_obs)) {
        block_sums::stop_out_of_bounds();
    }
    const double* old_col = eta.memptr();
    const double* yy = y.memptr();
    const double* ww = w.memptr();
    double total = 0.0;
    if (unit_weights) {
        for (int i = 0; i < num_obs; ++i) {
            const double a = old_col[i], b = new_col[i];
            total += (a - b) * (2.0 * yy[i] - a - b);
        }
    } else {
        for (int i = 0; i < num_obs; ++i) {
            if (block_sums::is_zero(ww[i])) continue;
            const double a = old_col[i], b = new_col[i];
            total += ww[i] * ((a - b) * (2.0 * yy[i] - a - b));
        }
    }
    return -0.5 * tau * total;
}

std::vector<std::string> GaussianFamily::aux_names() const {
    return {"sigma"};
}

arma::vec GaussianFamily::aux_values() const { return arma::vec{sigma}; }

void GaussianFamily::set_aux(const arma::vec& v) {
    if (v.n_elem == 0) return;
    sigma = v[0];
    tau = std::pow(sigma, -2.0);
    refresh_eta_free();
}

int GaussianFamily::target_form(int) const { return 1; }

std::unique_ptr<Family> build_gaussian_family(const FamilyArgs& args) {
    const double sigma_hat = Rcpp::as<double>(args.spec["sigma_hat"]);
    const auto optional = [&](const char* key) { return opt_double(args.spec, key, 0.0); };
    // A start that is not a positive finite number is no start.
    const double start = optional("sigma_start");
    auto family = start > 0.0 && std::isfinite(start)
                      ? std::make_unique<GaussianFamily>(args.y, args.w, sigma_hat, start)
                      : std::make_unique<GaussianFamily>(args.y, args.w, sigma_hat);
    const double df = optional("sigma_df");
    const double lambda = optional("sigma_lambda");
    if (df > 0.0 && std::isfinite(df)) {
        if (!(lambda > 0.0) || !std::isfinite(lambda))
            Rcpp::stop("`sigma_lambda` must be a positive number when `sigma_df` is given.");
        family->sigma_df = df;
        family->sigma_lambda = lambda;
    }
    return family;
}

}  // namespace sylvanix
