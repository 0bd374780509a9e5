# Graphical checks.

#' Trace plots and posterior predictive checks
#'
#' `plot()` draws the traces of the family's auxiliary parameters, the leaf
#' standard deviations and the log-likelihood, one line per chain.
#' `pp_check()` compares the distribution of the response with that of
#' responses simulated from the posterior: overlaid densities for continuous
#' responses, bars with intervals for counts and categories.
#'
#' @param x,object A fitted [sylvanix()] model.
#' @param pars Names of the quantities to trace; by default the auxiliary
#'   parameters, leaf standard deviations, random-intercept standard
#'   deviations and the log-likelihood (at most nine panels).
#' @param ndraws Number of simulated data sets to draw.
#' @param type `"dens"` (also called `"dens_overlay"`) or `"bars"`; `NULL`
#'   chooses by the family.
#' @param ... Not used.
#' @return Invisibly, the fit (`plot()`) or the simulated responses
#'   (`pp_check()`).
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' plot(fit)
#' pp_check(fit)
#' }
#' @name sylvanix-plots
NULL

#' @rdname sylvanix-plots
#' @export
plot.sylvanix <- function(x, pars = NULL, ...) {
  refuse_dots(...)
  draws <- parameter_draws(x, random_effects = FALSE)
  vars <- pars %||% utils::head(c(setdiff(colnames(draws[[1]]), "loglik"), "loglik"), 9)
  unknown <- setdiff(vars, colnames(draws[[1]]))
  if (length(unknown)) abort("Unknown quantity: ", paste0("`", unknown, "`", collapse = ", "), ".")
  panels <- length(vars)
  old <- graphics::par(mfrow = grDevices::n2mfrow(panels), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old))
  cols <- grDevices::hcl.colors(length(draws), "Dark 3")
  for (v in vars) {
    series <- vapply(draws, function(d) d[, v], numeric(nrow(draws[[1]])))
    series <- matrix(series, ncol = length(draws))
    graphics::matplot(series, type = "l", lty = 1, col = cols, xlab = "Kept draw",
                      ylab = "", main = v)
  }
  invisible(x)
}

#' @rdname sylvanix-plots
#' @export
pp_check <- function(object, ...) UseMethod("pp_check")

#' @rdname sylvanix-plots
#' @export
pp_check.sylvanix <- function(object, ndraws = 50, type = NULL, ...) {
  refuse_dots(...)
  categorical <- family_is_categorical(object$family)
  discrete <- family_is_discrete(object$family)
  type <- type %||% if (discrete) "bars" else "dens"
  if (!is.character(type) || length(type) != 1L || !type %in% c("dens", "dens_overlay", "bars")) {
    abort("`type` must be \"dens\" (or \"dens_overlay\") or \"bars\".")
  }
  if (categorical && type != "bars") abort("Categorical responses are checked with `type = \"bars\"`.")
  yrep <- posterior_predict.sylvanix(object, ndraws = ndraws)
  y <- object$y
  if (categorical) y <- y + 1
  if (type == "bars") {
    values <- if (categorical) seq_along(object$response$levels) else sort(unique(y))
    if (length(values) > 30) {
      values <- unique(round(seq(min(y), stats::quantile(y, 0.99), length.out = 30)))
    }
    freq <- function(v) vapply(values, function(u) mean(v == u), 0)
    obs <- freq(y)
    rep_freq <- apply(yrep, 1, freq)
    rep_freq <- matrix(rep_freq, nrow = length(values))
    lo <- apply(rep_freq, 1, stats::quantile, 0.05)
    hi <- apply(rep_freq, 1, stats::quantile, 0.95)
    labels <- if (categorical) object$response$levels[values] else values
    mids <- graphics::barplot(obs, names.arg = labels, ylim = c(0, max(obs, hi)),
                              col = "grey80", border = NA, ylab = "Proportion",
                              main = "Observed (bars) and replicated (90% intervals)")
    graphics::segments(mids, lo, mids, hi, lwd = 2, col = "steelblue")
    graphics::points(mids, rowMeans(rep_freq), pch = 19, col = "steelblue")
  } else {
    dens <- lapply(seq_len(nrow(yrep)), function(i) stats::density(yrep[i, ]))
    dy <- stats::density(y)
    graphics::plot(dy, ylim = c(0, max(dy$y, vapply(dens, function(d) max(d$y), 0))),
                   main = "Observed (dark) and replicated responses", xlab = "y", lwd = 2)
    for (d in dens) graphics::lines(d, col = grDevices::adjustcolor("steelblue", 0.3))
    graphics::lines(dy, lwd = 2)
  }
  invisible(yrep)
}
