// The kept draws of a fit: their stores, the recording of one draw and the
// result list handed back to R.
#ifndef SYLVANIX_ENTRY_FIT_RESULT_H
#define SYLVANIX_ENTRY_FIT_RESULT_H

#include <RcppArmadillo.h>
#include <vector>

#include "entry/fit_state.h"

namespace sylvanix {

// Gives every fixed-size store its final shape.
void allocate_draws(FitState& fit);

// Records the current state of the chain as kept draw d.
void record_draw(FitState& fit, int d);

// Hands the draws over to R, releasing the model first and the stored
// forests as they go: the state keeps only its settings and emptied stores.
Rcpp::List build_result(FitState& fit);

}  // namespace sylvanix

#endif
