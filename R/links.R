# Links given from R. A built-in one-predictor family keeps its own link
# inside the core (identity for the Gaussian mean, logit for probabilities,
# log for positive means); a link it does not have is composed in front of
# it: the forests model eta, and the family sees
#   theta = inner_link(linkinv(eta)),
# evaluated by the core through R once per block of observations.

# The core family's own link, which theta is expressed in.
inner_links <- c(gaussian = "identity", binomial = "logit", poisson = "log", negbin = "log",
                 Gamma = "log", beta = "logit", tweedie = "log")

# A link from a name, a "link-glm" object (make.link(), or a stats family's
# link functions) or a function giving the mean from eta (its derivative is
# then taken numerically). Returns NULL when the core has that link itself.
as_r_link <- function(link, core, builtin = inner_links[[core]]) {
  if (is.character(link) && length(link) == 1L) {
    if (link %in% builtin) return(NULL)
    link <- tryCatch(stats::make.link(link), error = function(e) {
      abort("Unknown link '", link, "'; give a link name known to stats::make.link(), ",
            "a \"link-glm\" object or a function of eta returning the mean.")
    })
  }
  if (is.function(link)) {
    return(list(name = "user-defined", linkinv = link, mu.eta = NULL, linkfun = NULL))
  }
  if (inherits(link, "link-glm") || (is.list(link) && is.function(link$linkinv))) {
    if (!is.null(link$name) && link$name %in% builtin) return(NULL)
    fn <- function(f) if (is.function(f)) f
    return(list(name = link$name %||% "user-defined", linkinv = link$linkinv,
                mu.eta = fn(link$mu.eta), linkfun = fn(link$linkfun)))
  }
  abort("`link` must be a link name, a \"link-glm\" object (see stats::make.link()) ",
        "or a function of eta returning the mean.")
}

# A family object for a stats family (`family$family` naming the core family
# `core`): the core's own link when it has it, otherwise the stats object's
# link functions composed in front of the core's link.
stats_family_with_r_link <- function(family, core, options = list()) {
  link <- family$link
  fns <- structure(list(name = link, linkinv = family$linkinv, mu.eta = family$mu.eta,
                        linkfun = family$linkfun), class = "link-glm")
  r_link <- as_r_link(if (link %in% inner_links[[core]]) link else fns, core)
  new_family(core, core, link, options = c(options, list(r_link = r_link)))
}

has_r_link <- function(fam) !is.null(fam$options$r_link)

# The two functions the core calls: theta(eta) and, when the link has a
# derivative, dtheta/deta = inner_link'(mu) * dmu/deta.
link_functions <- function(r_link, core) {
  inv <- r_link$linkinv
  dmu <- r_link$mu.eta
  switch(inner_links[[core]],
    identity = list(theta = function(eta) inv(eta),
                    dtheta = if (!is.null(dmu)) function(eta) dmu(eta)),
    # Means outside the family's range become its boundary (log 0, logit of
    # 0 or 1): a proposal there is rejected rather than producing NaN.
    log = list(theta = function(eta) log(pmax(inv(eta), 0)),
               dtheta = if (!is.null(dmu)) function(eta) dmu(eta) / inv(eta)),
    logit = list(theta = function(eta) {
                   mu <- pmin(pmax(inv(eta), 0), 1)
                   log(mu) - log1p(-mu)
                 },
                 dtheta = if (!is.null(dmu)) function(eta) {
                   mu <- inv(eta)
                   dmu(eta) / (mu * (1 - mu))
                 })
  )
}

# Family with an R link: a copy that the response-scale code can use as the
# inner family, and the predictors turned into the inner family's.
with_inner_link <- function(fam, eta) {
  r_link <- fam$options$r_link
  if (is.null(r_link)) return(list(family = fam, eta = eta))
  theta <- link_functions(r_link, fam$core)$theta
  eta[[1]] <- array(theta(eta[[1]]), dim(eta[[1]]))
  fam$link <- inner_links[[fam$core]]
  fam$options$r_link <- NULL
  list(family = fam, eta = eta)
}

# Specification keys of a family with an R link.
link_spec <- function(fam) {
  r_link <- fam$options$r_link
  if (is.null(r_link)) return(list())
  fns <- link_functions(r_link, fam$core)
  list(link_theta = fns$theta, link_dtheta = fns$dtheta)
}

# The name shown for a link given to a family constructor.
link_name <- function(link, r_link, core) {
  if (is.null(r_link)) return(if (is.character(link)) link else inner_links[[core]])
  r_link$name
}

# Starting value and prior scale on the eta scale: those of the core family
# (on its theta scale) carried back through the link, to first order.
r_link_setup <- function(fam, y, w, info) {
  inner <- fam
  inner$options$r_link <- NULL
  inner$link <- inner_links[[fam$core]]
  setup <- family_setup(inner, y, w, info)
  fns <- link_functions(fam$options$r_link, fam$core)
  theta0 <- setup$offset[1]
  r_link <- fam$options$r_link
  mu0 <- switch(inner_links[[fam$core]], identity = theta0, log = exp(theta0),
                logit = stats::plogis(theta0))
  eta0 <- if (is.function(r_link$linkfun)) r_link$linkfun(mu0) else solve_link(fns$theta, theta0)
  if (length(eta0) != 1L || !is.finite(eta0)) eta0 <- solve_link(fns$theta, theta0)
  slope <- if (!is.null(fns$dtheta)) fns$dtheta(eta0)
           else (fns$theta(eta0 + 1e-5) - fns$theta(eta0 - 1e-5)) / 2e-5
  if (!is.finite(slope) || slope == 0) slope <- 1
  setup$offset[1] <- eta0
  setup$scale[1] <- setup$scale[1] / abs(slope)
  setup$spec <- c(setup$spec, link_spec(fam))
  setup
}

# An eta at which theta(eta) equals target, searched in widening intervals
# on both sides of 0; 0 when the link never reaches it.
solve_link <- function(theta, target) {
  f <- function(e) suppressWarnings(theta(e) - target)
  for (width in c(1, 10, 100, 1e4)) {
    for (range in list(c(1e-8, width), c(-width, -1e-8), c(-width, width))) {
      ends <- c(f(range[1]), f(range[2]))
      if (all(is.finite(ends)) && prod(sign(ends)) < 0) {
        return(stats::uniroot(f, range, tol = 1e-10)$root)
      }
    }
  }
  0
}

# Response-scale helpers take the core family with its own link, at theta.
r_link_mean <- function(fam, eta, aux, info) {
  x <- with_inner_link(fam, eta)
  family_mean(x$family, x$eta, aux, info)
}

r_link_simulate <- function(fam, eta, aux, info, w) {
  x <- with_inner_link(fam, eta)
  family_simulate(x$family, x$eta, aux, info, w)
}
