# Classification against the BART packages a user would pick instead:
# binary data with probit and with logit true probabilities (n = 1,000 and
# 10,000, 200 trees), fitted by sylvanix's augmented samplers (hard and soft
# trees; the direct Laplace sampler, timed only, for reference) and by
# dbarts::bart (probit), BART::pbart and BART::lbart; and three classes
# against BART::mbart with sylvanix's multinomial logit and probit. CPU per
# 1,000 sweeps after warm-up and held-out log loss and Brier score, every fit
# in its own Rscript process (bench/classification-fit.R). Results in
# bench/results/classification.md. Run through bench/run.sh.
#
# Environment: SYLVANIX_BENCH_QUICK=1 for a short development run (n = 1,000
# only, one repetition; written to classification-quick.tmp);
# SYLVANIX_BENCH_REPS sets the number of repetitions of a full run (3);
# SYLVANIX_BENCH_BINARY_N=10000 times the binary tasks at that n only.

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "report.R"))

quick <- env_flag("SYLVANIX_BENCH_QUICK")
out_file <- file.path(here, "results", if (quick) "classification-quick.tmp" else "classification.md")
log_file <- file.path(here, "results", "classification-log.tmp")
unlink(log_file)
child <- file.path(here, "classification-fit.R")

labels <- c(hard = "sylvanix hard", soft = "sylvanix soft",
            hard_direct = "sylvanix hard, no augmentation", dbarts = "dbarts::bart (probit)",
            pbart = "BART::pbart", lbart = "BART::lbart", multinomial = "sylvanix multinomial()",
            mnp = "sylvanix multinomial_probit()", mbart = "BART::mbart")
installed <- function(key) {
  pkg <- switch(key, dbarts = "dbarts", pbart = , lbart = , mbart = "BART", "sylvanix")
  nzchar(system.file(package = pkg))
}

# Per task: methods, and per n the sweeps (warm-up; short and long run).
# The direct sampler is timed over fewer sweeps at n = 1,000 only.
plan <- if (quick) {
  data.frame(n = 1000L, warmup = 100L, short = 50L, long = 250L, reps = 1L)
} else {
  data.frame(n = c(1000L, 10000L), warmup = c(200L, 150L), short = c(100L, 20L),
             long = c(600L, 220L), reps = bench_reps(3L))
}
binary_n <- as.integer(Sys.getenv("SYLVANIX_BENCH_BINARY_N", NA))
direct_sweeps <- c(warmup = 50L, short = 10L, long = 40L)
tasks <- list(
  probit = c("hard", "soft", "dbarts", "pbart", "hard_direct"),
  logit = c("hard", "soft", "lbart", "hard_direct"),
  multi = c("multinomial", "mnp", "mbart")
)
multi_n <- 1000L

rows <- list()
for (task in names(tasks)) {
  for (i in seq_len(nrow(plan))) {
    pl <- plan[i, ]
    if (task == "multi" && pl$n != multi_n) next
    if (task != "multi" && !is.na(binary_n) && pl$n != binary_n) next
    for (rep in seq_len(pl$reps)) {
      seed <- 500L + rep
      for (key in tasks[[task]]) {
        if (!installed(key)) next
        direct <- key == "hard_direct"
        if (direct && pl$n > 1000L) next
        sw <- if (direct) direct_sweeps else c(warmup = pl$warmup, short = pl$short, long = pl$long)
        run <- function(d) {
          run_child_script(child, c(task, key, pl$n, seed, sw[["warmup"]], d), log_file)
        }
        short <- run(sw[["short"]])
        long <- run(sw[["long"]])
        if (is.null(short) || is.null(long)) next
        rows[[length(rows) + 1L]] <- data.frame(
          task = task, key = key, n = pl$n, rep = rep,
          cpu = per_1000_sweeps(short, long, sw[["short"]], sw[["long"]]),
          logloss = if (direct) NA else long$logloss,
          logloss_se = if (direct) NA else long$logloss_se,
          oracle = if (direct) NA else long$oracle_logloss,
          brier = if (direct) NA else long$brier,
          prob_rmse = if (direct) NA else long$prob_rmse,
          augmented = if (is.null(long$augmented)) NA else long$augmented)
      }
    }
  }
}
raw <- do.call(rbind, rows)
saveRDS(raw, file.path(here, "results", "classification-raw.tmp"))

report <- c("# Classification: sylvanix against other BART packages", "",
            if (quick) "Quick mode (SYLVANIX_BENCH_QUICK=1): not for publication.",
            machine_lines(c("sylvanix", "dbarts", "BART")), "",
            "Friedman's five-variable function f of p = 10 uniform inputs, centred and scaled",
            "(s = (f - 14.4) / 4.9): probit data y ~ Bernoulli(pnorm(s)), logit data",
            "y ~ Bernoulli(plogis(1.7 s)); three classes with probabilities softmax(0, 1.5 s,",
            "2 sin(2 pi x6) + 3 (x7 - 0.5)). 200 trees per forest (the multinomial models have",
            "two forests, BART::mbart two binary models), one chain, one thread, every package's",
            "own priors otherwise. sylvanix through sylvanix() with its default data augmentation",
            "(Polya-Gamma weights for the logit link, latent normals for the probit link).", "",
            "CPU seconds per 1,000 sweeps after warm-up: two runs with the same warm-up and",
            "different numbers of kept sweeps, the difference in CPU over the difference in",
            "sweeps (predictions are made after the timed fit). Sweeps (warm-up; short, long run):",
            paste(sprintf("n = %s: %d; %d, %d", big(plan$n), plan$warmup, plan$short, plan$long),
                  collapse = "; "),
            sprintf("(the direct sampler: %d; %d, %d).", direct_sweeps[["warmup"]],
                    direct_sweeps[["short"]], direct_sweeps[["long"]]),
            sprintf("Median (range) over %d repetition(s) with new data each.", max(plan$reps)), "",
            "Accuracy from the long run, at 2,000 new rows: log loss of the posterior mean class",
            "probabilities (lower is better; the true probabilities' log loss beside it), with the",
            "Monte Carlo standard error of each fit's figure in brackets (from the log loss of 10",
            "consecutive batches of draws) averaged over repetitions; Brier score; RMSE of the",
            "probabilities against the truth. Mean over repetitions.", "")

for (task in names(tasks)) {
  sub <- raw[raw$task == task, ]
  if (!nrow(sub)) next
  title <- switch(task, probit = "Probit data", logit = "Logit data",
                  multi = "Three classes")
  report <- c(report, paste("##", title), "")
  for (n in unique(sub$n)) {
    s <- sub[sub$n == n, ]
    keys <- intersect(tasks[[task]], s$key)
    ref <- switch(task, probit = "dbarts", logit = "lbart", multi = "mbart")
    ref_cpu <- stats::median(s$cpu[s$key == ref])
    tab <- data.frame(method = labels[keys], check.names = FALSE)
    tab[["CPU s / 1,000 sweeps"]] <- sapply(keys, function(k) median_range(s$cpu[s$key == k]))
    tab[[paste0("time / ", labels[[ref]])]] <- sapply(keys, function(k) {
      fmt(stats::median(s$cpu[s$key == k]) / ref_cpu)
    })
    tab[["log loss (MC se)"]] <- sapply(keys, function(k) {
      v <- s[s$key == k, ]
      if (all(is.na(v$logloss))) return("-")
      sprintf("%s (%s)", fmt(mean(v$logloss), 4), fmt(mean(v$logloss_se), 2))
    })
    tab[["true-p log loss"]] <- sapply(keys, function(k) fmt(mean(s$oracle[s$key == k]), 4))
    tab[["Brier"]] <- sapply(keys, function(k) fmt(mean(s$brier[s$key == k]), 4))
    tab[["probability RMSE"]] <- sapply(keys, function(k) fmt(mean(s$prob_rmse[s$key == k]), 3))
    report <- c(report, sprintf("n = %s training rows:", big(n)), "", md_table(tab), "")
    # sylvanix's log loss against each peer's, paired by data set
    ours <- intersect(c("hard", "soft", "multinomial", "mnp"), keys)
    peers <- intersect(c("dbarts", "pbart", "lbart", "mbart"), keys)
    if (length(ours) && length(peers)) {
      diffs <- expand.grid(ours = ours, peer = peers, stringsAsFactors = FALSE)
      cells <- mapply(function(a, b) {
        va <- s[s$key == a, ]
        vb <- s[s$key == b, ]
        common <- intersect(va$rep, vb$rep)
        d <- va$logloss[match(common, va$rep)] - vb$logloss[match(common, vb$rep)]
        mc <- sqrt(va$logloss_se[match(common, va$rep)]^2 + vb$logloss_se[match(common, vb$rep)]^2)
        sprintf("%s (MC se %s)", mean_se(d, 2), fmt(mean(mc), 2))
      }, diffs$ours, diffs$peer)
      tab <- data.frame(sylvanix = labels[diffs$ours], peer = labels[diffs$peer],
                        `log loss difference (se over repetitions)` = cells, check.names = FALSE)
      report <- c(report, "Log loss of sylvanix minus the peer's on the same data (negative: sylvanix",
                  "is better), with the Monte Carlo standard error of one such difference:", "",
                  md_table(tab), "")
    }
    aug <- s$augmented[s$key %in% c("hard", "soft", "multinomial")]
    if (any(aug %in% FALSE)) {
      report <- c(report, "Note: a sylvanix fit that should have been augmented was not.", "")
    }
  }
}
report <- c(report, sprintf("Load average at the end: %s.",
                            paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")))
cat(report, sep = "\n")
writeLines(report, out_file)
