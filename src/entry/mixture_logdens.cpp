// Pointwise log-likelihood of the Dirichlet-process mixture error families
// at stored draws: each draw's posterior predictive error law (its occupied
// clusters and the Student t prior predictive of a new cluster) evaluated at
// the residuals.
#include "routines.h"

#include <Rmath.h>

#include <cmath>
#include <deque>
#include <vector>

namespace {

// Each draw's predictive law: clusters weighted n * share / (n + alpha), and
// the new-cluster t term weighted alpha / (n + alpha). For the density the
// weights carry the normalising constants, so that a term costs one exp()
// (Rmath's dnorm() and dt() recompute them, dt() with lgamma(), at every
// call, which made them most of the time); the survival function, which
// needs Rmath's care in the tails, keeps pnorm() and pt().
struct DrawLaw {
    std::size_t first = 0;  // the draw's clusters in Laws::clusters
    int k = 0;
    double t_location = 0, t_weight = 0;
    double t_coef = 0;  // t_weight * the t density's constant / t_scale
};

struct Cluster {
    double mean, sd, weight, coef;  // coef: weight / (sd sqrt(2 pi))
};

struct Laws {
    std::vector<DrawLaw> draws;
    std::vector<Cluster> clusters;
    double t_scale = 0, nu = 0;
};

constexpr double inv_sqrt_2pi = 0.398942280401432677939946059934;

double density_at(const Laws& laws, const DrawLaw& law, double x) {
    const double z = (x - law.t_location) / laws.t_scale;
    double v = law.t_coef * std::exp(-0.5 * (laws.nu + 1) * std::log1p(z * z / laws.nu));
    const Cluster* c = laws.clusters.data() + law.first;
    for (int j = 0; j < law.k; ++j) {
        const double u = (x - c[j].mean) / c[j].sd;
        v += c[j].coef * std::exp(-0.5 * u * u);
    }
    return v;
}

double survival_at(const Laws& laws, const DrawLaw& law, double x) {
    const double z = (x - law.t_location) / laws.t_scale;
    double v = law.t_weight * R::pt(z, laws.nu, 0, 0);
    const Cluster* c = laws.clusters.data() + law.first;
    for (int j = 0; j < law.k; ++j) {
        v += c[j].weight * R::pnorm(x, c[j].mean, c[j].sd, 0, 0);
    }
    return v;
}

Laws draw_laws(const Rcpp::List& mixture, const arma::vec& alpha, const arma::vec& center,
               const Rcpp::List& prior, double mixture_n) {
    Laws laws;
    laws.nu = Rcpp::as<double>(prior["nu"]);
    const double lambda = Rcpp::as<double>(prior["lambda"]);
    const double kappa0 = Rcpp::as<double>(prior["kappa0"]);
    const double mu0 = Rcpp::as<double>(prior["mu0"]);
    laws.t_scale = std::sqrt((1 / kappa0 + 1) * lambda);
    const double t_const = std::exp(R::lgammafn(0.5 * (laws.nu + 1)) -
                                    R::lgammafn(0.5 * laws.nu) -
                                    0.5 * std::log(laws.nu * M_PI)) / laws.t_scale;
    laws.draws.resize(mixture.size());
    for (R_xlen_t d = 0; d < mixture.size(); ++d) {
        const Rcpp::NumericMatrix m(static_cast<SEXP>(mixture[d]));
        if (m.nrow() != 3) Rcpp::stop("Each stored mixture must have 3 rows.");
        const double total = mixture_n + alpha(d);
        DrawLaw& law = laws.draws[d];
        law.first = laws.clusters.size();
        law.k = m.ncol();
        law.t_location = mu0 - center(d);
        law.t_weight = alpha(d) / total;
        law.t_coef = law.t_weight * t_const;
        for (int j = 0; j < law.k; ++j) {
            const double weight = mixture_n * m(2, j) / total;
            laws.clusters.push_back({m(0, j), m(1, j), weight, weight * inv_sqrt_2pi / m(1, j)});
        }
    }
    return laws;
}

}  // namespace

Rcpp::NumericMatrix sylvanix_mixture_loglik(const arma::vec& y, const arma::vec& w,
                                            Rcpp::List eta_parts, Rcpp::List mixture,
                                            const arma::vec& alpha,
                                            const arma::vec& center, Rcpp::List prior,
                                            double mixture_n,
                                            const arma::vec& event) {
    const arma::uword n = y.n_elem;
    const arma::uword D = mixture.size();
    if (w.n_elem != n || (event.n_elem > 0 && event.n_elem != n)) {
        Rcpp::stop("`y`, `w` and `event` disagree about the number of observations.");
    }
    if (alpha.n_elem != D || center.n_elem != D) {
        Rcpp::stop("`alpha` and `center` must have one value per stored mixture.");
    }
    const Laws laws = draw_laws(mixture, alpha, center, prior, mixture_n);
    std::deque<Rcpp::NumericMatrix> held;  // the predictors, read in place

    Rcpp::NumericMatrix out = Rcpp::no_init_matrix(D, n);
    arma::uword first = 0;
    for (R_xlen_t p = 0; p < eta_parts.size(); ++p) {
        held.emplace_back(static_cast<SEXP>(eta_parts[p]));
        const Rcpp::NumericMatrix& eta = held.back();
        const arma::uword rows = eta.nrow();
        if (static_cast<arma::uword>(eta.ncol()) != n || first + rows > D) {
            Rcpp::stop("The predictor draws must match the observations and the stored mixtures.");
        }
        for (arma::uword i = 0; i < n; ++i) {
            const double* e = &eta(0, i);
            double* o = &out(first, i);
            const bool censored = event.n_elem > 0 && !(event(i) > 0);
            for (arma::uword d = 0; d < rows; ++d) {
                const DrawLaw& law = laws.draws[first + d];
                const double x = y(i) - e[d];
                double ll = std::log(censored ? survival_at(laws, law, x)
                                              : density_at(laws, law, x));
                if (event.n_elem > 0 && !censored) ll -= y(i);
                o[d] = ll * w(i);
            }
            if (i % 256 == 0) Rcpp::checkUserInterrupt();
        }
        first += rows;
    }
    if (first != D) Rcpp::stop("The predictor draws must match the stored mixtures.");
    return out;
}
