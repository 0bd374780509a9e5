#include "sampler/routes.h"

#include "sampler/eta_edit.h"

namespace sylvanix {

// ---- BaseRoute ---------------------------------------------------------------

BaseRoute::BaseRoute(Context& ctx, TreeGroup& group)
    : ctx_(ctx),
      group_(group),
      node_(ctx.workspace().node),
      members_(ctx.workspace().members) {}

Target2 BaseRoute::split_target(int f) {
  const Node* node = group_.nodes[f];
  ctx_.make_base(node, members_.bases[f]);
  return Target2(ctx_, node, members_.bases[f], node_.left_w, node_.right_w);
}

void BaseRoute::write_split(int f, double a, double b) {
  set_eta2(group_.eta_row(ctx_, f), group_.nodes[f], members_.bases[f], node_.left_w,
           node_.right_w, a, b);
}

Target2 BaseRoute::children_target(int f) {
  hold_children(f);
  return children_now(f);
}

Target2 BaseRoute::children_now(int f) {
  return Target2(ctx_, group_.nodes[f], members_.bases[f], node_.left_w, node_.right_w);
}

// A lone tree derives the merged leaf's quadratic target from its
// children's sums. A group takes it in its own pass over the data: the same
// numbers up to rounding, but deriving them would change a group's draws.
Target1 BaseRoute::merged_target(int f, const Target2& children, double at) {
  if (group_.size() == 1) return Target1::merged(children, at);
  return Target1(ctx_, group_.nodes[f], &members_.bases[f], at);
}

void BaseRoute::write_merged(int f, double v) {
  set_eta1(group_.eta_row(ctx_, f), group_.nodes[f], members_.bases[f], v);
}

void BaseRoute::hold_children(int f) {
  ctx_.make_base_children(group_.nodes[f], members_.bases[f], node_.left_w, node_.right_w);
}

Target2 BaseRoute::held_target(int f) {
  auto both = Target2::both_rules(ctx_, group_.nodes[f], members_.bases[f], node_.left_w,
                                  node_.right_w, node_.new_left_w, node_.new_right_w);
  resplit_ = both.second;
  resplit_of_ = f;
  return both.first;
}

Target2 BaseRoute::resplit_target(int f, const Target2&) {
  if (resplit_of_ == f && resplit_) {
    resplit_of_ = -1;
    return *resplit_;
  }
  return Target2(ctx_, group_.nodes[f], members_.bases[f], node_.new_left_w,
                 node_.new_right_w);
}

void BaseRoute::write_resplit(int f, double a, double b) {
  set_eta2(group_.eta_row(ctx_, f), group_.nodes[f], members_.bases[f], node_.new_left_w,
           node_.new_right_w, a, b);
}

// ---- ShiftRoute --------------------------------------------------------------

namespace {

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
// are the rest of t's (held values 0: the node's fit is taken out, which
// `base` holds for the smaller child's observations).
Target2 resplit(Context& ctx, const Node* node, const Target2& t, bool left_smaller,
                const std::vector<double>& base) {
  const double prec = ctx.prior_precision();
  double f_small, g_small, h_small;
  ctx.log_f_score_info(left_smaller ? node->left : node->right, base, 0.0, f_small, g_small,
                       h_small);
  const double g_rest = (t.g0[0] + t.g0[1]) - g_small;
  const double h_rest = ((t.h0[0] - prec) + (t.h0[2] - prec)) - (h_small - prec) + prec;
  const double g[2] = {left_smaller ? g_small : g_rest, left_smaller ? g_rest : g_small};
  const double H[3] = {left_smaller ? h_small : h_rest, 0.0, left_smaller ? h_rest : h_small};
  return Target2::quadratic(ctx, node, t.f0, g, H);
}

void shift_children(EtaRow eta, const Node* node, double left, double right) {
  shift_eta(eta, node->left, left);
  shift_eta(eta, node->right, right);
}

}  // namespace

ShiftRoute::ShiftRoute(Context& ctx, TreeGroup& group, KnownLeaves& known)
    : ctx_(ctx), group_(group), members_(ctx.workspace().members), known_(known) {}

bool ShiftRoute::applies(const Context& ctx, const TreeGroup& group) {
  return group.size() == 1 && ctx.exact() && ctx.closed_forms() && !group.lead_hypers().soft;
}

Target2 ShiftRoute::split_target(int f) {
  const Node* node = group_.nodes[f];
  last_ = sides_target(ctx_, node, node->mu, node->mu);
  return *last_;
}

void ShiftRoute::write_split(int f, double a, double b) {
  const Node* node = group_.nodes[f];
  shift_children(group_.eta_row(ctx_, f), node, a - node->mu, b - node->mu);
}

Target2 ShiftRoute::children_target(int f) {
  const Node* node = group_.nodes[f];
  last_ = sides_target(ctx_, node, node->left->mu, node->right->mu);
  return *last_;
}

Target1 ShiftRoute::merged_target(int, const Target2& children, double at) {
  return Target1::merged(children, at);
}

// The children are detached while a death is weighed.
void ShiftRoute::write_merged(int f, double v) {
  const EtaRow eta = group_.eta_row(ctx_, f);
  const Node* left = members_.saved_left[f];
  const Node* right = members_.saved_right[f];
  shift_eta(eta, left, v - left->mu);
  shift_eta(eta, right, v - right->mu);
}

// The predictor keeps the old children's fit until a new rule is accepted,
// so a rejection has nothing to put back.
void ShiftRoute::hold_children(int f) {
  const Node* node = group_.nodes[f];
  held_left_ = node->left->mu;
  held_right_ = node->right->mu;
  held_ = sides_target(ctx_, node, held_left_, held_right_);
}

// The new children mix observations of both old ones, whose supports the
// change move holds as spares meanwhile: the smaller new child's
// observations with the old fit taken out hold 0.
Target2 ShiftRoute::resplit_target(int f, const Target2& held) {
  const Node* node = group_.nodes[f];
  const bool left_smaller = node->left->support.size() <= node->right->support.size();
  base_without_sides(group_.eta_row(ctx_, f), left_smaller ? node->left : node->right,
                     ctx_.workspace().node.spare_left_support, held_left_, held_right_,
                     members_.bases[f]);
  last_ = resplit(ctx_, node, held, left_smaller, members_.bases[f]);
  return *last_;
}

// The old children's fit out, then the new children's in: the same two
// shifts per observation as if the old fit had been taken out first.
void ShiftRoute::write_resplit(int f, double a, double b) {
  const EtaRow eta = group_.eta_row(ctx_, f);
  const NodeWork& held = ctx_.workspace().node;
  shift_indices(eta, held.spare_left_support, -held_left_);
  shift_indices(eta, held.spare_right_support, -held_right_);
  shift_children(eta, group_.nodes[f], a, b);
}

void ShiftRoute::release_children(int f) {
  last_ = held_;
  kept_children(f);
}

// The sums of the last target, quadratic, handed on to the leaf redraws:
// per child, or for the node alone once it is a leaf again.
void ShiftRoute::kept_children(int f) {
  const Node* node = group_.nodes[f];
  const double prec = ctx_.prior_precision();
  known_.add(node->left, last_->g0[0], last_->h0[0] - prec);
  known_.add(node->right, last_->g0[1], last_->h0[2] - prec);
}

void ShiftRoute::kept_merged(int f) {
  const Node* node = group_.nodes[f];
  const double prec = ctx_.prior_precision();
  known_.add(node, last_->g0[0] + last_->g0[1],
             (last_->h0[0] - prec) + 2.0 * last_->h0[1] + (last_->h0[2] - prec));
}

}  // namespace sylvanix
