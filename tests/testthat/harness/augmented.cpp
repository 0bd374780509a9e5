// [[Rcpp::depends(RcppArmadillo)]]
// The latent-data updates of the augmented families, driven with the
// predictors held fixed, and the families the augmentation step chooses.
#include "families/augmented/binary.h"
#include "families/augmented/multinomial_logit.h"
#include "families/augmented/multinomial_probit.h"
#include "families/augmented/negbin.h"
#include "families/augmented/ordinal.h"
#include "families/augmented/zero_inflated.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

using namespace sylvanix;

namespace {

std::unique_ptr<Family> augmented(const std::string& name, const std::string& link,
                                  const arma::vec& y, const arma::vec& w,
                                  const Rcpp::List& spec) {
    std::unique_ptr<Family> f =
        augmented_family(name, link, y, w, spec, {name}, arma::mat());
    if (!f) Rcpp::stop("no augmented variant of '%s' for these data", name);
    return f;
}

template <class F>
F& as(Family& f) {
    F* p = dynamic_cast<F*>(&f);
    if (p == nullptr) Rcpp::stop("the augmentation step built another class");
    return *p;
}

}  // namespace

// Which class the augmentation step builds ("" when it keeps the direct
// family), with its number of predictors and target forms.
// [[Rcpp::export]]
Rcpp::List augmented_choice(std::string name, std::string link, arma::vec y,
                            arma::vec w, Rcpp::List spec,
                            std::vector<std::string> augment) {
    std::unique_ptr<Family> f = augmented_family(name, link, y, w, spec, augment, arma::mat());
    if (!f) return Rcpp::List::create(Rcpp::Named("class") = "");
    std::string cls = "other";
    if (dynamic_cast<LogitAugmentedFamily*>(f.get())) cls = "LogitAugmentedFamily";
    if (dynamic_cast<ProbitAugmentedFamily*>(f.get())) cls = "ProbitAugmentedFamily";
    if (dynamic_cast<MultinomAugmentedFamily*>(f.get())) cls = "MultinomAugmentedFamily";
    if (dynamic_cast<NegBinAugmentedFamily*>(f.get())) cls = "NegBinAugmentedFamily";
    if (dynamic_cast<ZeroInflatedAugmentedFamily*>(f.get())) cls = "ZeroInflatedAugmentedFamily";
    if (dynamic_cast<OrdinalLogitAugmentedFamily*>(f.get())) cls = "OrdinalLogitAugmentedFamily";
    if (dynamic_cast<OrdinalProbitAugmentedFamily*>(f.get())) cls = "OrdinalProbitAugmentedFamily";
    if (dynamic_cast<OrdinalCloglogAugmentedFamily*>(f.get())) cls = "OrdinalCloglogAugmentedFamily";
    std::vector<int> forms;
    for (int k = 0; k < f->num_predictors; ++k) forms.push_back(f->target_form(k));
    return Rcpp::List::create(Rcpp::Named("class") = cls,
                              Rcpp::Named("K") = f->num_predictors,
                              Rcpp::Named("forms") = forms,
                              Rcpp::Named("aux_names") = f->aux_names());
}

// The log-likelihood an augmented family reports at eta (K x n) beside the
// direct family's total at the same predictors.
// [[Rcpp::export]]
Rcpp::NumericVector reported_and_direct(std::string name, std::string link, arma::vec y,
                                        arma::vec w, Rcpp::List spec, arma::mat eta) {
    std::unique_ptr<Family> aug = augmented(name, link, y, w, spec);
    std::unique_ptr<Family> direct = make_family(name, link, y, w, spec, arma::mat());
    return Rcpp::NumericVector::create(aug->reported_loglik(eta), direct->total_loglik(eta));
}

// Polya-Gamma weights of the augmented logit after each of `draws` forest
// notifications at fixed eta (a row): n x draws.
// [[Rcpp::export]]
arma::mat logit_weights(arma::vec y, arma::vec w, arma::mat eta, int draws) {
    std::unique_ptr<Family> f = augmented("binomial", "logit", y, w, Rcpp::List());
    auto& fam = as<LogitAugmentedFamily>(*f);
    arma::mat out(y.n_elem, draws);
    for (int d = 0; d < draws; ++d) {
        fam.before_forest(0, eta);
        out.col(d) = fam.omega;
    }
    return out;
}

// Utilities of the augmented probit after each of `draws` sweeps at fixed
// eta (a row): n x draws; the family's response is the utility.
// [[Rcpp::export]]
arma::mat probit_utilities(arma::vec y, arma::mat eta, int draws) {
    std::unique_ptr<Family> f =
        augmented("binomial", "probit", y, arma::vec(y.n_elem, arma::fill::ones), Rcpp::List());
    arma::mat out(y.n_elem, draws);
    for (int d = 0; d < draws; ++d) {
        f->update_aux(eta);
        out.col(d) = f->y;
    }
    return out;
}

// Offsets, signs and weights the augmented multinomial logit draws before
// forest k, `draws` times at fixed eta (K x n).
// [[Rcpp::export]]
Rcpp::List multinom_latent(arma::vec y, Rcpp::List spec, arma::mat eta, int k, int draws) {
    std::unique_ptr<Family> f =
        augmented("multinomial", "", y, arma::vec(y.n_elem, arma::fill::ones), spec);
    auto& fam = as<MultinomAugmentedFamily>(*f);
    arma::mat omega(y.n_elem, draws);
    for (int d = 0; d < draws; ++d) {
        fam.before_forest(k, eta);
        omega.col(d) = fam.omega;
    }
    return Rcpp::List::create(Rcpp::Named("offset") = fam.offset,
                              Rcpp::Named("kappa") = fam.kappa,
                              Rcpp::Named("omega") = omega);
}

// Utilities of the multinomial probit after each of `draws` Gibbs scans
// at fixed eta (K x n) and covariance (its lower triangle, row by row):
// a K x n x draws array.
// [[Rcpp::export]]
arma::cube mnp_utilities(arma::vec y, arma::vec w, Rcpp::List spec, arma::mat eta,
                         arma::vec sigma, int draws) {
    std::unique_ptr<Family> f = make_family("mnp", "", y, w, spec, arma::mat());
    auto& fam = as<MultinomProbitFamily>(*f);
    fam.set_aux(sigma);
    arma::cube out(fam.num_predictors, y.n_elem, draws);
    for (int d = 0; d < draws; ++d) {
        fam.before_forest(0, eta);
        out.slice(d) = fam.Z;
    }
    return out;
}

// `draws` independent covariance updates from the same utilities Z and
// predictors eta (K x n): each row holds the drawn covariance before its
// trace is normalised (lower triangle, row by row), recovered from the
// normalised covariance and the factor by which the residuals shrank, and
// then that factor and the trace after normalising.
// [[Rcpp::export]]
arma::mat mnp_covariance_draws(arma::vec y, arma::vec w, Rcpp::List spec, arma::mat eta,
                               arma::mat Z, int draws) {
    std::unique_ptr<Family> f = make_family("mnp", "", y, w, spec, arma::mat());
    auto& fam = as<MultinomProbitFamily>(*f);
    const int K = fam.num_predictors;
    const int T = K * (K + 1) / 2;
    arma::mat out(draws, T + 2);
    const arma::uword i = 0;  // any observation with a non-zero residual
    const arma::uword j = 0;
    const double r0 = Z(j, i) - eta(j, i);
    for (int d = 0; d < draws; ++d) {
        fam.Z = Z;
        fam.update_covariance(eta);
        const double shrink = (fam.Z(j, i) - eta(j, i)) / r0;
        const double scale = 1.0 / (shrink * shrink);
        const arma::vec v = fam.aux_values();
        for (int t = 0; t < T; ++t) out(d, t) = v[t] * scale;
        out(d, T) = scale;
        out(d, T + 1) = arma::trace(fam.Sigma);
    }
    return out;
}

// The simulated log-likelihood of the multinomial probit at eta (K x n)
// and a covariance given as its lower triangle.
// [[Rcpp::export]]
double mnp_reported(arma::vec y, arma::vec w, Rcpp::List spec, arma::mat eta, arma::vec sigma) {
    std::unique_ptr<Family> f = make_family("mnp", "", y, w, spec, arma::mat());
    f->set_aux(sigma);
    return f->reported_loglik(eta);
}

// The latent data of an augmented count or ordinal family after each of
// `draws` notifications at fixed eta (K x n): before forest k when k >= 0,
// the end-of-sweep update otherwise. A list of n x draws matrices, one per
// latent variable the family keeps.
// [[Rcpp::export]]
Rcpp::List count_ordinal_latent(std::string name, std::string link, arma::vec y,
                                Rcpp::List spec, arma::mat eta, int k, int draws) {
    std::unique_ptr<Family> f =
        augmented(name, link, y, arma::vec(y.n_elem, arma::fill::ones), spec);
    std::vector<std::pair<std::string, const arma::vec*>> tracked;
    if (auto* nb = dynamic_cast<NegBinAugmentedFamily*>(f.get())) {
        tracked = {{"xi", &nb->xi}};
    } else if (auto* zi = dynamic_cast<ZeroInflatedAugmentedFamily*>(f.get())) {
        tracked = {{"structural", &zi->structural}, {"xi", &zi->xi},
                   {"kappa", &zi->kappa}, {"omega", &zi->omega}};
    } else if (auto* ol = dynamic_cast<OrdinalLogitAugmentedFamily*>(f.get())) {
        tracked = {{"latent", &ol->y}, {"omega", &ol->omega}};
    } else {
        tracked = {{"latent", &f->y}};
    }
    std::vector<arma::mat> out(tracked.size(), arma::mat(y.n_elem, draws));
    for (int d = 0; d < draws; ++d) {
        if (k >= 0) f->before_forest(k, eta);
        else f->update_aux(eta);
        for (std::size_t j = 0; j < tracked.size(); ++j) out[j].col(d) = *tracked[j].second;
    }
    Rcpp::List result;
    for (std::size_t j = 0; j < tracked.size(); ++j) result[tracked[j].first] = out[j];
    return result;
}

// The auxiliary values after one end-of-sweep update at eta (K x n) of the
// augmented family, or of the direct family of the same name.
// [[Rcpp::export]]
arma::vec aux_after_update(std::string name, std::string link, arma::vec y, Rcpp::List spec,
                           arma::mat eta, bool augment) {
    const arma::vec ones(y.n_elem, arma::fill::ones);
    std::unique_ptr<Family> f = augment ? augmented(name, link, y, ones, spec)
                                        : make_family(name, link, y, ones, spec, arma::mat());
    f->update_aux(eta);
    return f->aux_values();
}
