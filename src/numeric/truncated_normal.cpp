#include "numeric/truncated_normal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <Rmath.h>

namespace sylvanix {

namespace {

constexpr double kMaxDouble = 1.7976931348623157e308;
constexpr double kMinNormal = 2.2250738585072014e-308;

double log_pnorm(double x) { return ::Rf_pnorm5(x, 0.0, 1.0, 1, 1); }

}  // namespace

double truncated_normal_between(double a, double b) {
    if (!(a < b)) return a;
    // Work in the left tail (or around 0), where log Phi keeps its precision.
    if (a + b > 0.0) return -truncated_normal_between(-b, -a);

    const double log_pb = log_pnorm(b);
    const double log_pa =
        std::fabs(a) > kMaxDouble ? -std::numeric_limits<double>::infinity() : log_pnorm(a);
    const double d = log_pa - log_pb;
    const bool d_finite = std::fabs(d) <= kMaxDouble;

    // f is uniform on (Phi(a)/Phi(b), 1]; the floor keeps log f finite.
    const double u = unif_rand();
    const double r = d_finite ? std::exp(d) : 0.0;
    double f;
    if (u > 0.0) {
        f = u + (1.0 - u) * r;
    } else {
        f = d_finite ? r + kMinNormal : kMinNormal;
    }
    if (!(f > 0.0)) f = kMinNormal;

    const double x = ::Rf_qnorm5(std::log(f) + log_pb, 0.0, 1.0, 1, 1);
    return a > x ? a : std::min(b, x);
}

}  // namespace sylvanix
