# The sampling loop: console output, the progress callback, interrupts, R
# errors from callbacks, the warm-up switch and reproducibility.

driver_data <- function(n = 40, p = 2) {
  set.seed(21)
  X <- matrix(runif(n * p), n, p)
  list(X = X, y = sin(3 * X[, 1]) + rnorm(n, 0, 0.2))
}

ctl <- function(...) {
  utils::modifyList(fit_control(num_trees = 5L, num_burn = 2L, num_draws = 2L), list(...))
}

test_that("verbose output is a header and carriage-return progress lines", {
  d <- driver_data()
  out <- function(...) {
    paste(capture.output(invisible(call_fit(d$X, d$y, ctl(verbose = TRUE, ...)))),
          collapse = "\n")
  }
  pad <- "        "
  expect_identical(
    out(num_burn = 2L, num_draws = 2L, num_thin = 3L, num_print = 1L),
    paste0("Running 2 warmup and 6 sampling iterations\n",
           "\rWarmup 1 / 2", pad, "\rWarmup 2 / 2", pad, "\n",
           "\rSampling 1 / 2", pad, "\rSampling 2 / 2", pad))
  # no warm-up: no warm-up line and no newline for it
  expect_identical(out(num_burn = 0L, num_draws = 4L, num_print = 2L),
                   paste0("Running 0 warmup and 4 sampling iterations\n",
                          "\rSampling 2 / 4", pad, "\rSampling 4 / 4", pad))
  # num_print = 0: only the header and the newlines
  expect_identical(out(num_print = 0L),
                   "Running 2 warmup and 2 sampling iterations\n\n")
})

test_that("the progress callback fires at evenly spaced iteration counts", {
  d <- driver_data()
  # The callback marks the output; each progress line is printed right after
  # its iteration's progress step, so the line after a mark names the
  # iteration at which the callback ran.
  marks_at <- function(...) {
    text <- paste(capture.output(invisible(call_fit(d$X, d$y, ctl(
      verbose = TRUE, num_print = 1L, progress = function() cat("|"), ...)))), collapse = "")
    pieces <- strsplit(text, "\r", fixed = TRUE)[[1]]
    bars <- nchar(pieces) - nchar(gsub("|", "", pieces, fixed = TRUE))
    after <- rep(seq_along(pieces) + 1, bars)
    trimws(gsub("|", "", pieces[after], fixed = TRUE))
  }
  # interval floor((2 * 5 + 10) / 4) = 5: counts 5, 10 (warm-up), 16, 20
  expect_identical(marks_at(progress_ticks = 4L, num_burn = 10L, num_thin = 2L, num_draws = 5L),
                   c("Warmup 5 / 10", "Warmup 10 / 10", "Sampling 3 / 5", "Sampling 5 / 5"))
  # more ticks than iterations: one call per iteration, never more
  expect_identical(marks_at(progress_ticks = 50L, num_burn = 2L, num_thin = 1L, num_draws = 2L),
                   c("Warmup 1 / 2", "Warmup 2 / 2", "Sampling 1 / 2", "Sampling 2 / 2"))
  # a thinning block of 3 can make two ticks due at once: both fire
  expect_identical(marks_at(progress_ticks = 6L, num_burn = 0L, num_thin = 3L, num_draws = 2L),
                   rep(c("Sampling 1 / 2", "Sampling 2 / 2"), each = 3))
})

test_that("an interrupt ends the fit as an interrupt; an R error as that error", {
  d <- driver_data()
  calls <- 0
  interrupting <- function() {
    calls <<- calls + 1
    tools::pskill(Sys.getpid(), tools::SIGINT)
    Sys.sleep(0.2)
  }
  set.seed(3)
  result <- tryCatch(
    {
      res <- call_fit(d$X, d$y, ctl(num_burn = 50L, progress = interrupting,
                                    progress_ticks = 10L))
      "finished"
    },
    interrupt = function(e) "interrupted",
    error = function(e) conditionMessage(e))
  expect_identical(result, "interrupted")
  expect_false(exists("res", inherits = FALSE))
  expect_identical(calls, 1)
  # R's generator state reflects the draws made, and the next fit runs clean
  after <- .Random.seed
  set.seed(3)
  expect_false(identical(after, .Random.seed))
  expect_type(call_fit(d$X, d$y, ctl()), "list")

  failing <- function() stop("callback broke")
  err <- tryCatch(call_fit(d$X, d$y, ctl(progress = failing, progress_ticks = 1L)),
                  error = function(e) e)
  expect_identical(conditionMessage(err), "callback broke")
})

test_that("an interrupt from outside stops a fit running in another R process", {
  skip_on_os("windows")
  lib <- dirname(system.file(package = "sylvanix"))
  script <- tempfile(fileext = ".R")
  flag <- tempfile()
  helper <- normalizePath(testthat::test_path("helper-fit.R"))
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths())); library(sylvanix)", deparse(lib)),
    "X <- matrix(runif(2000 * 5), 2000, 5); y <- rnorm(2000)",
    sprintf("source(%s)", deparse(helper)),
    sprintf("cat('running', file = %s)", deparse(flag)),
    "r <- tryCatch(call_fit(X, y, fit_control(num_trees = 50L, num_burn = 1000000L)),",
    "              interrupt = function(e) 'interrupted')",
    "cat(r)"
  ), script)
  out <- tempfile()
  pid_file <- tempfile()
  system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(sprintf(
    "cat(Sys.getpid(), file = %s); source(%s)", deparse(pid_file), deparse(script)))),
    stdout = out, wait = FALSE)
  for (i in 1:200) if (file.exists(flag)) break else Sys.sleep(0.1)
  Sys.sleep(1)
  pid <- as.integer(readLines(pid_file, warn = FALSE))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  tools::pskill(pid, tools::SIGINT)
  for (i in 1:200) if (length(readLines(out, warn = FALSE))) break else Sys.sleep(0.1)
  expect_identical(readLines(out, warn = FALSE), "interrupted")
})

test_that("sampling starts from the leaf scale warm-up drew, or the fixed one", {
  d <- driver_data()
  # num_thin = 0 records the state reached at the end of warm-up, D times.
  # A drawn scale carries on; a fixed one, or one ramped through the whole
  # warm-up, is the control value.
  cases <- list(list(update = TRUE, ramp = 0.5, drawn = TRUE),
                list(update = FALSE, ramp = 0.5, drawn = FALSE),
                list(update = TRUE, ramp = 1, drawn = FALSE))
  for (case in cases) {
    fit <- call_fit(d$X, d$y, ctl(num_burn = 20L, num_thin = 0L, num_draws = 3L,
                                  sigma_mu = 0.37, sigma_mu_ramp = case$ramp,
                                  update_sigma_mu = case$update))
    s <- unique(fit$sigma_mu[, 1])
    expect_length(s, 1)
    expect_identical(s != 0.37, case$drawn, label = paste(case$update, case$ramp))
    expect_identical(fit$eta[[1]][1, ], fit$eta[[1]][3, ])
    expect_identical(fit$tree_start[2:6] - fit$tree_start[1:5],
                     fit$tree_start[7:11] - fit$tree_start[6:10])
  }
})

test_that("the same seed gives the same fit and two fits continue one stream", {
  d <- driver_data()
  two_fits <- function() {
    set.seed(99)
    list(call_fit(d$X, d$y, ctl()), call_fit(d$X, d$y, ctl()), runif(1))
  }
  a <- two_fits()
  b <- two_fits()
  expect_identical(a, b)
  expect_false(identical(a[[1]]$eta, a[[2]]$eta))
  # a fresh R process with the same seed gives the same two fits
  lib <- dirname(system.file(package = "sylvanix"))
  saved <- tempfile(fileext = ".rds")
  data_file <- tempfile(fileext = ".rds")
  saveRDS(d, data_file)
  code <- sprintf(paste(
    ".libPaths(c(%s, .libPaths())); library(sylvanix); source(%s); d <- readRDS(%s);",
    "ctl <- function() utils::modifyList(fit_control(num_trees = 5L, num_burn = 2L,",
    "num_draws = 2L), list()); set.seed(99);",
    "saveRDS(list(call_fit(d$X, d$y, ctl()), call_fit(d$X, d$y, ctl()), runif(1)), %s)"),
    deparse(lib), deparse(normalizePath(testthat::test_path("helper-fit.R"))), deparse(data_file),
    deparse(saved))
  system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)))
  expect_identical(readRDS(saved), a)
})
