// [[Rcpp::depends(RcppArmadillo)]]
#include "routines.h"

// [[Rcpp::export]]
bool harness_linked() { return sylvanix_optimized(); }
