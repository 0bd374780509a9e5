#include "families/gaussian_ls.h"

namespace sylvanix {

GaussianLSFamily::GaussianLSFamily(const arma::vec& y, const arma::vec& w)
    : Concrete<GaussianLSFamily>(y, w, 2) {}

// The mean is exactly quadratic; the log scale enters as exp(-2 eta_1).
int GaussianLSFamily::target_form(int k) const { return k == 0 ? 1 : 3; }

double GaussianLSFamily::exp_rate(int k) const { return k == 0 ? 0.0 : -2.0; }

std::unique_ptr<Family> build_gaussian_ls_family(const FamilyArgs& args) {
    return std::make_unique<GaussianLSFamily>(args.y, args.w);
}

}  // namespace sylvanix
