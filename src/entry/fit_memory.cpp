#include "entry/fit_memory.h"

#include <Rcpp.h>

#include <climits>
#include <cmath>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace sylvanix {

namespace {

// Physical memory, lowered to the process's address-space limit; infinite
// where neither is known.
double memory_available() {
    double bytes = INFINITY;
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) bytes = static_cast<double>(pages) * static_cast<double>(page);
#endif
#if defined(RLIMIT_AS)
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::fmin(bytes, static_cast<double>(limit.rlim_cur));
#endif
    return bytes;
}

double gigabytes(double bytes) { return bytes / 1073741824.0; }

}  // namespace

void check_fit_size(const FitSize& s) {
    double trees = 0, stored = 0;
    for (std::size_t k = 0; k < s.num_trees.size(); ++k) {
        trees += s.num_trees[k];
        if (static_cast<int>(k) < s.free_forests) stored += s.num_trees[k];
    }
    // The least each part can take: every tree's root holds the index (and,
    // soft, the weight) of every observation; a kept draw stores every free
    // forest's predictors, split counts, and each tree's width, start and one
    // leaf record.
    const double per_root = 4.0 * s.n + (s.soft ? 8.0 * s.n : 0.0) + 256.0;
    const double draws_bytes =
        s.draws * (8.0 * s.free_forests * (s.n + s.groups + 1.0) + stored * (8.0 + 4.0 + 48.0));
    const double asked = trees * per_root + draws_bytes;
    const double available = memory_available();
    if (asked > available)
        Rcpp::stop("This fit would need at least %.1f GB of memory (%.0f trees over %.0f "
                   "observations, %.0f kept draws), more than the %.1f GB available. Use fewer "
                   "trees or kept draws.",
                   gigabytes(asked), trees, s.n, s.draws, gigabytes(available));
    // R matrices of kept draws are indexed by int.
    if (s.draws * s.n > INT_MAX || s.draws * stored > INT_MAX)
        Rcpp::stop("The kept draws would not fit in an R matrix (%.0f kept draws of %.0f "
                   "observations and %.0f trees; at most %d values). Keep fewer draws, thinning "
                   "the chain instead.",
                   s.draws, s.n, stored, INT_MAX);
}

}  // namespace sylvanix
