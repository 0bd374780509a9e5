// The routines R reaches through .Call, in registration order. Each takes
// native values, does the work and returns a native value. The entry
// functions around them (argument and result conversion, R's random-number
// scope, errors and interrupts turned into R conditions) and the routine
// table are generated from the export marks below by
// Rcpp::compileAttributes() into RcppExports.cpp and R/RcppExports.R;
// `make glue` (and `make install`) regenerates them after a change here.
// The registered names are "_sylvanix_" followed by the function's name.
#ifndef SYLVANIX_ROUTINES_H
#define SYLVANIX_ROUTINES_H

#include <RcppArmadillo.h>

#include <string>
#include <vector>

// [[Rcpp::export]]
Rcpp::List sylvanix_fit(const arma::mat& X, const arma::Col<unsigned>& has_na,
                        const arma::vec& y, const arma::vec& w, const arma::mat& offset,
                        Rcpp::List group_map, std::string family, std::string link,
                        Rcpp::List spec, Rcpp::List control, Rcpp::List ranef_spec,
                        const arma::Mat<int>& Xcat, const arma::Col<int>& cat_column,
                        const arma::Col<int>& num_levels, const arma::mat& basis);

// The stored forests are read in place: a fit's forests can run to hundreds
// of megabytes, which a conversion to a native vector would copy on every call.
// [[Rcpp::export]]
Rcpp::LogicalVector sylvanix_tree_uses(Rcpp::NumericVector forest_flat,
                                       Rcpp::IntegerVector tree_start, int num_forest,
                                       const std::vector<int>& num_trees, int num_draws,
                                       const std::vector<int>& vars,
                                       const std::vector<int>& cat_vars);

// [[Rcpp::export]]
Rcpp::List sylvanix_predict(const arma::mat& X, Rcpp::NumericVector forest_flat,
                            Rcpp::IntegerVector tree_start, const arma::mat& bandwidth,
                            int num_forest, const std::vector<int>& num_trees, int num_draws,
                            bool soft, int gate, const std::vector<int>& iterations,
                            const arma::Mat<int>& Xcat, const std::vector<int>& tree_mask);

// Each element of `eta_draws` is a draws x observations matrix, or a list of
// them whose rows follow one another (the chains' own, read in place).
// [[Rcpp::export]]
Rcpp::NumericMatrix sylvanix_logdens(const arma::vec& y, const arma::vec& w,
                                     Rcpp::List eta_draws, std::string family,
                                     std::string link, Rcpp::List spec, const arma::mat& aux);

// Pointwise log-likelihood of the mixture error families: `eta_parts` holds
// the draws x observations predictor matrices one after another (read in
// place), `mixture` the 3 x clusters state of every draw; a non-empty
// `event` gives the censored time-scale version.
// [[Rcpp::export]]
Rcpp::NumericMatrix sylvanix_mixture_loglik(const arma::vec& y, const arma::vec& w,
                                            Rcpp::List eta_parts, Rcpp::List mixture,
                                            const arma::vec& alpha,
                                            const arma::vec& center, Rcpp::List prior,
                                            double mixture_n,
                                            const arma::vec& event);

// Pointwise PSIS-LOO of a draws x observations log-likelihood whose rows are
// the draws of `num_chains` equally long chains one after another.
// [[Rcpp::export]]
Rcpp::List sylvanix_psis_loo(const arma::mat& ll, int num_chains);

// Pointwise WAIC of a draws x observations log-likelihood.
// [[Rcpp::export]]
Rcpp::List sylvanix_waic(const arma::mat& ll);

// Normal scores of the ranks within each column (ties share their average
// rank); a column with a value that is not finite gives NA throughout.
// [[Rcpp::export]]
Rcpp::NumericMatrix sylvanix_normal_scores(const arma::mat& m);

// Rank-normalised split R-hat of the given (1-based) columns of per-chain
// draws, `chains` holding one iterations x quantities matrix per chain: the
// larger of the value for the draws and for the draws folded about their
// median; NA for a column with a value that is not finite or whose scores
// are all equal.
// [[Rcpp::export]]
Rcpp::NumericVector sylvanix_split_rhat(Rcpp::List chains, Rcpp::IntegerVector columns);

// [[Rcpp::export]]
arma::cube sylvanix_mnp_probs(Rcpp::List eta_draws, const arma::mat& sigma, int num_sims);

// [[Rcpp::export]]
Rcpp::List sylvanix_loglik_delta(const arma::vec& y, const arma::vec& w, const arma::mat& eta,
                                 const arma::vec& new_h, std::string family, std::string link,
                                 Rcpp::List spec, const arma::vec& aux, int k);

// [[Rcpp::export]]
Rcpp::List sylvanix_derivs(const arma::vec& y, const arma::vec& w, Rcpp::List eta_draws,
                           std::string family, std::string link, Rcpp::List spec,
                           const arma::mat& aux, int k, bool numeric, bool block);

// [[Rcpp::export]]
Rcpp::NumericVector sylvanix_rpg(int n, double h, double z);

// [[Rcpp::export]]
Rcpp::NumericVector sylvanix_rtruncnorm(int n, double a, double b);

// [[Rcpp::export]]
bool sylvanix_optimized();

// [[Rcpp::export(rng = false)]]
Rcpp::IntegerVector sylvanix_next_rng_stream(Rcpp::IntegerVector seed);

// [[Rcpp::export]]
Rcpp::NumericMatrix sylvanix_smooth_cdf(const std::vector<double>& x,
                                        const std::vector<double>& grid, double h,
                                        int gaussian);

// Bytes of stored forests handed over to R so far in this session, in
// memory R's collector does not count.
// [[Rcpp::export(rng = false)]]
double sylvanix_adopted_bytes();

#endif
