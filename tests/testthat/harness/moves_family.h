// The Gaussian families for the sampler harnesses. Their block template
// keeps its loops in a namespace called `accumulate`, which collides with
// the tree walk of that name; the template is header-only, so it is renamed
// for this translation unit and the two can meet here.
#ifndef SYLVANIX_HARNESS_MOVES_FAMILY_H
#define SYLVANIX_HARNESS_MOVES_FAMILY_H

#define accumulate family_accumulate
#include "families/gaussian.h"
#include "families/gaussian_ls.h"
#undef accumulate

#endif
