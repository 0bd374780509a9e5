# Bad input must stop with a clear R error before anything reaches the
# native sampler.

test_that("bad input is rejected in R with a message naming the problem", {
  d <- data.frame(y = c(1.2, 0.5, 3.1, 2.2, 0.7, 1.9), x = 1:6, f = c("a", "b"),
                  k = c(0, 2, 1, 0, 4, 1), p = c(0.1, 0.5, 0.9, 0.3, 0.2, 0.6),
                  g = c("u", "v", "w"))
  quick <- function(...) sylvanix(..., chains = 1, warmup = 1, draws = 1)
  cases <- list(
    list(quote(quick(y ~ x, d[0, ])), "`data` has no rows"),
    list(quote(quick(y ~ x)), "`data` is required"),
    list(quote(quick(y ~ x + nope, d)), "Unknown variable\\(s\\).*`nope`"),
    list(quote(quick(nope ~ x, d)), "Unknown variable\\(s\\).*`nope`"),
    list(quote(quick(y ~ x, d, weights = c(1, 2))), "`weights` must be a numeric vector with one value per row.*\\(6\\)"),
    list(quote(quick(y ~ x, d, weights = -x)), "`weights` must be finite and non-negative"),
    list(quote(quick(y ~ x, d, weights = 0 * x)), "`weights` are all zero"),
    list(quote(quick(y ~ x, d, offset = 1:3)), "`offset` must have one value per row of `data` \\(6\\)"),
    list(quote(quick(y ~ x, d, offset = matrix(0, 6, 2))), "one column per additive predictor \\(1\\)"),
    list(quote(quick(y ~ x, d, family = poisson())), "poisson family needs non-negative whole-number counts"),
    list(quote(quick(k ~ x, d, family = binomial())), "binomial family needs 0/1 values"),
    list(quote(quick(I(k) ~ x, d, family = Gamma(link = "log"))), "Gamma family needs a positive response"),
    list(quote(quick(I(p * 0) ~ x, d, family = Beta())), "strictly between 0 and 1"),
    list(quote(quick(y ~ x, d, family = ordered_beta())), "between 0 and 1"),
    list(quote(quick(rep("a", 6) ~ x, d, family = ordinal())), "at least two categories"),
    list(quote(quick(rep("a", 6) ~ x, d, family = multinomial_probit())),
         "multinomial_probit family needs a response with at least two categories"),
    list(quote(quick(factor(f, c("a", "b", "c")) ~ x, d, family = multinomial())),
         "needs observations of every category; 'c' has none"),
    list(quote(quick(factor(g, c("u", "v", "w", "z")) ~ x, d, family = multinomial_probit())),
         "needs observations of every category; 'z' has none"),
    list(quote(quick(f ~ x, d, family = gaussian())), "gaussian family needs a numeric response"),
    list(quote(quick(y ~ x, d, family = negbinomial(link = "nope"))), "Unknown link .nope."),
    list(quote(quick(y ~ x, d, family = quasipoisson())), "'quasipoisson' is not supported"),
    list(quote(quick(y ~ x + (x | g), d)), "Only random intercepts"),
    list(quote(quick(y ~ x, d, chain = 2)), "Unknown argument\\(s\\): `chain`"),
    list(quote(quick(y ~ x, d, num_trees = c(10, 20))), "one per additive predictor \\(1\\)"),
    list(quote(quick(y ~ x, d, num_trees = 0)), "`num_trees` must be"),
    list(quote(sylvanix(y ~ x, d, chains = 0)), "`chains` must be a whole number of at least 1"),
    list(quote(sylvanix(y ~ x, d, draws = 2.5)), "`draws` must be a whole number of at least 1"),
    list(quote(quick(y ~ x, d, control = list())), "made by sylvanix_control"),
    list(quote(quick(list(y ~ x, sigma ~ f), d, family = gaussian_ls(),
                     control = sylvanix_control(share_forests = TRUE))),
         "need the same variables in every formula"),
    list(quote(quick(y ~ x, d, control = sylvanix_control(split_prior = c(z = 1)))),
         "`split_prior` names unknown variable\\(s\\): `z`"),
    list(quote(quick(y ~ x, d, control = sylvanix_control(gamma = c(0.9, 0.9)))),
         "`control\\$gamma` must have one value or one value per additive predictor \\(1\\)"),
    # offset() terms are checked like the `offset` argument
    list(quote(quick(y ~ x + offset(o), transform(d, o = c(NA, 0, 0, 0, 0, 0)))),
         "offset term `offset\\(o\\)` must be finite.*1 row"),
    list(quote(quick(y ~ x + offset(log(k)), d)), "offset term `offset\\(log\\(k\\)\\)` must be finite"),
    list(quote(quick(y ~ y + x, d)), "The response `y` cannot also be a predictor.*`y`"),
    list(quote(quick(y ~ log(y) + x, d)), "cannot also be a predictor.*`log\\(y\\)`"),
    list(quote(quick(list(y ~ x, sigma ~ y), d, family = gaussian_ls())),
         "cannot also be a predictor"),
    # counts beyond R's integers would become NA
    list(quote(sylvanix(y ~ x, d, draws = 2^31)), "`draws` must be at most 2147483647"),
    list(quote(sylvanix(y ~ x, d, warmup = 1e12)), "`warmup` must be at most 2147483647"),
    list(quote(quick(y ~ x, d, num_trees = 1e10)), "`num_trees` must be")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse1(case[[1]]))
})

test_that("sampler settings are checked when they are made", {
  cases <- list(
    list(quote(sylvanix_control(gamma = 1)), "`gamma` must be below 1"),
    list(quote(sylvanix_control(beta = -1)), "`beta` must be positive"),
    list(quote(sylvanix_control(sigma_mu = 0)), "`sigma_mu` must be positive"),
    list(quote(sylvanix_control(sigma_mu_ramp = 2)), "between 0 and 1"),
    list(quote(sylvanix_control(sigma_df = 0)), "`sigma_df` must be positive"),
    list(quote(sylvanix_control(sigma_quant = 1)), "`sigma_quant` must be one number strictly between 0 and 1"),
    list(quote(sylvanix_control(gate = "box")), "should be one of"),
    list(quote(sylvanix_control(update_sigma_mu = NA)), "`update_sigma_mu` must be TRUE or FALSE"),
    list(quote(sylvanix_control(sigma_mu_df = 0)), "`sigma_mu_df` must be NULL"),
    list(quote(sylvanix_control(sigma_mu_df = "3")), "`sigma_mu_df` must be NULL"),
    list(quote(sylvanix_control(sigma_mu_df = Inf)), "use `update_sigma_mu = FALSE`"),
    list(quote(sylvanix_control(split_prior = c(1, 2))), "named vector"),
    list(quote(sylvanix_control(split_prior = c(x1 = Inf, z = 1))), "finite non-negative"),
    list(quote(sylvanix_control(split_prior = c(x1 = 1, x1 = 2))), "named vector"),
    # concentrations the sparsity update cannot represent
    list(quote(sylvanix_control(alpha = 1e17)), "`alpha` must be between 1e-6 and 1e6"),
    list(quote(sylvanix_control(alpha_scale = 1e-300)), "`alpha_scale` must be 0"),
    list(quote(negbinomial(theta_prior = 1)), "two positive numbers"),
    list(quote(tweedie(power = 2.5)), "between 1 and 2"),
    list(quote(multinomial_probit(nu = -1)), "`nu` must be NULL or a positive number"),
    list(quote(multinomial_probit(num_sims = 0)), "`num_sims` must be a whole number of at least 1")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse1(case[[1]]))
})
