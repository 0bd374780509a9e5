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

pred <- predict(fit, newdata = boston[test, ], summary = TRUE)
rmse <- sqrt(mean((pred$mean - boston$medv[test])^2))
draws <- posterior_predict(fit, newdata = boston[test, ])
lower <- apply(draws, 2, quantile, 0.025)
upper <- apply(draws, 2, quantile, 0.975)
covered <- mean(boston$medv[test] >= lower & boston$medv[test] <= upper)
cat(sprintf("\nHeld-out RMSE on 100 houses: %.2f (a linear model: %.2f)\n", rmse,
            sqrt(mean((predict(lm(medv ~ ., train), boston[test, ]) - boston$medv[test])^2))))
cat(sprintf("Share of held-out prices inside their 95%% predictive intervals: %.2f\n", covered))
