// How a move reads and writes the predictors of a group's members. The
// moves (moves.cpp) are written once over a route; the route decides how a
// member's leaf targets are taken and how its predictor is edited.
//
// BaseRoute serves every tree and every group: per member, a base vector
// holds the predictor of the node's observations with the node's own fit
// taken out, and targets and writes are relative to it.
//
// ShiftRoute serves a lone hard tree whose family is exactly quadratic in
// the predictor: every sum is read from the children's own supports at the
// values they hold, and the predictor is edited by shifts, so a base is built
// only for the smaller child of a changed rule; the sums a move took are
// handed on to the leaf redraws.
//
// Member f is the group's f-th tree; the context must be selected for it.
#ifndef SYLVANIX_SAMPLER_ROUTES_H
#define SYLVANIX_SAMPLER_ROUTES_H

#include <optional>
#include <vector>

#include "sampler/context.h"
#include "sampler/leaf_draws.h"
#include "sampler/targets.h"
#include "sampler/tree_group.h"

namespace sylvanix {

// Where a rule draw writes each entry's share in the two children, or
// nowhere.
struct SplitShares {
  std::vector<double>* left;
  std::vector<double>* right;
};

class BaseRoute {
public:
  BaseRoute(Context& ctx, TreeGroup& group);

  SplitShares birth_shares() { return {&node_.left_w, &node_.right_w}; }
  SplitShares change_shares() { return {&node_.new_left_w, &node_.new_right_w}; }

  // Birth: the node has just split and still holds its leaf value.
  Target2 split_target(int f);
  void write_split(int f, double a, double b);
  // Death: the node's two leaves as they are, and the node as one leaf at
  // `at` once they are detached (members.saved_left/right).
  Target2 children_target(int f);
  Target1 merged_target(int f, const Target2& children, double at);
  void write_merged(int f, double v);
  // Change: the children before a new rule is drawn, their target, and the
  // target under the new rule. Both targets are taken in one pass when the
  // first is asked for (the new rule is drawn by then); the second is
  // handed over.
  void hold_children(int f);
  Target2 held_target(int f);
  Target2 resplit_target(int f, const Target2& held);
  void write_resplit(int f, double a, double b);
  void release_children(int) {}
  // The leaves a move leaves behind; nothing to hand on.
  void kept_children(int) {}
  void kept_merged(int) {}

private:
  Context& ctx_;
  TreeGroup& group_;
  NodeWork& node_;
  MemberWork& members_;
  std::optional<Target2> resplit_;  // taken with member resplit_of_'s held target
  int resplit_of_ = -1;

  // The children's target under the node's rule.
  Target2 children_now(int f);
};

class ShiftRoute {
public:
  // The sums handed on go to known.
  ShiftRoute(Context& ctx, TreeGroup& group, KnownLeaves& known);

  // Whether a tree is served by this route: hard, and the selected
  // predictor's target exactly quadratic with closed forms on.
  static bool applies(const Context& ctx, const TreeGroup& group);

  SplitShares birth_shares() { return {nullptr, nullptr}; }
  SplitShares change_shares() { return {nullptr, nullptr}; }

  Target2 split_target(int f);
  void write_split(int f, double a, double b);
  Target2 children_target(int f);
  Target1 merged_target(int f, const Target2& children, double at);
  void write_merged(int f, double v);
  void hold_children(int f);
  Target2 held_target(int) const { return *held_; }
  Target2 resplit_target(int f, const Target2& held);
  void write_resplit(int f, double a, double b);
  // A rejected change: the children's fit put back.
  void release_children(int f);
  void kept_children(int f);
  void kept_merged(int f);

private:
  Context& ctx_;
  TreeGroup& group_;
  MemberWork& members_;
  KnownLeaves& known_;
  std::optional<Target2> held_;  // the children before a new rule
  double held_left_ = 0.0;       // and their values
  double held_right_ = 0.0;
  std::optional<Target2> last_;  // the last target of the node's children
};

}  // namespace sylvanix

#endif
