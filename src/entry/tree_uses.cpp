// Which stored trees split on given columns: one pass over each tree's records.
#include "routines.h"
#include "entry/stored_forest.h"

#include <algorithm>

namespace {

// The listed columns, sorted; negative entries are ignored. (A table indexed
// by column would be as long as the largest column asked for.)
std::vector<int> column_set(const std::vector<int>& columns) {
    std::vector<int> set;
    for (int v : columns)
        if (v >= 0) set.push_back(v);
    std::sort(set.begin(), set.end());
    return set;
}

bool flagged(const std::vector<int>& set, int v) {
    return v >= 0 && std::binary_search(set.begin(), set.end(), v);
}

}  // namespace

Rcpp::LogicalVector sylvanix_tree_uses(Rcpp::NumericVector forest_flat,
                                       Rcpp::IntegerVector tree_start, int num_forest,
                                       const std::vector<int>& num_trees, int num_draws,
                                       const std::vector<int>& vars,
                                       const std::vector<int>& cat_vars) {
    const sylvanix::StoredChain chain(forest_flat, tree_start, num_forest, num_trees, num_draws);
    const long N = chain.num_stored();
    const std::vector<int> numeric = column_set(vars);
    const std::vector<int> categorical = column_set(cat_vars);
    if (static_cast<long>(tree_start.size()) < N)
        Rcpp::stop("`tree_start` is shorter than the stored chain implies.");
    Rcpp::LogicalVector uses(N);
    for (long j = 0; j < N; ++j) {
        bool found = false;
        chain.for_each_record(j, [&](const sylvanix::StoredRecord& rec) {
            if (!rec.leaf) found = found || flagged(rec.num_words <= 0 ? numeric : categorical, rec.column);
        });
        uses[j] = found;
    }
    return uses;
}
