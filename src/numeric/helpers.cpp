#include "numeric/helpers.h"

#include <cmath>
#include <limits>

namespace sylvanix {

namespace {

constexpr double kLn2 = 0.6931471805599453;
// Rejection attempts of the precision update before it falls back to one
// Metropolis-Hastings step.
constexpr int kPrecisionAttempts = 100;

bool is_valid(double x) { return std::fabs(x) <= 1.7976931348623157e308; }

}  // namespace

double slice_sampler(double x0, const std::function<double(double)>& log_f,
                     double w, double lower, double upper, int max_steps) {
    const double f0 = log_f(x0);
    if (!is_valid(f0)) return x0;
    const double level = f0 - exp_rand();
    const double u = unif_rand() * w;
    double left = x0 - u;
    double right = x0 + (w - u);
    if (max_steps <= 0) return x0;

    // Stepping out stops as soon as an end reaches a bound, so log_f is never
    // evaluated outside (lower, upper).
    for (int step = 0; left > lower;) {
        const double f = log_f(left);
        if (!is_valid(f) || level >= f) break;
        left -= w;
        if (++step >= max_steps) break;
    }
    for (int step = 0; right < upper;) {
        const double f = log_f(right);
        if (!is_valid(f) || level >= f) break;
        right += w;
        if (++step >= max_steps) break;
    }
    right = std::min(upper, right);
    left = std::max(lower, left);

    for (int draws = 1;; ++draws) {
        const double x1 = left + unif_rand() * (right - left);
        const double f = log_f(x1);
        if (is_valid(f) && f >= level) return x1;
        if (x1 > x0) right = x1; else left = x1;
        if (right - left <= 0.0 || draws >= max_steps) return x0;
    }
}

double log_sum_exp(const arma::vec& v) {
    const double m = v.max();
    if (!is_valid(m)) return m;
    double sum = 0.0;
    for (const double x : v) sum += std::exp(x - m);
    return m + std::log(sum);
}

int sample_class(const arma::vec& p) {
    const double u = unif_rand();
    const int n = static_cast<int>(p.n_elem);
    double cum = 0.0;
    for (int i = 0; i < n; ++i) {
        cum += p[i];
        if (u < cum) return i;
    }
    return n - 1;
}

int sample_class(int n) {
    const int k = static_cast<int>(n * unif_rand());
    return std::min(k, n - 1);
}

int sample_class_col(const arma::sp_mat& M, int col) {
    const double u = unif_rand();
    const arma::uword begin = M.col_ptrs[col];
    const arma::uword end = M.col_ptrs[col + 1];
    if (begin == end) return 0;
    double cum = 0.0;
    for (arma::uword e = begin; e < end; ++e) {
        cum += M.values[e];
        if (cum > u) return static_cast<int>(M.row_indices[e]);
    }
    return static_cast<int>(M.row_indices[end - 1]);
}

double rlgam(double shape) {
    // Gamma(0) is a point mass at 0; a NaN shape would never be accepted below.
    if (!(shape > 0.0)) return shape == 0.0 ? -std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::quiet_NaN();
    if (shape >= 0.1) return std::log(R::rgamma(shape, 1.0));
    // Rejection on z = -a log G with an exponential/power envelope eta. It
    // accepts more than half of its proposals for every shape, so the cap is
    // never reached in practice; it only bounds the loop.
    const double lambda = 1.0 / shape - 1.0;
    const double omega = shape * 0.36787944117144233 / (1.0 - shape);
    const double r = 1.0 / (1.0 + omega);
    const double log_omega_lambda = std::log(omega) + std::log(lambda);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const double u1 = unif_rand();
        const double z = u1 <= r ? -std::log(u1 / r) : std::log(unif_rand()) / lambda;
        const double log_eta = z >= 0.0 ? -z : log_omega_lambda + lambda * z;
        if (std::log(unif_rand()) < -z - std::exp(-z / shape) - log_eta) return -z / shape;
    }
    return std::log(R::rgamma(shape, 1.0));
}

double cauchy_jacobian(double tau, double scale) {
    return R::dcauchy(std::pow(tau, -0.5), 0.0, scale, 1) - kLn2 - 1.5 * std::log(tau);
}

// The conditional of tau is tau^((n - 1) / 2 - 1) e^(-tau ss / 2) h(tau),
// h(tau) = tau s^2 / (1 + tau s^2) being the half-Cauchy density of
// tau^(-1/2) with its Jacobian folded in. Since h <= 1 and h <= tau s^2,
// a Gamma((n - 1) / 2) or a Gamma((n + 1) / 2) draw accepted with
// probability h or h / (tau s^2) is an exact draw; the envelope of smaller
// mass is used. Either way the draw follows the data, so a chain started
// far from them gets there in one step (an independence proposal that
// ignored h's tau^(-3/2) trend could wait hundreds of sweeps).
double half_cauchy_update_precision_mh(double ss, double n, double tau, double scale) {
    if (!(ss > 0.0) || !(n > 0.0)) return tau;
    const double rate = ss / 2.0;
    const double s2 = scale * scale;
    const double low_shape = (n - 1.0) / 2.0;
    const bool below = !(low_shape > 0.0) || s2 * low_shape / rate < 1.0;
    const double shape = below ? (n + 1.0) / 2.0 : low_shape;
    // Acceptance probability of a draw under the chosen envelope.
    auto weight = [&](double t) { return below ? 1.0 / (1.0 + t * s2) : t * s2 / (1.0 + t * s2); };
    for (int attempt = 0; attempt < kPrecisionAttempts; ++attempt) {
        const double t = R::rgamma(shape, 1.0 / rate);
        if (t > 0.0 && is_valid(t) && unif_rand() < weight(t)) return t;
    }
    // Every attempt failed, which the envelope choice makes all but
    // impossible; whether it happens does not depend on tau, so ending with an
    // independence Metropolis-Hastings step keeps the update exact.
    const double t = R::rgamma(shape, 1.0 / rate);
    if (!(t > 0.0) || !is_valid(t)) return tau;
    return unif_rand() * weight(tau) < weight(t) ? t : tau;
}

double sum_of_squares(const arma::vec& x) {
    if (x.n_elem > 32) return arma::dot(x, x);
    double ss = 0.0;
    for (const double v : x) ss += v * v;
    return ss;
}

double half_cauchy_update_precision_mh(const arma::vec& x, double tau, double scale) {
    return half_cauchy_update_precision_mh(sum_of_squares(x), static_cast<double>(x.n_elem), tau, scale);
}

double trigamma_inverse(double x) {
    if (x > 1e7) return 1.0 / std::sqrt(x);
    if (x < 1e-6) return 1.0 / x;
    // Newton's method on 1/trigamma, which is nearly linear in y.
    double y = 0.5 + 1.0 / x;
    for (int it = 0; it < 50; ++it) {
        const double t = R::trigamma(y);
        const double delta = t * (1.0 - t / x) / R::tetragamma(y);
        y += delta;
        if (-delta / y < 1e-8) break;
    }
    return y;
}

double expit(double x) {
    if (x >= 0.0) return 1.0 / (1.0 + std::exp(-x));
    const double e = std::exp(x);
    return e / (1.0 + e);
}

double log_expit(double x) {
    if (x >= 0.0) return -std::log1p(std::exp(-x));
    return x - std::log1p(std::exp(x));
}

double Rf_log1mexp(double x) {
    if (!(x > 0.0)) return -std::numeric_limits<double>::infinity();
    if (x < kLn2) return std::log(-std::expm1(-x));
    return std::log1p(-std::exp(-x));
}

}  // namespace sylvanix
