# Running the chains. Each chain gets its own L'Ecuyer-CMRG stream derived
# from the seed and sets R's generator from it right before the native call,
# so the draws are the same whatever future::plan() runs the chains on.

with_rng <- function(seed, expr) {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old_seed <- if (had_seed) get(".Random.seed", envir = globalenv())
  old_kind <- RNGkind()
  on.exit({
    RNGkind(old_kind[1], old_kind[2], old_kind[3])
    if (had_seed) assign(".Random.seed", old_seed, envir = globalenv())
    else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
      rm(".Random.seed", envir = globalenv())
  })
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  if (is.numeric(seed) && length(seed) == 1L) set.seed(seed)
  else assign(".Random.seed", seed, envir = globalenv())
  expr
}

chain_streams <- function(seed, chains) {
  with_rng(seed, {
    s <- get(".Random.seed", envir = globalenv())
    streams <- vector("list", chains)
    for (i in seq_len(chains)) {
      s <- sylvanix_next_rng_stream(s)
      streams[[i]] <- s
    }
    streams
  })
}

# A tick of a chain's progress, relayed at once from any future backend.
signal_tick <- function(chain) {
  cond <- structure(class = c("sylvanix_tick", "immediateCondition", "condition"),
                    list(message = "", call = NULL, chain = chain))
  signalCondition(cond)
}

# The sampler's progress callback: `ticks` ticks of the progress bar and,
# when `cancel` names a file, a check at every sweep (at most 1e5 checks,
# evenly spread) that the fit still wants the chain. A chain run by a future
# worker cannot be interrupted from the R session that started it; the file
# appears when that session leaves the fit by an interrupt or an error, and
# the chain then ends at once instead of keeping its worker busy.
progress_callback <- function(chain, ticks, cancel, total) {
  calls <- if (is.null(cancel)) ticks else min(total, 1e5)
  count <- 0
  list(
    progress = function() {
      if (!is.null(cancel) && file.exists(cancel)) {
        stop("The fit this chain belongs to was interrupted.", call. = FALSE)
      }
      count <<- count + 1
      if (ticks > 0 && floor(count * ticks / calls) > floor((count - 1) * ticks / calls)) {
        signal_tick(chain)
      }
    },
    progress_ticks = as.integer(calls)
  )
}

#' @noRd
run_chain <- function(chain, args, streams, ticks, cancel = NULL) {
  if (ticks > 0L || !is.null(cancel)) {
    total <- args$control$num_burn + as.numeric(args$control$num_thin) * args$control$num_draws
    args$control[c("progress", "progress_ticks")] <- progress_callback(chain, ticks, cancel, total)
  }
  with_rng(streams[[chain]], {
    start <- proc.time()[["elapsed"]]
    result <- keep_parts(native_fit(args), args$keep)
    result$seconds <- proc.time()[["elapsed"]] - start
    result
  })
}

# Forked workers start at once and share the session's memory; fresh R
# sessions (where forking is unsafe or unavailable: Windows, RStudio) cost
# several seconds to start, more than a short fit.
local_cores_plan <- function() {
  if (future::supportsMulticore()) future::multicore else future::multisession
}

# Cells of the design from which the collection before a fit is a full one.
full_gc_cells <- 1e5

# Stored forests live in memory R adopted from the sampler, which its
# collector does not count: once dropped, they are freed only by a full
# collection, which the counted memory of later fits may not bring about for
# many fits (a loop of fits then holds every fit's forests). So the fit
# collects in full first once this much more has been adopted since it last
# did; a fresh session's first fit needs no full collection.
adopted_collect_bytes <- 64 * 2^20
gc_state <- new.env(parent = emptyenv())
gc_state$adopted_at_collect <- 0

full_gc_due <- function(cells) {
  adopted <- sylvanix_adopted_bytes()
  due <- cells >= full_gc_cells || adopted - gc_state$adopted_at_collect >= adopted_collect_bytes
  if (due) gc_state$adopted_at_collect <- adopted
  due
}

run_chains <- function(args, chains, seed, ticks, cores) {
  streams <- chain_streams(seed, chains)
  if (!is.null(cores) && cores > 1L && inherits(future::plan(), "sequential")) {
    old_plan <- future::plan(local_cores_plan(), workers = min(cores, chains))
    on.exit(future::plan(old_plan), add = TRUE)
  }
  bar <- NULL
  if (ticks > 0L) {
    bar <- cli::cli_progress_bar("Sampling", total = chains * ticks,
                                 format = "{cli::pb_bar} {cli::pb_percent} | {chains} chain{?s} | ETA {cli::pb_eta}",
                                 .envir = environment())
  }
  # Without a parallel plan (and future not even loaded, as in a plain
  # session) the chains run here: loading future's stack would only cost
  # memory and start-up time.
  parallel <- (!is.null(cores) && cores > 1L) ||
    (isNamespaceLoaded("future") && !inherits(future::plan(), "sequential"))
  # The sampler's own memory comes on top of whatever R garbage preparing the
  # data left; collecting it first keeps the fit's peak down. A full
  # collection walks every loaded package, tens of ms whatever the data:
  # worth it only where the data (and so the fit) is large; on small data
  # the young garbage a minor collection frees is all there is.
  if (!parallel) gc(verbose = FALSE, full = full_gc_due(length(args$X)))
  cancel <- NULL
  if (parallel) {
    cancel <- tempfile("sylvanix-cancel-")
    collected <- FALSE
    on.exit(if (!collected) file.create(cancel), add = TRUE, after = FALSE)
  }
  results <- withCallingHandlers(
    if (parallel) {
      future.apply::future_lapply(seq_len(chains), run_chain, args = args,
                                  streams = streams, ticks = ticks, cancel = cancel,
                                  future.seed = NULL, future.scheduling = Inf)
    } else {
      lapply(seq_len(chains), run_chain, args = args, streams = streams, ticks = ticks)
    },
    sylvanix_tick = function(cond) {
      if (!is.null(bar)) cli::cli_progress_update(id = bar)
    }
  )
  if (parallel) collected <- TRUE
  results
}
