#include "families/gamma_ls.h"

namespace sylvanix {

GammaLSFamily::GammaLSFamily(const arma::vec& y, const arma::vec& w)
    : Concrete<GammaLSFamily>(y, w, 2) {}

// a*eta_0 - b*exp(-eta_0) in the log mean; general in the log dispersion.
int GammaLSFamily::target_form(int k) const { return k == 0 ? 3 : 0; }

std::unique_ptr<Family> build_gamma_ls_family(const FamilyArgs& args) {
    return std::make_unique<GammaLSFamily>(args.y, args.w);
}

}  // namespace sylvanix
