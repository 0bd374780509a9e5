/*
 * Keeps a group of forests whose tree t shares one shape, one set of rules, one width and one set
 * of supports. Each move chooses its node in the lead tree and copies the change onto the twin
 * nodes of the other trees. Each forest then proposes its own leaf values in turn, and its
 * predictor row is updated before the next forest is evaluated, so the likelihood sees every
 * change already made. The whole group is accepted or rejected as one. The per-forest slots in the
 * context are indexed by position in the group and sized by size_workspace before the sweep.
 */
#include "sampler/shared_forest.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sampler/eta_edit.h"
#include "sampler/moves.h"
#include "sampler/support.h"
#include "sampler/targets.h"

namespace sylvanix {

namespace {

// Tree t of every forest of the group, and the twins of the node a move
// works on; the lead forest comes first.
struct Group {
    const std::vector<int>& forests;
    const Hypers& lead_hypers;
    std::vector<std::unique_ptr<Hypers>>& hypers;
    // trees[f] is tree t of forest forests[f]; update_shared_forests refills it for each t.
    std::vector<Tree*> trees;
    std::vector<Node*> nodes;

    int size() const { return static_cast<int>(forests.size()); }
    Tree& lead() const { return *trees[0]; }
    // Switches the context to forest f with that forest's own hypers, so its leaf prior and
    // predictor row are the ones evaluated.
    void select(Context& ctx, int f) const { ctx.select_forest(forests[f], *hypers[forests[f]]); }
    // nodes[f] = the node of tree f at the position of `node` in the lead tree.
    void pair_nodes(Node* node, Context& ctx) {
        nodes[0] = node;
        // ctx.path is scratch for twin_of; every twin is taken from the same lead node.
        for (int f = 1; f < size(); ++f) nodes[f] = twin_of(node, trees[f]->root, ctx.path);
    }
};

// Points the context at forest k before writing back the predictor entries that save_eta stored
// for the node.
void restore_eta(Context& ctx, int k, const Node* node, const std::vector<double>& saved) {
    ctx.forest = k;
    restore_eta(ctx, node, saved);
}

void size_workspace(Context& ctx, int F) {
    ctx.bases.resize(F);
    ctx.saved_eta.resize(F);
    ctx.new_left_mu.resize(F);
    ctx.new_right_mu.resize(F);
    ctx.saved_left.resize(F);
    ctx.saved_right.resize(F);
    ctx.rows_old.resize(F);
    ctx.rows_new.resize(F);
    ctx.row_ptrs.resize(F);
}

// Draws forest f's two leaf values for `node` split by weights lw and rw,
// adds their log target to D and proposal density to Q, and writes them into
// the predictors so that the next forest is evaluated with them in place.
void propose_pair(Context& ctx, Node* node, int f, const std::vector<double>& lw,
                  const std::vector<double>& rw, double& D, double& Q) {
    // Forest f's two-leaf target is built from its base, with forests before it already holding
    // their proposed pairs.
    const Target2 target(ctx, node, ctx.bases[f], lw, rw);
    const Laplace2 fit = target.laplace();
    double ab[2];
    fit.draw(ab);
    D += target.log_f(ab[0], ab[1]);
    Q += fit.log_dens(ab[0], ab[1]);
    ctx.new_left_mu[f] = ab[0];
    ctx.new_right_mu[f] = ab[1];
    // Must come before the next forest's target, because that target reads the predictor with this
    // forest's pair in place.
    set_eta2(ctx, node, ctx.bases[f], lw, rw, ab[0], ab[1]);
}

void keep_new_pairs(Group& g, const Context& ctx) {
    for (int f = 0; f < g.size(); ++f) {
        // Runs only on acceptance; until then the new values exist only in the workspace and the
        // predictor.
        g.nodes[f]->left->mu = ctx.new_left_mu[f];
        g.nodes[f]->right->mu = ctx.new_right_mu[f];
    }
}

void shared_birth(Group& g, Context& ctx) {
    const Hypers& H = g.lead_hypers;
    ctx.leaf_list.clear();
    leaves(g.lead().root, ctx.leaf_list);
    const int L = static_cast<int>(ctx.leaf_list.size());
    Node* leaf = rand_node(ctx.leaf_list);
    const int d = leaf->depth;
    // A depth with zero split probability cannot grow, so no proposal is made.
    if (!(H.split_probability(d) > 0.0)) return;
    // For example, a lead tree with 3 leaves and a split root gives log(birth_probability) - log
    // 3; a single-leaf tree offers only birth, hence 1.
    const double forward = std::log(g.lead().root->is_leaf ? 1.0 : birth_probability) - std::log(L);

    g.pair_nodes(leaf, ctx);
    // Draws the lead's rule and splits its support, and each twin copies that rule and those
    // supports, so every forest splits its observations alike.
    leaf->birth_leaves(&ctx.left_w, &ctx.right_w);
    for (int f = 1; f < g.size(); ++f) g.nodes[f]->mirror_birth(leaf);
    // Counted after the birth, when the chosen leaf's parent is one of the branches a death could
    // pick.
    const double reverse =
        std::log(death_probability) - std::log(num_not_grand_branches(g.lead().root));

    double D = 0.0, Q1 = 0.0, Q2 = 0.0;
    for (int f = 0; f < g.size(); ++f) {
        Node* node = g.nodes[f];
        g.select(ctx, f);
        ctx.make_base(node, ctx.bases[f]);
        save_eta(ctx, node, ctx.saved_eta[f]);
        const Target1 t1(ctx, node, &ctx.bases[f], node->mu);
        D -= t1.log_f(node->mu);
        // Q1 is the reverse proposal: the density of the current single leaf value under its own
        // Laplace fit.
        Q1 += log_normal(node->mu, t1.laplace());
        propose_pair(ctx, node, f, ctx.left_w, ctx.right_w, D, Q2);
    }
    // The log odds of splitting at depth d come from the lead hypers only, since the rules are
    // shared.
    if (accept(D + log_split_odds(H, d) + reverse - forward + Q1 - Q2)) {
        keep_new_pairs(g, ctx);
        return;
    }
    for (int f = 0; f < g.size(); ++f) {
        restore_eta(ctx, g.forests[f], g.nodes[f], ctx.saved_eta[f]);
        g.nodes[f]->delete_leaves();
        g.nodes[f]->clear_rule();
    }
}

void shared_death(Group& g, Context& ctx) {
    const Hypers& H = g.lead_hypers;
    ctx.branch_list.clear();
    not_grand_branches(g.lead().root, ctx.branch_list);
    if (ctx.branch_list.empty()) return;
    const int B = static_cast<int>(ctx.branch_list.size());
    Node* branch = rand_node(ctx.branch_list);
    const int d = branch->depth;
    const int L = num_leaves(g.lead().root);
    const double forward = std::log(death_probability) - std::log(B);
    // After the death the tree has L - 1 leaves, and birth is the only move a single-leaf tree
    // offers.
    const double reverse = std::log(branch->is_root ? 1.0 : birth_probability) - std::log(L - 1);

    g.pair_nodes(branch, ctx);
    double D = 0.0, Q1 = 0.0, Q2 = 0.0;
    // Runs from the last forest to the first. When forest f is evaluated, the forests after it
    // already hold one leaf and those before it still hold two, which are the conditions under
    // which the reverse birth evaluates forest f.
    for (int f = g.size() - 1; f >= 0; --f) {
        Node* node = g.nodes[f];
        g.select(ctx, f);
        ctx.make_base_children(node, ctx.bases[f], ctx.left_w, ctx.right_w);
        save_eta(ctx, node, ctx.saved_eta[f]);
        const Target2 t2(ctx, node, ctx.bases[f], ctx.left_w, ctx.right_w);
        D -= t2.log_f(node->left->mu, node->right->mu);
        Q2 += t2.laplace().log_dens(node->left->mu, node->right->mu);
        ctx.saved_left[f] = node->left;
        ctx.saved_right[f] = node->right;
        // The children are detached but kept in saved_left and saved_right, so a rejection can
        // reattach them unchanged.
        node->left = node->right = nullptr;
        node->is_leaf = true;
        const Target1 t1(ctx, node, &ctx.bases[f], 0.0);
        const std::pair<double, double> fit = t1.laplace();
        const double v = fit.first + fit.second * norm_rand();
        D += t1.log_f(v);
        Q1 += log_normal(v, fit);
        ctx.new_left_mu[f] = v;
        set_eta1(ctx, node, ctx.bases[f], v);
    }
    if (accept(D - log_split_odds(H, d) + reverse - forward + Q2 - Q1)) {
        for (int f = 0; f < g.size(); ++f) {
            // On acceptance the detached children go back to each tree.
            g.trees[f]->give_node(ctx.saved_left[f]);
            g.trees[f]->give_node(ctx.saved_right[f]);
            g.nodes[f]->clear_rule();
            g.nodes[f]->mu = ctx.new_left_mu[f];
        }
        return;
    }
    for (int f = 0; f < g.size(); ++f) {
        Node* node = g.nodes[f];
        node->left = ctx.saved_left[f];
        node->right = ctx.saved_right[f];
        node->is_leaf = false;
        restore_eta(ctx, g.forests[f], node, ctx.saved_eta[f]);
    }
}

void shared_change(Group& g, Context& ctx) {
    ctx.branch_list.clear();
    not_grand_branches(g.lead().root, ctx.branch_list);
    if (ctx.branch_list.empty()) return;
    Node* branch = rand_node(ctx.branch_list);
    // The forest order is chosen with probability one half. The reverse change then visits the
    // forests in the opposite order, which gives each forest the same mix of old and new pairs,
    // and the two choices cancel.
    const bool backwards = unif_rand() < 0.5;

    g.pair_nodes(branch, ctx);
    for (int f = 0; f < g.size(); ++f) {
        ctx.forest = g.forests[f];
        // Bases and saved predictors are taken under the old rule, before the lead's rule is
        // redrawn.
        ctx.make_base_children(g.nodes[f], ctx.bases[f], ctx.left_w, ctx.right_w);
        save_eta(ctx, g.nodes[f], ctx.saved_eta[f]);
    }
    const SavedRule saved(branch, ctx.saved_levels);
    branch->resample_rule(&ctx.new_left_w, &ctx.new_right_w);
    for (int f = 1; f < g.size(); ++f) g.nodes[f]->mirror_rule(branch);

    double D = 0.0, Q_old = 0.0, Q_new = 0.0;
    for (int step = 0; step < g.size(); ++step) {
        const int f = backwards ? g.size() - 1 - step : step;
        Node* node = g.nodes[f];
        g.select(ctx, f);
        const Target2 t_old(ctx, node, ctx.bases[f], ctx.left_w, ctx.right_w);
        D -= t_old.log_f(node->left->mu, node->right->mu);
        Q_old += t_old.laplace().log_dens(node->left->mu, node->right->mu);
        propose_pair(ctx, node, f, ctx.new_left_w, ctx.new_right_w, D, Q_new);
    }
    // The ratio has no pick or rule terms: the branch count is unchanged and the new rule is drawn
    // from its prior.
    if (accept(D + Q_old - Q_new)) {
        keep_new_pairs(g, ctx);
        return;
    }
    saved.restore(branch);
    // Splits the lead's supports again under the restored rule; the twins then copy both the rule
    // and those supports.
    branch->split_support(nullptr, nullptr);
    for (int f = 1; f < g.size(); ++f) g.nodes[f]->mirror_rule(branch);
    for (int f = 0; f < g.size(); ++f) restore_eta(ctx, g.forests[f], g.nodes[f], ctx.saved_eta[f]);
}

void set_width(Group& g, double w) {
    for (Tree* t : g.trees) t->bandwidth = w;
}

void shared_bandwidth_move(Group& g, Context& ctx) {
    const double mean_width = g.lead_hypers.bandwidth;
    Tree& lead = g.lead();
    if (lead.root->is_leaf) {
        // A single-leaf tree's fit does not depend on the width, so the width is drawn from its
        // exponential prior, with mean mean_width.
        set_width(g, mean_width * exp_rand());
        return;
    }
    const double w = lead.bandwidth;
    // The step is uniform on log w within plus or minus log_step.
    const double w_new = w * std::exp((2.0 * unif_rand() - 1.0) * lead.log_step);
    // rows_old[f] is forest f's predictor row without this tree.
    for (int f = 0; f < g.size(); ++f) row_without_tree(ctx, g.forests[f], *g.trees[f], ctx.rows_old[f]);

    ctx.store.clear();
    // The lead's supports are stored before the rebuild so that a rejection can put them back.
    save_support(lead.root, ctx.store);
    lead.bandwidth = w_new;
    rebuild_support(lead.root);
    for (int f = 1; f < g.size(); ++f) {
        g.trees[f]->bandwidth = w_new;
        copy_support(g.trees[f]->root, lead.root);
    }
    for (int f = 0; f < g.size(); ++f) {
        ctx.rows_new[f] = ctx.rows_old[f];
        accumulate(g.trees[f]->root, ctx.rows_new[f], 1.0);
        ctx.row_ptrs[f] = ctx.rows_new[f].data();
    }
    const double delta =
        ctx.family->loglik_delta_rows(*ctx.eta, g.forests.data(), g.size(), ctx.row_ptrs.data());
    // Exponential prior at both widths plus log(w_new / w), the Jacobian of stepping on log w.
    const bool accepted = accept(delta + R::dexp(w_new, mean_width, 1) - R::dexp(w, mean_width, 1) +
                                 std::log(w_new) - std::log(w));
    if (g.lead_hypers.adapt_step) adapt_log_step(lead, accepted);
    if (accepted) {
        const int K = ctx.num_predictors;
        double* eta = ctx.eta->memptr();
        for (int f = 0; f < g.size(); ++f) {
            const std::vector<double>& row = ctx.rows_new[f];
            // The predictor is stored observation-major with K entries per observation; each
            // forest's column is overwritten only on acceptance.
            for (std::size_t i = 0; i < row.size(); ++i) eta[i * K + g.forests[f]] = row[i];
        }
        return;
    }
    set_width(g, w);
    std::size_t pos = 0;
    restore_support(lead.root, ctx.store, pos);
    for (int f = 1; f < g.size(); ++f) copy_support(g.trees[f]->root, lead.root);
}

void update_shared_tree(Group& g, Context& ctx) {
    const Hypers& H = g.lead_hypers;
    // A single-leaf lead tree can only grow.
    if (g.lead().root->is_leaf) {
        shared_birth(g, ctx);
    } else {
        const double u = unif_rand();
        if (u < birth_probability) {
            shared_birth(g, ctx);
        } else if (u < birth_probability + death_probability) {
            shared_death(g, ctx);
        } else {
            shared_change(g, ctx);
        }
    }
    for (int f = 0; f < g.size(); ++f) {
        g.select(ctx, f);
        // Each forest's leaf values are redrawn after the structural move, whether or not it was
        // accepted.
        update_leaves(g.trees[f]->root, ctx);
    }
    for (Tree* t : g.trees) t->num_updates += 1;
    // A non-positive period means never, as for a forest on its own.
    if (H.soft && H.update_bandwidth && H.bandwidth_every > 0 &&
        g.lead().num_updates % H.bandwidth_every == 0)
        shared_bandwidth_move(g, ctx);
}

}  // namespace

Node* twin_of(const Node* node, Node* other_root, std::vector<std::uint8_t>& path) {
    path.clear();
    // The path records 1 for each left step, read from the node up to the root. For
    // root->left->right it is [0, 1], and replaying it backwards goes left, then right.
    for (const Node* n = node; n->parent != nullptr; n = n->parent) path.push_back(n->is_left() ? 1 : 0);
    Node* twin = other_root;
    for (std::size_t i = path.size(); i-- > 0;) twin = path[i] ? twin->left : twin->right;
    return twin;
}

void update_shared_forests(std::vector<std::vector<Tree*>>& forests, const std::vector<int>& shared,
                           Context& ctx, std::vector<std::unique_ptr<Hypers>>& hypers) {
    if (shared.empty()) return;
    const int F = static_cast<int>(shared.size());
    Hypers& H = *hypers[shared[0]];
    Group g{shared, H, hypers, std::vector<Tree*>(F), std::vector<Node*>(F)};
    size_workspace(ctx, F);
    // Uses the lead forest's tree count for every forest in the group.
    const std::size_t T = forests[shared[0]].size();
    for (std::size_t t = 0; t < T; ++t) {
        for (int f = 0; f < F; ++f) g.trees[f] = forests[shared[f]][t];
        update_shared_tree(g, ctx);
    }
    for (int k : shared) {
        if (!hypers[k]->update_sigma_mu) continue;
        // Each forest's sigma_mu is updated from its own leaf values.
        hypers[k]->update_sigma_mu_param(forests[k]);
    }
    if (H.update_s) {
        arma::Col<unsigned> counts(H.num_groups, arma::fill::zeros);
        // The split proportions are updated from the lead's variable counts only, since the rules
        // are shared, and are then copied to every other forest.
        for (Tree* tree : forests[shared[0]]) get_var_counts(tree->root, counts);
        H.update_s_param(counts);
        if (H.update_alpha) H.update_alpha_param();
        for (int f = 1; f < F; ++f) hypers[shared[f]]->copy_s_from(H);
    }
}

}  // namespace sylvanix
