/*
 * Poisson log-link family with one predictor. logdens_unit keeps only the eta-dependent part y eta
 * - exp(eta), and compute_eta_free holds the remaining -log(y!) per observation. Score y - mu and
 * information mu come from mu = exp(eta).
 */
#include "families/poisson.h"

#include <cmath>

namespace sylvanix {

PoissonFamily::PoissonFamily(const arma::vec& y, const arma::vec& w)
    : Concrete<PoissonFamily>(y, w, 1) {}

double PoissonFamily::logdens_unit(int i, const double* row) const {
    return y(i) * row[0] - std::exp(row[0]);
}

arma::vec PoissonFamily::compute_eta_free() const {
    arma::vec out(num_obs);
    // lgamma(y + 1) = log(y!). For y = 3 the entry is -log 6.
    for (int i = 0; i < num_obs; ++i) out[i] = -R::lgammafn(y[i] + 1.0);
    return out;
}

double PoissonFamily::dlogdens_unit(int i, const double* row, int) const {
    return y(i) - std::exp(row[0]);
}

// The information exp(eta) does not depend on y, so i is unused.
double PoissonFamily::info_unit(int, const double* row, int) const {
    return std::exp(row[0]);
}

void PoissonFamily::score_info_unit(int i, const double* row, int,
                                    double* score, double* info) const {
    const double mu = std::exp(row[0]);
    *score = y(i) - mu;
    *info = mu;
}

int PoissonFamily::target_form(int) const { return 2; }

std::unique_ptr<Family> build_poisson_family(const FamilyArgs& args) {
    return std::make_unique<PoissonFamily>(args.y, args.w);
}

}  // namespace sylvanix
