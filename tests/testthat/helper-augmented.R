# Fits of the same data with and without data augmentation, and the check
# that both give the same posterior.

# Draws of a functional of the model (draws x columns) agree when every
# column's posterior mean agrees within its Monte Carlo error:
# z = difference / sqrt(se_a^2 + se_b^2), standard errors by 20 batch means,
# each z referred to t with 19 degrees of freedom, with a Bonferroni bound
# over the columns for a false-alarm probability of 1e-3 per call.
expect_same_posterior <- function(a, b, label) {
  se <- function(d) apply(d, 2, batch_se, batches = 20)
  z <- (colMeans(a) - colMeans(b)) / sqrt(se(a)^2 + se(b)^2)
  bound <- stats::qt(1 - 1e-3 / (2 * ncol(a)), df = 19)
  expect_lt(max(abs(z)), bound, label = label)
}

# The posterior of the predictors at every observation (first and second
# moments, which together compare the intervals' centres and widths), of the
# auxiliary parameters, and of any derived quantities: `derived(fit)` maps a
# fit to a named list of further draws matrices (class probabilities,
# held-out densities, ...).
expect_same_fits <- function(direct, augmented, label, derived = NULL) {
  expect_false(direct$augmented, label = paste(label, "direct"))
  expect_true(augmented$augmented, label = paste(label, "augmented"))
  for (k in seq_along(direct$eta)) {
    what <- paste(label, "predictor", k)
    expect_same_posterior(direct$eta[[k]], augmented$eta[[k]], paste(what, "mean"))
    expect_same_posterior(direct$eta[[k]]^2, augmented$eta[[k]]^2, paste(what, "second moment"))
  }
  if (!is.null(direct$aux)) {
    expect_identical(augmented$aux_names, direct$aux_names, label = label)
    expect_same_posterior(direct$aux, augmented$aux, paste(label, "auxiliary parameters"))
  }
  if (is.null(derived)) return(invisible())
  d <- derived(direct)
  a <- derived(augmented)
  for (nm in names(d)) expect_same_posterior(d[[nm]], a[[nm]], paste(label, nm))
}

# Fits case `cs` (family, link, spec, y, w, K, X, offset) once directly and
# once augmented, with the same seed and settings: 20 trees per predictor
# and the leaf scale held fixed, so that the chains mix well enough for a
# short run.
fit_direct_and_augmented <- function(cs, num_burn = 150L, num_draws = 1500L) {
  lapply(list(direct = character(), augmented = cs$family), function(augment) {
    set.seed(99)
    ctl <- fit_control(K = cs$K, num_trees = rep(20L, cs$K), num_burn = num_burn,
                       num_draws = num_draws, sigma_mu = rep(1.5 / sqrt(20), cs$K),
                       update_sigma_mu = FALSE, augment = augment)
    call_fit(cs$X, cs$y, ctl, family = cs$family, link = cs$link, spec = cs$spec, w = cs$w,
             offset = matrix(if (is.null(cs$offset)) 0 else cs$offset, cs$K, length(cs$y)))
  })
}

# Per draw, the density of each held-out observation of case `cs` (rows
# X_test, responses y_test) under the direct family: a draws x rows matrix.
heldout_density <- function(cs, fit) {
  sums <- predict_fit(fit, cs$X_test, soft = FALSE)
  offset <- if (is.null(cs$offset)) rep(0, cs$K) else rep_len(cs$offset, cs$K)
  eta <- lapply(seq_along(sums), function(k) sums[[k]] + offset[k])
  aux <- if (is.null(fit$aux)) matrix(0, 0, 0) else fit$aux
  exp(.Call("_sylvanix_sylvanix_logdens", as.numeric(cs$y_test), rep(1, length(cs$y_test)),
            eta, cs$family, cs$link, cs$spec, aux, PACKAGE = "sylvanix"))
}
