// Ordered categories with a latent variable per observation. Category c is
// observed when the latent value falls between the cut-points cut_{c-1} and
// cut_c, so P(y <= c) = F(cut_c - eta); given the latent values the leaf
// updates have closed forms:
// - logit: z = eta + e with e logistic. The logistic density is
//   e^x / (1 + e^x)^2 = E[exp(-omega x^2 / 2)] / 4 with omega ~ PG(2, 0), so
//   given omega ~ PG(2, z - eta) the error is N(0, 1 / omega) and the log
//   density -omega (z - eta)^2 / 2 is quadratic (target form 1).
// - probit: z = eta + e with e standard normal: -(z - eta)^2 / 2 (form 1).
// - complementary log-log: T exponential with rate e^-eta and y = c when
//   e^cut_{c-1} < T <= e^cut_c, since P(T <= e^cut) = 1 - exp(-e^(cut - eta));
//   the log density of T, -eta - T e^-eta, is of target form 3.
// The latent values are redrawn once per sweep within their category's
// interval; the cut-points are redrawn first, from the observed-data
// likelihood, by the plain ordinal family this one holds.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_ORDINAL_H
#define SYLVANIX_FAMILIES_AUGMENTED_ORDINAL_H

#include "families/augmented/precision_units.h"
#include "families/concrete.h"
#include "families/gaussian.h"
#include "families/make_family.h"
#include "families/multinom.h"
#include "families/ordinal.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

// What the three latent-variable ordinal families share; F is the final
// class, which gives its unit operations and draw_latent(eta).
template <class F>
class OrdinalAugmentedBase : public ConcreteUnits<F> {
public:
    // The plain family of the same model: category codes, cut-points, their
    // update and the observed-data log-likelihood.
    std::unique_ptr<OrdinalFamily> observed;
    bool unit_weights;

    OrdinalAugmentedBase(const arma::vec& codes, const arma::vec& w, int link,
                         const OrdinalSettings& s)
        : ConcreteUnits<F>(codes, w, 1),
          observed(std::make_unique<OrdinalFamily>(codes, w, link, s.num_cat, s.cuts,
                                                   s.update_cuts, s.cut_alpha,
                                                   s.cut_anchor, s.cut_prior)),
          unit_weights(arma::all(w == 1.0)) {
        if (s.num_cat < 2) {
            Rcpp::stop("an ordinal response needs at least two categories; `num_cat` is %d.",
                       s.num_cat);
        }
        check_category_codes(codes, s.num_cat);
        if (s.cuts.n_elem + 1 < static_cast<arma::uword>(s.num_cat)) {
            Rcpp::stop("`spec$cuts` needs %d cut-points for %d categories; it has %d.",
                       s.num_cat - 1, s.num_cat, static_cast<int>(s.cuts.n_elem));
        }
    }

    void update_aux(const arma::mat& eta) override {
        if (eta.n_rows < 1 || eta.n_cols < static_cast<arma::uword>(this->num_obs)) {
            throw std::out_of_range("Mat::row(): index out of bounds");
        }
        observed->update_aux(eta);
        static_cast<F*>(this)->draw_latent(eta);
    }
    std::vector<std::string> aux_names() const override { return observed->aux_names(); }
    arma::vec aux_values() const override { return observed->aux_values(); }
    void set_aux(const arma::vec& v) override { observed->set_aux(v); }
    arma::vec report_shift(const arma::mat& eta) const override {
        return observed->report_shift(eta);
    }
    arma::vec aux_values_shifted(const arma::vec& c) const override {
        return observed->aux_values_shifted(c);
    }
    double reported_loglik(const arma::mat& eta) const override {
        return observed->total_loglik(eta);
    }

    // The interval of observation i's category at the current cut-points:
    // an open end is infinite, or, with margin > 0, the nearest cut-point
    // moved out by the margin (for starting values).
    void category_bounds(int i, double margin, double* lower, double* upper) const {
        const int c = static_cast<int>(observed->y[i]);
        const int J = observed->num_cat;
        const arma::vec& cuts = observed->cuts;
        *lower = c > 0 ? cuts[c - 1] : (margin > 0.0 ? cuts[0] - margin : R_NegInf);
        *upper = c < J - 1 ? cuts[c] : (margin > 0.0 ? cuts[J - 2] + margin : R_PosInf);
    }
};

class OrdinalLogitAugmentedFamily : public OrdinalAugmentedBase<OrdinalLogitAugmentedFamily> {
public:
    arma::vec omega;

    OrdinalLogitAugmentedFamily(const arma::vec& codes, const arma::vec& w,
                                const OrdinalSettings& s);

    using Units = PrecisionUnits;
    Units units() const { return {y.memptr(), omega.memptr(), y.n_elem, 1.0, unit_weights}; }

    int target_form(int) const override { return 1; }
    void draw_latent(const arma::mat& eta);
};

class OrdinalProbitAugmentedFamily
    : public OrdinalAugmentedBase<OrdinalProbitAugmentedFamily> {
public:
    OrdinalProbitAugmentedFamily(const arma::vec& codes, const arma::vec& w,
                                 const OrdinalSettings& s);

    using Units = GaussianFamily::Units;
    Units units() const { return {y.memptr(), y.n_elem, 1.0, unit_weights}; }

    arma::vec compute_eta_free() const override;
    int target_form(int) const override { return 1; }
    void draw_latent(const arma::mat& eta);
};

class OrdinalCloglogAugmentedFamily
    : public OrdinalAugmentedBase<OrdinalCloglogAugmentedFamily> {
public:
    OrdinalCloglogAugmentedFamily(const arma::vec& codes, const arma::vec& w,
                                  const OrdinalSettings& s);

    struct Units {
        const double* T;
        arma::uword n;
        bool unit_weights;

        double scaled(int i, const double* row) const {
            if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
            return T[i] * std::exp(-row[0]);
        }
        double logdens(int i, const double* row) const { return -row[0] - scaled(i, row); }
        void score_info(int i, const double* row, int, double* score, double* info) const {
            const double f = scaled(i, row);
            *score = f - 1.0;
            *info = f;
        }
    };
    Units units() const { return {y.memptr(), y.n_elem, unit_weights}; }

    int target_form(int) const override { return 3; }
    void draw_latent(const arma::mat& eta);
};

std::unique_ptr<Family> build_ordinal_logit_augmented_family(const FamilyArgs& args);
std::unique_ptr<Family> build_ordinal_probit_augmented_family(const FamilyArgs& args);
std::unique_ptr<Family> build_ordinal_cloglog_augmented_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
