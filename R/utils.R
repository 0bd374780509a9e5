# Small helpers shared by the modelling interface.

# Errors about user input: no call in the message, the user did not write
# the internal function that noticed the problem.
abort <- function(...) stop(paste0(...), call. = FALSE)
warn <- function(...) warning(paste0(...), call. = FALSE)
inform <- function(...) message(paste0(...))

`%||%` <- function(a, b) if (is.null(a)) b else a

# Arguments that a method does not take stop the call instead of vanishing
# into `...`; `hints` maps an argument name to a pointer to what it means here.
refuse_dots <- function(..., hints = character()) {
  if (!...length()) return(invisible())
  hints <- c(hints, common_hints[setdiff(names(common_hints), names(hints))])
  nms <- names(list(...)) %||% rep("", ...length())
  shown <- ifelse(nzchar(nms), paste0("`", nms, "`"), "an unnamed argument")
  hint <- hints[intersect(nms, names(hints))]
  abort("Unknown argument(s): ", paste(shown, collapse = ", "), ".",
        if (length(hint)) paste0(" ", paste(hint, collapse = " ")))
}

# Names other packages use for arguments that sylvanix calls otherwise.
common_hints <- c(
  data = "New data go in `newdata`.",
  draws = "The number of posterior draws to use is `ndraws`.",
  nsamples = "The number of posterior draws to use is `ndraws`.",
  re.form = "Random intercepts are chosen with `re_formula`.",
  interval = "Intervals come with every summary; choose them with `probs`.",
  level = "Intervals come with every summary; choose them with `probs`."
)

is_count <- function(x, min = 0) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) &&
    x == round(x) && x >= min
}

check_whole <- function(x, name, min = 0) {
  if (!is_count(x, min)) {
    abort("`", name, "` must be a whole number of at least ", min, ".")
  }
  # as.integer() would turn a larger number into NA with only a warning
  if (x > .Machine$integer.max) {
    abort("`", name, "` must be at most ", .Machine$integer.max, ".")
  }
  as.integer(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort("`", name, "` must be TRUE or FALSE.")
  }
  x
}

check_positive <- function(x, name, allow_zero = FALSE) {
  ok <- is.numeric(x) && length(x) >= 1L && !anyNA(x) && all(is.finite(x)) &&
    all(if (allow_zero) x >= 0 else x > 0)
  if (!ok) {
    abort("`", name, "` must be ", if (allow_zero) "non-negative" else "positive",
          " and finite.")
  }
  as.numeric(x)
}

# Weighted moments that fall back to sensible values on degenerate data.
wmean <- function(y, w) {
  if (sum(w) > 0) sum(w * y) / sum(w) else mean(y)
}

wsd <- function(y, w) {
  m <- wmean(y, w)
  v <- if (sum(w) > 0) sum(w * (y - m)^2) / sum(w) else stats::var(y)
  s <- sqrt(v)
  if (!is.finite(s) || s <= 0) 1 else s
}

clamp <- function(x, lo, hi) pmin(pmax(x, lo), hi)

# Stacks the per-chain matrices of one quantity, chain after chain.
stack_rows <- function(mats) {
  if (length(mats) == 1L && is.matrix(mats[[1]])) mats[[1]] else do.call(rbind, mats)
}

# Posterior mean, sd and central interval of each column of a draws matrix.
column_summary <- function(m, prob = 0.95) {
  lo <- (1 - prob) / 2
  q <- apply(m, 2, stats::quantile, probs = c(lo, 1 - lo), na.rm = TRUE, names = FALSE)
  q <- matrix(q, nrow = 2)
  data.frame(
    mean = colMeans(m, na.rm = TRUE),
    sd = apply(m, 2, stats::sd, na.rm = TRUE),
    lower = q[1, ],
    upper = q[2, ],
    row.names = colnames(m),
    check.names = FALSE
  )
}

#' @importFrom stats nobs formula family fitted residuals predict
NULL
