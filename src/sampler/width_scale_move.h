// One factor for the gate widths of a whole soft forest: every tree that
// has split gets width c w_t, c = exp(u) with u uniform on (-s, s), the
// leaf values held.
//
// A tree's own width move is weighed against the leaves fitted under its
// current width, so the forest's widths drift together only by small steps
// while each tree's width mixes well around their common level. Moving all
// widths at once shifts that level directly. The map w -> c w of the T
// widths has Jacobian c^T and u's proposal is symmetric, so with the
// exponential prior of mean b on each width the log acceptance ratio is
//   l(eta + sum_t [f_t(c w_t) - f_t(w_t)]) - l(eta)
//     - (c - 1) sum_t w_t / b + T log c.
// Single leaves are left out: their width touches nothing but its prior,
// and which trees take part depends on the shapes alone, which stay put.
// The half-width s adapts during warm-up towards 44% acceptance.
#ifndef SYLVANIX_SAMPLER_WIDTH_SCALE_MOVE_H
#define SYLVANIX_SAMPLER_WIDTH_SCALE_MOVE_H

#include <vector>

#include "sampler/context.h"
#include "sampler/hypers.h"
#include "sampler/tree.h"

namespace sylvanix {

// The context selected for the forest; true when the widths moved.
bool scale_forest_widths(const std::vector<Tree*>& forest, Context& ctx, Hypers& hypers);

}  // namespace sylvanix

#endif
