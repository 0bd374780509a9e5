test_that("the routine table holds only the registered routines", {
  routines <- getDLLRegisteredRoutines("sylvanix")$.Call
  expect_true("_sylvanix_sylvanix_optimized" %in% names(routines))
  expect_true(all(startsWith(names(routines), "_sylvanix_sylvanix_")))
  expect_identical(.Call("_sylvanix_sylvanix_optimized", PACKAGE = "sylvanix"), TRUE)
  # dynamic lookup is off: an unregistered symbol cannot be reached by name
  expect_error(.Call("R_init_sylvanix", PACKAGE = "sylvanix"))
})
