# Calls of the family evaluation routines for the direct-family tests. A
# case is a list with family, link, spec, aux (NULL keeps the spec's values),
# y, w and eta (n x K matrix, or a vector when K = 1), one draw.

eta_draws_of <- function(eta) {
  eta <- as.matrix(eta)
  lapply(seq_len(ncol(eta)), function(k) matrix(eta[, k], nrow = 1))
}

aux_row <- function(aux) {
  if (is.null(aux)) matrix(0, 1, 0) else matrix(aux, nrow = 1)
}

fam_logdens <- function(cs, y = cs$y, eta = cs$eta, w = cs$w) {
  .Call("_sylvanix_sylvanix_logdens", as.numeric(y), as.numeric(w),
        eta_draws_of(eta), cs$family, cs$link, cs$spec, aux_row(cs$aux),
        PACKAGE = "sylvanix")[1, ]
}

fam_derivs <- function(cs, k, numeric) {
  .Call("_sylvanix_sylvanix_derivs", as.numeric(cs$y), as.numeric(cs$w),
        eta_draws_of(cs$eta), cs$family, cs$link, cs$spec, aux_row(cs$aux),
        as.integer(k), numeric, FALSE, PACKAGE = "sylvanix")
}

fam_loglik_delta <- function(cs, k, new_h) {
  .Call("_sylvanix_sylvanix_loglik_delta", as.numeric(cs$y), as.numeric(cs$w),
        t(as.matrix(cs$eta)), new_h, cs$family, cs$link, cs$spec,
        if (is.null(cs$aux)) numeric(0) else cs$aux, as.integer(k),
        PACKAGE = "sylvanix")
}

# Total log-likelihood of a case at auxiliary values `aux`.
fam_loglik <- function(cs, aux) {
  cs$aux <- aux
  sum(fam_logdens(cs))
}

# Standard errors from the observed information of f (a log-likelihood) at
# x, by central second differences.
info_se <- function(f, x) {
  p <- length(x)
  h <- 1e-3 * pmax(abs(x), 0.1)
  H <- matrix(0, p, p)
  for (a in seq_len(p)) {
    for (b in seq_len(p)) {
      ea <- replace(numeric(p), a, h[a])
      eb <- replace(numeric(p), b, h[b])
      H[a, b] <- (f(x + ea + eb) - f(x + ea - eb) - f(x - ea + eb) + f(x - ea - eb)) /
        (4 * h[a] * h[b])
    }
  }
  sqrt(diag(solve(-H)))
}
