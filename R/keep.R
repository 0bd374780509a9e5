# What a fit keeps of each chain. Test predictions are made from the chain's
# trees as soon as the chain ends, so the trees and the training predictors
# can be dropped before the next chain starts and never all be held at once.

keep_parts <- function(chain, keep) {
  if (is.null(keep)) return(chain)
  if (!is.null(keep$test)) {
    chain$test <- native_predict(chain, keep$test$X, keep$test$Xcat,
                                 seq_len(nrow(chain$loglik)), keep$soft, keep$gate)
  }
  if (!keep$trees) chain$forest_flat <- chain$tree_start <- chain$bandwidth <- NULL
  if (!keep$fitted) chain$eta <- NULL
  chain
}
