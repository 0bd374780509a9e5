// [[Rcpp::depends(RcppArmadillo)]]
#include "entry/routines.h"

// [[Rcpp::export]]
bool harness_linked() { return sylvanix_optimized(); }
