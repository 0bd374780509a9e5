// Proportional hazards with a piecewise-constant baseline: the hazard of
// observation i at time t is lambda_k * exp(eta_i) on the k-th interval of
// fixed edges e_0 < e_1 < ... (the last interval open-ended). With H_i the
// baseline cumulative hazard at the observed time y_i and event_i the event
// indicator, the log-likelihood is
//   event_i * (log lambda_{k_i} + eta_i) - H_i * exp(eta_i),
// the form a*eta - b*exp(eta) (closed-form leaf targets on hard trees). Given
// eta each lambda_k has a conjugate Gamma(a + D_k, b + exposure_k) law, D_k the
// events and exposure_k the exp(eta)-weighted time at risk in interval k;
// lambda_k ~ Gamma(a, b) a priori with a flat prior on the rate b.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_PH_H
#define SYLVANIX_FAMILIES_AUGMENTED_PH_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

class PHFamily : public ConcreteUnits<PHFamily> {
public:
    arma::vec event;  // 1 event, 0 right-censored
    arma::vec edges;
    bool update_lambda;
    double a;  // prior shape of each lambda_k (fixed)
    double b;  // prior rate, updated
    int J;
    arma::vec widths;           // last one 0: open-ended
    arma::uvec interval;        // k_i
    arma::vec events_in;        // D_k, weighted
    arma::vec lambda;
    arma::vec exposure_rate;    // scratch: sum of w exp(eta) by interval
    arma::vec exposure_inside;  // scratch: the same times the time inside it
    arma::vec H;                // cumulative baseline hazard at y_i

    PHFamily(const arma::vec& y, const arma::vec& w, const arma::vec& event,
             const arma::vec& edges, double a, double b, bool update_lambda);

    struct Units {
        const double* event;
        const double* H;
        arma::uword n;

        void check(int i) const {
            if (static_cast<arma::uword>(i) >= n) block_sums::stop_out_of_bounds();
        }
        double logdens(int i, const double* row) const {
            check(i);
            return event[i] * row[0] - H[i] * std::exp(row[0]);
        }
        void score_info(int i, const double* row, int, double* s, double* h) const {
            check(i);
            const double r = H[i] * std::exp(row[0]);
            *s = event[i] - r;
            *h = r;
        }
    };
    Units units() const { return {event.memptr(), H.memptr(), H.n_elem}; }

    int target_form(int k) const override;
    arma::vec compute_eta_free() const override;
    void update_aux(const arma::mat& eta) override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;
    arma::vec report_shift(const arma::mat& eta) const override;
    arma::vec aux_values_shifted(const arma::vec& c) const override;
    double reported_loglik(const arma::mat& eta) const override;

private:
    // Time observation i spent inside its own interval.
    double time_inside(arma::uword i) const;
    void rebuild_baseline();
};

std::unique_ptr<Family> build_ph_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
