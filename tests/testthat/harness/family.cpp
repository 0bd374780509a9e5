// [[Rcpp::depends(RcppArmadillo)]]
#include "families/concrete.h"
#include "families/gaussian.h"
#include "families/make_family.h"

#include <cmath>

using namespace sylvanix;

namespace {

// Gaussian log density with unit precision and nothing else: score and
// information come from the central differences.
class NumericOnlyFamily : public Concrete<NumericOnlyFamily> {
public:
    int form;
    NumericOnlyFamily(const arma::vec& y, const arma::vec& w, int form_)
        : Concrete<NumericOnlyFamily>(y, w, 1), form(form_) {}
    double logdens_unit(int i, const double* row) const override {
        const double r = y(i) - row[0];
        return -0.5 * r * r;
    }
    int target_form(int) const override { return form; }
};

// Score 1 and a prescribed information per observation, to see what the
// clamping makes of it.
class FixedInfoFamily : public Concrete<FixedInfoFamily> {
public:
    arma::vec info;
    FixedInfoFamily(const arma::vec& y, const arma::vec& w,
                    const arma::vec& info_)
        : Concrete<FixedInfoFamily>(y, w, 1), info(info_) {}
    double logdens_unit(int, const double* row) const override {
        return -row[0];
    }
    void score_info_unit(int i, const double*, int, double* s,
                         double* h) const override {
        *s = 1.0;
        *h = info(i);
    }
};

std::unique_ptr<Family> family_by_name(const std::string& name,
                                       const arma::vec& y, const arma::vec& w,
                                       Rcpp::List spec,
                                       const arma::mat& basis = arma::mat()) {
    if (name == "numeric_only") {
        return std::make_unique<NumericOnlyFamily>(y, w, 0);
    }
    return make_family(name, "", y, w, spec, basis);
}

// Plain R vectors (no dim attribute) for the tests.
Rcpp::NumericVector rv(const arma::vec& v) {
    return Rcpp::NumericVector(v.begin(), v.end());
}

const double* opt_ptr(const arma::vec& v) {
    return v.n_elem > 0 ? v.memptr() : nullptr;
}

// The template operations through the family's own (template) slots when
// base_route is false, through Family's base algorithms (virtual unit calls)
// when it is true.
Rcpp::List run_blocks(const Family& f, bool base_route,
                      const std::vector<int>& idx, const arma::vec& x,
                      const arma::vec& x1, const arma::vec& x2, const arma::mat& eta, int k,
                      double delta, const arma::vec& base, double a, double b,
                      const arma::vec& g_in, const arma::vec& H_in) {
    const int m = static_cast<int>(idx.size());
    const int K = f.num_predictors;
    arma::mat rows(K, m);
    for (int j = 0; j < m; ++j) rows.col(j) = eta.col(idx[j]);
    const double* xp = opt_ptr(x);
    arma::vec out(m);
    double ll1, g1, h1, ll2, ll_at, g_at, h_at, ll_from, g_from, h_from,
        ll2f, ll2b, ll_y, g_si, h_si;
    arma::vec g2 = g_in, H2 = H_in, g2f = g_in, H2f = H_in;
    // Sums at the base itself (a = b = 0), once for the shares (x1, x2) and
    // once for the swapped pair (x2, x1).
    arma::vec g2b = g_in, H2b = H_in, g2y = g_in, H2y = H_in;
    if (base_route) {
        f.Family::accumulate2_from(idx.data(), x1.memptr(), x2.memptr(), m, eta,
                                   base.memptr(), 0.0, 0.0, k, &ll2b, g2b.memptr(),
                                   H2b.memptr());
        f.Family::accumulate2_from(idx.data(), x2.memptr(), x1.memptr(), m, eta,
                                   base.memptr(), 0.0, 0.0, k, &ll_y, g2y.memptr(),
                                   H2y.memptr());
    } else {
        f.accumulate2_twice_from(idx.data(), x1.memptr(), x2.memptr(), x2.memptr(),
                                 x1.memptr(), m, eta, base.memptr(), k, &ll2b,
                                 g2b.memptr(), H2b.memptr(), g2y.memptr(), H2y.memptr());
    }
    if (base_route) {
        f.Family::logdens_block(idx.data(), m, rows.memptr(), out.memptr());
        f.Family::accumulate1(idx.data(), xp, m, rows.memptr(), k, &ll1, &g1,
                              &h1);
        f.Family::accumulate2(idx.data(), x1.memptr(), x2.memptr(), m,
                              rows.memptr(), k, &ll2, g2.memptr(),
                              H2.memptr());
        f.Family::accumulate1_at(idx.data(), xp, m, eta, k, delta, &ll_at,
                                 &g_at, &h_at);
        f.Family::score_info1_at(idx.data(), xp, m, eta, k, delta, &g_si, &h_si);
        f.Family::accumulate1_from(idx.data(), xp, m, eta, base.memptr(),
                                   delta, k, &ll_from, &g_from, &h_from);
        f.Family::accumulate2_from(idx.data(), x1.memptr(), x2.memptr(), m, eta,
                                   base.memptr(), a, b, k, &ll2f,
                                   g2f.memptr(), H2f.memptr());
    } else {
        f.logdens_block(idx.data(), m, rows.memptr(), out.memptr());
        f.accumulate1(idx.data(), xp, m, rows.memptr(), k, &ll1, &g1, &h1);
        f.accumulate2(idx.data(), x1.memptr(), x2.memptr(), m, rows.memptr(),
                      k, &ll2, g2.memptr(), H2.memptr());
        f.accumulate1_at(idx.data(), xp, m, eta, k, delta, &ll_at, &g_at,
                         &h_at);
        f.score_info1_at(idx.data(), xp, m, eta, k, delta, &g_si, &h_si);
        f.accumulate1_from(idx.data(), xp, m, eta, base.memptr(), delta, k,
                           &ll_from, &g_from, &h_from);
        f.accumulate2_from(idx.data(), x1.memptr(), x2.memptr(), m, eta,
                           base.memptr(), a, b, k, &ll2f, g2f.memptr(),
                           H2f.memptr());
    }
    return Rcpp::List::create(
        Rcpp::Named("logdens_block") = rv(out),
        Rcpp::Named("accumulate1") = rv(arma::vec{ll1, g1, h1}),
        Rcpp::Named("accumulate2") = rv(arma::join_cols(arma::vec{ll2}, g2, H2)),
        Rcpp::Named("accumulate1_at") = rv(arma::vec{ll_at, g_at, h_at}),
        Rcpp::Named("score_info1_at") = rv(arma::vec{g_si, h_si}),
        Rcpp::Named("accumulate1_from") = rv(arma::vec{ll_from, g_from, h_from}),
        Rcpp::Named("accumulate2_from") =
            rv(arma::join_cols(arma::vec{ll2f}, g2f, H2f)),
        Rcpp::Named("accumulate2_twice_from") =
            rv(arma::join_cols(arma::vec{ll2b}, g2b, H2b, arma::join_cols(g2y, H2y))));
}

}  // namespace

// Results of the six block operations by both routes. idx counts from 0; an
// empty x means no multipliers for the one-parameter forms (x2 and x are
// then taken as ones for the two-parameter forms). A basis with columns
// wraps the family in varying coefficients.
// [[Rcpp::export]]
Rcpp::List both_routes(std::string name, Rcpp::List spec, arma::vec y,
                       arma::vec w, arma::mat eta, std::vector<int> idx,
                       arma::vec x, arma::vec x2, int k, double delta,
                       arma::vec base, double a, double b, arma::vec g_in,
                       arma::vec H_in, arma::mat basis) {
    std::unique_ptr<Family> f = family_by_name(name, y, w, spec, basis);
    const int m = static_cast<int>(idx.size());
    arma::vec x1 = x.n_elem > 0 ? x : arma::vec(m, arma::fill::ones);
    if (x2.n_elem == 0) x2 = arma::vec(m, arma::fill::ones);
    // x stays empty for the one-parameter forms: the null-pointer route.
    Rcpp::List templ = run_blocks(*f, false, idx, x, x1, x2, eta, k, delta,
                                  base, a, b, g_in, H_in);
    Rcpp::List plain = run_blocks(*f, true, idx, x, x1, x2, eta, k, delta,
                                  base, a, b, g_in, H_in);
    return Rcpp::List::create(Rcpp::Named("template") = templ,
                              Rcpp::Named("base") = plain);
}

// [[Rcpp::export]]
std::vector<double> clamp(std::vector<double> v) {
    for (double& e : v) e = info_clamp(e);
    return v;
}

// What score_info, score_info_block and accumulate1 (template and base) make
// of the prescribed informations; weights as given.
// [[Rcpp::export]]
Rcpp::List clamped_outputs(arma::vec w, arma::vec info) {
    const int n = static_cast<int>(w.n_elem);
    FixedInfoFamily f(arma::zeros<arma::vec>(n), w, info);
    arma::vec eta(n, arma::fill::zeros);
    arma::vec s(n), h(n), sb(n), hb(n);
    std::vector<int> idx(n);
    for (int i = 0; i < n; ++i) {
        idx[i] = i;
        f.score_info(i, eta.memptr() + i, 0, &s[i], &h[i]);
    }
    f.score_info_block(idx.data(), n, eta.memptr(), 0, sb.memptr(),
                       hb.memptr());
    double ll, g, acc_h, base_h;
    f.accumulate1(idx.data(), nullptr, n, eta.memptr(), 0, &ll, &g, &acc_h);
    f.Family::accumulate1(idx.data(), nullptr, n, eta.memptr(), 0, &ll, &g,
                          &base_h);
    return Rcpp::List::create(Rcpp::Named("score_info") = rv(h),
                              Rcpp::Named("score_info_block") = rv(hb),
                              Rcpp::Named("accumulate1") = acc_h,
                              Rcpp::Named("base_accumulate1") = base_h);
}

// Replays a sweep protocol: "forest" and "aux" notify as the driver does
// (counter first, then the call), "check" records sweep_delivered().
// [[Rcpp::export]]
std::vector<bool> handshake(std::vector<std::string> events) {
    GaussianFamily f(arma::vec{0.5, -0.2}, arma::vec{1.0, 1.0}, 1.0);
    f.refresh_eta_free();
    const arma::mat eta(1, 2, arma::fill::zeros);
    std::vector<bool> checks;
    for (const std::string& e : events) {
        if (e == "forest") {
            ++f.forest_calls;
            f.before_forest(0, eta);
        } else if (e == "aux") {
            ++f.aux_calls;
            f.update_aux(eta);
        } else {
            checks.push_back(f.sweep_delivered());
        }
    }
    return checks;
}

// exp_rate of a family that overrides target_form only.
// [[Rcpp::export]]
double exp_rate_for_form(int form) {
    NumericOnlyFamily f(arma::vec{0.0}, arma::vec{1.0}, form);
    return f.exp_rate(0);
}

// Successive sigma values of update_aux at a fixed predictor.
// [[Rcpp::export]]
Rcpp::NumericVector gaussian_sigma_chain(arma::vec y, arma::vec w, arma::vec eta_row,
                               double sigma_hat, int steps) {
    GaussianFamily f(y, w, sigma_hat);
    f.refresh_eta_free();
    const arma::mat eta = eta_row.t();
    arma::vec out(steps);
    for (int t = 0; t < steps; ++t) {
        f.update_aux(eta);
        out[t] = f.sigma;
    }
    return rv(out);
}

// State of a Gaussian family after set_aux(v): sigma, tau and both totals.
// [[Rcpp::export]]
Rcpp::NumericVector gaussian_after_set_aux(arma::vec y, arma::vec w, double sigma_hat,
                                 arma::vec v) {
    GaussianFamily f(y, w, sigma_hat);
    f.refresh_eta_free();
    f.set_aux(v);
    return rv(arma::vec{f.sigma, f.tau, f.eta_free_total,
                        f.logdens_extra_total()});
}

// target_form and exp_rate of predictor k of a named family.
// [[Rcpp::export]]
Rcpp::NumericVector form_and_rate(std::string name, Rcpp::List spec, int k) {
    std::unique_ptr<Family> f =
        build_family(name, "", arma::vec{1.0}, arma::vec{1.0}, spec);
    return rv(arma::vec{static_cast<double>(f->target_form(k)), f->exp_rate(k)});
}

// opt_double / opt_bool with their defaults.
// [[Rcpp::export]]
Rcpp::List optional_keys(Rcpp::List spec) {
    return Rcpp::List::create(
        Rcpp::Named("cut_alpha") = opt_double(spec, "cut_alpha", 1.0),
        Rcpp::Named("cut_prior") = opt_bool(spec, "cut_prior", true));
}

// Whether augmented_family returns a family, for the given augment names.
// [[Rcpp::export]]
bool has_augmented(std::string name, std::string link, arma::vec y,
                   arma::vec w, Rcpp::List spec,
                   std::vector<std::string> augment) {
    return augmented_family(name, link, y, w, spec, augment, arma::mat()) !=
           nullptr;
}

// make_family with a basis of the given shape; returns K of the result.
// [[Rcpp::export]]
int make_with_basis(std::string name, Rcpp::List spec, arma::vec y,
                    int basis_rows, int basis_cols) {
    arma::mat basis(basis_rows, basis_cols, arma::fill::ones);
    return make_family(name, "", y, arma::vec(y.n_elem, arma::fill::ones),
                       spec, basis)
        ->num_predictors;
}

// total_loglik of a named family at eta, after set_aux(aux).
// [[Rcpp::export]]
double total_loglik(std::string name, Rcpp::List spec, arma::vec y,
                    arma::vec w, arma::mat eta, arma::vec aux) {
    std::unique_ptr<Family> f = build_family(name, "", y, w, spec);
    if (aux.n_elem > 0) f->set_aux(aux);
    return f->total_loglik(eta);
}

// Unweighted unit log density, score and information of predictor k for
// every observation (columns of eta), of the family made with this basis.
// [[Rcpp::export]]
Rcpp::List unit_values(std::string name, Rcpp::List spec, arma::vec y,
                       arma::vec w, arma::mat basis, arma::mat eta, int k) {
    std::unique_ptr<Family> f = family_by_name(name, y, w, spec, basis);
    const arma::uword n = y.n_elem;
    arma::vec ld(n), s(n), h(n);
    for (arma::uword i = 0; i < n; ++i) {
        ld[i] = f->logdens_unit(static_cast<int>(i), eta.colptr(i));
        f->score_info_unit(static_cast<int>(i), eta.colptr(i), k, &s[i], &h[i]);
    }
    return Rcpp::List::create(Rcpp::Named("K") = f->num_predictors,
                              Rcpp::Named("logdens") = rv(ld),
                              Rcpp::Named("score") = rv(s),
                              Rcpp::Named("info") = rv(h));
}

// Repeated update_aux of a Gaussian family with varying coefficients at a
// fixed eta: per step the auxiliary values before and after (sigma, then
// the level scores).
// [[Rcpp::export]]
Rcpp::List varying_aux_steps(Rcpp::List spec, arma::vec y, arma::mat basis,
                             arma::mat eta, int steps) {
    std::unique_ptr<Family> f = make_family(
        "gaussian", "", y, arma::vec(y.n_elem, arma::fill::ones), spec, basis);
    const arma::uword A = f->aux_values().n_elem;
    arma::mat before(steps, A), after(steps, A);
    for (int t = 0; t < steps; ++t) {
        before.row(t) = f->aux_values().t();
        f->update_aux(eta);
        after.row(t) = f->aux_values().t();
    }
    return Rcpp::List::create(Rcpp::Named("before") = before,
                              Rcpp::Named("after") = after);
}

// The sweep protocol of a Gaussian family wrapped in varying coefficients:
// "forest" and "aux" notify the wrapper as the driver does; "bare" counts a
// forest on the wrapper without notifying it, as a driver that lost the call
// would; "check" records sweep_delivered().
// [[Rcpp::export]]
std::vector<bool> varying_handshake(std::vector<std::string> events) {
    const arma::vec y{0.5, -0.2};
    std::unique_ptr<Family> f = make_family(
        "gaussian", "", y, arma::vec{1.0, 1.0},
        Rcpp::List::create(Rcpp::Named("sigma_hat") = 1.0), arma::mat(arma::vec{1.0, 2.0}));
    const arma::mat eta(2, 2, arma::fill::zeros);
    std::vector<bool> checks;
    for (const std::string& e : events) {
        if (e == "forest") {
            ++f->forest_calls;
            f->before_forest(1, eta);
        } else if (e == "bare") {
            ++f->forest_calls;
        } else if (e == "aux") {
            ++f->aux_calls;
            f->update_aux(eta);
        } else {
            checks.push_back(f->sweep_delivered());
        }
    }
    return checks;
}
