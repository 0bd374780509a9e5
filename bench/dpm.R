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
#   SYLVANIX_BENCH_REPS      replications per scenario and n (default 3)

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
args <- commandArgs(trailingOnly = TRUE)
quick <- Sys.getenv("SYLVANIX_BENCH_QUICK") == "1"
num_trees <- 200L
warmup <- if (quick) 300L else 1000L
draws <- if (quick) 300L else 1000L
n_test <- 1000L

friedman <- function(X) {
  10 * sin(pi * X[, 1] * X[, 2]) + 20 * (X[, 3] - 0.5)^2 + 10 * X[, 4] + 5 * X[, 5]
}

# Errors with mean 0 and standard deviation 1, with their densities.
errors <- list(
  gaussian = list(rand = stats::rnorm, dens = stats::dnorm),
  skewed = list(
    rand = function(k) (exp(0.8 * stats::rnorm(k)) - exp(0.32)) / sqrt((exp(0.64) - 1) * exp(0.64)),
    dens = function(e) {
      s <- sqrt((exp(0.64) - 1) * exp(0.64))
      stats::dlnorm(e * s + exp(0.32), 0, 0.8) * s
    }),
  bimodal = list(
    # 0.7 N(-0.6, 0.5^2) + 0.3 N(1.4, 0.5^2): mean 0, variance 1.09
    rand = function(k) {
      z <- stats::runif(k) < 0.7
      (ifelse(z, stats::rnorm(k, -0.6, 0.5), stats::rnorm(k, 1.4, 0.5))) / sqrt(1.09)
    },
    dens = function(e) {
      s <- sqrt(1.09)
      (0.7 * stats::dnorm(e * s, -0.6, 0.5) + 0.3 * stats::dnorm(e * s, 1.4, 0.5)) * s
    })
)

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
  t0 <- proc.time()
  fit <- sylvanix(stats::as.formula("y ~ .", env = globalenv()), data = d$train,
                  family = if (method == "dpm") dpm() else stats::gaussian(),
                  num_trees = num_trees, chains = 1, warmup = warmup, draws = draws,
                  seed = rep, refresh = 0)
  t1 <- proc.time() - t0
  mu <- colMeans(fitted(fit, d$test, summary = FALSE))
  set.seed(rep)
  yrep <- posterior_predict(fit, d$test)
  lo <- apply(yrep, 2, stats::quantile, 0.05)
  hi <- apply(yrep, 2, stats::quantile, 0.95)
  grid <- seq(-5, 7, length.out = 1201)
  dens <- error_density(fit, grid = grid)$estimate
  iae <- sum(abs(dens - errors[[scenario]]$dens(grid))) * diff(grid[1:2])
  saveRDS(list(scenario = scenario, method = method, n = n, rep = rep,
               rmse = sqrt(mean((mu - d$f_test)^2)),
               coverage = mean(d$test$y >= lo & d$test$y <= hi), width = mean(hi - lo),
               iae = iae, cpu = t1[["user.self"]] + t1[["sys.self"]],
               clusters = if (method == "dpm") mean(sylvanix:::aux_draws(fit)[, "clusters"]) else 1,
               density = dens, grid = grid), out)
}

if (length(args) && args[1] == "child") {
  run_child(args[2], args[3], as.integer(args[4]), as.integer(args[5]), args[6])
  quit(save = "no")
}

reps <- as.integer(Sys.getenv("SYLVANIX_BENCH_REPS", if (quick) "2" else "3"))
sizes <- if (quick) 500L else c(500L, 2000L)
out_file <- file.path(here, "results", if (quick) "dpm-quick.tmp" else "dpm.md")
log_file <- file.path(here, "results", "dpm-log.tmp")
dir.create(dirname(out_file), showWarnings = FALSE, recursive = TRUE)
unlink(log_file)
results <- list()
start <- proc.time()
for (n in sizes) for (scenario in names(errors)) for (rep in seq_len(reps)) {
  for (method in c("gaussian", "dpm")) {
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
saveRDS(results, file.path(here, "results", "dpm-raw.tmp"))

tab <- do.call(rbind, lapply(results, function(r) {
  as.data.frame(r[c("scenario", "method", "n", "rep", "rmse", "coverage", "width", "iae", "cpu",
                    "clusters")])
}))
fmt <- function(x, d = 3) formatC(x, digits = d, format = "f")
se <- function(v) if (length(v) > 1) stats::sd(v) / sqrt(length(v)) else NA_real_
rows <- list()
for (n in sizes) for (scenario in names(errors)) {
  s <- tab[tab$n == n & tab$scenario == scenario, ]
  g <- s[s$method == "gaussian", ]
  m <- s[s$method == "dpm", ]
  g <- g[order(g$rep), ]
  m <- m[order(m$rep), ]
  both <- intersect(g$rep, m$rep)
  diff <- m$rmse[m$rep %in% both] - g$rmse[g$rep %in% both]
  rows[[length(rows) + 1]] <- data.frame(
    n = n, errors = scenario,
    rmse_gaussian = fmt(mean(g$rmse)), rmse_dpm = fmt(mean(m$rmse)),
    rmse_diff = paste0(fmt(mean(diff)), " (", fmt(se(diff)), ")"),
    coverage90_gaussian = fmt(mean(g$coverage)), coverage90_dpm = fmt(mean(m$coverage)),
    iae_gaussian = fmt(mean(g$iae)), iae_dpm = fmt(mean(m$iae)),
    clusters = fmt(mean(m$clusters), 1),
    cpu_gaussian = fmt(mean(g$cpu), 1), cpu_dpm = fmt(mean(m$cpu), 1))
}
summary_tab <- do.call(rbind, rows)
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}

# Figure: the error densities of the first replication at the largest n.
png(file.path(here, "results", "dpm-density.png"), width = 1200, height = 420, res = 110)
par(mfrow = c(1, 3), mar = c(4, 4, 2.5, 1))
for (scenario in names(errors)) {
  pick <- function(method) {
    Filter(function(r) r$scenario == scenario && r$method == method && r$n == max(sizes) &&
             r$rep == 1, results)[[1]]
  }
  g <- pick("gaussian")
  m <- pick("dpm")
  keep <- g$grid >= -3.5 & g$grid <= 4.5
  truth <- errors[[scenario]]$dens(g$grid)
  plot(g$grid[keep], truth[keep], type = "l", lty = 2, lwd = 1.5, xlab = "Error", ylab = "Density",
       ylim = c(0, max(truth, m$density, g$density)), main = paste(scenario, "errors, n =", max(sizes)))
  lines(g$grid[keep], g$density[keep], col = "#d95f02", lwd = 2)
  lines(m$grid[keep], m$density[keep], col = "#1b9e77", lwd = 2)
  legend("topright", bty = "n", lty = c(2, 1, 1), lwd = c(1.5, 2, 2),
         col = c("black", "#d95f02", "#1b9e77"),
         legend = c("truth", "gaussian()", "dpm()"))
}
dev.off()

lines_out <- c(
  "# Mixture errors: dpm() against gaussian()",
  "",
  sprintf("Run of %s, R %s, sylvanix %s. Friedman's function (p = 10), errors with mean 0 and sd 1,",
          format(Sys.time(), "%Y-%m-%d"), getRversion(), utils::packageVersion("sylvanix")),
  sprintf(paste("%d trees, one chain of %d warm-up and %d kept sweeps, %d replications per row,",
                "%d new rows per replication; every fit in its own process."),
          num_trees, warmup, draws, reps, n_test),
  "",
  paste("rmse: RMSE of the posterior mean of f at the new rows; rmse_diff: dpm minus gaussian,",
        "paired over replications (standard error). coverage90: share of new responses inside",
        "the 90% posterior predictive interval. iae: integrated absolute error of the posterior",
        "mean error density against the true one (0 to 2). clusters: mean occupied clusters.",
        "cpu: seconds per fit."),
  "",
  md_table(summary_tab),
  "",
  "Error densities, first replication at the largest n: `dpm-density.png`.",
  sprintf("Total time %.0f s.", (proc.time() - start)[["elapsed"]])
)
writeLines(lines_out, out_file)
cat(lines_out, sep = "\n")
