// Calls of R functions supplied by users (densities, derivatives, links).
// Every call goes through Rcpp's unwind-protected evaluation: an R error or
// interrupt inside the function unwinds the native frames as a C++
// exception, so everything the routine owns is released, and the routine's
// call frame then resumes R's own error, message intact.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_R_CALLBACK_H
#define SYLVANIX_FAMILIES_AUGMENTED_R_CALLBACK_H

#include <Rcpp.h>

#include <initializer_list>
#include <vector>

namespace sylvanix {

// An R function called by name with named arguments, as `logdens(y, eta)`,
// in a small environment of its own whose parent is the global environment.
// The arguments are bound there for the call, so an error reads
// "Error in logdens(y, eta) : ..." instead of quoting every value.
class RCall {
public:
    RCall(SEXP fn, const char* name, const std::vector<const char*>& args);
    Rcpp::RObject operator()(std::initializer_list<SEXP> values) const;

private:
    Rcpp::Environment env_;
    Rcpp::RObject call_;
    std::vector<SEXP> symbols_;
};

// Who produced a value, for the messages: "the <what> supplied to <where>".
struct RSource {
    const char* what;
    const char* where;
};

// Copies a result that must be a numeric (double or integer) vector of length
// m into out; anything else stops with a message naming the source.
void read_numeric(SEXP value, int m, double* out, const RSource& source);

// The element `name` of a list result (R's as.list() applied first to
// anything that is not a list).
Rcpp::RObject list_element(SEXP value, const char* name);

}  // namespace sylvanix

#endif
