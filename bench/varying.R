# Recovery of known coefficient functions by varying-coefficient fits, against
# fits that are not told the structure: sylvanix and dbarts with the
# modifiers as ordinary predictors, and stochtree's leaf-basis regression
# (one forest whose leaves hold a linear model in the basis) where it is
# installed.
#
# Truth, with x uniform on [0, 1]^5, z1 and z2 standard normal and g a factor
# with levels a, b, c:
#   y = b0(x) + z1 * b1(x) + z2 * b2(x) + gamma_g(x) + N(0, 0.5^2),
#   b0 = 2 sin(pi x1 x2), b1 = 2 x3 - 1 + x4^2, b2 = cos(2 pi x1),
#   gamma_a = 0, gamma_b = h(x), gamma_c = 2 h(x), h = sin(2 pi x5)
# (level effects proportional to one function, which both codings of g can
# represent: level scores and indicators against level a).
# Reported on 1,000 test rows: RMSE of the response's mean and of every
# coefficient function (for the fits without the structure, a coefficient is
# the difference of two predictions, e.g. b1(x) = f(x, z1 = 1) - f(x, z1 = 0)
# at z2 = 0 and g = a), and the CPU seconds of the fit. Every fit runs in its
# own Rscript process (this script, called with `child`).
#
#   R_LIBS=lib Rscript bench/varying.R           # n = 1,000, 3 repetitions
#   R_LIBS=lib Rscript bench/varying.R reps=1
# Results: bench/results/varying.md.

args <- commandArgs(trailingOnly = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))

methods <- c(vc_scores = "sylvanix varying, g by level scores",
             vc_reference = "sylvanix varying, g against level a",
             plain = "sylvanix, modifiers as predictors",
             dbarts = "dbarts::bart, modifiers as predictors",
             stochtree = "stochtree::bart, leaf basis (1, z1, z2, g)")
packages <- c(vc_scores = "sylvanix", vc_reference = "sylvanix", plain = "sylvanix",
              dbarts = "dbarts", stochtree = "stochtree")
coefs <- c("b0", "b1", "b2", "gamma_b", "gamma_c")
warmup <- 500L
draws <- 500L

truth <- function(d) {
  data.frame(b0 = 2 * sin(pi * d$x1 * d$x2), b1 = 2 * d$x3 - 1 + d$x4^2,
             b2 = cos(2 * pi * d$x1), gamma_b = sin(2 * pi * d$x5),
             gamma_c = 2 * sin(2 * pi * d$x5))
}

simulate <- function(n, seed) {
  set.seed(seed)
  d <- as.data.frame(matrix(runif(n * 5), n, 5, dimnames = list(NULL, paste0("x", 1:5))))
  d$z1 <- rnorm(n)
  d$z2 <- rnorm(n)
  d$g <- factor(sample(c("a", "b", "c"), n, TRUE), levels = c("a", "b", "c"))
  tr <- truth(d)
  d$mu <- tr$b0 + d$z1 * tr$b1 + d$z2 * tr$b2 + ifelse(d$g == "b", tr$gamma_b, 0) +
    ifelse(d$g == "c", tr$gamma_c, 0)
  d$y <- d$mu + rnorm(n, 0, 0.5)
  d
}

# Rows of test with the modifiers set for a coefficient's difference.
at <- function(test, z1 = 0, z2 = 0, g = "a") {
  test$z1 <- z1
  test$z2 <- z2
  test$g <- factor(g, levels = c("a", "b", "c"))
  test
}

# Coefficients from a fit that predicts the mean at data frames.
coefs_by_difference <- function(mean_at, test) {
  base <- mean_at(at(test))
  list(mu = mean_at(test), b0 = base, b1 = mean_at(at(test, z1 = 1)) - base,
       b2 = mean_at(at(test, z2 = 1)) - base, gamma_b = mean_at(at(test, g = "b")) - base,
       gamma_c = mean_at(at(test, g = "c")) - base)
}

design <- function(d) cbind(as.matrix(d[paste0("x", 1:5)]), z1 = d$z1, z2 = d$z2,
                            gb = as.numeric(d$g == "b"), gc = as.numeric(d$g == "c"))
basis <- function(d) cbind(1, d$z1, d$z2, as.numeric(d$g == "b"), as.numeric(d$g == "c"))

# CPU seconds of evaluating expr, kept in fit_cpu (the fit alone, without
# the predictions that follow).
fit_cpu <- 0
timed <- function(expr) {
  t0 <- proc.time()
  value <- expr
  fit_cpu <<- sum((proc.time() - t0)[c("user.self", "sys.self")])
  value
}

fit_and_estimate <- function(method, train, test) {
  f <- stats::as.formula("y ~ x1 + x2 + x3 + x4 + x5", env = globalenv())
  # the peers' split prior: uniform over the variables
  common <- list(data = train, chains = 1, warmup = warmup, draws = draws, seed = 1, refresh = 0,
                 sparse = FALSE)
  switch(method,
    vc_scores = , vc_reference = {
      center <- if (method == "vc_reference") list(g = "a")
      fit <- timed(do.call(sylvanix::sylvanix, c(list(f, varying = ~ z1 + z2 + g,
                                                       center = center, num_trees = 50),
                                                  common)))
      cf <- fitted(fit, test, type = "coefficients")[, "Estimate", ]
      # level contributions are relative to the intercept; the truth's to level a
      list(mu = fitted(fit, test)[, "Estimate"], b0 = cf[, "(Intercept)"] + cf[, "ga"],
           b1 = cf[, "z1"], b2 = cf[, "z2"], gamma_b = cf[, "gb"] - cf[, "ga"],
           gamma_c = cf[, "gc"] - cf[, "ga"])
    },
    plain = {
      fit <- timed(do.call(sylvanix::sylvanix,
                           c(list(stats::as.formula("y ~ x1 + x2 + x3 + x4 + x5 + z1 + z2 + g",
                                                    env = globalenv()), num_trees = 200),
                             common)))
      coefs_by_difference(function(nd) fitted(fit, nd)[, "Estimate"], test)
    },
    dbarts = {
      fit <- timed(dbarts::bart(design(train), train$y, ntree = 200L, nskip = warmup,
                                ndpost = draws, nchain = 1L, nthread = 1L, keeptrees = TRUE,
                                verbose = FALSE, seed = 1L))
      coefs_by_difference(function(nd) colMeans(predict(fit, design(nd))), test)
    },
    stochtree = {
      fit <- timed(stochtree::bart(
        as.matrix(train[paste0("x", 1:5)]), train$y, leaf_basis_train = basis(train),
        num_gfr = 0, num_burnin = warmup, num_mcmc = draws,
        general_params = list(num_threads = 1L, random_seed = 1L),
        mean_forest_params = list(num_trees = 200L, sample_sigma2_leaf = FALSE)))
      Xt <- as.matrix(test[paste0("x", 1:5)])
      pred <- function(W) rowMeans(predict(fit, Xt, leaf_basis = W, terms = "y_hat"))
      unit <- function(j) {
        W <- matrix(0, nrow(test), 5)
        W[, j] <- 1
        W
      }
      # a unit basis vector gives the mean of y plus that coefficient
      centre <- mean(train$y)
      list(mu = pred(basis(test)), b0 = pred(unit(1)), b1 = pred(unit(2)) - centre,
           b2 = pred(unit(3)) - centre, gamma_b = pred(unit(4)) - centre,
           gamma_c = pred(unit(5)) - centre)
    }
  )
}

child <- function(method, n, seed) {
  suppressPackageStartupMessages(library(packages[[method]], character.only = TRUE))
  train <- simulate(n, seed)
  test <- simulate(1000, seed + 1000)
  est <- NULL
  utils::capture.output(est <- fit_and_estimate(method, train, test))
  cpu <- fit_cpu
  tr <- cbind(mu = test$mu, truth(test))
  rmse <- vapply(c("mu", coefs), function(k) sqrt(mean((est[[k]] - tr[[k]])^2)), 0)
  cat("RESULT", cpu, rmse, "\n")
}

if (length(args) && args[1] == "child") {
  child(args[2], as.integer(args[3]), as.integer(args[4]))
  quit(save = "no")
}

opt <- function(name, default) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (length(hit)) as.numeric(sub(".*=", "", hit[1])) else default
}
reps <- opt("reps", 3)
n <- as.integer(opt("n", 1000))
available <- vapply(packages, function(p) nzchar(system.file(package = p)), logical(1))
if (!all(available)) message("Left out (not installed): ", paste(names(methods)[!available], collapse = ", "))
keys <- names(methods)[available]

rows <- list()
for (r in seq_len(reps)) {
  for (m in keys) {
    out <- system2(file.path(R.home("bin"), "Rscript"),
                   c(shQuote(file.path(here, "varying.R")), "child", m, n, r),
                   stdout = TRUE, stderr = FALSE)
    line <- grep("^RESULT", out, value = TRUE)
    if (!length(line)) {
      message(m, " failed:\n", paste(out, collapse = "\n"))
      next
    }
    v <- as.numeric(strsplit(trimws(line), " +")[[1]][-1])
    rows[[length(rows) + 1]] <- data.frame(method = m, rep = r, cpu = v[1],
                                           t(stats::setNames(v[-1], c("mu", coefs))))
    message(sprintf("rep %d %s: rmse mu %.3f, %.1f s", r, m, v[2], v[1]))
  }
}
res <- do.call(rbind, rows)

fmt <- function(x) formatC(x, digits = 3, format = "fg")
cell <- function(x) if (length(x) > 1) paste0(fmt(stats::median(x)), " (", fmt(min(x)), "-", fmt(max(x)), ")") else fmt(x)
cols <- c("mu", coefs, "cpu")
header <- c("method", "mean", "b0", "b1 (z1)", "b2 (z2)", "gamma_b", "gamma_c", "fit CPU s")
body <- vapply(keys[keys %in% res$method], function(m) {
  s <- res[res$method == m, ]
  paste("|", paste(c(methods[[m]], vapply(cols, function(k) cell(s[[k]]), "")), collapse = " | "), "|")
}, "")
commit <- tryCatch(system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE),
                   error = function(e) "unknown")
versions <- vapply(unique(packages[keys]), function(p) paste(p, utils::packageVersion(p)), "")
md <- c(
  "# Varying coefficients: recovery of known coefficient functions",
  "",
  paste0("Machine: ", parallel::detectCores(), " processors; ", R.version.string, ". Run ",
         format(Sys.time(), "%Y-%m-%d %H:%M"), ", sylvanix at commit ", commit, ". Packages: ",
         paste(versions, collapse = ", "), "."),
  "",
  paste0("n = ", format(n, big.mark = ","), " training rows, 1,000 test rows; one chain, ",
         warmup, " warm-up and ", draws, " kept sweeps, 200 trees in all (sylvanix varying: ",
         "50 per coefficient forest), one thread. Truth in the header of bench/varying.R. ",
         "RMSE on the test rows of the posterior mean of the response's mean and of each ",
         "coefficient function, median (range) over ", reps, " data sets; CPU seconds of the ",
         "fit (1,000 sweeps, without the predictions)."),
  "",
  paste("|", paste(header, collapse = " | "), "|"),
  paste("|", paste(rep("---", length(header)), collapse = " | "), "|"),
  body
)
out <- file.path(here, "results", "varying.md")
writeLines(md, out)
cat(md, sep = "\n")
