# The parsnip engine: registration, argument mapping and predictions in the
# layouts parsnip defines.

skip_if_not_installed("parsnip")
suppressPackageStartupMessages(library(parsnip))

engine_args <- list(chains = 2, warmup = 40, draws = 25, seed = 5)
spec_for <- function(mode, ...) {
  do.call(set_engine, c(list(bart(...), "sylvanix"), engine_args)) |> set_mode(mode)
}
d <- interface_data(n = 80)

test_that("the engine is registered once, for both modes", {
  engines <- show_engines("bart")
  expect_setequal(engines$mode[engines$engine == "sylvanix"], c("regression", "classification"))
  register_parsnip_engine()
  expect_equal(nrow(show_engines("bart")), nrow(engines))
})

test_that("regression fits map parsnip's arguments and predict its intervals", {
  spec <- spec_for("regression", trees = 15, prior_terminal_node_coef = 0.9,
                   prior_terminal_node_expo = 1.5, prior_outcome_range = 4)
  fit <- fit(spec, y_gauss ~ x1 + f, data = d)
  model <- fit$fit
  expect_s3_class(model, "sylvanix")
  expect_equal(model$settings$num_trees, 15L)
  expect_equal(model$priors[c("gamma", "beta")], list(gamma = 0.9, beta = 1.5))
  # k = 4 halves the default leaf scale, a quarter of the range over sqrt(trees)
  expect_equal(model$control$sigma_mu, diff(range(d$y_gauss)) / 4 / 2 / sqrt(15))

  nd <- d[1:10, ]
  pred <- predict(fit, nd)
  expect_named(pred, ".pred")
  expect_equal(pred$.pred, unname(fitted(model, newdata = nd)[, "Estimate"]))
  conf <- predict(fit, nd, type = "conf_int")
  pi95 <- predict(fit, nd, type = "pred_int", std_error = TRUE)
  pi50 <- predict(fit, nd, type = "pred_int", level = 0.5)
  expect_named(conf, c(".pred_lower", ".pred_upper"))
  expect_named(pi95, c(".pred_lower", ".pred_upper", ".std_error"))
  expect_true(all(conf$.pred_lower < pred$.pred & pred$.pred < conf$.pred_upper))
  # a new observation varies more than its expected value
  expect_true(all(pi95$.pred_upper - pi95$.pred_lower > conf$.pred_upper - conf$.pred_lower))
  expect_true(all(pi50$.pred_upper - pi50$.pred_lower < pi95$.pred_upper - pi95$.pred_lower))
  expect_equal(pi95$.std_error, unname(apply(posterior_predict(model, nd), 2, sd)), tolerance = 0.3)
  expect_equal(dim(predict(fit, nd, type = "raw")), c(10, 4))
})

test_that("classification gives class probabilities for two and more classes", {
  d$y_two <- factor(ifelse(d$y_bin == 1, "yes", "no"))
  cases <- list(list(y = "y_two", family = "binomial", levels = c("no", "yes")),
                list(y = "y_cat", family = "multinomial", levels = c("p", "q", "r")))
  nd <- d[1:12, ]
  for (cs in cases) {
    fit <- fit(spec_for("classification", trees = 10), stats::reformulate(c("x1", "f"), cs$y),
               data = d)
    expect_equal(fit$fit$family$family, cs$family)
    prob <- predict(fit, nd, type = "prob")
    expect_named(prob, paste0(".pred_", cs$levels))
    expect_equal(rowSums(prob), rep(1, 12), tolerance = 1e-10)
    cls <- predict(fit, nd)$.pred_class
    expect_equal(levels(cls), cs$levels)
    expect_equal(as.character(cls), cs$levels[max.col(as.matrix(prob), "first")])
    conf <- predict(fit, nd, type = "conf_int", level = 0.9)
    expect_named(conf, c(paste0(".pred_lower_", cs$levels), paste0(".pred_upper_", cs$levels)))
    for (l in cs$levels) {
      expect_true(all(conf[[paste0(".pred_lower_", l)]] <= prob[[paste0(".pred_", l)]] &
                        prob[[paste0(".pred_", l)]] <= conf[[paste0(".pred_upper_", l)]]))
    }
    expect_error(predict(fit, nd, type = "pred_int"), "pred_int")
  }
})

test_that("a workflow with case weights fits and predicts", {
  skip_if_not_installed("workflows")
  skip_if_not_installed("hardhat")
  d$case_wt <- hardhat::frequency_weights(rep(1:2, 40))
  wf <- workflows::workflow() |>
    workflows::add_formula(y_count ~ x1 + f) |>
    workflows::add_model(spec_for("regression", trees = 10) |>
                           set_engine("sylvanix", family = poisson(), chains = 1, warmup = 40,
                                      draws = 25, seed = 5)) |>
    workflows::add_case_weights(case_wt)
  fitted_wf <- fit(wf, data = d)
  model <- workflows::extract_fit_engine(fitted_wf)
  expect_equal(model$family$family, "poisson")
  expect_equal(model$weights, rep(1:2, 40))
  pred <- predict(fitted_wf, d[1:5, ])
  expect_equal(nrow(pred), 5)
  expect_true(all(pred$.pred > 0))
})
