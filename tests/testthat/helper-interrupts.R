# Runs expr under an elapsed-time limit. R signals the limit where a user
# interrupt would be noticed, so a native loop that polls for interrupts ends
# soon after it; one that does not runs to its end. Returns how the call
# ended ("finished", "interrupted" or the error message) and how long it took.
with_time_limit <- function(expr, seconds = 1) {
  start <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = seconds, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  outcome <- tryCatch({
    force(expr)
    "finished"
  },
  interrupt = function(e) "interrupted",
  error = function(e) {
    if (grepl("time limit", conditionMessage(e))) "interrupted" else conditionMessage(e)
  })
  setTimeLimit(elapsed = Inf)
  list(outcome = outcome, seconds = proc.time()[["elapsed"]] - start)
}
