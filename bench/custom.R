# Cost of a family written in R: a Gaussian family whose log density (and,
# in one variant, its derivatives) are R functions, against the built-in
# Gaussian family and against the built-in family behind an identity link
# given in R, on Friedman's function (p = 10, 200 trees), one chain. Also
# counts the R calls per sweep and the observations per call, which show
# that R is called once per block of observations, not once per observation.
#
# Every fit runs in its own Rscript process (this script, called with
# `child`), twice: the same warm-up with a short and a long run of kept
# sweeps; the difference in CPU time over the difference in sweeps is the
# cost of a sweep after warm-up.
#
#   R_LIBS=lib Rscript bench/custom.R            # n = 1,000 and 10,000, 3 repetitions
#   R_LIBS=lib Rscript bench/custom.R reps=1     # one repetition
# Results: bench/results/custom.md.

args <- commandArgs(trailingOnly = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "compare-common.R"))

variants <- c(builtin = "built-in gaussian()",
              custom_derivs = "custom_family() with derivatives",
              custom = "custom_family(), numeric derivatives",
              r_link = "gaussian() with an identity link in R")

make_family <- function(variant, y, calls) {
  sigma <- stats::sd(y)
  counted <- function(f) {
    force(f)
    function(y, ...) {
      calls$n <- calls$n + 1
      calls$obs <- calls$obs + length(y)
      f(y, ...)
    }
  }
  normal <- function(y, eta, aux) stats::dnorm(y, eta[, 1], exp(aux[1]), log = TRUE)
  derivs <- function(y, eta, k, aux) {
    list(score = (y - eta[, 1]) / exp(2 * aux[1]), info = rep(exp(-2 * aux[1]), length(y)))
  }
  switch(variant,
    builtin = stats::gaussian(),
    custom_derivs = , custom = sylvanix::custom_family(
      counted(normal), derivatives = if (variant == "custom_derivs") derivs,
      num_aux = 1, aux_names = "log_sigma", name = "normal",
      start = function(y, w) mean(y), scale = function(y, w) diff(range(y)) / 4,
      aux_start = log(sigma), aux_scale = 1),
    r_link = {
      identity_link <- stats::make.link("identity")
      identity_link$name <- "identity (R)"
      identity_link$linkinv <- counted(identity_link$linkinv)
      fam <- stats::gaussian()
      fam$link <- "identity (R)"
      fam$linkinv <- identity_link$linkinv
      fam
    }
  )
}

child <- function(variant, n, warmup, draws, seed) {
  suppressPackageStartupMessages(library(sylvanix))
  d <- friedman_data(n, seed)
  calls <- new.env()
  calls$n <- calls$obs <- 0
  fam <- make_family(variant, d$y, calls)
  data <- data.frame(y = d$y, d$X)
  t0 <- proc.time()
  sylvanix(stats::as.formula("y ~ .", env = globalenv()), data, family = fam,
           num_trees = num_trees, chains = 1, warmup = warmup, draws = draws, seed = seed,
           refresh = 0)
  cpu <- cpu_seconds(proc.time() - t0)
  cat(sprintf("RESULT %.6f %.0f %.0f\n", cpu, calls$n, calls$obs))
}

if (length(args) && args[1] == "child") {
  a <- as.list(args[-1])
  child(a[[1]], as.integer(a[[2]]), as.integer(a[[3]]), as.integer(a[[4]]), as.integer(a[[5]]))
  quit(save = "no")
}

opt <- function(name, default) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit)) as.numeric(sub(".*=", "", hit[1])) else default
}
reps <- opt("reps", 3)
plan <- data.frame(n = c(1000L, 10000L), warmup = c(50L, 10L), short = c(5L, 2L),
                   long = c(45L, 12L))

run_child <- function(variant, n, warmup, draws, seed) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(file.path(here, "custom.R")), "child", variant, n, warmup, draws, seed),
                 stdout = TRUE, stderr = FALSE)
  line <- grep("^RESULT", out, value = TRUE)
  if (!length(line)) stop("the ", variant, " fit at n = ", n, " failed:\n", paste(out, collapse = "\n"))
  as.numeric(strsplit(line, " ")[[1]][-1])
}

rows <- list()
for (i in seq_len(nrow(plan))) {
  p <- plan[i, ]
  for (r in seq_len(reps)) {
    for (v in names(variants)) {  # interleaved, so load changes touch all alike
      short <- run_child(v, p$n, p$warmup, p$short, r)
      long <- run_child(v, p$n, p$warmup, p$long, r)
      sweeps <- p$long - p$short
      rows[[length(rows) + 1]] <- data.frame(
        n = p$n, rep = r, variant = v, cpu_per_100 = 100 * (long[1] - short[1]) / sweeps,
        calls_per_sweep = (long[2] - short[2]) / sweeps,
        obs_per_call = (long[3] - short[3]) / max(long[2] - short[2], 1))
      message(sprintf("n = %d rep %d %s: %.2f s / 100 sweeps", p$n, r, v,
                      rows[[length(rows)]]$cpu_per_100))
    }
  }
}
res <- do.call(rbind, rows)

fmt <- function(x) formatC(x, digits = 3, format = "fg")
summary_cell <- function(x) {
  if (length(x) == 1L) return(fmt(x))
  paste0(fmt(stats::median(x)), " (", fmt(min(x)), "-", fmt(max(x)), ")")
}
table_md <- function(header, body) {
  c(paste("|", paste(header, collapse = " | "), "|"),
    paste("|", paste(rep("---", length(header)), collapse = " | "), "|"),
    vapply(body, function(r) paste("|", paste(r, collapse = " | "), "|"), ""))
}
ns <- plan$n
time_rows <- lapply(ns, function(n) {
  c(format(n, big.mark = ","), vapply(names(variants), function(v) {
    summary_cell(res$cpu_per_100[res$n == n & res$variant == v])
  }, ""))
})
ratio_rows <- lapply(ns, function(n) {
  base <- stats::median(res$cpu_per_100[res$n == n & res$variant == "builtin"])
  c(format(n, big.mark = ","), vapply(names(variants)[-1], function(v) {
    r <- res$cpu_per_100[res$n == n & res$variant == v] / base
    summary_cell(r)
  }, ""))
})
call_rows <- lapply(ns, function(n) {
  c(format(n, big.mark = ","), unlist(lapply(names(variants)[-1], function(v) {
    s <- res[res$n == n & res$variant == v, ]
    c(fmt(stats::median(s$calls_per_sweep)), fmt(stats::median(s$obs_per_call)))
  })))
})
load <- tryCatch(readLines("/proc/loadavg")[1], error = function(e) "unknown")
commit <- tryCatch(system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE),
                   error = function(e) "unknown")
md <- c(
  "# Families written in R: cost per sweep",
  "",
  paste0("Machine: ", parallel::detectCores(), " processors; ", R.version.string, ". Run ",
         format(Sys.time(), "%Y-%m-%d %H:%M"), ", sylvanix at commit ", commit, ". Load average at the end: ",
         load, "."),
  "",
  paste0("Gaussian regression on Friedman's function (p = 10, sigma = 1), ", num_trees,
         " trees, one chain. CPU seconds per 100 sweeps after warm-up (the difference of a",
         " short and a long run in their own processes), median (range) of ", reps,
         " repetition(s). Sweeps (warm-up; short, long): ",
         paste(sprintf("n = %s: %d; %d, %d", format(plan$n, big.mark = ","), plan$warmup,
                       plan$short, plan$long), collapse = "; "), "."),
  "",
  table_md(c("n", variants), time_rows),
  "",
  "Ratio to the built-in family (above 1: slower than built-in):",
  "",
  table_md(c("n", variants[-1]), ratio_rows),
  "",
  "R calls of the user's function per sweep, and observations per call (the link's calls",
  "for the R link); a call per observation would give n observations per sweep in calls",
  "of one observation each:",
  "",
  table_md(c("n", as.vector(rbind(paste(variants[-1], "calls"), "obs / call"))), call_rows)
)
out <- file.path(here, "results", "custom.md")
writeLines(md, out)
cat(md, sep = "\n")
