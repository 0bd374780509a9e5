# One fit of the survival comparison, in a process of its own. Called by
# bench/survival.R:
#   Rscript bench/survival-fit.R DATA KEY FOLDS REP FOLD OUTFILE
# fits method KEY on all folds but FOLD of repetition REP of FOLDS-fold
# cross-validation of data set DATA and writes the held-out metrics and the
# CPU seconds of the fit to OUTFILE (RDS).

args <- commandArgs(trailingOnly = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "survival-common.R"))

data_name <- args[1]
key <- args[2]
K <- as.integer(args[3])
rep <- as.integer(args[4])
fold <- as.integer(args[5])
outfile <- args[6]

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
