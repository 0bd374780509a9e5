// Multinomial logit over J categories, either against baseline category 0
// (J - 1 predictors) or symmetric (one predictor per category).
#ifndef SYLVANIX_FAMILIES_MULTINOM_H
#define SYLVANIX_FAMILIES_MULTINOM_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>

namespace sylvanix {

class MultinomFamily : public Concrete<MultinomFamily> {
public:
    int num_cat;
    bool symmetric;

    MultinomFamily(const arma::vec& y, const arma::vec& w, int num_cat,
                   bool symmetric);

    double logdens_unit(int i, const double* row) const override;
    double dlogdens_unit(int i, const double* row, int k) const override;
    double info_unit(int i, const double* row, int k) const override;
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override;

private:
    int code(int i) const { return static_cast<int>(y(i)); }
    double log_sum_exp_row(const double* row) const;
};

// The unit operations read the predictor of the observed category by its
// code, so every code must truncate to 0 ... num_cat - 1; stops otherwise.
void check_category_codes(const arma::vec& y, int num_cat);

std::unique_ptr<Family> build_multinom_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
