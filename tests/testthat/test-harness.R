test_that("the C++ harness links against the installed library", {
  h <- load_harness("smoke.cpp")
  expect_true(h$harness_linked())
})
