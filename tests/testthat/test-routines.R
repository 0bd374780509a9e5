test_that("the routine table holds exactly the eighteen routines, in order", {
  routines <- getDLLRegisteredRoutines("sylvanix")$.Call
  expected <- c("fit", "tree_uses", "predict", "logdens", "mixture_loglik", "psis_loo", "waic", "normal_scores",
                "split_rhat", "mnp_probs",
                "loglik_delta", "derivs", "rpg", "rtruncnorm", "optimized",
                "next_rng_stream", "smooth_cdf", "adopted_bytes")
  expect_identical(names(routines), paste0("_sylvanix_sylvanix_", expected))
  expect_identical(
    unname(vapply(routines, function(r) r$numParameters, integer(1))),
    c(15L, 7L, 12L, 7L, 9L, 2L, 1L, 1L, 2L, 3L, 9L, 10L, 3L, 3L, 0L, 1L, 4L, 0L)
  )
  expect_identical(.Call("_sylvanix_sylvanix_optimized", PACKAGE = "sylvanix"), TRUE)
  # dynamic lookup is off: an unregistered symbol cannot be reached by name
  expect_error(.Call("R_init_sylvanix", PACKAGE = "sylvanix"))
  expect_error(.Call("sylvanix_optimized", PACKAGE = "sylvanix"))
})
