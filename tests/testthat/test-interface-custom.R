# Families and links written in R, through the modelling interface.

test_that("custom_family() checks its arguments", {
  ld <- function(y, eta) -(y - eta[, 1])^2
  ld_aux <- function(y, eta, aux) -(y - eta[, 1])^2
  cases <- list(
    list(quote(custom_family("dnorm")), "`logdens` must be a function"),
    list(quote(custom_family(function(y) y)), "`logdens` must be a function\\(y, eta\\); it takes 1"),
    list(quote(custom_family(ld, num_aux = 1)), "`logdens` must be a function\\(y, eta, aux\\)"),
    list(quote(custom_family(ld, derivatives = function(y, eta) 1)),
         "`derivatives` must be a function\\(y, eta, k\\)"),
    list(quote(custom_family(ld, num_aux = 1.5)), "`num_aux` must be a whole number"),
    list(quote(custom_family(ld_aux, num_aux = 2, aux_names = "a")), "`aux_names` must give 2"),
    list(quote(custom_family(ld_aux, num_aux = 1, aux_names = "mu")), "different from `predictors`"),
    list(quote(custom_family(ld, predictors = c("a", "a"))), "`predictors` must be distinct"),
    list(quote(custom_family(ld, scale = -1)), "`scale` must be positive"),
    list(quote(custom_family(ld, start = c(1, 2))), "`start` must be finite number\\(s\\)"),
    list(quote(custom_family(ld, mean = 3)), "`mean` must be NULL or a function"),
    list(quote(custom_family(ld, name = "")), "`name` must be a single non-empty string")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse1(case[[1]]))
  # a function of y and w is checked when the fit calls it
  d <- interface_data(30)
  bad_start <- custom_family(ld, start = function(y, w) c(1, 2))
  expect_error(sylvanix(y_gauss ~ x1, d, family = bad_start, chains = 1, warmup = 1, draws = 1),
               "`start` must be finite number\\(s\\), one or one per predictor \\(1\\)")
})

test_that("a custom family without mean or simulate says what predictions need", {
  d <- interface_data(40)
  fam <- custom_family(function(y, eta) dnorm(y, eta[, 1], log = TRUE), name = "bare")
  fit <- quick_fit(y_gauss ~ x1, d, fam)
  expect_equal(dim(posterior_linpred(fit)), c(50, 40))
  expect_error(fitted(fit), "The custom family 'bare' has no `mean` function; give one to custom_family\\(\\) or use `type = \"link\"`.")
  expect_error(posterior_predict(fit), "has no `simulate` function")
})

test_that("an R error in a user's function stops the fit with its message and changes nothing", {
  d <- interface_data(40)
  failing <- custom_family(function(y, eta) stop("density not defined here"))
  set.seed(99)
  seed_before <- .Random.seed
  first <- quick_fit(y_gauss ~ x1, d, gaussian())
  expect_error(quick_fit(y_gauss ~ x1, d, failing), "density not defined here")
  # fails inside the sampler, where blocks of observations are evaluated
  fails_on_blocks <- function(eta) if (length(eta) > 1) stop("no mean here") else plogis(eta)
  broken <- structure(list(linkinv = fails_on_blocks, mu.eta = function(eta) dlogis(eta),
                           name = "broken"), class = "link-glm")
  bad_link <- binomial(link = broken)
  expect_error(quick_fit(y_bin ~ x1, d, bad_link), "no mean here")
  expect_identical(.Random.seed, seed_before)
  again <- quick_fit(y_gauss ~ x1, d, gaussian())
  drop_time <- function(chains) lapply(chains, function(ch) ch[names(ch) != "seconds"])
  expect_identical(drop_time(again$chains), drop_time(first$chains))
})

test_that("links are taken from family objects, link-glm objects and functions", {
  d <- interface_data(60)
  cases <- list(
    list(Beta(link = function(eta) pnorm(eta)), "y_prop", "user-defined", c(0, 1)),
    list(poisson(link = "sqrt"), "y_count", "sqrt", c(0, Inf)),
    list(negbinomial(link = make.link("identity")), "y_nb", "identity", c(-Inf, Inf)),
    list(Gamma(link = "inverse"), "y_pos", "inverse", c(0, Inf))
  )
  for (cs in cases) {
    fit <- sylvanix(stats::reformulate("x1", cs[[2]]), d, cs[[1]], num_trees = 10, chains = 1,
                    warmup = 30, draws = 20, seed = 11, refresh = 0)
    expect_identical(fit$family$link, cs[[3]])
    # an augmented variant models the family's own link, so it must not run
    expect_false(isTRUE(fit$chains[[1]]$augmented), label = cs[[3]])
    mu <- posterior_epred(fit)
    expect_true(all(is.finite(mu)) && all(mu >= cs[[4]][1] & mu <= cs[[4]][2]), info = cs[[3]])
    # the starting value lies on the link's scale: the fitted mean is near the data's
    expect_lt(abs(mean(mu) - mean(d[[cs[[2]]]])), 0.5 * sd(d[[cs[[2]]]]), label = cs[[3]])
  }
  # the built-in links stay in the core
  expect_null(Beta(link = "logit")$options$r_link)
  expect_null(as_sylvanix_family(binomial(link = "probit"))$options$r_link)
})
