# Seconds per 100 sweeps and peak memory of the Gaussian fit on Friedman data
# (p = 10, 200 trees), hard and soft trees, side by side with the peers
# dbarts, BART::wbart and stochtree on the same data. Every fit runs in its
# own Rscript process, so that its peak memory (VmHWM) is its own; each is
# repeated and the median reported. Times are CPU seconds (user + system) of
# the sampling sweeps after warm-up, which a machine shared with other work
# disturbs far less than wall-clock time; wall-clock medians are shown too.
#
#   Rscript bench/fit_gaussian.R                 # n = 10,000, 3 repetitions
#   Rscript bench/fit_gaussian.R reps=5 n=20000  # other settings
#   Rscript bench/fit_gaussian.R scaling         # hard trees at n = 2,500 ... 40,000
#   Rscript bench/fit_gaussian.R one WHAT N      # internal: one fit, one line of figures

p <- 10L
num_trees <- 200L
num_burn <- 100L
num_timed <- 200L
peers <- c("dbarts", "BART", "stochtree")

friedman_data <- function(n) {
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

# CPU and wall-clock seconds since the process started.
clock <- function() {
  t <- proc.time()
  c(cpu = t[["user.self"]] + t[["sys.self"]], wall = t[["elapsed"]])
}

per_100 <- function(start, end, sweeps) (end - start) / sweeps * 100

# The progress callback stamps the end of warm-up and the end of the run.
sylvanix_timed <- function(d, soft) {
  suppressPackageStartupMessages(library(sylvanix))
  n <- length(d$y)
  y <- d$y
  stamps <- list()
  control <- list(
    num_trees = num_trees, num_burn = num_burn, num_thin = 1L, num_draws = num_timed,
    num_print = 0L, verbose = FALSE, soft = soft, gate = 1L,
    sigma_mu = (max(y) - min(y)) / (4 * sqrt(num_trees)), sigma_mu_ramp = 0,
    bandwidth_every = 5, update_bandwidth = soft, bandwidth = 0.1,
    update_alpha = FALSE, update_s = FALSE, update_sigma_mu = TRUE,
    alpha_shape_2 = 1, alpha_shape_1 = 0.5, alpha_scale = 0, alpha = 1,
    beta = 2, gamma = 0.95, update_tau = FALSE,
    progress = function() stamps[[length(stamps) + 1L]] <<- clock(),
    progress_ticks = (num_burn + num_timed) %/% num_burn
  )
  groups <- list(i = seq_len(p) - 1L, p = 0:p, x = rep(1, p), Dim = c(p, p))
  .Call("_sylvanix_sylvanix_fit", d$X, integer(p), y, rep(1, n), matrix(mean(y), 1, n), groups,
        "gaussian", "identity", list(sigma_hat = sd(y)), control, list(), matrix(0L, n, 0),
        integer(p), integer(p), matrix(0, n, 0), PACKAGE = "sylvanix")
  per_100(stamps[[1]], stamps[[length(stamps)]], num_timed)
}

dbarts_timed <- function(d) {
  suppressPackageStartupMessages(library(dbarts))
  sampler <- dbarts::dbarts(d$X, d$y, control = dbarts::dbartsControl(
    n.trees = num_trees, n.chains = 1L, n.threads = 1L, verbose = FALSE,
    keepTrees = TRUE, updateState = FALSE))
  sampler$run(numBurnIn = num_burn, numSamples = 0L)
  start <- clock()
  sampler$run(numBurnIn = 0L, numSamples = num_timed)
  per_100(start, clock(), num_timed)
}

# Peers without a hook between warm-up and sampling: the run with one kept
# draw is timed first and subtracted from the full run.
difference_timed <- function(fit) {
  start <- clock()
  fit(1L)
  short <- clock() - start
  start <- clock()
  fit(num_timed)
  full <- clock() - start
  (full - short) / (num_timed - 1) * 100
}

wbart_timed <- function(d) {
  suppressPackageStartupMessages(library(BART))
  difference_timed(function(draws) {
    invisible(utils::capture.output(
      BART::wbart(d$X, d$y, ntree = num_trees, nskip = num_burn, ndpost = draws,
                  printevery = 1e8L)))
  })
}

stochtree_timed <- function(d) {
  suppressPackageStartupMessages(library(stochtree))
  difference_timed(function(draws) {
    stochtree::bart(X_train = d$X, y_train = d$y, num_gfr = 0, num_burnin = num_burn,
                    num_mcmc = draws, mean_forest_params = list(num_trees = num_trees))
  })
}

run_one <- function(what, n) {
  d <- friedman_data(n)
  secs <- switch(what,
                 hard = sylvanix_timed(d, soft = FALSE),
                 soft = sylvanix_timed(d, soft = TRUE),
                 dbarts = dbarts_timed(d),
                 wbart = wbart_timed(d),
                 stochtree = stochtree_timed(d))
  cat(sprintf("%.4f %.4f %.1f\n", secs[["cpu"]], secs[["wall"]], peak_mb()))
}

# Peers come from CRAN into a cache of their own the first time.
ensure_peers <- function() {
  peer_lib <- file.path(tools::R_user_dir("sylvanix", "cache"), "bench-peers")
  dir.create(peer_lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(peer_lib, .libPaths()))
  for (pkg in peers) {
    if (!requireNamespace(pkg, quietly = TRUE)) {
      try(utils::install.packages(pkg, lib = peer_lib, repos = "https://cloud.r-project.org",
                                  quiet = TRUE))
    }
  }
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  vapply(peers, requireNamespace, logical(1), quietly = TRUE)
}

# Median CPU s / 100 sweeps, wall s / 100 sweeps and peak MB over `reps` runs,
# the runs of different fits interleaved so that a change in the machine's
# load touches all of them alike.
measure <- function(whats, n, reps) {
  me <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  rscript <- file.path(R.home("bin"), "Rscript")
  runs <- setNames(lapply(whats, function(w) matrix(NA_real_, reps, 3)), whats)
  for (r in seq_len(reps)) {
    for (what in whats) {
      out <- system2(rscript, c(shQuote(me), "one", what, n), stdout = TRUE)
      runs[[what]][r, ] <- as.numeric(strsplit(tail(out, 1), " ")[[1]])
    }
  }
  t(vapply(runs, function(m) apply(m, 2, stats::median), numeric(3)))
}

labels <- c(hard = "sylvanix, hard trees", soft = "sylvanix, soft trees",
            dbarts = "dbarts", wbart = "BART::wbart", stochtree = "stochtree")

machine <- function() {
  cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
  vers <- vapply(c("sylvanix", peers), function(pkg) {
    if (requireNamespace(pkg, quietly = TRUE)) as.character(utils::packageVersion(pkg)) else "-"
  }, character(1))
  cat(sprintf("Machine: %s, %d cores; %s\n", sub(".*: ", "", cpu), parallel::detectCores(),
              R.version.string))
  cat("Versions:", paste(names(vers), vers, collapse = ", "), "\n\n")
}

run_table <- function(n, reps) {
  have <- ensure_peers()
  whats <- c("hard", "soft", c(dbarts = "dbarts", BART = "wbart", stochtree = "stochtree")[have])
  res <- measure(whats, n, reps)
  machine()
  cat(sprintf("Gaussian fit, Friedman data: n = %d, p = %d, %d trees; %d warm-up sweeps, %d timed; median of %d runs\n\n",
              n, p, num_trees, num_burn, num_timed, reps))
  cat("| fit | CPU s / 100 sweeps | wall s / 100 sweeps | peak MB |",
      if ("dbarts" %in% whats) "time / dbarts | memory / dbarts |", "\n", sep = " ")
  cat("|---|---:|---:|---:|", if ("dbarts" %in% whats) "---:|---:|", "\n", sep = "")
  for (what in rownames(res)) {
    row <- sprintf("| %s | %.3f | %.3f | %.1f |", labels[[what]], res[what, 1], res[what, 2], res[what, 3])
    if ("dbarts" %in% whats) {
      row <- paste0(row, sprintf(" %.2f | %.2f |", res[what, 1] / res["dbarts", 1],
                                 res[what, 3] / res["dbarts", 3]))
    }
    cat(row, "\n")
  }
  cat(sprintf("\nsoft / hard (sylvanix): time %.2f\n", res["soft", 1] / res["hard", 1]))
}

run_scaling <- function(reps) {
  have <- ensure_peers()
  whats <- c("hard", if (have[["dbarts"]]) "dbarts")
  ns <- c(2500L, 5000L, 10000L, 20000L, 40000L)
  machine()
  cat(sprintf("Scaling in n (CPU s / 100 sweeps, median of %d runs); growth = time ratio per doubling of n\n\n", reps))
  cat("| n |", paste(sprintf("%s | growth |", labels[whats]), collapse = " "), "\n")
  cat("|---:|", strrep("---:|---:|", length(whats)), "\n", sep = "")
  prev <- NULL
  for (n in ns) {
    t <- measure(whats, n, reps)[, 1]
    growth <- if (is.null(prev)) rep(NA, length(t)) else t / prev
    cat(sprintf("| %d |", n), paste(sprintf("%.3f | %s |", t,
        ifelse(is.na(growth), "", sprintf("%.2f", growth))), collapse = " "), "\n")
    prev <- t
  }
}

args <- commandArgs(trailingOnly = TRUE)
opt <- function(key, default) {
  hit <- grep(paste0("^", key, "="), args, value = TRUE)
  if (length(hit)) as.integer(sub(".*=", "", hit[1])) else default
}
if (length(args) >= 3 && args[1] == "one") {
  run_one(args[2], as.integer(args[3]))
} else if ("scaling" %in% args) {
  run_scaling(opt("reps", 3L))
} else {
  run_table(opt("n", 10000L), opt("reps", 3L))
}
