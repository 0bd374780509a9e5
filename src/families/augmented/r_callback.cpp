/*
 * Builds reusable calls of user-supplied R functions and unpacks their results into C++ buffers.
 * An RCall binds the function and its argument names once in a private child of the global
 * environment; each call rebinds the argument symbols to fresh values and evaluates the same
 * stored call object. read_numeric and list_element then check the shape of what comes back.
 */
#include "families/augmented/r_callback.h"

namespace sylvanix {

RCall::RCall(SEXP fn, const char* name, const std::vector<const char*>& args)
    : env_(Rcpp::Environment::global_env().new_child(false)) {
    SEXP fn_symbol = Rf_install(name);
    Rf_defineVar(fn_symbol, fn, env_);
    for (const char* a : args) symbols_.push_back(Rf_install(a));
    Rcpp::RObject tail(R_NilValue);
    // The pairlist is consed from the last symbol backwards so the arguments come out in the order
    // they were given.
    for (auto it = symbols_.rbegin(); it != symbols_.rend(); ++it) tail = Rf_cons(*it, tail);
    call_ = Rf_lcons(fn_symbol, tail);
}

Rcpp::RObject RCall::operator()(std::initializer_list<SEXP> values) const {
    std::size_t j = 0;
    // Values are bound by position: the j-th value goes to the j-th name given to the constructor.
    for (SEXP v : values) Rf_defineVar(symbols_[j++], v, env_);
    return Rcpp::Rcpp_fast_eval(call_, env_);
}

void read_numeric(SEXP value, int m, double* out, const RSource& source) {
    const int type = TYPEOF(value);
    if (type != REALSXP && type != INTSXP) {
        Rcpp::stop("the %s supplied to %s must return a numeric vector.", source.what,
                   source.where);
    }
    const R_xlen_t len = Rf_xlength(value);
    if (len != m) {
        Rcpp::stop("the %s supplied to %s returned %d values for %d observations.",
                   source.what, source.where, static_cast<int>(len), m);
    }
    if (type == REALSXP) {
        const double* v = REAL(value);
        std::copy(v, v + m, out);
        return;
    }
    const int* v = INTEGER(value);
    // Integer NA becomes NA_REAL; every other integer converts exactly to double.
    for (int j = 0; j < m; ++j) out[j] = v[j] == NA_INTEGER ? NA_REAL : v[j];
}

Rcpp::RObject list_element(SEXP value, const char* name) {
    Rcpp::RObject obj(value);
    if (TYPEOF(value) != VECSXP) {
        Rcpp::Function as_list("as.list", R_BaseNamespace);
        obj = as_list(value);
    }
    Rcpp::List list(obj);
    return list[name];
}

}  // namespace sylvanix
