# Closed-form moments of the latent variables the samplers draw.

# PG(h, z): with tau = tanh(z/2), mean h*tau/(2z) and variance
# h*(tau/(2z^3) - (1 - tau^2)/(4z^2)); at z = 0 the limits h/4 and h/24.
pg_moments <- function(h, z) {
  if (z == 0) return(c(mean = h / 4, var = h / 24))
  tau <- tanh(z / 2)
  c(mean = h * tau / (2 * z), var = h * (tau / (2 * z^3) - (1 - tau^2) / (4 * z^2)))
}

# N(0, 1) truncated to (a, Inf), or to (-Inf, -a) when `below`: with the
# inverse Mills ratio lambda = phi(a) / (1 - Phi(a)) (on the log scale, so far
# tails keep their precision), mean lambda and variance 1 + a lambda -
# lambda^2; the lower tail is the mirror image.
tail_normal_moments <- function(a, below = FALSE) {
  lambda <- exp(dnorm(a, log = TRUE) - pnorm(a, lower.tail = FALSE, log.p = TRUE))
  c(mean = if (below) -lambda else lambda, var = 1 + a * lambda - lambda^2)
}
