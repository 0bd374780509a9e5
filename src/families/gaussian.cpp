#include "families/gaussian.h"

#include "numeric/helpers.h"

#include <cmath>

namespace sylvanix {

// Literal rather than computed: keeps the constant bit-identical everywhere.
static const double kLogRootTwoPi = 0.9189385332046728;

GaussianFamily::GaussianFamily(const arma::vec& y, const arma::vec& w,
                               double sigma_hat_)
    : Concrete<GaussianFamily>(y, w, 1),
      sigma(sigma_hat_),
      sigma_hat(sigma_hat_),
      tau(std::pow(sigma_hat_, -2.0)),
      unit_weights(arma::all(w == 1.0)) {}

arma::vec GaussianFamily::compute_eta_free() const {
    arma::vec out(num_obs);
    out.fill(-kLogRootTwoPi - std::log(sigma));
    return out;
}

void GaussianFamily::update_aux(const arma::mat& eta) {
    const arma::vec r = y - eta.row(0).t();
    const double ss = arma::dot(w, r % r);
    const double total_w = arma::accu(w);
    tau = half_cauchy_update_precision_mh(ss, total_w, tau, sigma_hat);
    sigma = std::pow(tau, -0.5);
    refresh_eta_free();
}

std::vector<std::string> GaussianFamily::aux_names() const {
    return {"sigma"};
}

arma::vec GaussianFamily::aux_values() const { return arma::vec{sigma}; }

void GaussianFamily::set_aux(const arma::vec& v) {
    if (v.n_elem == 0) return;
    sigma = v[0];
    tau = std::pow(sigma, -2.0);
    refresh_eta_free();
}

int GaussianFamily::target_form(int) const { return 1; }

std::unique_ptr<Family> build_gaussian_family(const FamilyArgs& args) {
    const double sigma_hat = Rcpp::as<double>(args.spec["sigma_hat"]);
    return std::make_unique<GaussianFamily>(args.y, args.w, sigma_hat);
}

}  // namespace sylvanix
