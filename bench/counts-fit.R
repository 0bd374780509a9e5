# One timed fit of the count and ordinal benchmark, in a process of its own.
# Called by bench/counts.R:
#   Rscript bench/counts-fit.R FAMILY AUGMENT N SEED WARMUP DRAWS OUTFILE
# FAMILY is poisson, negbin, zip, zinb or ordinal_<link>; AUGMENT 1 or 0.
# The CPU and wall seconds of the fit go to OUTFILE as an RDS list, with
# whether the fit ran augmented.

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "report.R"))
suppressPackageStartupMessages(library(sylvanix))

invisible(list2env(child_args(c("family", "augment", "n", "seed", "warmup", "draws", "outfile"),
                    integers = c("n", "seed", "warmup", "draws")), environment()))
augment <- augment == "1"
p <- 10L

set.seed(seed)
X <- uniform_features(n, p)
f <- 10 * sin(pi * X[, 1] * X[, 2]) + 20 * (X[, 3] - 0.5)^2 + 10 * X[, 4] + 5 * X[, 5]
s <- (f - 14.4) / 4.9
mu <- exp(1 + 0.6 * s)
zero <- stats::runif(n) < stats::plogis(-1 + X[, 6])
y <- switch(family,
  poisson = stats::rpois(n, mu),
  negbin = stats::rnbinom(n, size = 2, mu = mu),
  zip = stats::rpois(n, mu) * !zero,
  zinb = stats::rnbinom(n, size = 2, mu = mu) * !zero,
  factor(findInterval(s + stats::rlogis(n), c(-1, 0, 1))))
fam <- switch(family,
  poisson = stats::poisson(),
  negbin = negbinomial(),
  zip = zero_inflated_poisson(),
  zinb = zero_inflated_negbinomial(),
  ordinal(link = sub("ordinal_", "", family)))

d <- data.frame(y = y, X)
r <- timed(sylvanix(stats::as.formula("y ~ .", env = globalenv()), data = d, family = fam,
                   chains = 1, warmup = warmup, draws = draws, seed = seed, refresh = 0,
                   control = sylvanix_control(augment = augment)))
saveRDS(list(cpu = r$cpu, elapsed = r$elapsed,
             augmented = isTRUE(r$value$chains[[1]]$augmented)), outfile)
