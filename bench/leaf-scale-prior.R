# Which prior on the leaf scale sigma_mu: the half-Cauchy, the scaled
# inverse chi-square with a few degrees of freedom, or the scale fixed at
# its data-derived value, beside dbarts::bart2 (its fixed leaf scale, k = 2)
# on the same data and seeds. Per fit: held-out accuracy (RMSE of f against
# the true function where it is known; log predictive density and 95%
# predictive coverage of held-out responses), sigma's posterior mean, split
# R-hat and bulk ESS of sigma and of the leaf scale, the share of in-sample
# fitted values with R-hat above 1.05, and CPU seconds (whole fit, one
# thread). Four chains of the package's default sweeps, 200 trees.
#
#   R_LIBS=lib:/work/peers-lib nice -n 10 Rscript bench/leaf-scale-prior.R
#
# Arguments: `sets=boston,friedman1k,friedman250,friedman10k`, `seeds=1,2,3`
# (default 5 seeds on boston and friedman1k, 3 on friedman250, 2 on
# friedman10k), `priors=halfcauchy,df3,df10,df30,df100,df300,fixed,dbarts`,
# `warmup=` and `draws=` (default 500 and 500). `keep=1` keeps rows of
# earlier runs that this one does not redo (`sets=none keep=1` only rewrites
# the report). Results go to bench/results/leaf-scale-prior<tag>.md and .csv,
# `tag=-long` naming another pair.
suppressPackageStartupMessages(library(sylvanix))
source("bench/compare-common.R")

warmup <- as.integer(arg("warmup", 500))
draws <- as.integer(arg("draws", 500))
chains <- 4L
all_sets <- c("boston", "friedman1k", "friedman250", "friedman10k")
sets <- intersect(strsplit(arg("sets", paste(all_sets, collapse = ",")), ",")[[1]], all_sets)
seeds_of <- function(set) {
  s <- arg("seeds", "")
  if (nzchar(s)) return(as.integer(strsplit(s, ",")[[1]]))
  switch(set, boston = 1:5, friedman1k = 1:5, friedman250 = 1:3, friedman10k = 1:2)
}
all_priors <- c("halfcauchy", "df3", "df10", "df30", "df100", "df300", "fixed", "dbarts")
priors <- intersect(strsplit(arg("priors", paste(all_priors, collapse = ",")), ",")[[1]],
                    all_priors)
keep <- arg("keep", "0") == "1"
out_csv <- paste0("bench/results/leaf-scale-prior", arg("tag", ""), ".csv")
out_md <- paste0("bench/results/leaf-scale-prior", arg("tag", ""), ".md")

rhat <- sylvanix:::split_rhat
ess <- sylvanix:::bulk_ess
cpu <- function() sum(proc.time()[c("user.self", "sys.self", "user.child", "sys.child")])

# Boston: a random quarter held out, drawn from the seed (repeated splits);
# Friedman: fixed data per size, 1,000 held-out points with their true f.
data_set <- function(set, seed) {
  if (set == "boston") {
    B <- MASS::Boston
    X <- as.matrix(B[, setdiff(names(B), "medv")])
    set.seed(1000 + seed)
    test <- sample(nrow(X), round(nrow(X) / 4))
    return(list(X = X[-test, ], y = B$medv[-test], X_test = X[test, ],
                y_test = B$medv[test], f_test = NULL))
  }
  n <- c(friedman1k = 1000, friedman250 = 250, friedman10k = 10000)[[set]]
  d <- friedman_data(n, c(friedman1k = 1, friedman250 = 4, friedman10k = 2)[[set]], 1000L)
  set.seed(77)
  d$y_test <- d$f_test + rnorm(length(d$f_test))
  d
}

control_of <- function(prior) {
  switch(prior,
         halfcauchy = sylvanix_control(sigma_mu_df = NULL),
         fixed = sylvanix_control(update_sigma_mu = FALSE),
         sylvanix_control(sigma_mu_df = as.numeric(sub("df", "", prior))))
}

# Draws of sigma (draws x chains), in-sample f (draws*chains x n, chain-major
# rows as sigma's columns), held-out f, the leaf scale, CPU seconds.
fit_sylvanix <- function(d, prior, seed) {
  t0 <- cpu()
  fit <- suppressWarnings(sylvanix(
    stats::as.formula("y ~ .", env = globalenv()), data = data.frame(y = d$y, d$X),
    chains = chains, cores = 1, warmup = warmup, draws = draws, seed = seed,
    refresh = 0, num_trees = num_trees, control = control_of(prior)))
  secs <- cpu() - t0
  pars <- sylvanix:::parameter_draws(fit, random_effects = FALSE)
  list(sigma = vapply(pars, function(p) p[, "sigma"], numeric(draws)),
       leaf = vapply(pars, function(p) p[, "leaf_sd"], numeric(draws)),
       fitted = posterior_epred(fit), f_test = posterior_epred(fit, newdata = data.frame(d$X_test)),
       cpu = secs)
}

fit_dbarts <- function(d, seed) {
  t0 <- cpu()
  fit <- dbarts::bart2(d$X, d$y, test = d$X_test, n.chains = chains, n.threads = 1L,
                       n.burn = warmup, n.samples = draws, n.trees = num_trees,
                       verbose = FALSE, seed = seed, keepTrees = FALSE)
  secs <- cpu() - t0
  chain_major <- function(a) matrix(aperm(a, c(2, 1, 3)), draws * chains)
  list(sigma = t(fit$sigma), leaf = NULL, fitted = chain_major(fit$yhat.train),
       f_test = chain_major(fit$yhat.test), cpu = secs)
}

# Held-out responses: mean log of the predictive density (a mixture over
# draws of N(f, sigma^2)) and the share inside the central 95% predictive
# interval, from one simulated response per draw.
predictive <- function(f, sigma, y) {
  s <- as.vector(sigma)
  lpd <- vapply(seq_along(y), function(i) {
    l <- stats::dnorm(y[i], f[, i], s, log = TRUE)
    m <- max(l)
    m + log(mean(exp(l - m)))
  }, 0)
  set.seed(5)
  sim <- f + s * matrix(stats::rnorm(length(f)), nrow(f))
  lo <- apply(sim, 2, stats::quantile, 0.025)
  hi <- apply(sim, 2, stats::quantile, 0.975)
  c(lpd = mean(lpd), cover = mean(y >= lo & y <= hi))
}

figures <- function(set, prior, seed, d, r) {
  fitted_rhat <- apply(array(r$fitted, c(draws, chains, ncol(r$fitted))), 3, rhat)
  p <- predictive(r$f_test, r$sigma, d$y_test)
  leaf <- !is.null(r$leaf) && prior != "fixed"
  data.frame(
    data = set, prior = prior, seed = seed,
    rmse_f = if (is.null(d$f_test)) NA else sqrt(mean((colMeans(r$f_test) - d$f_test)^2)),
    lpd = p[["lpd"]], cover95 = p[["cover"]], sigma = mean(r$sigma),
    leaf_sd = if (is.null(r$leaf)) NA else mean(r$leaf),
    rhat_sigma = rhat(r$sigma), ess_sigma = ess(r$sigma),
    rhat_leaf = if (leaf) rhat(r$leaf) else NA, ess_leaf = if (leaf) ess(r$leaf) else NA,
    fitted_rhat_above_1.05 = mean(fitted_rhat > 1.05), cpu_s = r$cpu,
    stringsAsFactors = FALSE)
}


# Mean difference from a reference over seeds with the same data and seed,
# and its standard error over the seeds.
paired <- function(r, peer, col, digits) {
  if (!nrow(peer) || identical(r$prior[1], peer$prior[1])) return("")
  m <- merge(r[c("seed", col)], peer[c("seed", col)], by = "seed")
  dif <- m[[2]] - m[[3]]
  if (length(dif) < 2L) return("")
  sprintf("%s ± %s", formatC(mean(dif), format = "f", digits = digits),
          formatC(stats::sd(dif) / sqrt(length(dif)), format = "f", digits = digits))
}

summary_table <- function(runs) {
  keys <- unique(runs[c("data", "prior")])
  keys <- keys[order(match(keys$data, all_sets), match(keys$prior, all_priors)), ]
  rows <- lapply(seq_len(nrow(keys)), function(i) {
    r <- runs[runs$data == keys$data[i] & runs$prior == keys$prior[i], ]
    peer <- runs[runs$data == keys$data[i] & runs$prior == "dbarts", ]
    hc <- runs[runs$data == keys$data[i] & runs$prior == "halfcauchy", ]
    data.frame(
      data = keys$data[i], prior = keys$prior[i], seeds = nrow(r),
      rmse_f = spread(r$rmse_f, 3),
      rmse_vs_halfcauchy = if (all(is.na(r$rmse_f))) "" else paired(r, hc, "rmse_f", 3),
      lpd = spread(r$lpd, 3),
      lpd_vs_dbarts = paired(r, peer, "lpd", 3), cover95 = spread(r$cover95, 3),
      cover_vs_dbarts = paired(r, peer, "cover95", 3),
      sigma = spread(r$sigma, 3), leaf_sd = spread(r$leaf_sd, 3),
      rhat_sigma = spread(r$rhat_sigma, 2), ess_sigma = spread(r$ess_sigma, 0),
      rhat_leaf = spread(r$rhat_leaf, 2), ess_leaf = spread(r$ess_leaf, 0),
      fitted_rhat_above_1.05 = spread(r$fitted_rhat_above_1.05, 0, percent = TRUE),
      cpu_s = spread(r$cpu_s, 1), stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

write_report <- function(runs) {
  out <- c(
    "# Prior of the leaf scale", "",
    sprintf("Written %s, load average %s, 2 cores shared with other work. R %s; sylvanix %s, dbarts %s; %d chains x (%d warm-up + %d kept) sweeps, %d trees, hard trees.",
            format(Sys.time(), "%Y-%m-%d %H:%M %Z"), load_average(), getRversion(),
            utils::packageVersion("sylvanix"), utils::packageVersion("dbarts"),
            chains, warmup, draws, num_trees),
    "",
    "Priors: `halfcauchy` half-Cauchy(0, s); `dfN` sigma_mu^2 ~ N s^2 / chisq(N); `fixed` sigma_mu = s; s the data-derived leaf scale. `dbarts` is dbarts::bart2 with its defaults (fixed leaf scale, k = 2). Boston: each seed holds out a different random quarter of the rows (101), the same split for every prior; Friedman (p = 10, sigma = 1): fixed data per size and 1,000 held-out points with their true f. Cells: median (min-max) over seeds; `*_vs_dbarts` and `*_vs_halfcauchy`: mean ± standard error over seeds of the paired difference from that fit (same data, split and seed). `lpd`: mean held-out log predictive density per observation; `cover95`: share of held-out responses inside the central 95% predictive interval; `fitted_rhat_above_1.05`: share of in-sample fitted values whose split R-hat exceeds 1.05.",
    "", md_table(summary_table(runs)), "", paste("Every fit:", out_csv))
  dir.create("bench/results", showWarnings = FALSE)
  writeLines(out, out_md)
  utils::write.csv(runs, out_csv, row.names = FALSE)
}

runs <- if (keep && file.exists(out_csv)) utils::read.csv(out_csv, stringsAsFactors = FALSE)
for (set in sets) {
  for (seed in seeds_of(set)) {
    d <- data_set(set, seed)
    for (prior in priors) {
      r <- if (prior == "dbarts") fit_dbarts(d, seed) else fit_sylvanix(d, prior, seed)
      row <- figures(set, prior, seed, d, r)
      if (!is.null(runs)) {
        runs <- runs[!(runs$data == set & runs$prior == prior & runs$seed == seed), ]
      }
      runs <- rbind(runs, row)
      cat(sprintf("%s seed %d %-10s lpd %.3f cover %.3f rmse %.3f sigma %.3f Rhat(sigma) %.2f Rhat(leaf) %.2f fitted>1.05 %.0f%% cpu %.1f\n",
                  set, seed, prior, row$lpd, row$cover95, row$rmse_f, row$sigma, row$rhat_sigma,
                  row$rhat_leaf, 100 * row$fitted_rhat_above_1.05, row$cpu_s))
    }
    write_report(runs)
  }
}
if (!is.null(runs)) write_report(runs)
