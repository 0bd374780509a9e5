/*
 * Runs the Gibbs updates of a Dirichlet-process normal mixture for the residuals y minus row 0 of
 * eta. update_mixture_state reassigns each observation in turn, redraws every cluster's mean and
 * variance, redraws alpha on its grid, then copies each observation's cluster values into obs_mean
 * and obs_var. Clusters live in the parallel vectors means, vars and sizes, indexed by alloc, and
 * are kept contiguous by moving the last cluster into any emptied slot. The censored variant first
 * imputes censored log times, then runs the same update. reported_loglik scores the data under the
 * posterior predictive error law, a blend of the clusters and a new-cluster Student t.
 */
#include "families/augmented/dpm.h"

#include "numeric/truncated_normal.h"

#include <algorithm>
#include <cmath>

namespace sylvanix {

namespace {

// log(2 pi), the constant term of the normal log density.
constexpr double kLog2Pi = 1.8378770664093456;

// NaN fails the first comparison and infinity fails the second, so only ordinary positive numbers
// pass.
bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

// Index drawn with probabilities proportional to exp(log_w[0..m-1]); the last
// index when rounding leaves the running sum short of the target.
int draw_log_weighted(std::vector<double>& log_w, int m) {
    // Subtracting the largest log weight before exponentiating makes the biggest term exp(0) = 1,
    // so nothing overflows and nothing all underflows; e.g. {-1000, -1001} become {1, e^-1}.
    double top = log_w[0];
    for (int j = 1; j < m; ++j) top = std::max(top, log_w[j]);
    double total = 0.0;
    for (int j = 0; j < m; ++j) {
        // Overwrites log_w in place with the scaled weights, so the caller's vector no longer
        // holds logs afterwards.
        log_w[j] = std::exp(log_w[j] - top);
        total += log_w[j];
    }
    // Inverse-CDF draw: the first index whose running sum reaches a uniform point in [0, total] is
    // returned; with weights {1, 3}, a target of 2.5 passes index 0 (run 1) and stops at index 1
    // (run 4).
    const double target = unif_rand() * total;
    double run = 0.0;
    for (int j = 0; j < m; ++j) {
        run += log_w[j];
        if (run >= target) return j;
    }
    return m - 1;
}

// Computes log(exp(a) + exp(b)) by factoring out the larger argument; a negative-infinite term
// returns the other at once, which also avoids inf - inf when both are -inf.
double log_sum(double a, double b) {
    if (a == R_NegInf) return b;
    if (b == R_NegInf) return a;
    const double top = std::max(a, b);
    return top + std::log(std::exp(a - top) + std::exp(b - top));
}

// Every caller reads row 0 of column i at memptr offset i * n_rows, so at least n columns and one
// row are required.
void check_columns(const arma::mat& eta, arma::uword n) {
    if (eta.n_cols < n || eta.n_rows < 1) throw std::out_of_range("Mat::row(): index out of bounds");
}

}  // namespace

// ---- prior --------------------------------------------------------------------

DPMPrior::DPMPrior(const Rcpp::List& spec) {
    alpha_logprior = Rcpp::as<arma::vec>(spec["alpha_logprior"]);
    alpha_grid = Rcpp::as<arma::vec>(spec["alpha_grid"]);
    update_alpha = Rcpp::as<bool>(spec["update_alpha"]);
    alpha = Rcpp::as<double>(spec["alpha"]);
    kappa_0 = Rcpp::as<double>(spec["k_0"]);
    mu_0 = Rcpp::as<double>(spec["mu_0"]);
    lambda = Rcpp::as<double>(spec["lambda"]);
    nu = Rcpp::as<double>(spec["nu"]);
    // A log prior shorter than the grid would be read past its end.
    if (update_alpha && alpha_logprior.n_elem < alpha_grid.n_elem) {
        block_sums::stop_out_of_bounds();
    }
}

double DPMPrior::predictive_scale() const {
    // The prior predictive variance is lambda for the cluster plus lambda / kappa_0 for its
    // unknown mean; e.g. kappa_0 = 1 and lambda = 2 give sqrt(4) = 2.
    return std::sqrt((1.0 / kappa_0 + 1.0) * lambda);
}

double DPMPrior::log_predictive(double r) const {
    const double u = predictive_scale();
    // log u is subtracted as the Jacobian of standardising r.
    return R::dt((r - mu_0) / u, nu, 1) - std::log(u);
}

// ---- plain mixture ------------------------------------------------------------

DPMFamily::DPMFamily(const arma::vec& y, const arma::vec& w, const DPMPrior& prior_in)
    : ConcreteUnits<DPMFamily>(y, w, 1),
      obs_mean(y.n_elem, arma::fill::value(prior_in.mu_0)),
      obs_var(y.n_elem, arma::fill::value(prior_in.lambda)),
      prior(prior_in),
      means{prior_in.mu_0},
      vars{prior_in.lambda},
      sizes{static_cast<int>(y.n_elem)},
      alloc(y.n_elem, 0) {
    // Every observation starts in the single cluster 0, located at mu_0 with variance lambda and
    // size n.
    if (w.n_elem < y.n_elem) block_sums::stop_out_of_bounds();
}

int DPMFamily::target_form(int) const { return 1; }

arma::vec DPMFamily::compute_eta_free() const {
    arma::vec out(num_obs);
    // Log normalising constant of N(m, v), which Units::logdens leaves out; it depends on the
    // allocation only through obs_var.
    for (int i = 0; i < num_obs; ++i) out[i] = -0.5 * (std::log(obs_var[i]) + kLog2Pi);
    return out;
}

void DPMFamily::update_aux(const arma::mat& eta) { update_mixture_state(eta); }

void DPMFamily::update_mixture_state(const arma::mat& eta) {
    check_columns(eta, y.n_elem);
    // Order matters: allocations come first, so update_clusters sizes its accumulators to the
    // final cluster set. alpha is drawn given the new cluster count, and the eta-free terms are
    // refreshed last from the obs_var that update_clusters writes.
    update_allocations(eta);
    update_clusters(eta);
    update_concentration();
    refresh_eta_free();
}

// Takes observation i out of its cluster; an emptied cluster is deleted at
// once, the last cluster moving into its slot.
void DPMFamily::remove_from_cluster(int i) {
    const int c = alloc[i];
    if (--sizes[c] > 0) return;
    const int last = num_clusters() - 1;
    // Moving the last cluster keeps the indices 0..C-1. With 4 clusters and cluster 1 emptied,
    // cluster 3 becomes cluster 1 and every alloc of 3 is rewritten. alloc[i] itself stays stale
    // until the caller reassigns it.
    if (c != last) {
        means[c] = means[last];
        vars[c] = vars[last];
        sizes[c] = sizes[last];
        for (int& a : alloc) {
            if (a == last) a = c;
        }
    }
    means.pop_back();
    vars.pop_back();
    sizes.pop_back();
}

// A new cluster for observation i: its parameters from the posterior given
// residual r, or from the base measure when the observation carries no
// weight.
void DPMFamily::open_cluster(int i, double r, bool weighted) {
    const double nu = prior.nu, lambda = prior.lambda;
    const double k0 = prior.kappa_0, mu0 = prior.mu_0;
    double v, m;
    // A weighted observation uses the base measure updated by one residual: nu + 1 degrees of
    // freedom, and a mean that pulls r toward mu0 with weights 1 and k0 (k0 = 1, mu0 = 0, r = 2
    // centres m at 1). An unweighted one is drawn from the base measure alone.
    if (weighted) {
        const double X = R::rchisq(nu + 1.0);
        v = (nu * lambda + k0 / (k0 + 1.0) * (r - mu0) * (r - mu0)) / X;
        // Vars are later logged and divided by, so a draw that is not positive and finite falls
        // back to lambda.
        if (!positive_finite(v)) v = lambda;
        m = R::norm_rand() * std::sqrt(v / (k0 + 1.0)) + (r + k0 * mu0) / (k0 + 1.0);
    } else {
        const double X = R::rchisq(nu);
        v = nu * lambda / X;
        if (!positive_finite(v)) v = lambda;
        m = R::norm_rand() * std::sqrt(v / k0) + mu0;
    }
    // The new cluster takes index num_clusters() before the push, the slot just past the last.
    alloc[i] = num_clusters();
    means.push_back(m);
    vars.push_back(v);
    sizes.push_back(1);
}

void DPMFamily::update_allocations(const arma::mat& eta) {
    const arma::uword K = eta.n_rows;
    const double* e0 = eta.memptr();
    const double log_alpha = std::log(prior.alpha);
    const int n = num_obs;
    for (int i = 0; i < n; ++i) {
        // eta is column-major with K rows, so column i starts at i * K.
        const double r = y[i] - e0[static_cast<arma::uword>(i) * K];
        const bool weighted = w[i] > 0.0;
        // Removing first makes the weights use sizes without i. A singleton's own cluster vanishes
        // and is offered again only as the new cluster.
        remove_from_cluster(i);
        const int C = num_clusters();
        log_weights.resize(C + 1);
        for (int j = 0; j < C; ++j) {
            // Log size, plus the normal log density of r for a weighted observation; e.g. size 3,
            // r at the mean and variance 1 give log 3 - log(2 pi)/2.
            double lw = std::log(static_cast<double>(sizes[j]));
            if (weighted) {
                const double d = r - means[j];
                lw -= 0.5 * (d * d / vars[j] + std::log(vars[j]) + kLog2Pi);
            }
            log_weights[j] = lw;
        }
        // A zero-weight observation gets only the prior terms log size and log alpha, with no
        // likelihood, yet it still counts in sizes.
        log_weights[C] = log_alpha + (weighted ? prior.log_predictive(r) : 0.0);
        const int pick = draw_log_weighted(log_weights, C + 1);
        // Index C is the new cluster, whose parameters open_cluster draws from r.
        if (pick < C) {
            ++sizes[pick];
            alloc[i] = pick;
        } else {
            open_cluster(i, r, weighted);
        }
    }
}

void DPMFamily::update_clusters(const arma::mat& eta) {
    const arma::uword K = eta.n_rows;
    const double* e0 = eta.memptr();
    const int C = num_clusters();
    // Only weighted observations enter the statistics, so a cluster with no weighted members has
    // count 0 and is redrawn from the base measure.
    std::vector<double> count(C, 0.0), sum(C, 0.0), sumsq(C, 0.0);
    for (int i = 0; i < num_obs; ++i) {
        if (!(w[i] > 0.0)) continue;
        const double r = y[i] - e0[static_cast<arma::uword>(i) * K];
        const int c = alloc[i];
        count[c] += 1.0;
        sum[c] += r;
        sumsq[c] += r * r;
    }
    const double nu = prior.nu, lambda = prior.lambda;
    const double k0 = prior.kappa_0, mu0 = prior.mu_0;
    for (int j = 0; j < C; ++j) {
        const double m = count[j];
        // With m = 0, the numerator reduces to nu lambda and the mean centre to mu0, which is a
        // prior draw.
        const double ybar = m > 0.0 ? sum[j] / m : 0.0;
        const double kn = m + k0;
        const double X = R::rchisq(m + nu);
        // Conjugate update: the within-cluster squares (sumsq - m ybar^2), the shrinkage term and
        // nu lambda are divided by a chi-square on m + nu degrees; e.g. residuals 1 and 3 with k0
        // = 1 and mu0 = 0 centre the mean at 4/3.
        double v = (m * k0 / kn * (ybar - mu0) * (ybar - mu0) + sumsq[j] - m * ybar * ybar +
                    nu * lambda) / X;
        if (!positive_finite(v)) v = lambda;
        vars[j] = v;
        means[j] = R::norm_rand() * std::sqrt(v / kn) + (sum[j] + k0 * mu0) / kn;
    }
    // Copied per observation so that Units reads m_{c_i} and v_{c_i} by index, without alloc.
    for (int i = 0; i < num_obs; ++i) {
        obs_mean[i] = means[alloc[i]];
        obs_var[i] = vars[alloc[i]];
    }
}

void DPMFamily::update_concentration() {
    const arma::uword G = prior.alpha_grid.n_elem;
    // When the grid is empty or updating is off, alpha keeps the value it was read with or the one
    // set_aux gave.
    if (!prior.update_alpha || G == 0) return;
    const double C = num_clusters();
    const double n = num_obs;
    std::vector<double> lw(G);
    for (arma::uword g = 0; g < G; ++g) {
        const double a = prior.alpha_grid(g);
        // C log a + lgamma(a) - lgamma(a + n) is the alpha-dependent part of the Ewens partition
        // probability; the supplied log prior is added.
        lw[g] = C * std::log(a) + R::lgammafn(a) - R::lgammafn(a + n) + prior.alpha_logprior(g);
    }
    prior.alpha = prior.alpha_grid(draw_log_weighted(lw, static_cast<int>(G)));
}

double DPMFamily::center() const {
    const double n = num_obs;
    double c = 0.0;
    // Size-weighted average of the cluster means; sizes include zero-weight observations.
    for (int j = 0; j < num_clusters(); ++j) c += sizes[j] / n * means[j];
    return c;
}

double DPMFamily::error_sd() const {
    const double n = num_obs;
    const double c = center();
    double second = 0.0;
    for (int j = 0; j < num_clusters(); ++j) {
        second += sizes[j] / n * (means[j] * means[j] + vars[j]);
    }
    // Variance is E[eps^2] - E[eps]^2, with each cluster adding its share of m^2 + v; the max with
    // 0 absorbs rounding below zero.
    return std::sqrt(std::max(0.0, second - c * c));
}

std::vector<std::string> DPMFamily::aux_names() const {
    return {"alpha", "clusters", "center", "error_sd"};
}

arma::vec DPMFamily::aux_values() const {
    return arma::vec{prior.alpha, static_cast<double>(num_clusters()), center(), error_sd()};
}

void DPMFamily::set_aux(const arma::vec& v) {
    // Only alpha is restored; the other reported values derive from the clusters.
    if (v.n_elem > 0) prior.alpha = v[0];
}

arma::vec DPMFamily::report_shift(const arma::mat&) const {
    return arma::vec{num_clusters() > 0 ? -center() : -0.0};
}

arma::vec DPMFamily::mixture_flat() const {
    const int C = num_clusters();
    const double c = center();
    const double n = num_obs;
    arma::vec out(3 * C);
    for (int j = 0; j < C; ++j) {
        // Three entries per cluster: mean less the centre, standard deviation and share of
        // observations. Two clusters give a vector of length 6.
        out[3 * j] = means[j] - c;
        out[3 * j + 1] = std::sqrt(vars[j]);
        out[3 * j + 2] = sizes[j] / n;
    }
    return out;
}

double DPMFamily::log_error_law(double r, bool survival) const {
    // The new-cluster t enters with weight alpha / (n + alpha) and each cluster's normal with size
    // / (n + alpha), combined by log_sum. For survival, upper-tail log probabilities replace the
    // densities and need no Jacobian.
    const double log_total = std::log(num_obs + prior.alpha);
    const double u = prior.predictive_scale();
    const double z = (r - prior.mu_0) / u;
    double out = std::log(prior.alpha) - log_total +
                 (survival ? R::pt(z, prior.nu, 0, 1) : R::dt(z, prior.nu, 1) - std::log(u));
    for (int j = 0; j < num_clusters(); ++j) {
        const double sd = std::sqrt(vars[j]);
        const double part = survival ? R::pnorm(r, means[j], sd, 0, 1) : R::dnorm(r, means[j], sd, 1);
        out = log_sum(out, std::log(static_cast<double>(sizes[j])) - log_total + part);
    }
    return out;
}

double DPMFamily::reported_loglik(const arma::mat& eta) const {
    check_columns(eta, y.n_elem);
    const arma::uword K = eta.n_rows;
    double total = 0.0;
    for (int i = 0; i < num_obs; ++i) {
        // Each remaining observation adds its weight times the log predictive density of its
        // residual.
        if (w[i] == 0.0) continue;
        total += w[i] * log_error_law(y[i] - eta.memptr()[static_cast<arma::uword>(i) * K], false);
    }
    return total;
}

// ---- censored log times ---------------------------------------------------------

DPMAFTFamily::DPMAFTFamily(const arma::vec& y, const arma::vec& w, const DPMPrior& prior,
                           const arma::vec& event_in)
    : DPMFamily(y, w, prior), observed(y) {
    if (event_in.n_elem < y.n_elem) block_sums::stop_out_of_bounds();
    // Any positive entry counts as an event; only the first n entries are used.
    event = arma::conv_to<arma::vec>::from(event_in.head(y.n_elem) > 0.0);
    const double step = std::sqrt(prior.lambda);
    for (arma::uword i = 0; i < y.n_elem; ++i) {
        // Censored times start one base-measure scale above the censoring point, inside the region
        // the truncated draws keep.
        if (event[i] <= 0.0) this->y[i] = observed[i] + step;
    }
}

void DPMAFTFamily::update_aux(const arma::mat& eta) {
    check_columns(eta, y.n_elem);
    const arma::uword K = eta.n_rows;
    const double* e0 = eta.memptr();
    for (int i = 0; i < num_obs; ++i) {
        if (event[i] > 0.0) {
            // Events are reset to their recorded time each call.
            y[i] = observed[i];
            continue;
        }
        // Draws from the cluster's normal N(eta + m_c, v_c) restricted above the observed time;
        // the bounds are passed standardised by mu and s.
        const double mu = e0[static_cast<arma::uword>(i) * K] + means[alloc[i]];
        const double s = std::sqrt(vars[alloc[i]]);
        y[i] = mu + s * truncated_normal_between((observed[i] - mu) / s, R_PosInf);
    }
    // The mixture update runs after imputation, so allocations and cluster draws see the completed
    // response.
    update_mixture_state(eta);
}

double DPMAFTFamily::reported_loglik(const arma::mat& eta) const {
    check_columns(eta, y.n_elem);
    const arma::uword K = eta.n_rows;
    double total = 0.0;
    for (int i = 0; i < num_obs; ++i) {
        if (w[i] == 0.0) continue;
        // The recorded time is scored, not the imputed y. Events use the log density and censored
        // times the log survival of the residual.
        const double r = observed[i] - eta.memptr()[static_cast<arma::uword>(i) * K];
        total += w[i] * log_error_law(r, event[i] <= 0.0);
    }
    return total;
}

// ---- construction ---------------------------------------------------------------

std::unique_ptr<Family> build_dpm_family(const FamilyArgs& args) {
    return std::make_unique<DPMFamily>(args.y, args.w, DPMPrior(args.spec));
}

std::unique_ptr<Family> build_dpm_aft_family(const FamilyArgs& args) {
    const DPMPrior prior(args.spec);
    const arma::vec event = Rcpp::as<arma::vec>(args.spec["event"]);
    return std::make_unique<DPMAFTFamily>(args.y, args.w, prior, event);
}

}  // namespace sylvanix
