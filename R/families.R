# Response families: the plain-data family object and the registry of what
# the R layer knows about each family.
#
# A family object (new_family()) is plain data, so a fit that holds one
# survives saveRDS() unchanged: `family` is the user-facing name and the key
# in the registry, `core` the native core's family name, `link`,
# `predictors` (names of the additive predictors) and `options` (prior
# settings and switches). Its behaviour lives in a handler registered with
# register_family() under the same name, one file R/family-<name>.R per
# family or small group of related families. That file holds the exported
# constructor and the call to register_family(); the core needs its own row
# for the core name.
#
# A handler is a list of functions that take the family object first:
#   response(fam, y, w)  -> list(y = numeric, w = numeric, info = list())
#       Codes the response for the core (y may be a vector, factor, matrix
#       such as cbind(successes, failures), or a Surv object) and checks that
#       it lies in the family's support. `info` is kept in the fit as
#       `fit$response` and handed to every other function (category levels,
#       number of categories, ...).
#   predictors(fam, info) -> names of the additive predictors.
#       Optional; default `fam$predictors`.
#   setup(fam, y, w, info) -> list(spec, offset, scale)
#       The core's specification list (starting values and priors of the
#       auxiliary parameters), the starting value of every predictor (where
#       its forest starts from) and the prior scale of each predictor's sum of
#       trees.
#   num_trees(fam, K)    -> default trees per predictor. Optional; default
#       200 for the first predictor and 50 for the others.
#   mean(fam, eta, aux, info) -> the expected response per draw and
#       observation: a draws x observations matrix, or an array draws x
#       observations x categories. `eta` is a list with one draws x
#       observations matrix per predictor, `aux` the draws x parameters
#       matrix of auxiliary parameters (NULL when the family has none).
#   simulate(fam, eta, aux, info, w) -> one simulated response per draw and
#       observation, on the scale the core sees (proportions for binomial
#       data, category numbers 1..J for categorical data).
# and these settings:
#   types        Named list of the prediction types the family offers beyond
#                "link" and "response", each function(fam, eta, aux, info, ...)
#                receiving the further arguments of fitted(fit, type = ...),
#                which names its arguments (or takes `...`). Default none.
#   augment      Whether the core has an exact data-augmentation variant of
#                the family (the core itself checks whether the data allow it).
#   discrete     Whether simulated responses take few values (pp_check() then
#                draws bars).
#   weights      What observation weights mean to the family's likelihood:
#                "likelihood" (the default; each log-likelihood term is
#                multiplied by its weight, so whole-number weights count
#                repeated observations), "precision" (the variance is divided
#                by the weight) or "trials" (numbers of binomial trials).
#                pp_check() compares data and simulations accordingly.
#   categorical  Whether the response is a set of categories coded 0..J-1 with
#                their levels in `info$levels` (mean() gives probabilities,
#                residuals are undefined).
#   stats, from_stats  For families that stats family objects describe: the
#                names of the stats families accepted (e.g. "binomial") and
#                function(family) turning such an object into a family object
#                (checking its link).
#   unidentified Names of auxiliary parameters identified only together with
#                the trees (a mixture's mean, which the trees can absorb):
#                reported, but left out of the convergence check.
#   keep_missing Whether rows with a missing response reach response() (which
#                then decides what they mean) instead of being dropped with a
#                warning.
# and these optional functions:
#   log_lik(fam, y, w, eta, aux, info, native) -> draws x observations
#       pointwise weighted log-likelihood, for families whose log_lik() is
#       not the core's log density of the coded response (a family that is
#       itself a latent-variable model, censored data; `native` holds the
#       core's family name, link and the fit's specification list). Default:
#       the core's log density. With `log_lik_parts = TRUE` each element of
#       `eta` may also be a list of the chains' draws matrices, one after
#       another, read in place (as native_logdens() takes them).
#   augment_refusal(fam, y, w) -> NULL when the core will fit its
#       data-augmentation variant to these data (see `augment`), else why not:
#       a sentence the fit reports (and summary() shows), or NA when the
#       family with this link has no such variant at all (then nothing is
#       reported).
#   check(object, ndraws, ...) -> pp_check() for the family, when comparing
#       densities or bars of the response does not fit it.
#   design_info(fam, y, w, info, frame) -> a list of entries added to `info`
#       before setup(), for families whose defaults depend on the predictors
#       (`frame` holds the model's variables, missing values included).
#   error_density(fam, x, aux, info) -> draws x length(x) matrix: the density
#       of the error (response, or log time, minus the predictor) at x, for
#       families with an additive error (error_density()).
#
# Families that store per-draw state beyond the auxiliary parameters (a
# mixture) find it as the attribute "mixture" of `aux` (see aux_subset()).
#
# Handlers are registered when the package namespace is built. Without a
# Collate field R sources the files in the C locale's order, so this file
# ("families.R") and the shared helpers ("families-shared.R") come before
# every "family-*.R" file, and register_family() exists when they call it.
# It runs before later files such as utils.R are sourced, so it uses base R
# only; the handlers' functions run later and may use anything. A family file
# may hand register_family() its own functions and those of families*.R, but
# not functions of another family file, so that the order of the family files
# among themselves does not matter.

new_family <- function(family, core, link = "identity", predictors = "mu", options = list()) {
  structure(list(family = family, core = core, link = link,
                 predictors = predictors, options = options),
            class = "sylvanix_family")
}

#' @export
print.sylvanix_family <- function(x, ...) {
  cat("sylvanix family:", x$family, "\n")
  cat("Link:", x$link, "\n")
  cat("Additive predictors:", paste(x$predictors, collapse = ", "), "\n")
  invisible(x)
}

family_registry <- new.env(parent = emptyenv())

register_family <- function(name, response, setup, mean, simulate, predictors = NULL,
                            num_trees = NULL, types = list(), augment = FALSE,
                            discrete = categorical, categorical = FALSE,
                            weights = c("likelihood", "precision", "trials"),
                            stats = character(), from_stats = NULL, keep_missing = FALSE,
                            unidentified = character(),
                            log_lik = NULL, log_lik_parts = FALSE,
                            augment_refusal = NULL, check = NULL,
                            error_density = NULL, design_info = NULL) {
  fns <- list(response = response, setup = setup, mean = mean, simulate = simulate,
              predictors = predictors, num_trees = num_trees, log_lik = log_lik,
              augment_refusal = augment_refusal, check = check, error_density = error_density,
              design_info = design_info)
  given <- !vapply(fns, is.null, TRUE)
  if (!all(vapply(fns[given], is.function, TRUE)) || !all(given[1:4])) {
    stop("The family '", name, "' needs functions `response`, `setup`, `mean` and `simulate`",
         " (and functions, if given, for `predictors`, `num_trees`, `log_lik`,",
         " `augment_refusal`, `check`, `error_density` and `design_info`).", call. = FALSE)
  }
  if (exists(name, envir = family_registry, inherits = FALSE)) {
    stop("The family '", name, "' is registered twice.", call. = FALSE)
  }
  if (length(types) && (is.null(names(types)) ||
                        any(names(types) %in% c("", "link", "response")))) {
    stop("The prediction types of '", name, "' need names other than \"link\" and \"response\".",
         call. = FALSE)
  }
  if (length(stats) && !is.function(from_stats)) {
    stop("The family '", name, "' names stats families but has no `from_stats`.", call. = FALSE)
  }
  if (is.null(predictors)) predictors <- function(fam, info) fam$predictors
  if (is.null(num_trees)) num_trees <- function(fam, K) c(200L, rep(50L, K - 1L))
  if (is.null(augment_refusal)) augment_refusal <- function(fam, y, w) NULL
  handler <- list(response = response, setup = setup, mean = mean, simulate = simulate,
                  predictors = predictors, num_trees = num_trees,
                  augment_refusal = augment_refusal,
                  types = types, augment = augment, discrete = discrete,
                  weights = match.arg(weights),
                  categorical = categorical, stats = stats, from_stats = from_stats,
                  keep_missing = isTRUE(keep_missing), unidentified = unidentified,
                  log_lik = log_lik, log_lik_parts = isTRUE(log_lik_parts), check = check,
                  error_density = error_density, design_info = design_info)
  assign(name, handler, envir = family_registry)
  invisible(handler)
}

family_handler <- function(fam) {
  name <- fam$family
  if (!is.character(name) || length(name) != 1L ||
      !exists(name, envir = family_registry, inherits = FALSE)) {
    abort("This version of sylvanix does not know the family '", format(name),
          "'; a fit made by another version must be refitted with this one.")
  }
  get(name, envir = family_registry, inherits = FALSE)
}

# What the rest of the package calls; each forwards to the family's handler.
family_response <- function(fam, y, w) family_handler(fam)$response(fam, y, w)
family_predictors <- function(fam, info) family_handler(fam)$predictors(fam, info)
# A link given from R (R/links.R) wraps the family's own setup, mean and
# simulate.
family_setup <- function(fam, y, w, info) {
  if (has_r_link(fam)) return(r_link_setup(fam, y, w, info))
  family_handler(fam)$setup(fam, y, w, info)
}
default_num_trees <- function(fam, K) family_handler(fam)$num_trees(fam, K)
family_mean <- function(fam, eta, aux, info) {
  if (has_r_link(fam)) return(r_link_mean(fam, eta, aux, info))
  family_handler(fam)$mean(fam, eta, aux, info)
}
family_simulate <- function(fam, eta, aux, info, w) {
  if (has_r_link(fam)) return(r_link_simulate(fam, eta, aux, info, w))
  family_handler(fam)$simulate(fam, eta, aux, info, w)
}
family_types <- function(fam) family_handler(fam)$types
family_augmentable <- function(fam) isTRUE(family_handler(fam)$augment)
family_augment_refusal <- function(fam, y, w) family_handler(fam)$augment_refusal(fam, y, w)
family_is_discrete <- function(fam) isTRUE(family_handler(fam)$discrete)
family_is_categorical <- function(fam) isTRUE(family_handler(fam)$categorical)
family_keeps_missing <- function(fam) isTRUE(family_handler(fam)$keep_missing)
family_unidentified <- function(fam) family_handler(fam)$unidentified
family_log_lik <- function(fam, y, w, eta, aux, info, native) {
  f <- family_handler(fam)$log_lik
  if (is.null(f)) native_logdens(native, y, w, eta, aux)
  else f(fam, y, w, eta, aux, info, native)
}
family_check <- function(fam) family_handler(fam)$check
family_error_density <- function(fam) family_handler(fam)$error_density
family_design_info <- function(fam, y, w, info, frame) {
  f <- family_handler(fam)$design_info
  if (is.null(f)) list() else f(fam, y, w, info, frame)
}
family_weights <- function(fam) family_handler(fam)$weights

# The prediction type asked of predict(), partially matched against "response",
# "link" and the family's own types.
family_prediction_type <- function(fam, type) {
  valid <- c("response", "link", names(family_types(fam)))
  i <- if (is.character(type) && length(type) == 1L && !is.na(type)) pmatch(type, valid) else NA
  if (is.na(i)) {
    abort("`type` must be one of ", paste0("\"", valid, "\"", collapse = ", "), ".")
  }
  valid[i]
}

# Whether `type` names one of the family's own prediction types (survival
# curves and the like), which predict() hands to fitted().
is_family_type <- function(fam, type) {
  is.character(type) && length(type) == 1L && type %in% names(family_types(fam))
}

# Accepts a sylvanix family, a stats family object, a constructor or its name.
as_sylvanix_family <- function(family) {
  if (is.character(family) && length(family) == 1L) {
    family <- get(family, mode = "function", envir = parent.frame(2))
  }
  if (is.function(family)) family <- family()
  if (inherits(family, "sylvanix_family")) return(family)
  if (!inherits(family, "family")) {
    abort("`family` must be a family object such as gaussian() or negbinomial().")
  }
  for (name in ls(family_registry, sorted = TRUE)) {
    handler <- get(name, envir = family_registry, inherits = FALSE)
    if (family$family %in% handler$stats) return(handler$from_stats(family))
  }
  abort("Family '", family$family, "' is not supported; see ?sylvanix_families.")
}

#' Response families without a counterpart in stats
#'
#' Constructors for the families that [stats::family] objects do not
#' describe. [sylvanix()] also accepts [stats::gaussian()],
#' [stats::binomial()], [stats::poisson()] and [stats::Gamma()]: the links
#' the core has (identity, logit, probit and cloglog, log) run natively, any
#' other link of the stats object (say `binomial(link = "cauchit")`) is
#' evaluated in R around the core's, once per block of observations. A
#' family written entirely in R is made by [custom_family()]. Starting values of the
#' auxiliary parameters come from the data; their priors are set here.
#'
#' Families with two predictors take one formula per predictor in
#' [sylvanix()], for example `list(y ~ ., sigma ~ x1)`.
#'
#' Right-censored survival times (`Surv(time, status)` responses) have
#' families of their own, [aft()], [proportional_hazards()] and [dpm_aft()]
#' (see [survival_families]); [dpm()] replaces the normal error by a
#' Dirichlet-process mixture (see [dpm_families]).
#'
#' @return An object of class `"sylvanix_family"`.
#' @name sylvanix_families
#' @examples
#' negbinomial()
#' ordinal(link = "probit")
#' gaussian_ls()
NULL
