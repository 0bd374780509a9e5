// Rank-based normal scores and the split R-hat built on them, for the
// convergence diagnostics. A fit's check ranks the draws of hundreds of
// fitted values; in R the sorts, the runs of ties and the array reshaping
// around them took most of a small fit's check and tens of MB of
// temporaries.
#include "routines.h"

#include <Rmath.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool all_finite(const double* x, arma::uword n) {
    return std::all_of(x, x + n, [](double v) { return std::isfinite(v); });
}

// Unsigned keys in the order of finite doubles: a negative number's bits all
// flipped, a positive number's sign bit set. -0 and +0 get neighbouring keys,
// so equal values still end up side by side.
std::uint64_t order_key(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t(1) << 63);
}

// Positions of x[0..n) in increasing order of value, by a least significant
// digit radix sort of the keys, a byte per pass: the sorts of a fit's check
// are thousands of draws each, where a comparison sort mispredicts a branch
// at about every other comparison. A pass is skipped when every key has the
// same byte there (the sign and exponent bytes of draws on one scale).
class RadixOrder {
public:
    explicit RadixOrder(arma::uword n) : key_(n), key_tmp_(n), pos_(n), pos_tmp_(n) {}

    const std::vector<arma::uword>& operator()(const double* x) {
        const arma::uword n = key_.size();
        for (arma::uword i = 0; i < n; ++i) {
            key_[i] = order_key(x[i]);
            pos_[i] = i;
        }
        for (int shift = 0; shift < 64; shift += 8) pass(shift);
        return pos_;
    }

    const std::vector<arma::uword>& last() const { return pos_; }

private:
    void pass(int shift) {
        const arma::uword n = key_.size();
        std::array<arma::uword, 257> start{};
        for (arma::uword i = 0; i < n; ++i) ++start[((key_[i] >> shift) & 0xff) + 1];
        if (n == 0 || start[((key_[0] >> shift) & 0xff) + 1] == n) return;
        for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
        for (arma::uword i = 0; i < n; ++i) {
            const arma::uword to = start[(key_[i] >> shift) & 0xff]++;
            key_tmp_[to] = key_[i];
            pos_tmp_[to] = pos_[i];
        }
        key_.swap(key_tmp_);
        pos_.swap(pos_tmp_);
    }

    std::vector<std::uint64_t> key_, key_tmp_;
    std::vector<arma::uword> pos_, pos_tmp_;
};

// Scores of n pooled values by rank, and the scratch their sort needs.
class NormalScores {
public:
    // Every rank is a whole or half number from 1 to n: each score once,
    // (r - 3/8) / (n + 1/4) with Blom's offset, as R computes it.
    explicit NormalScores(arma::uword n) : score_(n ? 2 * n - 1 : 0), order_(n) {
        for (arma::uword h = 0; h < score_.size(); ++h) {
            const double r = 1.0 + h / 2.0;
            score_[h] = R::qnorm((r - 3.0 / 8.0) / (n + 1.0 / 4.0), 0.0, 1.0, 1, 0);
        }
    }

    // z[i] = score of x[i]'s rank among x[0..n); ties share their mean rank.
    void operator()(const double* x, double* z) { assign(x, order_(x), z); }

    // The same for |x[i] - centre|, ordered by merging the two runs of x's
    // order on either side of the centre (the distances fall along the
    // left run and rise along the right one, rounding included) instead of
    // a sort: the same ranks, as ties are found by value either way. x must
    // be the values last passed to operator().
    void folded(const double* x, double centre, const double* distance, double* z) {
        const std::vector<arma::uword>& pos = order_.last();
        const arma::uword n = pos.size();
        const arma::uword split = static_cast<arma::uword>(
            std::partition_point(pos.begin(), pos.end(),
                                 [&](arma::uword i) { return x[i] < centre; }) -
            pos.begin());
        merged_.resize(n);
        arma::uword left = split, right = split;
        for (arma::uword k = 0; k < n; ++k) {
            const bool take_left =
                right == n || (left > 0 && distance[pos[left - 1]] <= distance[pos[right]]);
            merged_[k] = take_left ? pos[--left] : pos[right++];
        }
        assign(distance, merged_, z);
    }

private:
    void assign(const double* x, const std::vector<arma::uword>& pos, double* z) const {
        const arma::uword n = pos.size();
        for (arma::uword first = 0; first < n;) {
            arma::uword last = first + 1;
            while (last < n && x[pos[last]] == x[pos[first]]) ++last;
            // ranks first + 1 .. last share their mean, (first + 1 + last) / 2
            const double s = score_[first + last - 1];
            for (arma::uword i = first; i < last; ++i) z[pos[i]] = s;
            first = last;
        }
    }

    std::vector<double> score_;
    RadixOrder order_;
    std::vector<arma::uword> merged_;
};

// Potential scale reduction of `chains` columns of `len` normal scores each,
// held one column after another; NA when they are all equal.
double scale_reduction(const double* z, arma::uword len, arma::uword chains) {
    const arma::uword total = len * chains;
    const auto [lo, hi] = std::minmax_element(z, z + total);
    if (len < 2 || *hi - *lo < DBL_EPSILON) return NA_REAL;
    long double within = 0.0L, mean_of_means = 0.0L;
    std::vector<double> means(chains);
    for (arma::uword c = 0; c < chains; ++c) {
        const double* col = z + c * len;
        long double sum = 0.0L;
        for (arma::uword i = 0; i < len; ++i) sum += col[i];
        means[c] = static_cast<double>(sum / len);
        long double ss = 0.0L;
        for (arma::uword i = 0; i < len; ++i) {
            const double d = col[i] - means[c];
            ss += d * d;
        }
        within += ss / (len - 1);
        mean_of_means += means[c];
    }
    if (chains < 2) return NA_REAL;
    within /= chains;
    mean_of_means /= chains;
    long double between = 0.0L;
    for (double m : means) between += (m - mean_of_means) * (m - mean_of_means);
    between = len * between / (chains - 1);
    return std::sqrt(static_cast<double>((between / within + len - 1) / len));
}

// The median of the values in v, as R's median() gives it; reorders v.
double median_of(std::vector<double>& v) {
    const arma::uword n = v.size();
    const arma::uword half = n / 2;
    std::nth_element(v.begin(), v.begin() + half, v.end());
    const double upper = v[half];
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(v.begin(), v.begin() + half);
    return static_cast<double>((static_cast<long double>(lower) + upper) / 2.0L);
}

}  // namespace

Rcpp::NumericMatrix sylvanix_normal_scores(const arma::mat& m) {
    const arma::uword n = m.n_rows, cols = m.n_cols;
    Rcpp::NumericMatrix out(n, cols);
    if (n == 0) return out;
    NormalScores scores(n);
    for (arma::uword j = 0; j < cols; ++j) {
        const double* x = m.colptr(j);
        double* z = &out(0, j);
        if (!all_finite(x, n)) {
            std::fill(z, z + n, NA_REAL);
            continue;
        }
        scores(x, z);
    }
    return out;
}

Rcpp::NumericVector sylvanix_split_rhat(Rcpp::List chains, Rcpp::IntegerVector columns) {
    Rcpp::NumericVector out(columns.size(), NA_REAL);
    const arma::uword num_chains = chains.size();
    if (num_chains == 0) return out;
    // Read in place: the fitted values' draws of a fit are tens of MB.
    std::vector<Rcpp::NumericMatrix> mats;
    for (arma::uword c = 0; c < num_chains; ++c) {
        mats.emplace_back(Rcpp::as<Rcpp::NumericMatrix>(chains[c]));
        if (mats[c].nrow() != mats[0].nrow() || mats[c].ncol() != mats[0].ncol())
            Rcpp::stop("Every chain's draws must have the same dimensions.");
    }
    const arma::uword n = mats[0].nrow();
    for (int j : columns)
        if (j == NA_INTEGER || j < 1 || j > mats[0].ncol()) Rcpp::stop("Column %d is not one of the draws.", j);
    if (n == 0) return out;
    // Each chain cut into its first and second half (the middle draw of an
    // odd length dropped), so a trend within a chain shows as disagreeing
    // chains; a single draw is left whole.
    const arma::uword len = n < 2 ? n : n / 2;
    const arma::uword parts = n < 2 ? num_chains : 2 * num_chains;
    const arma::uword pooled = len * parts;
    NormalScores scores(pooled);
    std::vector<double> split(pooled), folded(pooled), z(pooled), all;
    for (R_xlen_t q = 0; q < columns.size(); ++q) {
        all.clear();
        for (arma::uword c = 0; c < num_chains; ++c) {
            const double* col = &mats[c](0, columns[q] - 1);
            all.insert(all.end(), col, col + n);
            std::copy(col, col + len, split.begin() + c * len);
            if (parts > num_chains)
                std::copy(col + n - len, col + n, split.begin() + (num_chains + c) * len);
        }
        if (!all_finite(all.data(), all.size())) continue;
        // Folded about the median of all draws: chains that agree in
        // location but not in scale then disagree.
        const double centre = median_of(all);
        for (arma::uword i = 0; i < pooled; ++i) folded[i] = std::fabs(split[i] - centre);
        scores(split.data(), z.data());
        const double bulk = scale_reduction(z.data(), len, parts);
        scores.folded(split.data(), centre, folded.data(), z.data());
        const double tail = scale_reduction(z.data(), len, parts);
        out[q] = ISNA(bulk) || ISNA(tail) ? NA_REAL : std::max(bulk, tail);
    }
    return out;
}
