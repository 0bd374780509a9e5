# Writes tests/testthat/fixtures/fit-format-<N>.rds: two small fits saved by
# this version of sylvanix, the new data they are asked about and their
# predictions there. test-fit-compat.R checks that every later version still
# predicts the same from them. Run it (from the repository root, after
# `make install`) only when the fit format changes on purpose, and keep the
# files of the older formats: the test reads every one of them.
#
#   Rscript tools/make-fit-fixture.R
if (dir.exists("lib")) .libPaths(c(normalizePath("lib"), .libPaths()))
suppressPackageStartupMessages(library(sylvanix))

set.seed(2024)
n <- 80
train <- data.frame(
  x = runif(n), z = rnorm(n),
  f = factor(sample(c("a", "b", "c"), n, TRUE)),
  o = factor(sample(c("lo", "mid", "hi"), n, TRUE), levels = c("lo", "mid", "hi"),
             ordered = TRUE),
  day = as.Date("2021-03-01") + sample(0:300, n, TRUE),
  g = sample(paste0("g", 1:5), n, TRUE)
)
train$z[sample(n, 8)] <- NA
train$y <- sin(2 * pi * train$x) + 0.5 * (train$f == "b") + rnorm(n, 0, 0.3)
newdata <- train[c(1, 5, 9), ]
newdata$f[2] <- NA
newdata$x[3] <- 1.5

hard <- sylvanix(y ~ x + z + f + o + day + (1 | g), train, num_trees = 8, chains = 2,
                 warmup = 30, draws = 6, seed = 7, refresh = 0)
soft <- sylvanix(list(y ~ x + f, sigma ~ x), train, family = gaussian_ls(), num_trees = 5,
                 soft = TRUE, chains = 1, warmup = 30, draws = 6, seed = 8, refresh = 0)

fixture <- list(
  version = as.character(utils::packageVersion("sylvanix")),
  fits = list(hard = hard, soft = soft),
  newdata = newdata,
  # re_formula = NA: a group's fresh effect for new levels would be random
  link = list(hard = posterior_linpred(hard, newdata = newdata, re_formula = NA),
              soft = posterior_linpred(soft, newdata = newdata))
)
dir.create("tests/testthat/fixtures", showWarnings = FALSE)
path <- sprintf("tests/testthat/fixtures/fit-format-%d.rds", hard$format)
saveRDS(fixture, path, version = 2)
cat("wrote", path, "(", file.size(path), "bytes )\n")
