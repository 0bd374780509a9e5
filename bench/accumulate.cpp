// [[Rcpp::depends(RcppArmadillo)]]
// Timing of the one-parameter node sums of the Gaussian family: the block
// route (template, statically bound units), the unit route (base algorithm,
// virtual unit calls) and a hand-written loop as the floor.
#include "families/gaussian.h"

#include <chrono>

using namespace sylvanix;

namespace {

// Reference loop for the same sums: for each selected row j it takes observation idx[j] and the
// residual y minus rows[j], then adds the weighted log-density term, the score and info_clamp of
// weight times tau. A zero-weight observation adds nothing, and a null x stands for a regressor of
// 1.
double hand_written(const arma::vec& y, const arma::vec& w, double tau,
                    const int* idx, const double* x, int m, const double* rows,
                    double* ll, double* g, double* h) {
    double sll = 0, sg = 0, sh = 0;
    for (int j = 0; j < m; ++j) {
        const int i = idx[j];
        const double wi = w[i];
        if (wi == 0.0) continue;
        const double r = y[i] - rows[j];
        const double xj = x ? x[j] : 1.0;
        sll += wi * (-0.5 * r * r * tau);
        sg += xj * wi * r * tau;
        sh += xj * xj * info_clamp(wi * tau);
    }
    *ll = sll; *g = sg; *h = sh;
    return sll;
}

// Runs fn reps times in each trial and keeps the fastest trial divided by reps*m; e.g. 1000 reps
// over 500 observations taking 2 ms give 2e6/5e5 = 4 ns per observation.
template <class Fn>
double best_ns_per_obs(Fn fn, int m, int reps, int trials) {
    double best = 1e300;
    for (int t = 0; t < trials; ++t) {
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r) fn();
        const auto stop = std::chrono::steady_clock::now();
        const double ns =
            std::chrono::duration<double, std::nano>(stop - start).count();
        best = std::min(best, ns / (static_cast<double>(reps) * m));
    }
    return best;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::NumericVector time_accumulate1(arma::vec y, arma::vec w,
                                     std::vector<int> idx, arma::vec rows,
                                     arma::vec x, int reps, int trials) {
    GaussianFamily f(y, w, 1.3);
    f.refresh_eta_free();
    // Calls through a Family reference dispatch virtually; the qualified Family::accumulate1 below
    // skips any override and runs the base version.
    const Family& fam = f;
    const int m = static_cast<int>(idx.size());
    // An empty x passes null, so every route uses the unit regressor.
    const double* xp = x.n_elem ? x.memptr() : nullptr;
    double ll, g, h;
    // Adding each result into a volatile keeps the compiler from dropping the timed calls.
    volatile double sink = 0;
    const double block = best_ns_per_obs([&] {
        fam.accumulate1(idx.data(), xp, m, rows.memptr(), 0, &ll, &g, &h);
        sink = sink + ll;
    }, m, reps, trials);
    const double unit = best_ns_per_obs([&] {
        fam.Family::accumulate1(idx.data(), xp, m, rows.memptr(), 0, &ll, &g,
                                &h);
        sink = sink + ll;
    }, m, reps, trials);
    const double floor = best_ns_per_obs([&] {
        sink = sink + hand_written(f.y, f.w, f.tau, idx.data(), xp, m,
                                   rows.memptr(), &ll, &g, &h);
    }, m, reps, trials);
    return Rcpp::NumericVector::create(Rcpp::Named("block") = block,
                                       Rcpp::Named("unit") = unit,
                                       Rcpp::Named("hand_written") = floor);
}
