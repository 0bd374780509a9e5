// Polya-Gamma variates, the latent weights of logistic-type augmentations.
#ifndef SYLVANIX_NUMERIC_POLYA_GAMMA_H
#define SYLVANIX_NUMERIC_POLYA_GAMMA_H

namespace sylvanix {

// One draw from PG(h, z); the sign of z is irrelevant. Returns 0 without
// drawing when h is not a finite positive number. Needs R's random-number
// scope.
double rpg(double h, double z);

}  // namespace sylvanix

#endif
