// Base of the families whose evaluation crosses into R: every accumulator is
// one logdens_block and one score_info_block call over the listed rows, so a
// leaf costs a fixed number of R calls however many observations it holds
// (the base-class accumulators would evaluate observation by observation).
// The sums are the base algorithm's: weighted log densities, x * weighted
// scores, x^2 * clamped weighted informations.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_BLOCK_EVALUATED_H
#define SYLVANIX_FAMILIES_AUGMENTED_BLOCK_EVALUATED_H

#include "families/family.h"

#include <vector>

namespace sylvanix {

class BlockEvaluatedFamily : public Family {
public:
    BlockEvaluatedFamily(const arma::vec& y, const arma::vec& w, int K)
        : Family(y, w, K) {}

    bool wants_block() const override { return true; }

    // The block evaluations, each one call of evaluate_rows.
    void logdens_block(const int* idx, int m, const double* rows,
                       double* out) const final;
    void score_info_block(const int* idx, int m, const double* rows, int k,
                          double* score, double* info) const final;
    // Weighted log densities, scores and clamped informations of predictor k
    // for the same rows.
    void evaluate_block(const int* idx, int m, const double* rows, int k,
                        double* values, double* scores, double* infos) const;

    void accumulate1(const int* idx, const double* x, int m,
                     const double* rows, int k, double* ll, double* g,
                     double* h) const override;
    void accumulate2(const int* idx, const double* x1, const double* x2,
                     int m, const double* rows, int k, double* ll, double g[2],
                     double H[3]) const override;
    void accumulate1_at(const int* idx, const double* x, int m,
                        const arma::mat& eta, int k, double delta, double* ll,
                        double* g, double* h) const override;
    void accumulate1_from(const int* idx, const double* x, int m,
                          const arma::mat& eta, const double* base,
                          double delta, int k, double* ll, double* g,
                          double* h) const override;
    void accumulate2_from(const int* idx, const double* x1, const double* x2,
                          int m, const arma::mat& eta, const double* base,
                          double a, double b, int k, double* ll, double g[2],
                          double H[3]) const override;

    // Two block calls over all observations instead of two per chunk.
    double loglik_delta_rows(const arma::mat& eta, const int* ks, int c,
                             const double* const* new_cols) const override;

protected:
    // The one evaluation a family supplies: weighted log densities of the
    // listed rows into values unless it is null and, unless scores is null,
    // weighted scores and clamped informations of predictor k (checked) into
    // scores and infos. One hook for all, so that a family shares the work
    // of the three evaluations (one R call fewer, say).
    virtual void evaluate_rows(const int* idx, int m, const double* rows, int k,
                               double* values, double* scores, double* infos) const = 0;

private:
    mutable std::vector<double> packed_, values_, scores_, infos_;

    void evaluate(const int* idx, int m, const double* rows, int k) const;
    template <class Value>
    const double* pack(const int* idx, int m, const arma::mat& eta, int k,
                       Value value) const;
};

}  // namespace sylvanix

#endif
