# Fingerprints of a table of seeded fits, to show that a refactor or a speed-up
# leaves every draw as it was (or to see which cases a deliberate change of
# the sampler moved).
#   Rscript tools/seeded-draws.R write FILE     # record the fingerprints
#   Rscript tools/seeded-draws.R compare FILE   # compare with a recording
# Uses the package installed in ./lib.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L || !args[1] %in% c("write", "compare")) {
  stop("usage: Rscript tools/seeded-draws.R write|compare FILE")
}
if (dir.exists("lib")) .libPaths(c(normalizePath("lib"), .libPaths()))
suppressPackageStartupMessages(library(sylvanix))

set.seed(20261213)
n <- 300
d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = factor(sample(letters[1:4], n, TRUE)),
                g = factor(sample(1:8, n, TRUE)))
d$x2[sample(n, 20)] <- NA
f <- sin(2 * pi * d$x1) + ifelse(is.na(d$x2), 0, d$x2) + (d$x3 %in% c("a", "c"))
d$y <- f + rnorm(n, sd = 0.5)
d$count <- rpois(n, exp(0.5 * f))
d$zcount <- ifelse(runif(n) < 0.3, 0L, d$count)
d$cls <- factor(sample(c("p", "q", "r"), n, TRUE))
d$bin <- rbinom(n, 1, plogis(f - 1))

# `sparse` is given so that the recorded cases stay those of the uniform
# split prior whatever the default.
run <- function(formula, family = gaussian(), sparse = FALSE, ...) {
  sylvanix(formula, d, family = family, chains = 2, warmup = 30, draws = 20,
           num_trees = 10, seed = 7, sparse = sparse, ...)
}
cases <- list(
  gaussian_hard = function() run(y ~ x1 + x2 + x3),
  gaussian_soft = function() run(y ~ x1 + x2 + x3, soft = TRUE),
  gaussian_sparse = function() run(y ~ x1 + x2 + x3, sparse = TRUE),
  random_intercepts = function() run(y ~ x1 + x2 + (1 | g)),
  binomial_logit = function() run(bin ~ x1 + x2 + x3, family = binomial()),
  poisson_soft = function() run(count ~ x1 + x2, family = poisson(), soft = TRUE),
  gaussian_ls = function() run(list(y ~ x1 + x2 + x3, sigma ~ x1), family = gaussian_ls()),
  shared_forests = function() run(y ~ x1 + x2 + x3, family = gaussian_ls(),
                                  control = sylvanix_control(share_forests = TRUE)),
  shared_forests_soft = function() run(y ~ x1 + x2, family = gaussian_ls(), soft = TRUE,
                                       control = sylvanix_control(share_forests = TRUE)),
  zinb = function() run(zcount ~ x1 + x2, family = zero_inflated_negbinomial()),
  multinomial = function() run(cls ~ x1 + x2 + x3, family = multinomial()),
  # Random intercepts beside soft trees (the levels are hard cells), and the
  # evaluation routes that the control list switches.
  poisson_soft_ranef = function() run(count ~ x1 + x2 + (1 | g), family = poisson(), soft = TRUE),
  poisson_block = function() run(count ~ x1 + x2, family = poisson(),
                                 control = sylvanix_control(block_eval = TRUE)),
  binomial_laplace = function() run(bin ~ x1 + x2 + x3, family = binomial(),
                                    control = sylvanix_control(augment = FALSE)),
  gaussian_generic = function() run(y ~ x1 + x2 + x3, soft = TRUE,
                                    control = sylvanix_control(block_eval = TRUE,
                                                               generic_accumulate = TRUE)),
  gaussian_open_forms = function() run(y ~ x1 + x2 + x3,
                                       control = sylvanix_control(exact_quadratic = FALSE)),
  shared_block = function() run(y ~ x1 + x2 + (1 | g), family = gaussian_ls(),
                                control = sylvanix_control(share_forests = TRUE, block_eval = TRUE))
)

# Everything a chain returns, reduced to exact numbers.
fingerprint <- function(fit) {
  lapply(fit$chains, function(ch) {
    ch$seconds <- NULL  # run time, not a draw
    unlist(lapply(ch, function(x) {
      if (is.list(x)) x <- unlist(x)
      if (!is.numeric(x) && !is.logical(x)) return(NULL)
      x <- as.numeric(x)
      x[!is.finite(x)] <- 0
      c(length(x), sum(x), sum(x * seq_along(x)))
    }))
  })
}

prints <- lapply(cases, function(case) fingerprint(suppressWarnings(case())))
if (args[1] == "write") {
  saveRDS(prints, args[2])
  cat("wrote", length(prints), "fingerprints to", args[2], "\n")
} else {
  ref <- readRDS(args[2])
  same <- vapply(names(ref), function(nm) identical(ref[[nm]], prints[[nm]]), logical(1))
  for (nm in names(ref)) cat(sprintf("%-22s %s\n", nm, if (same[[nm]]) "same draws" else "DIFFERENT"))
  if (!all(same)) quit(status = 1L)
}
