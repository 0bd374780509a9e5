// The node is picked uniformly among the internal nodes, whose number the
// move keeps, and its new rule is drawn from its prior given its ancestors,
// which the move leaves alone: pick and rule proposal cancel against the
// prior of the node's rule, as in the two-leaf change. Every leaf l below is
// then drawn from q'_l, the normal of its conditional under the new routing
// with every leaf below the node at 0 (exact for a quadratic target, Laplace
// otherwise); the reverse move would draw the old values from q_l, taken the
// same way under the old routing. With LL the log-likelihood of the node's
// observations and p the leaf prior,
//
//   log ratio = LL' - LL + sum_l [log p(mu'_l) - log q'_l(mu'_l)]
//             - sum_l [log p(mu_l) - log q_l(mu_l)]
//             + sum_{d below} [log p'(rule_d) - log p(rule_d)].
//
// In a hard tree the leaves split the node's observations, so q'_l is the
// leaf's own exact conditional there. The rules below are kept, but the
// ranges and levels their ancestors leave them move with the node's rule,
// and so do their prior densities: 1 / (upper - lower) for a cut,
// 1 / (2^k - 2) for a subset of k reachable levels (1 for the whole set when
// fewer than two are left). A rule that could not be drawn any more has
// prior 0 and the move is rejected.
#include "sampler/subtree_change.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sampler/eta_edit.h"
#include "sampler/mh_steps.h"
#include "sampler/support.h"
#include "sampler/targets.h"
#include "sampler/tree.h"

namespace sylvanix {

namespace {

constexpr double impossible = -std::numeric_limits<double>::infinity();

// Kept from move to move for their capacity; a chain runs on one thread.
struct SubtreeWork {
  std::vector<Node*> below;  // internal nodes under the changed one, parents first
  std::vector<Node*> leaf_list;
  std::vector<double> ranges;  // their lower and upper before the change
  std::vector<double> old_mu, new_mu;
  std::vector<double> saved_eta, new_eta;
  std::vector<std::vector<int>> held_supports;
  std::vector<std::vector<double>> held_weights;
  std::vector<std::uint32_t> avail;
};

SubtreeWork& subtree_work() {
  static thread_local SubtreeWork work;
  return work;
}

int count_bits(const std::vector<std::uint32_t>& words) {
  int n = 0;
  for (std::uint32_t w : words) n += __builtin_popcount(w);
  return n;
}

double cut_log_prior(const Node* d) {
  if (!(d->upper > d->lower && d->lower <= d->cut && d->cut <= d->upper)) return impossible;
  return -std::log(d->upper - d->lower);
}

double levels_log_prior(const Node* d, std::vector<std::uint32_t>& avail) {
  const int L = (*d->tree->num_levels)(d->group);
  d->available_levels(static_cast<int>(d->group), L, avail);
  const int k = count_bits(avail);
  if (k < 2) return d->levels == avail ? 0.0 : impossible;
  if (d->levels.size() != avail.size()) return impossible;
  for (std::size_t w = 0; w < avail.size(); ++w) {
    if ((d->levels[w] & ~avail[w]) != 0u) return impossible;
  }
  const int sent_left = count_bits(d->levels);
  if (sent_left < 1 || sent_left >= k) return impossible;
  return -(k * M_LN2 + std::log1p(-std::ldexp(1.0, 1 - k)));
}

// The prior of the rules below given their ancestors' as they now are;
// with refresh, the cuts' ranges are first taken anew from the ancestors.
double below_log_prior(SubtreeWork& w, bool refresh) {
  double sum = 0.0;
  for (Node* d : w.below) {
    const bool numeric = d->levels.empty();
    if (refresh && numeric) d->get_limits();
    sum += numeric ? cut_log_prior(d) : levels_log_prior(d, w.avail);
    if (sum == impossible) return impossible;
  }
  return sum;
}

void save_ranges(SubtreeWork& w) {
  w.ranges.clear();
  for (const Node* d : w.below) {
    w.ranges.push_back(d->lower);
    w.ranges.push_back(d->upper);
  }
}

void restore_rules(Node* node, const SavedRule& saved, const SubtreeWork& w) {
  saved.restore(node);
  for (std::size_t j = 0; j < w.below.size(); ++j) {
    w.below[j]->lower = w.ranges[2 * j];
    w.below[j]->upper = w.ranges[2 * j + 1];
  }
}

// Sum over the leaves of log p(mu_l) - log q_l(mu_l), the observations below
// holding the predictor without the tree's fit; with draw, each mu_l is first
// drawn from q_l.
double leaves_term(Context& ctx, const std::vector<Node*>& list, std::vector<double>& mu,
                   bool draw) {
  double sum = 0.0;
  for (std::size_t j = 0; j < list.size(); ++j) {
    const std::pair<double, double> fit = Target1(ctx, list[j], nullptr, 0.0).laplace();
    if (draw) mu[j] = fit.first + fit.second * norm_rand();
    sum += ctx.log_prior(mu[j]) - log_normal(mu[j], fit);
  }
  return sum;
}

// The node's observations' log-likelihood at predictor values `at` (one per
// entry); the leaf prior at 0 that log_f adds cancels in the ratio.
double node_log_f(Context& ctx, const Node* node, const std::vector<double>& at) {
  return ctx.log_f(node, at, 0.0);
}

}  // namespace

MoveOutcome subtree_change(Node* node, Context& ctx) {
  SubtreeWork& w = subtree_work();
  w.below.clear();
  branches(node->left, w.below);
  branches(node->right, w.below);
  const double prior_old = below_log_prior(w, false);
  save_ranges(w);
  const SavedRule saved(node, ctx.workspace().node.saved_levels);
  node->draw_rule();
  const double prior_new = below_log_prior(w, true);
  if (!valid(prior_new - prior_old)) {
    restore_rules(node, saved, w);
    return MoveOutcome::rejected;
  }

  // Soft internal nodes hold no support of their own between moves.
  if (!holds_support(node)) restore_support(node);
  w.leaf_list.clear();
  leaves(node, w.leaf_list);
  const std::size_t L = w.leaf_list.size();
  const EtaRow eta = ctx.eta_row(ctx.forest());
  save_eta(eta, node, w.saved_eta);
  double log_ratio = prior_new - prior_old - node_log_f(ctx, node, w.saved_eta);
  w.old_mu.resize(L);
  w.new_mu.resize(L);
  for (std::size_t j = 0; j < L; ++j) {
    const Node* l = w.leaf_list[j];
    w.old_mu[j] = l->mu;
    shift_eta(eta, l, -l->mu);
  }
  log_ratio -= leaves_term(ctx, w.leaf_list, w.old_mu, false);
  // The old supports are held aside by swapping: a rejection swaps them back.
  std::size_t held = 0;
  swap_supports(node, w.held_supports, w.held_weights, held);
  rebuild_support(node);
  log_ratio += leaves_term(ctx, w.leaf_list, w.new_mu, true);
  for (std::size_t j = 0; j < L; ++j) shift_eta(eta, w.leaf_list[j], w.new_mu[j]);
  save_eta(eta, node, w.new_eta);
  log_ratio += node_log_f(ctx, node, w.new_eta);
  if (accept(log_ratio)) {
    for (std::size_t j = 0; j < L; ++j) w.leaf_list[j]->mu = w.new_mu[j];
    release_support(node);
    return MoveOutcome::accepted;
  }
  held = 0;
  swap_supports(node, w.held_supports, w.held_weights, held);
  restore_eta(eta, node, w.saved_eta);
  restore_rules(node, saved, w);
  release_support(node);
  return MoveOutcome::rejected;
}

}  // namespace sylvanix
