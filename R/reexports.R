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

#' @importFrom survival Surv
#' @export
survival::Surv
