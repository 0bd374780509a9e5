# Error laws with mean 0 and standard deviation 1 for the mixture benchmarks
# (dpm.R, dpm-aft.R): random draws, density and survival function.
skew_sd <- sqrt((exp(0.64) - 1) * exp(0.64))
errors <- list(
  gaussian = list(rand = stats::rnorm, dens = stats::dnorm,
                  surv = function(e) stats::pnorm(e, lower.tail = FALSE)),
  # a centred, scaled log-normal
  skewed = list(
    rand = function(k) (exp(0.8 * stats::rnorm(k)) - exp(0.32)) / skew_sd,
    dens = function(e) stats::dlnorm(e * skew_sd + exp(0.32), 0, 0.8) * skew_sd,
    surv = function(e) stats::plnorm(e * skew_sd + exp(0.32), 0, 0.8, lower.tail = FALSE)),
  bimodal = list(
    # 0.7 N(-0.6, 0.5^2) + 0.3 N(1.4, 0.5^2): mean 0, variance 1.09
    rand = function(k) {
      z <- stats::runif(k) < 0.7
      (ifelse(z, stats::rnorm(k, -0.6, 0.5), stats::rnorm(k, 1.4, 0.5))) / sqrt(1.09)
    },
    dens = function(e) {
      s <- sqrt(1.09)
      (0.7 * stats::dnorm(e * s, -0.6, 0.5) + 0.3 * stats::dnorm(e * s, 1.4, 0.5)) * s
    })
)
