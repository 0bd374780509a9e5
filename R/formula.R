# Model formulas: trees need variables, not a model matrix, so a formula is
# read as a list of variables (expressions evaluated in the data), offsets,
# and lme4-style random intercepts `(1 | g)`.

# Splits the right-hand side into ordinary terms and bar terms.
split_bars <- function(expr) {
  if (is.call(expr) && identical(expr[[1]], as.name("+"))) {
    if (length(expr) == 2L) return(split_bars(expr[[2]]))
    left <- split_bars(expr[[2]])
    right <- split_bars(expr[[3]])
    return(list(fixed = c(left$fixed, right$fixed), bars = c(left$bars, right$bars)))
  }
  if (is.call(expr) && identical(expr[[1]], as.name("(")) &&
      is.call(expr[[2]]) && identical(expr[[2]][[1]], as.name("|"))) {
    return(list(fixed = list(), bars = list(expr[[2]])))
  }
  if (contains_bar(expr)) {
    abort("Random-effect terms must be added to the formula as `(1 | group)`; found `",
          deparse1(expr), "`.")
  }
  list(fixed = list(expr), bars = list())
}

contains_bar <- function(expr) {
  if (!is.call(expr)) return(FALSE)
  if (identical(expr[[1]], as.name("|")) || identical(expr[[1]], as.name("||"))) return(TRUE)
  any(vapply(as.list(expr)[-1], contains_bar, FALSE))
}

# `(1 | a/b)` is a and a:b; only intercepts vary by group.
bar_groups <- function(bar) {
  lhs <- bar[[2]]
  if (!(is.numeric(lhs) && lhs == 1)) {
    abort("Only random intercepts are supported: write `(1 | ", deparse1(bar[[3]]),
          ")` instead of `(", deparse1(bar), ")`.")
  }
  expand_nesting(bar[[3]])
}

expand_nesting <- function(g) {
  if (is.call(g) && identical(g[[1]], as.name("/"))) {
    outer <- expand_nesting(g[[2]])
    inner <- deparse1(g[[3]])
    return(c(outer, paste(outer[length(outer)], inner, sep = ":")))
  }
  deparse1(g)
}

join_terms <- function(terms) {
  if (!length(terms)) return(quote(1))
  Reduce(function(a, b) call("+", a, b), terms)
}

# Variables, offsets and grouping factors of one right-hand side. `.` means
# every column except the response and the grouping factors.
read_rhs <- function(rhs, data, exclude, env) {
  parts <- split_bars(rhs)
  groups <- unique(unlist(lapply(parts$bars, bar_groups)))
  group_vars <- unique(unlist(lapply(groups, function(g) all.vars(str2lang(g)))))
  pool <- data[setdiff(names(data), c(exclude, group_vars))]
  tt <- stats::terms(stats::as.formula(call("~", join_terms(parts$fixed)), env = env),
                     data = pool)
  labels <- vapply(attr(tt, "variables")[-1], deparse1, "")
  offsets <- labels[attr(tt, "offset") %||% integer()]
  factors <- attr(tt, "factors")
  vars <- if (length(factors)) rownames(factors)[rowSums(factors) > 0] else character()
  list(vars = setdiff(vars, offsets), offsets = offsets, groups = groups)
}

#' @noRd
parse_model <- function(formula, data, predictors) {
  single <- inherits(formula, "formula")
  formulas <- if (single) list(formula) else formula
  if (!is.list(formulas) || !length(formulas) ||
      !all(vapply(formulas, inherits, FALSE, "formula"))) {
    abort("`formula` must be a formula or a list of formulas.")
  }
  first <- formulas[[1]]
  if (length(first) != 3L) abort("The first formula needs a response: `y ~ ...`.")
  env <- environment(first) %||% parent.frame()
  check_known_variables(formulas, data)
  response <- first[[2]]
  response_vars <- all.vars(response)

  # Which predictor each formula describes: the first is the response's own
  # predictor, the others name theirs on the left.
  K <- length(predictors)
  target <- integer(length(formulas))
  target[1] <- 1L
  for (i in seq_along(formulas)[-1]) {
    f <- formulas[[i]]
    nm <- if (length(f) == 3L) deparse1(f[[2]]) else names(formulas)[i] %||% ""
    target[i] <- match(nm, predictors)
    if (is.na(target[i])) {
      abort("Formula ", i, " must name an additive predictor of the family on its left (",
            paste0("`", predictors[-1], "`", collapse = ", "), "); found `", nm, "`.")
    }
  }
  if (anyDuplicated(target)) abort("Each additive predictor may have only one formula.")

  rhs <- lapply(formulas, function(f) read_rhs(f[[length(f)]], data, response_vars,
                                               environment(f) %||% env))
  check_response_not_predictor(rhs, response, response_vars)
  # One formula serves every predictor; with a list, the predictors it leaves
  # out are constant.
  per_predictor <- vector("list", K)
  for (k in seq_len(K)) {
    i <- match(k, target)
    per_predictor[[k]] <- if (!is.na(i)) rhs[[i]]
      else if (single) rhs[[1]]
      else list(vars = character(), offsets = character(), groups = character())
  }
  if (single) {
    # Offsets belong to the predictor whose formula holds them.
    for (k in seq_len(K)[-1]) per_predictor[[k]]$offsets <- character()
  }
  list(
    formulas = formulas,
    response = response,
    predictors = predictors,
    vars = lapply(per_predictor, `[[`, "vars"),
    offsets = lapply(per_predictor, `[[`, "offsets"),
    variables = as.character(unique(unlist(lapply(per_predictor, `[[`, "vars")))),
    groups = as.character(unique(unlist(lapply(per_predictor, `[[`, "groups")))),
    env = env
  )
}

# A predictor that is (or is computed from) the response would let the trees
# read the answer.
check_response_not_predictor <- function(rhs, response, response_vars) {
  vars <- unique(unlist(lapply(rhs, `[[`, "vars")))
  uses <- vapply(vars, function(v) any(all.vars(str2lang(v)) %in% response_vars), FALSE)
  if (any(uses)) {
    abort("The response `", deparse1(response), "` cannot also be a predictor, but ",
          paste0("`", vars[uses], "`", collapse = ", "), " on the right-hand side ",
          if (sum(uses) > 1L) "use" else "uses", " it; remove ",
          if (sum(uses) > 1L) "them" else "it", " from the formula.")
  }
}

check_known_variables <- function(formulas, data) {
  for (f in formulas) {
    vars <- setdiff(all.vars(f), ".")
    env <- environment(f) %||% globalenv()
    # The left side of a secondary formula names a predictor, not a column.
    if (!identical(f, formulas[[1]]) && length(f) == 3L) vars <- setdiff(vars, all.vars(f[[2]]))
    unknown <- vars[!vars %in% names(data) &
                      !vapply(vars, exists, FALSE, envir = env)]
    if (length(unknown)) {
      abort("Unknown variable(s) in the formula: ", paste0("`", unknown, "`", collapse = ", "),
            "; they are neither columns of `data` nor objects in the formula's environment.")
    }
  }
}

eval_in <- function(label, data, env) eval(str2lang(label), data, env)

# Evaluates the model's variables in a data frame (training or new data).
# A variable computed from parameters of the data it is evaluated on, such as
# scale(x) or poly(x, 1), is evaluated at new data with the training data's
# parameters, kept in `model$predvars` as lm() keeps them.
model_frame <- function(model, data, variables = model$variables) {
  out <- lapply(variables, function(v) {
    x <- eval(model$predvars[[v]] %||% str2lang(v), data, model$env)
    if (NROW(x) != nrow(data)) {
      abort("Variable `", v, "` has ", NROW(x), " values but the data have ", nrow(data), " rows.")
    }
    x
  })
  names(out) <- variables
  as_frame(out, nrow(data))
}

# The calls that recompute each variable at new data (stats::makepredictcall()).
prediction_calls <- function(model, frame) {
  calls <- lapply(model$variables, function(v) stats::makepredictcall(frame[[v]], str2lang(v)))
  names(calls) <- model$variables
  calls
}

as_frame <- function(columns, n) {
  structure(columns, class = "data.frame", row.names = .set_row_names(n))
}

model_offsets <- function(model, data) {
  n <- nrow(data)
  off <- vapply(model$offsets, function(labels) {
    total <- rep(0, n)
    for (l in labels) total <- total + as.numeric(eval_in(l, data, model$env))
    total
  }, numeric(n))
  matrix(off, nrow = n)
}

# Grouping factors as character labels per observation; `a:b` crosses them.
group_labels <- function(label, data, env) {
  parts <- strsplit(label, ":", fixed = TRUE)[[1]]
  vals <- lapply(parts, function(p) as.character(eval_in(p, data, env)))
  out <- do.call(paste, c(vals, sep = ":"))
  out[Reduce(`|`, lapply(vals, is.na))] <- NA_character_
  out
}
