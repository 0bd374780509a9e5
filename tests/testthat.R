library(testthat)
library(sylvanix)

test_check("sylvanix")
