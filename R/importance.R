# Variable importance from the split counts, and partial dependence.

#' Variable importance
#'
#' The proportion of splits in each forest that use each variable,
#' computed per kept draw from the stored split counts and summarised over
#' the posterior.
#'
#' These proportions select variables only when the fit used the sparsity
#' prior (`sparse = TRUE` in [sylvanix()]): the prior then learns them, and
#' irrelevant variables drop towards 0. Without it every variable is equally
#' likely a priori in every rule, so with many trees an irrelevant variable
#' still takes a sizeable share of the splits and the proportions stay close
#' to uniform (on Boston housing, 0.06 to 0.10 against a uniform 0.077);
#' they then rank variables only roughly. The printed table says which case
#' applies.
#'
#' @param object A fitted [sylvanix()] model.
#' @param prob Probability mass of the intervals.
#' @param ... Not used.
#' @return A data frame of class `"sylvanix_importance"` with one row per
#'   additive predictor and variable: the posterior mean, standard deviation
#'   and interval of the split proportion, and the mean number of splits per
#'   draw; ordered by decreasing mean within each predictor.
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ ., data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' variable_importance(fit)
#' }
#' @export
variable_importance <- function(object, prob = 0.95, ...) {
  refuse_dots(...)
  vars <- object$design$variables
  real <- vars %in% object$model$variables
  K <- length(object$chains[[1]]$counts)
  out <- lapply(seq_len(K), function(k) {
    counts <- stack_rows(lapply(object$chains, function(ch) ch$counts[[k]]))
    counts <- counts[, real, drop = FALSE]
    if (!ncol(counts)) return(NULL)
    colnames(counts) <- vars[real]
    totals <- rowSums(counts)
    props <- counts / ifelse(totals > 0, totals, NA)
    s <- column_summary(props, prob)
    keep <- colnames(counts) %in% object$model$vars[[k]]
    res <- data.frame(predictor = object$predictors[k], variable = colnames(counts), s,
                      splits = colMeans(counts), row.names = NULL)[keep, , drop = FALSE]
    res[order(-res$mean), , drop = FALSE]
  })
  out <- do.call(rbind, out)
  if (is.null(out)) abort("The model has no variables to rank.")
  rownames(out) <- NULL
  structure(out, class = c("sylvanix_importance", "data.frame"), prob = prob,
            sparse = isTRUE(object$settings$sparse))
}

#' @rdname variable_importance
#' @export
print.sylvanix_importance <- function(x, ...) {
  refuse_dots(...)
  print(as.data.frame(unclass(x), stringsAsFactors = FALSE), digits = 3)
  if (!isTRUE(attr(x, "sparse"))) {
    note <- paste("Proportions of splits without the sparsity prior: every variable is used,",
                  "relevant or not, so they rank variables only roughly. Refit with",
                  "`sparse = TRUE` to select variables.")
    cat("\n", paste(strwrap(note), collapse = "\n"), "\n", sep = "")
  }
  invisible(x)
}

#' @rdname variable_importance
#' @param x A `"sylvanix_importance"` table.
#' @export
plot.sylvanix_importance <- function(x, ...) {
  refuse_dots(...)
  preds <- unique(x$predictor)
  old <- graphics::par(mfrow = c(1, length(preds)), mar = c(4, 8, 2, 1))
  on.exit(graphics::par(old))
  for (p in preds) {
    d <- x[x$predictor == p, , drop = FALSE]
    d <- d[rev(seq_len(nrow(d))), , drop = FALSE]
    y <- seq_len(nrow(d))
    graphics::plot(d$mean, y, xlim = range(0, d$lower, d$upper, na.rm = TRUE), yaxt = "n",
                   pch = 19, xlab = "Proportion of splits", ylab = "",
                   main = if (length(preds) > 1) p else "")
    graphics::segments(d$lower, y, d$upper, y)
    graphics::axis(2, at = y, labels = d$variable, las = 1)
  }
  invisible(x)
}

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
#' @param object A fitted [sylvanix()] model.
#' @param variables One or two variable names, as in the formula.
#' @param data The data to average over; by default the variables of the
#'   fit's training data.
#' @param grid_size Number of grid values of a numeric variable (quantiles of
#'   its training values); a factor uses its levels.
#' @param type `"link"` or `"response"` scale.
#' @param predictor Which additive predictor, by name or number (for
#'   `type = "link"`).
#' @param ndraws Number of posterior draws to use.
#' @param max_obs Average over at most this many rows of `data` (a random
#'   subset).
#' @param prob Probability mass of the band.
#' @param ... Not used.
#' @return A data frame of class `"sylvanix_pd"`: the grid, and the
#'   posterior `mean`, `lower` and `upper` of the average prediction.
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 2,
#'                 warmup = 100, draws = 100, seed = 1)
#' pd <- partial_dependence(fit, "wt", grid_size = 10)
#' plot(pd)
#' }
#' @export
partial_dependence <- function(object, variables, data = NULL, grid_size = 20,
                               type = c("link", "response"), predictor = 1,
                               ndraws = 200, max_obs = 200, prob = 0.95, ...) {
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
  # Averages run over the evaluated model variables, as the fit kept them.
  data <- if (is.null(data)) object$frame else model_frame(object$model, check_data(data))
  if (nrow(data) > max_obs) data <- data[sort(sample.int(nrow(data), max_obs)), , drop = FALSE]
  grid <- expand.grid(lapply(stats::setNames(variables, variables),
                             function(v) grid_values(object$frame[[v]], grid_size)),
                      KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
  n <- nrow(data)
  stacked <- data[rep(seq_len(n), nrow(grid)), , drop = FALSE]
  for (v in variables) stacked[[v]] <- grid[[v]][rep(seq_len(nrow(grid)), each = n)]
  ids <- select_draws(object, ndraws)
  # Population-level predictors: base offsets only, no random intercepts.
  pred <- Map(`+`, forest_sums(object, stacked, ids), object$base_offset[seq_along(object$predictors)])
  k <- if (is.character(predictor)) match(predictor, object$predictors) else predictor
  if (is.na(k) || k < 1 || k > length(pred)) abort("`predictor` must name an additive predictor.")
  values <- if (type == "link") pred[[k]]
            else family_mean(object$family, pred, aux_subset(object, ids), object$response)
  if (length(dim(values)) == 3L) {
    abort("`type = \"response\"` gives category probabilities here; use `type = \"link\"`.")
  }
  # Average over the data within each grid point, draw by draw.
  avg <- vapply(seq_len(nrow(grid)), function(g) {
    rowMeans(values[, (g - 1) * n + seq_len(n), drop = FALSE])
  }, numeric(length(ids)))
  avg <- matrix(avg, nrow = length(ids))
  s <- column_summary(avg, prob)
  rownames(s) <- NULL
  structure(cbind(grid, s[c("mean", "lower", "upper")]),
            class = c("sylvanix_pd", "data.frame"), variables = variables, type = type)
}

#' @rdname partial_dependence
#' @param x A `"sylvanix_pd"` table.
#' @export
plot.sylvanix_pd <- function(x, ...) {
  refuse_dots(...)
  vars <- attr(x, "variables")
  ylab <- paste("Partial dependence", paste0("(", attr(x, "type"), ")"))
  if (length(vars) == 1L) {
    v <- x[[vars]]
    if (is.numeric(v)) {
      graphics::plot(v, x$mean, type = "n", ylim = range(x$lower, x$upper), xlab = vars, ylab = ylab)
      graphics::polygon(c(v, rev(v)), c(x$lower, rev(x$upper)), col = "grey85", border = NA)
      graphics::lines(v, x$mean, lwd = 2)
    } else {
      at <- seq_along(v)
      graphics::plot(at, x$mean, ylim = range(x$lower, x$upper), xaxt = "n", pch = 19,
                     xlab = vars, ylab = ylab)
      graphics::segments(at, x$lower, at, x$upper)
      graphics::axis(1, at = at, labels = as.character(v))
    }
  } else {
    a <- x[[vars[1]]]
    b <- x[[vars[2]]]
    ua <- unique(a)
    ub <- unique(b)
    z <- matrix(x$mean[order(match(b, ub), match(a, ua))], length(ua), length(ub))
    num <- function(u) if (is.numeric(u)) u else seq_along(u)
    graphics::image(num(ua), num(ub), z, xlab = vars[1], ylab = vars[2],
                    col = grDevices::hcl.colors(32), main = ylab)
    graphics::contour(num(ua), num(ub), z, add = TRUE)
  }
  invisible(x)
}
