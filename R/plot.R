# Trace and density plots of the kept draws: bayesplot's when it is
# installed, base graphics otherwise.

#' Trace and density plots of a sylvanix fit
#'
#' For each quantity, the posterior density of every chain beside the chain's
#' trace, chains told apart by colour and a legend: chains that sample the
#' same distribution overlap in both panels. The quantities are those of
#' [summary.sylvanix()] (the family's auxiliary parameters, the leaf standard
#' deviation of every forest and the standard deviations of random
#' intercepts) and the log-likelihood, `N` to a page.
#'
#' With the bayesplot and gridExtra packages installed the panels are
#' [bayesplot::mcmc_combo()]'s; otherwise base graphics draw the same
#' panels. `options(sylvanix.bayesplot = FALSE)` chooses base graphics
#' always. bayesplot's default colours tell few chains apart by shades of
#' blue; `bayesplot::color_scheme_set("mix-blue-red")` contrasts them more.
#'
#' @param x A fitted [sylvanix()] model.
#' @param variable Names of the quantities to plot (see [as.matrix()][sylvanix-draws-base]
#'   for all of them, random-intercept values included); by default those
#'   listed above.
#' @param N Quantities per page.
#' @param ask Ask before showing the next page, when there are several and
#'   the device is interactive.
#' @param ... Not used.
#' @return Invisibly, a list with one element per page: bayesplot's plot
#'   object, or `NULL` for base graphics.
#' @seealso [pp_check()][pp_check.sylvanix] for posterior predictive checks,
#'   [summary.sylvanix()] for R-hat and effective sample sizes.
#' @examples
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 10, chains = 2,
#'                 warmup = 50, draws = 50, seed = 1, refresh = 0)
#' plot(fit)
#' plot(fit, variable = "sigma")
#' @export
plot.sylvanix <- function(x, variable = NULL, N = 5, ask = TRUE, ...) {
  refuse_dots(..., hints = c(pars = "Choose the quantities with `variable`."))
  N <- check_whole(N, "N", 1)
  check_flag(ask, "ask")
  draws <- as.array.sylvanix(x, variable = variable %||% traced_variables(x))
  vars <- dimnames(draws)[[3]]
  pages <- split(vars, ceiling(seq_along(vars) / N))
  if (length(pages) > 1L && ask && grDevices::dev.interactive()) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old), add = TRUE)
  }
  out <- lapply(pages, function(v) draw_traces(draws[, , v, drop = FALSE]))
  invisible(unname(out))
}

# The quantities of the summary, then the log-likelihood.
traced_variables <- function(object) {
  vars <- colnames(parameter_draws(object, random_effects = FALSE)[[1]])
  c(setdiff(vars, "loglik"), "loglik")
}

use_bayesplot <- function(also = character()) {
  isTRUE(getOption("sylvanix.bayesplot", TRUE)) &&
    all(vapply(c("bayesplot", "ggplot2", also), requireNamespace, TRUE, quietly = TRUE))
}

draw_traces <- function(draws) {
  if (use_bayesplot("gridExtra")) {
    # bayesplot names the chain dimension "chain" and the variables "parameter"
    names(dimnames(draws)) <- c("iteration", "chain", "parameter")
    g <- bayesplot::mcmc_combo(draws, combo = c("dens_overlay", "trace"),
                               gg_theme = bayesplot_theme())
    print(g)
    return(g)
  }
  base_traces(draws)
  NULL
}

chain_colours <- function(n) grDevices::hcl.colors(max(n, 2L), "Dark 3")[seq_len(n)]

base_traces <- function(draws) {
  vars <- dimnames(draws)[[3]]
  chains <- dim(draws)[2]
  cols <- chain_colours(chains)
  panels <- matrix(seq_len(2L * length(vars)), ncol = 2L, byrow = TRUE)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(rbind(panels, max(panels) + 1L), heights = c(rep(1, length(vars)), 0.3))
  graphics::par(mar = c(3, 4, 1.5, 1), mgp = c(2, 0.7, 0))
  for (v in vars) {
    m <- matrix(draws[, , v], ncol = chains)
    dens <- lapply(seq_len(chains), function(c) stats::density(m[, c]))
    graphics::plot(NA, xlim = range(vapply(dens, function(d) range(d$x), numeric(2))),
                   ylim = c(0, max(vapply(dens, function(d) max(d$y), 0))),
                   xlab = v, ylab = "Density", main = v)
    for (c in seq_len(chains)) graphics::lines(dens[[c]], col = cols[c], lwd = 1.5)
    graphics::matplot(m, type = "l", lty = 1, col = cols, xlab = "Kept draw", ylab = v)
  }
  graphics::par(mar = c(0, 0, 0, 0))
  graphics::plot.new()
  graphics::legend("center", legend = paste("Chain", seq_len(chains)), col = cols, lwd = 2,
                   horiz = TRUE, bty = "n")
}
