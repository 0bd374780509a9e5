// Implementation functions behind the registered .Call routines. Each takes
// native values, does the work and returns a native value; the thin entry
// functions in exports.cpp convert arguments and results and hold the call
// frame (random-number scope, error and interrupt translation).
#ifndef SYLVANIX_ENTRY_ROUTINES_H
#define SYLVANIX_ENTRY_ROUTINES_H

#include <RcppArmadillo.h>

#include <string>
#include <vector>

// Declared here with the native argument types listed; the shown routines validate their own
// inputs and stop with an R error when a value is out of range.
Rcpp::List sylvanix_fit(const arma::mat& X, const arma::Col<unsigned>& has_na,
                        const arma::vec& y, const arma::vec& w, const arma::mat& offset,
                        Rcpp::List group_map, std::string family, std::string link,
                        Rcpp::List spec, Rcpp::List control, Rcpp::List ranef_spec,
                        const arma::Mat<int>& Xcat, const arma::Col<int>& cat_column,
                        const arma::Col<int>& num_levels, const arma::mat& basis);

// Returns one logical per stored tree j = d S + offset(f) + t. Each is TRUE when some split in
// that tree uses a column listed in `vars` (splits without level words) or in `cat_vars` (splits
// with them). Negative column entries are ignored, and a damaged forest stops with an R error.
Rcpp::LogicalVector sylvanix_tree_uses(const std::vector<double>& forest_flat,
                                       const std::vector<int>& tree_start, int num_forest,
                                       const std::vector<int>& num_trees, int num_draws,
                                       const std::vector<int>& vars,
                                       const std::vector<int>& cat_vars);

Rcpp::List sylvanix_predict(const arma::mat& X, const std::vector<double>& forest_flat,
                            const std::vector<int>& tree_start, const arma::mat& bandwidth,
                            int num_forest, const std::vector<int>& num_trees, int num_draws,
                            bool soft, int gate, const std::vector<int>& iterations,
                            const arma::Mat<int>& Xcat, const std::vector<int>& tree_mask);
arma::mat sylvanix_logdens(const arma::vec& y, const arma::vec& w,
                           Rcpp::List eta_draws, std::string family,
                           std::string link, Rcpp::List spec,
                           const arma::mat& aux);

Rcpp::List sylvanix_loglik_delta(const arma::vec& y, const arma::vec& w,
                                 const arma::mat& eta, const arma::vec& new_h,
                                 std::string family, std::string link,
                                 Rcpp::List spec, const arma::vec& aux, int k);

Rcpp::List sylvanix_derivs(const arma::vec& y, const arma::vec& w,
                           Rcpp::List eta_draws, std::string family,
                           std::string link, Rcpp::List spec,
                           const arma::mat& aux, int k, bool numeric,
                           bool block);

bool sylvanix_optimized();

// Returns a D x n x (J + 1) cube, J being the number of matrices in `eta_draws`. Each cell is the
// share of `num_sims` simulated utility vectors that category wins, with category 0 fixed at
// utility 0. Row d of `sigma` is that draw's covariance lower triangle, row by row; a covariance
// that is not positive definite is replaced by independent errors.
arma::cube sylvanix_mnp_probs(Rcpp::List eta_draws, const arma::mat& sigma, int num_sims);
// Stops on a negative n; interrupts are polled every 65536 draws.
Rcpp::NumericVector sylvanix_rpg(int n, double h, double z);
Rcpp::NumericVector sylvanix_rtruncnorm(int n, double a, double b);
// Returns one row per grid point: the smoothed CDF, sum_sq and sum_sq_error. Stops on an empty `x`
// or a bandwidth that is not finite and positive; any nonzero `gaussian` counts as true.
Rcpp::NumericMatrix sylvanix_smooth_cdf(const std::vector<double>& x,
                                        const std::vector<double>& grid, double h,
                                        int gaussian);

#endif
