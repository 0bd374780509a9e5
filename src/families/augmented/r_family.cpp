/*
 * Evaluates a family whose log density and optional derivatives are R functions. evaluate_rows
 * zeroes a leaf block's outputs and splits it into runs of consecutive rows with identical
 * auxiliary values. make_run gathers each run's non-zero-weight rows into R vectors. logdens_run
 * or score_info_run then calls R once per run and writes weighted results back at those rows'
 * positions. The unit forms build a one-row run instead. The mutable scratch buffers f0_, fp_ and
 * fm_ are shared by all of these and resized per run.
 */
#include "families/augmented/r_family.h"

#include "families/augmented/r_callback.h"
#include "families/concrete.h"

#include <cmath>

namespace sylvanix {

namespace {

const RSource kLogDensity{"log density", "custom_family()"};
// Step of the central differences, used both for predictor columns and for auxiliary values.
const double kStep = 1e-4;

// Whether two rows carry the same auxiliary values (exactly).
bool same_aux(const double* a, const double* b, int A) {
    for (int j = 0; j < A; ++j) {
        // Written as a negated equality so a NaN auxiliary value never matches; a row holding NaN
        // therefore ends a run.
        if (!(a[j] == b[j])) return false;
    }
    return true;
}

std::vector<const char*> arguments(std::vector<const char*> names, int A) {
    // aux is appended only when there are auxiliary values, matching the calls below that pass aux
    // only when num_aux > 0.
    if (A > 0) names.push_back("aux");
    return names;
}

[[noreturn]] void bad_derivatives() {
    Rcpp::stop("the derivatives supplied to custom_family() must return one score and one information value per observation.");
}

// The numeric vector `name` of a derivatives result, of length m.
void read_derivative(SEXP result, const char* name, int m, std::vector<double>& out) {
    Rcpp::RObject v = list_element(result, name);
    // Type and length are checked here, so a malformed derivatives result stops with this message
    // rather than with read_numeric's generic one.
    if ((TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP) || Rf_xlength(v) != m) bad_derivatives();
    out.resize(m);
    read_numeric(v, m, out.data(), {"derivatives", "custom_family()"});
}

}  // namespace

RFamily::RFamily(const arma::vec& y, const arma::vec& w, int P, int A,
                 const std::string& name_, const std::vector<std::string>& labels,
                 SEXP logdens_, SEXP derivatives_)
    : BlockEvaluatedFamily(y, w, P + A),
      logdens(logdens_),
      derivatives(Rf_isFunction(derivatives_) ? derivatives_ : logdens_),
      has_derivatives(Rf_isFunction(derivatives_)),
      name(name_),
      num_tree_predictors(P),
      num_aux(A),
      aux_labels(labels),
      aux(std::max(A, 1), arma::fill::zeros),
      logdens_call_(logdens, "logdens", arguments({"y", "eta"}, A)),
      derivatives_call_(derivatives, "derivatives", arguments({"y", "eta", "k"}, A)) {}

double RFamily::weight(int i) const {
    // i is checked against both w and y because the callers index both with it.
    if (i < 0 || static_cast<arma::uword>(i) >= w.n_elem ||
        static_cast<arma::uword>(i) >= y.n_elem) {
        block_sums::stop_out_of_bounds();
    }
    return w[i];
}

// Runs of consecutive rows whose auxiliary values equal those of the run's
// first row; body(begin, end) for each.
template <class Body>
void RFamily::for_each_run(const double* rows, int m, Body body) const {
    // Each row holds K = P + A values, the tree predictors then the auxiliary ones, so row j's
    // auxiliary values start at j*K + P. Example with A = 1 and auxiliary values 1,1,2,2,1: runs
    // [0,2), [2,4), [4,5); equal values that are not adjacent fall in separate runs. With A = 0,
    // same_aux is always true and the block is one run.
    const int K = num_predictors, P = num_tree_predictors;
    int begin = 0;
    while (begin < m) {
        int end = begin + 1;
        const double* first = rows + static_cast<std::size_t>(begin) * K + P;
        while (end < m && same_aux(first, rows + static_cast<std::size_t>(end) * K + P, num_aux)) {
            ++end;
        }
        body(begin, end);
        begin = end;
    }
}

RFamily::Run RFamily::make_run(const int* idx, const double* rows, int begin,
                               int end) const {
    const int K = num_predictors, P = num_tree_predictors;
    Run run;
    for (int j = begin; j < end; ++j) {
        // Zero-weight rows are left out so R never sees them; their outputs keep the zeros
        // evaluate_rows wrote.
        if (weight(idx[j]) != 0.0) run.pos.push_back(j);
    }
    const int m = static_cast<int>(run.pos.size());
    run.y = Rcpp::NumericVector(m);
    run.eta = Rcpp::NumericMatrix(m, P);
    for (int r = 0; r < m; ++r) {
        const int j = run.pos[r];
        const double* row = rows + static_cast<std::size_t>(j) * K;
        run.y[r] = y[idx[j]];
        for (int p = 0; p < P; ++p) run.eta(r, p) = row[p];
    }
    run.aux = Rcpp::NumericVector(num_aux);
    // The auxiliary values come from the run's first row, which for_each_run guarantees equal
    // every row of the run exactly.
    const double* first = rows + static_cast<std::size_t>(begin) * K + P;
    for (int a = 0; a < num_aux; ++a) run.aux[a] = first[a];
    return run;
}

void RFamily::call_logdens(const Run& run, double* out) const {
    const int m = static_cast<int>(run.pos.size());
    Rcpp::RObject value = num_aux > 0 ? logdens_call_({run.y, run.eta, run.aux})
                                      : logdens_call_({run.y, run.eta});
    read_numeric(value, m, out, kLogDensity);
    for (int r = 0; r < m; ++r) {
        // Only NaN is rejected; -Inf (zero density) and +Inf pass through.
        if (std::isnan(out[r])) {
            Rcpp::stop("the log density supplied to custom_family() returned NaN (for y = %g); return -Inf where the density is zero.",
                       run.y[r]);
        }
    }
}

// Weighted log densities of one run, written at the run's positions.
void RFamily::logdens_run(const Run& run, const int* idx, double* values) const {
    const int m = static_cast<int>(run.pos.size());
    // A run whose rows all have zero weight makes no R call.
    if (m == 0) return;
    f0_.resize(m);
    call_logdens(run, f0_.data());
    for (int r = 0; r < m; ++r) {
        const int j = run.pos[r];
        values[j] = w[idx[j]] * f0_[r];
    }
}

// Weighted scores and clamped weighted informations of one run, written at
// the run's positions; with values, the weighted log densities too (the
// central differences evaluate them anyway).
void RFamily::score_info_run(const Run& run, int k, const int* idx,
                             double* score, double* info, double* values) const {
    const int m = static_cast<int>(run.pos.size());
    if (m == 0) return;
    const int P = num_tree_predictors;
    f0_.resize(m);
    fp_.resize(m);
    fm_.resize(m);
    // A separate log-density call is needed only on the analytic path; the finite-difference path
    // below gets the values from f0_ anyway.
    if (values != nullptr && has_derivatives && k < P) {
        call_logdens(run, f0_.data());
        for (int r = 0; r < m; ++r) values[run.pos[r]] = w[idx[run.pos[r]]] * f0_[r];
    }
    if (has_derivatives && k < P) {
        // k + 1 because the R function receives a 1-based predictor index.
        Rcpp::IntegerVector which = Rcpp::IntegerVector::create(k + 1);
        Rcpp::RObject result = num_aux > 0 ? derivatives_call_({run.y, run.eta, which, run.aux})
                                           : derivatives_call_({run.y, run.eta, which});
        // On this path fp_ and fm_ hold the returned scores and informations, not shifted
        // densities.
        read_derivative(result, "score", m, fp_);
        read_derivative(result, "info", m, fm_);
        for (int r = 0; r < m; ++r) {
            if (std::isnan(fp_[r])) {
                Rcpp::stop("the derivatives supplied to custom_family() returned a NaN score (for y = %g).",
                           run.y[r]);
            }
            const double wi = w[idx[run.pos[r]]];
            score[run.pos[r]] = wi * fp_[r];
            // Each row's weight is applied before the information goes through info_clamp.
            info[run.pos[r]] = info_clamp(wi * fm_[r]);
        }
        return;
    }
    // Central differences with the whole column (or auxiliary value) moved.
    Run moved = run;
    call_logdens(run, f0_.data());
    for (int side = 0; side < 2; ++side) {
        const double step = side == 0 ? kStep : -kStep;
        if (k < P) {
            // Copying an Rcpp vector shares its storage, so eta is cloned before each side;
            // otherwise the shift would write into run.eta and the minus side would start from the
            // plus-shifted values.
            moved.eta = Rcpp::clone(run.eta);
            for (int r = 0; r < m; ++r) moved.eta(r, k) += step;
        } else {
            moved.aux = Rcpp::clone(run.aux);
            // Auxiliary predictor k maps to element k - P of aux.
            moved.aux[k - P] += step;
        }
        call_logdens(moved, side == 0 ? fp_.data() : fm_.data());
    }
    for (int r = 0; r < m; ++r) {
        const double wi = w[idx[run.pos[r]]];
        score[run.pos[r]] = wi * central_score(f0_[r], fp_[r], fm_[r]);
        info[run.pos[r]] = info_clamp(wi * central_info(f0_[r], fp_[r], fm_[r]));
        if (values != nullptr) values[run.pos[r]] = wi * f0_[r];
    }
}

void RFamily::evaluate_rows(const int* idx, int m, const double* rows, int k,
                            double* values, double* scores, double* infos) const {
    for_each_run(rows, m, [&](int begin, int end) {
        for (int j = begin; j < end; ++j) {
            // Zeroing first makes rows dropped by make_run read as 0; a non-null scores implies
            // infos is non-null too.
            if (values != nullptr) values[j] = 0.0;
            if (scores != nullptr) scores[j] = infos[j] = 0.0;
        }
        const Run run = make_run(idx, rows, begin, end);
        // A null scores pointer means only log densities are wanted.
        if (scores == nullptr) {
            logdens_run(run, idx, values);
        } else {
            score_info_run(run, k, idx, scores, infos, values);
        }
    });
}

// The unit forms call R for one observation, whatever its weight.
double RFamily::logdens_unit(int i, const double* row) const {
    // Called only for its bounds check; the unit forms return unweighted values, unlike the block
    // path.
    weight(i);
    Run run;
    run.pos = {0};
    run.y = Rcpp::NumericVector::create(y[i]);
    run.eta = Rcpp::NumericMatrix(1, num_tree_predictors);
    for (int p = 0; p < num_tree_predictors; ++p) run.eta(0, p) = row[p];
    // The auxiliary values are the row's entries P to K-1.
    run.aux = Rcpp::NumericVector(row + num_tree_predictors, row + num_predictors);
    double out;
    call_logdens(run, &out);
    return out;
}

void RFamily::score_info_unit(int i, const double* row, int k, double* score,
                              double* info) const {
    // Same choice as score_info_run: finite differences when no derivatives function exists or k
    // is an auxiliary predictor.
    if (!(has_derivatives && k < num_tree_predictors)) {
        score_info_numeric(i, row, k, score, info);
        return;
    }
    weight(i);
    Rcpp::NumericVector yi = Rcpp::NumericVector::create(y[i]);
    Rcpp::NumericMatrix eta(1, num_tree_predictors);
    for (int p = 0; p < num_tree_predictors; ++p) eta(0, p) = row[p];
    Rcpp::NumericVector aux_i(row + num_tree_predictors, row + num_predictors);
    Rcpp::IntegerVector which = Rcpp::IntegerVector::create(k + 1);
    Rcpp::RObject result = num_aux > 0 ? derivatives_call_({yi, eta, which, aux_i})
                                       : derivatives_call_({yi, eta, which});
    // The score and information are passed back unweighted and without info_clamp, unlike the
    // block path.
    std::vector<double> s, h;
    read_derivative(result, "score", 1, s);
    read_derivative(result, "info", 1, h);
    *score = s[0];
    *info = h[0];
}

void RFamily::update_aux(const arma::mat& eta) {
    // An empty eta leaves aux unchanged; otherwise the auxiliary predictors are rows P to P+A-1,
    // read at observation 0.
    if (eta.n_cols == 0) return;
    for (int j = 0; j < num_aux; ++j) aux[j] = eta(num_tree_predictors + j, 0);
}

void RFamily::set_aux(const arma::vec& v) {
    // Entries of v beyond num_aux are ignored; a shorter v updates only the leading values.
    for (int j = 0; j < num_aux && j < static_cast<int>(v.n_elem); ++j) aux[j] = v[j];
}

arma::vec RFamily::aux_values() const {
    if (num_aux == 0) return arma::vec();
    return aux.head(num_aux);
}

std::unique_ptr<Family> build_custom_family(const FamilyArgs& args) {
    const Rcpp::List& spec = args.spec;
    // Read as a double so that, for example, 2.5 fails the floor test and NaN fails the range
    // test, both stopping with a message instead of a silent conversion.
    const double num_aux = opt_double(spec, "num_aux", 0.0);
    std::vector<std::string> labels;
    if (spec.containsElementNamed("aux_names") && !Rf_isNull(spec["aux_names"])) {
        labels = Rcpp::as<std::vector<std::string>>(spec["aux_names"]);
    }
    const std::string name = Rcpp::as<std::string>(spec["name"]);
    // Any value is accepted here; the constructor treats a non-function as "no derivatives".
    SEXP derivatives = spec["derivatives"];
    SEXP logdens_fn = spec["logdens"];
    // Wrapping in Rcpp::Function makes Rcpp reject a logdens that is not a function before the
    // family is built.
    Rcpp::Function logdens(logdens_fn);
    const int P = Rcpp::as<int>(spec["num_predictors"]);
    if (!(num_aux >= 0.0 && num_aux <= 1e6) || num_aux != std::floor(num_aux)) {
        Rcpp::stop("`num_aux` of a custom family must be a whole number of at least 0.");
    }
    if (P < 1) Rcpp::stop("`num_predictors` of a custom family must be at least 1.");
    return std::make_unique<RFamily>(args.y, args.w, P, static_cast<int>(num_aux), name,
                                     labels, logdens, derivatives);
}

}  // namespace sylvanix
