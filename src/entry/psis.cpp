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
        // The butterflies on the interleaved doubles: std::complex's product
        // checks every result for NaN, and its values go through the stack
        // in halves that the next load cannot take from the store.
        double* v = reinterpret_cast<double*>(a.data());
        const double* tw = reinterpret_cast<const double*>(twiddle_.data());
        for (size_t len = 2; len <= size_; len <<= 1) {
            const size_t step = size_ / len, half = len / 2;
            for (size_t i = 0; i < size_; i += len) {
                double* lo = v + 2 * i;
                double* hi = v + 2 * (i + half);
                for (size_t j = 0; j < half; ++j) {
                    const double wr = tw[2 * j * step], wi = tw[2 * j * step + 1];
                    const double hr = hi[2 * j], hm = hi[2 * j + 1];
                    const double tr = hr * wr - hm * wi;
                    const double ti = hr * wi + hm * wr;
                    const double lr = lo[2 * j], lm = lo[2 * j + 1];
                    hi[2 * j] = lr - tr;
                    hi[2 * j + 1] = lm - ti;
                    lo[2 * j] = lr + tr;
                    lo[2 * j + 1] = lm + ti;
                }
            }
        }
    }

    size_t size() const { return size_; }
    // exp(-2 pi i j / size), j < size / 2
    std::complex<double> twiddle(size_t j) const { return twiddle_[j]; }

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
          half_fft_(fft_size() / 2),
          buffer_(fft_size()), half_(fft_size() / 2), power_(fft_size()) {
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

    // Four partial sums: one running sum waits on each addition in turn.
    double direct(size_t lag) const {
        double total = 0.0;
        const size_t len = static_cast<size_t>(N_) - lag;
        for (int c = 0; c < C_; ++c) {
            const double* yc = centred_.data() + static_cast<size_t>(c) * N_;
            const double* ys = yc + lag;
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            size_t t = 0;
            for (; t + 4 <= len; t += 4) {
                s0 += yc[t] * ys[t];
                s1 += yc[t + 1] * ys[t + 1];
                s2 += yc[t + 2] * ys[t + 2];
                s3 += yc[t + 3] * ys[t + 3];
            }
            for (; t < len; ++t) s0 += yc[t] * ys[t];
            total += ((s0 + s1) + (s2 + s3)) * scale_;
        }
        return total / C_;
    }
    size_t fft_size() const { return fft_.size(); }

    // |FFT|^2 of a zero-padded chain is the transform of its lag sums; a
    // second forward transform of that real, even sequence gives them back
    // times the length. Two chains share one transform as its real and
    // imaginary parts: the sum of their power spectra at j is the mean of
    // |X_j|^2 and |X_{P-j}|^2. The chains' spectra are summed first, so the
    // second transform is made once.
    void all_lags() {
        const size_t P = buffer_.size();
        std::fill(power_.begin(), power_.end(), 0.0);
        for (int c = 0; c < C_; c += 2) {
            const double* re = centred_.data() + static_cast<size_t>(c) * N_;
            const double* im = c + 1 < C_ ? re + N_ : nullptr;
            for (int t = 0; t < N_; ++t) buffer_[t] = {re[t], im ? im[t] : 0.0};
            std::fill(buffer_.begin() + N_, buffer_.end(), 0.0);
            fft_.forward(buffer_);
            for (size_t j = 0; j < P; ++j) {
                power_[j] += im ? 0.5 * (std::norm(buffer_[j]) + std::norm(buffer_[(P - j) % P]))
                                : std::norm(buffer_[j]);
            }
        }
        real_transform();
    }

    // The transform of the real sequence power_ at the first N_ points, from
    // one transform of half the length: its even and odd terms as real and
    // imaginary parts, unpicked with the full length's twiddles.
    void real_transform() {
        const size_t P = power_.size(), H = P / 2;
        for (size_t m = 0; m < H; ++m) half_[m] = {power_[2 * m], power_[2 * m + 1]};
        half_fft_.forward(half_);
        lags_.assign(N_, 0.0);
        for (int t = 0; t < N_; ++t) {
            const std::complex<double> z = half_[t], zc = std::conj(half_[(H - t) % H]);
            const std::complex<double> even = 0.5 * (z + zc);
            const std::complex<double> odd = std::complex<double>(0.0, -0.5) * (z - zc);
            const std::complex<double> w = fft_.twiddle(t);
            const double value = even.real() + (w.real() * odd.real() - w.imag() * odd.imag());
            lags_[t] = value / P * scale_ / C_;
        }
    }

    int N_, C_;
    double scale_;
    std::vector<double> centred_, means_, lags_;
    Fft fft_, half_fft_;
    std::vector<std::complex<double>> buffer_, half_;
    std::vector<double> power_;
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

// Sum over i of log(1 + a x_i), all factors positive. Eight factors share
// one log of their product (the fit's cost was its logs): the product's
// relative rounding error of a few ulp is an absolute error of the same size
// in its log, as small as the sum of eight logs has. A product that leaves
// the normal range takes its eight logs one by one. log(1 + z) rather than
// log1p(z) for the same reason: its absolute error is all a sum feels.
double sum_log_factors(const double* x, int n, double a) {
    double total = 0.0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const double* g = x + i;
        const double p = ((1.0 + a * g[0]) * (1.0 + a * g[1])) * ((1.0 + a * g[2]) * (1.0 + a * g[3])) *
                         (((1.0 + a * g[4]) * (1.0 + a * g[5])) * ((1.0 + a * g[6]) * (1.0 + a * g[7])));
        if (p > 1e-290 && p < 1e290) {
            total += std::log(p);
        } else {
            for (int j = 0; j < 8; ++j) total += std::log(1.0 + a * g[j]);
        }
    }
    for (; i < n; ++i) total += std::log(1.0 + a * x[i]);
    return total;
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
        const double k = sum_log_factors(x.data(), N, a) / N;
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
        : S_(S), C_(C), N_(S / C), acov_(S / C, C), lik_(S), lw_(S), w_(S), weighted_(S), keyed_(S), zn_(1000), logs_(1000) {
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
        // weight below 1e-308 add under 1e-40 of the total; ratios down to
        // exp(-600) stay normal), so the importance ratios and the two sums
        // below take the likelihoods already at hand rather than S further
        // exponentials each.
        const bool direct = lo >= -300.0 && hi <= 300.0;
        acov_.reset(lik_.data());
        out.r_eff = effective_size(acov_, N_, C_) / S_;
        out.k = smooth(ll, lo, out.r_eff, direct, flags);
        double ss = 0.0;
        if (direct) {
            double total = 0.0;
            for (int s = 0; s < S_; ++s) total += w_[s];
            for (int s = 0; s < S_; ++s) {
                w_[s] /= total;
                ss += w_[s] * w_[s];
            }
        } else {
            const double norm = log_sum_exp(lw_.data(), S_);
            for (int s = 0; s < S_; ++s) {
                lw_[s] -= norm;
                w_[s] = std::exp(lw_[s]);
                ss += w_[s] * w_[s];
            }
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
    // Pareto-smoothed ratios exp(-ll), relative to the largest: on the log
    // scale in lw_ (shifted back by the largest), or, when `direct`, as
    // ratios in w_, each exp(lo - ll) = exp(lo) / likelihood, a division
    // where the log scale needs an exponential. Returns k.
    double smooth(const double* ll, double lo, double r_eff, bool direct, int* flags) {
        const double mx = -lo;
        for (int s = 0; s < S_; ++s) lw_[s] = -ll[s] - mx;
        if (direct) {
            const double top = std::exp(lo);
            for (int s = 0; s < S_; ++s) w_[s] = top / lik_[s];
        }
        auto ratio = [&](int s) { return direct ? w_[s] : std::exp(lw_[s]); };
        double k = INFINITY;
        const int tail_len = static_cast<int>(
            std::ceil(std::min(0.2 * S_, 3.0 * std::sqrt(S_ / r_eff))));
        if (tail_len < 5) {
            *flags |= 1;
        } else {
            // the tail_len + 1 largest ratios in the order of a stable sort:
            // (value, draw) pairs compare as the stable order does
            for (int s = 0; s < S_; ++s) keyed_[s] = {lw_[s], s};
            const int first = S_ - tail_len - 1;
            std::nth_element(keyed_.begin(), keyed_.begin() + first, keyed_.end());
            std::sort(keyed_.begin() + first, keyed_.end());
            const double lo_tail = keyed_[first + 1].first, hi_tail = keyed_[S_ - 1].first;
            if (std::abs(hi_tail - lo_tail) < 2.220446049250313e-16 / 100) {
                *flags |= 2;
            } else {
                const double exp_cutoff = ratio(keyed_[first].second);
                tail_.resize(tail_len);
                for (int j = 0; j < tail_len; ++j) {
                    tail_[j] = ratio(keyed_[first + 1 + j].second) - exp_cutoff;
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
                        const int s = keyed_[first + 1 + j].second;
                        if (direct) {
                            w_[s] = q + exp_cutoff;
                        } else {
                            lw_[s] = std::log(q + exp_cutoff);
                        }
                    }
                }
            }
        }
        // truncated at the largest raw ratio
        if (direct) {
            for (int s = 0; s < S_; ++s) {
                if (w_[s] > 1) w_[s] = 1;
            }
        } else {
            for (int s = 0; s < S_; ++s) {
                if (lw_[s] > 0) lw_[s] = 0;
                lw_[s] += mx;
            }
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
    std::vector<std::pair<double, int>> keyed_;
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
