# Simulated survival data with known truth, shared by the survival
# validation scripts (survival-validation.R, survival-agreement.R).

sigma_true <- 0.6

# Truth: f(x) = 0.5 + sin(2 pi x1) + 0.8 x2 on the log-time scale (AFT), or
# minus it as the log hazard ratio (PH, constant baseline 0.1); x3 is noise.
f_true <- function(d) 0.5 + sin(2 * pi * d$x1) + 0.8 * d$x2
laws <- list(
  lognormal = list(rand = rnorm, surv = function(e) pnorm(-e)),
  loglogistic = list(rand = rlogis, surv = function(e) plogis(-e)),
  extreme = list(rand = function(k) log(rexp(k)), surv = function(e) exp(-exp(e)))
)
baseline <- 0.1
true_survival <- function(model, d, t) {
  f <- f_true(d)
  if (model == "ph") exp(-baseline * t * exp(-f))
  else laws[[model]]$surv((log(t) - 2 - f) / sigma_true)
}

simulate <- function(model, n, seed) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = runif(n))
  f <- f_true(d)
  if (model == "ph") {
    t <- rexp(n, baseline * exp(-f))
    cens <- rexp(n, 0.035)
  } else {
    t <- exp(2 + f + sigma_true * laws[[model]]$rand(n))
    cens <- exp(runif(n, 1.5, 5.2))
  }
  d$time <- pmin(t, cens)
  d$status <- as.numeric(t <= cens)
  d
}

# Evaluation points: three values of x1 at x2 = x3 = 0.5, each at the times
# where its true survival is 0.8, 0.5 and 0.2.
points <- data.frame(x1 = c(0.15, 0.5, 0.85), x2 = 0.5, x3 = 0.5)
eval_times <- function(model) {
  lapply(seq_len(nrow(points)), function(j) {
    vapply(c(0.8, 0.5, 0.2), function(p) {
      stats::uniroot(function(t) true_survival(model, points[j, ], t) - p,
                     c(1e-6, 1e6), tol = 1e-10)$root
    }, 0)
  })
}
