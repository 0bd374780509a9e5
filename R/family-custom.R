# Families written in R: the log density (and optionally its derivatives)
# are R functions that the core calls once per block of observations.

#' Response families written in R
#'
#' Defines a response family by its log density, written in R, without
#' compiled code. The sampler calls `logdens` once per block of
#' observations (the observations of a leaf, or of the whole data), never
#' once per observation, so a vectorised density costs a few R calls per
#' tree update.
#'
#' The functions receive the responses of a block and their additive
#' predictors:
#'
#' * `logdens(y, eta)`, or `logdens(y, eta, aux)` when `num_aux > 0`:
#'   `y` is a numeric vector of the block's responses, `eta` a numeric
#'   matrix with one row per response and one column per predictor (in the
#'   order of `predictors`), `aux` the numeric vector of the auxiliary
#'   parameters. It returns one log density per response (numeric, no
#'   `NaN`; `-Inf` where the density is 0). Each row's value may depend on
#'   that row only.
#' * `derivatives(y, eta, k)`, or `derivatives(y, eta, k, aux)`: the
#'   first and negative second derivatives of the log density with respect
#'   to predictor `k` (an integer, 1 for the first column of `eta`), as
#'   `list(score = , info = )`, one value each per response. Without it,
#'   central differences of `logdens` are used (two more calls per
#'   evaluation).
#'
#' Leaf values of such a family are proposed from Laplace approximations
#' and accepted by Metropolis-Hastings steps, so the posterior is exact
#' whatever the shape of the density. Auxiliary parameters are scalars on
#' the real line (transform them inside `logdens`, e.g. `exp(aux[1])` for a
#' scale), with a normal prior of mean `aux_start` and standard deviation
#' `aux_scale`; they are reported with the draws under `aux_names`.
#'
#' @param logdens Log density, `function(y, eta)` or `function(y, eta, aux)`.
#' @param derivatives Optional score and information, see Details.
#' @param num_aux Number of scalar auxiliary parameters.
#' @param aux_names Their names (default `aux1`, `aux2`, ...).
#' @param name Name of the family, shown in summaries.
#' @param predictors Names of the additive predictors, each modelled by a
#'   forest (one formula each in [sylvanix()], as for other families with
#'   several predictors).
#' @param start Starting value (the constant the forests start from) of
#'   each predictor: one number, one per predictor, or `function(y, w)`
#'   returning them.
#' @param scale Prior scale of each predictor's sum of trees: positive
#'   numbers or `function(y, w)`, as `start`.
#' @param aux_start,aux_scale Prior mean and standard deviation of each
#'   auxiliary parameter (one value or one per parameter); the mean is also
#'   the starting value.
#' @param mean Optional `function(eta, aux)` giving the expected response
#'   for each row of `eta`, used by [posterior_epred()] and
#'   [fitted()].
#' @param simulate Optional `function(eta, aux)` drawing one response per
#'   row of `eta`, used by [posterior_predict()].
#' @return An object of class `"sylvanix_family"`.
#' @seealso [sylvanix()], [sylvanix_families]
#' @examples
#' # A Gaussian family with unknown log standard deviation.
#' normal <- custom_family(
#'   logdens = function(y, eta, aux) dnorm(y, eta[, 1], exp(aux[1]), log = TRUE),
#'   derivatives = function(y, eta, k, aux) {
#'     s2 <- exp(2 * aux[1])
#'     list(score = (y - eta[, 1]) / s2, info = rep(1 / s2, length(y)))
#'   },
#'   num_aux = 1, aux_names = "log_sigma", name = "normal",
#'   start = function(y, w) mean(y), scale = function(y, w) diff(range(y)) / 4,
#'   aux_start = function(y, w) log(sd(y)),
#'   mean = function(eta, aux) eta[, 1]
#' )
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, family = normal,
#'                 num_trees = 20, chains = 1, warmup = 100, draws = 100, seed = 1)
#' summary(fit)
#' }
#' @export
custom_family <- function(logdens, derivatives = NULL, num_aux = 0, aux_names = NULL,
                          name = "custom", predictors = "mu", start = 0, scale = 1,
                          aux_start = 0, aux_scale = 1, mean = NULL, simulate = NULL) {
  num_aux <- check_whole(num_aux, "num_aux", 0)
  aux_arg <- if (num_aux > 0) ", aux" else ""
  check_r_function(logdens, "logdens", paste0("y, eta", aux_arg))
  if (!is.null(derivatives)) {
    check_r_function(derivatives, "derivatives", paste0("y, eta, k", aux_arg))
  }
  if (!is.character(name) || length(name) != 1L || is.na(name) || !nzchar(name)) {
    abort("`name` must be a single non-empty string.")
  }
  if (!is.character(predictors) || !length(predictors) || anyNA(predictors) ||
      anyDuplicated(predictors) || !all(nzchar(predictors))) {
    abort("`predictors` must be distinct, non-empty names, one per additive predictor.")
  }
  aux_names <- aux_names %||% if (num_aux > 0) paste0("aux", seq_len(num_aux)) else character()
  if (!is.character(aux_names) || length(aux_names) != num_aux || anyNA(aux_names) ||
      anyDuplicated(c(predictors, aux_names))) {
    abort("`aux_names` must give ", num_aux, " distinct name(s), different from `predictors`.")
  }
  for (f in c("mean", "simulate")) {
    if (!is.null(get(f)) && !is.function(get(f))) abort("`", f, "` must be NULL or a function.")
  }
  P <- length(predictors)
  new_family("custom", "custom", "identity", predictors = c(predictors, aux_names),
             options = list(
               name = name, logdens = logdens, derivatives = derivatives, num_aux = num_aux,
               aux_names = aux_names, num_tree_predictors = P,
               start = check_setting(start, "start", P),
               scale = check_setting(scale, "scale", P, positive = TRUE),
               aux_start = check_setting(aux_start, "aux_start", num_aux),
               aux_scale = check_setting(aux_scale, "aux_scale", num_aux, positive = TRUE),
               mean = mean, simulate = simulate))
}

# A user function must take the arguments it will be called with (or `...`).
check_r_function <- function(f, name, signature) {
  if (!is.function(f)) abort("`", name, "` must be a function.")
  formal <- names(formals(args(f)))
  wanted <- length(strsplit(signature, ",", fixed = TRUE)[[1]])
  if (!"..." %in% formal && length(formal) < wanted) {
    abort("`", name, "` must be a function(", signature, "); it takes ", length(formal),
          " argument(s).")
  }
}

# One value, one per predictor, or a function(y, w) checked when called.
check_setting <- function(x, name, len, positive = FALSE) {
  if (is.function(x)) return(x)
  values_of_setting(x, name, len, positive)
}

values_of_setting <- function(x, name, len, positive = FALSE) {
  if (!is.numeric(x) || !(length(x) %in% c(1L, len)) || any(!is.finite(x)) ||
      (positive && any(x <= 0))) {
    abort("`", name, "` must be ", if (positive) "positive" else "finite",
          " number(s), one or one per ", if (startsWith(name, "aux")) "auxiliary parameter"
          else "predictor", " (", len, "), or a function(y, w) returning them.")
  }
  rep_len(as.numeric(x), len)
}

setting_values <- function(x, name, len, y, w, positive = FALSE) {
  if (len == 0L) return(numeric())
  if (is.function(x)) x <- x(y, w)
  values_of_setting(x, name, len, positive)
}

is_custom <- function(fam) identical(fam$core, "custom")

# Number of trailing predictors the core pins (auxiliary parameters).
family_num_pinned <- function(fam) if (is_custom(fam)) fam$options$num_aux else 0L

custom_setup <- function(fam, y, w, info) {
  o <- fam$options
  P <- o$num_tree_predictors
  list(
    spec = list(num_aux = o$num_aux, aux_names = o$aux_names, name = fam$options$name,
                derivatives = o$derivatives, logdens = o$logdens, num_predictors = P),
    offset = c(setting_values(o$start, "start", P, y, w),
               setting_values(o$aux_start, "aux_start", o$num_aux, y, w)),
    scale = c(setting_values(o$scale, "scale", P, y, w, positive = TRUE),
              setting_values(o$aux_scale, "aux_scale", o$num_aux, y, w, positive = TRUE))
  )
}

custom_response <- function(fam, y, w) {
  if (!(is.numeric(y) || is.logical(y)) || !is.null(dim(y))) {
    abort("The ", fam$options$name, " family needs a numeric response vector.")
  }
  list(y = as.numeric(y), w = w, info = list())
}

# Applies the user's mean or simulate function draw by draw.
custom_draws <- function(fam, what, eta, aux) {
  f <- fam$options[[what]]
  if (is.null(f)) {
    abort("The custom family '", fam$options$name, "' has no `", what, "` function; give one to ",
          "custom_family()", if (what == "mean") " or use `type = \"link\"`", ".")
  }
  D <- nrow(eta[[1]])
  n <- ncol(eta[[1]])
  P <- fam$options$num_tree_predictors
  a <- if (fam$options$num_aux > 0) aux[, fam$options$aux_names, drop = FALSE]
  out <- matrix(NA_real_, D, n)
  for (d in seq_len(D)) {
    e <- vapply(eta[seq_len(P)], function(m) m[d, ], numeric(n))
    v <- if (is.null(a)) f(matrix(e, n, P), numeric()) else f(matrix(e, n, P), a[d, ])
    if (!is.numeric(v) || length(v) != n) {
      abort("The `", what, "` function of the custom family '", fam$options$name,
            "' must return one number per row of `eta`.")
    }
    out[d, ] <- v
  }
  out
}

pinned_predictors <- function(fam, K) seq_len(K) > K - family_num_pinned(fam)

# The evaluation routines want every predictor the core has, the pinned
# auxiliary ones included (constant over observations).
with_pinned_predictors <- function(fam, eta, aux) {
  A <- family_num_pinned(fam)
  if (A == 0L) return(eta)
  n <- ncol(eta[[1]])
  c(eta, lapply(fam$options$aux_names, function(a) matrix(aux[, a], nrow(aux), n)))
}

register_family(
  "custom",
  response = custom_response,
  setup = custom_setup,
  mean = function(fam, eta, aux, info) custom_draws(fam, "mean", eta, aux),
  simulate = function(fam, eta, aux, info, w) custom_draws(fam, "simulate", eta, aux)
)
