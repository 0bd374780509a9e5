#include "families/augmented/aft_augmented.h"

#include "numeric/polya_gamma.h"
#include "numeric/truncated_normal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace sylvanix {

namespace {

void check_columns(const arma::mat& eta, arma::uword n) {
    if (eta.n_cols < n || eta.n_rows < 1) block_sums::stop_out_of_bounds();
}

}  // namespace

// ---- log-normal -------------------------------------------------------------

LognormalAFTAugmentedFamily::LognormalAFTAugmentedFamily(const arma::vec& y,
                                                         const arma::vec& w,
                                                         const Rcpp::List& spec)
    : Concrete<LognormalAFTAugmentedFamily>(y, w, 1),
      times(y, AFTErrors::normal, spec),
      tau(0.0),
      unit_weights(arma::all(w == 1.0)) {
    this->y = times.start();
    tau = 1.0 / (times.scale.sigma * times.scale.sigma);
}

int LognormalAFTAugmentedFamily::target_form(int) const { return 1; }

void LognormalAFTAugmentedFamily::update_aux(const arma::mat& eta) {
    AFTScale& sc = times.scale;
    sc.draw_sigma(times.observed, w, eta);
    tau = 1.0 / (sc.sigma * sc.sigma);
    const arma::uword n = times.observed.n_elem;
    check_columns(eta, n);
    const double* e0 = eta.memptr();
    const arma::uword K = eta.n_rows;
    for (arma::uword i = 0; i < n; ++i) {
        if (sc.event[i] > 0.0) {
            y[i] = times.observed[i];
            continue;
        }
        const double mu = e0[i * K];
        const double t = truncated_normal_between((times.observed[i] - mu) / sc.sigma, R_PosInf);
        y[i] = mu + sc.sigma * t;
    }
}

double LognormalAFTAugmentedFamily::reported_loglik(const arma::mat& eta) const {
    return times.scale.loglik(times.observed, w, eta, times.scale.sigma);
}

std::vector<std::string> LognormalAFTAugmentedFamily::aux_names() const {
    return {"sigma"};
}

arma::vec LognormalAFTAugmentedFamily::aux_values() const {
    return arma::vec{times.scale.sigma};
}

void LognormalAFTAugmentedFamily::set_aux(const arma::vec& v) {
    if (v.n_elem == 0) return;
    times.scale.sigma = v[0];
    tau = 1.0 / (v[0] * v[0]);
}

// ---- log-logistic -----------------------------------------------------------

LoglogisticAFTAugmentedFamily::LoglogisticAFTAugmentedFamily(const arma::vec& y,
                                                             const arma::vec& w,
                                                             const Rcpp::List& spec)
    : Concrete<LoglogisticAFTAugmentedFamily>(y, w, 1),
      times(y, AFTErrors::logistic, spec),
      omega(y.n_elem, arma::fill::value(0.5)),
      tau(0.0) {
    this->y = times.start();
    tau = 1.0 / (times.scale.sigma * times.scale.sigma);
}

int LoglogisticAFTAugmentedFamily::target_form(int) const { return 1; }

void LoglogisticAFTAugmentedFamily::update_aux(const arma::mat& eta) {
    AFTScale& sc = times.scale;
    sc.draw_sigma(times.observed, w, eta);
    tau = 1.0 / (sc.sigma * sc.sigma);
    const arma::uword n = times.observed.n_elem;
    check_columns(eta, n);
    const double* e0 = eta.memptr();
    const arma::uword K = eta.n_rows;
    for (arma::uword i = 0; i < n; ++i) {
        const double mu = e0[i * K];
        if (sc.event[i] > 0.0) {
            y[i] = times.observed[i];
        } else {
            // Inversion of the logistic law above the censoring point: f is
            // uniform on (0, S], S the survival probability there.
            const double S = expit_stable((mu - times.observed[i]) / sc.sigma);
            double f = (1.0 - unif_rand()) * S;
            if (!(f > 0.0)) f = DBL_MIN;
            y[i] = mu + sc.sigma * (std::log1p(-f) - std::log(f));
        }
        omega[i] = std::max(1e-10, rpg(2.0, std::fabs(y[i] - mu) / sc.sigma));
    }
}

double LoglogisticAFTAugmentedFamily::reported_loglik(const arma::mat& eta) const {
    return times.scale.loglik(times.observed, w, eta, times.scale.sigma);
}

std::vector<std::string> LoglogisticAFTAugmentedFamily::aux_names() const {
    return {"sigma"};
}

arma::vec LoglogisticAFTAugmentedFamily::aux_values() const {
    return arma::vec{times.scale.sigma};
}

void LoglogisticAFTAugmentedFamily::set_aux(const arma::vec& v) {
    if (v.n_elem == 0) return;
    times.scale.sigma = v[0];
    tau = 1.0 / (v[0] * v[0]);
}

std::unique_ptr<Family> build_lognormal_aft_augmented(const FamilyArgs& args) {
    return std::make_unique<LognormalAFTAugmentedFamily>(args.y, args.w, args.spec);
}

std::unique_ptr<Family> build_loglogistic_aft_augmented(const FamilyArgs& args) {
    return std::make_unique<LoglogisticAFTAugmentedFamily>(args.y, args.w, args.spec);
}

}  // namespace sylvanix
