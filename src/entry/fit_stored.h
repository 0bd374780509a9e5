// Stored-forest encoding: every kept tree is a pre-order run of node records
// in one flat double vector. A record is six fields followed by W level words
// (W > 0 only on a categorical rule). The readers here never trust the
// encoding: a fit object can come back from disk or from a user's hands, and
// a damaged one must end in an R error, not a read past the vector.
#ifndef SYLVANIX_ENTRY_FIT_STORED_H
#define SYLVANIX_ENTRY_FIT_STORED_H

#include <cstddef>
#include <vector>

namespace sylvanix {

enum RecordField {
    kLeafFlag = 0,
    kColumn = 1,
    kCut = 2,
    kMissingCode = 3,
    kValue = 4,
    kNumWords = 5,
    kRecordHead = 6
};

// Truncates a stored field to an int; -1 for anything an int cannot hold
// (NaN, infinities, negatives, huge values), which every reader then rejects
// or treats as an out-of-range index.
inline int field_to_int(double v) {
    if (!(v >= 0.0) || v >= 2147483647.0) return -1;
    return static_cast<int>(v);
}

inline int field_to_code(double v) {
    if (!(v > -2147483648.0) || !(v < 2147483647.0)) return -1;
    return static_cast<int>(v);
}

// Shape of one stored tree, found by walking its records once with checks.
struct StoredTreeShape {
    std::size_t end;        // one past its last record
    int num_internal;       // internal records: bounds the depth of any walk
};

// Checks that the tree starting at `start` is a complete run of records inside
// `flat` and returns its shape; stops with an R error otherwise.
StoredTreeShape check_stored_tree(const std::vector<double>& flat, long start);

// Entry j of `tree_start`, checked against the length of `flat`.
std::size_t stored_tree_start(const std::vector<int>& tree_start, std::size_t j,
                              const std::vector<double>& flat);

// Tree offsets o_0 = 0, o_{f+1} = o_f + num_trees[f]; stops when `num_forest`
// does not match `num_trees` or a count is negative.
std::vector<long> stored_tree_offsets(int num_forest, const std::vector<int>& num_trees);

}  // namespace sylvanix

#endif
