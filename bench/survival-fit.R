# One fit of the survival comparison, in a process of its own. Called by
# bench/survival.R:
#   Rscript bench/survival-fit.R DATA KEY FOLDS REP FOLD OUTFILE
# fits method KEY on all folds but FOLD of repetition REP of FOLDS-fold
# cross-validation of data set DATA and writes the held-out metrics and the
# CPU seconds of the fit to OUTFILE (RDS).

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "survival-common.R"))

invisible(list2env(child_args(c("data_name", "key", "K", "rep", "fold", "outfile"),
                    integers = c("K", "rep", "fold")), environment()))

pkg <- methods$pkg[methods$key == key]
suppressPackageStartupMessages(library(pkg, character.only = TRUE))
d <- survival_data(data_name)
f <- folds(d, K, rep)
train <- d[f != fold, , drop = FALSE]
test <- d[f == fold, , drop = FALSE]
grid <- time_grid(d)
r <- fit_and_predict(key, train, test, grid, seed = 100 * rep + fold)
saveRDS(c(list(data = data_name, key = key, rep = rep, fold = fold, cpu = r$cpu,
               augmented = r$augmented %||% NA),
          as.list(metrics(r$surv, test, train, grid))), outfile)
