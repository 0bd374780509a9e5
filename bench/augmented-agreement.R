# Longer validation of the augmented families (the test suite runs a short
# version): for every augmented variant, fits with and without augmentation
# of the same data, compared functional by functional within Monte Carlo
# error; and for the multinomial probit, which has no direct counterpart,
# recovery of the class probabilities and calibration on held-out data
# simulated from the model. Results in bench/results/augmented-agreement.md.
# Run with `bash bench/run.sh augmented-agreement` after `make install`
# (about 15 minutes).

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "report.R"))
root <- dirname(here)
suppressPackageStartupMessages(library(sylvanix))
for (f in c("helper-fit.R", "helper-families-fit.R", "helper-augmented.R")) {
  source(file.path(root, "tests", "testthat", f))
}

fit_case <- function(cs, augment, draws) {
  ctl <- fit_control(K = cs$K, num_trees = rep(50L, cs$K), num_burn = 500L, num_draws = draws,
                     sigma_mu = rep(1.5 / sqrt(50), cs$K), augment = augment)
  t <- system.time(fit <- call_fit(cs$X, cs$y, ctl, family = cs$family, link = cs$link,
                                   spec = cs$spec, w = cs$w,
                                   offset = matrix(if (is.null(cs$offset)) 0 else cs$offset,
                                                   cs$K, length(cs$y))))
  fit$cpu <- cpu_seconds(t)
  fit
}

n <- 300L
m <- 100L
draws <- 5000L
rows <- list()
cases <- augmented_fit_cases(n, m, seed = 2024)
for (variant in names(cases)) {
  cs <- cases[[variant]]
  direct <- fit_case(cs, character(), draws)
  aug <- fit_case(cs, cs$family, draws)
  z <- list()
  for (k in seq_len(cs$K)) {
    z[[sprintf("predictor %d mean", k)]] <- posterior_z(direct$eta[[k]], aug$eta[[k]])
    z[[sprintf("predictor %d second moment", k)]] <- posterior_z(direct$eta[[k]]^2, aug$eta[[k]]^2)
  }
  if (!is.null(direct$aux)) z$auxiliary <- posterior_z(direct$aux, aug$aux)
  # held-out trials would need their own weights
  if (!(cs$family == "binomial" && cs$link == "logit")) {
    dens <- list(heldout_density(cs, direct), heldout_density(cs, aug))
    z$`held-out density` <- posterior_z(dens[[1]], dens[[2]])
    lpd <- vapply(dens, function(dd) sum(log(colMeans(dd))), 0)
  } else {
    lpd <- c(NA, NA)
  }
  for (nm in names(z)) {
    rows[[length(rows) + 1L]] <- data.frame(
      variant = variant, functional = nm, columns = length(z[[nm]]),
      `max abs z` = fmt(max(abs(z[[nm]]))),
      bound = fmt(stats::qt(1 - 1e-3 / (2 * length(z[[nm]])), 19)),
      `mean z^2` = fmt(mean(z[[nm]]^2)),
      `held-out lpd direct / augmented` = if (nm == names(z)[1]) sprintf("%s / %s", fmt(lpd[1], 5), fmt(lpd[2], 5)) else "",
      `CPU s direct / augmented` = if (nm == names(z)[1]) sprintf("%s / %s", fmt(direct$cpu), fmt(aug$cpu)) else "",
      check.names = FALSE)
  }
  cat(variant, "done\n")
}
agreement <- do.call(rbind, rows)

# --- multinomial probit: recovery and calibration -------------------------------

Sigma <- matrix(c(1.4, 0.7, 0.7, 0.6), 2)
L <- t(chol(Sigma))
set.seed(77)
n_mnp <- 1000L
n_test <- 3000L
X <- matrix(stats::runif((n_mnp + n_test) * 2), ncol = 2)
P <- mnp_class_probs(cbind(1.2 * sin(2 * pi * X[, 1]), 1.5 * (2 * X[, 2] - 1)), L)
cls <- 1 + rowSums(stats::runif(nrow(P)) > t(apply(P, 1, cumsum)))
d <- data.frame(x1 = X[, 1], x2 = X[, 2], y = factor(c("a", "b", "c")[cls]))
train <- seq_len(n_mnp)
t_mnp <- system.time(fit <- sylvanix(y ~ x1 + x2, d[train, ], family = multinomial_probit(num_sims = 500),
                                     chains = 2, warmup = 1000, draws = 2000, seed = 3, refresh = 0))
est <- fitted(fit, newdata = d[-train, ], ndraws = 500)[, "Estimate", ]
truth_test <- P[-train, ]
observed <- outer(cls[-train], 1:3, `==`)
bins <- cut(as.vector(est), seq(0, 1, by = 0.1), include.lowest = TRUE)
calib <- data.frame(bin = levels(bins),
                    rows = as.vector(table(bins)),
                    predicted = tapply(as.vector(est), bins, mean),
                    observed = tapply(as.vector(observed), bins, mean),
                    true = tapply(as.vector(truth_test), bins, mean))
calib$se <- sqrt(calib$predicted * (1 - calib$predicted) / calib$rows)
calib$z <- (calib$observed - calib$predicted) / calib$se
sigma_summary <- summary(fit)$parameters[c("sigma11", "sigma21", "sigma22"), ]

report <- c("# Augmented families: agreement with the direct families", "",
            machine_lines("sylvanix"), "",
            sprintf("Each variant: n = %d training and %d held-out rows simulated from the model (the", n, m),
            "cases of tests/testthat/test-families-augmented-fit.R), 50 trees per predictor, 500 warm-up and",
            sprintf("%d kept sweeps, fitted with and without augmentation from the same seed. Per", draws),
            "functional (the posterior mean and second moment of every predictor at every row, the",
            "auxiliary parameters, the density of every held-out row), z = difference of the two",
            "posterior means over its Monte Carlo standard error (20 batch means per chain);",
            "'bound' is the Bonferroni t(19) bound for a false-alarm probability of 1e-3 over the",
            "columns, as in the tests. Without a difference mean z^2 is about 1 (a little more,",
            "as 20 batches underestimate the error of slowly mixing chains). The held-out log",
            "predictive density (sum over held-out rows of the log of the posterior mean density)",
            "is given for both fits.", "",
            md_table(agreement), "",
            "## Multinomial probit", "",
            sprintf("Three classes, utilities (1.2 sin(2 pi x1), 1.5 (2 x2 - 1)) with error covariance"),
            "Sigma = (1.4, 0.7; 0.7, 0.6) (trace 2, as the model scales it); n = 1,000 training rows,",
            sprintf("%d held-out rows; 2 chains x (1,000 warm-up + 2,000 kept) sweeps, %.0f CPU s.",
                    n_test, cpu_seconds(t_mnp)),
            sprintf("Held-out class probabilities: correlation with the truth %s, RMSE %s (the",
                    fmt(stats::cor(as.vector(est), as.vector(truth_test)), 4),
                    fmt(sqrt(mean((est - truth_test)^2)), 3)),
            sprintf("true probabilities' log loss %s, the fit's %s).",
                    fmt(-mean(log(truth_test[observed])), 4), fmt(-mean(log(est[observed])), 4)),
            "", "Calibration: predicted probabilities of every class at every held-out row in bins",
            "of 0.1, against the observed frequency (z: difference over its binomial standard",
            "error) and the mean true probability:", "",
            md_table(data.frame(bin = calib$bin, rows = calib$rows, predicted = fmt(calib$predicted),
                                observed = fmt(calib$observed), z = fmt(calib$z, 2),
                                true = fmt(calib$true))), "",
            "The error covariance (posterior mean, sd, 95% interval, R-hat, bulk ESS):", "",
            md_table(cbind(parameter = rownames(sigma_summary),
                           as.data.frame(lapply(sigma_summary, fmt)))), "")
cat(report, sep = "\n")
writeLines(report, file.path(here, "results", "augmented-agreement.md"))
