/*
 * Checks the flat stored-forest encoding before any reader walks it. check_stored_tree follows one
 * tree's pre-order records from its start, checking each record head and its level words against
 * the vector's length, and returns where the tree ends and how many internal records it has.
 * stored_tree_start range-checks one tree_start entry, and stored_tree_offsets turns per-forest
 * tree counts into cumulative offsets. Every failure stops with an R error.
 */
#include "entry/fit_stored.h"

#include <Rcpp.h>

namespace sylvanix {

StoredTreeShape check_stored_tree(const std::vector<double>& flat, long start) {
    const std::size_t len = flat.size();
    if (start < 0 || static_cast<std::size_t>(start) >= len)
        Rcpp::stop("`tree_start` holds position %ld, outside `forest_flat` (length %d).",
                   start, static_cast<int>(len));
    StoredTreeShape shape{static_cast<std::size_t>(start), 0};
    // Pre-order: every internal record opens two subtrees, every record
    // closes one; the tree ends when none is pending. No recursion, so a
    // hand-made chain of any depth cannot exhaust the stack.
    long pending = 1;
    while (pending > 0) {
        std::size_t p = shape.end;
        // Written as len - p so nothing can overflow; p never exceeds len because each earlier end
        // was checked against len.
        if (len - p < static_cast<std::size_t>(kRecordHead))
            Rcpp::stop("`forest_flat` is damaged: the stored tree starting at %ld runs past its end.",
                       start);
        const int words = field_to_int(flat[p + kNumWords]);
        // A negative count means field_to_int rejected the stored value.
        if (words < 0 || len - p - kRecordHead < static_cast<std::size_t>(words))
            Rcpp::stop("`forest_flat` is damaged: the stored tree starting at %ld runs past its end.",
                       start);
        shape.end = p + kRecordHead + words;
        pending -= 1;
        // A NaN leaf flag fails the test and counts as internal. For a root with two leaves,
        // pending goes 1, 2, 1, 0, giving num_internal 1.
        if (!(flat[p + kLeafFlag] > 0.5)) {
            pending += 2;
            shape.num_internal += 1;
        }
    }
    return shape;
}

std::size_t stored_tree_start(const std::vector<int>& tree_start, std::size_t j,
                              const std::vector<double>& flat) {
    if (j >= tree_start.size())
        Rcpp::stop("`tree_start` is shorter than the stored chain implies.");
    const int p = tree_start[j];
    if (p < 0 || static_cast<std::size_t>(p) >= flat.size())
        Rcpp::stop("`tree_start` holds position %d, outside `forest_flat` (length %d).",
                   p, static_cast<int>(flat.size()));
    return static_cast<std::size_t>(p);
}

std::vector<long> stored_tree_offsets(int num_forest, const std::vector<int>& num_trees) {
    if (num_forest < 0 || static_cast<std::size_t>(num_forest) != num_trees.size())
        Rcpp::stop("`num_trees` must have one value per forest.");
    std::vector<long> offsets(num_trees.size() + 1, 0);
    for (std::size_t f = 0; f < num_trees.size(); ++f) {
        if (num_trees[f] < 0) Rcpp::stop("`num_trees` must not be negative.");
        // Example: num_trees {3, 2} gives offsets {0, 3, 5}, the last being the total.
        offsets[f + 1] = offsets[f] + num_trees[f];
    }
    return offsets;
}

}  // namespace sylvanix
