/*
 * Wraps an inner family so that several coefficient forests feed its predictors, each multiplied
 * by a basis value. Optionally, basis columns coded by level carry scores that are resampled in
 * update_aux. varying_spec reads the specification list, wrap_varying validates it and builds the
 * wrapper. Every evaluation maps wrapper rows to inner rows in mutable scratch buffers, calls the
 * inner family with the same observation indices, and rescales its results. update_aux resamples
 * the level scores first, then updates the inner family on the remapped predictors, then refreshes
 * eta_free.
 */
#include "families/varying.h"

#include "families/concrete.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

namespace {

// Dividing a standard normal quantile by sqrt(2) gives the matching quantile of N(0, 1/2).
const double kSqrt2 = 1.4142135623730951;

// A key only counts when it is present and not NULL.
bool has_value(const Rcpp::List& spec, const char* key) {
    return spec.containsElementNamed(key) && !Rf_isNull(spec[key]);
}

// Varying-coefficient wrapper around an inner family. Coefficient j's forest
// eta_j enters inner predictor q_j multiplied by x_ij (basis column c_j, or 1
// when c_j < 0):
//   theta_q(i) = sum over j with q_j = q of x_ij * eta_j(i).
// By the chain rule the score of eta_j is x_ij * s and its information
// x_ij^2 * h, with (s, h) the inner family's for theta_{q_j}; an inner
// log-likelihood quadratic in theta is quadratic in each eta_j, so exact leaf
// targets stay exact.
//
// A coded column holds, for observation i, the score of its level. With
// everything else fixed, theta_t = rest + score_l * eta_j*(i) for the
// observations of level l, so a log-likelihood quadratic in theta_t is
// quadratic in score_l: with G and H its score and information at the current
// score s0 and the prior N(0, 1/2) (precision 2), the conditional is normal
// with precision H + 2 and mean (H * s0 + G) / (H + 2).
//
// Every block operation maps the listed rows into one buffer of inner rows
// and makes one inner call; node multipliers and basis values are folded into
// one multiplier per row, so the inner family's own block loops do the sums.
class VaryingCoefficientFamily : public Family {
public:
    VaryingCoefficientFamily(std::unique_ptr<Family> inner_family,
                             const VaryingSpec& spec);

    // The inner family gets the same observation index, so it reads its own response and weight.
    double logdens_unit(int i, const double* row) const override {
        map_row(i, row, inner_row.data());
        return inner->logdens_unit(i, inner_row.data());
    }
    // The normalising constants do not involve the predictors, so the wrapper passes them through.
    double log_norm_const(int i) const override {
        return inner->log_norm_const(i);
    }
    double logdens_extra_total() const override {
        return inner->logdens_extra_total();
    }
    arma::vec compute_eta_free() const override { return inner->eta_free; }
    double dlogdens_unit(int i, const double* row, int j) const override {
        check_coefficient(j);
        map_row(i, row, inner_row.data());
        // Chain rule: theta moves by x_ij per unit of eta_j.
        return x_of(j, i) * inner->dlogdens_unit(i, inner_row.data(), param[j]);
    }
    double info_unit(int i, const double* row, int j) const override {
        check_coefficient(j);
        map_row(i, row, inner_row.data());
        const double x = x_of(j, i);
        return x * x * inner->info_unit(i, inner_row.data(), param[j]);
    }
    void score_info_unit(int i, const double* row, int j, double* score,
                         double* info) const override {
        check_coefficient(j);
        map_row(i, row, inner_row.data());
        double s, h;
        inner->score_info_unit(i, inner_row.data(), param[j], &s, &h);
        const double x = x_of(j, i);
        *score = x * s;
        *info = x * x * h;
    }

    void update_aux(const arma::mat& eta) override;
    void before_forest(int j, const arma::mat& eta) override {
        check_coefficient(j);
        // Counts this call on the inner family, since it arrives through the wrapper rather than
        // from the driver.
        inner->forest_calls += 1;
        // The inner family sees its own predictor index and the mapped predictor matrix.
        inner->before_forest(param[j], map_matrix(eta));
    }
    bool sweep_delivered() override {
        // The inner call runs first so it is never skipped by && short-circuiting when the base
        // result is false.
        const bool inner_ok = inner->sweep_delivered();
        return Family::sweep_delivered() && inner_ok;
    }
    // check_varying_spec requires the pinned predictors to pass through as the last coefficients,
    // so the count carries over unchanged.
    int num_pinned() const override { return inner->num_pinned(); }

    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override {
        return with_scores(inner->aux_values());
    }
    void set_aux(const arma::vec& v) override {
        // Only inner parameters are set from v; the level scores are not read back from it.
        inner->set_aux(v);
        refresh_eta_free();
    }

    int target_form(int j) const override {
        check_coefficient(j);
        // Only inner form 1 survives the multiplier; any other inner form is reported as 0.
        return inner->target_form(param[j]) == 1 ? 1 : 0;
    }
    bool coding_is_exact() const override { return coding_not_exact() < 0; }
    int coding_not_exact() const override;
    bool wants_block() const override { return inner->wants_block(); }

    void logdens_block(const int* idx, int m, const double* rows,
                       double* out) const override {
        pack_rows(idx, m, rows);
        // Inner rows are packed in the order of idx, so the inner block loop pairs each row with
        // its own observation.
        inner->logdens_block(idx, m, inner_rows.data(), out);
    }
    void score_info_block(const int* idx, int m, const double* rows, int j,
                          double* score, double* info) const override;
    void accumulate1(const int* idx, const double* x, int m,
                     const double* rows, int j, double* ll, double* g,
                     double* h) const override;
    void accumulate2(const int* idx, const double* x1, const double* x2,
                     int m, const double* rows, int j, double* ll, double g[2],
                     double H[3]) const override;
    void accumulate1_at(const int* idx, const double* x, int m,
                        const arma::mat& eta, int j, double delta, double* ll,
                        double* g, double* h) const override;
    void accumulate1_from(const int* idx, const double* x, int m,
                          const arma::mat& eta, const double* base,
                          double delta, int j, double* ll, double* g,
                          double* h) const override;
    void accumulate2_from(const int* idx, const double* x1, const double* x2,
                          int m, const arma::mat& eta, const double* base,
                          double a, double b, int j, double* ll, double g[2],
                          double H[3]) const override;

    arma::vec report_shift(const arma::mat& eta) const override;
    arma::vec mixture_flat() const override { return inner->mixture_flat(); }
    arma::vec aux_values_shifted(const arma::vec& c) const override;
    double reported_loglik(const arma::mat& eta) const override {
        return inner->reported_loglik(map_matrix(eta));
    }

private:
    std::unique_ptr<Family> inner;
    // Number of inner predictors, K.
    int num_inner;
    int num_columns;  // P
    // The basis by observation: row i holds its P values (coded columns the
    // current level scores) and then a 1, the multiplier of unmultiplied
    // coefficients, so that every coefficient reads its multiplier the same way.
    std::vector<double> xrows;
    // Level code per observation and basis column; negative means no level.
    arma::Mat<int> coding;
    // Levels per basis column; below 1 marks an ordinary numeric column.
    arma::Col<int> coding_levels;
    std::vector<std::string> coding_names;
    // Inner predictor fed by each coefficient.
    std::vector<int> param;
    // Basis column multiplying each coefficient; negative means unmultiplied.
    std::vector<int> column;
    // Per coefficient: the position of its multiplier within a basis row.
    std::vector<int> xcol;
    // Current level scores per coded column, and a single 0 for uncoded columns.
    std::vector<std::vector<double>> codes;
    // Per coded column: the first coefficient it multiplies.
    std::vector<int> coded_user;
    bool any_coded;

    // Working storage written behind const operations.
    mutable std::vector<double> inner_row;
    mutable std::vector<double> inner_rows;
    mutable std::vector<double> mult1, mult2;
    // Returned by reference from map_matrix and overwritten by its next call.
    mutable arma::mat mapped;
    // Per-level sums of gradient and information, refilled for each coded column in
    // update_level_scores.
    std::vector<double> score_g, score_h;

    const double* xrow(int i) const {
        if (i < 0 || i >= num_obs) block_sums::stop_out_of_bounds();
        // Each observation occupies P + 1 entries: its basis values, then the constant 1.
        return xrows.data() + static_cast<std::size_t>(i) * (num_columns + 1);
    }
    double x_of(int j, int i) const { return xrow(i)[xcol[j]]; }
    void check_coefficient(int j) const {
        if (j < 0 || j >= num_predictors) block_sums::stop_out_of_bounds();
    }
    // theta of observation i from its coefficients.
    void map_row(int i, const double* row, double* out) const {
        const double* x = xrow(i);
        const int* c = xcol.data();
        const int M = num_predictors;
        // With one inner predictor every coefficient feeds predictor 0, so param is not consulted.
        if (num_inner == 1) {
            double t = 0.0;
            for (int j = 0; j < M; ++j) t += x[c[j]] * row[j];
            out[0] = t;
            return;
        }
        const int* q = param.data();
        // The output is cleared first because several coefficients may add into the same inner
        // predictor.
        std::fill(out, out + num_inner, 0.0);
        for (int j = 0; j < M; ++j) out[q[j]] += x[c[j]] * row[j];
    }
    const arma::mat& map_matrix(const arma::mat& eta) const;
    void pack_rows(const int* idx, int m, const double* rows) const;
    template <class Value>
    void pack_from_matrix(const int* idx, int m, const arma::mat& eta, int j,
                          Value value) const;
    const double* combined(const int* idx, int m, const double* x, int j,
                           std::vector<double>& out) const;
    void set_basis_column(int c);
    void update_level_scores(const arma::mat& eta);
    arma::vec with_scores(const arma::vec& inner_values) const;
};

VaryingCoefficientFamily::VaryingCoefficientFamily(
    std::unique_ptr<Family> inner_family, const VaryingSpec& spec)
    : Family(inner_family->y, inner_family->w,
             static_cast<int>(spec.param.n_elem)),
      inner(std::move(inner_family)),
      num_inner(inner->num_predictors),
      num_columns(static_cast<int>(spec.basis.n_cols)),
      coding(spec.coding),
      coding_levels(spec.coding_levels),
      coding_names(spec.coding_names),
      param(spec.param.begin(), spec.param.end()),
      column(spec.column.begin(), spec.column.end()),
      any_coded(false),
      inner_row(static_cast<std::size_t>(std::max(num_inner, 0)), 0.0) {
    const int P = num_columns;
    // Every entry starts at 1, so column P holds the multiplier 1 after the basis values are
    // copied in.
    xrows.assign(static_cast<std::size_t>(num_obs) * (P + 1), 1.0);
    for (int i = 0; i < num_obs; ++i) {
        for (int c = 0; c < P; ++c) xrows[static_cast<std::size_t>(i) * (P + 1) + c] = spec.basis(i, c);
    }
    xcol.resize(num_predictors);
    // Unmultiplied coefficients read column P, the constant 1.
    for (int j = 0; j < num_predictors; ++j) xcol[j] = column[j] < 0 ? P : column[j];
    codes.resize(P);
    coded_user.assign(P, -1);
    // Walking backwards leaves each column's lowest-numbered coefficient. The checks allow only
    // one per coded column.
    for (int j = num_predictors - 1; j >= 0; --j) {
        if (column[j] >= 0) coded_user[column[j]] = j;
    }
    for (int c = 0; c < P; ++c) {
        const int g = coding_levels[c];
        if (g < 1) {
            codes[c] = {0.0};
            continue;
        }
        // Scores spread evenly over the prior N(0, 1/2): the normal quantiles
        // of the level mid-points, scaled by 1 / sqrt(2).
        any_coded = true;
        codes[c].resize(g);
        // For g = 2 the mid-points 0.25 and 0.75 give scores of about -0.477 and 0.477.
        for (int l = 0; l < g; ++l) codes[c][l] = R::qnorm((l + 0.5) / g, 0.0, 1.0, 1, 0) / kSqrt2;
        // The coded column's basis values are replaced by the scores of each observation's level.
        set_basis_column(c);
    }
    eta_free = inner->eta_free;
    // The weighted total of the predictor-free terms; an empty eta_free gives 0.
    eta_free_total = eta_free.n_elem > 0 ? arma::dot(eta_free, w) : 0.0;
    double total = 0.0;
    // Sums the inner normalising constants over observations, without weights.
    for (int i = 0; i < num_obs; ++i) total += inner->log_norm_const(i);
    norm_const_total = total;
}

// Coded column c's entries from the current scores (0 without a level).
void VaryingCoefficientFamily::set_basis_column(int c) {
    const std::size_t stride = num_columns + 1;
    for (int i = 0; i < num_obs; ++i) {
        const int l = coding(i, c);
        // An observation without a level gets 0, so the coefficient drops out for it.
        xrows[i * stride + c] = l < 0 ? 0.0 : codes[c][l];
    }
}

const arma::mat& VaryingCoefficientFamily::map_matrix(const arma::mat& eta) const {
    // eta must have one row per coefficient and may hold fewer columns than observations; column i
    // is mapped as observation i.
    if (eta.n_rows != static_cast<arma::uword>(num_predictors) ||
        eta.n_cols > static_cast<arma::uword>(num_obs)) {
        block_sums::stop_out_of_bounds();
    }
    mapped.set_size(num_inner, eta.n_cols);
    for (arma::uword i = 0; i < eta.n_cols; ++i) {
        map_row(static_cast<int>(i), eta.colptr(i), mapped.colptr(i));
    }
    return mapped;
}

void VaryingCoefficientFamily::pack_rows(const int* idx, int m,
                                         const double* rows) const {
    // An empty node leaves the buffer as it was.
    if (m <= 0) return;
    // Row r of rows holds the coefficients of observation idx[r].
    inner_rows.resize(static_cast<std::size_t>(m) * num_inner);
    for (int r = 0; r < m; ++r) {
        map_row(idx[r], rows + static_cast<std::size_t>(r) * num_predictors,
                inner_rows.data() + static_cast<std::size_t>(r) * num_inner);
    }
}

// Inner rows of the listed observations of eta with coefficient j set to
// value(r, column); the wrapper row is built in the scratch row first so
// that the numbers are those of mapping the modified row.
template <class Value>
void VaryingCoefficientFamily::pack_from_matrix(const int* idx, int m,
                                                const arma::mat& eta, int j,
                                                Value value) const {
    check_coefficient(j);
    if (eta.n_rows != static_cast<arma::uword>(num_predictors)) {
        block_sums::stop_out_of_bounds();
    }
    inner_rows.resize(static_cast<std::size_t>(m) * num_inner);
    // The wrapper row is assembled in scratch_row, so eta itself is never modified.
    double* row = scratch_row.data();
    const int M = num_predictors;
    for (int r = 0; r < m; ++r) {
        const int i = idx[r];
        if (i < 0 || static_cast<arma::uword>(i) >= eta.n_cols) {
            block_sums::stop_out_of_bounds();
        }
        const double* col = eta.colptr(i);
        for (int k = 0; k < M; ++k) row[k] = col[k];
        // Only coefficient j takes the trial value; the others keep their current values from eta.
        row[j] = value(r, col);
        map_row(i, row, inner_rows.data() + static_cast<std::size_t>(r) * num_inner);
    }
}

// The node's multipliers times coefficient j's basis values, or the node's
// own multipliers when j's multiplier is 1. Rows must be packed first (that
// checks the indices).
const double* VaryingCoefficientFamily::combined(const int* idx, int m,
                                                 const double* x, int j,
                                                 std::vector<double>& out) const {
    // An unmultiplied coefficient moves theta exactly as the node multipliers say, so x (possibly
    // null) is passed as it is.
    if (column[j] < 0) return x;
    out.resize(m);
    const std::size_t stride = num_columns + 1;
    // b points at coefficient j's basis column in the first observation; each later observation is
    // one stride further.
    const double* b = xrows.data() + xcol[j];
    for (int r = 0; r < m; ++r) {
        // A null x counts as all ones. For x[r] = 2 and basis 0.5 the inner family sees multiplier
        // 1.
        out[r] = (x == nullptr ? 1.0 : x[r]) * b[static_cast<std::size_t>(idx[r]) * stride];
    }
    return out.data();
}

void VaryingCoefficientFamily::score_info_block(const int* idx, int m,
                                                const double* rows, int j,
                                                double* score,
                                                double* info) const {
    check_coefficient(j);
    pack_rows(idx, m, rows);
    // The inner family returns derivatives with respect to theta; each row is then scaled by x and
    // x^2.
    inner->score_info_block(idx, m, inner_rows.data(), param[j], score, info);
    for (int r = 0; r < m; ++r) {
        const double x = x_of(j, idx[r]);
        score[r] *= x;
        info[r] *= x * x;
    }
}

void VaryingCoefficientFamily::accumulate1(const int* idx, const double* x,
                                           int m, const double* rows, int j,
                                           double* ll, double* g,
                                           double* h) const {
    check_coefficient(j);
    // An empty node returns zeros without calling the inner family.
    if (m <= 0) {
        *ll = *g = *h = 0.0;
        return;
    }
    pack_rows(idx, m, rows);
    inner->accumulate1(idx, combined(idx, m, x, j, mult1), m, inner_rows.data(),
                       param[j], ll, g, h);
}

void VaryingCoefficientFamily::accumulate2(const int* idx, const double* x1,
                                           const double* x2, int m,
                                           const double* rows, int j,
                                           double* ll, double g[2],
                                           double H[3]) const {
    check_coefficient(j);
    // On an empty node only ll is set; g and H keep whatever the caller put there.
    if (m <= 0) {
        *ll = 0.0;
        return;
    }
    pack_rows(idx, m, rows);
    inner->accumulate2(idx, combined(idx, m, x1, j, mult1),
                       combined(idx, m, x2, j, mult2), m, inner_rows.data(),
                       param[j], ll, g, H);
}

void VaryingCoefficientFamily::accumulate1_at(const int* idx, const double* x,
                                              int m, const arma::mat& eta,
                                              int j, double delta, double* ll,
                                              double* g, double* h) const {
    check_coefficient(j);
    if (m <= 0) {
        *ll = *g = *h = 0.0;
        return;
    }
    pack_from_matrix(idx, m, eta, j, [&](int r, const double* col) {
        // Coefficient j is evaluated at its current value plus the node's multiplier times delta.
        return col[j] + (x == nullptr ? 1.0 : x[r]) * delta;
    });
    inner->accumulate1(idx, combined(idx, m, x, j, mult1), m, inner_rows.data(),
                       param[j], ll, g, h);
}

void VaryingCoefficientFamily::accumulate1_from(const int* idx, const double* x,
                                                int m, const arma::mat& eta,
                                                const double* base, double delta,
                                                int j, double* ll, double* g,
                                                double* h) const {
    check_coefficient(j);
    if (m <= 0) {
        *ll = *g = *h = 0.0;
        return;
    }
    pack_from_matrix(idx, m, eta, j, [&](int r, const double*) {
        // The step starts from base[r] instead of the current value of coefficient j.
        return base[r] + (x == nullptr ? 1.0 : x[r]) * delta;
    });
    inner->accumulate1(idx, combined(idx, m, x, j, mult1), m, inner_rows.data(),
                       param[j], ll, g, h);
}

void VaryingCoefficientFamily::accumulate2_from(
    const int* idx, const double* x1, const double* x2, int m,
    const arma::mat& eta, const double* base, double a, double b, int j,
    double* ll, double g[2], double H[3]) const {
    check_coefficient(j);
    if (m <= 0) {
        *ll = 0.0;
        return;
    }
    pack_from_matrix(idx, m, eta, j, [&](int r, const double*) {
        // Two directions at once: base plus a along x1 and b along x2.
        return base[r] + a * x1[r] + b * x2[r];
    });
    inner->accumulate2(idx, combined(idx, m, x1, j, mult1),
                       combined(idx, m, x2, j, mult2), m, inner_rows.data(),
                       param[j], ll, g, H);
}

void VaryingCoefficientFamily::update_level_scores(const arma::mat& eta) {
    // Needs a full column of eta and a weight for every observation.
    if (eta.n_rows != static_cast<arma::uword>(num_predictors) ||
        eta.n_cols < static_cast<arma::uword>(num_obs) ||
        w.n_elem < static_cast<arma::uword>(num_obs)) {
        block_sums::stop_out_of_bounds();
    }
    for (int c = 0; c < num_columns; ++c) {
        const int g = coding_levels[c];
        if (g < 1) continue;
        const int j = coded_user[c];
        const int t = param[j];
        score_g.assign(g, 0.0);
        score_h.assign(g, 0.0);
        for (int i = 0; i < num_obs; ++i) {
            const int l = coding(i, c);
            const double wi = w[i];
            if (l < 0 || wi == 0.0) continue;
            // Inner rows use the current scores of every coded column, including ones already
            // redrawn in this sweep.
            map_row(i, eta.colptr(i), inner_row.data());
            double s, h;
            inner->score_info_unit(i, inner_row.data(), t, &s, &h);
            const double v = eta(j, i);
            // theta changes by v = eta_j(i) per unit of score, so the clamped weighted information
            // enters times v^2 and the score times v.
            score_h[l] += info_clamp(wi * h) * v * v;
            score_g[l] += v * wi * s;
        }
        for (int l = 0; l < g; ++l) {
            const double prec = score_h[l] + 2.0;
            // A draw from the normal conditional. For H = 2, s0 = 0.5 and G = 1: precision 4, mean
            // 0.5, standard deviation 0.5.
            codes[c][l] = norm_rand() / std::sqrt(prec) +
                          (score_h[l] * codes[c][l] + score_g[l]) / prec;
        }
        // The basis column is rewritten at once, so the next coded column sees the new scores.
        set_basis_column(static_cast<int>(c));
    }
}

void VaryingCoefficientFamily::update_aux(const arma::mat& eta) {
    // Scores are redrawn first so that the inner update and the refresh see predictors mapped with
    // the new basis.
    if (any_coded) update_level_scores(eta);
    inner->aux_calls += 1;
    inner->update_aux(map_matrix(eta));
    refresh_eta_free();
}

std::vector<std::string> VaryingCoefficientFamily::aux_names() const {
    std::vector<std::string> names = inner->aux_names();
    // The score names follow the inner names, in the order with_scores appends the values.
    names.insert(names.end(), coding_names.begin(), coding_names.end());
    return names;
}

arma::vec VaryingCoefficientFamily::with_scores(const arma::vec& inner_values) const {
    // Without score names no scores are appended either, so names and values stay the same length.
    if (coding_names.empty()) return inner_values;
    std::vector<double> out(inner_values.begin(), inner_values.end());
    for (int c = 0; c < num_columns; ++c) {
        if (coding_levels[c] >= 1) out.insert(out.end(), codes[c].begin(), codes[c].end());
    }
    return arma::vec(out);
}

arma::vec VaryingCoefficientFamily::aux_values_shifted(const arma::vec& c) const {
    arma::vec d(num_inner, arma::fill::zeros);
    for (int j = 0; j < num_predictors && j < static_cast<int>(c.n_elem); ++j) {
        // Coefficient shifts add up per inner predictor. Shifts 0.3 and 0.1 on two coefficients of
        // predictor 0 give 0.4.
        d[param[j]] += c[j];
    }
    return with_scores(inner->aux_values_shifted(d));
}

// The first coded column whose coefficient's inner predictor is not exactly
// quadratic names that coefficient.
int VaryingCoefficientFamily::coding_not_exact() const {
    for (int c = 0; c < num_columns; ++c) {
        if (coding_levels[c] < 1) continue;
        const int j = coded_user[c];
        // Returns that coefficient's index; -1 means every coded column is exact.
        if (inner->target_form(param[j]) != 1) return j;
    }
    return -1;
}

// An inner shift goes to the first unmultiplied coefficient of that inner
// predictor; without one it cannot be expressed and is dropped.
arma::vec VaryingCoefficientFamily::report_shift(const arma::mat& eta) const {
    const arma::vec inner_shift = inner->report_shift(map_matrix(eta));
    arma::vec out(num_predictors, arma::fill::zeros);
    // Coefficients multiplied by a basis value cannot absorb a constant shift, so only one with a
    // negative column qualifies.
    for (int q = 0; q < num_inner && q < static_cast<int>(inner_shift.n_elem); ++q) {
        if (inner_shift[q] == 0.0) continue;
        for (int j = 0; j < num_predictors; ++j) {
            if (param[j] == q && column[j] < 0) {
                out[j] = inner_shift[q];
                break;
            }
        }
    }
    return out;
}

// ---- Checks of the specification -------------------------------------------

void check_varying_spec(const Family& inner, const VaryingSpec& s) {
    const int n = inner.num_obs;
    const int P = static_cast<int>(s.basis.n_cols);
    const int M = static_cast<int>(s.param.n_elem);
    const int K = inner.num_predictors;
    // One basis row per observation.
    if (static_cast<int>(s.basis.n_rows) != n) {
        Rcpp::stop("the varying-coefficient basis has %d rows and the response has %d.",
                   static_cast<int>(s.basis.n_rows), n);
    }
    if (M < 1) Rcpp::stop("`vc_param` must name at least one coefficient.");
    if (static_cast<int>(s.column.n_elem) != M) {
        Rcpp::stop("`vc_column` must have one entry per coefficient (%d), like `vc_param`.", M);
    }
    if (static_cast<int>(s.coding.n_rows) != n || static_cast<int>(s.coding.n_cols) != P ||
        static_cast<int>(s.coding_levels.n_elem) != P) {
        Rcpp::stop("`vc_coding` must be a %d by %d matrix and `vc_coding_levels` have %d entries, one per basis column.",
                   n, P, P);
    }
    std::vector<int> users(P, 0);
    for (int j = 0; j < M; ++j) {
        if (s.param[j] < 0 || s.param[j] >= K) {
            Rcpp::stop("`vc_param` entry %d is %d, but the family's additive predictors are numbered 0 to %d.",
                       j + 1, s.param[j], K - 1);
        }
        // Negative columns are allowed and mean unmultiplied; only the upper end is checked.
        if (s.column[j] >= P) {
            Rcpp::stop("`vc_column` entry %d is %d, but the basis has %d columns (numbered from 0).",
                       j + 1, s.column[j], P);
        }
        // Counts the coefficients using each column, for the one-user rule on coded columns.
        if (s.column[j] >= 0) users[s.column[j]] += 1;
    }
    int num_scores = 0;
    for (int c = 0; c < P; ++c) {
        const int g = s.coding_levels[c];
        if (g < 1) {
            for (int i = 0; i < n; ++i) {
                // Only ordinary columns need finite basis values; the values of coded columns are
                // replaced by scores.
                if (!std::isfinite(s.basis(i, c))) {
                    Rcpp::stop("the varying-coefficient basis has a missing or infinite value in row %d of column %d.",
                               i + 1, c + 1);
                }
            }
            continue;
        }
        // Each score's conditional is exact only through a single coefficient.
        if (users[c] != 1) {
            Rcpp::stop("coded column %d of the varying-coefficient basis must multiply exactly one coefficient; it multiplies %d.",
                       c + 1, users[c]);
        }
        for (int i = 0; i < n; ++i) {
            // Negative codes mean no level and pass; only codes at or above the level count are
            // rejected.
            if (s.coding(i, c) >= g) {
                Rcpp::stop("coded column %d of the varying-coefficient basis has level code %d in row %d, but only %d levels (codes 0 to %d).",
                           c + 1, s.coding(i, c), i + 1, g, g - 1);
            }
        }
        num_scores += g;
    }
    if (!s.coding_names.empty() && static_cast<int>(s.coding_names.size()) != num_scores) {
        Rcpp::stop("`vc_coding_names` must name every level score (%d), or be empty.",
                   num_scores);
    }
    // The driver pins the last coefficients; they must be the inner family's
    // pinned predictors, unmultiplied, and nothing else may feed those.
    const int A = inner.num_pinned();
    for (int j = 0; j < M; ++j) {
        // With K = 3, A = 1 and M = 4, coefficient 3 must feed predictor 2 unmultiplied, and
        // coefficients 0 to 2 must feed predictors 0 or 1.
        const bool pinned_coef = j >= M - A;
        const bool pinned_param = s.param[j] >= K - A;
        const bool passes = pinned_coef && s.param[j] == K - A + (j - (M - A)) &&
                            s.column[j] < 0;
        if (pinned_coef != pinned_param || (pinned_coef && !passes)) {
            Rcpp::stop("the varying-coefficient wrapper must pass the family's %d pinned predictor(s) through unchanged, as its last coefficients.",
                       A);
        }
    }
}

}  // namespace

VaryingSpec varying_spec(const Rcpp::List& spec, const arma::mat& basis) {
    VaryingSpec s;
    const arma::uword n = basis.n_rows, P = basis.n_cols;
    s.basis = basis;
    s.coding = arma::Mat<int>(n, P);
    // By default no observation has a level and no column is coded.
    s.coding.fill(-1);
    s.coding_levels = arma::Col<int>(P, arma::fill::zeros);
    if (has_value(spec, "vc_coding")) {
        // When vc_coding is given, the level counts and names are read alongside it.
        s.coding = Rcpp::as<arma::Mat<int>>(spec["vc_coding"]);
        s.coding_levels = Rcpp::as<arma::Col<int>>(spec["vc_coding_levels"]);
        s.coding_names = Rcpp::as<std::vector<std::string>>(spec["vc_coding_names"]);
    }
    if (has_value(spec, "vc_param")) {
        s.param = Rcpp::as<arma::Col<int>>(spec["vc_param"]);
        s.column = Rcpp::as<arma::Col<int>>(spec["vc_column"]);
    } else {
        // By default there are P + 1 coefficients, all feeding predictor 0: the first
        // unmultiplied, coefficient j multiplied by basis column j - 1. For P = 2 the columns are
        // -1, 0, 1.
        s.param = arma::Col<int>(P + 1, arma::fill::zeros);
        s.column = arma::Col<int>(P + 1);
        for (arma::uword j = 0; j <= P; ++j) s.column[j] = static_cast<int>(j) - 1;
    }
    return s;
}

std::unique_ptr<Family> wrap_varying(std::unique_ptr<Family> inner,
                                     const VaryingSpec& spec) {
    // Validation comes first, so the constructor can index columns, levels and predictors without
    // further checks.
    check_varying_spec(*inner, spec);
    return std::make_unique<VaryingCoefficientFamily>(std::move(inner), spec);
}

}  // namespace sylvanix
