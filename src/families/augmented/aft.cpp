/*
 * Connects the family interface to a scale object built from the error law and spec. Sigma, the
 * only auxiliary value, is redrawn from y, w and eta in update_aux. Extreme-value errors make
 * target_form 3 and exp_rate -1 / sigma; other laws give 0 and 0.
 */
#include "families/augmented/aft.h"

namespace sylvanix {

AFTFamily::AFTFamily(const arma::vec& y, const arma::vec& w, AFTErrors law,
                     const Rcpp::List& spec)
    : ConcreteUnits<AFTFamily>(y, w, 1), scale(law, spec, y.n_elem) {}

int AFTFamily::target_form(int) const {
    return scale.law == AFTErrors::extreme_value ? 3 : 0;
}

double AFTFamily::exp_rate(int) const {
    return scale.law == AFTErrors::extreme_value ? -1.0 / scale.sigma : 0.0;
}

void AFTFamily::update_aux(const arma::mat& eta) { scale.draw_sigma(y, w, eta); }

std::vector<std::string> AFTFamily::aux_names() const { return {"sigma"}; }

arma::vec AFTFamily::aux_values() const { return arma::vec{scale.sigma}; }

void AFTFamily::set_aux(const arma::vec& v) {
    // An empty vector leaves sigma as it was; values past the first are ignored.
    if (v.n_elem > 0) scale.sigma = v[0];
}

std::unique_ptr<Family> build_aft_family(const FamilyArgs& args) {
    return std::make_unique<AFTFamily>(args.y, args.w,
                                       aft_errors_from_link(args.link), args.spec);
}

}  // namespace sylvanix
