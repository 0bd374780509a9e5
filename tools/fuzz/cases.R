# Call generators of the fuzz target: valid calls of every native routine and
# of sylvanix()/predict(), and the ways of breaking their arguments. Sourced
# by batch.R; every draw comes from R's generator, so a batch seed replays
# its calls exactly.

ns <- asNamespace("sylvanix")

pick <- function(x) x[[sample.int(length(x), 1L)]]
coin <- function(p = 0.5) stats::runif(1) < p

# --- values that break arguments --------------------------------------------

odd_scalars <- list(
  NULL, NA, NA_integer_, NA_real_, NA_character_, NaN, Inf, -Inf, 0, -1, 1, 0.5, -0.5,
  1e308, -1e308, 1e-320, 2^31, -2^31, 2147483647L, -2147483647L, 1e15, 3L, 2L,
  TRUE, FALSE, "a", "", c(1, 2), integer(0), numeric(0), character(0), list(),
  list(1), list(a = 1), function() 1, quote(x), emptyenv(), 1i, as.raw(1),
  factor("a"), matrix(1), matrix(numeric(0), 0, 3), as.Date("2020-01-01")
)

extreme_numbers <- c(NaN, NA, Inf, -Inf, 0, -1, 1e308, -1e308, 1e-320, 2^31, -2^31,
                     2^53, 0.5, 1, 2, 1e6, -1e6)

# One way of breaking a value, chosen at random for its type.
mutate_value <- function(x, depth = 0) {
  if (is.list(x) && !is.data.frame(x) && length(x) && depth < 3 && coin(0.7)) {
    return(mutate_list(x, depth))
  }
  if ((is.numeric(x) || is.logical(x)) && length(x) && coin(0.6)) {
    return(corrupt_elements(x))
  }
  op <- sample.int(9, 1L)
  switch(op,
    pick(odd_scalars),
    x[0],
    if (length(x)) x[seq_len(sample.int(length(x), 1L) - 1L)] else x,
    if (length(x)) rep_len(x, length(x) + sample.int(5, 1L)) else x,
    { if (is.matrix(x)) t(x) else if (length(x) > 1L) matrix(x, 1) else x },
    { y <- x; dim(y) <- NULL; y },
    tryCatch(as.character(x), error = function(e) "x"),
    tryCatch({ y <- x; storage.mode(y) <- pick(c("integer", "double", "logical")); y },
             error = function(e) x, warning = function(w) x),
    rev(x)
  )
}

corrupt_elements <- function(x) {
  k <- min(length(x), sample.int(3, 1L))
  at <- sample.int(length(x), k)
  v <- sample(extreme_numbers, k, replace = TRUE)
  if (is.integer(x)) {
    v <- suppressWarnings(as.integer(pmax(pmin(v, 2147483647), -2147483647)))
  } else if (is.logical(x)) {
    v <- sample(c(NA, TRUE, FALSE), k, replace = TRUE)
  }
  x[at] <- v
  x
}

mutate_list <- function(x, depth) {
  op <- sample.int(6, 1L)
  i <- sample.int(length(x), 1L)
  switch(op,
    { x[[i]] <- mutate_value(x[[i]], depth + 1); x },
    { x[[i]] <- mutate_value(x[[i]], depth + 1); x },
    { x[i] <- NULL; x },
    { x[[paste0("unknown", i)]] <- pick(odd_scalars); x },
    unname(x),
    { names(x)[i] <- names(x)[1]; x }
  )
}

# Breaks 1 to 3 of the arguments of a call.
mutate_args <- function(args) {
  for (j in seq_len(sample.int(3, 1L))) {
    i <- sample.int(length(args), 1L)
    value <- mutate_value(args[[i]])
    if (is.null(value)) args[i] <- list(NULL) else args[[i]] <- value
  }
  args
}

# --- valid calls, built once per batch from small real fits -------------------

small_data <- function(n = 30) {
  d <- data.frame(x1 = stats::runif(n), x2 = stats::rnorm(n),
                  f = factor(sample(c("a", "b", "c"), n, TRUE)),
                  g = sample(c("u", "v", "w"), n, TRUE))
  d$x2[sample.int(n, 3)] <- NA
  d$f[sample.int(n, 2)] <- NA
  lin <- sin(2 * pi * d$x1) + 0.5 * (d$f %in% "b")
  d$y <- lin + stats::rnorm(n, 0, 0.3)
  d$count <- stats::rpois(n, exp(lin))
  d$bin <- as.numeric(stats::runif(n) < stats::plogis(lin))
  d$pos <- stats::rgamma(n, 2, 2 / exp(lin))
  d$prop <- stats::rbeta(n, 2, 2)
  d$ord <- cut(lin + stats::rnorm(n), c(-Inf, 0, 0.7, Inf), labels = c("l", "m", "h"),
               ordered_result = TRUE)
  d$cat <- factor(sample(c("p", "q", "r"), n, TRUE))
  d
}

fit_specs <- list(
  list(y ~ x1 + x2 + f + (1 | g), stats::gaussian()),
  list(bin ~ x1 + f, stats::binomial()),
  list(bin ~ x1 + f, stats::binomial(link = "probit")),
  list(count ~ x1 + x2 + (1 | g), stats::poisson()),
  list(count ~ x1 + f, sylvanix::negbinomial()),
  list(pos ~ x1 + f, stats::Gamma(link = "log")),
  list(prop ~ x1, sylvanix::Beta()),
  list(ord ~ x1 + f, sylvanix::ordinal()),
  list(cat ~ x1 + f, sylvanix::multinomial()),
  list(list(y ~ x1 + f, sigma ~ x1), sylvanix::gaussian_ls()),
  list(count ~ x1, sylvanix::zero_inflated_poisson()),
  list(pos ~ x1, sylvanix::tweedie())
)

# The native arguments of a fit, taken from the fit routine's wrapper.
capture_fit_args <- function(formula, data, family, ...) {
  suppressMessages(trace("native_fit", quote(assign(".fuzz_fit_args", a, envir = globalenv())),
                         print = FALSE, where = ns))
  on.exit(suppressMessages(untrace("native_fit", where = ns)))
  fit <- sylvanix::sylvanix(formula, data, family = family, num_trees = 3, chains = 1,
                            warmup = 3, draws = 2, seed = 1, refresh = 0, ...)
  list(args = get(".fuzz_fit_args", envir = globalenv()), fit = fit)
}

build_baselines <- function() {
  d <- small_data()
  fits <- lapply(fit_specs, function(s) {
    tryCatch(capture_fit_args(s[[1]], d, s[[2]], soft = coin()), error = function(e) NULL)
  })
  fits <- Filter(Negate(is.null), fits)
  if (length(fits) < length(fit_specs) / 2) stop("too few baseline fits could be made")
  list(data = d, fits = fits)
}

native_call <- function(name, args) {
  do.call(.Call, c(list(paste0("_sylvanix_sylvanix_", name)), unname(args),
                   list(PACKAGE = "sylvanix")))
}

# One valid argument list per routine, from a random baseline fit.
routine_args <- function(name, base) {
  b <- pick(base$fits)
  a <- b$args
  ch <- b$fit$chains[[1]]
  D <- nrow(ch$loglik)
  m <- ns$apply_design(b$fit$design, if (length(b$fit$model$variables)) b$fit$frame
                       else ns$empty_design_frame(nrow(b$fit$frame)))
  eta <- lapply(seq_len(a$offset |> nrow()), function(k) {
    matrix(rep(a$offset[k, ], each = D), D) + stats::rnorm(D * ncol(a$offset), 0, 0.1)
  })
  K <- length(eta)
  switch(name,
    fit = {
      a$control$num_burn <- sample(0:3, 1L)
      a$control$num_draws <- sample(1:2, 1L)
      a$control$num_trees <- rep(sample(1:3, 1L), length(a$control$num_trees))
      unname(a[c("X", "has_na", "y", "w", "offset", "group_map", "family", "link", "spec",
                 "control", "ranef_spec", "Xcat", "cat_column", "num_levels", "basis")])
    },
    tree_uses = list(ch$forest_flat, ch$tree_start, ch$num_forest, ch$num_trees, D,
                     sample(0:3, sample(0:3, 1L), TRUE), sample(0:2, sample(0:2, 1L), TRUE)),
    predict = list(m$X, ch$forest_flat, ch$tree_start, ch$bandwidth, ch$num_forest,
                   ch$num_trees, D, b$fit$settings$soft, b$fit$settings$gate,
                   sample(seq_len(D) - 1L), m$Xcat,
                   if (coin()) integer(0) else sample(0:1, D * sum(ch$num_trees), TRUE)),
    logdens = list(a$y, a$w, eta, a$family, a$link, a$spec,
                   if (is.null(ch$aux)) matrix(0, D, 0) else ch$aux),
    derivs = list(a$y, a$w, eta, a$family, a$link, a$spec,
                  if (is.null(ch$aux)) matrix(0, D, 0) else ch$aux,
                  sample(seq_len(K) - 1L, 1L), coin(), coin()),
    loglik_delta = list(a$y, a$w, a$offset, a$offset[1, ] + 0.1, a$family, a$link, a$spec,
                        if (is.null(ch$aux)) numeric(0) else ch$aux[1, ], 0L),
    mnp_probs = {
      J <- sample(1:3, 1L)
      list(lapply(seq_len(J), function(j) matrix(stats::rnorm(6), 2, 3)),
           matrix(rep(diag(J)[lower.tri(diag(J), diag = TRUE)], each = 2), 2),
           sample(1:50, 1L))
    },
    rpg = list(sample(0:20, 1L), pick(list(1, 2, 0.5, 3.7)), stats::rnorm(1, 0, 3)),
    rtruncnorm = list(sample(0:20, 1L), stats::rnorm(1, -1), stats::rnorm(1, 1)),
    optimized = list(),
    smooth_cdf = list(sort(stats::rnorm(sample(1:30, 1L))), seq(-2, 2, length.out = 9),
                      stats::runif(1, 0.05, 1), sample(0:1, 1L))
  )
}

routines <- c("fit", "tree_uses", "predict", "logdens", "mnp_probs", "loglik_delta",
              "derivs", "rpg", "rtruncnorm", "optimized", "smooth_cdf")

# --- the modelling interface -------------------------------------------------

odd_columns <- function(n) {
  list(
    num = stats::rnorm(n), int = sample.int(5, n, TRUE), const = rep(1, n),
    allna = rep(NA_real_, n), inf = replace(stats::rnorm(n), 1, Inf),
    huge = stats::rnorm(n) * 1e300, chr = sample(c("a", "b", NA), n, TRUE),
    lgl = sample(c(TRUE, FALSE, NA), n, TRUE), day = as.Date("2020-01-01") + seq_len(n),
    ct = as.POSIXct("2020-01-01", tz = "UTC") + seq_len(n) * 3600,
    dt = as.difftime(seq_len(n), units = "mins"), one = factor(rep("z", n)),
    many = factor(paste0("l", seq_len(n))), ord = factor(sample(c("lo", "hi"), n, TRUE),
                                                         ordered = TRUE)
  )
}

random_frame <- function() {
  n <- pick(list(1L, 2L, 5L, 20L, 40L))
  cols <- odd_columns(n)
  keep <- sample(names(cols), sample(2:6, 1L))
  d <- as.data.frame(cols[keep], stringsAsFactors = FALSE)
  d$y <- pick(list(stats::rnorm(n), stats::rpois(n, 2), as.numeric(stats::runif(n) < 0.5),
                   stats::runif(n), factor(sample(c("a", "b", "c"), n, TRUE)),
                   replace(stats::rnorm(n), 1, NA), rep(0, n), stats::rnorm(n) * 1e200,
                   -abs(stats::rnorm(n))))
  d
}

random_formula <- function(d) {
  vars <- setdiff(names(d), "y")
  terms <- c(sample(vars, sample.int(length(vars), 1L)), ".",
             paste0("log(", pick(vars), ")"), paste0("scale(", pick(vars), ")"),
             paste0("offset(", pick(vars), ")"), paste0("(1 | ", pick(vars), ")"),
             paste0(pick(vars), ":", pick(vars)), "y", "I(y > 0)", "poly(num, 2)",
             paste0("(", pick(vars), " | ", pick(vars), ")"), "nope")
  rhs <- paste(sample(terms, sample.int(3, 1L)), collapse = " + ")
  stats::as.formula(paste(pick(list("y", "log(y)", "cbind(y, 1 - y)", "y")), "~", rhs),
                    env = globalenv())
}

random_family <- function() {
  pick(list(stats::gaussian(), stats::binomial(), stats::binomial(link = "probit"),
            stats::poisson(), stats::Gamma(link = "log"), sylvanix::negbinomial(),
            sylvanix::Beta(), sylvanix::ordered_beta(), sylvanix::ordinal(),
            sylvanix::multinomial(), sylvanix::gaussian_ls(), sylvanix::gamma_ls(),
            sylvanix::tweedie(), sylvanix::zero_inflated_poisson(),
            sylvanix::zero_inflated_negbinomial(), "gaussian", stats::quasipoisson(), 1))
}

control_args <- list(
  sigma_mu = list(NULL, 1, 1e-300, 1e300, -1, c(1, 2)), gamma = list(0.95, 0.999999, 1e-300),
  beta = list(2, 1e300, 1e-300), alpha = list(1, 1e-6, 1e6), bandwidth = list(0.1, 1e-300, 1e300),
  bandwidth_every = list(1, 1e9), sigma_mu_ramp = list(0, 1),
  split_prior = list(NULL, c(num = 1), c(num = 1e300, chr = 1e-300)),
  share_sparsity = list(TRUE, FALSE), share_forests = list(TRUE, FALSE),
  gate = list("cubic", "logistic", "quintic"), num_print = list(1, 0)
)

random_control <- function() {
  chosen <- sample(names(control_args), sample(0:3, 1L))
  args <- lapply(control_args[chosen], pick)
  tryCatch(do.call(sylvanix::sylvanix_control, args),
           error = function(e) if (coin(0.2)) args else sylvanix::sylvanix_control())
}

sylvanix_call <- function() {
  d <- random_frame()
  args <- list(formula = random_formula(d), data = d, family = random_family(),
               num_trees = pick(list(NULL, 1, 3, 0, 1e9, c(2, 3), NA, 2.5)),
               soft = coin(0.3), sparse = coin(), chains = pick(list(1, 1, 2, 0)),
               warmup = pick(list(0, 2, 5, -1, 1e12)), draws = pick(list(1, 2, 3, 2^31)),
               thin = pick(list(1, 2, 0)), seed = sample.int(1000, 1L), refresh = 0,
               control = random_control())
  if (coin(0.3)) args$weights <- pick(list(stats::runif(nrow(d)), rep(0, nrow(d)), -1, NA,
                                           stats::runif(nrow(d)) * 1e300))
  if (coin(0.2)) args$offset <- pick(list(stats::rnorm(nrow(d)), NA, Inf, "a"))
  if (coin(0.3)) args <- mutate_args(args)
  args
}

# A damaged copy of a fit: one element somewhere in it broken.
damage_fit <- function(fit) {
  path <- c()
  x <- fit
  while (is.list(x) && length(x) && coin(0.75)) {
    i <- sample.int(length(x), 1L)
    path <- c(path, i)
    x <- x[[i]]
  }
  if (!length(path)) return(mutate_value(fit))
  value <- mutate_value(x)
  tryCatch({
    if (is.null(value)) fit[[path]] <- NULL else fit[[path]] <- value
    fit
  }, error = function(e) fit)
}

predict_call <- function(base) {
  fit <- pick(base$fits)$fit
  if (coin(0.5)) fit <- damage_fit(fit)
  nd <- base$data[sample.int(nrow(base$data), sample(0:5, 1L), TRUE), , drop = FALSE]
  if (coin(0.5)) nd <- mutate_args(as.list(nd)) |> as.data.frame_safe()
  fun <- pick(list(stats::predict, stats::fitted, sylvanix::posterior_linpred,
                   sylvanix::posterior_predict, sylvanix::log_lik, summary,
                   sylvanix::variable_importance))
  args <- list(fit, newdata = if (coin(0.8)) nd)
  if (identical(fun, summary) || identical(fun, sylvanix::variable_importance)) args$newdata <- NULL
  if (coin(0.3)) args$ndraws <- pick(list(1, 0, -1, NA, 1e9, "a"))
  if (coin(0.2)) args$re_formula <- pick(list(NA, NULL, ~0, "x", 1))
  list(fun = fun, args = args)
}

as.data.frame_safe <- function(x) {
  tryCatch(as.data.frame(x, stringsAsFactors = FALSE), error = function(e) x)
}
