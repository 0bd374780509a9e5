// Prediction from stored forests. Each kept tree of a requested draw is
// decoded once into an array of nodes whose two children sit side by side,
// then walked for every row: a hard tree along the one root-to-leaf path of
// the row, a soft tree through every node that gets a non-zero share of the
// row's weight.
#include "routines.h"
#include "entry/fit_interrupt.h"
#include "entry/stored_forest.h"
#include "sampler/gate.h"
#include "sampler/tree.h"

#include <cmath>

namespace {

using sylvanix::StoredChain;
using sylvanix::StoredRecord;

enum NodeKind : unsigned char { kLeaf, kNumeric, kMissingSplit, kCategorical };

// kNumeric: x <= cut goes left, a missing x goes left when missing_left.
// kMissingSplit: missing values go left, every present value right.
// kCategorical: the levels whose bits are set in `words` go left; a missing
// code goes left when missing_left, unless the rule splits on missingness.
struct WalkNode {
    double cut;
    double value;           // a leaf's value
    const double* x;        // numeric rules: the rule's column of X
    const int* codes;       // categorical rules: the rule's column of Xcat
    const double* words;    // categorical rules: level words, in the records
    int num_words;
    int column;
    int child;              // left child; the right child is child + 1
    NodeKind kind;
    bool missing_left;
    bool missing_split;
};

class WalkTree {
public:
    // Decodes stored tree j. Rule columns are checked against X and Xcat once
    // here, so the walks index them without checks; with no rows to predict
    // nothing is read and nothing is checked.
    void decode(const StoredChain& chain, long j, const arma::mat& X, const arma::Mat<int>& Xcat) {
        nodes_.clear();
        nodes_.emplace_back();
        pending_.assign(1, 0);
        const arma::uword n = X.n_rows;
        chain.for_each_record(j, [&](const StoredRecord& rec) {
            const int slot = pending_.back();
            pending_.pop_back();
            WalkNode node = make_node(rec, X, Xcat, n);
            if (!rec.leaf) {
                node.child = static_cast<int>(nodes_.size());
                nodes_.emplace_back();
                nodes_.emplace_back();
                // pre-order: the left subtree's records come first
                pending_.push_back(node.child + 1);
                pending_.push_back(node.child);
            }
            nodes_[slot] = node;
        });
    }

    // acc[r] += the value of the leaf that row r reaches, r = 0 ... n-1.
    void add_hard(arma::uword n, double* acc) const {
        const WalkNode* nodes = nodes_.data();
        for (arma::uword r = 0; r < n; ++r) {
            const WalkNode* node = nodes;
            while (node->kind != kLeaf) node = nodes + node->child + !goes_left(*node, r);
            acc[r] += node->value;
        }
    }

    // acc[r] += the gate-weighted sum of the leaf values for row r. The sums
    // are those of the recursive walk over every node (leaf: value times
    // weight; internal node: left sum plus right sum); a subtree whose weight
    // is exactly 0 adds exactly 0 there and is skipped.
    void add_soft(arma::uword n, double h, int gate, double* acc) {
        for (arma::uword r = 0; r < n; ++r) acc[r] += soft_sum(r, h, gate);
    }

private:
    static WalkNode make_node(const StoredRecord& rec, const arma::mat& X,
                              const arma::Mat<int>& Xcat, arma::uword n) {
        WalkNode node{};
        node.column = rec.column;
        node.missing_left = rec.missing_code != 1;
        node.missing_split = rec.missing_code == 2;
        if (rec.leaf) {
            node.kind = kLeaf;
            node.value = rec.value;
            return node;
        }
        const bool categorical = rec.num_words >= 1;
        const arma::uword cols = categorical ? Xcat.n_cols : X.n_cols;
        const bool reads_rows = n > 0;
        if (reads_rows && (rec.column < 0 || static_cast<arma::uword>(rec.column) >= cols ||
                           (categorical && Xcat.n_rows < n)))
            sylvanix::index_out_of_bounds();
        if (categorical) {
            node.kind = kCategorical;
            node.num_words = rec.num_words;
            node.words = rec.words;
            if (reads_rows) node.codes = Xcat.colptr(rec.column);
            return node;
        }
        node.kind = node.missing_split ? kMissingSplit : kNumeric;
        node.cut = rec.cut;
        if (reads_rows) node.x = X.colptr(rec.column);
        return node;
    }

    static bool goes_left(const WalkNode& node, arma::uword r) {
        if (node.kind == kNumeric) {
            const double x = node.x[r];
            // false for NaN, which then goes the missing way
            return (x <= node.cut) | (std::isnan(x) & node.missing_left);
        }
        return left_share(node, r, 0.0, 0, false) == 1.0;
    }

    // Share of row r's weight that the rule sends left.
    static double left_share(const WalkNode& node, arma::uword r, double h, int gate, bool soft) {
        if (node.kind == kCategorical) {
            const int c = node.codes[r];
            if (c < 0) return node.missing_left ? 1.0 : 0.0;
            if (node.missing_split) return 0.0;
            if (c / 32 >= node.num_words)
                Rcpp::stop("column %d of `Xcat` holds level code %d, beyond the %d levels that a stored rule on that column knows.",
                           node.column + 1, c, 32 * node.num_words);
            const double word = node.words[c / 32];
            return ((static_cast<long long>(word) >> (c % 32)) & 1LL) ? 1.0 : 0.0;
        }
        const double x = node.x[r];
        if (std::isnan(x)) return node.missing_left ? 1.0 : 0.0;
        if (node.kind == kMissingSplit) return 0.0;
        if (soft) return sylvanix::gate_shape(gate, node.cut - x, h);
        return node.cut >= x ? 1.0 : 0.0;
    }

    // An internal node whose left subtree is being walked: its right child,
    // the weight that child gets and, once the left side is done, its sum.
    struct Frame {
        int right;
        double right_weight;
        double left_sum;
        bool left_done;
    };

    double soft_sum(arma::uword r, double h, int gate) {
        stack_.clear();
        int i = 0;
        double weight = 1.0;
        for (;;) {
            const WalkNode& node = nodes_[i];
            if (node.kind != kLeaf) {
                const double u = left_share(node, r, h, gate, true);
                const double left = weight * u, right = weight * (1.0 - u);
                if (right == 0.0) {
                    weight = left;
                    i = node.child;
                } else if (left == 0.0) {
                    weight = right;
                    i = node.child + 1;
                } else {
                    stack_.push_back(Frame{node.child + 1, right, 0.0, false});
                    weight = left;
                    i = node.child;
                }
                continue;
            }
            double sum = node.value * weight;
            while (!stack_.empty() && stack_.back().left_done) {
                sum = stack_.back().left_sum + sum;
                stack_.pop_back();
            }
            if (stack_.empty()) return sum;
            Frame& open = stack_.back();
            open.left_sum = sum;
            open.left_done = true;
            weight = open.right_weight;
            i = open.right;
        }
    }

    std::vector<WalkNode> nodes_;
    std::vector<int> pending_;   // decoding: slots of the records still to come
    std::vector<Frame> stack_;
};

}  // namespace

Rcpp::List sylvanix_predict(const arma::mat& X, Rcpp::NumericVector forest_flat,
                            Rcpp::IntegerVector tree_start, const arma::mat& bandwidth,
                            int num_forest, const std::vector<int>& num_trees, int num_draws,
                            bool soft, int gate, const std::vector<int>& iterations,
                            const arma::Mat<int>& Xcat, const std::vector<int>& tree_mask) {
    const StoredChain chain(forest_flat, tree_start, num_forest, num_trees, num_draws);
    const long S = chain.trees_per_draw();
    if (!tree_mask.empty() && static_cast<long>(tree_mask.size()) != chain.num_stored())
        Rcpp::stop("`tree_mask` must have one entry per stored tree.");

    const arma::uword n = X.n_rows;
    const int I = static_cast<int>(iterations.size());
    std::vector<Rcpp::NumericMatrix> sums;
    for (int f = 0; f < chain.num_forests(); ++f) sums.emplace_back(I, static_cast<int>(n));
    std::vector<double> acc(n);
    WalkTree tree;

    for (int i = 0; i < I; ++i) {
        const int g = iterations[i];
        if (g < 0 || g >= chain.num_draws()) Rcpp::stop("`iterations` must index the saved draws.");
        for (int f = 0; f < chain.num_forests(); ++f) {
            std::fill(acc.begin(), acc.end(), 0.0);
            for (int t = 0; t < chain.num_trees(f); ++t) {
                const long l = chain.tree_offset(f) + t;
                const long j = g * S + l;
                if (!tree_mask.empty() && tree_mask[j] == 0) continue;
                const double h = bandwidth(g, l);
                tree.decode(chain, j, X, Xcat);
                if (soft) tree.add_soft(n, h, gate, acc.data());
                else tree.add_hard(n, acc.data());
            }
            double* out = sums[f].begin() + i;
            for (arma::uword r = 0; r < n; ++r) out[r * I] = acc[r];
        }
        sylvanix::check_interrupt();
    }

    Rcpp::List out(sums.size());
    for (std::size_t f = 0; f < sums.size(); ++f) out[f] = sums[f];
    return out;
}
