/*
 * Gamma responses with a log link on the mean and one shared shape. Each observation's log density
 * splits in two parts: logdens_unit, with its score and information, covers the part that depends
 * on the predictor, and compute_eta_free caches the part that depends only on the shape and the
 * response. When the shape changes through update_aux or set_aux, refresh_eta_free must run so the
 * cached part matches it. update_aux redraws the shape from sums over the weighted observations.
 */
#include "families/gamma.h"

#include "families/positive_aux.h"

#include <cmath>

namespace sylvanix {

GammaFamily::GammaFamily(const arma::vec& y, const arma::vec& w, double shape,
                         double shape_prior_shape, double shape_prior_rate,
                         bool update_shape)
    : Concrete<GammaFamily>(y, w, 1),
      shape(shape),
      shape_prior_shape(shape_prior_shape),
      shape_prior_rate(shape_prior_rate),
      update_shape(update_shape) {}

// With mean exp(eta) and rate shape/mean, only -a*eta - a*y*exp(-eta) depends on eta. The rest of
// the log density, a*log(a) - lgamma(a) + (a-1)*log(y), is in compute_eta_free.
double GammaFamily::logdens_unit(int i, const double* row) const {
    return -shape * row[0] - shape * y(i) * std::exp(-row[0]);
}

arma::vec GammaFamily::compute_eta_free() const {
    arma::vec out(num_obs);
    const double c = shape * std::log(shape) - R::lgammafn(shape);
    for (int i = 0; i < num_obs; ++i) out[i] = c + (shape - 1.0) * std::log(y[i]);
    return out;
}

double GammaFamily::dlogdens_unit(int i, const double* row, int) const {
    return shape * y(i) * std::exp(-row[0]) - shape;
}

double GammaFamily::info_unit(int i, const double* row, int) const {
    return shape * y(i) * std::exp(-row[0]);
}

// Example: shape 2, y 3, eta 0 give v = 6, so the score is 4 and the information is 6. The
// information is never negative when y >= 0.
void GammaFamily::score_info_unit(int i, const double* row, int,
                                  double* score, double* info) const {
    const double v = shape * y(i) * std::exp(-row[0]);
    *score = v - shape;
    *info = v;
}

int GammaFamily::target_form(int) const { return 3; }

void GammaFamily::update_aux(const arma::mat& eta) {
    if (!update_shape) return;
    const arma::subview_row<double> eta0 = eta.row(0);
    // A, B, C and W summarise the observations with nonzero weight. With them the shape's
    // log-likelihood below costs nothing per observation at each slice evaluation.
    double A = 0.0, B = 0.0, C = 0.0, W = 0.0;
    for (int i = 0; i < num_obs; ++i) {
        if (w[i] == 0.0) continue;
        const double e = eta0(i);
        A += w[i] * std::log(y[i]);
        B += w[i] * y[i] * std::exp(-e);
        C += w[i] * e;
        W += w[i];
    }
    auto loglik = [&](double a) {
        return (std::log(a) * a - R::lgammafn(a)) * W - C * a + (a - 1.0) * A - a * B;
    };
    shape = std::exp(slice_log_positive(shape, shape_prior_shape, shape_prior_rate,
                                        loglik, 1.0, -20.0, 20.0));
    refresh_eta_free();
}

std::vector<std::string> GammaFamily::aux_names() const { return {"shape"}; }

arma::vec GammaFamily::aux_values() const { return arma::vec{shape}; }

void GammaFamily::set_aux(const arma::vec& v) {
    if (v.n_elem == 0) return;
    shape = v[0];
    refresh_eta_free();
}

std::unique_ptr<Family> build_gamma_family(const FamilyArgs& args) {
    const PositiveAuxKeys k = read_positive_aux(args.spec, "shape");
    return std::make_unique<GammaFamily>(args.y, args.w, k.value, k.prior_shape,
                                         k.prior_rate, k.update);
}

}  // namespace sylvanix
