// Polls for a user interrupt at the safe points of a long routine. The check
// runs under R_ToplevelExec so that R's longjmp cannot skip native
// destructors; a pending interrupt then unwinds as a C++ exception and the
// call frame hands it back to R as an ordinary interrupt.
#ifndef SYLVANIX_ENTRY_FIT_INTERRUPT_H
#define SYLVANIX_ENTRY_FIT_INTERRUPT_H

#include <Rcpp.h>

namespace sylvanix {

inline void check_interrupt_unsafe(void*) { R_CheckUserInterrupt(); }

inline void check_interrupt() {
    if (R_ToplevelExec(check_interrupt_unsafe, nullptr) == FALSE)
        throw Rcpp::internal::InterruptedException();
}

}  // namespace sylvanix

#endif
