// Normal response whose mean (predictor 0) and log standard deviation
// (predictor 1) both come from forests. The normal constant stays inside the
// unit log density because it depends on predictor 1.
#ifndef SYLVANIX_FAMILIES_GAUSSIAN_LS_H
#define SYLVANIX_FAMILIES_GAUSSIAN_LS_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <cmath>

namespace sylvanix {

class GaussianLSFamily : public Concrete<GaussianLSFamily> {
public:
    GaussianLSFamily(const arma::vec& y, const arma::vec& w);

    double logdens_unit(int i, const double* row) const override {
        const double z = (y(i) - row[0]) * std::exp(-row[1]);
        return -0.9189385332046728 - row[1] - 0.5 * z * z;
    }
    double dlogdens_unit(int i, const double* row, int k) const override {
        const double inv_sd = std::exp(-row[1]);
        const double z = (y(i) - row[0]) * inv_sd;
        return k == 0 ? z * inv_sd : z * z - 1.0;
    }
    double info_unit(int i, const double* row, int k) const override {
        if (k == 0) return std::exp(-2.0 * row[1]);
        const double z = (y(i) - row[0]) * std::exp(-row[1]);
        return 2.0 * z * z;
    }

    int target_form(int k) const override;
    double exp_rate(int k) const override;
};

// Row of the family-name dispatch.
std::unique_ptr<Family> build_gaussian_ls_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
