// Units of a latent response z_i known with its own precision omega_i * tau:
// the complete-data likelihood of a logistic error written as a Polya-Gamma
// mixture of normals (ordinal logit, log-logistic times). Given omega the
// leaf target is Gaussian, so the leaves have closed-form updates.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_PRECISION_UNITS_H
#define SYLVANIX_FAMILIES_AUGMENTED_PRECISION_UNITS_H

#include "families/concrete.h"

namespace sylvanix {

struct PrecisionUnits {
    const double* z;
    const double* omega;
    arma::uword n;
    double tau;
    bool unit_weights;

    double residual(int i, const double* row) const {
        if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
        return z[i] - row[0];
    }
    double logdens(int i, const double* row) const {
        const double r = residual(i, row);
        return -0.5 * omega[i] * r * r * tau;
    }
    void score_info(int i, const double* row, int, double* score, double* info) const {
        const double p = omega[i] * tau;
        *score = residual(i, row) * p;
        *info = p;
    }
};

}  // namespace sylvanix

#endif
