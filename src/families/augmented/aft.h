// Accelerated failure time with the censored likelihood used directly: the
// response is a log time, eta its location and sigma the scale of the error
// law (aft_errors.h). With extreme-value errors the log density is
//   -event * eta / sigma - exp(y / sigma) * exp(-eta / sigma) + const,
// the form a*eta - b*exp(r*eta) with r = -1/sigma, so hard-tree leaves get the
// closed-form exponential target; the other two laws are fitted by Laplace.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_AFT_H
#define SYLVANIX_FAMILIES_AUGMENTED_AFT_H

#include "families/augmented/aft_errors.h"
#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

class AFTFamily : public ConcreteUnits<AFTFamily> {
public:
    AFTScale scale;

    AFTFamily(const arma::vec& y, const arma::vec& w, AFTErrors law,
              const Rcpp::List& spec);

    struct Units {
        const double* y;
        const double* event;
        arma::uword n;
        AFTErrors law;
        double inv_sigma;
        double log_sigma;

        double residual(int i, const double* row) const {
            if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
            return (y[i] - row[0]) * inv_sigma;
        }
        double logdens(int i, const double* row) const {
            return aft_logdens(law, residual(i, row), event[i], log_sigma);
        }
        void score_info(int i, const double* row, int, double* s, double* h) const {
            aft_score_info(law, residual(i, row), event[i], inv_sigma, s, h);
        }
    };
    Units units() const {
        return {y.memptr(), scale.event.memptr(), y.n_elem, scale.law,
                1.0 / scale.sigma, std::log(scale.sigma)};
    }

    int target_form(int k) const override;
    double exp_rate(int k) const override;
    void update_aux(const arma::mat& eta) override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;
};

std::unique_ptr<Family> build_aft_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
