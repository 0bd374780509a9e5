// PG(h, z) draws: exact for integer h up to 20 (a sum of PG(1, z) draws by
// Devroye's alternating-series sampler), a truncated gamma series otherwise.
#include "numeric/polya_gamma.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <Rmath.h>

namespace sylvanix {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoPiSq = 19.739208802178716;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPiSqOver8 = 1.2337005501361697;
constexpr double kHalfPiSq = 4.934802200544679;
constexpr double kPi4Over6 = 16.23484850566707;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kTrunc = 0.64;           // truncation point t of J*(1, Z)
constexpr double kInvSqrtTrunc = 1.25;    // 1 / sqrt(t)
constexpr int kMaxAttempts = 1000;
constexpr int kMaxTerms = 199;
constexpr int kMaxExactTerms = 20;
constexpr int kSeriesTerms = 20;
constexpr double kHugeTilt = 1e100;

double std_pnorm(double x) { return ::Rf_pnorm5(x, 0.0, 1.0, 1, 0); }

// Coefficient a_n(x) of the alternating series for the J*(1, 0) density.
double series_coef(int n, double x) {
    const double k = n + 0.5;
    if (x > kTrunc) return kPi * k * std::exp(-k * k * kPi * kPi * x / 2.0);
    return kPi * k * std::pow(2.0 / (kPi * x), 1.5) * std::exp(-2.0 * k * k / x);
}

// Accepts x with probability f(x) / a_0(x) by squeezing between the partial
// sums of the series.
bool series_accepts(double x) {
    double s = series_coef(0, x);
    const double w = unif_rand() * s;
    for (int n = 1; n <= kMaxTerms; ++n) {
        if (n % 2 == 1) {
            s -= series_coef(n, x);
            if (w <= s) return true;
        } else {
            s += series_coef(n, x);
            if (w > s) return false;
        }
    }
    return false;
}

// Inverse-Gaussian(mu, 1) restricted to (0, t], for mu > t (mu may be Inf).
double left_piece_large_mu(double Z) {
    double x = kTrunc;
    double alpha = 0.0;
    while (unif_rand() > alpha) {
        double e, e2;
        do {
            e = exp_rand();
            e2 = exp_rand();
        } while (e * e > 2.0 * e2 / kTrunc);
        const double denom = 1.0 + kTrunc * e;
        x = kTrunc / (denom * denom);
        alpha = std::exp(-Z * Z * x / 2.0);
    }
    return x;
}

// Inverse-Gaussian(mu, 1) restricted to (0, t], for mu <= t.
double left_piece_small_mu(double mu) {
    double x;
    do {
        const double n = norm_rand();
        const double y = n * n;
        x = mu + mu * mu * y / 2.0 - (mu / 2.0) * std::sqrt(4.0 * mu * y + mu * mu * y * y);
        if (unif_rand() > mu / (mu + x)) x = mu * mu / x;
    } while (x > kTrunc);
    return x;
}

// One PG(1, 2Z) draw, i.e. J*(1, Z) / 4.
double pg_one(double Z) {
    const double K = kPiSqOver8 + Z * Z / 2.0;
    const double mu = 1.0 / Z;
    const bool mu_infinite = std::isinf(mu);
    const double p = kHalfPi * std::exp(-K * kTrunc) / K;
    const double F = mu_infinite
        ? 2.0 * std_pnorm(-kInvSqrtTrunc)
        : std_pnorm(kInvSqrtTrunc * (kTrunc / mu - 1.0)) +
              std::exp(2.0 / mu) * std_pnorm(-kInvSqrtTrunc * (kTrunc / mu + 1.0));
    const double q = 2.0 * std::exp(-Z) * F;
    const double r = p / (p + q);

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        double x;
        if (unif_rand() < r) {
            x = kTrunc + exp_rand() / K;
        } else if (mu > kTrunc) {
            x = left_piece_large_mu(Z);
        } else {
            x = left_piece_small_mu(mu);
        }
        if (series_accepts(x)) return x / 4.0;
    }
    return kTrunc / 4.0;
}

double pg_exact(int m, double z) {
    const double Z = std::fabs(z) / 2.0;
    double sum = 0.0;
    for (int j = 0; j < m; ++j) sum += pg_one(Z);
    return sum;
}

// Gamma-mixture representation cut after kSeriesTerms terms; the remainder
// is one gamma draw with the tail's mean and variance.
double pg_gamma_series(double h, double z) {
    const double c = std::fabs(z) / kTwoPi;
    double s = 0.0, a = 0.0, b = 0.0;
    for (int k = 1; k <= kSeriesTerms; ++k) {
        const double d = (k - 0.5) * (k - 0.5) + c * c;
        s += ::Rf_rgamma(h, 1.0) / d;
        a += 1.0 / d;
        b += 1.0 / (d * d);
    }
    double g, full;
    if (c < 1e-8) {
        g = std::max(kHalfPiSq - a, 0.0);
        full = kPi4Over6;
    } else {
        const double tau = std::tanh(kPi * c);
        g = std::max(kPi * tau / (2.0 * c) - a, 0.0);
        full = c < 1e-4 ? kPi4Over6
                        : kQuarterPi * (tau / (c * c * c) - kPi * (1.0 - tau * tau) / (c * c));
    }
    const double v = std::max(full - b, 0.0);
    s += (g > 0.0 && v > 0.0) ? ::Rf_rgamma(h * g * g / v, v / g) : h * g;
    return s / kTwoPiSq;
}

}  // namespace

double rpg(double h, double z) {
    if (!(h > 0.0) || std::isinf(h)) return 0.0;
    if (std::isnan(z)) return z;
    // Past this tilt the draw is its mean h / (2|z|) to double precision
    // (relative sd about 1 / sqrt(h|z|)), while the exact sampler's terms
    // underflow and it would spin through every attempt for nothing.
    const double tilt = std::fabs(z);
    if (tilt > kHugeTilt) return h / (2.0 * tilt);
    const double m = std::floor(h + 0.5);
    if (std::fabs(h - m) < 1e-9 && m <= kMaxExactTerms) {
        return pg_exact(static_cast<int>(m), z);
    }
    return pg_gamma_series(h, z);
}

}  // namespace sylvanix
