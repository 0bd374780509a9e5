# Longer statistical validation of families and links written in R, beyond
# what the test suite can afford:
#   1. a custom Gaussian family (log density in R, log sigma as auxiliary
#      parameter with the built-in half-Cauchy prior) against the built-in
#      Gaussian family: posterior means of the mean at 10 rows and of sigma,
#      z-scores from batch-means standard errors of two long chains;
#   2. a probit link written in R around the logit binomial family against
#      the built-in probit link, the same way;
#   3. a custom negative binomial family: coverage of the 90% interval of its
#      auxiliary parameter (log size) over 20 simulated data sets;
#   4. R errors inside user functions: 300 fits aborted by an error in the
#      log density, the derivatives or the link, and the resident memory
#      before and after (a leak of the fit's native state would grow it by
#      megabytes).
#
#   R_LIBS=lib Rscript tools/validate-custom.R        # about 10 minutes
# Uses the raw fit routine with the test suite's helpers.

if (dir.exists("lib")) .libPaths(c(normalizePath("lib"), .libPaths()))
suppressPackageStartupMessages(library(sylvanix))
source("tests/testthat/helper-fit.R")

custom_spec <- function(logdens, derivatives = NULL, A = 0L) {
  list(num_aux = A, aux_names = if (A > 0) paste0("a", seq_len(A)), name = "validation",
       derivatives = derivatives, logdens = logdens, num_predictors = 1L)
}

z_scores <- function(a, b, batches = 50) {
  se <- sqrt(apply(a, 2, batch_se, batches = batches)^2 + apply(b, 2, batch_se, batches = batches)^2)
  (colMeans(a) - colMeans(b)) / se
}

report <- function(title, z) {
  cat("\n", title, "\n", sep = "")
  print(round(z, 2))
  cat(sprintf("max |z| = %.2f over %d quantities (|z| > 3.5 would be a failure)\n",
              max(abs(z)), length(z)))
}

# ---- 1. custom Gaussian against the built-in family -----------------------
set.seed(101)
n <- 200
X <- matrix(runif(n * 3), n, 3)
y <- sin(2 * pi * X[, 1]) + X[, 2] + rnorm(n, 0, 0.5)
sigma_hat <- sd(y)
ld <- function(y, eta, aux) {
  prior <- dcauchy(exp(aux[1]), 0, sigma_hat, log = TRUE) + log(2) + aux[1]
  dnorm(y, eta[, 1], exp(aux[1]), log = TRUE) + prior / n
}
dv <- function(y, eta, k, aux) {
  list(score = (y - eta[, 1]) / exp(2 * aux[1]), info = rep(exp(-2 * aux[1]), length(y)))
}
s <- 0.5 / sqrt(20)
draws <- 10000L
builtin <- call_fit(X, y, spec = list(sigma_hat = sigma_hat),
                    control = fit_control(num_trees = 20L, num_burn = 500L, num_draws = draws,
                                          sigma_mu = s),
                    offset = matrix(mean(y), 1, n))
custom <- call_fit(X, y, family = "custom", spec = custom_spec(ld, dv, A = 1L),
                   control = fit_control(K = 2, num_trees = c(20L, 1L), num_burn = 500L,
                                         num_draws = draws, sigma_mu = c(s, 10)),
                   offset = rbind(rep(mean(y), n), log(sigma_hat)))
rows <- round(seq(1, n, length.out = 10))
report("1. custom Gaussian against built-in: mean at 10 rows, then sigma",
       z_scores(cbind(builtin$eta[[1]][, rows], sigma = builtin$aux[, 1]),
                cbind(custom$eta[[1]][, rows], sigma = exp(custom$aux[, 1]))))

# ---- 2. probit link in R against the built-in probit ----------------------
set.seed(102)
yb <- rbinom(n, 1, pnorm(sin(2 * pi * X[, 1])))
ctl <- fit_control(num_trees = 20L, num_burn = 500L, num_draws = draws,
                   sigma_mu = 1.5 / sqrt(20))
start <- matrix(qnorm(mean(yb)), 1, n)
probit <- call_fit(X, yb, control = ctl, family = "binomial", link = "probit", spec = list(),
                   offset = start)
linked <- call_fit(X, yb, control = ctl, family = "binomial", link = "logit",
                   spec = list(link_theta = function(e) qlogis(pnorm(e))), offset = start)
report("2. probit link in R (numeric slope) against the built-in probit: eta at 10 rows",
       z_scores(probit$eta[[1]][, rows], linked$eta[[1]][, rows]))

# ---- 3. coverage of a custom family's auxiliary parameter -----------------
nb <- function(y, eta, aux) dnbinom(y, size = exp(aux[1]), mu = exp(eta[, 1]), log = TRUE)
covered <- 0
sets <- 20
for (s in seq_len(sets)) {
  set.seed(200 + s)
  mu <- exp(1 + 0.8 * sin(2 * pi * X[, 1]))
  yc <- rnbinom(n, size = 3, mu = mu)
  fit <- call_fit(X, yc, family = "custom", spec = custom_spec(nb, A = 1L),
                  control = fit_control(K = 2, num_trees = c(20L, 1L), num_burn = 300L,
                                        num_draws = 600L, sigma_mu = c(0.1, 2)),
                  offset = rbind(rep(log(mean(yc)), n), 0))
  q <- quantile(fit$aux[, 1], c(0.05, 0.95))
  covered <- covered + (log(3) >= q[1] && log(3) <= q[2])
}
cat(sprintf("\n3. log size of a custom negative binomial: truth inside the 90%% interval in %d of %d data sets\n",
            covered, sets))

# ---- 4. memory across fits aborted by R errors -----------------------------
rss_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS", status, value = TRUE))) / 1024
}
failing <- function(after) {
  calls <- 0
  function(y, eta) {
    calls <<- calls + 1
    if (calls > after) stop("planned failure")
    dnorm(y, eta[, 1], log = TRUE)
  }
}
abort_once <- function(i) {
  spec <- switch(i %% 3 + 1,
    custom_spec(failing(20 + i %% 7)),
    custom_spec(function(y, eta) dnorm(y, eta[, 1], log = TRUE),
                function(y, eta, k) stop("planned failure")),
    list(sigma_hat = 1, link_theta = function(e) if (length(e) < n) stop("planned failure") else e))
  family <- if (i %% 3 == 2) "gaussian" else "custom"
  res <- tryCatch(call_fit(X, y, family = family, spec = spec,
                           control = fit_control(num_trees = 20L, num_burn = 20L, num_draws = 20L),
                           offset = matrix(mean(y), 1, n)),
                  error = conditionMessage)
  stopifnot(identical(res, "planned failure"))
}
for (i in 1:30) abort_once(i)  # warm the allocator up
invisible(gc())
before <- rss_mb()
for (i in 1:300) abort_once(i)
invisible(gc())
after <- rss_mb()
cat(sprintf("\n4. resident memory around 300 aborted fits: %.1f MB before, %.1f MB after (%+.1f MB)\n",
            before, after, after - before))
