# Long rerun of one replication of the augmented-against-direct comparison of
# survival-validation.R: the same simulated data fitted by both AFT samplers
# with several long chains, posterior means of sigma and of S(t | x) at the
# nine evaluation points compared with batch-means standard errors (batches
# within each chain, pooled over chains), next to the bulk-ESS standard
# errors that the short validation run uses. Run after `make install`:
#   R_LIBS=lib Rscript bench/survival-agreement.R [law=loglogistic] [rep=3]
#     [chains=4] [warmup=1000] [draws=4000] [batches=20]
# (law: 1 log-normal, 2 log-logistic.) Results go to
# bench/results/survival-agreement.md.

suppressPackageStartupMessages(library(sylvanix))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
arg <- function(name, default) {
  hit <- grep(paste0("^", name, "="), commandArgs(TRUE), value = TRUE)
  if (length(hit)) as.numeric(sub(".*=", "", hit[1])) else default
}
source(file.path(here, "survival-sim.R"))
law <- c("lognormal", "loglogistic")[arg("law", 2)]
r <- arg("rep", 3)
chains <- arg("chains", 4)
warmup <- arg("warmup", 1000)
draws <- arg("draws", 4000)
batches <- arg("batches", 20)
n <- 500
num_trees <- 100

# The data of replication r, as survival-validation.R simulates it.
d <- simulate(law, n, 1000 * r + nchar(law))
times <- eval_times(law)

fit_one <- function(augment) {
  cpu <- system.time(fit <- sylvanix(
    Surv(time, status) ~ x1 + x2 + x3, data = d, family = aft(law),
    num_trees = num_trees, chains = chains, warmup = warmup, draws = draws, seed = r,
    refresh = 0, control = sylvanix_control(augment = augment)))[["user.self"]]
  s <- lapply(seq_len(nrow(points)), function(j) {
    m <- predict(fit, points[j, ], type = "survival", times = times[[j]], summary = FALSE)
    matrix(m, dim(m)[1])
  })
  stats <- cbind(sigma = sylvanix:::aux_draws(fit)[, "sigma"], do.call(cbind, s))
  colnames(stats)[-1] <- sprintf("S(t%d | x1 = %.2f)", rep(1:3, 3), rep(points$x1, each = 3))
  list(stats = stats, cpu = cpu, augmented = isTRUE(fit$chains[[1]]$augmented))
}

# Standard error of the mean of draws stored chain after chain: batch means
# within each chain, all batches pooled.
batch_se <- function(x) {
  m <- matrix(x, ncol = chains)
  size <- nrow(m) %/% batches
  means <- apply(m[seq_len(size * batches), , drop = FALSE], 2, function(col) {
    colMeans(matrix(col, size))
  })
  stats::sd(as.vector(means)) / sqrt(length(means))
}
ess_se <- function(x) stats::sd(x) / sqrt(sylvanix:::bulk_ess(matrix(x, ncol = chains)))

t0 <- proc.time()
aug <- fit_one(TRUE)
dir <- fit_one(FALSE)
stopifnot(aug$augmented, !dir$augmented)
res <- do.call(rbind, lapply(colnames(aug$stats), function(nm) {
  a <- aug$stats[, nm]
  b <- dir$stats[, nm]
  se_b <- sqrt(batch_se(a)^2 + batch_se(b)^2)
  se_e <- sqrt(ess_se(a)^2 + ess_se(b)^2)
  data.frame(statistic = nm, augmented = mean(a), direct = mean(b), difference = mean(a) - mean(b),
             se_batch = se_b, z_batch = (mean(a) - mean(b)) / se_b,
             se_ess = se_e, z_ess = (mean(a) - mean(b)) / se_e)
}))

fmt <- function(x, d = 4) formatC(x, digits = d, format = "f")
out <- res
for (v in c("augmented", "direct", "difference", "se_batch", "se_ess")) out[[v]] <- fmt(out[[v]])
for (v in c("z_batch", "z_ess")) out[[v]] <- fmt(out[[v]], 2)
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(row) paste0("| ", paste(row, collapse = " | "), " |")))
}
lines_out <- c(
  sprintf("# Survival: augmented against direct %s AFT, long chains", law),
  "",
  sprintf("Run of %s. Replication %d of survival-validation.R (n = %d, %d trees), %d chains x (%d warm-up + %d kept) sweeps per sampler; CPU %.0f s augmented, %.0f s direct.",
          format(Sys.time(), "%Y-%m-%d"), r, n, num_trees, chains, warmup, draws, aug$cpu, dir$cpu),
  "",
  sprintf("se_batch: combined standard error of the two posterior means by batch means (%d batches in each chain, pooled); se_ess: the same from the bulk effective sample size, as the short run computes it. Under agreement z is roughly standard normal; the ten statistics come from the same fits and are strongly correlated.", batches),
  "",
  md_table(out),
  "",
  sprintf("max |z_batch| = %.2f, mean z_batch^2 = %.2f; max |z_ess| = %.2f.",
          max(abs(res$z_batch)), mean(res$z_batch^2), max(abs(res$z_ess)))
)
writeLines(lines_out, file.path(here, "results", "survival-agreement.md"))
cat(lines_out, sep = "\n")
cat("elapsed", round((proc.time() - t0)[["elapsed"]]), "s\n")
