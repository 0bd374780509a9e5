# Priors set in sylvanix_control() for parameters of stats families, and the
# table of every prior a fit used.

family_with_priors <- function(fam, control) {
  if (!is.null(control$sigma_prior)) fam$options$sigma_prior <- control$sigma_prior
  fam$options$sigma_df <- control$sigma_df
  fam$options$sigma_quant <- control$sigma_quant
  if (!is.null(control$shape_prior)) fam$options$prior <- control$shape_prior
  fam
}

# A prior set for a parameter the family does not have is an error, not a
# silent no-op.
check_prior_targets <- function(control, spec, fam) {
  targets <- c(sigma_prior = "sigma_hat", shape_prior = "shape_prior_shape")
  for (nm in names(targets)) {
    if (!is.null(control[[nm]]) && !targets[[nm]] %in% names(spec)) {
      abort("`", nm, "` applies to the ", if (nm == "sigma_prior") "Gaussian" else "Gamma",
            " family; the ", fam$family, " family has no such parameter",
            " (its priors are set in its constructor, see ?sylvanix_families).")
    }
  }
  # The scaled inverse chi-square prior is the Gaussian sigma's default; set
  # away from their defaults, its settings must reach it.
  changed <- c(sigma_df = !identical(control$sigma_df, 3),
               sigma_quant = !identical(control$sigma_quant, 0.9))
  if (any(changed) && is.null(spec$sigma_df)) {
    nm <- paste0("`", names(changed)[changed], "`", collapse = " and ")
    if (identical(fam$family, "gaussian")) {
      abort(nm, " set the default prior on sigma, which `sigma_prior` replaces by a ",
            "half-Cauchy; give one or the other.")
    }
    abort(nm, " set the prior on the Gaussian family's sigma; the ", fam$family,
          " family has no such parameter (its priors are set in its constructor, ",
          "see ?sylvanix_families).")
  }
}

#' Priors of a sylvanix fit
#'
#' Lists every prior the fit used, with the values that the data or the
#' defaults gave them, and whether they were set by the user. The priors
#' are set in [sylvanix_control()] (trees, leaf scales, sparsity, the
#' Gaussian `sigma` and the Gamma shape) and in the family constructors
#' ([sylvanix_families]); the section "Priors" of [sylvanix_control()]
#' describes them.
#'
#' @param object A fitted [sylvanix()] model.
#' @param x A `"sylvanix_prior"` table.
#' @param ... Not used.
#' @return A data frame of class `"sylvanix_prior"` with columns
#'   `parameter`, `predictor`, `prior` and `source` (`"default"`,
#'   `"user"`, or `"data"` for a default derived from the data).
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp, data = mtcars, num_trees = 20, chains = 1,
#'                 warmup = 50, draws = 50, seed = 1,
#'                 control = sylvanix_control(beta = 1.5))
#' prior_summary(fit)
#' }
#' @exportS3Method rstantools::prior_summary sylvanix
prior_summary.sylvanix <- function(object, ...) {
  refuse_dots(...)
  ctl <- object$control
  user <- object$priors %||% sylvanix_control()
  default <- sylvanix_control()
  set_by_user <- function(...) {
    any(vapply(c(...), function(f) !identical(user[[f]], default[[f]]), TRUE))
  }
  src <- function(...) if (set_by_user(...)) "user" else "default"
  K <- num_forests(object)
  preds <- object$predictors[seq_len(K)]
  rows <- list()
  add <- function(parameter, predictor, prior, source) {
    rows[[length(rows) + 1L]] <<- data.frame(parameter = parameter, predictor = predictor,
                                             prior = prior, source = source)
  }
  num <- function(x) format(signif(x, 3))
  for (k in seq_len(K)) {
    if (ctl$gamma[k] == 0) {
      add("tree shape", preds[k], "no splits (constant predictor)", "data")
    } else {
      add("tree shape", preds[k],
          sprintf("split at depth d with probability %s * (1 + d)^-%s", num(ctl$gamma[k]),
                  num(ctl$beta[k])), src("gamma", "beta"))
    }
    add("leaf_sd", preds[k], leaf_scale_prior_text(ctl, k, num),
        if (set_by_user("sigma_mu", "update_sigma_mu", "sigma_mu_df")) "user" else "data")
    if (ctl$gamma[k] > 0) {
      add("splitting variables", preds[k], split_prior_text(object, k, num),
          if ("sparse" %in% names(object$call) ||
              set_by_user("split_prior", "alpha", "update_alpha", "alpha_scale",
                          "alpha_shape_1", "alpha_shape_2")) "user" else "default")
    }
    if (object$settings$soft) {
      add("gate width", preds[k],
          if (ctl$update_bandwidth[k]) sprintf("exponential with mean %s", num(ctl$bandwidth[k]))
          else sprintf("fixed at %s", num(ctl$bandwidth[k])), src("bandwidth", "update_bandwidth"))
    }
  }
  for (r in aux_prior_rows(object, num, user)) add(r[1], "", r[2], r[3])
  if (length(object$groups)) {
    for (label in names(object$groups)) {
      add(paste0("sd_", label), "",
          if (ctl$update_tau) sprintf("half-Cauchy(0, %s)", num(ctl$sigma_mu[1]))
          else sprintf("fixed at %s", num(ctl$sigma_mu[1])), "data")
    }
  }
  out <- do.call(rbind, rows)
  structure(out, class = c("sylvanix_prior", "data.frame"))
}

leaf_scale_prior_text <- function(ctl, k, num) {
  s <- num(ctl$sigma_mu[k])
  if (!ctl$update_sigma_mu[k]) return(sprintf("fixed at %s", s))
  df <- ctl$sigma_mu_df[k]
  if (is.null(df) || is.na(df) || df <= 0) return(sprintf("half-Cauchy(0, %s)", s))
  sprintf("leaf_sd^2 ~ %s * %s^2 / chisq(%s) (scaled inverse chi-square)", num(df), s, num(df))
}

split_prior_text <- function(object, k, num) {
  ctl <- object$control
  if (!is.null(ctl$split_prior)) return("fixed proportions (split_prior)")
  if (!ctl$update_s[k]) return("uniform over the variables")
  p <- sum(object$model$vars[[k]] %in% object$design$variables)
  scale <- if (ctl$alpha_scale[k] == 0) p else ctl$alpha_scale[k]
  if (!ctl$update_alpha[k]) {
    return(sprintf("Dirichlet(%s / %d, ...) (sparse)", num(ctl$alpha[k]), p))
  }
  sprintf("Dirichlet(alpha / %d, ...), alpha / (alpha + %s) ~ Beta(%s, %s) (sparse)",
          p, num(scale), num(ctl$alpha_shape_1[k]), num(ctl$alpha_shape_2[k]))
}

# The family's auxiliary parameters, read from the list of settings the core
# received: keys `<name>_prior_shape` and `<name>_prior_rate` with
# `update_<name>` are Gamma priors; `sigma_df` and `sigma_lambda` sigma's scaled
# inverse chi-square, else `sigma_hat` its half-Cauchy scale;
# `update_power` and the cut-point keys are Tweedie's and the ordinal
# families' priors, `nu` with `update_sigma` the multinomial probit's, `k_0`
# with `alpha_grid` a mixture's.
aux_prior_rows <- function(object, num, user) {
  spec <- object$native$spec
  rows <- list()
  add <- function(...) rows[[length(rows) + 1L]] <<- c(...)
  if (!is.null(spec$sigma_df)) {
    add("sigma", sprintf("sigma^2 ~ %s * %s / chi-square(%s)", num(spec$sigma_df),
                         num(spec$sigma_lambda), num(spec$sigma_df)),
        if (!identical(user$sigma_df, 3) || !identical(user$sigma_quant, 0.9)) "user" else "data")
  } else if (!is.null(spec$sigma_hat)) {
    add("sigma", sprintf("half-Cauchy(0, %s)", num(spec$sigma_hat)),
        if (!is.null(user$sigma_prior)) "user" else "data")
  }
  shapes <- sub("_prior_shape$", "", grep("_prior_shape$", names(spec), value = TRUE))
  for (nm in shapes) {
    fixed <- isFALSE(spec[[paste0("update_", nm)]])
    add(nm, if (fixed) sprintf("fixed at %s", num(spec[[nm]]))
            else sprintf("Gamma(shape = %s, rate = %s)", num(spec[[paste0(nm, "_prior_shape")]]),
                         num(spec[[paste0(nm, "_prior_rate")]])),
        if (nm == "shape" && !is.null(user$shape_prior)) "user" else "family")
  }
  if (!is.null(spec$update_power)) {
    add("power", if (spec$update_power) "uniform(1, 2)" else sprintf("fixed at %s", num(spec$power)),
        "family")
  }
  if (!is.null(spec$update_sigma)) {
    add("Sigma", if (spec$update_sigma) {
      sprintf("inverse-Wishart(%s, I), scaled to trace %d", num(spec$nu), spec$num_cat - 1L)
    } else "fixed at I", "family")
  }
  if (!is.null(spec$k_0) && !is.null(spec$alpha_grid)) {
    for (r in dpm_prior_rows(spec, object$family$options, num)) add(r[1], r[2], r[3])
  }
  if (isTRUE(spec$cut_prior) && (isTRUE(spec$update_cuts) || !is.null(spec$cut1))) {
    add("cut-points", sprintf(paste("Dirichlet(%s) on the category probabilities at a",
                                    "predictor of %s"), num(spec$cut_alpha %||% 1),
                              num(spec$cut_anchor %||% 0)), "family")
  } else if (isFALSE(spec$cut_prior)) {
    add("cut-points", "flat", "family")
  }
  rows
}

#' @rdname prior_summary.sylvanix
#' @export
print.sylvanix_prior <- function(x, ...) {
  refuse_dots(...)
  out <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  if (all(!nzchar(out$predictor)) || length(unique(out$predictor[nzchar(out$predictor)])) == 1L) {
    out$predictor <- NULL
  }
  print(out, right = FALSE, row.names = FALSE)
  invisible(x)
}
