# Printed summaries and convergence diagnostics.

# Posterior summary with split R-hat and bulk effective sample size of the
# scalar parameters (random-intercept values left out).
parameter_table <- function(object, prob = 0.95) {
  draws <- parameter_draws(object, random_effects = FALSE)
  # Level scores of coded modifiers are identified only together with their
  # coefficient function (up to its scale and sign); their contributions are
  # in fitted(type = "coefficients").
  vars <- setdiff(colnames(draws[[1]]), c("loglik", object$varying$score_names))
  lo <- (1 - prob) / 2
  rows <- lapply(vars, function(v) {
    m <- vapply(draws, function(d) d[, v], numeric(nrow(draws[[1]])))
    m <- matrix(m, ncol = length(draws))
    q <- stats::quantile(m, c(lo, 1 - lo), names = FALSE, na.rm = TRUE)
    data.frame(mean = mean(m), sd = stats::sd(as.vector(m)), lower = q[1], upper = q[2],
               rhat = split_rhat(m), ess_bulk = bulk_ess(m))
  })
  out <- do.call(rbind, rows)
  rownames(out) <- vars
  out
}

#' Summaries of a sylvanix fit
#'
#' The posterior mean, standard deviation and central interval of the
#' family's auxiliary parameters, of the leaf standard deviation of every
#' forest and of the standard deviations of random intercepts, with the
#' rank-normalised split R-hat and bulk effective sample size computed over
#' the chains, and the R-hat of the fitted values at up to 200 training
#' rows. A fit whose R-hat exceeds 1.05 for an auxiliary parameter, a leaf
#' scale or more than 5% of those fitted values, or whose bulk ESS of an
#' auxiliary parameter is below 100, is reported as not converged (as
#' [sylvanix()] warns): run longer chains then.
#'
#' @param object,x A fitted [sylvanix()] model, or its summary.
#' @param prob Probability mass of the intervals.
#' @param digits Digits to print.
#' @param ... Not used.
#' @return `summary()` returns an object of class `"summary.sylvanix"`
#'   whose `parameters` element is the table as a data frame, `fitted_rhat`
#'   the R-hats of the fitted values checked, `convergence` the problems
#'   found (empty when none) and `unidentified` the parameters identified
#'   only together with the trees (a mixture's mean), marked with `*` when
#'   printed and left out of the convergence check.
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' summary(fit)$parameters
#' }
#' @export
summary.sylvanix <- function(object, prob = 0.95, ...) {
  refuse_dots(..., hints = c(probs = "summary() takes one interval's mass as `prob`."))
  diag <- convergence_diagnostics(object)
  structure(list(
    header = fit_header(object),
    parameters = parameter_table(object, prob),
    prob = prob,
    fitted_rhat = diag$fitted_rhat,
    convergence = convergence_problems(diag),
    unidentified = family_unidentified(object$family)
  ), class = "summary.sylvanix")
}

fit_header <- function(object) {
  s <- object$settings
  f <- object$formula
  c(
    # A family written in R also shows the name its author gave it.
    Family = paste0(object$family$family,
                    if (!is.null(object$family$options$name)) paste0(": ", object$family$options$name),
                    " (link: ", object$family$link, ")"),
    Formula = paste(vapply(f, deparse1, ""), collapse = "; "),
    Varying = if (!is.null(object$varying)) deparse1(object$varying$formula),
    Observations = length(object$y),
    Trees = paste0(paste(s$num_trees, collapse = " + "), if (s$soft) " soft" else " hard",
                   if (s$sparse) ", sparse" else ""),
    Draws = paste0(s$chains, " chain", if (s$chains > 1) "s", " x ", s$draws,
                   " kept draws (warm-up ", s$warmup, ", thin ", s$thin, ")"),
    Augmented = if (family_augmentable(object$family)) augmentation_label(object)
  )
}

# "yes", or "no" with the reason the fit recorded when it has one.
augmentation_label <- function(object) {
  if (isTRUE(object$chains[[1]]$augmented)) return("yes")
  reason <- object$augmentation$reason
  if (is.character(reason) && length(reason) == 1L && !is.na(reason)) {
    paste0("no (", reason, ")")
  } else {
    "no"
  }
}

#' @rdname summary.sylvanix
#' @export
print.summary.sylvanix <- function(x, digits = 3, ...) {
  refuse_dots(...)
  h <- x$header
  cat(sprintf("%-13s %s\n", paste0(names(h), ":"), h), sep = "")
  cat("\n")
  p <- x$parameters
  names(p)[3:4] <- sprintf("%g%%", 100 * c((1 - x$prob) / 2, 1 - (1 - x$prob) / 2))
  p$ess_bulk <- round(p$ess_bulk)
  # A level shared with the trees wanders while the fit converges: its R-hat
  # would alarm for no reason without the note.
  loose <- rownames(p) %in% x$unidentified
  rownames(p)[loose] <- paste0(rownames(p)[loose], "*")
  print(format(p, digits = digits), quote = FALSE)
  if (any(loose)) {
    cat("* identified only together with the trees (a level they share), so its R-hat",
        "says nothing about convergence and is left out of the check.\n")
  }
  f <- x$fitted_rhat
  if (length(f)) {
    cat(sprintf("\nR-hat of the fitted values at %d training rows: median %.3f, max %.3f.\n",
                length(f), stats::median(f, na.rm = TRUE), max(f, na.rm = TRUE)))
  }
  if (length(x$convergence)) {
    cat("\nNot converged: ", paste(x$convergence, collapse = "; "), ".\n",
        convergence_advice, "\n", sep = "")
  }
  invisible(x)
}

#' @rdname summary.sylvanix
#' @export
print.sylvanix <- function(x, digits = 3, ...) {
  refuse_dots(...)
  print(summary.sylvanix(x), digits = digits)
  invisible(x)
}

#' @export
nobs.sylvanix <- function(object, ...) {
  refuse_dots(...)
  length(object$y)
}

#' @export
formula.sylvanix <- function(x, ...) {
  refuse_dots(...)
  if (length(x$formula) == 1L) x$formula[[1]] else x$formula
}

#' @export
family.sylvanix <- function(object, ...) {
  refuse_dots(...)
  object$family
}
