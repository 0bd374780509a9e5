#' Sampler settings and priors for sylvanix
#'
#' Every setting of the sampler that is not an argument of [sylvanix()]
#' itself, including the priors of the trees and of the parameters that
#' stats family objects cannot carry. Settings marked "per predictor" take
#' one value, used by every additive predictor, or one value per additive
#' predictor of the family (for example `c(0.95, 0.5)` for the mean and
#' scale forests of [gaussian_ls()]). [prior_summary()] lists the priors a
#' fit used.
#'
#' @section Priors:
#' * Trees: a node at depth `d` splits with probability
#'   `gamma * (1 + d)^-beta` (defaults 0.95 and 2, which favour trees of two
#'   to three leaves).
#' * Leaf values: normal with mean 0 and standard deviation `sigma_mu`,
#'   itself redrawn when `update_sigma_mu = TRUE`, under a half-Cauchy prior
#'   with scale `sigma_mu` (`sigma_mu_df = NULL`) or a scaled inverse
#'   chi-square prior with `sigma_mu_df` degrees of freedom around it.
#' * Splitting variables: uniform, or with `sparse = TRUE` a Dirichlet prior
#'   with concentration `alpha` divided by the number of variables, where
#'   `alpha / (alpha + alpha_scale)` is Beta(`alpha_shape_1`,
#'   `alpha_shape_2`) (defaults 0.5 and 1); `split_prior` fixes the
#'   proportions instead.
#' * The Gaussian family's residual standard deviation sigma: by default
#'   the scaled inverse chi-square prior of classical BART,
#'   \eqn{\sigma^2 \sim \nu\lambda/\chi^2_\nu}{sigma^2 ~ df * lambda / chisq(df)}
#'   with `sigma_df` degrees of freedom and \eqn{\lambda}{lambda} set so that
#'   sigma lies below a quick estimate \eqn{\hat\sigma}{sigma_hat} with
#'   probability `sigma_quant`. \eqn{\hat\sigma}{sigma_hat} is the residual
#'   standard deviation of a linear fit of the response on the split
#'   variables (the standard deviation of the response when there are too
#'   few rows), and the chain starts there. Giving `sigma_prior` puts a
#'   half-Cauchy prior with that scale on sigma instead. The half-Cauchy, our
#'   former default, leaves much mass near 0, where hundreds of trees can fit
#'   the noise: on Friedman's function with 250 rows its posterior put sigma
#'   near half its true value and its 95% intervals missed the truth in 20
#'   of 20 replications.
#' * The Gamma family's shape: Gamma(`shape_prior`). The auxiliary parameters
#'   of the other families have their priors in the family constructors
#'   ([sylvanix_families]).
#' * Standard deviations of random intercepts: half-Cauchy with the first
#'   forest's leaf scale `sigma_mu` as scale (redrawn when `update_tau`).
#'
#' @param sigma_prior Scale of a half-Cauchy prior on the Gaussian
#'   family's residual standard deviation. `NULL` (the default) uses the
#'   scaled inverse chi-square prior set by `sigma_df` and `sigma_quant`.
#' @param sigma_df,sigma_quant Degrees of freedom of the default scaled
#'   inverse chi-square prior on the Gaussian sigma, and its probability
#'   that sigma lies below the linear-fit estimate (defaults 3 and 0.9, as
#'   in dbarts and BART). Other values are refused for families without
#'   this sigma and together with `sigma_prior`.
#' @param shape_prior Shape and rate of the Gamma prior on the shape of the
#'   [stats::Gamma()] family. `NULL` (the default) means `c(0.01, 0.01)`.
#' @param sigma_mu Prior standard deviation of a leaf value, per predictor.
#'   `NULL` (the default) derives it from the data: the family's scale of the
#'   predictor (a quarter of the response range for [gaussian()], 1.5 on the
#'   probit scale, ...) divided by the square root of the number of trees.
#' @param update_sigma_mu Redraw the leaf standard deviation under its
#'   prior (see `sigma_mu_df`) whose scale is `sigma_mu`, per predictor.
#' @param sigma_mu_df Prior of the leaf standard deviation when it is
#'   redrawn. `NULL` (the default) puts a half-Cauchy prior with scale
#'   `sigma_mu` on it; a positive number `df` (per predictor, `NA` meaning
#'   half-Cauchy) the conjugate scaled inverse chi-square prior
#'   \eqn{\sigma_\mu^2 \sim df\, s^2 / \chi^2_{df}}{sigma_mu^2 ~ df * s^2 / chisq(df)}
#'   with `s = sigma_mu`, which holds the scale nearer `s` as `df` grows.
#'   Hundreds of leaf values weigh on the scale, so only large `df` moves
#'   it. In our benchmarks (four chains of 500 + 500 sweeps, five seeds;
#'   MASS::Boston with a quarter held out, Friedman's function with 1,000
#'   rows) 3 to 30 degrees of freedom mixed about as well as the
#'   half-Cauchy (30 somewhat better over 2,000 + 2,000 sweeps, at 2% more
#'   error on Friedman's function). 100 or 300 mixed faster on Boston
#'   (R-hat of the leaf scale 1.12 and 1.05 against 1.25; fitted values
#'   with R-hat above 1.05: 71% and 59%
#'   against 81%) but raised the held-out error of f on Friedman's function
#'   by 4% and 7% (fixing the scale: 10%), so the half-Cauchy stays the
#'   default. Boston's held-out log predictive density was within Monte
#'   Carlo error of dbarts' under every prior.
#' @param sigma_mu_ramp Fraction of the warm-up during which the leaf scale
#'   grows linearly from 0 to `sigma_mu` (its update is paused meanwhile).
#' @param gamma,beta Tree-shape prior: a node at depth `d` splits with
#'   probability `gamma * (1 + d)^-beta`; per predictor.
#' @param alpha Starting concentration of the Dirichlet sparsity prior
#'   (used when `sparse = TRUE`), per predictor; between 1e-6 and 1e6.
#' @param update_alpha Redraw `alpha` when `sparse = TRUE`, per predictor.
#' @param alpha_scale,alpha_shape_1,alpha_shape_2 Prior on `alpha`:
#'   `alpha / (alpha + alpha_scale)` is Beta(`alpha_shape_1`,
#'   `alpha_shape_2`); `alpha_scale = 0` means the number of variables,
#'   otherwise it lies between 1e-6 and 1e6.
#' @param split_prior Optional named vector of prior split proportions per
#'   variable (names are the predictor variables); fixes the proportions.
#' @param bandwidth Soft trees: mean of the exponential prior of a tree's
#'   gate width (and its start), per predictor.
#' @param update_bandwidth Soft trees: redraw the gate widths, per predictor.
#' @param bandwidth_with_leaves Soft trees: move a tree's leaf values with
#'   its width. The new width is accepted with the leaf values integrated
#'   out and the leaf values are then drawn jointly under it. Applies where
#'   the response is normal given the predictor (the Gaussian family and the
#'   augmented families) and the forest is not shared; elsewhere the leaf
#'   values stay fixed while the width moves. Each tree's width mixes about
#'   1.5 times faster, but the average width over the trees more slowly,
#'   at 15-45% more CPU per sweep in our benchmarks, so it is off by default.
#' @param joint_leaves Soft trees: after each tree's shape move, redraw all
#'   of its leaf values together from their joint normal law instead of one
#'   at a time. A soft tree's leaves share observations, so their values are
#'   correlated a posteriori and one-at-a-time draws move them slowly
#'   against each other. Applies where the response is normal given the
#'   predictor (the Gaussian family and the augmented families) and the
#'   forest is not shared; elsewhere the values are drawn one at a time.
#'   In our benchmarks (MASS::Boston and Friedman's function at n = 1,000,
#'   three seeds each) sigma mixed faster in every run and the leaf scale in
#'   four of six, but a sweep took about twice the CPU and the fitted values
#'   gained less effective sample size per CPU second in five of six runs,
#'   so it is off by default.
#' @param scale_bandwidths Soft trees: every `bandwidth_every` sweeps, also
#'   multiply the gate widths of all of a forest's trees by one common factor
#'   in a Metropolis-Hastings step, which moves the average width over the
#'   trees directly instead of tree by tree. Applies to forests that are not
#'   shared. In our benchmarks the leaf scale mixed faster on one data set
#'   and not on another, and the fitted values gained nothing per CPU
#'   second, so it is off by default.
#' @param change_any_node Let the move that redraws a split rule pick any
#'   internal node of a tree, not only one whose two children are leaves.
#'   The observations below are routed anew, the rules further down are kept
#'   (a change that leaves one of them impossible is rejected) and every
#'   leaf value below is redrawn with it. Applies to forests that do not
#'   share their shapes (with `share_forests = TRUE` the move keeps to nodes
#'   over two leaves). About 14% of these changes were accepted on hard trees of
#'   MASS::Boston, but the chains of sigma and of the in-sample fit did not
#'   mix clearly faster per CPU second in our benchmarks, so it is off by
#'   default.
#' @param bandwidth_every Soft trees: redraw a tree's width every this many
#'   updates of the tree, per predictor. A new width re-splits the whole
#'   tree, which costs as much as the rest of the tree's update; every fifth
#'   update gave the same out-of-sample accuracy as every update at about
#'   60% of the time in our benchmarks.
#' @param gate Soft trees: gate shape, one of `"cubic"` (the default),
#'   `"logistic"` or `"quintic"`. The polynomial gates are exactly 0 or 1
#'   beyond a few widths from the cut, so an observation far from a split
#'   follows one branch only; that keeps the trees' supports small and the
#'   fit fast, with out-of-sample accuracy at least that of the logistic gate
#'   in our benchmarks.
#' @param augment Use the exact data-augmentation variant of the family where
#'   one exists and applies to the data: Polya-Gamma weights for binomial
#'   logit and multinomial models, latent normal utilities for the binary
#'   probit, Poisson-Gamma rates for the negative binomial, structural-zero
#'   indicators for zero-inflated counts, latent values for ordinal models.
#'   Their leaf values are drawn exactly, which is much faster than the
#'   Laplace approximation of the direct samplers. When the data rule the
#'   variant out (most need weights of exactly 1), the fit says why and
#'   uses the direct sampler; [summary()][summary.sylvanix] reports which ran.
#' @param update_tau Redraw the standard deviations of random intercepts.
#' @param share_sparsity Families with several predictors: share one vector
#'   of split proportions between the forests (needs `sparse = TRUE` and the
#'   same variables in every formula).
#' @param share_forests Families with several predictors: one set of tree
#'   shapes for all forests (same variables, number of trees, `gamma`, `beta`
#'   and bandwidth settings everywhere).
#' @param block_eval,exact_quadratic,generic_accumulate Switches of the
#'   likelihood evaluation used when comparing implementations; the defaults
#'   are the fast exact paths.
#' @param num_print With `verbose = TRUE`, print a progress line every this
#'   many iterations.
#' @return A list of class `"sylvanix_control"`.
#' @seealso [sylvanix()]
#' @examples
#' sylvanix_control(gamma = 0.9, sigma_mu_ramp = 0)
#' @export
sylvanix_control <- function(sigma_prior = NULL, sigma_df = 3, sigma_quant = 0.9,
                             shape_prior = NULL, sigma_mu = NULL,
                             update_sigma_mu = TRUE, sigma_mu_df = NULL,
                             sigma_mu_ramp = 0.1, gamma = 0.95, beta = 2,
                             alpha = 1, update_alpha = TRUE, alpha_scale = 0,
                             alpha_shape_1 = 0.5, alpha_shape_2 = 1,
                             split_prior = NULL, bandwidth = 0.1,
                             update_bandwidth = TRUE, bandwidth_every = 5,
                             bandwidth_with_leaves = FALSE, joint_leaves = FALSE,
                             scale_bandwidths = FALSE,
                             change_any_node = FALSE,
                             gate = c("cubic", "logistic", "quintic"),
                             augment = TRUE, update_tau = TRUE,
                             share_sparsity = FALSE, share_forests = FALSE,
                             block_eval = FALSE, exact_quadratic = TRUE,
                             generic_accumulate = FALSE, num_print = 100) {
  gate <- match.arg(gate)
  if (!is.null(sigma_mu)) check_positive(sigma_mu, "sigma_mu")
  check_sigma_mu_df(sigma_mu_df)
  if (!is.null(sigma_prior) && (length(sigma_prior) != 1L || !is.numeric(sigma_prior) ||
                                is.na(sigma_prior) || !is.finite(sigma_prior) || sigma_prior <= 0)) {
    abort("`sigma_prior` must be one positive number, the scale of the half-Cauchy prior on sigma.")
  }
  check_positive(sigma_df, "sigma_df")
  if (length(sigma_df) != 1L) abort("`sigma_df` must be one positive number.")
  if (!is.numeric(sigma_quant) || length(sigma_quant) != 1L || is.na(sigma_quant) ||
      sigma_quant <= 0 || sigma_quant >= 1) {
    abort("`sigma_quant` must be one number strictly between 0 and 1.")
  }
  if (!is.null(shape_prior)) shape_prior <- gamma_prior(shape_prior, "shape_prior")
  numbers <- list(gamma = gamma, beta = beta, alpha = alpha, bandwidth = bandwidth,
                  alpha_shape_1 = alpha_shape_1, alpha_shape_2 = alpha_shape_2)
  for (nm in names(numbers)) check_positive(numbers[[nm]], nm)
  check_positive(alpha_scale, "alpha_scale", allow_zero = TRUE)
  # The sparsity update works with alpha / (alpha + alpha_scale), which must
  # stay distinguishable from 0 and 1 in double precision.
  if (any(alpha < 1e-6 | alpha > 1e6)) abort("`alpha` must be between 1e-6 and 1e6.")
  if (any(alpha_scale != 0 & (alpha_scale < 1e-6 | alpha_scale > 1e6))) {
    abort("`alpha_scale` must be 0 (the number of variables) or between 1e-6 and 1e6.")
  }
  if (any(gamma >= 1)) abort("`gamma` must be below 1.")
  if (!is.numeric(sigma_mu_ramp) || length(sigma_mu_ramp) != 1L ||
      is.na(sigma_mu_ramp) || sigma_mu_ramp < 0 || sigma_mu_ramp > 1) {
    abort("`sigma_mu_ramp` must be a number between 0 and 1.")
  }
  if (!is.numeric(bandwidth_every) || anyNA(bandwidth_every) || any(bandwidth_every < 1)) {
    abort("`bandwidth_every` must be a whole number of at least 1.")
  }
  flags <- list(update_sigma_mu = update_sigma_mu, update_alpha = update_alpha,
                update_bandwidth = update_bandwidth)
  for (nm in names(flags)) {
    f <- flags[[nm]]
    if (!is.logical(f) || !length(f) || anyNA(f)) abort("`", nm, "` must be TRUE or FALSE.")
  }
  for (nm in c("augment", "update_tau", "share_sparsity", "share_forests",
               "bandwidth_with_leaves", "joint_leaves", "scale_bandwidths",
               "change_any_node",
               "block_eval", "exact_quadratic", "generic_accumulate")) {
    check_flag(get(nm), nm)
  }
  if (!is.null(split_prior)) {
    if (!is.numeric(split_prior) || is.null(names(split_prior)) || anyNA(split_prior) ||
        any(!is.finite(split_prior)) || any(split_prior < 0) || sum(split_prior) <= 0 ||
        !all(nzchar(names(split_prior))) || anyDuplicated(names(split_prior))) {
      abort("`split_prior` must be a named vector of finite non-negative weights, one per ",
            "variable, with a positive sum.")
    }
  }
  structure(list(
    sigma_prior = sigma_prior, sigma_df = sigma_df, sigma_quant = sigma_quant,
    shape_prior = shape_prior,
    sigma_mu = sigma_mu, update_sigma_mu = update_sigma_mu, sigma_mu_df = sigma_mu_df,
    sigma_mu_ramp = sigma_mu_ramp, gamma = gamma, beta = beta, alpha = alpha,
    update_alpha = update_alpha, alpha_scale = alpha_scale,
    alpha_shape_1 = alpha_shape_1, alpha_shape_2 = alpha_shape_2,
    split_prior = split_prior, bandwidth = bandwidth,
    update_bandwidth = update_bandwidth, bandwidth_every = as.integer(bandwidth_every),
    bandwidth_with_leaves = bandwidth_with_leaves, joint_leaves = joint_leaves,
    scale_bandwidths = scale_bandwidths,
    change_any_node = change_any_node,
    gate = gate, augment = augment, update_tau = update_tau,
    share_sparsity = share_sparsity, share_forests = share_forests,
    block_eval = block_eval, exact_quadratic = exact_quadratic,
    generic_accumulate = generic_accumulate,
    num_print = check_whole(num_print, "num_print")
  ), class = "sylvanix_control")
}

# NULL, or per predictor a positive finite df or NA (half-Cauchy).
check_sigma_mu_df <- function(df) {
  if (is.null(df)) return(invisible())
  ok <- (is.numeric(df) || (is.logical(df) && all(is.na(df)))) && length(df) >= 1L &&
    all(is.na(df) | (is.finite(df) & df > 0))
  if (!ok) {
    abort("`sigma_mu_df` must be NULL (half-Cauchy prior on the leaf scale) or, per ",
          "predictor, a positive finite number of degrees of freedom or NA (half-Cauchy); ",
          "to fix the leaf scale use `update_sigma_mu = FALSE`.")
  }
  invisible()
}

# The core's code for the leaf-scale prior per predictor: its degrees of
# freedom, 0 for the half-Cauchy.
sigma_mu_df_code <- function(df, K) {
  if (is.null(df)) return(rep(0, K))
  df <- as.numeric(per_predictor(df, K, "sigma_mu_df"))
  ifelse(is.na(df), 0, df)
}

gate_code <- function(gate) match(gate, c("logistic", "cubic", "quintic")) - 1L

# One value per predictor from a setting given once or per predictor.
per_predictor <- function(x, K, name) {
  if (length(x) == 1L) return(rep(x, K))
  if (length(x) != K) {
    abort("`control$", name, "` must have one value or one value per additive ",
          "predictor (", K, ").")
  }
  x
}
