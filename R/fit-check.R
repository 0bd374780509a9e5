# A fit is plain R data: it is saved, reloaded in other sessions and other
# versions of the package, and can be edited by hand. Everything that reads
# its draws first checks that they have the shapes and values a fit writes,
# so that a damaged or foreign object ends in a clear error, never in quietly
# wrong numbers. (The stored trees themselves are checked record by record by
# the native readers.)
#
# `fit_format` numbers the layout of the fit object. A change that older code
# would misread raises it; check_fit() then refuses fits of a newer format and
# either converts or refuses older ones, with a message saying what to do.
fit_format <- 1L

check_fit <- function(object) {
  if (!inherits(object, "sylvanix") || !is.list(object) || !is.list(object$chains) ||
      !length(object$chains)) {
    abort("This is not a sylvanix fit (an object made by sylvanix()).")
  }
  format <- object$format %||% 1L
  if (!is_count(format, 1) || format > fit_format) {
    abort("This fit was made by a newer version of sylvanix (fit format ", format[1],
          "; this version reads format ", fit_format, "). Update sylvanix to use it.")
  }
  first <- object$chains[[1]]
  for (i in seq_along(object$chains)) check_chain(object$chains[[i]], i, first, object)
  # the response and weights label the draws' columns: summaries count them
  n <- NCOL(first$eta[[1]])
  if (!is.null(first$eta) && (NROW(object$y) != n || length(object$weights %||% numeric(n)) != n)) {
    abort("This fit is damaged: its response does not match its draws of ", n,
          " observations. Refit the model.")
  }
  invisible(object)
}

damaged_fit <- function(chain, ...) {
  abort("This fit is damaged: chain ", chain, " ", ..., ". Refit the model.")
}

# Without a temporary the size of `x`: a fit checks its gate widths, one per
# stored tree, every time it is read.
all_finite_from_0 <- function(x) {
  !length(x) || (!anyNA(x) && min(x) >= 0 && max(x) < Inf)
}

is_number_matrix <- function(x, nrow, ncol = NULL) {
  is.matrix(x) && is.numeric(x) && nrow(x) == nrow && (is.null(ncol) || ncol(x) == ncol)
}

check_chain <- function(ch, i, first, object) {
  needed <- c("counts", "sigma_mu", "loglik", "num_forest", "num_trees")
  if (!is.list(ch) || !all(needed %in% names(ch))) {
    damaged_fit(i, "lacks part of its draws")
  }
  # what a fit keeps (keep_trees, keep_fitted) is the same for every chain
  parts <- c("eta", "forest_flat", "tree_start", "bandwidth", "test")
  if (!identical(parts %in% names(ch), parts %in% names(first))) {
    damaged_fit(i, "keeps other parts than chain 1")
  }
  D <- NROW(ch$loglik)
  if (!is_number_matrix(ch$loglik, D, 1L)) damaged_fit(i, "has no proper log-likelihood draws")
  F <- ch$num_forest
  trees <- ch$num_trees
  if (!is_count(F) || !is.numeric(trees) || length(trees) != F || anyNA(trees) ||
      any(trees < 0 | trees != round(trees)) ||
      !identical(as.numeric(trees), as.numeric(first$num_trees))) {
    damaged_fit(i, "has inconsistent numbers of forests and trees")
  }
  per_forest_ok <- function(x, ncol) {
    is.list(x) && length(x) == F && all(vapply(x, is_number_matrix, FALSE, D, ncol))
  }
  if (!is.null(ch$eta) && !per_forest_ok(ch$eta, NCOL(first$eta[[1]]))) {
    damaged_fit(i, "has draws of the additive predictors of the wrong shape")
  }
  if (!is.null(ch$test) && !per_forest_ok(ch$test, NCOL(first$test[[1]]))) {
    damaged_fit(i, "has predictions at the test data of the wrong shape")
  }
  G <- length(object$design$variables)
  counts_ok <- function(m) !anyNA(m) && all(m >= 0) && all(m == round(m))
  if (!per_forest_ok(ch$counts, G) || !all(vapply(ch$counts, counts_ok, FALSE))) {
    damaged_fit(i, "has split counts that are not whole numbers from 0, one per variable")
  }
  if (!is_number_matrix(ch$sigma_mu, D, F) || !all(is.finite(ch$sigma_mu) & ch$sigma_mu > 0)) {
    damaged_fit(i, "has leaf standard deviations that are not positive numbers")
  }
  if (!is.null(ch$aux_names) && !is_number_matrix(ch$aux, D, length(ch$aux_names))) {
    damaged_fit(i, "has auxiliary draws of the wrong shape")
  }
  if (!is.null(ch$forest_flat)) {
    S <- sum(trees)
    if (!is_number_matrix(ch$bandwidth, D, max(1, S)) || !all_finite_from_0(ch$bandwidth)) {
      damaged_fit(i, "has gate widths that are not finite non-negative numbers")
    }
    check_tree_starts(ch, i, D * S)
  }
}

# Trees are stored back to back, so their starts rise from 0 to the length of
# the stored records.
check_tree_starts <- function(ch, i, stored) {
  start <- ch$tree_start
  flat <- ch$forest_flat
  if (!is.double(flat) || !is.integer(start) || length(start) != stored + 1 ||
      anyNA(start) || start[1] != 0L || start[length(start)] != length(flat) ||
      is.unsorted(start)) {
    damaged_fit(i, "has stored trees whose positions do not fit its stored records")
  }
}
