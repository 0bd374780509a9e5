// Rank-based normal scores for the convergence diagnostics, column by column:
// a fit's check sorts hundreds of columns of draws, which in R took most of
// its time and left tens of MB of temporaries behind it.
#include "routines.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

Rcpp::NumericMatrix sylvanix_normal_scores(const arma::mat& m) {
    const arma::uword n = m.n_rows, cols = m.n_cols;
    Rcpp::NumericMatrix out(n, cols);
    if (n == 0) return out;
    // Every rank is a whole or half number from 1 to n: each score once,
    // (r - 3/8) / (n + 1/4) with Blom's offset, as R computes it.
    std::vector<double> score(2 * n - 1);
    for (arma::uword h = 0; h < score.size(); ++h) {
        const double r = 1.0 + h / 2.0;
        score[h] = R::qnorm((r - 3.0 / 8.0) / (n + 1.0 / 4.0), 0.0, 1.0, 1, 0);
    }
    std::vector<std::pair<double, arma::uword>> sorted(n);
    for (arma::uword j = 0; j < cols; ++j) {
        const double* x = m.colptr(j);
        double* z = &out(0, j);
        if (!std::all_of(x, x + n, [](double v) { return std::isfinite(v); })) {
            std::fill(z, z + n, NA_REAL);
            continue;
        }
        for (arma::uword i = 0; i < n; ++i) sorted[i] = {x[i], i};
        std::sort(sorted.begin(), sorted.end());
        for (arma::uword first = 0; first < n;) {
            arma::uword last = first + 1;
            while (last < n && sorted[last].first == sorted[first].first) ++last;
            // ranks first + 1 .. last share their mean, (first + 1 + last) / 2
            const double s = score[first + last - 1];
            for (arma::uword i = first; i < last; ++i) z[sorted[i].second] = s;
            first = last;
        }
    }
    return out;
}
