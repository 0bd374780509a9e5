# Posterior survival curves of the survival families, and the predictive
# check that compares their average over the data with Kaplan-Meier.

#' Posterior survival curves
#'
#' The posterior mean and central credible band of the survival function
#' `S(t | x)` over a grid of times, for chosen rows of new data, or, without
#' `newdata`, averaged over the training data (the model's marginal survival
#' curve, shown with the Kaplan-Meier estimate of the data, which makes a
#' posterior predictive check; `pp_check()` draws it for survival fits).
#'
#' @param object A [sylvanix()] fit of a survival family ([aft()],
#'   [proportional_hazards()] or [dpm_aft()]).
#' @param newdata Rows to draw curves for; `NULL` averages over the training
#'   data.
#' @param times Times at which to evaluate; `NULL` takes 100 points up to
#'   the largest observed time.
#' @param prob Probability mass of the bands.
#' @param ndraws Use this many draws, spread evenly over the chains; `NULL`
#'   uses all.
#' @param x A `"sylvanix_survival_curves"` object.
#' @param col Colours, one per curve.
#' @param legend Whether to label the curves.
#' @param ... Graphical parameters passed to [graphics::plot()].
#' @return A data frame of class `"sylvanix_survival_curves"` with columns
#'   `row` (the row of `newdata`, or `"average"`), `time`, `estimate`,
#'   `lower` and `upper`; `plot()` returns it invisibly.
#' @seealso [survival_families], [predict.sylvanix()].
#' @examples
#' \donttest{
#' lung <- survival::lung
#' fit <- sylvanix(Surv(time, status) ~ age + sex, data = lung,
#'                 family = proportional_hazards(), num_trees = 20,
#'                 chains = 2, warmup = 200, draws = 200, seed = 1)
#' plot(survival_curves(fit, newdata = lung[c(1, 4), ]))
#' plot(survival_curves(fit))   # average curve against Kaplan-Meier
#' }
#' @export
survival_curves <- function(object, newdata = NULL, times = NULL, prob = 0.95, ndraws = NULL) {
  if (!inherits(object, "sylvanix")) abort("`object` must be a sylvanix fit.")
  survival <- family_types(object$family)$survival
  if (is.null(survival)) {
    abort("Survival curves need a fit of a survival family; this one is ",
          object$family$family, ".")
  }
  info <- object$response
  times <- times %||% seq(max(info$time) / 100, max(info$time), length.out = 100)
  times <- checked_times(times, info, from_zero = TRUE)
  ids <- select_draws(object, ndraws)
  eta <- predict_eta(object, newdata, ids)
  aux <- aux_subset(object, ids)
  # One time at a time keeps memory at draws x rows.
  curve_at <- function(t) survival(object$family, eta, aux, info, times = t)
  lo <- (1 - prob) / 2
  band <- function(s) {
    q <- apply(s, 2, stats::quantile, c(lo, 1 - lo), names = FALSE)
    list(estimate = colMeans(s), lower = q[1, ], upper = q[2, ])
  }
  parts <- lapply(times, function(t) {
    s <- curve_at(t)
    b <- if (is.null(newdata)) band(matrix(rowMeans(s))) else band(s)
    data.frame(row = if (is.null(newdata)) "average" else curve_labels(newdata),
               time = t, b, stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, parts)
  out <- out[order(match(out$row, unique(out$row)), out$time), , drop = FALSE]
  rownames(out) <- NULL
  km <- if (is.null(newdata)) kaplan_meier(info$time, info$event, object$weights)
  structure(out, class = c("sylvanix_survival_curves", "data.frame"), prob = prob, km = km)
}

curve_labels <- function(newdata) {
  rn <- rownames(newdata)
  if (is.null(rn)) as.character(seq_len(nrow(newdata))) else rn
}

kaplan_meier <- function(time, event, w) {
  km <- survival::survfit(survival::Surv(time, event) ~ 1, weights = w)
  data.frame(time = c(0, km$time), surv = c(1, km$surv), lower = c(1, km$lower),
             upper = c(1, km$upper))
}

#' @rdname survival_curves
#' @export
plot.sylvanix_survival_curves <- function(x, col = NULL, legend = TRUE, ...) {
  rows <- unique(x$row)
  col <- col %||% if (length(rows) == 1L) "steelblue" else grDevices::hcl.colors(length(rows), "Dark 3")
  col <- rep_len(col, length(rows))
  km <- attr(x, "km")
  args <- utils::modifyList(list(x = range(0, x$time), y = c(0, 1), type = "n", xlab = "Time",
                                 ylab = "Survival probability", las = 1), list(...))
  do.call(graphics::plot, args)
  # Bands first, then the curves, so that no band hides a curve; every curve
  # starts at S(0) = 1.
  curve_of <- function(j) x[x$row == rows[j], , drop = FALSE]
  for (j in seq_along(rows)) {
    d <- curve_of(j)
    t <- c(0, d$time)
    graphics::polygon(c(t, rev(t)), c(1, d$lower, rev(d$upper), 1),
                      col = grDevices::adjustcolor(col[j], 0.2),
                      border = grDevices::adjustcolor(col[j], 0.5))
  }
  for (j in seq_along(rows)) {
    d <- curve_of(j)
    graphics::lines(c(0, d$time), c(1, d$estimate), col = col[j], lwd = 2)
  }
  labels <- if (identical(rows, "average")) "model, average over the data" else paste("row", rows)
  cols <- col
  if (!is.null(km)) {
    graphics::lines(km$time, km$surv, type = "s", lwd = 1.5)
    graphics::lines(km$time, km$lower, type = "s", lty = 3)
    graphics::lines(km$time, km$upper, type = "s", lty = 3)
    labels <- c(labels, "Kaplan-Meier")
    cols <- c(cols, "black")
  }
  if (legend) {
    graphics::legend("topright", legend = labels, col = cols, lwd = 2, bty = "n",
                     title = sprintf("Posterior mean and %g%% band", 100 * attr(x, "prob")))
  }
  invisible(x)
}

# pp_check() of the survival families: the average posterior survival curve
# against the Kaplan-Meier curve of the data.
survival_check <- function(object, ndraws = 50, ...) {
  curves <- survival_curves(object, ndraws = ndraws)
  plot(curves, ...)
  invisible(curves)
}
