# Times the Gaussian fit on Friedman data (n = 10,000, p = 10, 200 trees),
# hard and soft, against dbarts on the same data when dbarts is installed.
# Each fit runs in its own Rscript process so that its peak memory (VmHWM)
# is its own. Reports seconds per 100 sweeps after warm-up and peak memory.
#
#   Rscript bench/fit_gaussian.R            # run every fit, print the table
#   Rscript bench/fit_gaussian.R one WHAT   # internal: one fit, print its figures

n <- 10000L
p <- 10L
num_trees <- 200L
num_burn <- 100L
num_timed <- 200L

friedman_data <- function() {
  set.seed(2718)
  X <- matrix(runif(n * p), n, p)
  f <- 10 * sin(pi * X[, 1] * X[, 2]) + 20 * (X[, 3] - 0.5)^2 + 10 * X[, 4] + 5 * X[, 5]
  list(X = X, y = f + rnorm(n))
}

peak_mb <- function() {
  status <- readLines("/proc/self/status")
  kb <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE)))
  kb / 1024
}

# The progress callback stamps the end of warm-up and the end of the run.
sylvanix_fit_timed <- function(d, soft) {
  suppressPackageStartupMessages(library(sylvanix))
  y <- d$y
  stamps <- numeric(0)
  control <- list(
    num_trees = num_trees, num_burn = num_burn, num_thin = 1L, num_draws = num_timed,
    num_print = 0L, verbose = FALSE, soft = soft, gate = 1L,
    sigma_mu = (max(y) - min(y)) / (4 * sqrt(num_trees)), sigma_mu_ramp = 0,
    bandwidth_every = 1, update_bandwidth = soft, bandwidth = 0.1,
    update_alpha = FALSE, update_s = FALSE, update_sigma_mu = TRUE,
    alpha_shape_2 = 1, alpha_shape_1 = 0.5, alpha_scale = 0, alpha = 1,
    beta = 2, gamma = 0.95, update_tau = FALSE,
    progress = function() stamps <<- c(stamps, proc.time()[["elapsed"]]),
    progress_ticks = (num_burn + num_timed) %/% num_burn
  )
  groups <- list(i = seq_len(p) - 1L, p = 0:p, x = rep(1, p), Dim = c(p, p))
  .Call("_sylvanix_sylvanix_fit", d$X, integer(p), y, rep(1, n), matrix(mean(y), 1, n), groups,
        "gaussian", "identity", list(sigma_hat = sd(y)), control, list(), matrix(0L, n, 0),
        integer(p), integer(p), matrix(0, n, 0), PACKAGE = "sylvanix")
  (stamps[length(stamps)] - stamps[1]) / num_timed * 100
}

dbarts_timed <- function(d) {
  suppressPackageStartupMessages(library(dbarts))
  sampler <- dbarts::dbarts(d$X, d$y, control = dbarts::dbartsControl(
    n.trees = num_trees, n.chains = 1L, n.threads = 1L, verbose = FALSE,
    keepTrees = TRUE, updateState = FALSE))
  sampler$run(numBurnIn = num_burn, numSamples = 0L)
  elapsed <- system.time(sampler$run(numBurnIn = 0L, numSamples = num_timed))[["elapsed"]]
  elapsed / num_timed * 100
}

run_one <- function(what) {
  d <- friedman_data()
  secs <- switch(what,
                 hard = sylvanix_fit_timed(d, soft = FALSE),
                 soft = sylvanix_fit_timed(d, soft = TRUE),
                 dbarts = dbarts_timed(d))
  cat(sprintf("%.4f %.1f\n", secs, peak_mb()))
}

# The peer comes from CRAN into a cache of its own the first time.
ensure_peer <- function() {
  peer_lib <- file.path(tools::R_user_dir("sylvanix", "cache"), "bench-peers")
  dir.create(peer_lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(peer_lib, .libPaths()))
  if (!requireNamespace("dbarts", quietly = TRUE)) {
    try(utils::install.packages("dbarts", lib = peer_lib, repos = "https://cloud.r-project.org",
                                quiet = TRUE))
  }
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  requireNamespace("dbarts", quietly = TRUE)
}

run_all <- function() {
  me <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  rscript <- file.path(R.home("bin"), "Rscript")
  runs <- c(hard = "sylvanix, hard trees", soft = "sylvanix, soft trees")
  if (ensure_peer()) runs <- c(runs, dbarts = "dbarts (peer), hard trees")
  res <- list()
  for (what in names(runs)) {
    out <- system2(rscript, c(shQuote(me), "one", what), stdout = TRUE)
    res[[what]] <- as.numeric(strsplit(tail(out, 1), " ")[[1]])
  }
  cat(sprintf("Gaussian fit, Friedman data: n = %d, p = %d, %d trees; %d warm-up sweeps, %d timed\n\n",
              n, p, num_trees, num_burn, num_timed))
  cat(sprintf("%-28s %18s %14s\n", "fit", "s / 100 sweeps", "peak MB"))
  for (what in names(res)) {
    cat(sprintf("%-28s %18.3f %14.1f\n", runs[[what]], res[[what]][1], res[[what]][2]))
  }
  if (!is.null(res$dbarts)) {
    cat(sprintf("\nratio sylvanix hard / dbarts: time %.2f, peak memory %.2f\n",
                res$hard[1] / res$dbarts[1], res$hard[2] / res$dbarts[2]))
  }
  cat(sprintf("ratio soft / hard (sylvanix): time %.2f\n", res$soft[1] / res$hard[1]))
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 2 && args[1] == "one") run_one(args[2]) else run_all()
