# Every family's R behaviour is found through the registry by the family's
# name, which is what a saved fit keeps.

registry <- sylvanix:::family_registry
handler_of <- function(fam) sylvanix:::family_handler(fam)

# Exported constructors that can be called without arguments, plus the stats
# families the package accepts.
exported_families <- function() {
  ns <- asNamespace("sylvanix")
  fams <- list()
  for (name in getNamespaceExports("sylvanix")) {
    f <- get(name, envir = ns)
    if (!is.function(f)) next
    args <- formals(f)
    if (length(args) && any(vapply(args, function(a) identical(a, quote(expr = )), TRUE))) next
    value <- tryCatch(f(), error = function(e) NULL)
    if (inherits(value, "sylvanix_family")) fams[[name]] <- value
  }
  stats_fams <- list(gaussian(), binomial(), poisson(), Gamma(link = "log"))
  written_in_r <- custom_family(function(y, eta) stats::dnorm(y, eta[, 1], log = TRUE))
  c(fams, lapply(stats_fams, sylvanix:::as_sylvanix_family), list(written_in_r))
}

test_that("every family a user can make has a complete handler", {
  fams <- exported_families()
  expect_gt(length(fams), 10)
  gaps <- function(fam) {
    h <- tryCatch(handler_of(fam), error = function(e) NULL)
    if (is.null(h)) return("(no handler)")
    fns <- c("response", "predictors", "setup", "num_trees", "mean", "simulate")
    flags <- c("augment", "discrete", "categorical")
    c(setdiff(fns, names(Filter(is.function, h))),
      setdiff(flags, names(Filter(function(x) isTRUE(x) || isFALSE(x), h))),
      if (!is.list(h$types) || !all(vapply(h$types, is.function, TRUE))) "types")
  }
  missing <- unlist(lapply(fams, function(fam) {
    g <- gaps(fam)
    if (length(g)) paste(fam$family, g)
  }))
  expect_equal(missing, NULL)
  # Every registered handler is reachable from a constructor or a stats family.
  expect_setequal(unique(vapply(fams, `[[`, "", "family")), ls(registry))
})

test_that("a family unknown to this version stops with a message, also in a saved fit", {
  fit <- quick_fit(y_gauss ~ x1, interface_data(40), gaussian())
  fit$family$family <- "from_the_future"
  msg <- "does not know the family 'from_the_future'.*refitted"
  expect_error(fitted(fit), msg)
  expect_error(posterior_predict(fit), msg)
  expect_error(sylvanix(y ~ x, data.frame(y = 1:3, x = 1:3), family = fit$family), msg)
})

test_that("fitted() offers a family's extra prediction types and names them when asked for another", {
  fit <- quick_fit(y_gauss ~ x1, interface_data(40), gaussian())
  h <- handler_of(fit$family)
  h$types <- list(scaled = function(fam, eta, aux, info, by = 1) by * eta[[1]])
  assign("gaussian_with_type", h, envir = registry)
  withr::defer(rm("gaussian_with_type", envir = registry))
  fit$family$family <- "gaussian_with_type"
  expect_equal(fitted(fit, type = "scaled", by = 3, summary = FALSE),
               3 * posterior_linpred(fit))
  expect_equal(fitted(fit, type = "scaled", by = 3)[, "Estimate"],
               3 * colMeans(posterior_linpred(fit)))
  expect_error(fitted(fit, type = "scaled", times = 3), "Unknown argument.*`times`.*takes `by`")
  expect_error(fitted(fit, type = "hazard"), '"response", "link", "scaled"')
  expect_error(fitted(fit, type = "scaled_more"), "must be one of")
})
