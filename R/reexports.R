# Generics of the loo and rstantools packages, re-exported so that their
# methods for sylvanix fits work without attaching those packages. Both load
# light; posterior's generics are not re-exported because loading posterior
# would pull in a large stack of packages that fitting never uses.

#' @importFrom loo loo
#' @export
loo::loo

#' @importFrom loo waic
#' @export
loo::waic

#' @importFrom rstantools log_lik
#' @export
rstantools::log_lik

#' @importFrom rstantools posterior_predict
#' @export
rstantools::posterior_predict

#' @importFrom rstantools posterior_epred
#' @export
rstantools::posterior_epred

#' @importFrom rstantools posterior_linpred
#' @export
rstantools::posterior_linpred

#' @importFrom loo loo_compare
#' @export
loo::loo_compare

#' @importFrom loo kfold
#' @export
loo::kfold

#' @importFrom rstantools prior_summary
#' @export
rstantools::prior_summary

#' @importFrom rstantools bayes_R2
#' @export
rstantools::bayes_R2

#' @importFrom rstantools posterior_interval
#' @export
rstantools::posterior_interval

#' @importFrom rstantools predictive_interval
#' @export
rstantools::predictive_interval

#' @importFrom rstantools nsamples
#' @export
rstantools::nsamples

#' @importFrom nlme ranef
#' @export
nlme::ranef

#' @importFrom nlme VarCorr
#' @export
nlme::VarCorr

#' @importFrom nlme fixef
#' @export
nlme::fixef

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
