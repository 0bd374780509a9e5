// Kernel-smoothed empirical distribution function of a sorted sample.
#ifndef SYLVANIX_NUMERIC_SMOOTH_CDF_H
#define SYLVANIX_NUMERIC_SMOOTH_CDF_H

#include <vector>

namespace sylvanix {

// Sums of the kernel distribution-function terms K_i(t) of a sample at one
// evaluation point t.
struct SmoothCdfRow {
    double cdf;            // (1/N) sum K_i(t)
    double sum_sq;         // sum K_i(t)^2
    double sum_sq_error;   // sum (K_i(t) - 1{x_i <= t})^2
};

// Evaluates the sums at increasing points t with one forward pass over the
// sorted sample x. gaussian selects the Gaussian kernel (window 5h), else the
// Epanechnikov kernel (window h).
class SmoothCdf {
public:
    SmoothCdf(const std::vector<double>& x, double h, bool gaussian);
    // t must not decrease from one call to the next.
    SmoothCdfRow at(double t);

private:
    double kernel_term(double v) const;

    const std::vector<double>& x_;
    double h_;
    bool gaussian_;
    double window_;
    std::size_t below_ = 0;    // observations left of the window
    std::size_t through_ = 0;  // observations up to the window's right end
};

}  // namespace sylvanix

#endif
