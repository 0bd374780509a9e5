// Routines that expose the random-variate samplers, the smoothed CDF and the
// multinomial-probit class probabilities to R.
#include "routines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "numeric/polya_gamma.h"
#include "numeric/smooth_cdf.h"
#include "numeric/truncated_normal.h"

namespace {

// The J x J covariance from its lower triangle listed row by row.
arma::mat covariance_from_row(const arma::mat& sigma, arma::uword d, arma::uword J) {
    arma::mat S(J, J);
    arma::uword pos = 0;
    for (arma::uword a = 0; a < J; ++a) {
        for (arma::uword b = 0; b <= a; ++b, ++pos) {
            S(a, b) = S(b, a) = sigma(d, pos);
        }
    }
    return S;
}

// A covariance that is not positive definite falls back to independent errors.
arma::mat cholesky_or_identity(const arma::mat& S) {
    arma::mat L;
    if (!arma::chol(L, S, "lower")) L.eye(S.n_rows, S.n_cols);
    return L;
}

// Category whose simulated utility wins; the base category 0 has utility 0
// and ties go to the later category.
int winning_category(const arma::mat& L, const std::vector<double>& z,
                     const std::vector<double>& mean) {
    const std::size_t J = mean.size();
    double best = 0.0;
    int winner = 0;
    for (std::size_t j = 0; j < J; ++j) {
        double u = 0.0;
        for (std::size_t b = 0; b <= j; ++b) u += L.at(j, b) * z[b];
        u += mean[j];
        if (u >= best) {
            best = u;
            winner = static_cast<int>(j) + 1;
        }
    }
    return winner;
}

// Any number of draws can be asked for; interrupts are polled between blocks.
constexpr int kDrawsPerPoll = 1 << 16;

void check_draw_count(int n) {
    if (n < 0) Rcpp::stop("`n` must not be negative.");
}

}  // namespace

Rcpp::NumericVector sylvanix_rpg(int n, double h, double z) {
    check_draw_count(n);
    Rcpp::NumericVector out(n);
    for (int i = 0; i < n; ++i) {
        out[i] = sylvanix::rpg(h, z);
        if ((i + 1) % kDrawsPerPoll == 0) Rcpp::checkUserInterrupt();
    }
    return out;
}

Rcpp::NumericVector sylvanix_rtruncnorm(int n, double a, double b) {
    check_draw_count(n);
    Rcpp::NumericVector out(n);
    Rcpp::RNGScope scope;
    for (int i = 0; i < n; ++i) {
        out[i] = sylvanix::truncated_normal_between(a, b);
        if ((i + 1) % kDrawsPerPoll == 0) Rcpp::checkUserInterrupt();
    }
    return out;
}

Rcpp::NumericMatrix sylvanix_smooth_cdf(const std::vector<double>& x,
                                        const std::vector<double>& grid, double h,
                                        int gaussian) {
    if (x.empty()) Rcpp::stop("`x` must have at least one value.");
    if (!(h > 0.0) || std::isinf(h)) Rcpp::stop("`h` must be a finite positive bandwidth.");
    const int m = static_cast<int>(grid.size());
    Rcpp::NumericMatrix out(m, 3);
    sylvanix::SmoothCdf cdf(x, h, gaussian != 0);
    // A wide bandwidth puts every x in every window: poll by the work done.
    const std::size_t rows_per_poll = std::max<std::size_t>(1, (1u << 20) / x.size());
    for (int k = 0; k < m; ++k) {
        if ((static_cast<std::size_t>(k) + 1) % rows_per_poll == 0) Rcpp::checkUserInterrupt();
        const sylvanix::SmoothCdfRow row = cdf.at(grid[k]);
        out(k, 0) = row.cdf;
        out(k, 1) = row.sum_sq;
        out(k, 2) = row.sum_sq_error;
    }
    return out;
}

arma::cube sylvanix_mnp_probs(Rcpp::List eta_draws, const arma::mat& sigma, int num_sims) {
    const arma::uword J = eta_draws.size();
    if (J < 1) Rcpp::stop("`eta_draws` must have at least one matrix.");
    // Double matrices are read in place; others are coerced once and kept alive here.
    std::vector<Rcpp::NumericMatrix> eta;
    eta.reserve(J);
    for (arma::uword j = 0; j < J; ++j) eta.emplace_back(eta_draws[j]);
    const int D = eta[0].nrow();
    const int n = eta[0].ncol();
    if (sigma.n_rows != static_cast<arma::uword>(D) || sigma.n_cols != J * (J + 1) / 2) {
        Rcpp::stop("`sigma` must have one row per draw and one column per lower-triangle entry.");
    }
    for (const Rcpp::NumericMatrix& e : eta) {
        if (e.nrow() < D || e.ncol() < n) {
            throw std::out_of_range("Mat::operator(): index out of bounds");
        }
    }

    arma::cube P(D, n, J + 1, arma::fill::zeros);
    std::vector<double> z(J), mean(J);
    // One draw row can hold any number of simulations, so interrupts are
    // polled by the amount of work done, not by row.
    const std::int64_t poll_every = 1 << 18;
    std::int64_t work = 0;
    for (int d = 0; d < D; ++d) {
        const arma::mat L = cholesky_or_identity(covariance_from_row(sigma, d, J));
        for (int i = 0; i < n; ++i) {
            for (arma::uword j = 0; j < J; ++j) mean[j] = eta[j](d, i);
            for (int s = 0; s < num_sims; ++s) {
                for (arma::uword b = 0; b < J; ++b) z[b] = norm_rand();
                P.at(d, i, winning_category(L, z, mean)) += 1.0;
                work += static_cast<std::int64_t>(J);
                if (work >= poll_every) {
                    work = 0;
                    Rcpp::checkUserInterrupt();
                }
            }
        }
        Rcpp::checkUserInterrupt();
    }
    P /= static_cast<double>(num_sims);
    return P;
}
