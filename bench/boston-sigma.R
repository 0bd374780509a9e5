# Why sylvanix's hard forest puts sigma lower than dbarts on MASS::Boston
# (medv ~ ., 200 trees, 4 chains), factor by factor. Each variant changes one
# thing against its neighbour in the table:
#   sylvanix: the leaf scale drawn (default) or fixed at its prior value
#     (dbarts' value); the sparsity prior on (default) or off; the numeric
#     columns as they are, or cut beforehand into dbarts' 100 evenly spaced
#     bins (so that the same partitions of the data are possible).
#   dbarts: its default 100 evenly spaced cut points per column; cut points
#     at every gap between distinct values (`useQuantiles = TRUE`,
#     n.cuts = 1000), each gap equally likely; and the columns mapped through
#     their empirical CDF with 2,000 evenly spaced cut points, which makes a
#     cut fall in a gap with probability proportional to the data on either
#     side of it, as sylvanix's rule does.
# Per fit: sigma's posterior mean (and in each half of the kept draws), its
# R-hat, the leaf scale, the trees' leaves and depth, the share of leaves
# holding at most 5 training rows, and the in-sample RMSE of the posterior
# mean. Then held-out calibration on repeated 406/100 train/test splits: log
# predictive density per held-out row and coverage of the 95% predictive
# interval, each variant against dbarts' default, paired by split.
#
#   R_LIBS=lib:/work/peers-lib nice -n 10 Rscript bench/boston-sigma.R
#
# Arguments: `seeds=1,2,3`, `warmup=1000`, `draws=2000`, `splits=10`
# (0 skips the calibration), `split_warmup=1000`, `split_draws=1000`,
# `out=bench/results/boston-sigma.md`.
suppressPackageStartupMessages({library(sylvanix); library(dbarts)})
source("bench/child-common.R")

seeds <- as.integer(strsplit(arg("seeds", "1,2,3"), ",")[[1]])
warmup <- as.integer(arg("warmup", 1000))
draws <- as.integer(arg("draws", 2000))
num_splits <- as.integer(arg("splits", 10))
split_warmup <- as.integer(arg("split_warmup", 1000))
split_draws <- as.integer(arg("split_draws", 1000))
out <- arg("out", "bench/results/boston-sigma.md")
chains <- 4L
num_trees <- 200L
trees_read <- 25L  # last draws of each chain whose trees are measured

B <- MASS::Boston
B$chas <- as.numeric(B$chas)
X_all <- as.matrix(B[names(B) != "medv"])
y_all <- B$medv

variants <- data.frame(
  key = c("s_default", "s_dense", "s_fixed", "s_fixed_dense", "s_fixed_dense_binned",
          "d_default", "d_gaps", "d_ecdf"),
  label = c("sylvanix default", "sylvanix, sparse off", "sylvanix, leaf sd fixed",
            "sylvanix, leaf sd fixed, sparse off", "sylvanix, leaf sd fixed, sparse off, binned",
            "dbarts default (100 even cuts)", "dbarts, every gap (useQuantiles)",
            "dbarts, ECDF columns, 2000 cuts"),
  stringsAsFactors = FALSE)

# dbarts' cut points of a column: n.cuts evenly spaced strictly inside its range.
even_cuts <- function(x, n = 100L) min(x) + (max(x) - min(x)) * seq_len(n) / (n + 1)
# Each value replaced by the number of dbarts cut points (from the training
# columns) below it: a rule on the result splits the rows exactly as some
# dbarts rule does.
binned <- function(train, X) {
  vapply(seq_len(ncol(X)), function(j) {
    findInterval(X[, j], even_cuts(train[, j]), left.open = TRUE)
  }, numeric(nrow(X)))
}
# Mid-point empirical CDF, learned on `train` and applied to `x`.
ecdf_map <- function(train, x) {
  k <- sort(unique(train))
  counts <- tabulate(match(train, k), length(k))
  v <- cumsum(counts) / length(train) - counts / (2 * length(train))
  stats::approx(k, v, xout = pmin(pmax(x, k[1]), k[length(k)]), ties = "ordered")$y
}
ecdf_columns <- function(train, X) {
  vapply(seq_len(ncol(X)), function(j) ecdf_map(train[, j], X[, j]), numeric(nrow(X)))
}

cpu <- function() sum(proc.time()[c("user.self", "sys.self")])

# Depth and leaf count of a tree from its nodes' leaf flags in pre-order.
tree_shape <- function(is_leaf) {
  depth <- integer(length(is_leaf))
  pending <- 0L
  for (k in seq_along(is_leaf)) {
    d <- pending[length(pending)]
    pending <- pending[-length(pending)]
    depth[k] <- d
    if (!is_leaf[k]) pending <- c(pending, d + 1L, d + 1L)
  }
  c(leaves = sum(is_leaf), depth = max(depth))
}

# Training rows in each leaf of a stored sylvanix tree (records of six
# fields: leaf flag, 0-based column, cut, ...; x <= cut goes left).
leaf_sizes <- function(rec, X) {
  pos <- 0L
  sizes <- integer()
  visit <- function(rows) {
    pos <<- pos + 1L
    if (rec[pos, 1] == 1) {
      sizes <<- c(sizes, length(rows))
      return(invisible())
    }
    left <- X[rows, rec[pos, 2] + 1L] <= rec[pos, 3]
    visit(rows[left])
    visit(rows[!left])
  }
  visit(seq_len(nrow(X)))
  sizes
}

sylvanix_trees <- function(fit, frame) {
  Xm <- sylvanix:::apply_design(fit$design, frame)$X
  per_tree <- lapply(fit$chains, function(ch) {
    draws <- nrow(ch$aux)
    trees <- (draws - trees_read) * num_trees + seq_len(trees_read * num_trees)
    lapply(trees, function(j) {
      span <- (ch$tree_start[j] + 1L):(if (j < length(ch$tree_start)) ch$tree_start[j + 1L] else length(ch$forest_flat))
      rec <- matrix(ch$forest_flat[span], ncol = 6L, byrow = TRUE)
      list(shape = tree_shape(rec[, 1] == 1), sizes = leaf_sizes(rec, Xm))
    })
  })
  unlist(per_tree, recursive = FALSE)
}

dbarts_trees <- function(fit, draws) {
  tr <- fit$fit$getTrees(sampleNums = draws - trees_read + seq_len(trees_read))
  # every tree's nodes are consecutive rows, in pre-order
  id <- cumsum(c(TRUE, diff(tr$tree) != 0 | diff(tr$sample) != 0 | diff(tr$chain) != 0))
  leaf <- split(tr$var == -1L, id)
  n <- split(tr$n, id)
  Map(function(l, m) list(shape = tree_shape(l), sizes = m[l]), leaf, n)
}

tree_figures <- function(trees) {
  shapes <- vapply(trees, `[[`, numeric(2), "shape")
  sizes <- unlist(lapply(trees, `[[`, "sizes"))
  c(leaves = mean(shapes["leaves", ]), depth = mean(shapes["depth", ]),
    small_leaves = mean(sizes <= 5), empty_leaves = mean(sizes == 0))
}

# One four-chain fit of a variant: sigma (draws x chains), the leaf scale,
# the in-sample draws of f (draws x rows, chains stacked), the held-out
# draws of f when `X_test` is given, and the trees when asked for.
fit_variant <- function(key, X, y, X_test, seed, warmup, draws, trees = FALSE) {
  sylv <- startsWith(key, "s_")
  Xf <- rbind(X, X_test)
  train <- seq_len(nrow(X))
  if (grepl("binned", key)) Xf <- binned(X, Xf)
  if (key == "d_ecdf") Xf <- ecdf_columns(X, Xf)
  colnames(Xf) <- colnames(X)
  Xtr <- Xf[train, , drop = FALSE]
  Xte <- if (is.null(X_test)) NULL else Xf[-train, , drop = FALSE]
  t0 <- cpu()
  if (sylv) {
    frame <- data.frame(medv = y, Xtr)
    ctl <- sylvanix_control(update_sigma_mu = !grepl("fixed", key))
    fit <- suppressWarnings(sylvanix(
      medv ~ ., data = frame, chains = chains, cores = 1, warmup = warmup, draws = draws,
      seed = seed, refresh = 0, sparse = !grepl("dense", key), control = ctl))
    pars <- sylvanix:::parameter_draws(fit, random_effects = FALSE)
    r <- list(sigma = vapply(pars, function(p) p[, "sigma"], numeric(draws)),
              leaf = vapply(pars, function(p) p[, "leaf_sd"], numeric(draws)),
              f = posterior_epred(fit),
              f_test = if (!is.null(Xte)) posterior_epred(fit, newdata = data.frame(Xte)))
    if (trees) r$trees <- tree_figures(sylvanix_trees(fit, frame))
  } else {
    cuts <- switch(key, d_default = 100L, d_gaps = 1000L, d_ecdf = 2000L)
    fit <- bart2(Xtr, y, test = Xte, n.chains = chains, n.threads = 1L, n.burn = warmup,
                 n.samples = draws, n.trees = num_trees, seed = seed, verbose = FALSE,
                 n.cuts = cuts, useQuantiles = key == "d_gaps", keepTrees = trees)
    stack <- function(a) matrix(aperm(a, c(2L, 1L, 3L)), ncol = dim(a)[3])
    r <- list(sigma = t(fit$sigma), leaf = NULL, f = stack(fit$yhat.train),
              f_test = if (!is.null(Xte)) stack(fit$yhat.test))
    if (trees) r$trees <- tree_figures(dbarts_trees(fit, draws))
  }
  r$cpu <- cpu() - t0
  r
}

posterior_figures <- function(key, seed) {
  r <- fit_variant(key, X_all, y_all, NULL, seed, warmup, draws, trees = TRUE)
  half <- seq_len(draws %/% 2)
  c(sigma = mean(r$sigma), sigma_first_half = mean(r$sigma[half, ]),
    sigma_second_half = mean(r$sigma[-half, ]), rhat_sigma = sylvanix:::split_rhat(r$sigma),
    leaf_sd = if (is.null(r$leaf)) NA else mean(r$leaf), r$trees,
    rmse_in_sample = sqrt(mean((colMeans(r$f) - y_all)^2)), cpu_s = r$cpu)
}

# Log predictive density per held-out row, coverage of the 95% predictive
# interval (from one predictive draw per posterior draw) and RMSE.
held_out <- function(r, y) {
  sig <- as.vector(r$sigma)  # chains stacked, as the rows of f_test
  dens <- stats::dnorm(matrix(y, nrow(r$f_test), length(y), byrow = TRUE), r$f_test, sig)
  pred <- r$f_test + sig * matrix(stats::rnorm(length(r$f_test)), nrow(r$f_test))
  q <- apply(pred, 2, stats::quantile, c(0.025, 0.975))
  c(lpd = mean(log(colMeans(dens))), coverage = mean(y >= q[1, ] & y <= q[2, ]),
    rmse = sqrt(mean((colMeans(r$f_test) - y)^2)), sigma = mean(sig))
}

calibration <- function(keys) {
  rows <- list()
  for (s in seq_len(num_splits)) {
    set.seed(1000 + s)
    test <- sample(nrow(X_all), 100)
    for (key in keys) {
      r <- fit_variant(key, X_all[-test, ], y_all[-test], X_all[test, ], s, split_warmup, split_draws)
      set.seed(s)
      rows[[length(rows) + 1L]] <- data.frame(split = s, key = key, t(held_out(r, y_all[test])))
      cat(sprintf("split %d %s done\n", s, key))
    }
  }
  do.call(rbind, rows)
}

fmt <- function(x, digits) formatC(x, format = "f", digits = digits)

posterior_table <- function(p) {
  digits <- c(sigma = 3, sigma_first_half = 3, sigma_second_half = 3, rhat_sigma = 2, leaf_sd = 3,
              leaves = 2, depth = 2, small_leaves = 3, empty_leaves = 3, rmse_in_sample = 3,
              cpu_s = 1)
  rows <- lapply(variants$key, function(k) {
    x <- p[p$key == k, , drop = FALSE]
    cells <- vapply(names(digits), function(nm) spread(x[[nm]], digits[[nm]]), "")
    data.frame(variant = variants$label[variants$key == k], t(cells), check.names = FALSE)
  })
  do.call(rbind, rows)
}

# Each variant minus dbarts' default on the same split: mean and its
# standard error over splits.
calibration_table <- function(cal) {
  base <- cal[cal$key == "d_default", ]
  rows <- lapply(unique(cal$key), function(k) {
    x <- merge(cal[cal$key == k, ], base, by = "split", suffixes = c("", ".base"))
    diff <- function(nm, digits) {
      d <- x[[nm]] - x[[paste0(nm, ".base")]]
      sprintf("%s ± %s", fmt(mean(d), digits), fmt(stats::sd(d) / sqrt(length(d)), digits))
    }
    data.frame(variant = variants$label[variants$key == k], sigma = fmt(mean(x$sigma), 3),
               lpd = fmt(mean(x$lpd), 3), lpd_vs_dbarts = diff("lpd", 3),
               coverage_95 = fmt(mean(x$coverage), 3), coverage_vs_dbarts = diff("coverage", 3),
               rmse = fmt(mean(x$rmse), 3), rmse_vs_dbarts = diff("rmse", 3),
               check.names = FALSE)
  })
  do.call(rbind, rows)
}

post <- do.call(rbind, lapply(variants$key, function(k) {
  do.call(rbind, lapply(seeds, function(s) {
    x <- posterior_figures(k, s)
    cat(sprintf("%s seed %d: sigma %.3f\n", k, s, x[["sigma"]]))
    data.frame(key = k, seed = s, t(x))
  }))
}))
load <- utils::read.table("/proc/loadavg")[[1]]
cal_keys <- c("s_default", "s_fixed", "s_fixed_dense", "s_fixed_dense_binned", "d_default", "d_gaps",
              "d_ecdf")
cal <- if (num_splits > 0) calibration(cal_keys) else NULL

commit <- tryCatch(system("git rev-parse --short HEAD", intern = TRUE), error = function(e) "?")
lines <- c(
  "# sigma on MASS::Boston, factor by factor",
  "",
  sprintf(paste("Written %s UTC by bench/boston-sigma.R at commit %s; sylvanix %s, dbarts %s;",
                "load average %.1f on 2 shared cores. medv ~ . on all 506 rows, chas numeric",
                "for every package, 200 trees, 4 chains of %d warm-up + %d kept sweeps, seeds %s.",
                "Cells: median (range) over seeds. Trees: the last %d draws of every chain;",
                "`small_leaves` is the share of leaves holding at most 5 training rows."),
          format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), commit,
          utils::packageVersion("sylvanix"), utils::packageVersion("dbarts"), load, warmup,
          draws, paste(seeds, collapse = ","), trees_read),
  "",
  md_table(posterior_table(post)))
if (!is.null(cal)) {
  lines <- c(lines, "", "## Held-out calibration", "",
    sprintf(paste("%d random 406/100 splits of Boston; 4 chains of %d + %d sweeps per fit.",
                  "lpd: mean log predictive density per held-out row; coverage of the 95%%",
                  "predictive interval; differences against dbarts' default on the same",
                  "split, mean ± standard error over splits."),
            num_splits, split_warmup, split_draws),
    "", md_table(calibration_table(cal)))
}
writeLines(lines, out)
cat("Report written to", out, "\n")
