# Chains run through future: the draws depend on the seed only, never on the
# plan that ran them, and progress ticks reach the main session from workers.
# Fresh sessions: a saved fit predicts there, and the plain workflow loads
# none of the heavy packages it does not use.

d <- interface_data(n = 60)

fit_with_plan <- function(plan, seed = 7, refresh = 0, cores = NULL) {
  withr::defer(future::plan(future::sequential))
  future::plan(plan)
  sylvanix(y_count ~ x1 + f + (1 | g), d, family = poisson(), num_trees = 5, chains = 2,
           warmup = 20, draws = 10, seed = seed, refresh = refresh, cores = cores)
}

test_that("the same seed gives the same draws sequentially and in parallel", {
  a <- fit_with_plan(future::sequential)
  ticks <- 0
  b <- withCallingHandlers(
    fit_with_plan(future::tweak(future::multisession, workers = 2), refresh = 10),
    sylvanix_tick = function(cond) ticks <<- ticks + 1
  )
  # 20 warm-up + 10 kept iterations, a tick every 10: three per chain
  expect_equal(ticks, 6)
  untimed <- function(fit) lapply(fit$chains, function(ch) ch[names(ch) != "seconds"])
  expect_identical(untimed(a), untimed(b))
  # `cores` sets up processes of its own for the call and leaves the plan as it was
  ticks <- 0
  e <- withCallingHandlers(
    fit_with_plan(future::sequential, refresh = 10, cores = 2),
    sylvanix_tick = function(cond) ticks <<- ticks + 1
  )
  expect_equal(ticks, 6)
  expect_identical(untimed(e), untimed(a))
  expect_s3_class(future::plan(), "sequential")
  expect_false(identical(a$chains[[1]]$eta, a$chains[[2]]$eta))
  c <- fit_with_plan(future::sequential, seed = 8)
  expect_false(identical(a$chains[[1]]$eta, c$chains[[1]]$eta))
  # the user's random stream is left where it was
  set.seed(1)
  before <- runif(1)
  set.seed(1)
  fit_with_plan(future::sequential)
  expect_identical(runif(1), before)
})

test_that("chain streams are the ones parallel::nextRNGStream() derives", {
  withr::local_seed(1, .rng_kind = "L'Ecuyer-CMRG")
  # the seeds of a few streams, and state words near either modulus
  seeds <- Reduce(function(s, i) parallel::nextRNGStream(s), 1:3, .Random.seed,
                  accumulate = TRUE)
  seeds <- c(seeds, list(c(.Random.seed[1], -210L, -211L, -212L, -22854L, -22855L, -22856L)))
  for (s in seeds) {
    expect_identical(sylvanix:::sylvanix_next_rng_stream(s), parallel::nextRNGStream(s))
  }
})

test_that("a cluster plan runs the chains on its workers, with the sequential draws", {
  # Workers on this machine stand in for remote ones: a PSOCK cluster is the
  # same whether its workers run here or on other hosts. They start with
  # nothing loaded, so sylvanix loaded there shows that the chains ran there.
  cl <- parallelly::makeClusterPSOCK(2, rscript_libs = .libPaths(), verbose = FALSE)
  withr::defer(parallel::stopCluster(cl))
  loaded_on_workers <- function() {
    # an expression, not a closure: sending a closure from this namespace
    # would itself load sylvanix on the workers
    unlist(parallel::clusterEvalQ(cl, "sylvanix" %in% loadedNamespaces()))
  }
  expect_false(any(loaded_on_workers()))
  untimed <- function(fit) lapply(fit$chains, function(ch) ch[names(ch) != "seconds"])
  a <- fit_with_plan(future::sequential)
  b <- fit_with_plan(future::tweak(future::cluster, workers = cl))
  expect_identical(untimed(b), untimed(a))
  expect_true(all(loaded_on_workers()))
  skip_if_not_installed("future.callr")
  expect_identical(untimed(fit_with_plan(future.callr::callr)), untimed(a))
})

test_that("chains abandoned by an interrupt or an error stop in their workers", {
  withr::defer(future::plan(future::sequential))
  future::plan(future::multisession, workers = 2)
  # The first progress tick ends the fit in this session, as Ctrl-C would;
  # left alone, each chain would sweep on for minutes.
  expect_error(withCallingHandlers(
    sylvanix(y_count ~ x1 + f, d, family = poisson(), num_trees = 5, chains = 2,
             warmup = 1e6, draws = 10, seed = 1, refresh = 100),
    sylvanix_tick = function(cond) stop("left the fit")), "left the fit")
  # both workers come free at once: two jobs of a second each run side by
  # side, where a worker still sweeping an abandoned chain would leave both
  # jobs to the other one
  start <- proc.time()[["elapsed"]]
  jobs <- lapply(1:2, function(i) future::future({ Sys.sleep(1); Sys.getpid() }))
  pids <- lapply(jobs, future::value)
  expect_lt(proc.time()[["elapsed"]] - start, 30)
  expect_length(unique(unlist(pids)), 2)
})

test_that("a saved fit predicts in a fresh R session", {
  fit <- fit_with_plan(future::sequential)
  path <- withr::local_tempfile(fileext = ".rds")
  out <- withr::local_tempfile(fileext = ".rds")
  saveRDS(fit, path)
  nd <- data.frame(x1 = c(0.1, 0.9), f = c("a", "c"), g = c("s1", "s2"))
  script <- sprintf(
    "suppressMessages(library(sylvanix)); fit <- readRDS('%s'); saveRDS(fitted(fit, readRDS('%s')), '%s')",
    path, { p <- withr::local_tempfile(fileext = ".rds"); saveRDS(nd, p); p }, out)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(script)),
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_equal(status, 0L)
  expect_equal(readRDS(out), fitted(fit, nd))
})

test_that("fitting, summarising and predicting load no posterior stack", {
  # run in a fresh process: this session has posterior loaded by other tests
  script <- paste(
    "suppressMessages(library(sylvanix))",
    "fit <- sylvanix(mpg ~ wt + hp, mtcars, num_trees = 5, chains = 2, warmup = 20,",
    "                draws = 10, seed = 1, refresh = 0)",
    "invisible(summary(fit)); invisible(predict(fit, mtcars[1:3, ]))",
    "cat('loaded:', loadedNamespaces(), '\\n')",
    # the re-exported generics load their packages at first use, methods included
    "cat('methods:', class(suppressWarnings(loo(fit)))[1], dim(log_lik(fit)),",
    "    conditionMessage(tryCatch(VarCorr(fit), error = identity)), '\\n')",
    # the draws methods still register as soon as posterior is loaded
    "if (requireNamespace('posterior', quietly = TRUE))",
    "  cat('draws_df rows:', nrow(posterior::as_draws_df(fit)), '\\n')",
    sep = "\n")
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(script)), stdout = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_null(attr(out, "status"))
  loaded <- strsplit(grep("^loaded:", out, value = TRUE), " ")[[1]]
  expect_true("sylvanix" %in% loaded)
  expect_false(any(c("posterior", "tibble", "vctrs", "distributional") %in% loaded))
  # nor the packages whose generics it re-exports, nor those of parallel chains
  expect_false(any(c("loo", "matrixStats", "nlme", "lattice", "rstantools", "parallel",
                     "future") %in% loaded))
  expect_match(out, "^methods: psis_loo 20 32 The model has no random intercepts", all = FALSE)
  if (requireNamespace("posterior", quietly = TRUE)) {
    expect_true("draws_df rows: 20 " %in% out)
  }
})
