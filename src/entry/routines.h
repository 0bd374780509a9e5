// Implementation functions behind the registered .Call routines. Each takes
// native values, does the work and returns a native value; the thin entry
// functions in exports.cpp convert arguments and results and hold the call
// frame (random-number scope, error and interrupt translation).
#ifndef SYLVANIX_ENTRY_ROUTINES_H
#define SYLVANIX_ENTRY_ROUTINES_H

#include <RcppArmadillo.h>

bool sylvanix_optimized();

#endif
