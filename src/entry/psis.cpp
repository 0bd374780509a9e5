// Pareto-smoothed importance sampling leave-one-out (Vehtari, Gelman and
// Gabry 2017; Vehtari et al. 2024), column by column of a draws x
// observations log-likelihood matrix. The loo package does the same in R, one
// observation at a time, which takes minutes at tens of thousands of
// observations; here every step follows its algorithm and constants so that
// the figures agree with loo::loo() to rounding:
// - relative efficiency of exp(log-likelihood) from the chains'
//   autocovariances with Geyer's initial monotone sequence, the lags computed
//   directly and only as far as the sequence needs them;
// - a generalised Pareto fit (Zhang and Stephens 2009, with the weakly
//   informative prior on k) to the largest ratios, whose tail is replaced by
//   the fitted quantiles and truncated at the largest raw ratio;
// - the Monte Carlo error of elpd from normal quantiles of the expected
//   density, as loo computes it.
#include "routines.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <utility>

namespace {

// Smallest m >= n with no prime factors other than 2, 3 and 5, the FFT size
// that scales loo's autocovariances.
double fft_good_size(int n) {
    if (n <= 2) return 2.0;
    for (;; ++n) {
        int m = n;
        while (m % 2 == 0) m /= 2;
        while (m % 3 == 0) m /= 3;
        while (m % 5 == 0) m /= 5;
        if (m <= 1) return n;
    }
}

// In-place radix-2 FFT of a complex sequence whose length is a power of 2.
class Fft {
public:
    explicit Fft(size_t size) : size_(size), twiddle_(size / 2) {
        for (size_t j = 0; j < size / 2; ++j) {
            twiddle_[j] = std::polar(1.0, -2.0 * M_PI * j / size);
        }
    }
    void forward(std::vector<std::complex<double>>& a) const {
        for (size_t i = 1, j = 0; i < size_; ++i) {
            size_t bit = size_ >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(a[i], a[j]);
        }
        for (size_t len = 2; len <= size_; len <<= 1) {
            const size_t step = size_ / len;
            for (size_t i = 0; i < size_; i += len) {
                for (size_t j = 0; j < len / 2; ++j) {
                    const std::complex<double> t = a[i + j + len / 2] * twiddle_[j * step];
                    a[i + j + len / 2] = a[i + j] - t;
                    a[i + j] += t;
                }
            }
        }
    }

private:
    size_t size_;
    std::vector<std::complex<double>> twiddle_;
};

size_t power_of_two_at_least(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Autocovariances of C chains of N draws each (chain c at x + c * N),
// averaged over the chains. Geyer's sequence usually stops after a few lags,
// which are summed directly; a chain that mixes slowly needs hundreds, and
// then all lags come at once from an FFT.
class ChainAutocov {
public:
    ChainAutocov(int N, int C)
        : N_(N), C_(C), centred_(static_cast<size_t>(N) * C), means_(C),
          fft_(power_of_two_at_least(2 * static_cast<size_t>(N))),
          buffer_(power_of_two_at_least(2 * static_cast<size_t>(N))) {
        // loo's FFT autocovariance is the lag sum times M / N^2
        scale_ = fft_good_size(N) / (static_cast<double>(N) * N);
    }
    void reset(const double* x) {
        for (int c = 0; c < C_; ++c) {
            const double* xc = x + static_cast<size_t>(c) * N_;
            double s = 0.0;
            for (int t = 0; t < N_; ++t) s += xc[t];
            means_[c] = s / N_;
            double* yc = centred_.data() + static_cast<size_t>(c) * N_;
            for (int t = 0; t < N_; ++t) yc[t] = xc[t] - means_[c];
        }
        lags_.clear();
    }
    // Mean over chains of the autocovariance at `lag`.
    double mean_at(int lag) {
        if (lag >= direct_lags && static_cast<int>(lags_.size()) < N_) all_lags();
        while (static_cast<int>(lags_.size()) <= lag) lags_.push_back(direct(lags_.size()));
        return lags_[lag];
    }
    double chain_mean_variance() const {
        if (C_ < 2) return 0.0;
        double m = 0.0;
        for (double v : means_) m += v;
        m /= C_;
        double s = 0.0;
        for (double v : means_) s += (v - m) * (v - m);
        return s / (C_ - 1);
    }

private:
    static constexpr int direct_lags = 16;

    double direct(size_t lag) const {
        double total = 0.0;
        for (int c = 0; c < C_; ++c) {
            const double* yc = centred_.data() + static_cast<size_t>(c) * N_;
            double s = 0.0;
            for (size_t t = 0; t + lag < static_cast<size_t>(N_); ++t) s += yc[t] * yc[t + lag];
            total += s * scale_;
        }
        return total / C_;
    }
    // |FFT|^2 of a zero-padded chain is the transform of its lag sums; a
    // second forward transform of that real, even sequence gives them back
    // times the length. Two chains share one transform as its real and
    // imaginary parts: the sum of their power spectra at j is the mean of
    // |X_j|^2 and |X_{P-j}|^2.
    void all_lags() {
        const size_t P = buffer_.size();
        lags_.assign(N_, 0.0);
        for (int c = 0; c < C_; c += 2) {
            const double* re = centred_.data() + static_cast<size_t>(c) * N_;
            const double* im = c + 1 < C_ ? re + N_ : nullptr;
            for (int t = 0; t < N_; ++t) buffer_[t] = {re[t], im ? im[t] : 0.0};
            std::fill(buffer_.begin() + N_, buffer_.end(), 0.0);
            fft_.forward(buffer_);
            power_.resize(P);
            for (size_t j = 0; j < P; ++j) power_[j] = std::norm(buffer_[j]);
            for (size_t j = 0; j < P; ++j) {
                buffer_[j] = im ? 0.5 * (power_[j] + power_[(P - j) % P]) : power_[j];
            }
            fft_.forward(buffer_);
            for (int t = 0; t < N_; ++t) lags_[t] += buffer_[t].real() / P * scale_ / C_;
        }
    }

    int N_, C_;
    double scale_;
    std::vector<double> centred_, means_, lags_, power_;
    Fft fft_;
    std::vector<std::complex<double>> buffer_;
};

// Effective sample size of the draws in `acov` (reset to one column), as
// loo's ess_rfun().
double effective_size(ChainAutocov& acov, int N, int C) {
    const double mean_var = acov.mean_at(0) * N / (N - 1.0);
    double var_plus = mean_var * (N - 1.0) / N;
    if (C > 1) var_plus += acov.chain_mean_variance();
    std::vector<double> rho(N, 0.0);
    auto rho_at = [&](int lag) { return 1.0 - (mean_var - acov.mean_at(lag)) / var_plus; };
    int t = 0;
    double even = 1.0;
    rho[0] = even;
    double odd = rho_at(1);
    rho[1] = odd;
    while (t < N - 5 && !std::isnan(even + odd) && even + odd > 0) {
        t += 2;
        even = rho_at(t);
        odd = rho_at(t + 1);
        if (even + odd >= 0) {
            rho[t] = even;
            rho[t + 1] = odd;
        }
    }
    const int max_t = t;
    if (even > 0) rho[max_t] = even;
    for (t = 2; t <= max_t - 2; t += 2) {
        if (rho[t] + rho[t + 1] > rho[t - 2] + rho[t - 1]) {
            rho[t] = (rho[t - 2] + rho[t - 1]) / 2;
            rho[t + 1] = rho[t];
        }
    }
    // R's rho[1:max_t] is rho[1] alone when max_t is 0
    double sum = rho[0];
    for (int j = 1; j < max_t; ++j) sum += rho[j];
    const double ess = static_cast<double>(C) * N;
    double tau = -1.0 + 2.0 * sum + rho[max_t];
    tau = std::max(tau, 1.0 / std::log10(ess));
    return ess / tau;
}

double log_sum_exp(const double* x, int n) {
    double mx = -INFINITY;
    for (int i = 0; i < n; ++i) mx = std::max(mx, x[i]);
    if (!std::isfinite(mx)) return mx;
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += std::exp(x[i] - mx);
    return mx + std::log(s);
}

// Generalised Pareto fit to the sorted exceedances x (Zhang and Stephens),
// k shrunk towards 0.5 as loo does; k is infinite when the fit fails.
std::pair<double, double> gpd_fit(const std::vector<double>& x, std::vector<double>& work) {
    const int N = x.size();
    const double prior = 3.0;
    const int M = 30 + static_cast<int>(std::floor(std::sqrt(static_cast<double>(N))));
    const double xstar = x[static_cast<int>(std::floor(N / 4.0 + 0.5)) - 1];
    work.resize(2 * M);
    double* theta = work.data();
    double* l_theta = work.data() + M;
    for (int j = 0; j < M; ++j) {
        theta[j] = 1.0 / x[N - 1] + (1.0 - std::sqrt(M / (j + 0.5))) / prior / xstar;
        const double a = -theta[j];
        // log(1 + z) rather than log1p(z): several times faster, and its
        // absolute error (all that a mean of these terms feels) is as small
        double k = 0.0;
        for (int i = 0; i < N; ++i) k += std::log(1.0 + a * x[i]);
        k /= N;
        l_theta[j] = N * (std::log(a / k) - k - 1.0);
    }
    const double lse = log_sum_exp(l_theta, M);
    double theta_hat = 0.0;
    for (int j = 0; j < M; ++j) theta_hat += theta[j] * std::exp(l_theta[j] - lse);
    double k = 0.0;
    for (int i = 0; i < N; ++i) k += std::log1p(-theta_hat * x[i]);
    k /= N;
    const double sigma = -k / theta_hat;
    const double a = 10.0;
    k = k * N / (N + a) + a * 0.5 / (N + a);
    if (std::isnan(k)) k = INFINITY;
    return {k, sigma};
}

struct Column {
    double elpd, mcse, p_loo, k, n_eff, r_eff;
};

// Work space for one observation's draws, reused across observations.
class PsisColumn {
public:
    PsisColumn(int S, int C)
        : S_(S), C_(C), N_(S / C), acov_(S / C, C), lik_(S), lw_(S), w_(S), weighted_(S), order_(S), zn_(1000), logs_(1000) {
        const double c = 3.0 / 8.0;
        for (int r = 0; r < 1000; ++r) {
            zn_[r] = R::qnorm((r + 1 - c) / (1000 - 2 * c + 1), 0.0, 1.0, 1, 0);
        }
    }
    // flags: 1 = tail too short, 2 = tail values all equal.
    Column run(const double* ll, int* flags) {
        Column out;
        double lo = INFINITY, hi = -INFINITY;
        for (int s = 0; s < S_; ++s) {
            lik_[s] = std::exp(ll[s]);
            lo = std::min(lo, ll[s]);
            hi = std::max(hi, ll[s]);
        }
        // With every log density within +-300, the likelihoods and their
        // products with the weights (>= 1/S at the largest) neither overflow
        // nor lose anything to underflow that a sum could feel (terms of
        // weight below 1e-308 add under 1e-40 of the total), so the two sums
        // below take the likelihoods already at hand rather than S further
        // exponentials each.
        const bool direct = lo >= -300.0 && hi <= 300.0;
        acov_.reset(lik_.data());
        out.r_eff = effective_size(acov_, N_, C_) / S_;
        out.k = smooth(ll, out.r_eff, flags);
        const double norm = log_sum_exp(lw_.data(), S_);
        double ss = 0.0;
        for (int s = 0; s < S_; ++s) {
            lw_[s] -= norm;
            w_[s] = std::exp(lw_[s]);
            ss += w_[s] * w_[s];
        }
        out.n_eff = 1.0 / ss * out.r_eff;
        double lse_ll;
        if (direct) {
            double e = 0.0, l = 0.0;
            for (int s = 0; s < S_; ++s) {
                e += w_[s] * lik_[s];
                l += lik_[s];
            }
            out.elpd = std::log(e);
            lse_ll = std::log(l);
        } else {
            for (int s = 0; s < S_; ++s) weighted_[s] = ll[s] + lw_[s];
            out.elpd = log_sum_exp(weighted_.data(), S_);
            lse_ll = log_sum_exp(ll, S_);
        }
        out.p_loo = lse_ll - std::log(static_cast<double>(S_)) - out.elpd;
        out.mcse = mcse(out.elpd, out.r_eff);
        return out;
    }

private:
    // Pareto-smoothed log ratios (-ll) into lw_, unnormalised; returns k.
    double smooth(const double* ll, double r_eff, int* flags) {
        double mx = -INFINITY;
        for (int s = 0; s < S_; ++s) mx = std::max(mx, -ll[s]);
        for (int s = 0; s < S_; ++s) lw_[s] = -ll[s] - mx;
        double k = INFINITY;
        const int tail_len = static_cast<int>(
            std::ceil(std::min(0.2 * S_, 3.0 * std::sqrt(S_ / r_eff))));
        if (tail_len < 5) {
            *flags |= 1;
        } else {
            // the tail_len + 1 largest ratios in the order of a stable sort
            std::iota(order_.begin(), order_.end(), 0);
            auto before = [&](int a, int b) {
                return lw_[a] < lw_[b] || (lw_[a] == lw_[b] && a < b);
            };
            const int first = S_ - tail_len - 1;
            std::nth_element(order_.begin(), order_.begin() + first, order_.end(), before);
            std::sort(order_.begin() + first, order_.end(), before);
            const double cutoff = lw_[order_[first]];
            const double lo = lw_[order_[first + 1]], hi = lw_[order_[S_ - 1]];
            if (std::abs(hi - lo) < 2.220446049250313e-16 / 100) {
                *flags |= 2;
            } else {
                const double exp_cutoff = std::exp(cutoff);
                tail_.resize(tail_len);
                for (int j = 0; j < tail_len; ++j) {
                    tail_[j] = std::exp(lw_[order_[first + 1 + j]]) - exp_cutoff;
                }
                const std::pair<double, double> fit = gpd_fit(tail_, work_);
                k = fit.first;
                const double sigma = fit.second;
                if (std::isfinite(k)) {
                    for (int j = 0; j < tail_len; ++j) {
                        const double p = (j + 0.5) / tail_len;
                        const double q = (std::isnan(sigma) || sigma <= 0)
                                             ? NAN
                                             : sigma * std::expm1(-k * std::log1p(-p)) / k;
                        lw_[order_[first + 1 + j]] = std::log(q + exp_cutoff);
                    }
                }
            }
        }
        for (int s = 0; s < S_; ++s) {
            if (lw_[s] > 0) lw_[s] = 0;
            lw_[s] += mx;
        }
        return k;
    }

    double mcse(double elpd, double r_eff) const {
        const double E = std::exp(elpd);
        double v = 0.0;
        for (int s = 0; s < S_; ++s) {
            const double d = lik_[s] - E;
            v += w_[s] * w_[s] * d * d;
        }
        const double sd = std::sqrt(v);
        double sum = 0.0;
        int m = 0;
        for (double z : zn_) {
            const double e = E + sd * z;
            if (e > 0) sum += (logs_[m++] = std::log(e));
        }
        if (m < 2) return NA_REAL;
        const double mean = sum / m;
        double var = 0.0;
        for (int j = 0; j < m; ++j) var += (logs_[j] - mean) * (logs_[j] - mean);
        return std::sqrt(var / (m - 1) / r_eff);
    }

    int S_, C_, N_;
    ChainAutocov acov_;
    std::vector<double> lik_, lw_, w_, weighted_, tail_, work_;
    std::vector<int> order_;
    std::vector<double> zn_;
    mutable std::vector<double> logs_;
};

}  // namespace

Rcpp::List sylvanix_psis_loo(const arma::mat& ll, int num_chains) {
    const int S = ll.n_rows, n = ll.n_cols;
    if (num_chains < 1 || S % num_chains != 0 || S / num_chains < 2) {
        Rcpp::stop("`ll` must have the same number (at least 2) of draws from each chain.");
    }
    if (!ll.is_finite()) Rcpp::stop("The log-likelihood must be finite at every draw.");
    PsisColumn column(S, num_chains);
    Rcpp::NumericVector elpd(n), mcse(n), p_loo(n), k(n), n_eff(n), r_eff(n);
    int flags = 0;
    for (int i = 0; i < n; ++i) {
        const Column c = column.run(ll.colptr(i), &flags);
        elpd[i] = c.elpd;
        mcse[i] = c.mcse;
        p_loo[i] = c.p_loo;
        k[i] = c.k;
        n_eff[i] = c.n_eff;
        r_eff[i] = c.r_eff;
        if (i % 256 == 0) Rcpp::checkUserInterrupt();
    }
    return Rcpp::List::create(
        Rcpp::Named("elpd_loo") = elpd, Rcpp::Named("mcse_elpd_loo") = mcse,
        Rcpp::Named("p_loo") = p_loo, Rcpp::Named("pareto_k") = k,
        Rcpp::Named("n_eff") = n_eff, Rcpp::Named("r_eff") = r_eff,
        Rcpp::Named("short_tail") = (flags & 1) != 0,
        Rcpp::Named("equal_tail") = (flags & 2) != 0);
}
