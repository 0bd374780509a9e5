#' sylvanix: Bayesian additive regression trees for many response families
#'
#' Fits BART models by MCMC with one forest per additive predictor, hard or
#' soft trees, and a wide range of response families. The sampler is native
#' code; this R layer prepares the data and interprets the draws.
#'
#' @keywords internal
#' @docType package
#' @name sylvanix-package
#' @importFrom stats gaussian
#' @useDynLib sylvanix, .registration = TRUE
#' @importFrom Rcpp sourceCpp
NULL
