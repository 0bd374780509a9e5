// The prior of a forest's leaf standard deviation sigma_mu, around the
// data-derived scale s: half-Cauchy(0, s), or the conjugate scaled inverse
// chi-square sigma_mu^2 ~ df s^2 / chisq(df).
#ifndef SYLVANIX_SAMPLER_LEAF_SCALE_PRIOR_H
#define SYLVANIX_SAMPLER_LEAF_SCALE_PRIOR_H

namespace sylvanix {

struct LeafScalePrior {
  double scale;  // s
  double df;     // degrees of freedom; not positive: half-Cauchy

  bool conjugate() const { return df > 0.0; }
  // log density of sigma_mu itself (not of its square), up to a constant.
  double log_density(double sigma) const;
  // The density at sigma over its largest value, in [0, 1].
  double relative_density(double sigma) const;
  double draw() const;
  // sigma_mu given n leaf values N(0, sigma_mu^2) with sum of squares ss
  // (current is kept when there are none).
  double draw_given(double ss, double n, double current) const;
};

}  // namespace sylvanix

#endif
