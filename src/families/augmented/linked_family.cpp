/*
 * Wraps another family so that its parameter is an R function of this family's single predictor.
 * evaluate_rows maps the rows through the link in one R call and hands the results to the inner
 * family. chain_rule then scales the inner score and information by the link's slope, reading the
 * theta_ that evaluate_rows has just filled. The sweep hooks pass the linked predictor row to the
 * inner family, and aux values and normalising terms are forwarded unchanged.
 */
#include "families/augmented/linked_family.h"

#include "families/augmented/r_callback.h"
#include "families/concrete.h"

namespace sylvanix {

namespace {

const RSource kLink{"link", "sylvanix()"};
const RSource kLinkDerivative{"link derivative", "sylvanix()"};
// Half-width of the central difference used when no derivative function is given.
const double kStep = 1e-5;

// One call of f on m values, checked and copied to out.
void apply(const RCall& f, const double* x, int m, double* out, const RSource& source) {
    Rcpp::NumericVector arg(x, x + m);
    Rcpp::RObject value = f({arg});
    read_numeric(value, m, out, source);
}

}  // namespace

// With no derivative function, link_dtheta is bound to link_theta only so that its call object can
// be built; has_dtheta false sends slope to the difference quotient.
LinkedFamily::LinkedFamily(std::unique_ptr<Family> inner_family, SEXP theta_fn,
                           SEXP dtheta_fn)
    : BlockEvaluatedFamily(inner_family->y, inner_family->w, 1),
      inner(std::move(inner_family)),
      link_theta(theta_fn),
      link_dtheta(Rf_isFunction(dtheta_fn) ? dtheta_fn : theta_fn),
      has_dtheta(Rf_isFunction(dtheta_fn)),
      theta_call_(link_theta, "link", {"eta"}),
      dtheta_call_(link_dtheta, "link_derivative", {"eta"}) {}

void LinkedFamily::theta(const double* eta, int m, double* out) const {
    if (m > 0) apply(theta_call_, eta, m, out, kLink);
}

void LinkedFamily::slope(const double* eta, int m, double* out) const {
    if (m <= 0) return;
    if (has_dtheta) {
        apply(dtheta_call_, eta, m, out, kLinkDerivative);
        return;
    }
    // (theta(eta + h) - theta(eta - h)) / 2h: upper_ holds the upper values and out is reused for
    // the lower ones, so two R calls cover all m rows; theta = exp at eta = 0 gives about 1.
    upper_.resize(m);
    for (int j = 0; j < m; ++j) upper_[j] = eta[j] + kStep;
    apply(theta_call_, upper_.data(), m, upper_.data(), kLink);
    for (int j = 0; j < m; ++j) out[j] = eta[j] - kStep;
    apply(theta_call_, out, m, out, kLink);
    for (int j = 0; j < m; ++j) out[j] = (upper_[j] - out[j]) / (2.0 * kStep);
}

const arma::mat& LinkedFamily::theta_of_row(const arma::mat& eta) const {
    // The linked row is cached in theta_row_, so the returned reference is overwritten by the next
    // call.
    if (eta.n_rows != 1) block_sums::stop_out_of_bounds();
    theta_row_.set_size(1, eta.n_cols);
    theta(eta.memptr(), static_cast<int>(eta.n_cols), theta_row_.memptr());
    return theta_row_;
}

double LinkedFamily::logdens_unit(int i, const double* row) const {
    double t;
    theta(row, 1, &t);
    return inner->logdens_unit(i, &t);
}

void LinkedFamily::score_info_unit(int i, const double* row, int, double* score,
                                   double* info) const {
    double t, g, s, h;
    theta(row, 1, &t);
    inner->score_info_unit(i, &t, 0, &s, &h);
    slope(row, 1, &g);
    *score = g * s;
    *info = g * g * h;
}

// The inner family's score and information at theta_ (already computed for
// these rows), carried to eta.
void LinkedFamily::chain_rule(const int* idx, int m, const double* rows,
                              double* score, double* info) const {
    slope_.resize(m);
    inner->score_info_block(idx, m, theta_.data(), 0, score, info);
    slope(rows, m, slope_.data());
    for (int j = 0; j < m; ++j) {
        const double g = slope_[j];
        score[j] *= g;
        info[j] = info_clamp(g * g * info[j]);
    }
}

// One link call for the rows, shared by their densities and derivatives.
void LinkedFamily::evaluate_rows(const int* idx, int m, const double* rows, int,
                                 double* values, double* scores, double* infos) const {
    if (m <= 0) return;
    theta_.resize(m);
    // theta_ must be filled here before chain_rule, which reads it instead of calling the link
    // again.
    theta(rows, m, theta_.data());
    if (values != nullptr) inner->logdens_block(idx, m, theta_.data(), values);
    if (scores != nullptr) chain_rule(idx, m, rows, scores, infos);
}

void LinkedFamily::before_forest(int k, const arma::mat& eta) {
    const arma::mat& t = theta_of_row(eta);
    inner->forest_calls += 1;
    inner->before_forest(k, t);
}

void LinkedFamily::update_aux(const arma::mat& eta) {
    const arma::mat& t = theta_of_row(eta);
    inner->aux_calls += 1;
    inner->update_aux(t);
    // compute_eta_free returns the inner family's eta_free, which the inner update may have
    // changed.
    refresh_eta_free();
}

bool LinkedFamily::sweep_delivered() {
    const bool ok = Family::sweep_delivered();
    // Both calls always run, the inner one first; the result is true only if both report delivery.
    return inner->sweep_delivered() && ok;
}

void LinkedFamily::set_aux(const arma::vec& v) {
    inner->set_aux(v);
    refresh_eta_free();
}

double LinkedFamily::reported_loglik(const arma::mat& eta) const {
    return inner->reported_loglik(theta_of_row(eta));
}

}  // namespace sylvanix
