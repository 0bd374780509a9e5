/*
 * Reads the fit routine's arguments into a FitState: it checks the group map, the data shapes, the
 * categorical codes and the control list, then builds the response family (the augmented one when
 * control asks for it and one is returned), one Hypers block and forest of trees per additive
 * predictor, the evaluation context over the offset predictors, the random effects and the draw
 * storage. read_fit_inputs fixes the order of these steps. The family comes first because it gives
 * K and the pinned count. Tree counts and loop settings follow, since build_forest reads them, and
 * the sharing checks then compare the Hypers just built. Per-forest control values go through
 * forest_double and forest_bool, where a single value serves every forest. Bad input ends in an R
 * error through Rcpp::stop or a thrown exception.
 */
#include "entry/fit_inputs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "entry/fit_memory.h"
#include "entry/fit_result.h"
#include "families/make_family.h"

namespace sylvanix {

namespace {

bool has_key(const Rcpp::List& list, const char* key) {
    return list.containsElementNamed(key);
}

// Rcpp::as raises an error when the entry cannot be converted to T.
template <class T>
T required(const Rcpp::List& list, const char* key) {
    return Rcpp::as<T>(list[key]);
}

// Falls back to dflt only when the name is absent; an entry that is present but NULL is still
// passed to Rcpp::as.
template <class T>
T optional(const Rcpp::List& list, const char* key, T dflt) {
    return has_key(list, key) ? Rcpp::as<T>(list[key]) : dflt;
}

// C++ leaves the conversion of NaN or out-of-range doubles undefined.
int truncate_to_int(double v) {
    // NaN maps to 0 and values beyond the int range saturate; e.g. floor(1000 * 0.25) gives 250,
    // and 1e12 gives INT_MAX.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// The matrix library copies the compressed parts without checking that they
// agree; a damaged map would then be read past its ends.
void check_sparse_parts(const arma::uvec& i, const arma::uvec& p, const arma::vec& x,
                        arma::uword n_rows, arma::uword n_cols) {
    if (i.n_elem != x.n_elem)
        throw std::logic_error("SpMat::SpMat(): number of row indices is not equal to number of values");
    if (p.n_elem != n_cols + 1)
        throw std::logic_error("SpMat::SpMat(): number of column pointers is not equal to n_cols+1");
    // This test comes after the length test, because p[n_cols] may only be read once p is known to
    // have n_cols+1 entries.
    if (p[0] != 0 || p[n_cols] != x.n_elem)
        Rcpp::stop("`group_map` is not a valid sparse matrix: its column pointers do not span its values.");
    for (arma::uword c = 0; c < n_cols; ++c) {
        if (p[c + 1] < p[c])
            Rcpp::stop("`group_map` is not a valid sparse matrix: its column pointers decrease.");
        for (arma::uword e = p[c]; e < p[c + 1]; ++e) {
            // Within a column the row indices must rise strictly, so duplicates stop too: p = {0,
            // 2} with i = {3, 3} fails on the second entry.
            if (i[e] >= n_rows || (e > p[c] && i[e] <= i[e - 1]))
                Rcpp::stop("`group_map` is not a valid sparse matrix: its row indices are out of range or out of order.");
        }
    }
}

// A group past the end of num_levels, or with a count of zero or less, is treated as numeric.
bool is_categorical_group(const arma::Col<int>& num_levels, arma::uword g) {
    return g < num_levels.n_elem && num_levels[g] > 0;
}

// A numeric rule reads the column of X its group map draws, so every such
// column must exist.
void check_numeric_groups(const arma::sp_mat& group_map, const arma::Col<int>& num_levels,
                          arma::uword p) {
    // The rows of group_map index columns of X: a non-zero at row 4 of group g names column 5
    // (counting from 1) of X in the error message.
    for (arma::uword g = 0; g < group_map.n_cols; ++g) {
        if (is_categorical_group(num_levels, g)) continue;
        if (p == 0)
            Rcpp::stop("`group_map` has a numeric group, but `X` has no columns.");
        for (auto it = group_map.begin_col(g); it != group_map.end_col(g); ++it)
            if (it.row() >= p)
                Rcpp::stop("`group_map` names column %d of `X`, which has only %d columns.",
                           static_cast<int>(it.row()) + 1, static_cast<int>(p));
    }
}

// Level sets are bit words held by every categorical rule: a million levels
// already make each rule 125 kB, and counts near the int limit overflow.
constexpr int kMaxLevels = 1 << 20;

// A categorical rule tests a code's bit in its level words; a code at or
// above the group's level count would test a bit beyond them.
void check_categorical_groups(const FitArgs& a, arma::uword G) {
    for (arma::uword g = 0; g < G; ++g) {
        if (!is_categorical_group(a.num_levels, g)) continue;
        const int L = a.num_levels[g];
        if (L > kMaxLevels)
            Rcpp::stop("`num_levels` gives group %d %d levels; a categorical predictor may have at most %d.",
                       static_cast<int>(g) + 1, L, kMaxLevels);
        // A categorical group with no cat_column entry still has its level count checked, but no
        // data column is read for it.
        if (g >= a.cat_column.n_elem) continue;
        const int c = a.cat_column[g];
        if (c < 0 || static_cast<arma::uword>(c) >= a.Xcat.n_cols)
            Rcpp::stop("`cat_column` names column %d of `Xcat`, which has %d columns.", c + 1,
                       static_cast<int>(a.Xcat.n_cols));
        if (a.Xcat.n_rows != a.X.n_rows)
            Rcpp::stop("`Xcat` must have one row per row of `X`.");
        for (arma::uword r = 0; r < a.Xcat.n_rows; ++r) {
            // Negative codes pass this test, since they mark missing values. With L = 3, codes 0,
            // 1 and 2 pass and 3 stops the fit.
            if (a.Xcat(r, c) >= L)
                Rcpp::stop("column %d of `Xcat` holds level code %d, but its group has only %d levels (codes 0 to %d).",
                           c + 1, a.Xcat(r, c), L, L - 1);
        }
    }
}

// Sets one flag per column of Xcat when any code in that column is negative; every tree receives
// the result through cat_has_na.
arma::Col<unsigned> columns_with_missing(const arma::Mat<int>& Xcat) {
    arma::Col<unsigned> flags(Xcat.n_cols, arma::fill::zeros);
    for (arma::uword c = 0; c < Xcat.n_cols; ++c)
        flags[c] = arma::any(Xcat.col(c) < 0) ? 1u : 0u;
    return flags;
}

// `center = "estimate"` needs exact leaf targets for every coded coefficient.
void check_centring(const Family& family, const Rcpp::List& spec) {
    // coding_not_exact returns a negative value when every coded coefficient is exact; otherwise
    // it returns the index used to name the one that is not.
    const int c = family.coding_not_exact();
    if (c < 0) return;
    std::string who = "this family's";
    if (has_key(spec, "vc_labels") && !Rf_isNull(spec["vc_labels"])) {
        const auto labels = Rcpp::as<std::vector<std::string>>(spec["vc_labels"]);
        // The label is used only when vc_labels is long enough to hold index c; otherwise the
        // generic wording stays.
        if (static_cast<int>(labels.size()) > c) who = "`" + labels[c] + "`'s";
    }
    Rcpp::stop("`center = \"estimate\"` needs a family whose leaf target is quadratic in the additive predictor, and %s is not. Use a fixed `center` there.",
               who);
}

// The augmented family replaces the plain one only when augmented_family returns one, and
// settings.augmented records this; the centring check then runs on whichever family was kept.
void build_family_for_fit(const FitArgs& a, FitState& fit) {
    fit.family = make_family(a.family, a.link, a.y, a.w, a.spec, a.basis);
    if (has_key(a.control, "augment")) {
        const auto augment = Rcpp::as<std::vector<std::string>>(a.control["augment"]);
        if (!augment.empty()) {
            std::unique_ptr<Family> aug =
                augmented_family(a.family, a.link, a.y, a.w, a.spec, augment, a.basis);
            if (aug) {
                fit.family = std::move(aug);
                fit.settings.augmented = true;
            }
        }
    }
    check_centring(*fit.family, a.spec);
}

void read_tree_counts(const Rcpp::List& control, FitState& fit) {
    fit.num_trees = required<std::vector<int>>(control, "num_trees");
    if (static_cast<int>(fit.num_trees.size()) != fit.K)
        Rcpp::stop("`control$num_trees` must have one value per additive predictor (%d).", fit.K);
    for (int t : fit.num_trees)
        if (t < 0) Rcpp::stop("`control$num_trees` must not be negative.");
    // Pinned predictors are the last num_pinned ones, indices K_free up to K-1.
    fit.K_free = fit.K - fit.family->num_pinned();
    fit.tree_offsets.assign(fit.K + 1, 0);
    // Prefix sums of the counts: trees {50, 20, 10} give offsets {0, 50, 70, 80}, so forest k's
    // trees occupy offsets[k] up to offsets[k+1]-1.
    for (int k = 0; k < fit.K; ++k) fit.tree_offsets[k + 1] = fit.tree_offsets[k] + fit.num_trees[k];
}

void read_loop_settings(const Rcpp::List& control, FitState& fit) {
    LoopSettings& s = fit.settings;
    s.share_sparsity = optional<bool>(control, "share_sparsity", false);
    s.share_forests = optional<bool>(control, "share_forests", false);
    s.num_burn = required<int>(control, "num_burn");
    s.num_thin = required<int>(control, "num_thin");
    s.num_draws = required<int>(control, "num_draws");
    s.num_print = required<int>(control, "num_print");
    s.verbose = required<bool>(control, "verbose");
    s.keep_trees = optional<bool>(control, "keep_trees", true);
    if (has_key(control, "progress")) {
        SEXP progress = control["progress"];
        // A progress entry that is not a function is ignored; progress_ticks defaults to 0, which
        // leaves the callback unused.
        if (Rf_isFunction(progress)) {
            s.progress = progress;
            s.progress_ticks = optional<int>(control, "progress_ticks", 0);
        }
    }
    s.soft = required<bool>(control, "soft");
    s.gate = required<int>(control, "gate");
    s.sigma_mu = required<arma::vec>(control, "sigma_mu");
    if (static_cast<int>(s.sigma_mu.n_elem) != fit.K)
        Rcpp::stop("`control$sigma_mu` must have one value per additive predictor (%d).", fit.K);
    const double ramp = required<double>(control, "sigma_mu_ramp");
    // The ramp covers floor(num_burn * sigma_mu_ramp) warm-up sweeps, e.g. 1000 sweeps at 0.2 give
    // 200.
    s.ramp = truncate_to_int(std::floor(s.num_burn * ramp));
}

void build_forest(const Rcpp::List& control, const arma::sp_mat& group_map,
                  const arma::mat& split_prior, const arma::mat& split_mask, int k,
                  FitState& fit) {
    const LoopSettings& s = fit.settings;
    // Pinned forests never split and keep their leaf scale.
    const bool free_forest = k < fit.K_free;
    HypersSettings h;
    // bandwidth_every is read as a double and truncated, so 2.9 becomes 2.
    h.bandwidth_every = truncate_to_int(forest_double(control, "bandwidth_every", k));
    h.update_bandwidth = forest_bool(control, "update_bandwidth", k);
    h.bandwidth_with_leaves = optional<bool>(control, "bandwidth_with_leaves", false);
    h.joint_leaves = optional<bool>(control, "joint_leaves", false);
    h.scale_bandwidths = optional<bool>(control, "scale_bandwidths", false);
    h.change_any_node = optional<bool>(control, "change_any_node", false);
    h.bandwidth = forest_double(control, "bandwidth", k);
    h.update_alpha = forest_bool(control, "update_alpha", k);
    h.update_s = forest_bool(control, "update_s", k);
    // The flag is also recorded in settings.update_sigma_mu, which the warm-up ramp switches off
    // and later restores from.
    h.update_sigma_mu = free_forest && forest_bool(control, "update_sigma_mu", k);
    h.alpha_shape_2 = forest_double(control, "alpha_shape_2", k);
    h.alpha_shape_1 = forest_double(control, "alpha_shape_1", k);
    h.alpha_scale = forest_double(control, "alpha_scale", k);
    h.alpha = forest_double(control, "alpha", k);
    h.beta = forest_double(control, "beta", k);
    h.gamma = free_forest ? forest_double(control, "gamma", k) : 0.0;
    h.sigma_mu = s.sigma_mu[k];
    // sigma_mu_df is set only when control names it; otherwise HypersSettings keeps its own value.
    if (has_key(control, "sigma_mu_df")) h.sigma_mu_df = forest_double(control, "sigma_mu_df", k);
    h.soft = s.soft;
    h.gate = s.gate;
    // An empty split_prior or split_mask leaves that setting untouched for every forest.
    if (split_prior.n_cols) h.split_prior = split_prior.col(k);
    if (split_mask.n_cols) h.split_mask = split_mask.col(k);
    // Each Hypers sits behind a unique_ptr, so the address every tree keeps stays fixed while the
    // vector grows.
    fit.hypers.push_back(std::make_unique<Hypers>(group_map, h));
    // Pushed in forest order, so build_forest must run for k = 0, 1, ..., K-1 for this vector and
    // hypers to line up with k.
    fit.settings.update_sigma_mu.push_back(h.update_sigma_mu);

    std::vector<Tree*>& forest = fit.forests.trees[k];
    for (int t = 0; t < fit.num_trees[k]; ++t)
        forest.push_back(new Tree(fit.hypers[k].get(), fit.X, fit.has_na, fit.Xcat,
                                  fit.cat_column, fit.num_levels, &fit.cat_has_na));
}

void check_shared_sparsity(FitState& fit) {
    LoopSettings& s = fit.settings;
    if (!s.share_sparsity) return;
    // With a single predictor there is nothing to share, so the setting is turned off without an
    // error.
    if (fit.K <= 1) {
        s.share_sparsity = false;
        return;
    }
    // r is the first forest that updates its sparsity; forests that do not are left out of the
    // comparison, and if none do, nothing is checked.
    int r = -1;
    for (int k = 0; k < fit.K; ++k) {
        if (!fit.hypers[k]->update_s) continue;
        if (r < 0) {
            r = k;
        } else if (!fit.hypers[r]->same_allowed(*fit.hypers[k])) {
            Rcpp::stop("`share_sparsity` needs the forests that share to be able to split on the same predictors, and forest %d cannot split on what forest %d can. Give every additive predictor the same formula, or leave `share_sparsity` off.",
                       k + 1, r + 1);
        }
    }
}

bool same_double(double a, double b) { return a == b; }  // NaN differs from everything

void check_shared_forests(FitState& fit) {
    LoopSettings& s = fit.settings;
    if (!s.share_forests) return;
    // Sharing needs at least two free forests; pinned forests never take part.
    if (fit.K_free < 2) {
        s.share_forests = false;
        return;
    }
    const Hypers& h0 = *fit.hypers[0];
    // Each free forest is compared with forest 0, and the messages name that forest as 1.
    for (int j = 1; j < fit.K_free; ++j) {
        const Hypers& hj = *fit.hypers[j];
        if (!h0.same_allowed(hj))
            Rcpp::stop("`share_forests` needs every forest to be able to split on the same predictors, and forest %d cannot split on what forest %d can. Give every additive predictor the same formula, or leave `share_forests` off.",
                       j + 1, 1);
        if (fit.num_trees[j] != fit.num_trees[0])
            Rcpp::stop("`share_forests` needs every forest to have the same number of trees, because the trees are shared, but forest %d has %d and forest %d has %d.",
                       j + 1, fit.num_trees[j], 1, fit.num_trees[0]);
        if (!same_double(hj.gamma, h0.gamma) || !same_double(hj.beta, h0.beta))
            Rcpp::stop("`share_forests` needs every forest to have the same `gamma` and `beta`, because one topology has one prior over its shape, but forest %d and forest %d differ.",
                       j + 1, 1);
        if (hj.update_s != h0.update_s)
            Rcpp::stop("`share_forests` needs every forest to have the same `sparsity` setting, because one topology draws its rules from one set of splitting proportions, but forest %d and forest %d differ.",
                       j + 1, 1);
        if (!same_double(hj.bandwidth, h0.bandwidth) || hj.update_bandwidth != h0.update_bandwidth ||
            hj.bandwidth_every != h0.bandwidth_every)
            Rcpp::stop("`share_forests` needs every forest to have the same `bandwidth` settings, because a gate's width decides how the shared support divides, but forest %d and forest %d differ.",
                       j + 1, 1);
    }
    // Shared forests take their sparsity together, so share_sparsity is turned off, and the free
    // forests 0 to K_free-1 are listed in fit.shared for the joint update.
    s.share_sparsity = false;
    for (int k = 0; k < fit.K_free; ++k) fit.shared.push_back(k);
}

void build_context(const FitArgs& a, FitState& fit) {
    // The offset becomes the fit's starting predictors and has to be in fit.eta before the context
    // is built over it.
    fit.eta = a.offset;
    EvalSwitches switches;
    switches.block_eval = optional<bool>(a.control, "block_eval", false);
    switches.exact_quadratic = optional<bool>(a.control, "exact_quadratic", true);
    switches.generic_accumulate = optional<bool>(a.control, "generic_accumulate", false);
    fit.context = std::make_unique<Context>(*fit.family, fit.eta, switches);
}

void build_random_effects(const FitArgs& a, FitState& fit) {
    arma::Col<int> vc_column;
    // vc_column is read only when the basis has columns; otherwise it stays empty.
    if (a.basis.n_cols > 0 && has_key(a.spec, "vc_column") && !Rf_isNull(a.spec["vc_column"]))
        vc_column = required<arma::Col<int>>(a.spec, "vc_column");
    // Pinned predictors are scalar parameters: no random intercepts for them
    // (an entry >= 0 skips a predictor).
    if (fit.K_free < fit.K) {
        arma::Col<int> skip(fit.K);
        skip.fill(-1);
        // For K = 3 with K_free = 2 and no vc_column this gives {-1, -1, 0}, so only the pinned
        // third predictor is skipped.
        for (int k = 0; k < fit.K; ++k) {
            if (k >= fit.K_free) skip[k] = 0;
            else if (static_cast<arma::uword>(k) < vc_column.n_elem) skip[k] = vc_column[k];
        }
        vc_column = skip;
    }
    const bool update_tau = required<bool>(a.control, "update_tau");
    // The first forest's sigma_mu and the row count of X are passed on.
    fit.random_effects = make_random_effects(a.ranef_spec, fit.K, fit.settings.sigma_mu[0],
                                             update_tau, fit.X->n_rows, vc_column);
}

}  // namespace

// Rebuilds a sparse matrix from its i, p, x and Dim parts after checking them. A negative extent
// counts as 0, and a Dim with fewer than two entries leaves the missing extent at 0 after a
// warning.
arma::sp_mat sparse_from_parts(const Rcpp::List& parts) {
    const arma::uvec i = Rcpp::as<arma::uvec>(parts["i"]);
    const arma::uvec p = Rcpp::as<arma::uvec>(parts["p"]);
    const arma::vec x = Rcpp::as<arma::vec>(parts["x"]);
    const Rcpp::IntegerVector dim = parts["Dim"];
    arma::uword extent[2] = {0, 0};
    for (int d = 0; d < 2; ++d) {
        if (d < dim.size()) {
            extent[d] = dim[d] > 0 ? static_cast<arma::uword>(dim[d]) : 0;
        } else {
            Rcpp::warning("subscript out of bounds (index %s >= vector size %s)", d,
                          static_cast<int>(dim.size()));
        }
    }
    check_sparse_parts(i, p, x, extent[0], extent[1]);
    return arma::sp_mat(i, p, x, extent[0], extent[1], true);
}

double forest_double(const Rcpp::List& control, const char* key, int k) {
    const arma::vec v = Rcpp::as<arma::vec>(control[key]);
    // A single value applies to every forest; otherwise element k is taken.
    return v.n_elem == 1 ? v(0) : v(k);
}

bool forest_bool(const Rcpp::List& control, const char* key, int k) {
    const Rcpp::LogicalVector v = control[key];
    if (v.size() == 1) return v[0] != 0;  // NA counts as TRUE
    // A vector too short for forest k warns and gives false rather than reading past its end.
    if (k >= v.size()) {
        Rcpp::warning("subscript out of bounds (index %s >= vector size %s)", k,
                      static_cast<int>(v.size()));
        return false;
    }
    return v[k] != 0;
}

arma::mat forest_columns(const Rcpp::List& control, const char* key, int K) {
    // An absent or NULL entry gives an empty matrix, which build_forest reads as having no
    // per-forest column.
    if (!has_key(control, key) || Rf_isNull(control[key])) return arma::mat();
    arma::mat m = Rcpp::as<arma::mat>(control[key]);
    if (static_cast<int>(m.n_cols) != K)
        Rcpp::stop("`control$%s` must have one column per forest (%d).", key, K);
    return m;
}

void read_fit_inputs(const FitArgs& a, FitState& fit) {
    // Only pointers to the caller's data are stored, so the arguments must outlive every use of
    // fit, the chain included.
    fit.X = &a.X;
    fit.has_na = &a.has_na;
    fit.Xcat = &a.Xcat;
    fit.cat_column = &a.cat_column;
    fit.num_levels = &a.num_levels;

    const arma::sp_mat group_map = sparse_from_parts(a.group_map);
    check_numeric_groups(group_map, a.num_levels, a.X.n_cols);
    fit.num_groups = group_map.n_cols;
    if (a.has_na.n_elem != a.X.n_cols)
        Rcpp::stop("`has_na` must have one value per column of `X`.");
    // Families index the response and weights by the rows of `X`.
    if (a.y.n_elem != a.X.n_rows || a.w.n_elem != a.X.n_rows)
        Rcpp::stop("`y` and `w` must have one value per row of `X` (%d).",
                   static_cast<int>(a.X.n_rows));
    // The family comes first: it fixes K and the pinned count that every later step reads.
    build_family_for_fit(a, fit);

    fit.K = fit.family->num_predictors;
    if (static_cast<int>(a.offset.n_rows) != fit.K || a.offset.n_cols != a.X.n_rows)
        Rcpp::stop("`offset` must be a %d by %d matrix.", fit.K, static_cast<int>(a.X.n_rows));
    read_tree_counts(a.control, fit);
    read_loop_settings(a.control, fit);
    // A negative num_draws is passed as 0.
    check_fit_size({static_cast<double>(a.X.n_rows), static_cast<double>(group_map.n_cols),
                    static_cast<double>(std::max(fit.settings.num_draws, 0)), fit.K_free,
                    fit.settings.soft, fit.num_trees});
    const arma::mat split_prior = forest_columns(a.control, "split_prior", fit.K);
    const arma::mat split_mask = forest_columns(a.control, "split_mask", fit.K);

    fit.cat_has_na = columns_with_missing(a.Xcat);
    // Runs before any tree is built, so no tree is given a code beyond its group's levels.
    check_categorical_groups(a, group_map.n_cols);

    fit.forests.trees.resize(fit.K);
    for (int k = 0; k < fit.K; ++k) build_forest(a.control, group_map, split_prior, split_mask, k, fit);
    // Both checks compare the Hypers just built, so they must follow the forest loop; shared
    // forests switch off shared sparsity, and that check runs last.
    check_shared_sparsity(fit);
    check_shared_forests(fit);

    build_context(a, fit);
    fit.aux_names = fit.family->aux_names();
    // Random effects read sigma_mu from the loop settings and the pinned count, both set above.
    build_random_effects(a, fit);
    allocate_draws(fit);
}

}  // namespace sylvanix
