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

#include <algorithm>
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
        depths_.assign(1, 0);
        depth_ = 0;
        const arma::uword n = X.n_rows;
        chain.for_each_record(j, [&](const StoredRecord& rec) {
            const int slot = pending_.back();
            const int depth = depths_.back();
            pending_.pop_back();
            depths_.pop_back();
            depth_ = std::max(depth_, depth);
            WalkNode node = make_node(rec, X, Xcat, n);
            if (!rec.leaf) {
                node.child = static_cast<int>(nodes_.size());
                nodes_.emplace_back();
                nodes_.emplace_back();
                // pre-order: the left subtree's records come first
                pending_.push_back(node.child + 1);
                pending_.push_back(node.child);
                depths_.insert(depths_.end(), 2, depth + 1);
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
    // weight; internal node: left sum plus right sum), with the products and
    // additions in the same order, so the figures do not depend on how the
    // walk is arranged. Rows go through in blocks: each internal node's gate
    // is evaluated once per row of the block in one loop over the rule's
    // column, and a subtree whose weight is exactly 0 on every row of the
    // block is skipped (it would add exactly 0). Logistic gates are never
    // exactly 0, and no weight is dropped for being merely small: the sums
    // stay exact. Trees deeper than the block buffers go row by row.
    void add_soft(arma::uword n, double h, int gate, double* acc) {
        if (depth_ > kMaxBlockDepth) {
            for (arma::uword r = 0; r < n; ++r) acc[r] += soft_sum(r, h, gate);
            return;
        }
        for (arma::uword begin = 0; begin < n; begin += kBlock) {
            const int m = static_cast<int>(std::min<arma::uword>(kBlock, n - begin));
            // Rows past the last one weigh 0 and are never read, so every
            // loop below runs over a whole block.
            double* w = level(0, kWeight);
            std::fill(w, w + m, 1.0);
            std::fill(w + m, w + kBlock, 0.0);
            soft_block(0, 0, begin, m, h, gate);
            const double* s = level(0, kSum);
            for (int k = 0; k < m; ++k) acc[begin + k] += s[k];
        }
    }

private:
    static constexpr int kBlock = 256;
    static constexpr int kMaxBlockDepth = 64;
    enum Buffer { kWeight, kShare, kSum, kBuffers };

    // Row k of the block at tree depth d: weight of the node, its left
    // shares, and the sum of its subtree.
    double* level(int d, Buffer b) { return block_.data() + (kBuffers * d + b) * kBlock; }

    static bool any_weight(const double* w) {
        for (int k = 0; k < kBlock; ++k)
            if (w[k] != 0.0) return true;
        return false;
    }

    // Fills level(d, kSum) for node i, whose weights are in level(d, kWeight);
    // m rows of the block are real. Recursion depth is at most kMaxBlockDepth.
    void soft_block(int i, int d, arma::uword begin, int m, double h, int gate) {
        const WalkNode& node = nodes_[i];
        const double* w = level(d, kWeight);
        double* sum = level(d, kSum);
        if (node.kind == kLeaf) {
            scale_block(node.value, w, sum);
            return;
        }
        double* u = level(d, kShare);
        left_shares(node, begin, m, w, h, gate, u);
        double* wc = level(d + 1, kWeight);
        const double* sc = level(d + 1, kSum);
        left_weights(w, u, wc);
        if (any_weight(wc)) {
            soft_block(node.child, d + 1, begin, m, h, gate);
            std::copy(sc, sc + kBlock, sum);
        } else {
            std::fill(sum, sum + kBlock, 0.0);
        }
        right_weights(w, u, wc);
        if (!any_weight(wc)) return;
        soft_block(node.child + 1, d + 1, begin, m, h, gate);
        add_block(sc, sum);
    }

    // Loops over a block, on buffers that never overlap (which lets the
    // compiler vectorise them).
    static void scale_block(double value, const double* __restrict__ w, double* __restrict__ out) {
        for (int k = 0; k < kBlock; ++k) out[k] = value * w[k];
    }
    static void left_weights(const double* __restrict__ w, const double* __restrict__ u,
                             double* __restrict__ out) {
        for (int k = 0; k < kBlock; ++k) out[k] = w[k] * u[k];
    }
    static void right_weights(const double* __restrict__ w, const double* __restrict__ u,
                              double* __restrict__ out) {
        for (int k = 0; k < kBlock; ++k) out[k] = w[k] * (1.0 - u[k]);
    }
    static void add_block(const double* __restrict__ from, double* __restrict__ sum) {
        for (int k = 0; k < kBlock; ++k) sum[k] = sum[k] + from[k];
    }
    template <class Shape>
    static void gate_block(const double* __restrict__ x, double cut, double h, Shape shape,
                           double* __restrict__ u) {
        for (int k = 0; k < kBlock; ++k) u[k] = shape(cut - x[k], h);
    }
    static void missing_block(const double* __restrict__ x, double missing, double* __restrict__ u) {
        for (int k = 0; k < kBlock; ++k) u[k] = std::isnan(x[k]) ? missing : u[k];
    }

    // u[k] = left share of row begin + k, k < m (0 beyond). Rows of weight
    // 0 get share 0 without reading their level code, as the row-by-row
    // walk never reaches them there.
    void left_shares(const WalkNode& node, arma::uword begin, int m, const double* w,
                     double h, int gate, double* u) {
        if (node.kind != kNumeric) {
            for (int k = 0; k < m; ++k)
                u[k] = w[k] == 0.0 ? 0.0 : left_share(node, begin + k, h, gate, true);
            std::fill(u + m, u + kBlock, 0.0);
            return;
        }
        const double* x = node.x + begin;
        if (m < kBlock) {
            std::copy(x, x + m, pad_.begin());
            std::fill(pad_.begin() + m, pad_.end(), 0.0);
            x = pad_.data();
        }
        const double cut = node.cut;
        auto shares = [&](auto shape) { gate_block(x, cut, h, shape, u); };
        const bool cubic = gate == 1;
        const double scale = 0.5 / ((cubic ? sylvanix::cubic_gate_reach : sylvanix::quintic_gate_reach) * h);
        if (gate == 0) {
            shares([](double d, double width) { return sylvanix::logistic_gate(d, width); });
        } else if (!(scale > 0.0 && scale < HUGE_VAL)) {
            if (cubic) shares([](double d, double width) { return sylvanix::cubic_gate(d, width); });
            else shares([](double d, double width) { return sylvanix::quintic_gate(d, width); });
        } else {
            // The polynomial gates with their saturation as a clamp rather
            // than branches, which the data would make unpredictable: the
            // same values (t = 1/2 at d = 0 gives exactly 1/2, and the
            // clamped ends give exactly 0 and 1).
            auto clamped = [&](auto poly) {
                shares([scale, poly](double d, double) {
                    double t = 0.5 + d * scale;
                    t = t > 0.0 ? t : 0.0;
                    t = t < 1.0 ? t : 1.0;
                    return poly(t);
                });
            };
            if (cubic) clamped([](double t) { return t * t * (3.0 - 2.0 * t); });
            else clamped([](double t) { return t * t * t * ((6.0 * t - 15.0) * t + 10.0); });
        }
        const double missing = node.missing_left ? 1.0 : 0.0;
        missing_block(x, missing, u);
    }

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
    std::vector<int> depths_;    // and their depths
    int depth_ = 0;              // of the deepest node
    std::vector<Frame> stack_;
    std::vector<double> block_ = std::vector<double>(kBuffers * (kMaxBlockDepth + 1) * kBlock);
    std::vector<double> pad_ = std::vector<double>(kBlock);  // a last, partial block's column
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
