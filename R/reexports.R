# Generics of the loo, rstantools and nlme packages, re-exported so that
# their methods for sylvanix fits work without attaching those packages.
# posterior's generics are not re-exported because loading posterior would
# pull in a large stack of packages that fitting never uses.

#' @export
loo::loo

#' @export
loo::waic

#' @export
rstantools::log_lik

#' @export
rstantools::posterior_predict

#' @export
rstantools::posterior_epred

#' @export
rstantools::posterior_linpred

#' @export
loo::loo_compare

#' @export
loo::kfold

#' @export
rstantools::prior_summary

#' @export
rstantools::bayes_R2

#' @export
rstantools::posterior_interval

#' @export
rstantools::predictive_interval

#' @export
rstantools::nsamples

#' @export
nlme::ranef

#' @export
nlme::VarCorr

#' @export
nlme::fixef

# The re-exported generics are bound as promises when the package loads, so
# that a package's namespace (nlme with lattice and grid, loo with
# matrixStats) loads at the first use of one of its generics rather than with
# sylvanix: a session that only fits never holds their memory. The methods
# for them are registered as those namespaces load (S3method(pkg::generic)).
bind_reexports <- function(ns) {
  delayedAssign("loo", loo::loo, assign.env = ns)
  delayedAssign("waic", loo::waic, assign.env = ns)
  delayedAssign("loo_compare", loo::loo_compare, assign.env = ns)
  delayedAssign("kfold", loo::kfold, assign.env = ns)
  delayedAssign("log_lik", rstantools::log_lik, assign.env = ns)
  delayedAssign("posterior_predict", rstantools::posterior_predict, assign.env = ns)
  delayedAssign("posterior_epred", rstantools::posterior_epred, assign.env = ns)
  delayedAssign("posterior_linpred", rstantools::posterior_linpred, assign.env = ns)
  delayedAssign("prior_summary", rstantools::prior_summary, assign.env = ns)
  delayedAssign("bayes_R2", rstantools::bayes_R2, assign.env = ns)
  delayedAssign("posterior_interval", rstantools::posterior_interval, assign.env = ns)
  delayedAssign("predictive_interval", rstantools::predictive_interval, assign.env = ns)
  delayedAssign("nsamples", rstantools::nsamples, assign.env = ns)
  delayedAssign("ranef", nlme::ranef, assign.env = ns)
  delayedAssign("VarCorr", nlme::VarCorr, assign.env = ns)
  delayedAssign("fixef", nlme::fixef, assign.env = ns)
}

#' Survival response
#'
#' `Surv()` of the survival package, so that `Surv(time, status) ~ ...`
#' works with sylvanix attached alone. It hands its arguments to
#' [survival::Surv()], which loads the survival package (and the Matrix
#' package it imports) at the first call rather than whenever sylvanix is
#' loaded: a fit of another family never holds their memory.
#'
#' @param ... Arguments of [survival::Surv()], e.g. `time` and `event`.
#' @return The [survival::Surv()] object.
#' @examples
#' Surv(c(2, 5, 3), c(1, 0, 1))
#' @export
Surv <- function(...) survival::Surv(...)
