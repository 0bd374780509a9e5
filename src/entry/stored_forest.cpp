#include "entry/stored_forest.h"

#include <algorithm>

namespace sylvanix {

namespace {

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

void append_tree(const Node* root, double shift, std::vector<double>& flat) {
    append_record(root, shift, flat);
    if (root->is_leaf) return;
    append_tree(root->left, shift, flat);
    append_tree(root->right, shift, flat);
}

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

void StoredChain::runs_past_end(std::size_t start) const {
    Rcpp::stop("`forest_flat` is damaged: the stored tree starting at %ld runs past its end.",
               static_cast<long>(start));
}

}  // namespace sylvanix
