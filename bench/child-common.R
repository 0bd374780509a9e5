# Shared by the per-fit child scripts (compare-fit.R, classification-fit.R,
# counts-fit.R, survival-fit.R) through compare-common.R and
# survival-common.R: their positional arguments, the timing of one fit and
# the figures every child reports; and the `name=value` arguments of the
# scripts that run many fits in one process.

# The child's positional arguments under `names`; those listed in `integers`
# as whole numbers. The last one is always the file the figures go to.
child_args <- function(names, integers = character()) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) != length(names)) {
    stop("usage: Rscript <script> ", paste(toupper(names), collapse = " "))
  }
  out <- stats::setNames(as.list(args), names)
  out[integers] <- lapply(out[integers], as.integer)
  out
}

# The value of a `name=value` argument of the script, or `default`.
arg <- function(name, default) {
  hit <- grep(paste0("^", name, "="), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}

# A data frame as the lines of a markdown table.
md_table <- function(df) {
  if (is.null(df) || !nrow(df)) return(character())
  df[] <- lapply(df, as.character)
  header <- paste0("| ", paste(names(df), collapse = " | "), " |")
  rule <- paste0("|", paste(rep(" --- |", ncol(df)), collapse = ""))
  body <- apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  c(header, rule, body)
}

# "median (min-max)" over seeds, missing values left out; a lone value shows
# as itself. Negative `digits`: two significant figures with thousands marks.
spread <- function(x, digits, percent = FALSE) {
  x <- x[!is.na(x)]
  if (!length(x)) return("")
  if (percent) { x <- 100 * x; digits <- 0 }
  show <- function(v) {
    out <- if (digits < 0) formatC(signif(v, 2), format = "d", big.mark = ",")
           else formatC(v, format = "f", digits = digits)
    paste0(out, if (percent) "%")
  }
  if (length(x) == 1L) return(show(x))
  sprintf("%s (%s-%s)", show(stats::median(x)), show(min(x)), show(max(x)))
}

# The machine's load averages over 1, 5 and 15 minutes, as one string.
load_average <- function() {
  la <- tryCatch(readLines("/proc/loadavg", n = 1L), error = function(e) "")
  paste(strsplit(la, " ")[[1]][1:3], collapse = " ")
}

cpu_seconds <- function(t) t[["user.self"]] + t[["sys.self"]]

# Evaluates `expr` after a garbage collection: its value, with the CPU and
# wall seconds it took.
timed <- function(expr) {
  gc()
  t0 <- proc.time()
  value <- expr
  t1 <- proc.time()
  list(value = value, cpu = cpu_seconds(t1 - t0), elapsed = (t1 - t0)[["elapsed"]])
}

# Peak resident memory of this process so far, in MB.
peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
}

# n rows of p independent uniform features named x1 ... xp, from the current
# random stream.
uniform_features <- function(n, p) {
  matrix(stats::runif(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
}
