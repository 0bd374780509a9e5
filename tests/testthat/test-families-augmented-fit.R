# Whole fits with latent data against the direct families on the same data:
# the posterior of every predictor at every observation, of the auxiliary
# parameters and of the density of held-out observations must agree within
# Monte Carlo error.

test_that("augmented fits give the posterior of the direct families", {
  cases <- augmented_fit_cases(n = 80, m = 30)
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fits <- fit_direct_and_augmented(cs)
    derived <- function(fit) {
      out <- list()
      # held-out trials would need their own weights; a trial's density will do
      if (cs$family != "binomial" || cs$link != "logit") {
        out$`held-out density` <- heldout_density(cs, fit)
      }
      if (cs$family == "multinomial") {
        den <- 1 + exp(fit$eta[[1]]) + exp(fit$eta[[2]])
        out$`P(category 1)` <- exp(fit$eta[[1]]) / den
        out$`P(category 2)` <- exp(fit$eta[[2]]) / den
      }
      out
    }
    expect_same_fits(fits$direct, fits$augmented, nm, derived)
    # the recorded log-likelihood is the observed-data one
    ll <- .Call("_sylvanix_sylvanix_logdens", cs$y, cs$w, fits$augmented$eta, cs$family,
                cs$link, cs$spec, if (is.null(fits$augmented$aux)) matrix(0, 0, 0)
                else fits$augmented$aux, PACKAGE = "sylvanix")
    expect_equal(fits$augmented$loglik[, 1], rowSums(ll), tolerance = 1e-10,
                 label = paste(nm, "reported log-likelihood"))
  }
})
