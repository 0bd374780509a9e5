# The posterior of the error density of families with an additive error.

#' Posterior error density
#'
#' The density of the error (the response, or for survival families the log
#' time, minus the sum of trees) at a grid of points, per posterior draw,
#' summarised by its posterior mean and central credible band. For [dpm()]
#' and [dpm_aft()] fits this is the posterior predictive error law of the
#' fitted Dirichlet-process mixture; for [stats::gaussian()] and [aft()] fits
#' the normal or standardised law scaled by `sigma`, so that fits compare on
#' one plot.
#'
#' @param object A [sylvanix()] fit of the gaussian, aft, dpm or dpm_aft
#'   family.
#' @param grid Points at which to evaluate; `NULL` takes 200 points over the
#'   range of the residuals, widened on either side by half the distance
#'   between their 5% and 95% quantiles.
#' @param prob Probability mass of the band.
#' @param ndraws Use this many draws, spread evenly over the chains; `NULL`
#'   uses all.
#' @param x An `"sylvanix_error_density"` object.
#' @param col Colour of the curve and band.
#' @param residuals Whether to draw the residuals (response minus posterior
#'   mean predictor; observed times only) under the curve.
#' @param ... Graphical parameters passed to [graphics::plot()].
#' @return A data frame of class `"sylvanix_error_density"` with columns
#'   `x`, `estimate`, `lower` and `upper`; `plot()` and `print()` return it
#'   invisibly.
#' @examples
#' \donttest{
#' set.seed(2)
#' d <- data.frame(x = runif(200))
#' d$y <- 2 * d$x + rexp(200) - 1
#' fit <- sylvanix(y ~ x, d, family = dpm(), num_trees = 20, chains = 2,
#'                 warmup = 200, draws = 200, seed = 1)
#' plot(error_density(fit))
#' }
#' @export
error_density <- function(object, grid = NULL, prob = 0.95, ndraws = NULL) {
  if (!inherits(object, "sylvanix")) abort("`object` must be a sylvanix fit.")
  density_of <- family_error_density(object$family)
  if (is.null(density_of)) {
    abort("The ", object$family$family, " family has no additive error whose density ",
          "error_density() could show.")
  }
  ids <- select_draws(object, ndraws)
  eta <- predict_eta(object, NULL, ids)[[1]]
  observed <- if (is.null(object$response$event)) TRUE else object$response$event > 0
  resid <- (object$y - colMeans(eta))[observed]
  if (is.null(grid)) {
    # Padding from the bulk of the residuals, so that one far residual does
    # not stretch the grid on the other side too.
    r <- range(resid)
    pad <- diff(stats::quantile(resid, c(0.05, 0.95), names = FALSE)) / 2
    if (!(pad > 0)) pad <- max(diff(r) / 4, 1)
    grid <- seq(r[1] - pad, r[2] + pad, length.out = 200)
  }
  if (!is.numeric(grid) || !length(grid) || any(!is.finite(grid))) {
    abort("`grid` must be finite numbers.")
  }
  dens <- density_of(object$family, grid, aux_subset(object, ids), object$response)
  lo <- (1 - prob) / 2
  q <- apply(dens, 2, stats::quantile, c(lo, 1 - lo), names = FALSE)
  structure(data.frame(x = grid, estimate = colMeans(dens), lower = q[1, ], upper = q[2, ]),
            class = c("sylvanix_error_density", "data.frame"), prob = prob,
            residuals = resid, family = object$family$family)
}

#' @rdname error_density
#' @export
plot.sylvanix_error_density <- function(x, col = "steelblue", residuals = TRUE, ...) {
  args <- utils::modifyList(list(x = range(x$x), y = c(0, max(x$upper)), type = "n",
                                 xlab = "Error", ylab = "Density", las = 1,
                                 main = paste("Error density,", attr(x, "family"))),
                            list(...))
  do.call(graphics::plot, args)
  graphics::polygon(c(x$x, rev(x$x)), c(x$lower, rev(x$upper)),
                    col = grDevices::adjustcolor(col, 0.25), border = NA)
  graphics::lines(x$x, x$estimate, col = col, lwd = 2)
  if (residuals) graphics::rug(attr(x, "residuals"), col = grDevices::adjustcolor("black", 0.4))
  graphics::legend("topright", bty = "n", lwd = c(2, 8),
                   col = c(col, grDevices::adjustcolor(col, 0.25)),
                   legend = c("posterior mean", sprintf("%g%% band", 100 * attr(x, "prob"))))
  invisible(x)
}

#' @rdname error_density
#' @param n Rows to print.
#' @export
print.sylvanix_error_density <- function(x, n = 6L, ...) {
  refuse_dots(...)
  cat(sprintf("Posterior error density of a %s fit at %d points from %s to %s (%g%% band).\n",
              attr(x, "family"), nrow(x), format(min(x$x), digits = 3),
              format(max(x$x), digits = 3), 100 * attr(x, "prob")))
  shown <- utils::head(as.data.frame(unclass(x), stringsAsFactors = FALSE), n)
  print(shown, digits = 3)
  if (nrow(x) > n) {
    cat(sprintf("... %d more rows (print(x, n = Inf) shows them all; plot(x) draws it).\n",
                nrow(x) - n))
  }
  invisible(x)
}
