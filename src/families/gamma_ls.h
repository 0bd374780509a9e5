// Gamma response with log mean (predictor 0) and log dispersion (predictor 1,
// shape = exp(-eta_1)). The information of the dispersion is the expected one,
// which stays positive where the observed one need not.
#ifndef SYLVANIX_FAMILIES_GAMMA_LS_H
#define SYLVANIX_FAMILIES_GAMMA_LS_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <Rmath.h>

#include <cmath>
#include <limits>

namespace sylvanix {

class GammaLSFamily : public Concrete<GammaLSFamily> {
public:
    GammaLSFamily(const arma::vec& y, const arma::vec& w);

    double logdens_unit(int i, const double* row) const override {
        const double shape = std::exp(-row[1]);
        if (!(shape > 0.0 && shape <= DBL_MAX)) {
            return -std::numeric_limits<double>::infinity();
        }
        const double yi = y(i);
        return shape * (-row[1] - row[0] - yi * std::exp(-row[0])) -
               Rf_lgammafn(shape) + (shape - 1.0) * std::log(yi);
    }
    double dlogdens_unit(int i, const double* row, int k) const override {
        double s, h;
        score_info_unit(i, row, k, &s, &h);
        return s;
    }
    double info_unit(int i, const double* row, int k) const override {
        double s, h;
        score_info_unit(i, row, k, &s, &h);
        return h;
    }
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override {
        const double shape = std::exp(-row[1]);
        const double yi = y(i);
        const double y_over_mean = yi * std::exp(-row[0]);
        if (k == 0) {
            *score = shape * y_over_mean - shape;
            *info = shape * y_over_mean;
        } else {
            *score = -shape * (1.0 - row[1] - Rf_digamma(shape) +
                               std::log(yi) - row[0] - y_over_mean);
            *info = (Rf_trigamma(shape) * shape - 1.0) * shape;
        }
    }

    int target_form(int k) const override;
};

// Row of the family-name dispatch.
std::unique_ptr<Family> build_gamma_ls_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
