/*
 * Writes each kept tree as pre-order records and holds the out-of-line checks StoredChain runs
 * when reading them back. A read (for_each_record) validates the start with tree_begin, checks
 * each record with check_record against what append_record can emit, then confirms with
 * check_tree_end that the tree ends where the next one starts. Every failure goes through damaged,
 * an R error that names the tree's start position.
 */
#include "entry/stored_forest.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

namespace {

// A leaf stores zero for column, missing code and word count, so its levels are never written, but
// its cut is copied as is. Example: a split on column 3, cut 0.5, missing code 1 and two level
// words gives 0, 3, 0.5, 1, mu - shift, 2, w0, w1.
void append_record(const Node* node, double shift, std::vector<double>& flat) {
    flat.push_back(node->is_leaf ? 1.0 : 0.0);
    flat.push_back(node->is_leaf ? 0.0 : static_cast<double>(node->var));
    flat.push_back(node->cut);
    flat.push_back(node->is_leaf ? 0.0 : static_cast<double>(node->missing));
    flat.push_back(node->mu - shift);
    const std::size_t words = node->is_leaf ? 0 : node->levels.size();
    flat.push_back(static_cast<double>(words));
    for (std::size_t w = 0; w < words; ++w) flat.push_back(static_cast<double>(node->levels[w]));
}

}  // namespace

// Writes node, then left subtree, then right subtree, which is the order for_each_record's pending
// count consumes. The recursion goes as deep as the tree.
void append_tree(const Node* root, double shift, std::vector<double>& flat) {
    append_record(root, shift, flat);
    if (root->is_leaf) return;
    append_tree(root->left, shift, flat);
    append_tree(root->right, shift, flat);
}

// Keeps pointers into the R vectors' data, so those vectors must outlive the chain. offsets_ are
// prefix sums: num_trees {50, 20} gives {0, 50, 70}, so tree 5 of forest 1 at draw 2 is stored
// tree 2 * 70 + 50 + 5 = 195. A negative num_draws counts as 0.
StoredChain::StoredChain(const Rcpp::NumericVector& forest_flat,
                         const Rcpp::IntegerVector& tree_start, int num_forest,
                         const std::vector<int>& num_trees, int num_draws)
    : flat_(forest_flat.begin()),
      flat_len_(static_cast<std::size_t>(forest_flat.size())),
      tree_start_(tree_start.begin()),
      num_starts_(static_cast<std::size_t>(tree_start.size())),
      offsets_(num_trees.size() + 1, 0),
      num_draws_(std::max(num_draws, 0)) {
    if (num_forest < 0 || static_cast<std::size_t>(num_forest) != num_trees.size())
        Rcpp::stop("`num_trees` must have one value per forest.");
    for (std::size_t f = 0; f < num_trees.size(); ++f) {
        if (num_trees[f] < 0) Rcpp::stop("`num_trees` must not be negative.");
        offsets_[f + 1] = offsets_[f] + num_trees[f];
    }
    // Tree numbers d S + t must stay far inside a long.
    if (static_cast<double>(num_draws_) * static_cast<double>(offsets_.back()) > 4e18)
        Rcpp::stop("`num_trees` and `num_draws` describe more stored trees than a vector can hold.");
}

std::size_t StoredChain::tree_begin(long j) const {
    if (j < 0 || static_cast<std::size_t>(j) >= num_starts_)
        Rcpp::stop("`tree_start` is shorter than the stored chain implies.");
    const int p = tree_start_[j];
    if (p < 0 || static_cast<std::size_t>(p) >= flat_len_)
        Rcpp::stop("`tree_start` holds position %d, outside `forest_flat` (length %ld).", p,
                   static_cast<long>(flat_len_));
    return static_cast<std::size_t>(p);
}

void StoredChain::runs_past_end(std::size_t start) const { damaged(start, "runs past its end"); }

void StoredChain::damaged(std::size_t start, const char* what) const {
    Rcpp::stop("`forest_flat` is damaged: the stored tree starting at %ld %s.",
               static_cast<long>(start), what);
}

namespace {

// False for NaN and true for infinities; each caller rules out infinities with a range test.
bool whole(double v) { return v == std::floor(v); }

}  // namespace

// A leaf must have no words and a finite value, and its other fields go unchecked. A split must
// have a whole column, a missing code of 0, 1 or 2, and a finite cut when it has no words. A
// split's value field is not checked.
void StoredChain::check_record(const double* rec, int words, std::size_t start) const {
    const double flag = rec[kLeafFlag];
    if (flag != 0.0 && flag != 1.0) damaged(start, "has a record that is neither a leaf nor a split");
    if (flag == 1.0) {
        if (words != 0) damaged(start, "has a leaf with level words");
        if (!std::isfinite(rec[kValue])) damaged(start, "has a leaf value that is not a finite number");
        return;
    }
    // whole() rejects fractions such as 2.5, which field_to_int alone would truncate to a valid 2.
    if (field_to_int(rec[kColumn]) < 0 || !whole(rec[kColumn]))
        damaged(start, "has a split on a column that is not a whole number from 0");
    const double code = rec[kMissingCode];
    if (code != 0.0 && code != 1.0 && code != 2.0)
        damaged(start, "has a missing-value code other than 0, 1 or 2");
    if (words == 0 && !std::isfinite(rec[kCut]))
        damaged(start, "has a cut that is not a finite number");
    for (int w = 0; w < words; ++w) {
        const double word = rec[kRecordHead + w];
        if (!(word >= 0.0 && word < 4294967296.0) || !whole(word))
            damaged(start, "has a level word that is not a 32-bit value");
    }
}

// Trees are stored back to back: a tree whose records stop short of the next
// start, or run into it, was read from a shifted or damaged `tree_start`. (A
// next start outside the records is reported when that tree is read.)
void StoredChain::check_tree_end(long j, std::size_t end, std::size_t start) const {
    const std::size_t next = static_cast<std::size_t>(j) + 1;
    // The last stored tree has no successor to compare with. Example: a tree read from 100 to 120
    // with tree_start[j + 1] = 118 stops as damaged.
    if (next >= num_starts_) return;
    const long next_start = tree_start_[next];
    if (next_start >= 0 && static_cast<std::size_t>(next_start) <= flat_len_ &&
        static_cast<std::size_t>(next_start) != end)
        damaged(start, "does not end where the next stored tree starts");
}

}  // namespace sylvanix
