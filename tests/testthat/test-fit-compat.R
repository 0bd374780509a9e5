# Fits saved by earlier versions keep predicting what they predicted; a fit
# damaged on disk or by hand stops with a message before anything is computed
# from it. tools/make-fit-fixture.R writes the fixtures.

fixtures <- list.files(test_path("fixtures"), "^fit-format-[0-9]+[.]rds$", full.names = TRUE)

test_that("fits saved by earlier versions predict as they did", {
  expect_gt(length(fixtures), 0)
  for (path in fixtures) {
    fx <- readRDS(path)
    expect_equal(posterior_linpred(fx$fits$hard, newdata = fx$newdata, re_formula = NA),
                 fx$link$hard, tolerance = 1e-12, info = path)
    expect_equal(posterior_linpred(fx$fits$soft, newdata = fx$newdata), fx$link$soft,
                 tolerance = 1e-12, info = path)
    expect_s3_class(variable_importance(fx$fits$hard), "sylvanix_importance")
  }
})

# Positions (1-based) of the first record of each kind in a chain's forests.
first_records <- function(flat) {
  p <- 1
  found <- list()
  while (p <= length(flat) && length(found) < 3) {
    W <- flat[p + 5]
    kind <- if (flat[p] == 1) "leaf" else if (W > 0) "categorical" else "numeric"
    if (is.null(found[[kind]])) found[[kind]] <- p
    p <- p + 6 + W
  }
  found
}

test_that("damaged fits stop with a message naming the damage", {
  fx <- readRDS(fixtures[length(fixtures)])
  fit <- fx$fits$hard
  at <- first_records(fit$chains[[1]]$forest_flat)
  expect_named(at, c("leaf", "numeric", "categorical"), ignore.order = TRUE)
  flat_at <- function(pos, value) {
    function(f) { f$chains[[1]]$forest_flat[pos] <- value; f }
  }
  chain_part <- function(part, value) {
    function(f) { f$chains[[2]][[part]] <- value; f }
  }
  ch <- fit$chains[[2]]
  cases <- list(
    list(flat_at(at$numeric + 2, NaN), "has a cut that is not a finite number"),
    list(flat_at(at$numeric, 0.5), "neither a leaf nor a split"),
    list(flat_at(at$numeric + 1, 1.5), "a column that is not a whole number"),
    list(flat_at(at$numeric + 3, 3), "missing-value code other than 0, 1 or 2"),
    list(flat_at(at$leaf + 4, Inf), "leaf value that is not a finite number"),
    list(flat_at(at$categorical + 6, -1), "level word that is not a 32-bit value"),
    list(flat_at(at$categorical + 6, 2^32), "level word that is not a 32-bit value"),
    list(function(f) { s <- f$chains[[1]]$tree_start; s[3] <- s[3] + 6L
                       f$chains[[1]]$tree_start <- s; f },
         "damaged"),
    list(chain_part("tree_start", as.numeric(ch$tree_start)), "positions do not fit"),
    list(chain_part("tree_start", rev(ch$tree_start)), "positions do not fit"),
    list(chain_part("counts", list(replace(ch$counts[[1]], 1, -1))), "split counts"),
    list(chain_part("counts", list(replace(ch$counts[[1]], 1, 0.5))), "split counts"),
    list(chain_part("counts", list(ch$counts[[1]][, -1])), "split counts"),
    list(chain_part("sigma_mu", -ch$sigma_mu), "leaf standard deviations"),
    list(chain_part("bandwidth", ch$bandwidth * NaN), "gate widths"),
    list(chain_part("bandwidth", replace(ch$bandwidth, 2, -1)), "gate widths"),
    list(chain_part("bandwidth", replace(ch$bandwidth, 2, Inf)), "gate widths"),
    list(chain_part("eta", list(ch$eta[[1]][-1, ])), "additive predictors of the wrong shape"),
    list(chain_part("num_trees", 9L), "numbers of forests and trees"),
    list(chain_part("loglik", NULL), "lacks part of its draws"),
    list(chain_part("eta", NULL), "keeps other parts than chain 1"),
    list(function(f) { f$y <- f$y[-1]; f }, "response does not match its draws"),
    list(function(f) { f$format <- 99L; f }, "made by a newer version of sylvanix"),
    list(function(f) { f$chains <- list(); f }, "not a sylvanix fit")
  )
  for (cs in cases) {
    bad <- cs[[1]](fit)
    label <- deparse1(body(cs[[1]]))
    expect_error(posterior_linpred(bad, newdata = fx$newdata, re_formula = NA), cs[[2]],
                 info = label)
  }
  bad <- chain_part("counts", list(replace(ch$counts[[1]], 1, -1)))(fit)
  expect_error(variable_importance(bad), "split counts")
  expect_error(summary(bad), "split counts")
})
