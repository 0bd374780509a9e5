// Which stored trees split on given columns: one pass over each tree's records.
#include "routines.h"
#include "entry/stored_forest.h"

#include <algorithm>

namespace {

std::vector<unsigned char> column_flags(const std::vector<int>& columns) {
    int largest = -1;
    for (int v : columns) largest = std::max(largest, v);
    std::vector<unsigned char> flags(static_cast<std::size_t>(largest + 1), 0);
    for (int v : columns)
        if (v >= 0) flags[v] = 1;
    return flags;
}

bool flagged(const std::vector<unsigned char>& flags, int v) {
    return v >= 0 && static_cast<std::size_t>(v) < flags.size() && flags[v] != 0;
}

}  // namespace

Rcpp::LogicalVector sylvanix_tree_uses(Rcpp::NumericVector forest_flat,
                                       Rcpp::IntegerVector tree_start, int num_forest,
                                       const std::vector<int>& num_trees, int num_draws,
                                       const std::vector<int>& vars,
                                       const std::vector<int>& cat_vars) {
    const sylvanix::StoredChain chain(forest_flat, tree_start, num_forest, num_trees, num_draws);
    const long N = chain.num_stored();
    const std::vector<unsigned char> numeric = column_flags(vars);
    const std::vector<unsigned char> categorical = column_flags(cat_vars);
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
