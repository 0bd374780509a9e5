# Variable importance from the split counts.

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
  check_fit(object)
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
