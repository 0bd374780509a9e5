# Shared by bench/survival.R and its per-fit child bench/survival-fit.R: the
# data sets (from the survival package), the cross-validation folds, one
# fit-and-predict wrapper per method, and the held-out metrics.

source(file.path(here, "child-common.R"))

`%||%` <- function(a, b) if (is.null(a)) b else a

num_trees <- 200L
warmup <- 1000L
draws <- 1000L

# Methods: label, the package needed, and how the survival probabilities on
# a grid of times come out of a fit.
methods <- data.frame(
  key = c("survreg_weibull", "survreg_lognormal", "coxph",
          "sx_lognormal", "sx_loglogistic", "sx_extreme", "sx_ph",
          "abart", "survbart"),
  label = c("survival::survreg (Weibull)", "survival::survreg (log-normal)", "survival::coxph",
            "sylvanix aft(lognormal)", "sylvanix aft(loglogistic)", "sylvanix aft(extreme)",
            "sylvanix proportional_hazards()", "BART::abart (log-normal AFT)", "BART::surv.bart"),
  pkg = c("survival", "survival", "survival", rep("sylvanix", 4), "BART", "BART"),
  stringsAsFactors = FALSE
)

# Covariates with missing values get the median (or the most frequent level)
# of the whole data set, so that every method sees the same rows and values.
fill_missing <- function(d) {
  for (v in names(d)) {
    miss <- is.na(d[[v]])
    if (!any(miss)) next
    d[[v]][miss] <- if (is.numeric(d[[v]])) stats::median(d[[v]], na.rm = TRUE)
                    else names(which.max(table(d[[v]])))
  }
  d
}

survival_data <- function(name) {
  d <- switch(name,
    lung = {
      l <- survival::lung
      data.frame(time = l$time, status = l$status - 1, age = l$age, sex = l$sex,
                 ph.ecog = l$ph.ecog, ph.karno = l$ph.karno, pat.karno = l$pat.karno,
                 meal.cal = l$meal.cal, wt.loss = l$wt.loss)
    },
    veteran = {
      v <- survival::veteran
      data.frame(time = v$time, status = v$status, trt = factor(v$trt), celltype = v$celltype,
                 karno = v$karno, diagtime = v$diagtime, age = v$age, prior = factor(v$prior))
    })
  fill_missing(d)
}

# Fold of every row for repetition `rep` of K-fold cross-validation,
# stratified by status.
folds <- function(d, K, rep) {
  set.seed(1000 + rep)
  f <- integer(nrow(d))
  for (s in unique(d$status)) {
    idx <- which(d$status == s)
    f[idx] <- sample(rep_len(seq_len(K), length(idx)))
  }
  f
}

# Horizon of the integrated Brier score and grid of evaluation times: up to
# the 80th percentile of the observed times.
time_grid <- function(d) {
  tau <- stats::quantile(d$time, 0.8, names = FALSE)
  seq(tau / 50, tau, length.out = 50)
}

covariate_matrix <- function(train, test) {
  all <- rbind(train, test)
  x <- stats::model.matrix(~ ., all[setdiff(names(all), c("time", "status"))])[, -1, drop = FALSE]
  list(train = x[seq_len(nrow(train)), , drop = FALSE],
       test = x[nrow(train) + seq_len(nrow(test)), , drop = FALSE])
}

std_surv <- list(
  weibull = function(e) exp(-exp(e)),
  lognormal = function(e) stats::pnorm(-e)
)

# Fit `key` on train; survival probabilities of the test rows on `grid`
# (test rows x times). The fit alone is timed.
fit_and_predict <- function(key, train, test, grid, seed) {
  fml <- stats::as.formula("survival::Surv(time, status) ~ .", env = globalenv())
  sx <- function(family) {
    t0 <- proc.time()
    fit <- sylvanix::sylvanix(
      stats::as.formula("Surv(time, status) ~ .", env = globalenv()), data = train,
      family = family, num_trees = num_trees, chains = 1, warmup = warmup, draws = draws,
      seed = seed, refresh = 0)
    cpu <- cpu_seconds(proc.time() - t0)
    s <- predict(fit, test, type = "survival", times = grid, summary = FALSE)
    list(surv = apply(s, c(2, 3), mean), cpu = cpu,
         augmented = isTRUE(fit$chains[[1]]$augmented))
  }
  switch(key,
    survreg_weibull = , survreg_lognormal = {
      dist <- sub("survreg_", "", key)
      t0 <- proc.time()
      fit <- survival::survreg(fml, data = train, dist = dist)
      cpu <- cpu_seconds(proc.time() - t0)
      lp <- stats::predict(fit, test, type = "lp")
      e <- outer(lp, log(grid), function(m, lt) (lt - m) / fit$scale)
      list(surv = std_surv[[dist]](e), cpu = cpu)
    },
    coxph = {
      t0 <- proc.time()
      fit <- survival::coxph(fml, data = train)
      cpu <- cpu_seconds(proc.time() - t0)
      sf <- survival::survfit(fit, newdata = test)
      list(surv = t(summary(sf, times = grid, extend = TRUE)$surv), cpu = cpu)
    },
    sx_lognormal = sx(sylvanix::aft("lognormal")),
    sx_loglogistic = sx(sylvanix::aft("loglogistic")),
    sx_extreme = sx(sylvanix::aft("extreme")),
    sx_ph = sx(sylvanix::proportional_hazards()),
    abart = {
      x <- covariate_matrix(train, test)
      set.seed(seed)
      t0 <- proc.time()
      utils::capture.output(fit <- BART::abart(x$train, times = train$time, delta = train$status,
                                               x.test = x$test, ntree = num_trees,
                                               ndpost = draws, nskip = warmup))
      cpu <- cpu_seconds(proc.time() - t0)
      mu <- fit$yhat.test
      sigma <- utils::tail(fit$sigma, nrow(mu))
      surv <- vapply(grid, function(t) colMeans(stats::pnorm((mu - log(t)) / sigma)),
                     numeric(ncol(mu)))
      list(surv = matrix(surv, ncol = length(grid)), cpu = cpu)
    },
    survbart = {
      x <- covariate_matrix(train, test)
      set.seed(seed)
      t0 <- proc.time()
      utils::capture.output(fit <- BART::surv.bart(x$train, times = train$time,
                                                   delta = train$status,
                                                   x.test = x$test, ndpost = draws,
                                                   nskip = warmup, keepevery = 1L,
                                                   mc.cores = 1L))
      cpu <- cpu_seconds(proc.time() - t0)
      K <- length(fit$times)
      s <- matrix(fit$surv.test.mean, nrow(test), K, byrow = TRUE)
      k <- findInterval(grid, fit$times)
      list(surv = cbind(1, s)[, k + 1, drop = FALSE], cpu = cpu)
    })
}


# Held-out metrics from survival probabilities on the grid: Harrell's
# concordance of the restricted mean survival time up to the horizon, and
# the integrated Brier score with inverse-probability-of-censoring weights
# (censoring distribution from the training data), divided by the horizon.
metrics <- function(surv, test, train, grid) {
  step <- diff(c(0, grid))
  rmst <- as.vector(((cbind(1, surv[, -ncol(surv), drop = FALSE]) + surv) / 2) %*% step)
  cindex <- survival::concordance(survival::Surv(test$time, test$status) ~ rmst)$concordance
  cens <- survival::survfit(survival::Surv(time, 1 - status) ~ 1, data = train)
  G <- function(t) {
    v <- summary(cens, times = t, extend = TRUE)$surv
    pmax(v, 0.05)
  }
  g_obs <- G(test$time)
  bs <- vapply(seq_along(grid), function(j) {
    t <- grid[j]
    died <- test$time <= t & test$status == 1
    alive <- test$time > t
    mean(surv[, j]^2 * died / g_obs + (1 - surv[, j])^2 * alive / G(t))
  }, 0)
  ibs <- sum(((c(0, bs[-length(bs)]) + bs) / 2) * step) / max(grid)
  c(cindex = cindex, ibs = ibs)
}
