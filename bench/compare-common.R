# Shared by bench/compare.R and the per-fit child bench/compare-fit.R: the
# simulated data and one fit/predict wrapper per package, so every package
# sees the same data, the same number of trees and the same sweep counts.

# Scripts run from the repository's root source this file as
# "bench/compare-common.R" without a `here` of their own.
source(file.path(if (exists("here")) here else "bench", "child-common.R"))

num_trees <- 200L
num_features <- 10L
peer_packages <- c("dbarts", "BART", "stochtree")

# Each label is one way a user would fit BART; `pkg` is the package it needs.
methods <- data.frame(
  label = c("sylvanix hard", "sylvanix soft", "dbarts::bart", "BART::wbart", "stochtree::bart"),
  key = c("hard", "soft", "dbarts", "BART", "stochtree"),
  pkg = c("sylvanix", "sylvanix", "dbarts", "BART", "stochtree"),
  stringsAsFactors = FALSE
)
# Another build of sylvanix installed in SYLVANIX_BENCH_BASELINE_LIB runs beside
# the current one, so that a change is timed before and after in one run.
baseline_lib <- Sys.getenv("SYLVANIX_BENCH_BASELINE_LIB")
if (nzchar(baseline_lib)) {
  methods <- rbind(methods, data.frame(
    label = c("sylvanix hard (baseline)", "sylvanix soft (baseline)"),
    key = c("hard_base", "soft_base"), pkg = "sylvanix", stringsAsFactors = FALSE))
}
binary_labels <- c(hard = "sylvanix hard", soft = "sylvanix soft", dbarts = "dbarts::bart",
                   BART = "BART::pbart", stochtree = "stochtree::bart")

friedman_mean <- function(X) {
  10 * sin(pi * X[, 1] * X[, 2]) + 20 * (X[, 3] - 0.5)^2 + 10 * X[, 4] + 5 * X[, 5]
}

# Friedman's function with p = 10 and unit noise; `seed` fixes the data so
# every package fits the same rows.
friedman_data <- function(n, seed, n_test = 0L) {
  set.seed(seed)
  X <- uniform_features(n, num_features)
  Xt <- uniform_features(n_test, num_features)
  list(X = X, y = friedman_mean(X) + rnorm(n), X_test = Xt, f_test = friedman_mean(Xt))
}

# A smooth function of 10 uniform columns with sd about 1, and noise sd 0.13.
small_noise_data <- function(n, seed) {
  set.seed(seed)
  X <- matrix(runif(n * num_features), n, num_features)
  colnames(X) <- paste0("x", seq_len(num_features))
  f <- (friedman_mean(X) - 14.4) / 4.9
  list(X = X, y = f + rnorm(n, 0, 0.13))
}

# Probit classification: the true probability is pnorm of a centred and
# scaled Friedman function (its mean is about 14.4 and its sd about 4.9).
probit_data <- function(n, seed, n_test) {
  d <- friedman_data(n, seed, n_test)
  prob <- function(X) pnorm((friedman_mean(X) - 14.4) / 4.9)
  d$y <- as.numeric(runif(n) < prob(d$X))
  d$p_test <- prob(d$X_test)
  d$y_test <- as.numeric(runif(n_test) < d$p_test)
  d
}

load_package <- function(pkg) {
  suppressPackageStartupMessages(library(pkg, character.only = TRUE))
}

# One fit of `key` with `warmup` discarded and `draws` kept sweeps. Output
# printed by the packages themselves is swallowed.
fit_model <- function(key, d, warmup, draws, seed, binary = FALSE) {
  X <- d$X
  y <- d$y
  out <- NULL
  utils::capture.output(out <- switch(key,
    hard = , soft = , hard_base = , soft_base = sylvanix::sylvanix(
      # a formula made here would carry this frame (and the data) into the saved fit
      stats::as.formula("y ~ .", env = globalenv()), data = data.frame(y = y, X),
      family = if (binary) stats::binomial(link = "probit") else stats::gaussian(),
      num_trees = num_trees, soft = key %in% c("soft", "soft_base"),
      # like the peers: no sparsity prior on the splits
      sparse = FALSE, chains = 1, warmup = warmup,
      draws = draws, seed = seed, refresh = 0),
    dbarts = dbarts::bart(X, y, ntree = num_trees, nskip = warmup, ndpost = draws,
                          nchain = 1L, nthread = 1L, keeptrees = TRUE, verbose = FALSE,
                          seed = seed),
    BART = {
      set.seed(seed)
      fit <- if (binary) BART::pbart else BART::wbart
      fit(X, y, ntree = num_trees, nskip = warmup, ndpost = draws, printevery = 1e9L)
    },
    stochtree = stochtree::bart(
      X, y, num_gfr = 0, num_burnin = warmup, num_mcmc = draws,
      general_params = c(list(num_threads = 1L, random_seed = seed),
                         if (binary) list(outcome_model = stochtree::OutcomeModel("binary", "probit"))),
      mean_forest_params = list(num_trees = num_trees))
  ))
  out
}

# Posterior draws of the regression function (Gaussian) or of the probit
# predictor (binary) at new rows: a draws x rows matrix.
predict_draws <- function(key, fit, X) {
  out <- NULL
  utils::capture.output(out <- switch(key,
    hard = , soft = , hard_base = , soft_base = sylvanix::posterior_linpred(fit, newdata = as.data.frame(X)),
    dbarts = predict(fit, X, type = "bart"),
    BART = {
      p <- predict(fit, X)
      if (is.list(p)) p$yhat.test else p
    },
    stochtree = t(predict(fit, X, terms = "y_hat"))
  ))
  unname(out)
}

# Bytes of the saved fit. stochtree keeps its forests behind external
# pointers that saveRDS() does not write, so its fit is saved the way its
# documentation says, as a JSON string (then through saveRDS() like the rest).
saved_size <- function(key, fit) {
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  if (key == "dbarts") invisible(fit$fit$state)  # pulls the trees into R before saving
  obj <- if (key == "stochtree") stochtree::saveBARTModelToJsonString(fit) else fit
  saveRDS(obj, file)
  file.size(file)
}

# Figures for the markdown reports: three significant digits, "-" for NA.
fmt <- function(x, digits = 3) {
  ifelse(is.na(x), "-", trimws(formatC(signif(x, digits), format = "fg", digits = digits,
                                       big.mark = ",")))
}

