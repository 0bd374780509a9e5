// The node is picked uniformly among the internal nodes, whose number the
// move keeps, and its new rule is drawn from its prior given its ancestors,
// which the move leaves alone: pick and rule proposal cancel against the
// prior of the node's rule, as in the two-leaf change. Every leaf l below is
// then drawn from q'_l, the normal of its own conditional under the new
// routing (exact for a quadratic target, Laplace otherwise); the reverse
// move would draw the old values from q_l under the old routing. In a hard
// tree the leaves split the node's observations, so with f_l a leaf's log
// posterior (its observations' likelihood and its prior)
//
//   log ratio = sum_l [f'_l(mu'_l) - log q'_l(mu'_l)]
//             - sum_l [f_l(mu_l) - log q_l(mu_l)]
//             + sum_{d below} [log p'(rule_d) - log p(rule_d)].
//
// The rules below are kept, but the ranges and levels their ancestors leave
// them move with the node's rule, and so do their prior densities:
// 1 / (upper - lower) for a cut, 1 / (2^k - 2) for a subset of k reachable
// levels (1 for the whole set when fewer than two are left). A rule that
// could not be drawn any more has prior 0 and the move is rejected.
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
  std::vector<double> new_mu;
  std::vector<double> saved_eta;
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

// Sum over the leaves of f_l(mu_l) - log q_l(mu_l) at their values.
double current_leaves(Context& ctx, const std::vector<Node*>& list) {
  double sum = 0.0;
  for (const Node* l : list) {
    const Target1 t(ctx, l, nullptr, l->mu);
    sum += t.log_f(l->mu) - log_normal(l->mu, t.laplace());
  }
  return sum;
}

// The same at values drawn from the proposals, into mu; the leaves'
// observations hold the predictor without the tree's fit.
double proposed_leaves(Context& ctx, const std::vector<Node*>& list,
                       std::vector<double>& mu) {
  mu.resize(list.size());
  double sum = 0.0;
  for (std::size_t j = 0; j < list.size(); ++j) {
    const Target1 t(ctx, list[j], nullptr, 0.0);
    const std::pair<double, double> fit = t.laplace();
    mu[j] = fit.first + fit.second * norm_rand();
    sum += t.log_f(mu[j]) - log_normal(mu[j], fit);
  }
  return sum;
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

  w.leaf_list.clear();
  leaves(node, w.leaf_list);
  double log_ratio = prior_new - prior_old - current_leaves(ctx, w.leaf_list);
  const EtaRow eta = ctx.eta_row(ctx.forest());
  save_eta(eta, node, w.saved_eta);
  for (const Node* l : w.leaf_list) shift_eta(eta, l, -l->mu);
  // The old supports are held aside by swapping: a rejection swaps them back.
  std::size_t held = 0;
  swap_supports(node, w.held_supports, w.held_weights, held);
  rebuild_support(node);
  log_ratio += proposed_leaves(ctx, w.leaf_list, w.new_mu);
  if (accept(log_ratio)) {
    for (std::size_t j = 0; j < w.leaf_list.size(); ++j) {
      Node* l = w.leaf_list[j];
      shift_eta(eta, l, w.new_mu[j]);
      l->mu = w.new_mu[j];
    }
    return MoveOutcome::accepted;
  }
  held = 0;
  swap_supports(node, w.held_supports, w.held_weights, held);
  restore_eta(eta, node, w.saved_eta);
  restore_rules(node, saved, w);
  return MoveOutcome::rejected;
}

}  // namespace sylvanix
