# Positive responses with a log mean: stats::Gamma() (common shape) and
# gamma_ls() (log mean and log dispersion, the inverse of the shape, each
# with its own forest).

#' @rdname sylvanix_families
#' @details
#' * `gamma_ls()`: two predictors, the log mean (`mu`) and the log
#'   dispersion (`disp`, the inverse of the shape).
#' @export
gamma_ls <- function() {
  new_family("gamma_ls", "Gamma_ls", "log", predictors = c("mu", "disp"))
}

positive_response <- function(fam, y, w) {
  y <- numeric_response(fam, y)
  check_support(all(y > 0), fam, "a positive response")
  list(y = y, w = w, info = list())
}

gamma_mean <- function(fam, eta, aux, info) exp(eta[[1]])

rgamma_mean <- function(e, shape) {
  matrix(stats::rgamma(length(e), shape = shape, rate = shape / exp(e)), nrow(e), ncol(e))
}

register_family(
  "Gamma",
  stats = "Gamma",
  from_stats = function(family) stats_family_with_r_link(family, "Gamma", list(prior = c(0.01, 0.01))),
  response = positive_response,
  setup = function(fam, y, w, info) {
    m <- wmean(y, w)
    shape <- clamp(m^2 / wsd(y, w)^2, 0.05, 1e4)
    list(spec = aux_gamma_spec("shape", fam$options$prior, shape),
         offset = log(m), scale = log_range_scale(log(y)))
  },
  mean = gamma_mean,
  simulate = function(fam, eta, aux, info, w) rgamma_mean(eta[[1]], aux_column(aux, "shape"))
)

register_family(
  "gamma_ls",
  response = positive_response,
  setup = function(fam, y, w, info) {
    m <- wmean(y, w)
    list(spec = list(), offset = c(log(m), log(clamp(wsd(y, w)^2 / m^2, 1e-4, 1e4))),
         scale = c(log_range_scale(log(y)), 0.5))
  },
  mean = gamma_mean,
  simulate = function(fam, eta, aux, info, w) rgamma_mean(eta[[1]], exp(-eta[[2]]))
)
