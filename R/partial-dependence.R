# Partial dependence: the average prediction over the data as one or two
# variables move over a grid, with its posterior uncertainty, and its plots.

grid_values <- function(x, size) {
  if (is.factor(x) || is.character(x) || is.logical(x)) {
    return(if (is.factor(x)) factor(levels(x), levels = levels(x)) else sort(unique(x[!is.na(x)])))
  }
  v <- x[is.finite(x)]
  unique(stats::quantile(v, seq(0, 1, length.out = size), names = FALSE, type = 1))
}

#' Partial dependence
#'
#' The average prediction over the data when one or two variables are set
#' to each value of a grid, computed per posterior draw: the posterior mean
#' and central interval of that average (Friedman's partial dependence with
#' its posterior uncertainty). Random intercepts are left out.
#'
#' On the response scale, ordinal and multinomial fits give the probability
#' of every category (a column `category` tells them apart).
#'
#' @param object A fitted [sylvanix()] model.
#' @param variables One or two variable names, as in the formula.
#' @param data The data to average over; by default the variables of the
#'   fit's training data.
#' @param grid_size Number of grid values of a numeric variable (quantiles of
#'   its training values); a factor uses its levels.
#' @param type `"link"` or `"response"` scale.
#' @param predictor Which additive predictor, by name or number (for
#'   `type = "link"`).
#' @param coefficient For a fit with varying coefficients: the name of a
#'   coefficient function (as in `fitted(type = "coefficients")`) whose
#'   partial dependence is wanted instead of the prediction's.
#' @param ndraws Number of posterior draws to use.
#' @param max_obs Average over at most this many rows of `data` (a random
#'   subset).
#' @param prob Probability mass of the band.
#' @param ... Not used.
#' @return A data frame of class `"sylvanix_pd"`: the grid (and the
#'   `category` for category probabilities), and the posterior `mean`,
#'   `lower` and `upper` of the average prediction.
#' @examples
#' fit <- sylvanix(mpg ~ wt + hp + factor(am), data = mtcars, num_trees = 10,
#'                 chains = 2, warmup = 50, draws = 50, seed = 1, refresh = 0)
#' pd <- partial_dependence(fit, "wt", grid_size = 10, ndraws = 50)
#' plot(pd)
#' # two variables: a heat map of the mean beside one of the interval width
#' plot(partial_dependence(fit, c("wt", "hp"), grid_size = 8, ndraws = 50))
#' # one line per level, with bands
#' plot(partial_dependence(fit, c("wt", "factor(am)"), grid_size = 8, ndraws = 50))
#' @export
partial_dependence <- function(object, variables, data = NULL, grid_size = 20,
                               type = c("link", "response"), predictor = 1,
                               ndraws = 200, max_obs = 200, prob = 0.95,
                               coefficient = NULL, ...) {
  refuse_dots(...)
  check_trees(object, "for partial dependence")
  type <- match.arg(type)
  if (!is.character(variables) || !length(variables) %in% 1:2) {
    abort("`variables` must name one or two variables.")
  }
  unknown <- setdiff(variables, object$model$variables)
  if (length(unknown)) {
    abort("`variables` must be variables of the model; ", paste0("`", unknown, "`", collapse = ", "),
          " is not.")
  }
  source <- if (is.null(data)) NULL else check_data(data)
  # Averages run over the evaluated model variables, as the fit kept them.
  data <- if (is.null(source)) object$frame else model_frame(object$model, source)
  rows <- seq_len(nrow(data))
  if (nrow(data) > max_obs) rows <- sort(sample.int(nrow(data), max_obs))
  data <- data[rows, , drop = FALSE]
  grid <- expand.grid(lapply(stats::setNames(variables, variables),
                             function(v) grid_values(object$frame[[v]], grid_size)),
                      KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
  n <- nrow(data)
  stacked <- data[rep(seq_len(n), nrow(grid)), , drop = FALSE]
  for (v in variables) stacked[[v]] <- grid[[v]][rep(seq_len(nrow(grid)), each = n)]
  ids <- select_draws(object, ndraws)
  # Population-level predictors: base offsets only, no random intercepts.
  sums <- forest_sums(object, stacked, ids)
  pred <- Map(`+`, sums, object$base_offset[seq_along(sums)])
  if (!is.null(coefficient)) {
    values <- pd_coefficient(object, pred, ids, coefficient)
    type <- paste("coefficient", coefficient)
  } else {
    pred <- family_eta(object, pred, ids, pd_modifiers(object, source, rows, grid, n))
    names <- family_predictor_names(object)
    k <- if (is.character(predictor)) match(predictor, names) else predictor
    if (is.na(k) || k < 1 || k > length(pred)) abort("`predictor` must name an additive predictor.")
    values <- if (type == "link") pred[[k]]
              else family_mean(object$family, pred, aux_subset(object, ids), object$response)
  }
  average <- function(v) grid_average(v, nrow(grid), n, prob)
  out <- if (length(dim(values)) == 3L) {
    cats <- object$response$levels %||% as.character(seq_len(dim(values)[3]))
    per_category <- lapply(seq_along(cats), function(j) {
      cbind(grid, category = factor(cats[j], levels = cats), average(values[, , j]))
    })
    do.call(rbind, per_category)
  } else {
    cbind(grid, average(values))
  }
  rownames(out) <- NULL
  structure(out, class = c("sylvanix_pd", "data.frame"), variables = variables, type = type)
}

pd_coefficient <- function(object, pred, ids, coefficient) {
  if (is.null(object$varying)) abort("`coefficient` needs a fit with varying coefficients (`varying`).")
  coefs <- varying_coefficients(object, pred, ids)
  if (!is.character(coefficient) || length(coefficient) != 1L ||
      !coefficient %in% dimnames(coefs)[[3]]) {
    abort("`coefficient` must be one of ", paste0("`", dimnames(coefs)[[3]], "`", collapse = ", "), ".")
  }
  coefs[, , coefficient]
}

# The modifiers of a fit with varying coefficients for the stacked rows of a
# partial dependence: the rows averaged over, repeated per grid point, with a
# grid variable that is also a column of the modifiers set to its grid value.
pd_modifiers <- function(object, source, rows, grid, n) {
  if (is.null(object$varying)) return(NULL)
  mods <- if (is.null(source)) object$varying$frame else source
  mods <- mods[rows, , drop = FALSE]
  stacked <- mods[rep(seq_len(n), nrow(grid)), , drop = FALSE]
  for (v in intersect(names(grid), names(stacked))) {
    stacked[[v]] <- grid[[v]][rep(seq_len(nrow(grid)), each = n)]
  }
  stacked
}

# Average over the data within each grid point, draw by draw, summarised.
grid_average <- function(values, num_grid, n, prob) {
  avg <- vapply(seq_len(num_grid), function(g) {
    rowMeans(values[, (g - 1) * n + seq_len(n), drop = FALSE])
  }, numeric(nrow(values)))
  s <- column_summary(matrix(avg, nrow = nrow(values)), prob)
  rownames(s) <- NULL
  s[c("mean", "lower", "upper")]
}

#' @rdname partial_dependence
#' @param x A `"sylvanix_pd"` table.
#' @param style For two variables: `"lines"` draws the first numeric
#'   variable on the horizontal axis and one line with its band per value of
#'   the other (at most `max_lines`, evenly spread); `"heatmap"` draws the
#'   posterior mean over both variables beside the width of its interval,
#'   each with a colour key. By default heat maps for two numeric variables,
#'   lines otherwise. Category probabilities get one panel per category.
#' @param max_lines Largest number of lines of the `"lines"` style.
#' @export
plot.sylvanix_pd <- function(x, style = NULL, max_lines = 6, ...) {
  refuse_dots(...)
  vars <- attr(x, "variables")
  numeric_vars <- vars[vapply(vars, function(v) is.numeric(x[[v]]), TRUE)]
  style <- style %||% if (length(numeric_vars) == 2L) "heatmap" else "lines"
  style <- match.arg(style, c("lines", "heatmap"))
  max_lines <- check_whole(max_lines, "max_lines", 1)
  ylab <- if (is.null(x$category)) paste0("Partial dependence (", attr(x, "type"), ")")
          else "Probability"
  panels <- if (is.null(x$category)) list(x) else split(x, x$category)
  titles <- if (is.null(x$category)) "" else paste0("P(", names(panels), ")")
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  if (length(vars) == 2L && style == "heatmap") {
    pd_heatmaps(panels, vars, titles)
  } else if (length(vars) == 1L && !is.null(x$category)) {
    # one variable: every category's probability in the same panel
    graphics::par(mar = c(4, 4, 2, 8))
    pd_lines(x, vars, "category", ylab, "", Inf)
  } else {
    xvar <- c(numeric_vars, vars)[1]
    series <- setdiff(vars, xvar)
    graphics::par(mfrow = grDevices::n2mfrow(length(panels)),
                  mar = c(4, 4, 2, if (length(series)) 8 else 1))
    for (i in seq_along(panels)) {
      pd_lines(panels[[i]], xvar, if (length(series)) series, ylab, titles[i], max_lines)
    }
  }
  invisible(x)
}

# The mean and band of `d` along `xvar`, one coloured series per value of
# `series`, with a legend in the right margin. A factor on the horizontal
# axis gets points with interval bars, side by side per series.
pd_lines <- function(d, xvar, series, ylab, main, max_lines) {
  xv <- d[[xvar]]
  numeric_x <- is.numeric(xv)
  ux <- unique(xv)
  at <- if (numeric_x) xv else match(xv, ux)
  keys <- if (is.null(series)) factor(rep("all", nrow(d))) else d[[series]]
  levels <- unique(keys)
  if (length(levels) > max_lines) {
    levels <- levels[unique(round(seq(1, length(levels), length.out = max_lines)))]
  }
  cols <- chain_colours(length(levels))
  graphics::plot(NA, xlim = range(at) + if (numeric_x) 0 else c(-0.5, 0.5),
                 ylim = range(d$lower, d$upper), xaxt = if (numeric_x) "s" else "n",
                 xlab = xvar, ylab = ylab, main = main)
  if (!numeric_x) graphics::axis(1, at = seq_along(ux), labels = as.character(ux))
  width <- if (numeric_x) 0 else 0.6 / length(levels)
  for (i in seq_along(levels)) {
    s <- which(keys == levels[i])
    s <- s[order(at[s])]
    col <- if (is.null(series)) "black" else cols[i]
    if (numeric_x) {
      graphics::polygon(c(at[s], rev(at[s])), c(d$lower[s], rev(d$upper[s])),
                        col = grDevices::adjustcolor(if (is.null(series)) "grey60" else col, 0.25),
                        border = NA)
      graphics::lines(at[s], d$mean[s], col = col, lwd = 2)
    } else {
      pos <- at[s] + (i - (length(levels) + 1) / 2) * width
      graphics::segments(pos, d$lower[s], pos, d$upper[s], col = col, lwd = 2)
      graphics::points(pos, d$mean[s], pch = 19, col = col)
    }
  }
  if (!is.null(series)) {
    usr <- graphics::par("usr")
    graphics::legend(usr[2], usr[4], legend = format_levels(levels), col = cols, lwd = 2,
                     title = series, bty = "n", xpd = TRUE, cex = 0.8)
  }
}

format_levels <- function(v) if (is.numeric(v)) format(signif(v, 3)) else as.character(v)

# Per panel, the posterior mean and the interval width over the grid of two
# variables, each image with its colour key; factor axes show level names.
pd_heatmaps <- function(panels, vars, titles) {
  rows <- length(panels)
  cells <- matrix(seq_len(4L * rows), rows, 4L, byrow = TRUE)
  graphics::layout(cells, widths = c(1, 0.22, 1, 0.22))
  for (i in seq_along(panels)) {
    d <- panels[[i]]
    prefix <- if (nzchar(titles[i])) paste0(titles[i], ": ") else ""
    pd_image(d, vars, d$mean, paste0(prefix, "posterior mean"),
             grDevices::hcl.colors(32, "viridis"), contours = TRUE)
    pd_image(d, vars, d$upper - d$lower, paste0(prefix, "width of the interval"),
             grDevices::hcl.colors(32, "Oranges", rev = TRUE), contours = FALSE)
  }
}

pd_image <- function(d, vars, z, main, cols, contours) {
  a <- d[[vars[1]]]
  b <- d[[vars[2]]]
  ua <- unique(a)
  ub <- unique(b)
  ua <- if (is.numeric(ua)) sort(ua) else ua
  ub <- if (is.numeric(ub)) sort(ub) else ub
  zm <- matrix(NA_real_, length(ua), length(ub))
  zm[cbind(match(a, ua), match(b, ub))] <- z
  zlim <- range(z, finite = TRUE)
  if (diff(zlim) == 0) zlim <- zlim + c(-1, 1) * max(abs(zlim[1]) * 1e-6, 1e-12)
  pos <- function(u) if (is.numeric(u)) u else seq_along(u)
  graphics::par(mar = c(4, 4, 2, 0.5))
  graphics::image(pos(ua), pos(ub), zm, zlim = zlim, col = cols, xlab = vars[1], ylab = vars[2],
                  main = main, xaxt = if (is.numeric(ua)) "s" else "n",
                  yaxt = if (is.numeric(ub)) "s" else "n", cex.main = 0.9)
  if (!is.numeric(ua)) graphics::axis(1, at = seq_along(ua), labels = as.character(ua))
  if (!is.numeric(ub)) graphics::axis(2, at = seq_along(ub), labels = as.character(ub))
  if (contours && is.numeric(ua) && is.numeric(ub) && length(ua) > 1L && length(ub) > 1L) {
    graphics::contour(ua, ub, zm, add = TRUE, col = grDevices::adjustcolor("white", 0.7),
                      drawlabels = FALSE)
  }
  colour_key(zlim, cols)
}

colour_key <- function(zlim, cols) {
  graphics::par(mar = c(4, 0.5, 2, 3.5))
  breaks <- seq(zlim[1], zlim[2], length.out = length(cols) + 1L)
  graphics::image(1, (breaks[-1] + breaks[-length(breaks)]) / 2,
                  matrix(seq_along(cols), 1), col = cols, xaxt = "n", yaxt = "n",
                  xlab = "", ylab = "")
  graphics::axis(4, las = 1, cex.axis = 0.8)
}
