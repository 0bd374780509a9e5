# The Dirichlet-process mixture error family against the Gaussian family on
# simulated data with Gaussian, skewed (centred log-normal) and bimodal
# errors: the posterior error density against the truth (integrated absolute
# error), the coverage of 90% predictive intervals at new rows, the RMSE of
# f at new rows, and CPU time. Every fit runs in its own Rscript process
# (this script calls itself with `child`). Run through `make bench` or
# `bash bench/run.sh dpm` after `make install`.
#
# Environment:
#   SYLVANIX_BENCH_QUICK=1   n = 500 only, two replications, short chains
#   SYLVANIX_BENCH_REPS      replications per scenario at n = 500 (default 12)
#   SYLVANIX_BENCH_REPS_LARGE  replications at n = 2000 (default 8)
#   SYLVANIX_BENCH_SIZES     comma-separated training sizes (default 500,2000)
#   SYLVANIX_BENCH_WARMUP, SYLVANIX_BENCH_DRAWS  sweeps (default 500 and 2500)
#
# Replications run in rounds (replication 1 of every row, then 2, ...) and the
# table is rewritten after each round, so a run cut short still gives a
# balanced table. The kept draws matter more than the warm-up here: dpm's
# posterior of f is narrow, and with 500 kept draws its 90% intervals of f
# covered about 0.75 where 2,500 covered about 0.9 on the same data.
#   SYLVANIX_BENCH_DPM_PICK  comma-separated names of the candidate priors to run
#   SYLVANIX_BENCH_DPM_PRIORS=1  compare candidate priors of the cluster
#                            parameters (`priors` below) instead of the
#                            default; results in results/dpm-priors.md

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
args <- commandArgs(trailingOnly = TRUE)
quick <- Sys.getenv("SYLVANIX_BENCH_QUICK") == "1"
num_trees <- 200L
warmup <- as.integer(Sys.getenv("SYLVANIX_BENCH_WARMUP", if (quick) "300" else "500"))
draws <- as.integer(Sys.getenv("SYLVANIX_BENCH_DRAWS", if (quick) "300" else "2500"))
n_test <- 1000L
compare_priors <- Sys.getenv("SYLVANIX_BENCH_DPM_PRIORS") == "1"

# Candidate priors of the cluster parameters, given s, the residual standard
# deviation of a linear fit (the noise guess of the default): the variance
# v ~ nu lambda / chisq(nu) with lambda set by a quantile of sqrt(v).
lambda_at <- function(sd, nu, prob) sd^2 * stats::qchisq(1 - prob, nu) / nu
priors <- list(
  median_half_nu10 = function(s) dpm(nu = 10, lambda = lambda_at(s / 2, 10, 0.5), kappa0 = 0.25),
  q90_nu3 = function(s) dpm(nu = 3, lambda = lambda_at(s, 3, 0.9), kappa0 = 0.25),
  q90_two_thirds_nu3 = function(s) dpm(nu = 3, lambda = lambda_at(2 * s / 3, 3, 0.9), kappa0 = 0.25),
  q90_half_nu3 = function(s) dpm(nu = 3, lambda = lambda_at(s / 2, 3, 0.9), kappa0 = 0.25)
)
if (compare_priors && nzchar(Sys.getenv("SYLVANIX_BENCH_DPM_PICK"))) {
  priors <- priors[strsplit(Sys.getenv("SYLVANIX_BENCH_DPM_PICK"), ",")[[1]]]
}
fit_methods <- c("gaussian", if (compare_priors) names(priors) else "dpm")

friedman <- function(X) {
  10 * sin(pi * X[, 1] * X[, 2]) + 20 * (X[, 3] - 0.5)^2 + 10 * X[, 4] + 5 * X[, 5]
}

source(file.path(here, "dpm-errors.R"))

simulate <- function(scenario, n, seed) {
  set.seed(seed)
  X <- matrix(stats::runif((n + n_test) * 10), n + n_test, 10)
  colnames(X) <- paste0("x", 1:10)
  f <- friedman(X)
  y <- f + errors[[scenario]]$rand(n + n_test)
  train <- seq_len(n)
  list(train = data.frame(y = y[train], X[train, ]),
       test = data.frame(y = y[-train], X[-train, ]), f_test = f[-train])
}

run_child <- function(scenario, method, n, rep, out) {
  suppressPackageStartupMessages(library(sylvanix))
  d <- simulate(scenario, n, 100 * rep + n)
  s <- summary(stats::lm(y ~ ., d$train))$sigma
  family <- switch(method, gaussian = stats::gaussian(), dpm = dpm(), priors[[method]](s))
  t0 <- proc.time()
  fit <- sylvanix(stats::as.formula("y ~ .", env = globalenv()), data = d$train, family = family,
                  num_trees = num_trees, chains = 1, warmup = warmup, draws = draws,
                  seed = rep, refresh = 0)
  t1 <- proc.time() - t0
  f_draws <- fitted(fit, d$test, summary = FALSE)
  mu <- colMeans(f_draws)
  set.seed(rep)
  yrep <- posterior_predict(fit, d$test)
  q <- function(m, p) apply(m, 2, stats::quantile, p)
  lo <- q(yrep, 0.05)
  hi <- q(yrep, 0.95)
  # Coverage split into its parts: of f by its 90% credible interval, and of
  # y by the predictive error law alone placed around the true f.
  e <- as.vector(yrep - f_draws)
  e_lo <- stats::quantile(e, 0.05)
  e_hi <- stats::quantile(e, 0.95)
  f_cover <- mean(d$f_test >= q(f_draws, 0.05) & d$f_test <= q(f_draws, 0.95))
  law_cover <- mean(d$test$y - d$f_test >= e_lo & d$test$y - d$f_test <= e_hi)
  grid <- seq(-5, 7, length.out = 1201)
  dens <- error_density(fit, grid = grid)$estimate
  iae <- sum(abs(dens - errors[[scenario]]$dens(grid))) * diff(grid[1:2])
  saveRDS(list(scenario = scenario, method = method, n = n, rep = rep,
               rmse = sqrt(mean((mu - d$f_test)^2)),
               coverage = mean(d$test$y >= lo & d$test$y <= hi), width = mean(hi - lo),
               below = mean(d$test$y < lo), above = mean(d$test$y > hi),
               f_cover = f_cover, law_cover = law_cover,
               iae = iae, cpu = t1[["user.self"]] + t1[["sys.self"]],
               clusters = if (method == "gaussian") 1 else mean(sylvanix:::aux_draws(fit)[, "clusters"]),
               density = dens, grid = grid), out)
}

if (length(args) && args[1] == "child") {
  run_child(args[2], args[3], as.integer(args[4]), as.integer(args[5]), args[6])
  quit(save = "no")
}

source(file.path(here, "report.R"))
reps_small <- as.integer(Sys.getenv("SYLVANIX_BENCH_REPS", if (quick) "2" else "12"))
reps_large <- as.integer(Sys.getenv("SYLVANIX_BENCH_REPS_LARGE", "8"))
sizes <- if (quick) 500L else c(500L, 2000L)
if (nzchar(Sys.getenv("SYLVANIX_BENCH_SIZES"))) {
  sizes <- as.integer(strsplit(Sys.getenv("SYLVANIX_BENCH_SIZES"), ",")[[1]])
}
reps_at <- function(n) if (n > 500L) reps_large else reps_small
stem <- if (compare_priors) "dpm-priors" else "dpm"
out_file <- file.path(here, "results", if (quick) paste0(stem, "-quick.tmp") else paste0(stem, ".md"))
log_file <- file.path(here, "results", "dpm-log.tmp")
dir.create(dirname(out_file), showWarnings = FALSE, recursive = TRUE)
unlink(log_file)
header <- machine_lines("sylvanix")
start <- proc.time()

# One row per (n, errors, method): means over replications with their
# standard errors; rmse_diff is paired with the gaussian family's fit of the
# same data.
summarise <- function(results) {
  tab <- do.call(rbind, lapply(results, function(r) {
    as.data.frame(r[c("scenario", "method", "n", "rep", "rmse", "coverage", "below", "above",
                      "f_cover", "law_cover", "width", "iae", "cpu", "clusters")])
  }))
  rows <- list()
  for (n in sizes) for (scenario in names(errors)) for (method in fit_methods) {
    s <- tab[tab$n == n & tab$scenario == scenario, ]
    g <- s[s$method == "gaussian", ]
    m <- s[s$method == method, ]
    if (!nrow(m)) next
    both <- intersect(g$rep, m$rep)
    diff <- m$rmse[match(both, m$rep)] - g$rmse[match(both, g$rep)]
    rows[[length(rows) + 1]] <- data.frame(
      n = n, errors = scenario, method = method, reps = nrow(m), rmse = fmt(mean(m$rmse)),
      rmse_diff = if (method == "gaussian") "" else mean_se(diff),
      coverage90 = mean_se(m$coverage),
      tails = sprintf("%s / %s", fmt(mean(m$below)), fmt(mean(m$above))),
      law_coverage90 = mean_se(m$law_cover),
      f_coverage90 = mean_se(m$f_cover), width = fmt(mean(m$width)), iae = mean_se(m$iae),
      clusters = fmt(mean(m$clusters), 2), cpu = fmt(mean(m$cpu)))
  }
  do.call(rbind, rows)
}

# Figure: the error densities of the first replication at the largest n.
plot_densities <- function(results) {
  # a quick run leaves the figure of a full run alone
  figure <- paste0(stem, if (quick) "-density-quick.tmp" else "-density.png")
  png(file.path(here, "results", figure), width = 1200, height = 420, res = 110)
  on.exit(dev.off())
  par(mfrow = c(1, 3), mar = c(4, 4, 2.5, 1))
  for (scenario in names(errors)) {
    pick <- function(method) {
      Filter(function(r) r$scenario == scenario && r$method == method && r$n == max(sizes) &&
               r$rep == 1, results)
    }
    g <- pick("gaussian")
    m <- pick(fit_methods[length(fit_methods)])
    if (!length(g) || !length(m)) next
    g <- g[[1]]
    m <- m[[1]]
    keep <- g$grid >= -3.5 & g$grid <= 4.5
    truth <- errors[[scenario]]$dens(g$grid)
    plot(g$grid[keep], truth[keep], type = "l", lty = 2, lwd = 1.5, xlab = "Error", ylab = "Density",
         ylim = c(0, max(truth, m$density, g$density)), main = paste(scenario, "errors, n =", max(sizes)))
    lines(g$grid[keep], g$density[keep], col = "#d95f02", lwd = 2)
    lines(m$grid[keep], m$density[keep], col = "#1b9e77", lwd = 2)
    legend("topright", bty = "n", lty = c(2, 1, 1), lwd = c(1.5, 2, 2),
           col = c("black", "#d95f02", "#1b9e77"),
           legend = c("truth", "gaussian()", fit_methods[length(fit_methods)]))
  }
}

write_report <- function(results, rounds) {
  priors_note <- if (compare_priors) {
    c("", "Candidate priors of the cluster parameters, with s the residual sd of a linear fit:",
      "median_half_nu10: v ~ 10 lambda / chisq(10), median of sqrt(v) at s / 2;",
      "q90_nu3: v ~ 3 lambda / chisq(3), P(sqrt(v) < s) = 0.9 (the Gaussian family's sigma prior);",
      "q90_two_thirds_nu3: the same with P(sqrt(v) < 2 s / 3) = 0.9;",
      "q90_half_nu3: the same with P(sqrt(v) < s / 2) = 0.9. All with kappa0 = 1/4.")
  }
  planned <- max(vapply(sizes, reps_at, 0L))
  lines_out <- c(
    if (compare_priors) "# Mixture errors: candidate priors of dpm() against gaussian()"
    else "# Mixture errors: dpm() against gaussian()",
    "",
    header,
    "",
    sprintf(paste("Friedman's function (p = 10), errors with mean 0 and sd 1, %d trees, one chain of",
                  "%d warm-up and %d kept sweeps per fit, %d new rows per replication; every fit in",
                  "its own process. Planned replications: %s (n = %s); %s."),
            num_trees, warmup, draws, n_test, paste(vapply(sizes, reps_at, 0L), collapse = ", "),
            paste(sizes, collapse = ", "),
            if (rounds < planned) sprintf("the run stopped after round %d of %d", rounds, planned)
            else "all ran"),
    priors_note,
    "",
    paste("Means over replications, with standard errors in brackets. rmse: RMSE of the posterior",
          "mean of f at the new rows; rmse_diff: minus the gaussian family's, paired over",
          "replications. coverage90: share of new responses inside the 90% posterior predictive",
          "interval; tails: shares below and above it (0.05 each when calibrated);",
          "law_coverage90: the same with the predictive error law placed around the true f (the",
          "error law's own calibration); f_coverage90: share of the true f inside its",
          "90% credible interval. width: mean width of the predictive interval. iae: integrated",
          "absolute error of the posterior mean error density against the true one (0 to 2).",
          "clusters: mean occupied clusters. cpu: seconds per fit."),
    "",
    md_table(summarise(results)),
    "",
    sprintf("Error densities, first replication at the largest n: `%s-density.png`.", stem),
    sprintf("Wall time %.0f s.", (proc.time() - start)[["elapsed"]])
  )
  writeLines(lines_out, out_file)
  lines_out
}

results <- list()
for (rep in seq_len(max(vapply(sizes, reps_at, 0L)))) {
  for (n in sizes[vapply(sizes, reps_at, 0L) >= rep]) for (scenario in names(errors)) {
    for (method in fit_methods) {
      out <- tempfile(fileext = ".rds")
      log <- paste0(out, ".log")
      status <- system2("Rscript", c(file.path(here, "dpm.R"), "child", scenario, method, n, rep, out),
                        stdout = log, stderr = log)
      cat(sprintf("== %s %s n %d rep %d\n", scenario, method, n, rep), readLines(log),
          sep = "\n", file = log_file, append = TRUE)
      if (status != 0 || !file.exists(out)) {
        message("Failed: ", scenario, " ", method, " n ", n, " rep ", rep, " (see ", log_file, ")")
        next
      }
      results[[length(results) + 1]] <- readRDS(out)
    }
    message(sprintf("%s n %d rep %d done (%.0f s)", scenario, n, rep, (proc.time() - start)[["elapsed"]]))
  }
  saveRDS(results, file.path(here, "results", paste0(stem, if (quick) "-quick-raw.tmp" else "-raw.tmp")))
  lines_out <- write_report(results, rep)
  plot_densities(results)
}
cat(lines_out, sep = "\n")
