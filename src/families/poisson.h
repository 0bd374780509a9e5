// Poisson counts with a log link.
#ifndef SYLVANIX_FAMILIES_POISSON_H
#define SYLVANIX_FAMILIES_POISSON_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>

namespace sylvanix {

// Single-predictor family: every override reads only row[0] and ignores the index k.
class PoissonFamily : public Concrete<PoissonFamily> {
public:
    PoissonFamily(const arma::vec& y, const arma::vec& w);

    double logdens_unit(int i, const double* row) const override;
    // Returns the per-observation constant -log(y!) that logdens_unit leaves out.
    arma::vec compute_eta_free() const override;
    double dlogdens_unit(int i, const double* row, int k) const override;
    double info_unit(int i, const double* row, int k) const override;
    // Returns score y - exp(eta) and information exp(eta) from one exponential.
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override;
    int target_form(int k) const override;
};

std::unique_ptr<Family> build_poisson_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
