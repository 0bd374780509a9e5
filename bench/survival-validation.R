# Recovery and agreement checks of the survival families on simulated data
# with known truth, longer than the test suite allows:
#   - each AFT error law and the proportional-hazards model, about 35% of the
#     times censored: coverage of the 95% credible intervals of S(t | x) at
#     fixed points and times over replications, the scale sigma against its
#     true value, and a figure of posterior median survival curves against
#     the true ones;
#   - the augmented and direct AFT samplers on the same data: posterior means
#     of sigma and of S(t | x) compared with their Monte Carlo standard errors.
# Run after `make install`:
#   R_LIBS=lib Rscript bench/survival-validation.R [reps=5] [n=500] [trees=100]
#     [warmup=500] [draws=500]
# Results go to bench/results/survival-validation.md and
# bench/results/survival-recovery.png.

suppressPackageStartupMessages(library(sylvanix))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
arg <- function(name, default) {
  hit <- grep(paste0("^", name, "="), commandArgs(TRUE), value = TRUE)
  if (length(hit)) as.numeric(sub(".*=", "", hit[1])) else default
}
reps <- arg("reps", 5)
n <- arg("n", 500)
num_trees <- arg("trees", 100)
warmup <- arg("warmup", 500)
draws <- arg("draws", 500)
chains <- 2

source(file.path(here, "survival-sim.R"))

variants <- list(
  lognormal = list(model = "lognormal", family = aft("lognormal"), augment = TRUE),
  lognormal_direct = list(model = "lognormal", family = aft("lognormal"), augment = FALSE),
  loglogistic = list(model = "loglogistic", family = aft("loglogistic"), augment = TRUE),
  loglogistic_direct = list(model = "loglogistic", family = aft("loglogistic"), augment = FALSE),
  extreme = list(model = "extreme", family = aft("extreme"), augment = FALSE),
  ph = list(model = "ph", family = proportional_hazards(), augment = FALSE)
)

fit_variant <- function(v, d, seed) {
  sylvanix(Surv(time, status) ~ x1 + x2 + x3, data = d, family = v$family,
           num_trees = num_trees, chains = chains, warmup = warmup, draws = draws,
           seed = seed, refresh = 0, control = sylvanix_control(augment = v$augment))
}

# Draws of S(t | x) at the evaluation points: a list over points of
# draws x times matrices.
survival_draws <- function(fit, model) {
  times <- eval_times(model)
  lapply(seq_len(nrow(points)), function(j) {
    s <- predict(fit, points[j, ], type = "survival", times = times[[j]], summary = FALSE)
    matrix(s, dim(s)[1])
  })
}

# Monte Carlo standard error of a posterior mean from the chains' draws.
mc_se <- function(x, chains) {
  m <- matrix(x, ncol = chains)
  stats::sd(x) / sqrt(sylvanix:::bulk_ess(m))
}

rows <- list()
agreement <- list()
curves <- list()
t_start <- proc.time()
for (r in seq_len(reps)) {
  data_sets <- lapply(c(lognormal = "lognormal", loglogistic = "loglogistic",
                        extreme = "extreme", ph = "ph"), function(m) simulate(m, n, 1000 * r + nchar(m)))
  fits <- list()
  for (name in names(variants)) {
    v <- variants[[name]]
    d <- data_sets[[v$model]]
    cpu <- system.time(fit <- fit_variant(v, d, seed = r))[["user.self"]]
    s <- survival_draws(fit, v$model)
    truth <- lapply(seq_len(nrow(points)), function(j) {
      true_survival(v$model, points[j, ], eval_times(v$model)[[j]])
    })
    covered <- unlist(Map(function(sj, tj) {
      lo <- apply(sj, 2, quantile, 0.025)
      hi <- apply(sj, 2, quantile, 0.975)
      lo <= tj & tj <= hi
    }, s, truth))
    abs_err <- unlist(Map(function(sj, tj) abs(apply(sj, 2, median) - tj), s, truth))
    sigma <- if (v$model != "ph") sylvanix:::aux_draws(fit)[, "sigma"]
    rows[[length(rows) + 1]] <- data.frame(
      variant = name, rep = r, censored = mean(d$status == 0), coverage = mean(covered),
      mean_abs_error = mean(abs_err),
      sigma_mean = if (is.null(sigma)) NA else mean(sigma),
      sigma_covered = if (is.null(sigma)) NA
        else quantile(sigma, 0.025) <= sigma_true && sigma_true <= quantile(sigma, 0.975),
      augmented = isTRUE(fit$chains[[1]]$augmented), cpu = cpu)
    fits[[name]] <- list(fit = fit, s = s, sigma = sigma)
    if (r == 1) curves[[name]] <- fit
  }
  for (law in c("lognormal", "loglogistic")) {
    a <- fits[[law]]
    b <- fits[[paste0(law, "_direct")]]
    stat_a <- c(list(a$sigma), unlist(lapply(a$s, function(m) split(m, col(m))), FALSE))
    stat_b <- c(list(b$sigma), unlist(lapply(b$s, function(m) split(m, col(m))), FALSE))
    z <- mapply(function(x, y) (mean(x) - mean(y)) / sqrt(mc_se(x, chains)^2 + mc_se(y, chains)^2),
                stat_a, stat_b)
    agreement[[length(agreement) + 1]] <- data.frame(law = law, rep = r, statistics = length(z),
                                                     max_abs_z = max(abs(z)),
                                                     share_abs_z_above_2 = mean(abs(z) > 2))
  }
  cat("replication", r, "done,", round((proc.time() - t_start)[["elapsed"]]), "s\n")
}
res <- do.call(rbind, rows)
agr <- do.call(rbind, agreement)

# Figure: posterior median and 95% band of S(t | x) at the three points
# against the truth, first replication.
png(file.path(here, "results", "survival-recovery.png"), width = 1200, height = 800, res = 110)
par(mfrow = c(2, 3), mar = c(4, 4, 2.5, 1))
cols <- c("#1b9e77", "#d95f02", "#7570b3")
for (name in names(variants)) {
  v <- variants[[name]]
  fit <- curves[[name]]
  tmax <- max(unlist(eval_times(v$model))) * 1.5
  grid <- seq(tmax / 200, tmax, length.out = 80)
  plot(NA, xlim = c(0, tmax), ylim = c(0, 1), xlab = "Time", ylab = "S(t | x)",
       main = paste0(name, if (isTRUE(fit$chains[[1]]$augmented)) " (augmented)" else ""))
  for (j in seq_len(nrow(points))) {
    s <- predict(fit, points[j, ], type = "survival", times = grid, summary = FALSE)
    s <- matrix(s, dim(s)[1])
    q <- apply(s, 2, quantile, c(0.025, 0.5, 0.975))
    polygon(c(0, grid, rev(grid), 0), c(1, q[1, ], rev(q[3, ]), 1),
            col = adjustcolor(cols[j], 0.2), border = NA)
    lines(c(0, grid), c(1, q[2, ]), col = cols[j], lwd = 2)
    lines(c(0, grid), c(1, true_survival(v$model, points[j, ], grid)), col = cols[j], lty = 2)
  }
  legend("topright", bty = "n", lty = c(1, 2, rep(1, 3)), lwd = c(2, 1, rep(8, 3)),
         col = c("grey30", "grey30", adjustcolor(cols, 0.5)),
         legend = c("posterior median", "truth", paste("x1 =", points$x1)), cex = 0.8)
}
dev.off()

fmt <- function(x, d = 3) formatC(x, digits = d, format = "f")
by_variant <- do.call(rbind, lapply(split(res, res$variant), function(s) {
  data.frame(variant = s$variant[1], augmented = all(s$augmented),
             censored = fmt(mean(s$censored), 2), coverage = fmt(mean(s$coverage), 3),
             coverage_se = fmt(sqrt(mean(s$coverage) * (1 - mean(s$coverage)) / (9 * nrow(s))), 3),
             mean_abs_error = fmt(mean(s$mean_abs_error), 3),
             sigma_mean = if (all(is.na(s$sigma_mean))) "" else fmt(mean(s$sigma_mean), 3),
             sigma_covered = if (all(is.na(s$sigma_covered))) "" else paste0(sum(s$sigma_covered), "/", nrow(s)),
             cpu_per_fit = fmt(mean(s$cpu), 1))
}))
by_variant <- by_variant[match(names(variants), by_variant$variant), ]
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
agr_out <- agr
agr_out$max_abs_z <- fmt(agr_out$max_abs_z, 2)
agr_out$share_abs_z_above_2 <- fmt(agr_out$share_abs_z_above_2, 2)
lines_out <- c(
  "# Survival families: recovery and agreement",
  "",
  sprintf("Run of %s, %d replications, n = %d, %d trees, %d chains x (%d warm-up + %d kept) sweeps.",
          format(Sys.time(), "%Y-%m-%d"), reps, n, num_trees, chains, warmup, draws),
  sprintf("True sigma %.1f. Truth f(x) = 0.5 + sin(2 pi x1) + 0.8 x2 (x3 noise); AFT log T = 2 + f + sigma eps, PH hazard 0.1 exp(-f).", sigma_true),
  "",
  "## Recovery",
  "",
  "Coverage: share of the 95% credible intervals of S(t | x) that hold the truth, at three points x and the three times where the true S is 0.8, 0.5 and 0.2 (9 per replication); coverage_se its binomial standard error. mean_abs_error: posterior median of S minus the truth, in absolute value. sigma_covered: replications whose 95% interval of sigma holds the truth. CPU seconds per fit (both chains).",
  "",
  md_table(by_variant),
  "",
  "Posterior median survival curves (solid) with 95% bands against the truth (dashed), first replication: `survival-recovery.png`.",
  "",
  "## Augmented against direct",
  "",
  "Per replication, the same data fitted by both samplers; z = difference of the posterior means over its Monte Carlo standard error (bulk ESS), for sigma and the 9 values of S(t | x). Under agreement z is roughly standard normal.",
  "",
  md_table(agr_out)
)
writeLines(lines_out, file.path(here, "results", "survival-validation.md"))
cat(lines_out, sep = "\n")
