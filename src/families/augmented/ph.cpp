/*
 * Fits proportional hazards with a baseline rate lambda that is constant between edges, the last
 * interval open above. Each observation keeps its interval and cumulative baseline H, so its log
 * density is -H e^eta, plus log lambda + eta for an event. update_aux draws the rates and then
 * their shared Gamma rate b; it and set_aux then rebuild H and the eta-free terms.
 */
#include "families/augmented/ph.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

PHFamily::PHFamily(const arma::vec& y, const arma::vec& w, const arma::vec& event_in,
                   const arma::vec& edges_in, double a, double b, bool update_lambda)
    : ConcreteUnits<PHFamily>(y, w, 1),
      edges(edges_in),
      update_lambda(update_lambda),
      a(a),
      b(b),
      J(static_cast<int>(edges_in.n_elem)) {
    const arma::uword n = y.n_elem;
    // The event and weight vectors must cover every observation.
    if (event_in.n_elem < n || w.n_elem < n) block_sums::stop_out_of_bounds();
    // Any positive event value counts as an event, stored as 1 and otherwise 0.
    event = arma::conv_to<arma::vec>::from(event_in.head(n) > 0.0);
    widths.zeros(J);
    // The open last interval keeps width 0, so it adds nothing to later cumulative sums.
    for (int k = 0; k + 1 < J; ++k) widths[k] = edges[k + 1] - edges[k];
    interval.zeros(n);
    for (arma::uword i = 0; i < n; ++i) {
        const auto pos = std::upper_bound(edges.begin(), edges.end(), y[i]);
        // upper_bound gives the first edge above y, so with edges (0, 1, 3) and y = 2 it gives k =
        // 1; a time below the first edge gives k = -1, clamped to interval 0.
        const long k = static_cast<long>(pos - edges.begin()) - 1;
        interval[i] = k < 0 ? 0 : static_cast<arma::uword>(k);
    }
    events_in.zeros(J);
    for (arma::uword i = 0; i < n; ++i) events_in[interval[i]] += w[i] * event[i];
    lambda.set_size(J);
    // The rates start at the prior mean a / b, with b floored so that a zero b stays finite.
    lambda.fill(a / std::max(1e-8, b));
    exposure_rate.zeros(J);
    exposure_inside.zeros(J);
    H.zeros(n);
    rebuild_baseline();
}

double PHFamily::time_inside(arma::uword i) const {
    // A time below the first edge has spent no time at risk yet.
    return std::max(0.0, y[i] - edges[interval[i]]);
}

void PHFamily::rebuild_baseline() {
    arma::vec cum(J + 1, arma::fill::zeros);
    // cum[k] is the hazard through all intervals before k; with edges (0, 1, 3) and lambda (0.5,
    // 2, 1), y = 2 gets H = 0.5 + 2 * 1 = 2.5.
    for (int k = 0; k < J; ++k) cum[k + 1] = cum[k] + lambda[k] * widths[k];
    for (arma::uword i = 0; i < H.n_elem; ++i) {
        const arma::uword k = interval[i];
        H[i] = cum[k] + lambda[k] * time_inside(i);
    }
}

int PHFamily::target_form(int) const { return 2; }

arma::vec PHFamily::compute_eta_free() const {
    arma::vec out(num_obs, arma::fill::zeros);
    for (int i = 0; i < num_obs; ++i) {
        // This is the log lambda term of an event's log density, the same one reported_loglik
        // adds.
        if (event[i] > 0.0) out[i] = std::log(lambda[interval[i]]);
    }
    return out;
}

void PHFamily::update_aux(const arma::mat& eta) {
    if (!update_lambda) return;
    const arma::uword n = H.n_elem;
    if (eta.n_cols < n || eta.n_rows < 1) block_sums::stop_out_of_bounds();
    const double* e0 = eta.memptr();
    const arma::uword K = eta.n_rows;
    exposure_rate.zeros();
    exposure_inside.zeros();
    for (arma::uword i = 0; i < n; ++i) {
        // r is the weighted relative risk w e^eta of observation i.
        const double r = w[i] * std::exp(e0[i * K]);
        exposure_rate[interval[i]] += r;
        exposure_inside[interval[i]] += r * time_inside(i);
    }
    // Everyone in a later interval was at risk through the whole of this one.
    double later = 0.0;
    // The backward pass lets `later` sum the risk of every later interval; each lambda_k is then
    // drawn from Gamma(weighted events + a, rate exposure + b).
    for (int k = J - 1; k >= 0; --k) {
        const double E = widths[k] * later + exposure_inside[k] + b;
        // An exposure that is not finite or not positive sets the rate to 0.
        lambda[k] = (std::isfinite(E) && E > 0.0)
                        ? R::rgamma(events_in[k] + a, 1.0 / E)
                        : 0.0;
        later += exposure_rate[k];
    }
    // b | lambda ~ Gamma(J a + 1, sum lambda) under the flat prior on b.
    const double S = arma::accu(lambda);
    b = (std::isfinite(S) && S > 0.0) ? R::rgamma(J * a + 1.0, 1.0 / S) : 0.0;
    // H and the eta-free terms must follow the new rates before the next forest update reads them.
    rebuild_baseline();
    refresh_eta_free();
}

std::vector<std::string> PHFamily::aux_names() const {
    std::vector<std::string> names;
    for (int k = 0; k < J; ++k) names.push_back("lambda" + std::to_string(k + 1));
    names.push_back("lambda_rate");
    return names;
}

arma::vec PHFamily::aux_values() const {
    arma::vec v(J + 1);
    v.head(J) = lambda;
    v[J] = b;
    return v;
}

void PHFamily::set_aux(const arma::vec& v) {
    // A vector shorter than J is ignored, and b is set only when one is supplied.
    if (v.n_elem < static_cast<arma::uword>(J)) return;
    lambda = v.head(J);
    if (v.n_elem > static_cast<arma::uword>(J)) b = v[J];
    rebuild_baseline();
    refresh_eta_free();
}

arma::vec PHFamily::report_shift(const arma::mat& eta) const {
    // The shift is the mean of eta only when the rates are drawn, and 0 otherwise.
    return arma::vec{update_lambda ? arma::mean(eta.row(0)) : 0.0};
}

arma::vec PHFamily::aux_values_shifted(const arma::vec& c) const {
    // Scaling lambda by e^c leaves lambda e^(eta - c) unchanged, and dividing b by it scales the
    // prior mean a / b by the same factor.
    const double s = std::exp(c[0]);
    arma::vec v(J + 1);
    v.head(J) = lambda * s;
    v[J] = b / s;
    return v;
}

double PHFamily::reported_loglik(const arma::mat& eta) const {
    const arma::uword n = H.n_elem;
    if (eta.n_cols < n || eta.n_rows < 1) block_sums::stop_out_of_bounds();
    const double* e0 = eta.memptr();
    const arma::uword K = eta.n_rows;
    double total = 0.0;
    for (arma::uword i = 0; i < n; ++i) {
        // Zero-weight observations are skipped, so a term that is not finite cannot turn 0 * inf
        // into NaN.
        if (w[i] == 0.0) continue;
        const double e = e0[i * K];
        double l = -H[i] * std::exp(e);
        if (event[i] > 0.0) l += std::log(lambda[interval[i]]) + e;
        total += w[i] * l;
    }
    return total;
}

std::unique_ptr<Family> build_ph_family(const FamilyArgs& args) {
    const Rcpp::List& spec = args.spec;
    const bool update = Rcpp::as<bool>(spec["update_lambda"]);
    const double rate = Rcpp::as<double>(spec["lambda_rate"]);
    const double shape = Rcpp::as<double>(spec["lambda_shape"]);
    const arma::vec edges = Rcpp::as<arma::vec>(spec["edges"]);
    const arma::vec event = Rcpp::as<arma::vec>(spec["event"]);
    // upper_bound in the constructor relies on the edges being finite and strictly increasing, and
    // at least one edge is needed.
    if (edges.n_elem == 0 || !edges.is_finite() ||
        (edges.n_elem > 1 && arma::any(arma::diff(edges) <= 0.0))) {
        Rcpp::stop("`spec$edges` must be one or more finite, increasing values.");
    }
    // lambda_shape becomes a and lambda_rate becomes b.
    return std::make_unique<PHFamily>(args.y, args.w, event, edges, shape, rate, update);
}

}  // namespace sylvanix
