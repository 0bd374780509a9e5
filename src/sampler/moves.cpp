#include "sampler/moves.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sampler/eta_edit.h"
#include "sampler/support.h"
#include "sampler/targets.h"

namespace sylvanix {

namespace {

// Trades the children's supports with the context's spares (and back).
void swap_child_supports(Node* node, Context& ctx) {
  std::swap(node->left->support, ctx.spare_left_support);
  std::swap(node->left->weights, ctx.spare_left_weights);
  std::swap(node->right->support, ctx.spare_right_support);
  std::swap(node->right->weights, ctx.spare_right_weights);
}

// Leaf values drawn from a two-leaf target's normal approximation, with the
// target's log posterior and the approximation's log density at them.
struct PairProposal {
  double a, b, log_f, log_q;
};

PairProposal propose_pair(const Target2& t) {
  const Laplace2 fit = t.laplace();
  double ab[2];
  fit.draw(ab);
  return {ab[0], ab[1], t.log_f(ab[0], ab[1]), fit.log_dens(ab[0], ab[1])};
}

// Hard trees with an exactly quadratic target: every sum a move needs is
// read from the children's own supports at the values they hold, and the
// predictors are edited by shifts, so no per-entry base is built.
bool by_shifts(const Context& ctx, const Tree& tree) {
  return ctx.exact && ctx.exact_quadratic && !tree.hypers->soft;
}

// The target of node's two children, relative to the predictors without
// them, when their observations hold held_left and held_right.
Target2 sides_target(Context& ctx, const Node* node, double held_left, double held_right) {
  double fl, fr, g[2], H[3];
  ctx.log_f_score_info_at(node->left, held_left, 0.0, fl, g[0], H[0]);
  ctx.log_f_score_info_at(node->right, held_right, 0.0, fr, g[1], H[2]);
  H[1] = 0.0;
  return Target2::quadratic(ctx, node, fl + fr, g, H);
}

// The target of node's children after a new rule, when t is their target
// under the old rule relative to the same base: both cover the node's
// observations, so only the smaller child needs a pass and the other's sums
// are the rest of t's (held values 0: the node's fit is taken out).
Target2 resplit_target(Context& ctx, const Node* node, const Target2& t) {
  const double prec = ctx.prior_precision();
  const bool left_smaller = node->left->support.size() <= node->right->support.size();
  double f_small, g_small, h_small;
  ctx.log_f_score_info_at(left_smaller ? node->left : node->right, 0.0, 0.0, f_small,
                          g_small, h_small);
  const double g_rest = (t.g0[0] + t.g0[1]) - g_small;
  const double h_rest = ((t.h0[0] - prec) + (t.h0[2] - prec)) - (h_small - prec) + prec;
  const double g[2] = {left_smaller ? g_small : g_rest, left_smaller ? g_rest : g_small};
  const double H[3] = {left_smaller ? h_small : h_rest, 0.0, left_smaller ? h_rest : h_small};
  return Target2::quadratic(ctx, node, t.f0, g, H);
}

void shift_children(Context& ctx, const Node* node, double left, double right) {
  shift_eta(ctx, node->left, left);
  shift_eta(ctx, node->right, right);
}

// The sums of t, a quadratic target of node's two children, handed on to
// their leaf redraws: per child, or for node alone once it is a leaf again.
void know_children(KnownLeaves* known, const Context& ctx, const Node* node,
                   const Target2& t) {
  if (known == nullptr) return;
  const double prec = ctx.prior_precision();
  known->add(node->left, t.g0[0], t.h0[0] - prec);
  known->add(node->right, t.g0[1], t.h0[2] - prec);
}

void know_merged(KnownLeaves* known, const Context& ctx, const Node* node,
                 const Target2& t) {
  if (known == nullptr) return;
  const double prec = ctx.prior_precision();
  known->add(node, t.g0[0] + t.g0[1],
             (t.h0[0] - prec) + 2.0 * t.h0[1] + (t.h0[2] - prec));
}


MoveOutcome birth_move(Tree& tree, Context& ctx, const Hypers& hypers, KnownLeaves* known) {
  ctx.leaf_list.clear();
  leaves(tree.root, ctx.leaf_list);
  const int L = static_cast<int>(ctx.leaf_list.size());
  Node* leaf = rand_node(ctx.leaf_list);
  const int d = leaf->depth;
  if (!(hypers.split_probability(d) > 0.0)) return MoveOutcome::skipped;

  const double p_birth = tree.root->is_leaf ? 1.0 : birth_probability;
  const bool shifts = by_shifts(ctx, tree);
  const double mu = leaf->mu;
  // The rule is drawn before the leaf's own target is evaluated, which draws
  // nothing, so that a quadratic target can come from the children's sums.
  if (shifts) {
    leaf->birth_leaves();
  } else {
    ctx.make_base(leaf, ctx.base);
    leaf->birth_leaves(&ctx.left_w, &ctx.right_w);
  }
  const Target2 t2 = shifts ? sides_target(ctx, leaf, mu, mu)
                            : Target2(ctx, leaf, ctx.base, ctx.left_w, ctx.right_w);
  const Target1 t1 = Target1::merged(t2, leaf->mu);
  const double f_old = t1.log_f(leaf->mu);
  const double q1_old = log_normal(leaf->mu, t1.laplace());

  const PairProposal p = propose_pair(t2);
  const int N = num_not_grand_branches(tree.root);

  // The grown tree's root is never a leaf, so its reverse death has
  // probability death_probability.
  const double log_ratio = (p.log_f - f_old) + log_split_odds(hypers, d) +
                           (std::log(death_probability) - std::log(N)) -
                           (std::log(p_birth) - std::log(L)) + q1_old - p.log_q;
  if (accept(log_ratio)) {
    leaf->left->mu = p.a;
    leaf->right->mu = p.b;
    if (shifts) {
      shift_children(ctx, leaf, p.a - mu, p.b - mu);
      know_children(known, ctx, leaf, t2);
    } else {
      set_eta2(ctx, leaf, ctx.base, ctx.left_w, ctx.right_w, p.a, p.b);
    }
    return MoveOutcome::accepted;
  }
  if (shifts) know_merged(known, ctx, leaf, t2);
  leaf->delete_leaves();
  leaf->clear_rule();
  return MoveOutcome::rejected;
}

MoveOutcome death_move(Tree& tree, Context& ctx, const Hypers& hypers, KnownLeaves* known) {
  ctx.branch_list.clear();
  not_grand_branches(tree.root, ctx.branch_list);
  if (ctx.branch_list.empty()) return MoveOutcome::skipped;
  const int B = static_cast<int>(ctx.branch_list.size());
  Node* node = rand_node(ctx.branch_list);
  const int d = node->depth;

  const bool shifts = by_shifts(ctx, tree);
  const double mu_left = node->left->mu;
  const double mu_right = node->right->mu;
  if (!shifts) ctx.make_base_children(node, ctx.base, ctx.left_w, ctx.right_w);
  const Target2 t2 = shifts ? sides_target(ctx, node, mu_left, mu_right)
                            : Target2(ctx, node, ctx.base, ctx.left_w, ctx.right_w);
  const double f_old = t2.log_f(mu_left, mu_right);
  const double q2_old = t2.laplace().log_dens(mu_left, mu_right);
  const int L = num_leaves(tree.root);
  // Pruning the root leaves a single leaf, which always proposes a birth.
  const double p_birth = node->is_root ? 1.0 : birth_probability;

  Node* left = node->left;
  Node* right = node->right;
  node->left = node->right = nullptr;
  node->is_leaf = true;
  const Target1 t1 = Target1::merged(t2, 0.0);
  const std::pair<double, double> fit = t1.laplace();
  const double v = fit.first + fit.second * norm_rand();
  const double f_new = t1.log_f(v);
  const double q1_new = log_normal(v, fit);

  const double log_ratio = (f_new - f_old) - log_split_odds(hypers, d) +
                           (std::log(p_birth) - std::log(L - 1)) -
                           (std::log(death_probability) - std::log(B)) + q2_old -
                           q1_new;
  if (accept(log_ratio)) {
    if (shifts) {
      shift_eta(ctx, left, v - mu_left);
      shift_eta(ctx, right, v - mu_right);
      know_merged(known, ctx, node, t2);
    }
    tree.give_node(left);
    tree.give_node(right);
    node->clear_rule();
    node->mu = v;
    if (!shifts) set_eta1(ctx, node, ctx.base, v);
    return MoveOutcome::accepted;
  }
  node->is_leaf = false;
  node->left = left;
  node->right = right;
  if (shifts) know_children(known, ctx, node, t2);
  return MoveOutcome::rejected;
}

MoveOutcome change_move(Tree& tree, Context& ctx, KnownLeaves* known) {
  ctx.branch_list.clear();
  not_grand_branches(tree.root, ctx.branch_list);
  if (ctx.branch_list.empty()) return MoveOutcome::skipped;
  Node* node = rand_node(ctx.branch_list);
  Node* left = node->left;
  Node* right = node->right;

  const bool shifts = by_shifts(ctx, tree);
  const double mu_left = left->mu;
  const double mu_right = right->mu;
  if (!shifts) ctx.make_base_children(node, ctx.base, ctx.left_w, ctx.right_w);
  const Target2 t_old = shifts ? sides_target(ctx, node, mu_left, mu_right)
                               : Target2(ctx, node, ctx.base, ctx.left_w, ctx.right_w);
  const double f_old = t_old.log_f(mu_left, mu_right);
  const double q_old = t_old.laplace().log_dens(mu_left, mu_right);

  // The new children mix observations of both old ones: with the node's fit
  // taken out every observation holds 0. The base vector keeps the values
  // taken out, so that a rejection puts back exactly what was there.
  if (shifts) {
    save_eta(ctx, node, ctx.base);
    shift_children(ctx, node, -mu_left, -mu_right);
  }

  // Swapping rather than copying makes a rejection free of copies.
  const SavedRule saved(node, ctx.saved_levels);
  swap_child_supports(node, ctx);
  if (shifts) {
    node->resample_rule();
  } else {
    node->resample_rule(&ctx.new_left_w, &ctx.new_right_w);
  }

  const Target2 t_new = shifts ? resplit_target(ctx, node, t_old)
                               : Target2(ctx, node, ctx.base, ctx.new_left_w, ctx.new_right_w);
  const PairProposal p = propose_pair(t_new);

  // Rules come from their prior and the shape is unchanged, so the tree
  // prior and the rule proposal cancel.
  if (accept((p.log_f - f_old) + q_old - p.log_q)) {
    left->mu = p.a;
    right->mu = p.b;
    if (shifts) {
      shift_children(ctx, node, p.a, p.b);
      know_children(known, ctx, node, t_new);
    } else {
      set_eta2(ctx, node, ctx.base, ctx.new_left_w, ctx.new_right_w, p.a, p.b);
    }
    return MoveOutcome::accepted;
  }
  saved.restore(node);
  swap_child_supports(node, ctx);
  if (shifts) {
    restore_eta(ctx, node, ctx.base);
    know_children(known, ctx, node, t_old);
  }
  return MoveOutcome::rejected;
}

}  // namespace

MoveOutcome birth(Tree& tree, Context& ctx, const Hypers& hypers) {
  return birth_move(tree, ctx, hypers, nullptr);
}

MoveOutcome death(Tree& tree, Context& ctx, const Hypers& hypers) {
  return death_move(tree, ctx, hypers, nullptr);
}

MoveOutcome change(Tree& tree, Context& ctx) { return change_move(tree, ctx, nullptr); }

void row_without_tree(Context& ctx, int k, Tree& tree, std::vector<double>& row) {
  const int n = ctx.family->num_obs;
  const int K = ctx.num_predictors;
  if (n < 0 || static_cast<arma::uword>(n) > ctx.eta->n_cols || k < 0 || k >= K) {
    index_out_of_bounds();
  }
  row.resize(n);
  const double* eta = ctx.eta->memptr();
  for (int i = 0; i < n; ++i) row[i] = eta[static_cast<std::size_t>(i) * K + k];
  accumulate(tree.root, row, -1.0);
}

MoveOutcome bandwidth_move(Tree& tree, Context& ctx, const Hypers& hypers) {
  const double mean_width = hypers.bandwidth;
  // A single leaf's width does not touch the likelihood: draw it from its prior.
  if (tree.root->is_leaf) {
    tree.bandwidth = mean_width * exp_rand();
    return MoveOutcome::skipped;
  }
  const double w = tree.bandwidth;
  const double w_new = w * std::exp((2.0 * unif_rand() - 1.0) * tree.log_step);

  const int n = ctx.family->num_obs;
  const int K = ctx.num_predictors;
  const int k = ctx.forest;
  row_without_tree(ctx, k, tree, ctx.row_old);

  // The current supports are held aside by swapping, not copied: most
  // proposals are rejected, and swapping back restores them bit for bit.
  std::size_t held = 0;
  swap_supports(tree.root, ctx.held_supports, ctx.held_weights, held);
  tree.bandwidth = w_new;
  rebuild_support(tree.root);
  ctx.row_new = ctx.row_old;
  accumulate(tree.root, ctx.row_new, 1.0);

  const double delta = ctx.family->loglik_delta(*ctx.eta, k, ctx.row_new.data());
  const double log_ratio = delta + R::dexp(w_new, mean_width, 1) -
                           R::dexp(w, mean_width, 1) + std::log(w_new) - std::log(w);
  const bool accepted = accept(log_ratio);

  if (hypers.adapt_step) adapt_log_step(tree, accepted);

  if (accepted) {
    double* out = ctx.eta->memptr();
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i) * K + k] = ctx.row_new[i];
    return MoveOutcome::accepted;
  }
  tree.bandwidth = w;
  held = 0;
  swap_supports(tree.root, ctx.held_supports, ctx.held_weights, held);
  return MoveOutcome::rejected;
}

namespace {

MoveOutcome shape_move(Tree& tree, Context& ctx, const Hypers& hypers, KnownLeaves* known) {
  if (tree.root->is_leaf) return birth_move(tree, ctx, hypers, known);
  const double u = unif_rand();
  if (u < birth_probability) return birth_move(tree, ctx, hypers, known);
  if (u < birth_probability + death_probability) return death_move(tree, ctx, hypers, known);
  return change_move(tree, ctx, known);
}

}  // namespace

MoveOutcome shape_move(Tree& tree, Context& ctx, const Hypers& hypers) {
  return shape_move(tree, ctx, hypers, nullptr);
}

void update_tree(Tree& tree, Context& ctx, const Hypers& hypers) {
  ctx.sigma_mu = hypers.sigma_mu;
  // The move hands the sums it took for the leaves it leaves behind to
  // their redraws, which then need no pass over those observations.
  KnownLeaves known;
  shape_move(tree, ctx, hypers, &known);
  update_leaves(tree.root, ctx, known);
  tree.num_updates += 1;
  // A non-positive period would divide by zero; it means never.
  if (hypers.soft && hypers.update_bandwidth && hypers.bandwidth_every > 0 &&
      tree.num_updates % hypers.bandwidth_every == 0) {
    bandwidth_move(tree, ctx, hypers);
  }
}

void update_forest(std::vector<Tree*>& forest, Context& ctx, Hypers& hypers,
                   bool update_s) {
  for (Tree* tree : forest) update_tree(*tree, ctx, hypers);
  if (hypers.update_sigma_mu) {
    hypers.update_sigma_mu_param(forest);
    ctx.sigma_mu = hypers.sigma_mu;
  }
  if (hypers.update_s && update_s) {
    arma::Col<unsigned> counts(hypers.num_groups, arma::fill::zeros);
    for (Tree* tree : forest) get_var_counts(tree->root, counts);
    hypers.update_s_param(counts);
    if (hypers.update_alpha) hypers.update_alpha_param();
  }
}

}  // namespace sylvanix
