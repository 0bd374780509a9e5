# dpm_aft() against aft("lognormal") on simulated censored survival times
# with normal and with skewed (centred log-normal) log-time errors: coverage
# of the 90% credible intervals of S(t | x) at fixed points and times, their
# absolute error, and the posterior error density against the true one
# (integrated absolute error). The data come from survival-sim.R (about a
# third of the times censored). Replications run one after another and the
# table is rewritten after each, so a run cut short still gives one.
# Run after `make install`:
#   R_LIBS=lib Rscript bench/dpm-aft.R [reps=8] [n=500] [warmup=500] [draws=2500]
# Results: bench/results/dpm-aft.md.

suppressPackageStartupMessages(library(sylvanix))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
arg <- function(name, default) {
  hit <- grep(paste0("^", name, "="), commandArgs(TRUE), value = TRUE)
  if (length(hit)) as.numeric(sub(".*=", "", hit[1])) else default
}
reps <- arg("reps", 8)
n <- arg("n", 500)
warmup <- arg("warmup", 500)
draws <- arg("draws", 2500)
num_trees <- 200L

source(file.path(here, "survival-sim.R"))
source(file.path(here, "report.R"))
source(file.path(here, "dpm-errors.R"))
laws$skewed <- errors$skewed
laws$lognormal$dens <- stats::dnorm
scenarios <- c("lognormal", "skewed")
families <- list(lognormal = function() aft("lognormal"), dpm_aft = function() dpm_aft())

grid <- seq(-4, 5, length.out = 901)
one_fit <- function(model, method, d, seed) {
  cpu <- system.time(
    fit <- sylvanix(Surv(time, status) ~ x1 + x2 + x3, data = d, family = families[[method]](),
                    num_trees = num_trees, chains = 1, warmup = warmup, draws = draws,
                    seed = seed, refresh = 0)
  )[["user.self"]]
  times <- eval_times(model)
  covered <- abs_err <- NULL
  for (j in seq_len(nrow(points))) {
    s <- predict(fit, points[j, ], type = "survival", times = times[[j]], summary = FALSE)
    s <- matrix(s, dim(s)[1])
    truth <- true_survival(model, points[j, ], times[[j]])
    lo <- apply(s, 2, stats::quantile, 0.05)
    hi <- apply(s, 2, stats::quantile, 0.95)
    covered <- c(covered, lo <= truth & truth <= hi)
    abs_err <- c(abs_err, abs(colMeans(s) - truth))
  }
  # The true law of the log-time error is sigma_true * eps; the fitted
  # density is that of log T less the predictor, whose intercept holds the
  # 2 of the simulation.
  dens <- error_density(fit, grid = grid)$estimate
  truth <- laws[[model]]$dens(grid / sigma_true) / sigma_true
  data.frame(errors = model, method = method, censored = mean(d$status == 0),
             coverage = mean(covered), abs_error = mean(abs_err),
             iae = sum(abs(dens - truth)) * diff(grid[1:2]), cpu = cpu,
             clusters = if (method == "dpm_aft") mean(sylvanix:::aux_draws(fit)[, "clusters"]) else 1)
}

header <- machine_lines("sylvanix")
start <- proc.time()
rows <- list()
for (r in seq_len(reps)) {
  for (model in scenarios) {
    d <- simulate(model, n, 2000 * r + nchar(model))
    for (method in names(families)) rows[[length(rows) + 1]] <- one_fit(model, method, d, r)
  }
  res <- do.call(rbind, rows)
  tab <- do.call(rbind, lapply(split(res, list(res$method, res$errors)), function(s) {
    data.frame(errors = s$errors[1], method = s$method[1], reps = nrow(s),
               censored = fmt(mean(s$censored), 2), coverage90 = mean_se(s$coverage),
               abs_error = mean_se(s$abs_error), iae = mean_se(s$iae),
               clusters = fmt(mean(s$clusters), 2), cpu = fmt(mean(s$cpu)))
  }))
  lines_out <- c(
    "# Censored survival times: dpm_aft() against aft(\"lognormal\")",
    "",
    header,
    "",
    sprintf(paste("n = %d, %d trees, one chain of %d warm-up and %d kept sweeps per fit;",
                  "%d of %d planned replications ran. Truth as in survival-sim.R: log T = 2 + f(x) +",
                  "%.1f eps, with eps standard normal (errors \"lognormal\": log-normal times) or skewed",
                  "(a centred log-normal, sd 1)."),
            n, num_trees, warmup, draws, r, reps, sigma_true),
    "",
    paste("Means over replications, standard errors in brackets. coverage90: share of the 90%",
          "credible intervals of S(t | x) that hold the truth, at three points x and the times",
          "where the true S is 0.8, 0.5 and 0.2 (9 per replication); abs_error: posterior mean",
          "of S minus the truth, in absolute value; iae: integrated absolute error of the",
          "posterior mean log-time error density; cpu: seconds per fit."),
    "",
    md_table(tab[order(tab$errors, tab$method), ]),
    "",
    sprintf("Wall time %.0f s.", (proc.time() - start)[["elapsed"]]))
  writeLines(lines_out, file.path(here, "results", "dpm-aft.md"))
  message(sprintf("replication %d done (%.0f s)", r, (proc.time() - start)[["elapsed"]]))
}
cat(lines_out, sep = "\n")
