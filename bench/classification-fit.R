# One fit of the classification benchmark, in a process of its own. Called
# by bench/classification.R:
#   Rscript bench/classification-fit.R TASK KEY N SEED WARMUP DRAWS OUTFILE
# TASK is probit, logit (binary data with that link's true probabilities) or
# multi (three classes); the figures go to OUTFILE as an RDS list: CPU and
# wall seconds of the fit alone, then held-out log loss (with its Monte
# Carlo standard error), Brier score and the RMSE of the probabilities
# against the truth, from predictions made after the timed fit.

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "report.R"))

invisible(list2env(child_args(c("task", "key", "n", "seed", "warmup", "draws", "outfile"),
                    integers = c("n", "seed", "warmup", "draws")), environment()))
n_test <- 2000L
p <- num_features  # 10, and 200 trees, as in the comparison

# True class probabilities (a matrix, one column per class) at X.
truth <- function(X) {
  score <- (friedman_mean(X) - 14.4) / 4.9  # centred and scaled, sd about 1
  switch(task,
    probit = cbind(stats::pnorm(-score), stats::pnorm(score)),
    logit = cbind(stats::plogis(-1.7 * score), stats::plogis(1.7 * score)),
    multi = {
      u <- cbind(0, 1.5 * score, 2 * sin(2 * pi * X[, 6]) + 3 * (X[, 7] - 0.5))
      e <- exp(u - apply(u, 1, max))
      e / rowSums(e)
    })
}

set.seed(seed)
X <- uniform_features(n, p)
Xt <- uniform_features(n_test, p)
draw_class <- function(P) 1 + rowSums(stats::runif(nrow(P)) > t(apply(P, 1, cumsum)))
y <- draw_class(truth(X))
yt <- draw_class(truth(Xt))
binary <- task != "multi"

pkg <- switch(key, dbarts = "dbarts", pbart = , lbart = , mbart = "BART", "sylvanix")
suppressPackageStartupMessages(library(pkg, character.only = TRUE))

# The fit alone (no predictions at the test rows inside the timed call).
fit_classifier <- function() {
  d <- data.frame(y = if (binary) y - 1 else factor(y), X)
  f <- stats::as.formula("y ~ .", env = globalenv())
  sylvanix_fit <- function(family, trees = num_trees, ...) {
    sylvanix::sylvanix(f, data = d, family = family, num_trees = trees, chains = 1,
                       warmup = warmup, draws = draws, seed = seed, refresh = 0,
                       sparse = FALSE, ...)  # like the peers: no sparsity prior
  }
  switch(key,
    hard = , soft = sylvanix_fit(stats::binomial(link = task), soft = key == "soft"),
    hard_direct = sylvanix_fit(stats::binomial(link = task),
                               control = sylvanix::sylvanix_control(augment = FALSE)),
    multinomial = sylvanix_fit(sylvanix::multinomial()),
    mnp = sylvanix_fit(sylvanix::multinomial_probit(num_sims = 200)),
    dbarts = dbarts::bart(X, y - 1, ntree = num_trees, nskip = warmup, ndpost = draws,
                          nchain = 1L, nthread = 1L, keeptrees = TRUE, verbose = FALSE,
                          seed = seed),
    pbart = , lbart = {
      set.seed(seed)
      fit <- if (key == "pbart") BART::pbart else BART::lbart
      fit(X, y - 1, ntree = num_trees, nskip = warmup, ndpost = draws, printevery = 1e9L)
    },
    mbart = {
      set.seed(seed)
      BART::mbart(X, y, ntree = num_trees, nskip = warmup, ndpost = draws, keepevery = 1L,
                  printevery = 1e9L, mc.cores = 1L)
    })
}

# Posterior draws of the class probabilities at the test rows: a list with
# one draws x rows matrix per class.
class_prob_draws <- function(fit) {
  switch(key,
    hard = , soft = , hard_direct = {
      p1 <- posterior_epred(fit, newdata = as.data.frame(Xt))
      list(1 - p1, p1)
    },
    multinomial = , mnp = {
      a <- posterior_epred(fit, newdata = as.data.frame(Xt))
      lapply(seq_len(dim(a)[3]), function(j) a[, , j])
    },
    dbarts = {
      p1 <- stats::pnorm(predict(fit, Xt, type = "bart"))
      list(1 - p1, p1)
    },
    pbart = , lbart = {
      p1 <- predict(fit, Xt)$prob.test
      list(1 - p1, p1)
    },
    mbart = {
      pr <- predict(fit, Xt)$prob.test  # columns (row - 1) * K + class
      K <- fit$K
      lapply(seq_len(K), function(j) pr[, (seq_len(n_test) - 1) * K + j, drop = FALSE])
    })
}

# Log loss of the posterior mean probabilities of the observed classes.
log_loss <- function(probs, rows = NULL) {
  m <- sapply(probs, function(pj) colMeans(if (is.null(rows)) pj else pj[rows, , drop = FALSE]))
  observed <- pmin(pmax(m[cbind(seq_len(n_test), yt)], 1e-12), 1)
  -mean(log(observed))
}

utils::capture.output(r <- timed(fit_classifier()))
fit <- r$value
result <- list(cpu = r$cpu, elapsed = r$elapsed)

if (draws >= 20) {
  utils::capture.output(probs <- class_prob_draws(fit))
  D <- nrow(probs[[1]])
  mean_probs <- sapply(probs, colMeans)
  true_probs <- truth(Xt)
  # Monte Carlo error: the log loss of 10 consecutive batches of draws
  batches <- split(seq_len(D), cut(seq_len(D), 10, labels = FALSE))
  batch_ll <- vapply(batches, function(rows) log_loss(probs, rows), 0)
  onehot <- outer(yt, seq_len(ncol(mean_probs)), `==`)
  result <- c(result, list(
    logloss = log_loss(probs),
    logloss_se = stats::sd(batch_ll) / sqrt(length(batch_ll)),
    oracle_logloss = -mean(log(true_probs[cbind(seq_len(n_test), yt)])),
    # the usual binary Brier score is half the sum over both classes
    brier = mean(rowSums((mean_probs - onehot)^2)) / (if (binary) 2 else 1),
    prob_rmse = sqrt(mean((mean_probs - true_probs)^2)),
    augmented = if (pkg == "sylvanix") isTRUE(fit$chains[[1]]$augmented) else NA))
}
saveRDS(result, outfile)
