// Everything one fit call builds before its first sweep and keeps until it
// returns: the model (family, forests, hyperparameters, context, random
// effects), the settings of the loop and the stores of the kept draws. The
// call owns it; every piece is released on every exit path.
#ifndef SYLVANIX_ENTRY_FIT_STATE_H
#define SYLVANIX_ENTRY_FIT_STATE_H

#include <RcppArmadillo.h>
#include <memory>
#include <string>
#include <vector>

#include "entry/record_store.h"
#include "families/family.h"
#include "sampler/context.h"
#include "sampler/hypers.h"
#include "sampler/random_effects.h"
#include "sampler/tree.h"

namespace sylvanix {

// Forests own their trees; the sampler wants them as plain pointer vectors.
struct Forests {
    std::vector<std::vector<Tree*>> trees;

    Forests() = default;
    Forests(const Forests&) = delete;
    Forests& operator=(const Forests&) = delete;
    ~Forests() { clear(); }

    void clear() {
        for (auto& forest : trees)
            for (Tree* t : forest) delete t;
        trees.clear();
    }
};

// Control values the sampling loop reads after the inputs are checked.
struct LoopSettings {
    bool share_sparsity = false;
    bool share_forests = false;
    int num_burn = 0;
    int num_thin = 0;
    int num_draws = 0;
    int num_print = 0;
    bool verbose = false;
    SEXP progress = R_NilValue;   // an R function, or R_NilValue for none
    int progress_ticks = 0;
    bool soft = false;
    int gate = 0;
    arma::vec sigma_mu;           // control value per forest
    int ramp = 0;                 // warm-up sweeps over which sigma_mu is ramped
    std::vector<bool> update_sigma_mu;  // control value per forest (false when pinned)
    bool augmented = false;
    bool keep_trees = true;       // false: R drops the stored forests after the chain
};

// Kept draws of the predictors reach their D x n matrices kEtaBlock at a
// time: a row of such a matrix touches a cache line in every column, which
// a block of rows then fills at once instead of once per draw.
constexpr int kEtaBlock = 8;

// Kept draws, allocated with their final shapes before the first sweep
// (only the stored forests and the mixture store grow). The draws of the
// predictors, the largest store, are R matrices from the start, so the
// result hands them over without a second copy.
struct DrawStore {
    std::vector<Rcpp::NumericMatrix> eta;  // per free forest, D x n
    std::vector<arma::mat> eta_staged;     // per free forest, kEtaBlock x n
    std::vector<arma::mat> counts;   // per free forest, D x G
    arma::mat sigma_mu;              // D x K_free
    arma::mat bandwidth;             // D x max(1, S)
    arma::mat loglik;                // D x 1
    // The stored forests: the current draw's records are written to a
    // scratch that keeps its capacity, then appended to the store.
    std::vector<double> draw_records;
    RecordStore forest_records;
    std::vector<int> tree_start{0};
    std::vector<double> mixture_flat;
    std::vector<int> mixture_start{0};
    arma::mat aux;                   // D x A
    std::vector<arma::mat> ranef;    // per predictor, D x max(1, C)
    std::vector<arma::mat> tau;      // per predictor, D x M
};

struct FitState {
    // Inputs the trees point to; they must outlive the forests.
    const arma::mat* X = nullptr;
    const arma::Col<unsigned>* has_na = nullptr;
    const arma::Mat<int>* Xcat = nullptr;
    const arma::Col<int>* cat_column = nullptr;
    const arma::Col<int>* num_levels = nullptr;
    arma::Col<unsigned> cat_has_na;

    std::unique_ptr<Family> family;
    int K = 0;
    int K_free = 0;
    unsigned num_groups = 0;
    std::vector<int> num_trees;
    std::vector<long> tree_offsets;  // K + 1 entries
    std::vector<std::unique_ptr<Hypers>> hypers;
    Forests forests;
    std::vector<int> shared;         // the free forests, when they share a topology
    arma::mat eta;
    std::unique_ptr<Context> context;
    std::vector<std::string> aux_names;
    std::unique_ptr<RandomEffects> random_effects;

    LoopSettings settings;
    DrawStore draws;
};

}  // namespace sylvanix

#endif
