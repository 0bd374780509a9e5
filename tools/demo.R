# The main job: fit a BART model to the Boston housing data (MASS), print
# its summary, the variables that drive house prices and held-out accuracy.
suppressPackageStartupMessages(library(sylvanix))

data("Boston", package = "MASS")
boston <- transform(Boston, chas = factor(chas, labels = c("no", "yes")))

set.seed(2024)
test <- sample(nrow(boston), 100)
train <- boston[-test, ]

start <- Sys.time()
fit <- sylvanix(medv ~ ., data = train, chains = 4, cores = 2, warmup = 500,
                draws = 500, seed = 1)
cat(sprintf("Fitted in %.1f seconds.\n\n", as.numeric(Sys.time() - start, units = "secs")))

print(summary(fit))

cat("\nVariable importance (posterior share of splits):\n")
vi <- variable_importance(fit)
print(format(vi[c("variable", "mean", "lower", "upper")], digits = 2), row.names = FALSE)

expected <- fitted(fit, newdata = boston[test, ])
rmse <- sqrt(mean((expected[, "Estimate"] - boston$medv[test])^2))
pred <- predict(fit, newdata = boston[test, ])
covered <- mean(boston$medv[test] >= pred[, "Q2.5"] & boston$medv[test] <= pred[, "Q97.5"])
cat(sprintf("\nHeld-out RMSE on 100 houses: %.2f (a linear model: %.2f)\n", rmse,
            sqrt(mean((predict(lm(medv ~ ., train), boston[test, ]) - boston$medv[test])^2))))
cat(sprintf("Share of held-out prices inside their 95%% predictive intervals: %.2f\n", covered))
