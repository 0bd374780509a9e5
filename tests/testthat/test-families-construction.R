# Building a family from its name and its list of settings (`spec`).

logdens_call <- function(family, spec, y = c(0.5, 1.5), link = "") {
  eta <- matrix(0, 1, length(y))
  draws <- if (family %in% c("gaussian_ls", "Gamma_ls")) list(eta, eta) else list(eta)
  .Call("_sylvanix_sylvanix_logdens", y, rep(1, length(y)), draws, family,
        link, spec, matrix(0, 0, 0), PACKAGE = "sylvanix")
}

test_that("family names are matched exactly", {
  for (name in c("Gaussian", "gamma_ls", "GAUSSIAN_LS", "gaussian ", "")) {
    expect_error(logdens_call(name, list(sigma_hat = 1)),
                 sprintf("Unsupported family '%s'.", name), fixed = TRUE)
  }
  for (name in c("gaussian", "gaussian_ls", "Gamma_ls")) {
    expect_true(all(is.finite(logdens_call(name, list(sigma_hat = 1)))), info = name)
  }
})

test_that("required keys report the list library's conversion errors", {
  cases <- list(
    list(list(other = 1), "Index out of bounds: [index='sigma_hat']."),
    list(list(1), "Object was created without names."),
    list(list(sigma_hat = c(1, 2)), "Expecting a single value: [extent=2]."),
    list(list(sigma_hat = "a"), "Not compatible with requested type")
  )
  for (cs in cases) {
    expect_error(logdens_call("gaussian", cs[[1]]), cs[[2]], fixed = TRUE)
  }
})

test_that("a key given twice is read from its first occurrence", {
  y <- c(0.5, 1.5)
  got <- logdens_call("gaussian", list(sigma_hat = 2, sigma_hat = 5), y)
  expect_equal(as.vector(got), dnorm(y, 0, 2, log = TRUE))
  h <- load_harness("family.cpp")
  expect_identical(h$optional_keys(list(cut_alpha = 3, cut_alpha = 4)),
                   list(cut_alpha = 3, cut_prior = TRUE))
})

test_that("optional keys fall back to their defaults only when absent", {
  h <- load_harness("family.cpp")
  defaults <- list(cut_alpha = 1, cut_prior = TRUE)
  expect_identical(h$optional_keys(list()), defaults)
  expect_identical(h$optional_keys(list(2, FALSE)), defaults) # no names
  expect_identical(h$optional_keys(list(a = 1, cut_prior = FALSE, cut_alpha = 0.5)),
                   list(cut_alpha = 0.5, cut_prior = FALSE))
  expect_error(h$optional_keys(list(cut_alpha = "x")), "Not compatible")
  expect_error(h$optional_keys(list(cut_prior = c(TRUE, FALSE))),
               "Expecting a single value: [extent=2].", fixed = TRUE)
})

test_that("a link from R wraps only the families with a row for it, and only as a function", {
  y <- c(0.5, 1.5)
  # not a function: the family stays as it is
  expect_equal(as.vector(logdens_call("gaussian", list(sigma_hat = 1, link_theta = 3), y)),
               dnorm(y, 0, 1, log = TRUE))
  expect_equal(as.vector(logdens_call("gaussian", list(sigma_hat = 1,
                                                       link_theta = function(e) e + 1), y)),
               dnorm(y, 1, 1, log = TRUE))
  # families without an R-link row ignore the key
  expect_equal(logdens_call("gaussian_ls", list(link_theta = function(e) e + 1), y),
               logdens_call("gaussian_ls", list(), y))
})

test_that("a varying-coefficient basis is checked and wraps the family", {
  h <- load_harness("family.cpp")
  spec <- list(sigma_hat = 1)
  expect_identical(h$make_with_basis("gaussian", spec, c(1, 2, 3), 7L, 0L), 1L)
  expect_error(h$make_with_basis("gaussian", spec, c(1, 2, 3), 2L, 1L),
               "the varying-coefficient basis has 2 rows and the response has 3.",
               fixed = TRUE)
  # one coefficient per column plus the intercept
  expect_identical(h$make_with_basis("gaussian", spec, c(1, 2, 3), 3L, 2L), 3L)
})

test_that("no augmented variant is chosen unless one applies", {
  h <- load_harness("family.cpp")
  args <- list("gaussian", "", c(1, 2), c(1, 1), list(sigma_hat = 1))
  for (augment in list(character(0), "gaussian", c("binomial", "poisson"))) {
    expect_false(do.call(h$has_augmented, c(args, list(augment))),
                 info = paste(augment, collapse = ","))
  }
})
