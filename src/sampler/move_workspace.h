// Working vectors of the tree moves. The fitting context keeps one set for
// the whole fit, so that their capacity is reused from move to move and a
// sweep allocates nothing once the largest node has been seen.
#ifndef SYLVANIX_SAMPLER_MOVE_WORKSPACE_H
#define SYLVANIX_SAMPLER_MOVE_WORKSPACE_H

#include <cstdint>
#include <vector>

#include "sampler/leaf_system.h"
#include "sampler/node.h"
#include "sampler/support.h"

namespace sylvanix {

// Per entry of the node a move works on. The trees of a group split their
// observations alike, so one set serves every tree of the group.
struct NodeWork {
  // Each entry's share in the node's left and right child under the node's
  // rule, and under a proposed rule.
  std::vector<double> left_w, right_w;
  std::vector<double> new_left_w, new_right_w;
  // The children's supports while a proposed rule is tried: swapped with
  // the children's own, so that a rejection copies nothing.
  std::vector<int> spare_left_support, spare_right_support;
  std::vector<double> spare_left_weights, spare_right_weights;
  std::vector<std::uint32_t> saved_levels;
  std::vector<Node*> leaf_list;
  std::vector<Node*> branch_list;
  std::vector<std::uint8_t> path;  // a node's position, to find its twins
};

// Per tree of the group a move works on (one for a lone tree).
struct MemberWork {
  // The predictor of the node's observations with the node's own fit taken
  // out, and their values before a group wrote its proposal.
  std::vector<std::vector<double>> bases;
  std::vector<std::vector<double>> saved_eta;
  // Proposed leaf values: the two children's, or the merged node's (left).
  std::vector<double> new_left_mu, new_right_mu;
  // Children detached while a death is weighed.
  std::vector<Node*> saved_left, saved_right;

  // Grown, never shrunk: a fit alternates between groups and lone forests.
  void size_for(int F) {
    if (bases.size() >= static_cast<std::size_t>(F)) return;
    bases.resize(F);
    saved_eta.resize(F);
    new_left_mu.resize(F);
    new_right_mu.resize(F);
    saved_left.resize(F);
    saved_right.resize(F);
  }
};

// The gate-width move: whole predictor rows without and with a tree's fit
// (one per tree of the group), and the supports a proposed width replaced,
// held by swapping (pre-order, left child before right), or a lone tree's
// proposed supports split aside (`split`); with the leaves moved along,
// their joint law under the current and the proposed width.
// The forest-wide scaling of the widths holds every split tree's supports
// and widths here, and the joint redraw of a lone tree's leaf values uses
// the first row and the current system.
struct WidthWork {
  std::vector<std::vector<double>> rows_old, rows_new;
  std::vector<double> saved_widths;
  std::vector<const double*> row_ptrs;
  std::vector<std::vector<int>> held_supports;
  std::vector<std::vector<double>> held_weights;
  SplitSupports split;
  LeafSystem current, proposed;
  LeafSystemScratch scratch;

  void size_for(int F) {
    if (rows_old.size() >= static_cast<std::size_t>(F)) return;
    rows_old.resize(F);
    rows_new.resize(F);
    row_ptrs.resize(F);
  }
  // After a move the held supports are a whole tree's (or forest's) worth
  // that nothing reads; the next move's rebuild sizes its vectors afresh.
  void release_held() {
    std::vector<std::vector<int>>().swap(held_supports);
    std::vector<std::vector<double>>().swap(held_weights);
    SplitSupports().swap(split);
  }
};

struct MoveWorkspace {
  NodeWork node;
  MemberWork members;
  WidthWork width;
  // Every observation, weighted by one forest's fit: the joint rescaling of
  // the forest's leaves.
  Cell forest_fit;

  // Room for a group of F trees.
  void size_for(int F) {
    members.size_for(F);
    width.size_for(F);
  }
};

}  // namespace sylvanix

#endif
