// Routine table. Only these symbols are reachable from R: dynamic lookup is
// switched off so that a mistyped .Call name fails instead of finding a helper.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

extern "C" {
// C linkage keeps these names unmangled, so they match the strings in the table below; every
// argument and every result is an R object.
SEXP _sylvanix_sylvanix_fit(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                            SEXP, SEXP, SEXP, SEXP);
SEXP _sylvanix_sylvanix_tree_uses(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _sylvanix_sylvanix_predict(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                SEXP);
SEXP _sylvanix_sylvanix_logdens(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _sylvanix_sylvanix_mnp_probs(SEXP, SEXP, SEXP);
SEXP _sylvanix_sylvanix_loglik_delta(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _sylvanix_sylvanix_derivs(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _sylvanix_sylvanix_rpg(SEXP, SEXP, SEXP);
SEXP _sylvanix_sylvanix_rtruncnorm(SEXP, SEXP, SEXP);
// Takes no arguments, so its table entry declares a count of 0.
SEXP _sylvanix_sylvanix_optimized();
SEXP _sylvanix_sylvanix_smooth_cdf(SEXP, SEXP, SEXP, SEXP);
}

// Each entry pairs the name used in .Call with the function and its argument count, and R rejects
// a call whose argument count differs. The all-NULL entry marks the end of the table, which
// R_registerRoutines needs to find it.
static const R_CallMethodDef call_methods[] = {
    {"_sylvanix_sylvanix_fit", (DL_FUNC) &_sylvanix_sylvanix_fit, 15},
    {"_sylvanix_sylvanix_tree_uses", (DL_FUNC) &_sylvanix_sylvanix_tree_uses, 7},
    {"_sylvanix_sylvanix_predict", (DL_FUNC) &_sylvanix_sylvanix_predict, 12},
    {"_sylvanix_sylvanix_logdens", (DL_FUNC) &_sylvanix_sylvanix_logdens, 7},
    {"_sylvanix_sylvanix_mnp_probs", (DL_FUNC) &_sylvanix_sylvanix_mnp_probs, 3},
    {"_sylvanix_sylvanix_loglik_delta", (DL_FUNC) &_sylvanix_sylvanix_loglik_delta, 9},
    {"_sylvanix_sylvanix_derivs", (DL_FUNC) &_sylvanix_sylvanix_derivs, 10},
    {"_sylvanix_sylvanix_rpg", (DL_FUNC) &_sylvanix_sylvanix_rpg, 3},
    {"_sylvanix_sylvanix_rtruncnorm", (DL_FUNC) &_sylvanix_sylvanix_rtruncnorm, 3},
    {"_sylvanix_sylvanix_optimized", (DL_FUNC) &_sylvanix_sylvanix_optimized, 0},
    {"_sylvanix_sylvanix_smooth_cdf", (DL_FUNC) &_sylvanix_sylvanix_smooth_cdf, 4},
    {NULL, NULL, 0}
};

// R calls this when the shared library is loaded; it finds it by the name R_init_ followed by the
// library's name, so the function name must track the package name.
extern "C" void R_init_sylvanix(DllInfo* dll) {
    // Only the .Call table is given; the three NULLs leave the .C, .Fortran and .External tables
    // empty, so no routine is reachable through those interfaces.
    R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
