// The stored forests of a fit: every kept tree is a pre-order run of node
// records in one flat double vector, located by a vector of start positions.
// A record is six fields followed by W level words (W > 0 only on a
// categorical rule). This module is the only code that knows the records:
// the fit writes them with append_tree, prediction and variable use read
// them through StoredChain. Readers never trust the encoding: a fit object
// can come back from disk or from a user's hands, and a damaged one must end
// in an R error, neither a read past the vector nor a quietly wrong
// prediction (every record is checked to be one the writer could produce).
#ifndef SYLVANIX_ENTRY_STORED_FOREST_H
#define SYLVANIX_ENTRY_STORED_FOREST_H

#include <Rcpp.h>

#include <cstddef>
#include <vector>

#include "sampler/node.h"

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

// Appends the pre-order records of the tree below `root`, leaf values lowered
// by `shift`.
void append_tree(const Node* root, double shift, std::vector<double>& flat);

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

// One record as read: the fields every reader uses, already converted.
struct StoredRecord {
    bool leaf;
    int column;
    double cut;
    int missing_code;
    double value;
    int num_words;
    const double* words;  // num_words level words, inside the records
};

// A chain's stored forests, read in place from the R vectors that hold them
// (no copy of the forests, however many draws they span).
class StoredChain {
public:
    // Stops when `num_forest` does not match `num_trees` or a count is negative.
    StoredChain(const Rcpp::NumericVector& forest_flat, const Rcpp::IntegerVector& tree_start,
                int num_forest, const std::vector<int>& num_trees, int num_draws);

    long num_draws() const { return num_draws_; }
    int num_forests() const { return static_cast<int>(offsets_.size()) - 1; }
    // Trees per draw, and the position of forest f's first tree among them.
    long trees_per_draw() const { return offsets_.back(); }
    long tree_offset(int f) const { return offsets_[f]; }
    int num_trees(int f) const { return static_cast<int>(offsets_[f + 1] - offsets_[f]); }
    // Stored tree j is tree t of forest f at draw d for j = d S + offset(f) + t.
    long num_stored() const { return num_draws_ * trees_per_draw(); }

    // Calls visit(record) for every record of stored tree j in pre-order and
    // returns the number of records. Stops with an R error when the tree is
    // not a complete run of records inside the vector.
    template <class Visit>
    std::size_t for_each_record(long j, Visit visit) const;

private:
    std::size_t tree_begin(long j) const;
    [[noreturn]] void runs_past_end(std::size_t start) const;
    // Stops unless the record at rec, of stored tree starting at `start`, is
    // one the writer could have produced.
    void check_record(const double* rec, int words, std::size_t start) const;
    void check_tree_end(long j, std::size_t end, std::size_t start) const;
    [[noreturn]] void damaged(std::size_t start, const char* what) const;

    const double* flat_;
    std::size_t flat_len_;
    const int* tree_start_;
    std::size_t num_starts_;
    std::vector<long> offsets_;
    long num_draws_;
};

template <class Visit>
std::size_t StoredChain::for_each_record(long j, Visit visit) const {
    const std::size_t start = tree_begin(j);
    // Pre-order: every internal record opens two subtrees, every record
    // closes one; the tree ends when none is pending. No recursion, so a
    // hand-made chain of any depth cannot exhaust the stack.
    std::size_t p = start, count = 0;
    for (long pending = 1; pending > 0; --pending, ++count) {
        if (flat_len_ - p < static_cast<std::size_t>(kRecordHead)) runs_past_end(start);
        const double* rec = flat_ + p;
        const int words = field_to_int(rec[kNumWords]);
        if (words < 0 || flat_len_ - p - kRecordHead < static_cast<std::size_t>(words))
            runs_past_end(start);
        p += kRecordHead + words;
        check_record(rec, words, start);
        const bool leaf = rec[kLeafFlag] > 0.5;
        if (!leaf) pending += 2;
        visit(StoredRecord{leaf, field_to_int(rec[kColumn]), rec[kCut],
                           field_to_code(rec[kMissingCode]), rec[kValue], words,
                           rec + kRecordHead});
    }
    check_tree_end(j, p, start);
    return count;
}

}  // namespace sylvanix

#endif
