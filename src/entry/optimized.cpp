#include "routines.h"

// Lets the R side tell a compiled build from a stand-in: it only answers TRUE.
bool sylvanix_optimized() { return true; }
