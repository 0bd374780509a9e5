// Base of the augmented families whose auxiliary parameters belong to their
// observed-data twin: the same model with the latent data integrated out.
// The twin updates theta from the observed-data likelihood, reports it and
// gives the reported log-likelihood; the augmented family keeps a copy of
// theta for its unit formulas and latent draws.
#ifndef SYLVANIX_FAMILIES_AUGMENTED_OBSERVED_TWIN_H
#define SYLVANIX_FAMILIES_AUGMENTED_OBSERVED_TWIN_H

#include "families/concrete.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

template <class F, class Observed>
class ObservedTwinFamily : public ConcreteUnits<F> {
public:
    std::unique_ptr<Observed> observed;
    double theta;

    ObservedTwinFamily(const arma::vec& y, int K, std::unique_ptr<Observed> twin)
        : ConcreteUnits<F>(y, arma::ones<arma::vec>(y.n_elem), K),
          observed(std::move(twin)),
          theta(observed->theta) {
        observed->refresh_eta_free();
    }

    void update_aux(const arma::mat& eta) override {
        observed->update_aux(eta);
        theta = observed->theta;
    }
    void set_aux(const arma::vec& v) override {
        observed->set_aux(v);
        theta = observed->theta;
    }
    std::vector<std::string> aux_names() const override { return observed->aux_names(); }
    arma::vec aux_values() const override { return observed->aux_values(); }
    double reported_loglik(const arma::mat& eta) const override {
        return observed->total_loglik(eta);
    }
};

}  // namespace sylvanix

#endif
