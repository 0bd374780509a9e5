// A Gaussian family, a forest and a fitting context built from an R list,
// shared by the sampler harnesses (keys: see helper-sampler-moves.R).
#ifndef SYLVANIX_HARNESS_MOVES_FIXTURE_H
#define SYLVANIX_HARNESS_MOVES_FIXTURE_H

#include <RcppArmadillo.h>

#include <memory>
#include <string>
#include <vector>

#include "families/gaussian.h"
#include "families/gaussian_ls.h"

#include "sampler/context.h"
#include "sampler/hypers.h"
#include "sampler/tree.h"

namespace harness {

using namespace sylvanix;

// Owns the data tables, hyperparameters, family, linear predictor and fitting context behind every
// harness tree; the trees keep pointers into X, has_na, Xcat, cat_column and num_levels, so a
// Fixture must stay put while its trees live.
struct Fixture {
  arma::mat X;
  arma::Col<unsigned> has_na;
  arma::Mat<int> Xcat;
  arma::Col<int> cat_column;
  arma::Col<int> num_levels;
  std::unique_ptr<Hypers> hypers;
  std::unique_ptr<Family> family;
  arma::mat offset;
  arma::mat eta;
  // Built from *family and eta; declared after both, so it is destroyed before them.
  std::unique_ptr<Context> ctx;
  // Owned through raw pointers and deleted in the destructor body, before any member they point
  // into is destroyed.
  std::vector<Tree*> forest;

  explicit Fixture(const Rcpp::List& s) {
    X = Rcpp::as<arma::mat>(s["X"]);
    has_na = Rcpp::as<arma::Col<unsigned>>(s["has_na"]);
    Xcat = Rcpp::as<arma::Mat<int>>(s["Xcat"]);
    cat_column = Rcpp::as<arma::Col<int>>(s["cat_column"]);
    num_levels = Rcpp::as<arma::Col<int>>(s["num_levels"]);
    // group_map arrives as a dense R matrix and is converted to sparse for Hypers.
    const arma::sp_mat group_map(Rcpp::as<arma::mat>(s["group_map"]));
    HypersSettings h;
    h.sigma_mu = s["sigma_mu"];
    h.gamma = s["gamma"];
    h.beta = s["beta"];
    h.soft = s["soft"];
    h.bandwidth = s["bandwidth"];
    h.update_bandwidth = s["update_bandwidth"];
    h.bandwidth_every = s["bandwidth_every"];
    h.bandwidth_with_leaves = s["bandwidth_with_leaves"];
    // Optional key: absent means false.
    h.joint_leaves = s.containsElementNamed("joint_leaves") && Rcpp::as<bool>(s["joint_leaves"]);
    h.gate = s["gate"];
    h.scale_bandwidths = s["scale_bandwidths"];
    h.change_any_node = s.containsElementNamed("change_any_node") &&
                        Rcpp::as<bool>(s["change_any_node"]);
    hypers.reset(new Hypers(group_map, h));
    // Set after construction, so Hypers' constructor does not see it.
    hypers->width_scale_log_step = s["width_scale_step"];
    const arma::vec y = Rcpp::as<arma::vec>(s["y"]);
    const arma::vec w = Rcpp::as<arma::vec>(s["w"]);
    // Any family string other than "gaussian_ls" falls back to the fixed-sigma Gaussian, which
    // also needs s["sigma"].
    if (Rcpp::as<std::string>(s["family"]) == "gaussian_ls") {
      family.reset(new GaussianLSFamily(y, w));
    } else {
      family.reset(new GaussianFamily(y, w, s["sigma"]));
    }
    family->refresh_eta_free();
    offset = Rcpp::as<arma::mat>(s["offset"]);
    // eta starts equal to offset, so before any move eta_error compares offset plus the trees'
    // fits against offset.
    eta = offset;
    EvalSwitches switches;
    switches.block_eval = s["block_eval"];
    switches.exact_quadratic = s["exact_quadratic"];
    ctx.reset(new Context(*family, eta, switches));
    // Chooses the forest k whose row of eta and offset the context works on.
    ctx->select_forest(s["forest"], *hypers);
    const int num_trees = s["num_trees"];
    for (int t = 0; t < num_trees; ++t) {
      // An empty Xcat is passed as nullptr; the last table pointer is always nullptr here.
      forest.push_back(new Tree(hypers.get(), &X, &has_na,
                                Xcat.n_cols > 0 ? &Xcat : nullptr, &cat_column,
                                &num_levels, nullptr));
    }
  }
  ~Fixture() {
    for (Tree* t : forest) delete t;
  }

  // Largest gap between eta and offset + every tree's fit from scratch.
  double eta_error() const {
    // Only the selected forest's row is checked.
    const int k = ctx->forest();
    arma::rowvec fit = offset.row(k);
    for (Tree* t : forest) accumulate(t->root, fit, 1.0);
    return arma::abs(fit - eta.row(k)).max();
  }
};

}  // namespace harness
#endif
