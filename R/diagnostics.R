# Convergence diagnostics of one scalar quantity whose draws are held as an
# iterations x chains matrix: the rank-normalised split R-hat and the bulk
# effective sample size of Vehtari, Gelman, Simpson, Carpenter and Buerkner
# (2021, Bayesian Analysis 16, 667-718). Computed here rather than borrowed
# so that summarising a fit loads no heavy package.

# Each chain cut into its first and second half (the middle draw of an odd
# length dropped), so a trend within a chain shows as disagreeing chains.
split_chains <- function(x) {
  n <- nrow(x)
  if (n < 2L) return(x)
  half <- n %/% 2L
  cbind(x[seq_len(half), , drop = FALSE], x[n - half + seq_len(half), , drop = FALSE])
}

# Normal scores of the ranks pooled over all chains (Blom's offset 3/8, ties
# sharing their average rank), in the layout of `x`.
rank_normalise <- function(x) {
  z <- normal_scores(matrix(x, ncol = 1L))
  dim(z) <- dim(x)
  z
}

# The same for every column of `m` at once (the fitted values of a fit are
# hundreds of columns), natively: in R the sort and the runs of ties took
# most of a small fit's check and tens of MB of temporaries.
normal_scores <- function(m) {
  z <- sylvanix_normal_scores(m)
  dim(z) <- dim(m)
  z
}

is_constant <- function(x) max(x) - min(x) < .Machine$double.eps

# Rank-normalised split R-hat: the larger of the bulk value and the value of
# the draws folded about their median, which catches chains that agree in
# location but not in scale.
split_rhat <- function(x) {
  x <- as.matrix(x)
  storage.mode(x) <- "double"
  split_rhat_columns(lapply(seq_len(ncol(x)), function(c) x[, c, drop = FALSE]), 1L)
}

# split_rhat() of columns `cols` of per-chain iterations x quantities
# matrices `chains`, one value per column; NA for a quantity with a
# non-finite draw. Native, reading the matrices in place: the fitted values
# of a fit are hundreds of quantities.
split_rhat_columns <- function(chains, cols) sylvanix_split_rhat(chains, as.integer(cols))

# Autocovariances at lags 0..n-1 of every column, divided by n, by FFT; the
# zero padding to twice a length with small factors keeps the circular
# product from wrapping around.
autocovariances <- function(x) {
  n <- nrow(x)
  m <- 2L * stats::nextn(n)
  padded <- rbind(sweep(x, 2L, colMeans(x)), matrix(0, m - n, ncol(x)))
  power <- Mod(stats::mvfft(padded))^2
  Re(stats::mvfft(power, inverse = TRUE))[seq_len(n), , drop = FALSE] / (m * n)
}

# Integrated autocorrelation time from the autocorrelations rho (rho[k + 1]
# at lag k) by Geyer's initial monotone sequence: sums of adjacent pairs of
# lags are kept up to the first that is not positive and forced to decrease.
# The even lag of that first pair still counts when positive, which keeps the
# estimate sound for antithetic chains. The last few lags are too noisy to
# use.
autocorrelation_time <- function(rho) {
  starts <- seq(0L, max(0L, length(rho) - 4L), by = 2L)
  pairs <- rho[starts + 1L] + rho[starts + 2L]
  stop <- match(TRUE, pairs <= 0, nomatch = length(pairs))
  if (stop == 1L) return(2 * pairs[1L] - 1)
  even <- rho[starts[stop] + 1L]
  last <- if (even > 0 || pairs[stop] >= 0) even else 0
  -1 + 2 * sum(cummin(pairs[seq_len(stop - 1L)])) + last
}

# Bulk effective sample size: that of the rank-normalised split chains, with
# the autocorrelations combining within-chain autocovariances and the
# between-chain variance.
bulk_ess <- function(x) {
  x <- as.matrix(x)
  if (!all(is.finite(x))) return(NA_real_)
  z <- rank_normalise(split_chains(x))
  n <- nrow(z)
  if (n < 3L || is_constant(z)) return(NA_real_)
  acov <- rowMeans(autocovariances(z))
  within <- acov[1L] * n / (n - 1)
  var_plus <- acov[1L] + if (ncol(z) > 1L) stats::var(colMeans(z)) else 0
  rho <- c(1, 1 - (within - acov[-1L]) / var_plus)
  total <- length(z)
  # a time below 1/log10(total) would claim more than total*log10(total)
  # independent draws: a fluke of short antithetic chains, so it is capped
  total / max(autocorrelation_time(rho), 1 / log10(total))
}

# ---- Whether a fit's chains have converged ---------------------------------

# Limits past which a fit is reported as not converged, as rstan and brms
# use them.
rhat_limit <- 1.05
ess_limit <- 100
# Share of checked fitted values allowed above the R-hat limit (a few of
# hundreds exceed it by chance even in converged chains), and the most rows
# checked (R-hat costs a sort of every row's draws).
fitted_share_limit <- 0.05
fitted_rows_checked <- 200L

# Draws of column j of every chain's matrix as an iterations x chains matrix.
chain_matrix <- function(mats, j) vapply(mats, function(m) m[, j], numeric(nrow(mats[[1]])))

# R-hat and bulk ESS of the family's auxiliary parameters and the leaf
# scales, and R-hat of the first predictor's fitted values at up to 200
# evenly spaced training rows (when the fit kept them).
convergence_diagnostics <- function(object) {
  chains <- object$chains
  pars <- parameter_draws(object, random_effects = FALSE)
  names <- setdiff(colnames(pars[[1]]), "loglik")
  # level scores of coded modifiers and a mixture's mean are identified only
  # together with the trees: their chains may wander while the fit converges
  unidentified <- c(object$varying$score_names, family_unidentified(object$family))
  names <- setdiff(names[!startsWith(names, "sd_")], unidentified)
  rows <- lapply(names, function(v) {
    m <- matrix(chain_matrix(pars, v), ncol = length(pars))
    c(rhat = split_rhat(m), ess_bulk = bulk_ess(m))
  })
  params <- data.frame(parameter = names,
                       rhat = vapply(rows, `[[`, 1, "rhat"),
                       ess_bulk = vapply(rows, `[[`, 1, "ess_bulk"))
  fitted <- NULL
  eta <- lapply(chains, function(ch) ch$eta[[1]])
  if (!any(vapply(eta, is.null, TRUE))) {
    n <- ncol(eta[[1]])
    cols <- unique(round(seq(1, n, length.out = min(n, fitted_rows_checked))))
    fitted <- split_rhat_columns(eta, cols)
  }
  list(parameters = params, fitted_rhat = fitted)
}

# One sentence per symptom, empty when the chains look converged.
convergence_problems <- function(diag) {
  p <- diag$parameters
  out <- character()
  high <- !is.na(p$rhat) & p$rhat > rhat_limit
  if (any(high)) {
    out <- c(out, sprintf("R-hat above %.2f for %s", rhat_limit,
                          paste0(p$parameter[high], " (", format(round(p$rhat[high], 2), nsmall = 2), ")",
                                 collapse = ", ")))
  }
  aux <- !startsWith(p$parameter, "leaf_sd")
  low <- aux & !is.na(p$ess_bulk) & p$ess_bulk < ess_limit
  if (any(low)) {
    out <- c(out, sprintf("bulk ESS below %d for %s", ess_limit,
                          paste0(p$parameter[low], " (", round(p$ess_bulk[low]), ")", collapse = ", ")))
  }
  f <- diag$fitted_rhat
  if (!is.null(f)) {
    share <- mean(!is.na(f) & f > rhat_limit)
    if (share > fitted_share_limit) {
      out <- c(out, sprintf("R-hat above %.2f for %.0f%% of the fitted values checked",
                            rhat_limit, 100 * share))
    }
  }
  out
}

convergence_advice <- paste(
  "Run longer chains (more `warmup` and `draws`, or `thin`) before relying on",
  "the fit; summary() shows the diagnostics.")

# Warns once, in one message, when the chains have not converged (unless
# the option sylvanix.check_convergence is FALSE).
warn_convergence <- function(object) {
  if (isFALSE(getOption("sylvanix.check_convergence"))) return(invisible(character()))
  problems <- convergence_problems(convergence_diagnostics(object))
  if (length(problems)) {
    warn("The chains have not converged: ", paste(problems, collapse = "; "), ". ",
         convergence_advice)
  }
  invisible(problems)
}
