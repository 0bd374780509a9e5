// Prediction from stored forests: each kept tree of each requested draw is
// walked once per row, straight from its records.
#include "entry/routines.h"
#include "entry/fit_interrupt.h"
#include "entry/fit_stored.h"
#include "sampler/gate.h"

#include <algorithm>

namespace {

using sylvanix::field_to_code;
using sylvanix::field_to_int;

// An internal node whose left subtree is being walked: the weight its right
// subtree will get and, once the left one is done, the left subtree's sum.
struct Frame {
    double right_weight;
    double left_sum;
    bool left_done;
};

class TreeWalker {
public:
    TreeWalker(const std::vector<double>& flat, const arma::mat& X, const arma::Mat<int>& Xcat,
               bool soft, int gate)
        : flat_(flat.data()), X_(X), Xcat_(Xcat), soft_(soft), gate_(gate) {}

    void reserve_depth(int num_internal) {
        if (stack_.capacity() < static_cast<std::size_t>(num_internal)) stack_.reserve(num_internal);
    }

    // Gate-weighted sum of the leaf values of the tree at `p` for row r. The
    // explicit stack reproduces the sums of the recursive walk exactly
    // (leaf: value times weight; internal node: left sum plus right sum).
    double walk(std::size_t p, arma::uword r, double h) {
        stack_.clear();
        double weight = 1.0;
        for (;;) {
            const double* rec = flat_ + p;
            p += sylvanix::kRecordHead + field_to_int(rec[sylvanix::kNumWords]);
            if (!(rec[sylvanix::kLeafFlag] > 0.5)) {
                const double u = left_share(rec, r, h);
                stack_.push_back(Frame{weight * (1.0 - u), 0.0, false});
                weight = weight * u;
                continue;
            }
            double sum = rec[sylvanix::kValue] * weight;
            while (!stack_.empty() && stack_.back().left_done) {
                sum = stack_.back().left_sum + sum;
                stack_.pop_back();
            }
            if (stack_.empty()) return sum;
            Frame& open = stack_.back();
            open.left_sum = sum;
            open.left_done = true;
            weight = open.right_weight;
        }
    }

private:
    double left_share(const double* rec, arma::uword r, double h) const {
        const int words = field_to_int(rec[sylvanix::kNumWords]);
        const int v = field_to_int(rec[sylvanix::kColumn]);
        const int code = field_to_code(rec[sylvanix::kMissingCode]);
        if (words < 1) {
            const double x = X_(r, static_cast<arma::uword>(v));
            if (std::isnan(x)) return code == 1 ? 0.0 : 1.0;
            if (code == 2) return 0.0;
            const double cut = rec[sylvanix::kCut];
            if (soft_) return sylvanix::gate_shape(gate_, cut - x, h);
            return cut >= x ? 1.0 : 0.0;
        }
        const int c = Xcat_(r, static_cast<arma::uword>(v));
        if (c < 0) return code == 1 ? 0.0 : 1.0;
        if (code == 2) return 0.0;
        if (c / 32 >= words)
            Rcpp::stop("column %d of `Xcat` holds level code %d, beyond the %d levels that a stored rule on that column knows.",
                       v + 1, c, 32 * words);
        const double word = rec[sylvanix::kRecordHead + c / 32];
        if (!(word >= 0.0 && word < 4294967296.0))
            Rcpp::stop("`forest_flat` is damaged: a level word is not a 32-bit value.");
        return ((static_cast<long long>(word) >> (c % 32)) & 1LL) ? 1.0 : 0.0;
    }

    const double* flat_;
    const arma::mat& X_;
    const arma::Mat<int>& Xcat_;
    bool soft_;
    int gate_;
    std::vector<Frame> stack_;
};

}  // namespace

Rcpp::List sylvanix_predict(const arma::mat& X, const std::vector<double>& forest_flat,
                            const std::vector<int>& tree_start, const arma::mat& bandwidth,
                            int num_forest, const std::vector<int>& num_trees, int num_draws,
                            bool soft, int gate, const std::vector<int>& iterations,
                            const arma::Mat<int>& Xcat, const std::vector<int>& tree_mask) {
    const std::vector<long> offsets = sylvanix::stored_tree_offsets(num_forest, num_trees);
    const long S = offsets.back();
    const long num_stored = static_cast<long>(std::max(num_draws, 0)) * S;
    if (!tree_mask.empty() && static_cast<long>(tree_mask.size()) != num_stored)
        Rcpp::stop("`tree_mask` must have one entry per stored tree.");

    const arma::uword n = X.n_rows;
    const arma::uword I = iterations.size();
    std::vector<arma::mat> sums(num_trees.size(), arma::mat(I, n, arma::fill::zeros));
    TreeWalker walker(forest_flat, X, Xcat, soft, gate);

    for (arma::uword i = 0; i < I; ++i) {
        const int g = iterations[i];
        if (g < 0 || g >= num_draws) Rcpp::stop("`iterations` must index the saved draws.");
        for (std::size_t f = 0; f < num_trees.size(); ++f) {
            for (int t = 0; t < num_trees[f]; ++t) {
                const long l = offsets[f] + t;
                const long j = g * S + l;
                if (!tree_mask.empty() && tree_mask[j] == 0) continue;
                const double h = bandwidth(g, l);
                const std::size_t start = sylvanix::stored_tree_start(tree_start, j, forest_flat);
                walker.reserve_depth(sylvanix::check_stored_tree(forest_flat, start).num_internal);
                for (arma::uword r = 0; r < n; ++r) sums[f](i, r) += walker.walk(start, r, h);
            }
        }
        sylvanix::check_interrupt();
    }

    Rcpp::List out(sums.size());
    for (std::size_t f = 0; f < sums.size(); ++f) out[f] = Rcpp::wrap(sums[f]);
    return out;
}
