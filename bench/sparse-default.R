# Should the sparsity prior be on by default? Out-of-sample accuracy and CPU
# time of hard-tree Gaussian and probit fits with `sparse = FALSE` and
# `sparse = TRUE` on the comparison's data (Friedman's function, p = 10, five
# of them relevant), on the same function among 100 predictors, and on
# Boston housing (random 80/20 splits). Every configuration sees the same
# data and seeds; figures are means over the replications with the range.
#
#   R_LIBS=lib Rscript bench/sparse-default.R            # full run
#   R_LIBS=lib Rscript bench/sparse-default.R reps=1     # quick look
suppressPackageStartupMessages(library(sylvanix))
source("bench/compare-common.R")

args <- commandArgs(trailingOnly = TRUE)
reps <- as.integer(sub("reps=", "", grep("^reps=", args, value = TRUE)))
if (!length(reps)) reps <- 3L
warmup <- 300L
draws <- 300L

wide_friedman <- function(n, seed, n_test, p) {
  set.seed(seed)
  X <- matrix(runif(n * p), n, p)
  Xt <- matrix(runif(n_test * p), n_test, p)
  colnames(X) <- colnames(Xt) <- paste0("x", seq_len(p))
  list(X = X, y = friedman_mean(X) + rnorm(n), X_test = Xt, f_test = friedman_mean(Xt))
}

boston_split <- function(seed) {
  data("Boston", package = "MASS", envir = environment())
  set.seed(seed)
  test <- sample(nrow(Boston), round(0.2 * nrow(Boston)))
  X <- as.matrix(Boston[-test, -14])
  Xt <- as.matrix(Boston[test, -14])
  list(X = X, y = Boston$medv[-test], X_test = Xt, f_test = Boston$medv[test])
}

one_fit <- function(d, sparse, seed, binary = FALSE) {
  t <- system.time(fit <- sylvanix(
    stats::as.formula("y ~ .", env = globalenv()), data = data.frame(y = d$y, d$X),
    family = if (binary) binomial(link = "probit") else gaussian(),
    sparse = sparse, chains = 1, warmup = warmup, draws = draws, seed = seed, refresh = 0))
  eta <- posterior_linpred(fit, newdata = as.data.frame(d$X_test))
  truth <- if (binary) d$p_test else d$f_test
  est <- if (binary) colMeans(pnorm(eta)) else colMeans(eta)
  imp <- variable_importance(fit)
  relevant <- if (is.null(d$relevant)) NA else sum(imp$mean[imp$variable %in% d$relevant])
  c(rmse = sqrt(mean((est - truth)^2)), cpu = cpu_seconds(t), relevant_share = relevant)
}

cases <- list(
  list(name = "Friedman p = 10, n = 500", make = function(s) friedman_data(500, s, 1000)),
  list(name = "Friedman p = 10, n = 2,000", make = function(s) friedman_data(2000, s, 1000)),
  list(name = "Friedman p = 100, n = 500", make = function(s) wide_friedman(500, s, 1000, 100)),
  list(name = "Probit Friedman p = 10, n = 1,000 (RMSE of P(y = 1))",
       make = function(s) probit_data(1000, s, 1000), binary = TRUE),
  list(name = "Boston, 80/20 split (test RMSE of medv)", make = boston_split)
)

rows <- list()
for (cs in cases) {
  for (rep in seq_len(reps)) {
    d <- cs$make(100 + rep)
    if (!grepl("Boston", cs$name)) d$relevant <- paste0("x", 1:5)
    for (sparse in c(FALSE, TRUE)) {
      r <- one_fit(d, sparse, seed = 100 + rep, binary = isTRUE(cs$binary))
      rows[[length(rows) + 1L]] <- data.frame(case = cs$name, rep = rep, sparse = sparse,
                                              t(r))
      cat(sprintf("%-55s rep %d sparse=%-5s rmse %.3f cpu %.1fs\n", cs$name, rep, sparse,
                  r[["rmse"]], r[["cpu"]]))
    }
  }
}
res <- do.call(rbind, rows)
summ <- do.call(rbind, lapply(split(res, list(res$case, res$sparse), drop = TRUE), function(x) {
  data.frame(case = x$case[1], sparse = x$sparse[1],
             rmse = sprintf("%.3f (%.3f-%.3f)", mean(x$rmse), min(x$rmse), max(x$rmse)),
             cpu = sprintf("%.1f (%.1f-%.1f)", mean(x$cpu), min(x$cpu), max(x$cpu)),
             relevant_share = if (all(is.na(x$relevant_share))) "-"
                              else sprintf("%.2f", mean(x$relevant_share)))
}))
summ <- summ[order(summ$case, summ$sparse), ]
rownames(summ) <- NULL
cat(sprintf("\n%d replications, 200 trees, %d warm-up + %d kept sweeps, one chain\n",
            reps, warmup, draws))
print(summ, right = FALSE)
