# Simulation cases for the recovery fits of the direct families. A case
# simulates a response from its family at known predictors `eta` (n x K) and
# auxiliary values `truth` (and the spec, or the truth to compare with, when
# they depend on more of the simulation than the response), and says how to
# start the fit: the spec (its
# auxiliary parameters started away from the truth), an offset from the data
# alone, and optionally `extra`, further per-draw statistics with true values
# (columns of a matrix), `contrast`, the functions of the predictors that the
# data identify, `control`, settings for the fit, and `min_cor`, the floor
# for the correlation of each posterior-mean predictor with the true one
# (default 0.9).

# Two smooth effects on [0, 1]: one periodic, one linear.
wave <- function(X) sin(2 * pi * X[, 1])
slope <- function(X) 2 * X[, 2] - 1

rtweedie <- function(mu, phi, p) {
  # compound Poisson-Gamma: N ~ Poisson(lambda) jumps, each Gamma(a, scale)
  lambda <- mu^(2 - p) / (phi * (2 - p))
  a <- (2 - p) / (p - 1)
  scale <- phi * (p - 1) * mu^(p - 1)
  N <- stats::rpois(length(mu), lambda)
  ifelse(N > 0, stats::rgamma(length(mu), N * a, scale = scale), 0)
}

# Latent errors whose distribution function is the ordinal link's F.
ordinal_error <- list(
  logit = stats::rlogis,
  probit = stats::rnorm,
  cloglog = function(n) log(-log(stats::runif(n)))
)
ordinal_quantile <- list(
  logit = stats::qlogis,
  probit = stats::qnorm,
  cloglog = function(p) log(-log(1 - p))
)

# Spec keys of an updated positive parameter under a Gamma(1, 0.1) prior
# (exponential, mean 10), started at `start`.
aux_gamma_prior <- function(name, start) {
  stats::setNames(list(TRUE, 0.1, 1, start),
                  paste0(c("update_", "", "", ""), name,
                         c("", "_prior_rate", "_prior_shape", "")))
}

count_fit_case <- function(family, K = 1, theta = NULL, zero_prob = NULL) {
  list(
    family = family, link = "log", K = K,
    simulate = function(X) {
      eta <- 1 + 0.8 * wave(X) + 0.5 * slope(X)
      mu <- exp(eta)
      y <- if (is.null(theta)) stats::rpois(length(mu), mu) else
        stats::rnbinom(length(mu), size = theta, mu = mu)
      if (!is.null(zero_prob)) {
        y <- y * stats::rbinom(length(y), 1, 1 - zero_prob)
        eta <- cbind(eta, stats::qlogis(zero_prob))
      }
      list(eta = as.matrix(eta), y = y)
    },
    spec = if (is.null(theta)) list() else aux_gamma_prior("theta", 1),
    truth = if (is.null(theta)) NULL else c(theta = theta),
    offset = function(y) c(log(mean(y)), if (K == 2) 0),
    extra = if (!is.null(zero_prob)) {
      function(fit) cbind(zero_prob = rowMeans(stats::plogis(fit$eta[[2]])))
    },
    extra_truth = if (!is.null(zero_prob)) c(zero_prob = zero_prob),
    contrast = if (K == 2) function(eta) eta[1]  # the zero part is constant
  )
}

binomial_fit_case <- function(link, trials = 8) {
  inv <- switch(link, logit = stats::plogis, probit = stats::pnorm,
                cloglog = function(e) 1 - exp(-exp(e)))
  lnk <- switch(link, logit = stats::qlogis, probit = stats::qnorm,
                cloglog = function(p) log(-log(1 - p)))
  list(
    family = "binomial", link = link, K = 1,
    simulate = function(X) {
      eta <- -0.2 + 0.9 * wave(X) + 0.6 * slope(X)
      list(eta = as.matrix(eta), w = rep(trials, nrow(X)),
           y = stats::rbinom(nrow(X), trials, inv(eta)) / trials)
    },
    spec = list(),
    offset = function(y) lnk(mean(y))
  )
}

multinomial_fit_case <- function(symmetric) {
  list(
    family = "multinomial", link = "", K = if (symmetric) 3 else 2,
    simulate = function(X) {
      eta <- cbind(0.3 + 1.8 * wave(X), -0.2 + 1.8 * slope(X))
      p <- cbind(1, exp(eta))
      p <- p / rowSums(p)
      y <- apply(p, 1, function(pr) sample.int(3, 1, prob = pr)) - 1
      if (symmetric) eta <- cbind(0, eta)
      list(eta = eta, y = y)
    },
    spec = list(symmetric = symmetric, num_cat = 3L),
    offset = function(y) {
      lp <- log(tabulate(y + 1, 3) / length(y))
      if (symmetric) lp - mean(lp) else lp[-1] - lp[1]
    },
    # the symmetric predictors are identified only up to a common shift
    contrast = if (symmetric) function(eta) list(eta[[2]] - eta[[1]], eta[[3]] - eta[[1]])
  )
}

ordinal_fit_case <- function(link, cuts = c(-1.2, 0.2, 1.5)) {
  list(
    family = "ordinal", link = link, K = 1,
    simulate = function(X) {
      eta <- 1.5 * wave(X) + slope(X)
      list(eta = as.matrix(eta),
           y = findInterval(eta + ordinal_error[[link]](nrow(X)), cuts))
    },
    # cut-points started at the marginal quantiles; the first one stays there
    # and fixes the location of the predictor
    spec = function(y) {
      list(update_cuts = TRUE, num_cat = 4L,
           cuts = ordinal_quantile[[link]](cumsum(tabulate(y + 1, 4))[1:3] / length(y)))
    },
    # stored cut-points are relative to the mean predictor of their draw
    truth = function(eta) stats::setNames(cuts - mean(eta), c("cut1", "cut2", "cut3")),
    offset = function(y) 0
  )
}

family_fit_cases <- list(
  poisson = count_fit_case("poisson"),
  # the same family with its exponential-form leaf target switched off
  poisson_general = c(count_fit_case("poisson"), list(control = list(exact_quadratic = FALSE))),
  negbin = count_fit_case("negbin", theta = 3),
  zip = count_fit_case("zip", K = 2, zero_prob = 0.3),
  zinb = c(count_fit_case("zinb", K = 2, theta = 3, zero_prob = 0.3), list(min_cor = 0.85)),
  tweedie = list(
    family = "tweedie", link = "log", K = 1,
    simulate = function(X) {
      eta <- 0.8 + 0.8 * wave(X) + 0.5 * slope(X)
      list(eta = as.matrix(eta), y = rtweedie(exp(eta), 1.2, 1.4))
    },
    spec = c(aux_gamma_prior("phi", 1), update_power = TRUE, power = 1.6),
    truth = c(phi = 1.2, power = 1.4),
    offset = function(y) log(mean(y))
  ),
  binomial_logit = binomial_fit_case("logit"),
  binomial_probit = binomial_fit_case("probit"),
  binomial_cloglog = binomial_fit_case("cloglog"),
  multinomial = c(multinomial_fit_case(FALSE), list(min_cor = 0.85)),
  multinomial_symmetric = c(multinomial_fit_case(TRUE), list(min_cor = 0.8)),
  Gamma = list(
    family = "Gamma", link = "log", K = 1,
    simulate = function(X) {
      eta <- 0.5 + 0.6 * wave(X) + 0.4 * slope(X)
      list(eta = as.matrix(eta), y = stats::rgamma(nrow(X), 4, rate = 4 / exp(eta)))
    },
    spec = aux_gamma_prior("shape", 1),
    truth = c(shape = 4),
    offset = function(y) log(mean(y))
  ),
  beta = list(
    family = "beta", link = "logit", K = 1,
    simulate = function(X) {
      eta <- 0.2 + 0.8 * wave(X) + 0.5 * slope(X)
      mu <- stats::plogis(eta)
      list(eta = as.matrix(eta), y = stats::rbeta(nrow(X), mu * 12, (1 - mu) * 12))
    },
    spec = aux_gamma_prior("phi", 2),
    truth = c(phi = 12),
    offset = function(y) stats::qlogis(mean(y))
  ),
  ordbeta = list(
    family = "ordbeta", link = "logit", K = 1,
    simulate = function(X) {
      eta <- 0.2 + 0.8 * wave(X) + 0.5 * slope(X)
      n <- nrow(X)
      u <- stats::runif(n)
      p0 <- 1 - stats::plogis(eta + 1.5)
      p1 <- stats::plogis(eta - 1.5)
      mu <- stats::plogis(eta)
      y <- ifelse(u < p0, 0, ifelse(u > 1 - p1, 1, stats::rbeta(n, mu * 10, (1 - mu) * 10)))
      list(eta = as.matrix(eta), y = y)
    },
    spec = c(aux_gamma_prior("phi", 2), cut1 = -0.5, cut2 = 0.5),
    truth = c(cut1 = -1.5, cut2 = 1.5, phi = 10),
    offset = function(y) 0
  ),
  ordinal_logit = c(ordinal_fit_case("logit"), list(min_cor = 0.85)),
  ordinal_probit = ordinal_fit_case("probit"),
  ordinal_cloglog = ordinal_fit_case("cloglog"),
  gaussian_ls = list(
    family = "gaussian_ls", link = "", K = 2,
    simulate = function(X) {
      eta <- cbind(wave(X) + 0.5 * slope(X), -0.7 + 0.6 * slope(X))
      list(eta = eta, y = stats::rnorm(nrow(X), eta[, 1], exp(eta[, 2])))
    },
    spec = list(),
    offset = function(y) c(mean(y), log(stats::sd(y))),
    min_cor = c(0.9, 0.85)
  ),
  Gamma_ls = list(
    family = "Gamma_ls", link = "", K = 2,
    simulate = function(X) {
      # second predictor: log dispersion, the shape is exp(-eta2)
      eta <- cbind(0.5 + 0.6 * wave(X) + 0.4 * slope(X), -1.2 + slope(X))
      shape <- exp(-eta[, 2])
      list(eta = eta, y = stats::rgamma(nrow(X), shape, rate = shape / exp(eta[, 1])))
    },
    spec = list(),
    offset = function(y) c(log(mean(y)), 0),
    min_cor = c(0.85, 0.75)
  )
)

# Simulates case `cs` on n observations, fits it and returns the posterior
# summaries: correlations of the posterior-mean predictors (or their
# contrasts) with the true ones, and per auxiliary statistic its true value,
# posterior mean and posterior standard deviation.
run_family_fit <- function(cs, n = 300, num_trees = 10L, num_burn = 250L, num_draws = 250L) {
  X <- matrix(stats::runif(n * 2), n, 2)
  sim <- cs$simulate(X)
  y <- sim$y
  w <- if (is.null(sim$w)) rep(1, n) else sim$w
  spec <- if (!is.null(sim$spec)) sim$spec else if (is.function(cs$spec)) cs$spec(y) else cs$spec
  truth <- if (!is.null(sim$truth)) sim$truth
    else if (is.function(cs$truth)) cs$truth(sim$eta) else cs$truth
  K <- cs$K
  offset <- matrix(cs$offset(y), K, n)
  ctl <- do.call(fit_control, c(list(K = K, num_trees = rep(num_trees, K), num_burn = num_burn,
                                     num_draws = num_draws,
                                     sigma_mu = rep(1 / sqrt(num_trees), K)),
                                cs$control))
  fit <- call_fit(X, y, ctl, family = cs$family, link = cs$link, spec = spec, w = w,
                  offset = offset)
  post <- lapply(fit$eta, colMeans)
  true_eta <- lapply(seq_len(ncol(sim$eta)), function(k) sim$eta[, k])
  if (!is.null(cs$contrast)) {
    post <- cs$contrast(post)
    true_eta <- cs$contrast(true_eta)
  }
  aux <- if (!is.null(truth)) fit$aux[, match(names(truth), fit$aux_names), drop = FALSE]
  # (a zero-column start keeps the shape when a case checks nothing)
  draws <- cbind(matrix(0, num_draws, 0), aux, if (!is.null(cs$extra)) cs$extra(fit))
  truth <- c(truth, cs$extra_truth)
  list(cor = mapply(stats::cor, post, true_eta),
       aux = data.frame(truth = truth, mean = colMeans(draws), sd = apply(draws, 2, stats::sd),
                        row.names = names(truth)))
}

# The checks of a set of recovery fits: the auxiliary parameters (and extra
# statistics) jointly, the truth within z posterior sds of the posterior
# mean, z making the m intervals a simultaneous 95% set (Bonferroni over
# every checked parameter; a normal interval, since a few hundred draws
# cannot place extreme quantiles); and each predictor's correlation with
# the truth above its case's floor.
expect_recovery <- function(results, cases) {
  aux <- do.call(rbind, lapply(names(results), function(name) {
    a <- results[[name]]$aux
    if (nrow(a)) cbind(a, label = paste(name, rownames(a)))
  }))
  if (!is.null(aux)) {
    z <- stats::qnorm(1 - 0.025 / nrow(aux))
    for (j in seq_len(nrow(aux))) {
      expect_lt(abs(aux$mean[j] - aux$truth[j]), z * aux$sd[j], label = aux$label[j])
    }
  }
  for (name in names(results)) {
    cors <- results[[name]]$cor
    floor <- cases[[name]]$min_cor
    floor <- rep_len(if (is.null(floor)) 0.9 else floor, length(cors))
    for (k in seq_along(cors)) {
      expect_gt(cors[[k]], floor[k], label = paste(name, "predictor", k, "correlation"))
    }
  }
}
