# Small data sets for the modelling-interface tests: a smooth signal in x1, a
# factor effect, missing values in x2 and six groups with random intercepts.
interface_data <- function(n = 120, seed = 3) {
  withr::with_seed(seed, {
    d <- data.frame(x1 = runif(n), x2 = rnorm(n), f = sample(c("a", "b", "c"), n, TRUE),
                    g = sample(paste0("s", 1:6), n, TRUE))
    d$x2[sample(n, 10)] <- NA
    lin <- sin(2 * pi * d$x1) + 0.5 * (d$f == "b") + c(s1 = -0.6, s2 = 0.6)[d$g] %|NA|% 0
    mu <- exp(0.5 + lin)
    d$lin <- lin
    d$y_gauss <- lin + rnorm(n, 0, 0.5)
    d$y_succ <- rbinom(n, 5, plogis(lin))
    d$y_bin <- as.numeric(d$y_succ > 2)
    d$y_count <- rpois(n, mu)
    d$y_nb <- rnbinom(n, size = 2, mu = mu)
    d$y_pos <- rgamma(n, shape = 3, rate = 3 / mu)
    d$y_tw <- ifelse(runif(n) < 0.3, 0, d$y_pos)
    d$y_zi <- ifelse(runif(n) < 0.3, 0, d$y_count)
    d$y_prop <- rbeta(n, 5 * plogis(lin), 5 * (1 - plogis(lin)))
    d$y_prop01 <- ifelse(runif(n) < 0.1, 0, ifelse(runif(n) < 0.1, 1, d$y_prop))
    d$y_ord <- cut(lin + rlogis(n), c(-Inf, -0.5, 0.5, Inf), labels = c("lo", "mid", "hi"),
                   ordered_result = TRUE)
    d$y_cat <- factor(ifelse(lin > 0.5, "p", ifelse(runif(n) < 0.5, "q", "r")))
    d
  })
}

`%|NA|%` <- function(a, b) ifelse(is.na(a), b, a)

quick_fit <- function(formula, data, family, ...) {
  sylvanix(formula, data, family = family, num_trees = 10, chains = 2, warmup = 40,
           draws = 25, seed = 11, refresh = 0, ...)
}

# A normal family written in R, its log standard deviation an auxiliary
# parameter (which random intercepts must leave alone).
normal_family <- custom_family(
  logdens = function(y, eta, aux) dnorm(y, eta[, 1], exp(aux[1]), log = TRUE),
  num_aux = 1, aux_names = "log_sigma", name = "normal",
  start = function(y, w) mean(y), scale = function(y, w) diff(range(y)) / 4,
  aux_start = function(y, w) log(sd(y)),
  mean = function(eta, aux) eta[, 1],
  simulate = function(eta, aux) rnorm(nrow(eta), eta[, 1], exp(aux[1]))
)

# Most fits in the tests are deliberately short: the convergence warning is
# tested on its own (test-diagnostics.R) and off elsewhere.
options(sylvanix.check_convergence = FALSE)
