// Which stored trees split on given columns: one pass over each tree's records.
#include "entry/routines.h"
#include "entry/fit_stored.h"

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

// Whether any internal record of the tree at `p` reads a flagged column.
// The tree has been checked, so every record lies inside `flat`.
bool tree_splits_on(const std::vector<double>& flat, std::size_t p,
                    const std::vector<unsigned char>& numeric,
                    const std::vector<unsigned char>& categorical) {
    bool found = false;
    for (long pending = 1; pending > 0; --pending) {
        const double* rec = flat.data() + p;
        const int words = sylvanix::field_to_int(rec[sylvanix::kNumWords]);
        p += sylvanix::kRecordHead + words;
        if (rec[sylvanix::kLeafFlag] > 0.5) continue;
        pending += 2;
        const int v = sylvanix::field_to_int(rec[sylvanix::kColumn]);
        found = found || flagged(words <= 0 ? numeric : categorical, v);
    }
    return found;
}

}  // namespace

Rcpp::LogicalVector sylvanix_tree_uses(const std::vector<double>& forest_flat,
                                       const std::vector<int>& tree_start, int num_forest,
                                       const std::vector<int>& num_trees, int num_draws,
                                       const std::vector<int>& vars,
                                       const std::vector<int>& cat_vars) {
    const long S = sylvanix::stored_tree_offsets(num_forest, num_trees).back();
    const long N = static_cast<long>(std::max(num_draws, 0)) * S;
    const std::vector<unsigned char> numeric = column_flags(vars);
    const std::vector<unsigned char> categorical = column_flags(cat_vars);
    if (static_cast<long>(tree_start.size()) < N)
        Rcpp::stop("`tree_start` is shorter than the stored chain implies.");
    Rcpp::LogicalVector uses(N);
    for (long j = 0; j < N; ++j) {
        const std::size_t p = sylvanix::stored_tree_start(tree_start, j, forest_flat);
        sylvanix::check_stored_tree(forest_flat, p);
        uses[j] = tree_splits_on(forest_flat, p, numeric, categorical);
    }
    return uses;
}
