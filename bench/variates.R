# Draws per second of sylvanix's rpg and rtruncnorm against BayesLogit::rpg and
# truncnorm::rtruncnorm, run side by side, with a two-sample Kolmogorov-Smirnov
# check that each pair draws from the same distribution.
# Usage: Rscript bench/variates.R   (with the package installed)
suppressPackageStartupMessages(library(sylvanix))

peers <- c("BayesLogit", "truncnorm")  # benchmark-only, not package dependencies
missing <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) install.packages(missing, repos = "https://cloud.r-project.org")

# Draws per second: repeat the call until at least min_time seconds have passed.
rate <- function(draw, n, min_time = 0.5) {
  reps <- 0L
  start <- proc.time()[["elapsed"]]
  repeat {
    draw(n)
    reps <- reps + 1L
    elapsed <- proc.time()[["elapsed"]] - start
    if (elapsed >= min_time) break
  }
  reps * n / elapsed
}

compare <- function(label, ours, theirs, n = 1e5, n_check = 2e4) {
  set.seed(1)
  p <- suppressWarnings(ks.test(ours(n_check), theirs(n_check))$p.value)
  r_ours <- rate(ours, n)
  r_theirs <- rate(theirs, n)
  data.frame(case = label, ours_per_s = signif(r_ours, 3), peer_per_s = signif(r_theirs, 3),
             ratio = round(r_ours / r_theirs, 2), ks_p = signif(p, 2))
}

pg_cases <- list(c(1, 0), c(1, 2), c(1, 10), c(4, 1), c(20, 1), c(1.5, 1), c(30, 2))
pg <- do.call(rbind, lapply(pg_cases, function(hz) {
  h <- hz[1]; z <- hz[2]
  compare(sprintf("rpg h=%g z=%g", h, z),
          function(n) sylvanix::rpg(n, h, z),
          function(n) BayesLogit::rpg(n, h, z))
}))

tn_cases <- list(c(-1, 1), c(0, Inf), c(-Inf, -2), c(3, Inf), c(8, Inf), c(2, 2.5))
tn <- do.call(rbind, lapply(tn_cases, function(ab) {
  a <- ab[1]; b <- ab[2]
  compare(sprintf("rtruncnorm (%g, %g)", a, b),
          function(n) sylvanix::rtruncnorm(n, a, b),
          function(n) truncnorm::rtruncnorm(n, a, b))
}))

cat("ratio = our draws per second / peer draws per second; ks_p = two-sample KS p-value\n\n")
print(rbind(pg, tn), row.names = FALSE)
