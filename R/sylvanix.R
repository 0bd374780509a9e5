#' Fit a Bayesian additive regression tree model
#'
#' Fits a sum-of-trees model for each additive predictor of a response
#' family by Markov chain Monte Carlo. Predictors enter the trees as they
#' are: numeric columns are mapped to \[0, 1\] by their empirical distribution
#' function, factors, characters and logicals split on sets of levels, and
#' missing values are kept and routed by the trees. Random intercepts use
#' lme4 syntax, `(1 | g)`.
#'
#' @param formula A formula `y ~ x1 + x2 + (1 | g)`; `.` stands for every
#'   column of `data` except the response and the grouping factors.
#'   Interactions need not be written: the trees find them, and `x1 * x2`
#'   means the same as `x1 + x2`. `offset(z)` terms are added to the
#'   predictor. Families with several additive predictors take a list with
#'   one formula per predictor, the others named on their left:
#'   `list(y ~ ., sigma ~ x1)`; predictors without a formula are then
#'   constant. A single formula serves every predictor.
#' @param data A data frame.
#' @param family A family: [stats::gaussian()], [stats::binomial()],
#'   [stats::poisson()], [stats::Gamma()], one of [sylvanix_families], or a
#'   family written in R with [custom_family()]. Links the core lacks (say
#'   `binomial(link = "cauchit")`, `poisson(link = "sqrt")` or a
#'   [stats::make.link()] object) are evaluated in R.
#' @param varying Varying coefficients: a one-sided formula of modifiers,
#'   `~ z1 + z2`. The first additive predictor then is
#'   `beta_0(x) + z1 * beta_1(x) + z2 * beta_2(x)`, with one forest per
#'   coefficient function, each splitting on the variables of `formula`
#'   (a modifier may appear there too). A factor modifier contributes a
#'   function per level, see `center`. [fitted.sylvanix()] with
#'   `type = "coefficients"` and [partial_dependence()] with `coefficient`
#'   return the coefficient functions.
#' @param center How the modifiers of `varying` enter: `NULL` (the
#'   defaults), one value used for every modifier it fits, or values named by
#'   modifier, e.g. `c(z1 = 0, g = "estimate")`. A numeric modifier is
#'   centred at `"mean"` (the default) or at a given number; coefficients are
#'   reported for the modifier itself either way, and centring only helps
#'   the sampler. A factor with `"estimate"` gets one coefficient function
#'   multiplied by a score per level, the scores drawn with the model
#'   (reported as `score_<modifier>[<level>]`); this needs a family whose
#'   first predictor is quadratic in its leaf values (the Gaussian) and is its
#'   default there. A level name instead makes that level the reference and
#'   gives every other level its own coefficient function (the default, with
#'   the first level, for other families).
#' @param num_trees Trees per additive predictor (one value, or one per
#'   predictor). Default 200 for the first predictor and 50 for the others.
#' @param soft Use soft trees, whose splits are smooth gates.
#' @param sparse Put a Dirichlet sparsity prior on the split proportions of
#'   the variables (Linero 2018), which lets the model ignore irrelevant
#'   ones and makes [variable_importance()] select variables. It is the
#'   default because it was as accurate or more on every data set of our
#'   benchmarks, at the same speed (out-of-sample RMSE 12 to 56% lower on
#'   Friedman's function with 5 to 95 irrelevant predictors, equal on Boston
#'   housing); `FALSE` gives the uniform choice of splitting variables of
#'   classical BART.
#' @param weights Optional non-negative observation weights (a vector or a
#'   column of `data`). For [stats::gaussian()] they are precision weights,
#'   as in [stats::lm()]: observation `i` has standard deviation
#'   `sigma / sqrt(w[i])`, so multiplying every weight by a constant changes
#'   the estimate of `sigma` but not the fit of the mean. For binomial
#'   proportions they are numbers of trials. For every other family
#'   (including [gaussian_ls()]) they multiply each observation's
#'   log-likelihood. A weight of 0 leaves the observation out.
#' @param offset Optional offset added to the first additive predictor (a
#'   vector), or a matrix with one column per predictor. It belongs to the
#'   training rows only; an offset that predictions at new data should carry
#'   goes into the formula as `offset(z)`.
#' @param chains Number of Markov chains.
#' @param cores Run the chains in this many processes at once: forked from
#'   this session where R can fork (Linux and macOS, outside RStudio), new
#'   background R sessions otherwise. `NULL` (the default) leaves the choice
#'   to the current [future::plan()].
#' @param warmup Warm-up iterations per chain, discarded.
#' @param draws Kept draws per chain.
#' @param thin Iterations per kept draw.
#' @param seed Seed of the random numbers; the same seed gives the same draws
#'   whether the chains run one after the other or in parallel. `NULL` takes
#'   one from R's random stream.
#' @param refresh Iterations between updates of the progress bar; 0 shows
#'   none. `NULL` updates it about 20 times per chain in interactive sessions
#'   and never otherwise.
#' @param verbose Let the sampler print its own progress lines.
#' @param test Optional data frame of test data: the fit predicts there
#'   from every kept draw while the trees are at hand, and [predict()],
#'   [fitted()] and the `posterior_*()` methods given exactly these data as
#'   `newdata` use those predictions (as dbarts' `x.test`), also when the fit
#'   keeps no trees.
#' @param keep_trees Keep the stored forests of every kept draw. Without them
#'   the fit is much smaller but predicts only at the training and `test`
#'   data, and has no partial dependence.
#' @param keep_fitted Keep the additive predictors at the training data of
#'   every kept draw. Without them the fit is smaller and the training
#'   predictions are recomputed from the trees when asked for.
#' @param control Further sampler settings and priors, see
#'   [sylvanix_control()].
#' @param ... Not used; an error when given, to catch misspelt arguments.
#' @return An object of class `"sylvanix"`: a list of plain R data (the
#'   kept draws of every chain, the stored forests and the data preparation),
#'   so it can be saved with [saveRDS()] and used in another R session.
#'
#' @section Convergence:
#' At the end of the fit, one warning lists the signs that the chains have
#' not converged (R-hat above 1.05 for sigma or another auxiliary
#' parameter, a leaf scale or more than 5% of the fitted values, bulk ESS
#' of an auxiliary parameter below 100); [summary()] shows the same. Run
#' longer chains then. `options(sylvanix.check_convergence = FALSE)` turns
#' the check off (say in a loop of deliberately short fits).
#'
#' Expect the warning on ordinary data. What mixes slowest is how closely
#' the trees follow the training data (the in-sample mean squared residual),
#' and sigma and the fitted values move with it; it changes as the trees'
#' shapes change. With the defaults (4 chains of 500 + 500 sweeps) R-hat
#' stays above 1.05 for most fitted values on the Boston housing data and
#' on Friedman's function at n = 1,000 to 20,000, and so it does for dbarts
#' and BART at the same length. At n = 10,000 and 20,000, 2,000 + 2,000
#' sweeps bring sigma's R-hat to about 1.01, not the fitted values'.
#' Passing the check took about 10,000 sweeps per chain on data the size of
#' Boston with the leaf scale fixed, as it did for dbarts, and tens of
#' thousands at n = 10,000 and 20,000, where the fitted values mix slowest.
#' The scripts `bench/mixing.R` and `bench/convergence-length.R` of the
#' sources measure this. With soft trees,
#' `sylvanix_control(joint_leaves = TRUE)` made sigma mix faster in every
#' run we measured, at about twice the CPU per sweep; the other moves
#' [sylvanix_control()] offers (`change_any_node`, `scale_bandwidths`,
#' `bandwidth_with_leaves`) leave the target unchanged and may help on
#' other data.
#'
#' @section Compared with dbarts and BART:
#' With the same data and number of trees, sylvanix's hard trees put
#' sigma lower than `dbarts::bart2()` and `BART::wbart()` do. Two design
#' choices explain it, not a different sampler:
#' * Split points. A numeric column enters through its empirical
#'   distribution function and a cut is uniform over the node's range
#'   there, so every gap between distinct values can be cut, with
#'   probability proportional to the rows on either side (a large block of
#'   tied values is cut off easily). dbarts and BART use 100 cut points
#'   evenly spaced over each column's raw range (`n.cuts`, `numcut`). A cut
#'   may leave one side of a node without training rows (half the cuts of a
#'   0/1 column do); such a split does not change the fit.
#' * The leaf scale is drawn (`update_sigma_mu = TRUE`); dbarts and BART
#'   hold it at the value sylvanix starts from.
#'
#' On MASS::Boston (`medv ~ .`, 200 trees, 4 chains of 1,000 + 2,000
#' sweeps, 3 seeds) sigma's posterior mean was 1.56 (1.50-1.57) with the
#' defaults, 1.70 (1.69-1.73) with `update_sigma_mu = FALSE` and 1.84
#' (1.82-1.84) with dbarts. dbarts given the columns mapped through their
#' empirical distribution function and 2,000 evenly spaced cut points, which
#' is sylvanix's rule, gave 1.68 (1.67-1.70), and with a cut point in
#' every gap between distinct values, each equally likely, 1.93
#' (1.90-1.94): over the same possible splits, weighting them by the data
#' is what lowers sigma. The sparsity prior made no difference. The lower
#' sigma held up out of sample: on 10 random splits into 406 training and
#' 100 test rows, the default fit's log predictive
#' density per test row was 0.048 (standard error 0.019) above dbarts', its
#' 95% predictive intervals covered 93% of the test rows as dbarts' did,
#' and its RMSE was 0.07 (0.07) lower. The script `bench/boston-sigma.R` of
#' the sources measures this.
#'
#' @section Size of a fit:
#' A fit holds, per chain and kept draw, the additive predictors at the
#' training rows (8 bytes per row and predictor) and the stored trees (6
#' numbers per node). With the defaults (4 chains of 500 kept draws, 200
#' trees) a fit to 20,000 rows takes about 400 MB in memory, 310 MB and 30
#' to 50 seconds to save; 305 MB of it are the training predictors and
#' 75 MB the trees. `keep_fitted = FALSE` drops the former (training
#' predictions are then recomputed from the trees): 100 MB in memory, 37 MB
#' and 10 seconds to save. `keep_trees = FALSE` drops the trees as well
#' (give `test` data to predict there during the fit): 23 MB with 1,000 test
#' rows, 4 seconds to save. `thin` keeps every `thin`-th draw only. Fitting
#' itself peaked at 660 MB with the defaults and 310 MB keeping only the
#' test predictions. The script `bench/fit-size.R` of the sources measures
#' these sizes.
#' @seealso [predict.sylvanix()], [summary.sylvanix()],
#'   [variable_importance()], [partial_dependence()], [loo.sylvanix()].
#' @examples
#' \donttest{
#' fit <- sylvanix(mpg ~ wt + hp + factor(cyl), data = mtcars,
#'                 num_trees = 20, chains = 2, warmup = 100, draws = 100,
#'                 seed = 1)
#' summary(fit)
#' predict(fit, newdata = mtcars[1:3, ], summary = TRUE)
#'
#' # The effect of weight varying with horsepower and engine shape.
#' vc <- sylvanix(mpg ~ hp + vs, data = mtcars, varying = ~ wt,
#'                num_trees = c(20, 10), chains = 1, warmup = 100, draws = 100,
#'                seed = 1)
#' head(fitted(vc, type = "coefficients")[, , "wt"])
#' }
#' @export
sylvanix <- function(formula, data, family = gaussian(), varying = NULL, center = NULL,
                     num_trees = NULL,
                     soft = FALSE, sparse = TRUE, weights = NULL, offset = NULL,
                     chains = 4, cores = NULL, warmup = 500, draws = 500, thin = 1,
                     seed = NULL, refresh = NULL, verbose = FALSE, test = NULL,
                     keep_trees = TRUE, keep_fitted = TRUE,
                     control = sylvanix_control(), ...) {
  call <- match.call()
  if (is_xy_call(call, if (!missing(formula)) formula)) {
    return(eval(xy_call(call), parent.frame()))
  }
  if (...length()) {
    abort("Unknown argument(s): ", paste0("`", names(list(...)), "`", collapse = ", "), ".")
  }
  if (missing(data)) abort("`data` is required.")
  data <- check_data(data)
  fam <- as_sylvanix_family(family)
  if (!inherits(control, "sylvanix_control")) {
    abort("`control` must be made by sylvanix_control().")
  }
  chains <- check_whole(chains, "chains", 1)
  warmup <- check_whole(warmup, "warmup", 0)
  draws <- check_whole(draws, "draws", 1)
  thin <- check_whole(thin, "thin", 1)
  check_flag(soft, "soft")
  check_flag(sparse, "sparse")
  check_flag(verbose, "verbose")
  check_flag(keep_trees, "keep_trees")
  check_flag(keep_fitted, "keep_fitted")
  if (!is.null(cores)) cores <- check_whole(cores, "cores", 1)
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  seed <- check_whole(seed, "seed", 0)

  weights <- data_or_value(substitute(weights), data, parent.frame(), function() weights)
  offset <- data_or_value(substitute(offset), data, parent.frame(), function() offset)
  fam <- family_with_priors(fam, control)
  prep <- prepare_fit(formula, data, fam, weights, offset, varying, center)
  K <- length(prep$predictors)
  test <- prepare_test(test, prep)
  check_prior_targets(control, prep$spec, fam)

  num_trees <- num_trees %||% ifelse(prep$constant, 1L, default_num_trees(fam, K))
  if (!is.numeric(num_trees) || !(length(num_trees) %in% c(1L, K)) || anyNA(num_trees) ||
      any(num_trees < 1) || any(num_trees != round(num_trees)) ||
      any(num_trees > .Machine$integer.max)) {
    abort("`num_trees` must be one whole number of at least 1, or one per additive predictor (",
          K, ").")
  }
  num_trees <- as.integer(rep_len(num_trees, K))
  # Auxiliary parameters carried as predictors are single leaves.
  num_trees[seq_len(K) > K - family_num_pinned(fam)] <- 1L

  augmentation <- augmentation_plan(fam, control, prep)
  native_control <- build_control(control, prep, fam, num_trees, soft, sparse,
                                  warmup, draws, thin, verbose, augmentation)
  args <- list(
    X = prep$X, has_na = as.integer(colSums(is.na(prep$X)) > 0), y = prep$y, w = prep$w,
    offset = prep$offset, group_map = group_map_parts(prep$design),
    family = fam$core, link = fam$link, spec = prep$spec, control = native_control,
    ranef_spec = prep$ranef_spec, Xcat = prep$Xcat,
    cat_column = prep$design$group_column, num_levels = prep$design$num_levels,
    basis = prep$basis %||% matrix(0, nrow(prep$X), 0)
  )
  total <- warmup + as.numeric(draws) * thin
  refresh <- refresh %||% if (interactive()) min(max(1, total %/% 20), .Machine$integer.max) else 0L
  refresh <- check_whole(refresh, "refresh", 0)
  ticks <- if (refresh > 0L) min(max(1, total %/% refresh), .Machine$integer.max) else 0L

  args$keep <- list(trees = keep_trees, fitted = keep_fitted, test = test$design,
                    soft = soft, gate = gate_code(control$gate))
  args$control$keep_trees <- keep_trees
  results <- run_chains(args, chains, seed, ticks, cores)

  native_control$progress <- NULL
  fit <- structure(list(
    call = call,
    formula = prep$model$formulas,
    family = fam,
    model = prep$model,
    predictors = prep$predictors,
    response = prep$response,
    design = prep$design,
    frame = prep$frame,
    y = prep$y,
    weights = prep$w,
    offset = prep$offset,
    base_offset = prep$base_offset,
    groups = prep$groups,
    varying = prep$varying,
    group_codes = lapply(prep$ranef_spec, function(g) ifelse(g$levels < 0L, NA_integer_, g$levels + 1L)),
    native = list(family = fam$core, link = fam$link, spec = prep$spec),
    control = native_control,
    priors = control,
    test = if (!is.null(test)) list(data = test$data),
    settings = list(num_trees = num_trees, soft = soft, gate = gate_code(control$gate),
                    sparse = sparse, chains = chains, warmup = warmup, draws = draws,
                    thin = thin, seed = seed, keep_trees = keep_trees,
                    keep_fitted = keep_fitted),
    augmentation = augmentation,
    chains = results,
    format = fit_format
  ), class = "sylvanix")
  warn_convergence(fit)
  fit
}

# Test data prepared as the training data were, for predictions during the
# fit.
prepare_test <- function(test, prep) {
  if (is.null(test)) return(NULL)
  data <- check_data(test)
  model <- prep$model
  check_known_variables(lapply(model$formulas, function(f) f[-2]), data)
  frame <- if (length(model$variables)) model_frame(model, data) else empty_design_frame(nrow(data))
  list(data = data, design = apply_design(prep$design, frame))
}

# `weights = w` may use columns of the data, as in lm(). When the expression
# cannot be evaluated there (say it was passed down through a wrapper
# function), it is an ordinary argument, evaluated where the caller wrote it.
data_or_value <- function(expr, data, env, value) {
  tryCatch(eval(expr, data, env), error = function(e) value())
}

check_data <- function(data) {
  if (!is.data.frame(data)) {
    if (is.list(data) || is.matrix(data)) data <- as.data.frame(data)
    else abort("`data` must be a data frame.")
  }
  if (!nrow(data)) abort("`data` has no rows.")
  data
}

check_weights <- function(w, n) {
  if (is.null(w)) return(rep(1, n))
  if (!is.numeric(w) || length(w) != n) {
    abort("`weights` must be a numeric vector with one value per row of `data` (", n, ").")
  }
  if (anyNA(w) || any(!is.finite(w)) || any(w < 0)) {
    abort("`weights` must be finite and non-negative.")
  }
  if (!any(w > 0)) abort("`weights` are all zero.")
  as.numeric(w)
}

check_offset <- function(offset, n, K) {
  if (is.null(offset)) return(matrix(0, n, K))
  if (!is.numeric(offset)) abort("`offset` must be numeric.")
  if (is.matrix(offset)) {
    if (nrow(offset) != n || ncol(offset) != K) {
      abort("`offset` must have one row per row of `data` (", n,
            ") and one column per additive predictor (", K, ").")
    }
    out <- offset
  } else {
    if (length(offset) != n) {
      abort("`offset` must have one value per row of `data` (", n, ").")
    }
    out <- cbind(offset, matrix(0, n, K - 1L))
  }
  if (any(!is.finite(out))) abort("`offset` must be finite.")
  unname(out)
}

# Everything the fit needs from the formula and data, checked before any
# native call.
prepare_fit <- function(formula, data, fam, weights, offset, varying = NULL, center = NULL) {
  first <- if (inherits(formula, "formula")) formula else if (is.list(formula)) formula[[1]]
  if (!inherits(first, "formula") || length(first) != 3L) {
    abort("`formula` must be a formula with a response, `y ~ x1 + x2`, or a list of formulas.")
  }
  n_all <- nrow(data)
  check_known_variables(list(first), data)
  y_raw <- eval(first[[2]], data, environment(first))
  if (NROW(y_raw) != n_all) {
    abort("The response has ", NROW(y_raw), " values but `data` has ", n_all, " rows.")
  }
  w_all <- check_weights(weights, n_all)
  keep <- if (family_keeps_missing(fam)) rep(TRUE, n_all)
          else if (is.matrix(y_raw)) stats::complete.cases(y_raw) else !is.na(y_raw)
  if (!any(keep)) abort("The response is missing for every row.")
  if (!all(keep)) {
    warn("Dropped ", sum(!keep), " row(s) whose response is missing.")
    data <- data[keep, , drop = FALSE]
    y_raw <- if (is.matrix(y_raw)) y_raw[keep, , drop = FALSE] else y_raw[keep]
  }
  resp <- family_response(fam, y_raw, w_all[keep])
  predictors <- family_predictors(fam, resp$info)
  K <- length(predictors)
  n <- nrow(data)
  if (!is.null(offset) && NROW(offset) != n_all) {
    abort("`offset` must have one value per row of `data` (", n_all, ").")
  }
  user_offset <- check_offset(if (is.matrix(offset)) offset[keep, , drop = FALSE]
                              else if (!is.null(offset)) offset[keep], n, K)

  model <- parse_model(formula, data, predictors)
  frame <- model_frame(model, data)
  design_frame <- if (length(model$variables)) frame else empty_design_frame(n)
  design <- learn_design(design_frame)
  matrices <- apply_design(design, design_frame)

  resp$info <- c(resp$info, family_design_info(fam, resp$y, resp$w, resp$info, design_frame))
  model$predvars <- prediction_calls(model, frame)
  # The family may calibrate its priors on the design (say a linear fit).
  setup_info <- resp$info
  setup_info$design <- matrices
  setup <- family_setup(fam, resp$y, resp$w, setup_info)
  offsets <- user_offset + check_offset_terms(model, model_offsets(model, data))
  offset_matrix <- t(offsets) + setup$offset
  groups <- prepare_groups(model, data)

  prep <- list(model = model, predictors = predictors, response = resp$info,
               y = resp$y, w = resp$w, frame = frame, design = design,
               X = matrices$X, Xcat = matrices$Xcat,
               spec = setup$spec, base_offset = setup$offset, scale = setup$scale,
               offset = unname(offset_matrix),
               constant = lengths(model$vars) == 0L | pinned_predictors(fam, K),
               groups = groups$info, ranef_spec = groups$spec)
  if (!is.null(varying)) {
    prep <- expand_for_varying(prep, build_varying(varying, center, data, fam, K))
  } else if (!is.null(center)) {
    abort("`center` applies to the modifiers of `varying`, and there are none.")
  }
  prep
}

# Offsets from `offset()` terms, checked as the `offset` argument is.
check_offset_terms <- function(model, offsets) {
  bad <- rowSums(!is.finite(offsets)) > 0
  if (any(bad)) {
    terms <- unique(unlist(model$offsets))
    abort("The formula's offset term", if (length(terms) > 1L) "s", " ",
          paste0("`", terms, "`", collapse = ", "), " must be finite, but ",
          if (length(terms) > 1L) "they are" else "it is",
          " missing or infinite in ", sum(bad), " row(s) (the first is row ",
          which(bad)[1], " of the rows with a response).")
  }
  offsets
}

prepare_groups <- function(model, data) {
  info <- list()
  spec <- list()
  for (label in model$groups) {
    g <- group_labels(label, data, model$env)
    lev <- sort(unique(g[!is.na(g)]))
    code <- match(g, lev) - 1L
    code[is.na(code)] <- -1L
    info[[label]] <- list(label = label, levels = lev)
    spec[[length(spec) + 1L]] <- list(label = label, levels = as.integer(code),
                                      num_levels = length(lev))
  }
  list(info = info, spec = spec)
}

# Whether the fit asks the core for the family's data-augmentation variant
# and, when that is not possible, why: the reason is reported now (when the
# data rule the variant out) and kept in the fit for its summary.
augmentation_plan <- function(fam, control, prep) {
  if (!family_augmentable(fam)) return(list(requested = FALSE, reason = NA_character_))
  if (!control$augment) {
    return(list(requested = FALSE, reason = "turned off in sylvanix_control()"))
  }
  reason <- family_augment_refusal(fam, prep$y, prep$w)
  if (control$share_forests && length(prep$predictors) > 1L) {
    # Shared forests update every predictor at once; the latent data of a
    # family with several predictors are drawn for one predictor at a time.
    reason <- "its latent data belong to one predictor at a time, and `share_forests` updates all at once"
    inform("The ", fam$family, " family is fitted without data augmentation: ", reason, ".")
    return(list(requested = FALSE, reason = reason))
  }
  if (is.null(reason)) return(list(requested = TRUE, reason = NULL))
  if (!is.na(reason)) {
    inform("The ", fam$family, " family is fitted without data augmentation: ", reason,
           ". Its leaf values are then fitted by Laplace approximation, which is slower.")
  }
  list(requested = TRUE, reason = reason)
}

# The sampler's control list: per-predictor settings as vectors of length K,
# the predictors' variable sets as a split mask over the groups.
build_control <- function(control, prep, fam, num_trees, soft, sparse, warmup, draws,
                          thin, verbose, augmentation) {
  K <- length(prep$predictors)
  design <- prep$design
  sigma_mu <- if (is.null(control$sigma_mu)) prep$scale / sqrt(num_trees)
              else per_predictor(control$sigma_mu, K, "sigma_mu")
  gamma <- per_predictor(control$gamma, K, "gamma")
  gamma[prep$constant] <- 0
  vars <- design$variables
  mask <- vapply(prep$model$vars, function(v) as.numeric(vars %in% v), numeric(length(vars)))
  mask <- matrix(mask, nrow = length(vars))
  same_everywhere <- all(mask == mask[, 1]) || K == 1L
  if ((control$share_sparsity || control$share_forests) && !same_everywhere) {
    abort("`share_sparsity` and `share_forests` need the same variables in every formula.")
  }
  split_prior <- NULL
  if (!is.null(control$split_prior)) {
    sp <- control$split_prior
    unknown <- setdiff(names(sp), vars)
    if (length(unknown)) {
      abort("`split_prior` names unknown variable(s): ", paste0("`", unknown, "`", collapse = ", "), ".")
    }
    weights <- ifelse(vars %in% names(sp), sp[vars], 0)
    split_prior <- matrix(weights, length(vars), K)
  }
  list(
    # The core checks whether the data allow the augmented variant and
    # otherwise keeps the plain one.
    augment = if (isTRUE(augmentation$requested)) fam$core else character(),
    num_trees = num_trees,
    share_sparsity = control$share_sparsity,
    share_forests = control$share_forests,
    num_burn = warmup, num_thin = thin, num_draws = draws,
    num_print = control$num_print, verbose = verbose,
    soft = soft, gate = gate_code(control$gate),
    sigma_mu = as.numeric(sigma_mu),
    sigma_mu_df = sigma_mu_df_code(control$sigma_mu_df, K),
    sigma_mu_ramp = control$sigma_mu_ramp,
    split_prior = split_prior,
    split_mask = if (same_everywhere) NULL else mask,
    bandwidth_every = as.numeric(per_predictor(control$bandwidth_every, K, "bandwidth_every")),
    update_bandwidth = per_predictor(control$update_bandwidth, K, "update_bandwidth"),
    bandwidth_with_leaves = control$bandwidth_with_leaves,
    joint_leaves = isTRUE(control$joint_leaves),
    scale_bandwidths = control$scale_bandwidths,
    change_any_node = isTRUE(control$change_any_node),
    bandwidth = per_predictor(control$bandwidth, K, "bandwidth"),
    update_alpha = per_predictor(control$update_alpha & sparse, K, "update_alpha"),
    update_s = rep(sparse, K),
    update_sigma_mu = per_predictor(control$update_sigma_mu, K, "update_sigma_mu"),
    alpha_shape_2 = per_predictor(control$alpha_shape_2, K, "alpha_shape_2"),
    alpha_shape_1 = per_predictor(control$alpha_shape_1, K, "alpha_shape_1"),
    alpha_scale = per_predictor(control$alpha_scale, K, "alpha_scale"),
    alpha = per_predictor(control$alpha, K, "alpha"),
    beta = per_predictor(control$beta, K, "beta"),
    gamma = gamma,
    block_eval = control$block_eval,
    exact_quadratic = control$exact_quadratic,
    generic_accumulate = control$generic_accumulate,
    update_tau = control$update_tau
  )
}
