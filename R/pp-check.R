# Posterior predictive checks: the observed responses beside responses
# simulated from the posterior, drawn by bayesplot when it is installed and
# by base graphics otherwise.

#' Posterior predictive checks
#'
#' Compares the observed responses with responses simulated from the
#' posterior predictive distribution ([posterior_predict()]), as brms'
#' `pp_check()` does: a model that describes the data well simulates data
#' that look like them.
#'
#' Types (as bayesplot's `ppc_<type>()` functions):
#' * `"dens_overlay"` (or `"dens"`): the density of the data over those of
#'   `ndraws` simulated data sets; the default for continuous responses.
#' * `"ecdf_overlay"` (or `"ecdf"`): the same with empirical distribution
#'   functions, which show point masses (zeros of a Tweedie or
#'   zero-inflated response) that densities smooth away.
#' * `"hist"`: histograms of the data and of `ndraws` simulated data sets.
#' * `"bars"`: the frequency of each value in the data as bars, with the
#'   simulated frequencies' medians and 90% intervals; the default for
#'   counts, binary and binomial data and categories.
#' * `"stat"`: the distribution of a statistic (`stat`, the mean by default)
#'   over the simulated data sets, and its value in the data.
#' * `"intervals"`: each observation with the 50% and 90% intervals of its
#'   simulated values.
#'
#' Each type also comes grouped: give `group` (or add `"_grouped"` to the
#' type and give `group`) for one panel per group, except for `"hist"`.
#'
#' Weights count as the likelihood counts them. Binomial data are simulated
#' with their numbers of trials and shown as numbers of successes when there
#' is more than one trial; Gaussian responses are simulated with their
#' precision weights. In the other families a whole-number weight counts
#' repeated observations (a table of frequencies such as `MASS::housing`):
#' the check repeats each row that many times, data and simulations alike,
#' and simulates every repeat on its own. Categorical responses are shown
#' with their levels.
#'
#' With bayesplot installed the plot is bayesplot's (a ggplot object, which
#' draws when printed); otherwise base graphics draw the same comparison.
#' `options(sylvanix.bayesplot = FALSE)` chooses base graphics always.
#' `pp_check()` is the generic of bayesplot, which sylvanix also provides
#' so that checks work without bayesplot attached.
#'
#' @param object A fitted [sylvanix()] model.
#' @param type The kind of check, see Details; `NULL` chooses by the
#'   response.
#' @param ndraws Number of simulated data sets. `NULL` uses 50 for
#'   overlays, 8 for histograms and 500 for the summaries of `"bars"`,
#'   `"stat"` and `"intervals"` (fewer when they would exceed 10 million
#'   simulated values).
#' @param group A grouping variable: the name of a variable of the model, of
#'   a random-intercept grouping factor or of a column of `newdata`, or a
#'   vector with one value per observation.
#' @param stat For `type = "stat"`: a function of a vector, or its name
#'   (default `"mean"`).
#' @param newdata Data with the response, to check the model at other data
#'   than it was fitted to (held-out data, say); `NULL` uses the training
#'   data.
#' @param ... Not used.
#' @return With bayesplot, a ggplot object. Otherwise the plot is drawn and
#'   a list of the observed responses `y` and the simulated ones `yrep`
#'   (draws x observations) is returned invisibly.
#' @seealso [plot.sylvanix()] for convergence, [predictive_interval()].
#' @examples
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 10, chains = 2,
#'                 warmup = 50, draws = 50, seed = 1, refresh = 0)
#' pp_check(fit)
#' pp_check(fit, type = "stat", stat = "sd")
#' pp_check(fit, type = "ecdf_overlay", group = "cyl", newdata = mtcars)
#' @name pp_check.sylvanix
NULL

#' @rdname pp_check.sylvanix
#' @export
pp_check <- function(object, ...) UseMethod("pp_check")

#' @rdname pp_check.sylvanix
#' @export
#' @rawNamespace S3method(bayesplot::pp_check, sylvanix)
pp_check.sylvanix <- function(object, type = NULL, ndraws = NULL, group = NULL, stat = NULL,
                              newdata = NULL, ...) {
  refuse_dots(..., hints = c(groups = "Give the grouping variable as `group`.",
                             nsamples = "The number of simulated data sets is `ndraws`."))
  check <- ppc_type(object, type, group, stat)
  data <- ppc_inputs(object, ndraws, ppc_default_draws[[check$type]], newdata, group)
  if (use_bayesplot()) return(ppc_bayesplot(check, data, stat))
  ppc_base(check, data, stat %||% "mean")
  invisible(data[c("y", "yrep")])
}

ppc_types <- c("dens_overlay", "ecdf_overlay", "hist", "bars", "stat", "intervals")
ppc_default_draws <- list(dens_overlay = 50, ecdf_overlay = 50, hist = 8, bars = 500,
                          stat = 500, intervals = 500)

# The type of check asked for, checked against the response.
ppc_type <- function(object, type, group, stat) {
  discrete <- family_is_discrete(object$family)
  categorical <- family_is_categorical(object$family)
  if (is.null(type)) {
    type <- if (categorical || (discrete && length(unique(object$y)) <= 30)) "bars"
            else if (discrete) "ecdf_overlay" else "dens_overlay"
  }
  if (!is.character(type) || length(type) != 1L || is.na(type)) {
    abort("`type` must be one of ", paste0("\"", ppc_types, "\"", collapse = ", "),
          " (optionally with \"_grouped\").")
  }
  grouped <- endsWith(type, "_grouped")
  base <- sub("_grouped$", "", type)
  base <- switch(base, dens = "dens_overlay", ecdf = "ecdf_overlay", base)
  if (!base %in% ppc_types) {
    abort("`type` must be one of ", paste0("\"", ppc_types, "\"", collapse = ", "),
          " (optionally with \"_grouped\"), not \"", type, "\".")
  }
  if (grouped && is.null(group)) abort("`type = \"", type, "\"` needs a grouping variable `group`.")
  grouped <- !is.null(group)
  if (grouped && base == "hist") {
    abort("`type = \"hist\"` has no grouped form; use \"dens_overlay\" or \"ecdf_overlay\" with `group`.")
  }
  if (categorical && base != "bars") {
    abort("Categorical responses are checked with `type = \"bars\"`.")
  }
  if (base == "bars" && !discrete) {
    abort("`type = \"bars\"` is for discrete responses; use \"dens_overlay\", \"ecdf_overlay\" ",
          "or \"hist\".")
  }
  if (!is.null(stat)) {
    if (base != "stat") abort("`stat` is used by `type = \"stat\"` only.")
    if (!is.function(stat) && !(is.character(stat) && length(stat) == 1L)) {
      abort("`stat` must be a function or the name of one, such as \"sd\".")
    }
  }
  list(type = base, grouped = grouped, discrete = discrete, categorical = categorical)
}

# Observed and simulated responses on the scale the check shows them. With
# likelihood weights that are whole numbers, a row stands for that many
# observations: it is repeated, and each repeat gets its own simulation.
ppc_inputs <- function(object, ndraws, default_draws, newdata, group) {
  if (is.null(newdata)) {
    y <- object$y
    w <- object$weights
  } else {
    resp <- observed_response(object, newdata)
    y <- resp$y
    w <- resp$w
  }
  n <- length(y)
  g <- ppc_group(object, group, newdata, n)
  rows <- seq_len(n)
  kind <- family_weights(object$family)
  if (kind == "likelihood" && any(w != 1)) {
    if (all(w == round(w))) {
      rows <- rep(rows, w)
    } else {
      warn("pp_check() counts whole-number weights as repeated observations; these weights ",
           "are not whole numbers, so observations are compared unweighted.")
    }
  }
  # by default at most 10 million simulated values
  ndraws <- ndraws %||% max(1, min(default_draws, floor(1e7 / length(rows))))
  ids <- select_draws(object, ndraws)
  eta <- lapply(predict_eta(object, newdata, ids), function(e) e[, rows, drop = FALSE])
  y <- y[rows]
  yrep <- family_simulate(object$family, eta, aux_subset(object, ids), object$response,
                          if (kind == "likelihood") rep(1, length(rows)) else w)
  labels <- NULL
  if (family_is_categorical(object$family)) {
    y <- y + 1
    labels <- object$response$levels
  } else if (kind == "trials" && any(round(w) != 1)) {
    # numbers of successes out of the trials, as the simulation drew them
    trials <- pmax(round(w), 1)
    y <- round(y * trials)
    yrep <- round(yrep * rep(trials, each = nrow(yrep)))
  }
  list(y = as.numeric(y), yrep = unname(yrep), group = g[rows],
       group_name = if (is.character(group) && length(group) == 1L) group else "group",
       labels = labels, response = deparse1(object$model$formulas[[1]][[2]]))
}

ppc_group <- function(object, group, newdata, n) {
  if (is.null(group)) return(NULL)
  g <- group
  if (is.character(group) && length(group) == 1L && n > 1L) {
    g <- if (!is.null(newdata)) newdata[[group]]
         else if (group %in% names(object$frame)) object$frame[[group]]
         else if (group %in% names(object$groups)) {
           j <- match(group, names(object$groups))
           object$groups[[j]]$levels[object$group_codes[[j]]]
         }
    if (is.null(g)) {
      abort("`group` must name a variable of ", if (is.null(newdata)) "the model" else "`newdata`",
            if (is.null(newdata) && length(object$groups)) " or a grouping factor", ".")
    }
  }
  if (length(g) != n) {
    abort("`group` must name a variable or have one value per observation (", n, ").")
  }
  g <- factor(g, exclude = NULL)
  if (nlevels(g) > 30) {
    abort("`group` has ", nlevels(g), " distinct values; group by a factor with fewer, ",
          "or cut() a numeric variable first.")
  }
  g
}

ppc_bayesplot <- function(check, data, stat) {
  fun <- paste0("ppc_", check$type, if (check$grouped) "_grouped")
  args <- list(y = data$y, yrep = data$yrep)
  if (check$grouped) args$group <- data$group
  if (check$type == "ecdf_overlay") args$discrete <- check$discrete
  if (check$type == "stat") args$stat <- stat %||% "mean"
  p <- do.call(getExportedValue("bayesplot", fun), args)
  if (!is.null(data$labels)) {
    # replaces bayesplot's own axis of category numbers, which it announces
    p <- suppressMessages(p + ggplot2::scale_x_continuous(breaks = seq_along(data$labels),
                                                          labels = data$labels))
  }
  axis <- switch(check$type,
                 intervals = ggplot2::labs(y = data$response, x = "Observation"),
                 stat = ggplot2::labs(x = paste0(stat_label(stat %||% "mean"), "(", data$response, ")")),
                 ggplot2::labs(x = data$response))
  p + axis + bayesplot_theme()
}

# bayesplot sets its theme when attached; a user who has not attached it
# gets the same look.
bayesplot_theme <- function() {
  if ("package:bayesplot" %in% search()) NULL else bayesplot::theme_default()
}

stat_label <- function(stat) if (is.character(stat)) stat else "stat"

ppc_base <- function(check, data, stat) {
  draw <- get(paste0("ppc_base_", check$type), mode = "function")
  if (!check$grouped) {
    return(draw(data$y, data$yrep, data, stat, main = ""))
  }
  groups <- levels(data$group)
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(groups)), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old))
  for (g in groups) {
    keep <- which(data$group == g)
    draw(data$y[keep], data$yrep[, keep, drop = FALSE], data, stat,
         main = paste(data$group_name, "=", g))
  }
}

replicate_colour <- function(alpha = 0.3) grDevices::adjustcolor("steelblue", alpha)

ppc_base_dens_overlay <- function(y, yrep, data, stat, main) {
  dens <- lapply(seq_len(nrow(yrep)), function(i) stats::density(yrep[i, ]))
  dy <- stats::density(y)
  graphics::plot(dy, ylim = c(0, max(dy$y, vapply(dens, function(d) max(d$y), 0))),
                 main = main, xlab = data$response, lwd = 2)
  for (d in dens) graphics::lines(d, col = replicate_colour())
  graphics::lines(dy, lwd = 2)
  ppc_base_legend()
}

ppc_base_legend <- function(where = "topright") {
  graphics::legend(where, legend = c("observed", "simulated"), lwd = c(2, 1),
                   col = c("black", "steelblue"), bty = "n", cex = 0.8)
}

ppc_base_ecdf_overlay <- function(y, yrep, data, stat, main) {
  graphics::plot(stats::ecdf(y), main = main, xlab = data$response, ylab = "ECDF",
                 xlim = range(y, yrep), do.points = FALSE, verticals = TRUE, lwd = 2)
  for (i in seq_len(nrow(yrep))) {
    graphics::plot(stats::ecdf(yrep[i, ]), add = TRUE, col = replicate_colour(), do.points = FALSE,
                   verticals = TRUE)
  }
  graphics::plot(stats::ecdf(y), add = TRUE, do.points = FALSE, verticals = TRUE, lwd = 2)
  ppc_base_legend("bottomright")
}

ppc_base_hist <- function(y, yrep, data, stat, main) {
  old <- graphics::par(mfrow = grDevices::n2mfrow(nrow(yrep) + 1L), mar = c(3, 2, 2, 1))
  on.exit(graphics::par(old))
  breaks <- pretty(range(y, yrep), 20)
  graphics::hist(y, breaks = breaks, main = "observed", xlab = "", col = "grey40", border = "white")
  for (i in seq_len(nrow(yrep))) {
    graphics::hist(yrep[i, ], breaks = breaks, main = paste("simulated", i), xlab = "",
                   col = "lightsteelblue", border = "white")
  }
}

ppc_base_bars <- function(y, yrep, data, stat, main) {
  values <- sort(unique(c(y, yrep)))
  if (!is.null(data$labels)) values <- seq_along(data$labels)
  freq <- function(v) tabulate(match(v, values), length(values))
  obs <- freq(y)
  reps <- matrix(apply(yrep, 1, freq), nrow = length(values))
  q <- apply(reps, 1, stats::quantile, c(0.05, 0.5, 0.95))
  names <- if (is.null(data$labels)) values else data$labels
  mids <- graphics::barplot(obs, names.arg = names, ylim = c(0, max(obs, q)), col = "grey80",
                            border = NA, ylab = "Count", xlab = data$response, main = main)
  graphics::segments(mids, q[1, ], mids, q[3, ], lwd = 2, col = "steelblue")
  graphics::points(mids, q[2, ], pch = 19, col = "steelblue")
  graphics::legend("topright", legend = c("observed", "simulated (median, 90%)"),
                   fill = c("grey80", NA), border = NA, col = c(NA, "steelblue"),
                   pch = c(NA, 19), bty = "n", cex = 0.8)
}

ppc_base_stat <- function(y, yrep, data, stat, main) {
  f <- match.fun(stat)
  reps <- apply(yrep, 1, f)
  observed <- f(y)
  graphics::hist(reps, breaks = 30, col = "lightsteelblue", border = "white", main = main,
                 xlim = range(reps, observed),
                 xlab = paste0(stat_label(stat), "(", data$response, ")"))
  graphics::abline(v = observed, lwd = 3)
  graphics::legend("topright", legend = c("observed", "simulated"), lwd = c(3, NA),
                   fill = c(NA, "lightsteelblue"), border = NA, bty = "n", cex = 0.8)
}

ppc_base_intervals <- function(y, yrep, data, stat, main) {
  q <- apply(yrep, 2, stats::quantile, c(0.05, 0.25, 0.5, 0.75, 0.95))
  x <- seq_along(y)
  graphics::plot(x, y, ylim = range(q, y), type = "n", xlab = "Observation",
                 ylab = data$response, main = main)
  graphics::segments(x, q[1, ], x, q[5, ], col = "lightsteelblue")
  graphics::segments(x, q[2, ], x, q[4, ], col = "steelblue", lwd = 3)
  graphics::points(x, y, pch = 19, cex = 0.6)
  graphics::legend("topright", legend = c("observed", "simulated 50% and 90%"), pch = c(19, NA),
                   lwd = c(NA, 3), col = c("black", "steelblue"), bty = "n", cex = 0.8)
}
