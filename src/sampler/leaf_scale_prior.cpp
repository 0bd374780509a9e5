#include "sampler/leaf_scale_prior.h"

#include <Rmath.h>

#include <cmath>

#include "numeric/helpers.h"

namespace sylvanix {

// sigma_mu^2 ~ df s^2 / chisq(df) gives sigma_mu the density
// sigma^-(df + 1) exp(-df s^2 / (2 sigma^2)), largest at
// sigma*^2 = df s^2 / (df + 1); with x = sigma* / sigma its log relative
// to that peak is (df + 1) (log x + (1 - x^2) / 2).
double LeafScalePrior::log_density(double sigma) const {
  if (!conjugate()) return R::dcauchy(sigma, 0.0, scale, 1);
  return -(df + 1.0) * std::log(sigma) - df * scale * scale / (2.0 * sigma * sigma);
}

double LeafScalePrior::relative_density(double sigma) const {
  if (!conjugate()) {
    const double r = sigma / scale;
    return 1.0 / (1.0 + r * r);
  }
  if (!(sigma > 0.0)) return 0.0;
  const double x = scale * std::sqrt(df / (df + 1.0)) / sigma;
  return std::exp((df + 1.0) * (std::log(x) + 0.5 * (1.0 - x * x)));
}

double LeafScalePrior::draw() const {
  if (!conjugate()) return scale * std::tan(M_PI_2 * unif_rand());
  return scale * std::sqrt(df / R::rchisq(df));
}

double LeafScalePrior::draw_given(double ss, double n, double current) const {
  if (!(n > 0.0)) return current;
  if (!conjugate()) {
    return std::pow(half_cauchy_update_precision_mh(ss, n, std::pow(current, -2.0), scale), -0.5);
  }
  // Conjugate: sigma_mu^2 ~ (df s^2 + ss) / chisq(df + n).
  const double sigma = std::sqrt((df * scale * scale + ss) / R::rchisq(df + n));
  return sigma > 0.0 && std::isfinite(sigma) ? sigma : current;
}

}  // namespace sylvanix
