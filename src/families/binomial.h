// Binomial proportions with a logit, probit or complementary log-log link.
// The response is the observed proportion of successes and the weight the
// number of trials, so the unit log density is per trial.
#ifndef SYLVANIX_FAMILIES_BINOMIAL_H
#define SYLVANIX_FAMILIES_BINOMIAL_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>

namespace sylvanix {

class BinomialFamily : public Concrete<BinomialFamily> {
public:
    int link;  // 0 logit, 1 probit, 2 complementary log-log

    BinomialFamily(const arma::vec& y, const arma::vec& w, int link);

    double logdens_unit(int i, const double* row) const override;
    double log_norm_const(int i) const override;
    double dlogdens_unit(int i, const double* row, int k) const override;
    double info_unit(int i, const double* row, int k) const override;
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override;
};

// "probit" -> 1, "cloglog" -> 2, anything else -> 0 (logit).
int binary_link_code(const std::string& link);

std::unique_ptr<Family> build_binomial_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
