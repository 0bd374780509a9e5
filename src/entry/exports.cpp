// Entry functions of the registered routines. Each one is the whole call
// frame: BEGIN_RCPP/END_RCPP turn interrupts, R-level jumps, library errors and
// standard exceptions into R conditions; RNGScope hands R's generator state in
// and back on every path. Read-only references are converted at declaration,
// by-value strings and lists when the call is made.
#include "entry/routines.h"

RcppExport SEXP _sylvanix_sylvanix_optimized() {
BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    rcpp_result_gen = Rcpp::wrap(sylvanix_optimized());
    return rcpp_result_gen;
END_RCPP
}
