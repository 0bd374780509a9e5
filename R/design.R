# Data preparation for the trees. Learned once on the training data and kept
# in the fit, so that prediction applies exactly the same transformation:
# numeric columns go through their training empirical CDF (split cuts then
# live on [0, 1] and are spread evenly over the data), categorical columns
# become 0-based level codes. Missing values stay missing: the trees route
# them.

learn_column <- function(x, name) {
  if (is.character(x)) x <- factor(x)
  if (is.logical(x)) x <- factor(x, levels = c(FALSE, TRUE))
  if (is.ordered(x)) {
    spec <- learn_numeric(as.integer(x))
    spec$type <- "ordered"
    spec$levels <- levels(x)
    return(spec)
  }
  if (is.factor(x)) {
    # every categorical split holds one bit per level
    if (nlevels(x) > 2^20) {
      abort("Predictor `", name, "` has ", nlevels(x), " levels; a categorical predictor may ",
            "have at most 1048576. Use it as a number or group its levels.")
    }
    return(list(type = "factor", levels = levels(x)))
  }
  if (is.numeric(x) || inherits(x, c("Date", "POSIXt", "difftime"))) {
    if (!is.null(dim(x)) && NCOL(x) > 1L) {
      abort("Predictor `", name, "` is a matrix; give its columns as separate variables.")
    }
    spec <- learn_numeric(as.numeric(x))
    spec$kind <- numeric_kind(x)
    if (spec$kind == "difftime") spec$units <- units(x)
    return(spec)
  }
  abort("Predictor `", name, "` has unsupported type '", class(x)[1],
        "'; use numbers, factors, characters or logicals.")
}

# Mid-point empirical CDF at the distinct training values: ties share one
# value and the mapped data fill (0, 1) evenly.
learn_numeric <- function(x) {
  v <- x[is.finite(x)]
  knots <- sort(unique(v))
  counts <- tabulate(match(v, knots), length(knots))
  cdf <- cumsum(counts) / length(v)
  list(type = "numeric", knots = knots, values = cdf - counts / (2 * length(v)))
}

# Dates, times and time differences are numbers on their own scales (days,
# seconds, the difference's units), so new data must come in the same kind.
numeric_kind <- function(x) {
  if (inherits(x, "Date")) "Date"
  else if (inherits(x, "POSIXt")) "date-time"
  else if (inherits(x, "difftime")) "difftime"
  else "number"
}

# New values of a numeric variable on the training scale. Fits made before
# the kind was recorded skip the check.
as_training_scale <- function(spec, x, name) {
  kind <- numeric_kind(x)
  if (is.null(spec$kind) || (kind == spec$kind && kind != "difftime")) return(x)
  if (kind == "difftime" && spec$kind == "difftime") {
    units(x) <- spec$units
    return(x)
  }
  describe <- c(Date = "a Date", `date-time` = "a date-time (POSIXct)",
                difftime = "a time difference", number = "a plain number")
  hint <- if (all(c(kind, spec$kind) %in% c("Date", "date-time"))) {
    if (spec$kind == "Date") " Convert it with as.Date()." else " Convert it with as.POSIXct()."
  } else ""
  abort("Variable `", name, "` was ", describe[[spec$kind]], " in the training data but is ",
        describe[[kind]], " in `newdata`.", hint)
}

map_numeric <- function(spec, x) {
  x <- as.numeric(x)
  out <- rep(NA_real_, length(x))
  k <- spec$knots
  if (!length(k)) return(out)
  ok <- !is.na(x)
  if (length(k) == 1L) {
    out[ok] <- spec$values
    return(out)
  }
  # Interpolate between training values; beyond them, clamp to the extremes.
  out[ok] <- stats::approx(k, spec$values, xout = clamp(x[ok], k[1], k[length(k)]),
                           ties = "ordered")$y
  out
}

# Level codes (0-based) for new values; values that are not training levels
# become missing, which the trees route like any missing value.
level_codes <- function(levels, x, name) {
  x <- as.character(x)
  code <- match(x, levels) - 1L
  unseen <- unique(x[is.na(code) & !is.na(x)])
  if (length(unseen)) {
    warn("Variable `", name, "` has level(s) not seen in the training data (",
         paste(utils::head(unseen, 5), collapse = ", "),
         if (length(unseen) > 5) ", ..." else "", "); treated as missing.")
  }
  code[is.na(code)] <- -1L
  code
}

#' @noRd
learn_design <- function(frame) {
  vars <- names(frame)
  columns <- Map(learn_column, frame, vars)
  type <- vapply(columns, `[[`, "", "type")
  numeric_vars <- vars[type != "factor"]
  cat_vars <- vars[type == "factor"]
  num_levels <- vapply(columns, function(s) if (s$type == "factor") length(s$levels) else 0L, 0L)
  column <- ifelse(type == "factor", match(vars, cat_vars), match(vars, numeric_vars)) - 1L
  design <- list(
    variables = vars,
    columns = columns,
    numeric = numeric_vars,
    categorical = cat_vars,
    group_column = as.integer(column),
    num_levels = as.integer(num_levels)
  )
  structure(design, class = "sylvanix_design")
}

#' @noRd
apply_design <- function(design, frame) {
  missing_vars <- setdiff(design$variables, names(frame))
  if (length(missing_vars)) {
    abort("`newdata` lacks the variable(s) ", paste0("`", missing_vars, "`", collapse = ", "), ".")
  }
  n <- nrow(frame)
  X <- matrix(NA_real_, n, length(design$numeric), dimnames = list(NULL, design$numeric))
  Xcat <- matrix(-1L, n, length(design$categorical), dimnames = list(NULL, design$categorical))
  for (v in design$numeric) {
    spec <- design$columns[[v]]
    x <- frame[[v]]
    if (spec$type == "ordered") {
      code <- level_codes(spec$levels, x, v)
      x <- ifelse(code < 0L, NA_real_, code + 1)
    } else if (!is.numeric(x) && !inherits(x, c("Date", "POSIXt", "difftime"))) {
      abort("Variable `", v, "` was numeric in the training data but is '",
            class(x)[1], "' in `newdata`.")
    } else {
      x <- as_training_scale(spec, x, v)
    }
    X[, v] <- map_numeric(spec, x)
  }
  for (v in design$categorical) {
    Xcat[, v] <- level_codes(design$columns[[v]]$levels, frame[[v]], v)
  }
  list(X = X, Xcat = Xcat)
}

# The group map: one group per original variable. A numeric group splits on
# its one column of X; a categorical group has no column of X (its rules read
# Xcat), so its column of the map is empty.
group_map_parts <- function(design) {
  G <- length(design$variables)
  numeric_group <- design$num_levels == 0L
  rows <- design$group_column[numeric_group]
  list(
    i = as.integer(rows),
    p = as.integer(c(0L, cumsum(numeric_group))),
    x = rep(1, length(rows)),
    Dim = c(length(design$numeric), G)
  )
}

# The native core wants at least one group; a model without predictors gets a
# constant column that no forest can split on.
empty_design_frame <- function(n) {
  data.frame(`(Intercept)` = rep(0, n), check.names = FALSE)
}
