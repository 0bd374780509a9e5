/*
 * Evaluates a sorted sample's kernel-smoothed distribution function and its two squared sums at
 * non-decreasing points. Two cursors only move forward, so a grid costs one pass plus each window.
 * x_ is a reference: the sample must outlive the object.
 */
#include "numeric/smooth_cdf.h"

#include <Rmath.h>

namespace sylvanix {

SmoothCdf::SmoothCdf(const std::vector<double>& x, double h, bool gaussian)
    : x_(x), h_(h), gaussian_(gaussian), window_(gaussian ? 5.0 * h : h) {}

double SmoothCdf::kernel_term(double v) const {
    if (gaussian_) return ::Rf_pnorm5(v, 0.0, 1.0, 1, 0);
    // Integrated Epanechnikov kernel: v = 1 gives 0.75 * 2/3 + 0.5 = 1 and v = -1 gives 0, so it
    // meets the indicator at the window's edges.
    return 0.75 * (v - v * v * v / 3.0) + 0.5;
}

SmoothCdfRow SmoothCdf::at(double t) {
    const std::size_t n = x_.size();
    while (below_ < n && x_[below_] < t - window_) ++below_;
    while (through_ < n && x_[through_] <= t + window_) ++through_;
    // Left of the window every term is exactly 1 and matches the indicator.
    double s = static_cast<double>(below_);
    double q = s;
    double d = 0.0;
    for (std::size_t i = below_; i < through_; ++i) {
        const double k = kernel_term((t - x_[i]) / h_);
        const double indicator = t >= x_[i] ? 1.0 : 0.0;
        s += k;
        q += k * k;
        d += (k - indicator) * (k - indicator);
    }
    return {s / static_cast<double>(n), q, d};
}

}  // namespace sylvanix
