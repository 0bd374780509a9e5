# CPU seconds of log_lik() for dpm() and dpm_aft() fits at n = 2,000
# observations and 2,000 kept draws, beside gaussian()'s (the core's log
# density) and beside the draw-by-draw evaluation in R of the same mixture
# law that log_lik() used before it was native (checked to agree).
# R_LIBS=lib Rscript bench/dpm-loglik.R [reps=5]
suppressPackageStartupMessages(library(sylvanix))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 5L
cpu <- function(expr) { t <- system.time(expr); t[["user.self"]] + t[["sys.self"]] }
set.seed(1)
n <- 2000
d <- data.frame(x = runif(n))
d$y <- sin(2 * pi * d$x) + ifelse(runif(n) < 0.7, rnorm(n, -0.3, 0.2), rnorm(n, 0.7, 0.3))
d$time <- exp(d$y)
d$event <- runif(n) < 0.8
fit <- function(formula, family) {
  suppressWarnings(sylvanix(formula, d, family = family, num_trees = 20, chains = 2,
                            warmup = 100, draws = 1000, seed = 1, refresh = 0))
}
fits <- list(gaussian = fit(y ~ x, gaussian()), dpm = fit(y ~ x, dpm()),
             dpm_aft = fit(survival::Surv(time, event) ~ x, dpm_aft()))

# the former R evaluation: the mixture law draw by draw
in_r <- function(f) {
  eta <- do.call(rbind, lapply(f$chains, function(ch) ch$eta[[1]]))
  comps <- sylvanix:::mixture_components(sylvanix:::aux_subset(f, seq_len(nrow(eta))), f$response)
  r <- sweep(-eta, 2, f$y, `+`)
  ll <- sylvanix:::mixture_law(r, comps, log = TRUE)
  if (is.null(f$response$event)) return(ll)
  ll <- sweep(ll, 2, f$y)
  surv <- sylvanix:::mixture_law(r, comps, survival = TRUE, log = TRUE)
  ev <- matrix(f$response$event > 0, nrow(r), ncol(r), byrow = TRUE)
  ifelse(ev, ll, surv)
}

rows <- list()
for (name in names(fits)) {
  f <- fits[[name]]
  native <- replicate(reps, cpu(log_lik(f)))
  ref <- if (name == "gaussian") NA else replicate(reps, cpu(in_r(f)))
  agree <- if (name == "gaussian") NA else max(abs(log_lik(f) - in_r(f)))
  rows[[name]] <- data.frame(family = name, native = median(native),
                             native_range = sprintf("%.3f-%.3f", min(native), max(native)),
                             in_r = median(ref), max_abs_diff = agree)
}
tab <- do.call(rbind, rows)
tab$vs_gaussian <- tab$native / tab$native[1]
tab$in_r_over_native <- tab$in_r / tab$native
print(tab, row.names = FALSE, digits = 3)
