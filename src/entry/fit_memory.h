// Refuses a fit whose stores cannot be had before anything is built: a
// request such as a billion trees would otherwise spend minutes allocating,
// deaf to interrupts, before the allocation fails.
#ifndef SYLVANIX_ENTRY_FIT_MEMORY_H
#define SYLVANIX_ENTRY_FIT_MEMORY_H

#include <vector>

namespace sylvanix {

struct FitSize {
    double n = 0;                 // observations
    double groups = 0;            // predictor groups
    double draws = 0;             // kept draws
    int free_forests = 0;
    bool soft = false;
    std::vector<int> num_trees;   // per forest, pinned ones included
};

// Stops with the memory asked for when the trees and the stores of the kept
// draws need more than the machine (or the process's limit) offers, or when a
// store would exceed the largest vector R can index with an int.
void check_fit_size(const FitSize& size);

}  // namespace sylvanix

#endif
