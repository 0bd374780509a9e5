# Varying coefficients. With `varying = ~ z1 + g` the family's first additive
# predictor is
#   beta_0(x) + (z1 - c1) * beta_z1(x) + (effect of g's level)(x),
# one forest per coefficient, every forest splitting on the variables of the
# main formula. The core receives a basis matrix with one column per
# multiplied coefficient. A factor modifier is either coded (one column
# holding a score per level, drawn with the model: `center = "estimate"`) or
# expanded into indicators of every level but a reference one.

# Modifier labels of the `varying` formula, checked.
varying_labels <- function(varying) {
  if (!inherits(varying, "formula") || length(varying) != 2L) {
    abort("`varying` must be a one-sided formula naming the modifiers, for example `~ z1 + z2`.")
  }
  if ("." %in% all.vars(varying)) {
    abort("`varying` must name its modifiers; `.` is not allowed there.")
  }
  tt <- stats::terms(varying)
  labels <- attr(tt, "term.labels")
  if (!is.null(attr(tt, "offset"))) abort("`varying` cannot hold offsets; put them in `formula`.")
  if (!length(labels)) abort("`varying` names no modifier.")
  if (any(attr(tt, "order") > 1L)) {
    abort("`varying` takes single modifiers: every coefficient already varies with the ",
          "variables of `formula`. Write products such as `z1:z2` as a column of `data`.")
  }
  if (attr(tt, "intercept") == 0L) {
    abort("`varying` always keeps the intercept function beta_0(x); remove the `0` or `- 1`.")
  }
  labels
}

modifier_values <- function(label, data, env) {
  x <- eval(str2lang(label), data, env)
  if (NROW(x) != nrow(data) || !is.null(dim(x)) && NCOL(x) > 1L) {
    abort("Modifier `", label, "` must give one value per row of `data` (", nrow(data), ").")
  }
  if (is.character(x) || is.logical(x)) x <- factor(x)
  if (!is.factor(x) && !is.numeric(x)) {
    abort("Modifier `", label, "` has unsupported type '", class(x)[1],
          "'; use numbers, factors, characters or logicals.")
  }
  if (anyNA(x) || (is.numeric(x) && any(!is.finite(x)))) {
    abort("Modifier `", label, "` has missing or infinite values; remove or impute those ",
          "rows before fitting.")
  }
  if (is.factor(x)) {
    x <- droplevels(factor(x, ordered = FALSE))
    if (nlevels(x) < 2L) {
      abort("Modifier `", label, "` has a single level (", levels(x),
            "); a modifier must vary to modify anything.")
    }
  } else if (length(unique(x)) < 2L) {
    abort("Modifier `", label, "` is constant; a modifier must vary to modify anything.")
  }
  if (is.factor(x)) x else as.numeric(x)
}

# Per modifier: a number (numeric modifiers), "estimate" or a reference
# level (factors). `center` is NULL, one unnamed value (used by every
# modifier it fits), or values named by modifier.
resolve_centers <- function(center, labels, values, estimate_default) {
  fits <- function(value, x) {
    if (is.numeric(x)) {
      (is.numeric(value) && length(value) == 1L && is.finite(value)) || identical(value, "mean")
    } else {
      is.character(value) && length(value) == 1L && (value == "estimate" || value %in% levels(x))
    }
  }
  default <- function(x) {
    if (is.numeric(x)) mean(x) else if (estimate_default) "estimate" else levels(x)[1]
  }
  out <- stats::setNames(lapply(values, default), labels)
  if (is.null(center)) return(out)
  if (!is.list(center) && !is.atomic(center) || !length(center)) {
    abort("`center` must be NULL, one value, or values named by modifier.")
  }
  center <- as.list(center)
  nm <- names(center)
  if (is.null(nm) || all(!nzchar(nm))) {
    if (length(center) != 1L) abort("`center` must be one value or values named by modifier.")
    used <- FALSE
    for (i in seq_along(labels)) {
      if (fits(center[[1]], values[[i]])) {
        out[[i]] <- center[[1]]
        used <- TRUE
      }
    }
    if (!used) {
      abort("`center = ", deparse1(center[[1]]), "` fits none of the modifiers: numeric ",
            "ones take \"mean\" or a number, factors \"estimate\" or one of their levels.")
    }
  } else {
    unknown <- setdiff(nm, labels)
    if (length(unknown) || any(!nzchar(nm))) {
      abort("`center` names unknown modifier(s): ",
            paste0("`", setdiff(nm, labels), "`", collapse = ", "), ".")
    }
    for (m in nm) {
      x <- values[[match(m, labels)]]
      if (!fits(center[[m]], x)) {
        abort("`center` for `", m, "` must be ",
              if (is.numeric(x)) "\"mean\" or a number" else
                paste0("\"estimate\" or one of its levels (", paste(levels(x), collapse = ", "), ")"),
              ".")
      }
      out[[m]] <- center[[m]]
    }
  }
  for (i in seq_along(labels)) {
    if (identical(out[[i]], "mean")) out[[i]] <- mean(values[[i]])
  }
  out
}

# The first additive predictor of these families is quadratic in its leaf
# values, which is what drawing level scores exactly needs.
estimates_level_scores <- function(fam) fam$core == "gaussian" && is.null(fam$options$r_link)

#' @noRd
# Everything the fit needs about the modifiers: the coefficients, their
# basis columns and the keys of the core's specification.
build_varying <- function(varying, center, data, fam, num_family_predictors) {
  labels <- varying_labels(varying)
  env <- environment(varying) %||% parent.frame()
  values <- lapply(labels, modifier_values, data = data, env = env)
  centers <- resolve_centers(center, labels, values, estimates_level_scores(fam))
  modifiers <- list()
  coef <- list(name = "(Intercept)", label = "(Intercept)", column = -1L, scale = 1)
  coefs <- list(coef)
  col <- 0L
  score_names <- character()
  for (i in seq_along(labels)) {
    x <- values[[i]]
    m <- list(label = labels[i], numeric = is.numeric(x), center = centers[[i]])
    if (is.numeric(x)) {
      m$columns <- col
      coefs[[length(coefs) + 1L]] <- list(name = labels[i], label = labels[i], column = col,
                                          scale = 1 / stats::sd(x))
      col <- col + 1L
    } else if (identical(centers[[i]], "estimate")) {
      m$levels <- levels(x)
      m$columns <- col
      m$score_names <- paste0("score_", labels[i], "[", levels(x), "]")
      score_names <- c(score_names, m$score_names)
      # scores have prior standard deviation 1/sqrt(2)
      coefs[[length(coefs) + 1L]] <- list(name = labels[i], label = labels[i], column = col,
                                          scale = sqrt(2))
      col <- col + 1L
    } else {
      m$levels <- levels(x)
      others <- setdiff(levels(x), centers[[i]])
      m$columns <- col + seq_along(others) - 1L
      for (lev in others) {
        coefs[[length(coefs) + 1L]] <- list(name = paste0(labels[i], lev), label = labels[i],
                                            column = col, scale = 1)
        col <- col + 1L
      }
    }
    modifiers[[labels[i]]] <- m
  }
  coefs <- do.call(rbind, lapply(coefs, as.data.frame, stringsAsFactors = FALSE))
  # Further predictors of the family keep one forest each, unmultiplied.
  extra <- seq_len(num_family_predictors - 1L)
  vc <- list(
    formula = varying, env = env, modifiers = modifiers, coefficients = coefs,
    score_names = score_names, num_columns = col,
    param = c(rep(0L, nrow(coefs)), extra),
    column = c(as.integer(coefs$column), rep(-1L, length(extra)))
  )
  b <- varying_basis(vc, data, training = TRUE)
  vc$spec <- list(
    vc_param = vc$param, vc_column = vc$column, vc_coding = b$coding,
    vc_coding_levels = b$coding_levels, vc_coding_names = score_names,
    vc_labels = c(coefs$label, rep("", length(extra)))
  )
  vc$basis <- b$basis
  # What predictions at the training data evaluate the modifiers in.
  vc$frame <- data[intersect(all.vars(varying), names(data))]
  vc
}

# Basis and level codes of the modifiers at data. Coded columns hold 0 in
# the basis (the core fills in the scores); missing or unseen values give NA
# (prediction only: the training data have been checked).
varying_basis <- function(vc, data, training = FALSE) {
  n <- nrow(data)
  P <- vc$num_columns
  basis <- matrix(0, n, P)
  coding <- matrix(-1L, n, P)
  coding_levels <- integer(P)
  for (m in vc$modifiers) {
    x <- eval(str2lang(m$label), data, vc$env)
    if (NROW(x) != n) abort("Modifier `", m$label, "` has ", NROW(x), " values for ", n, " rows.")
    if (m$numeric) {
      if (!is.numeric(x)) abort("Modifier `", m$label, "` was numeric in the fit but is '",
                                class(x)[1], "' here.")
      basis[, m$columns + 1L] <- as.numeric(x) - m$center
      next
    }
    code <- match(as.character(x), m$levels)
    unseen <- unique(as.character(x)[is.na(code) & !is.na(x)])
    if (length(unseen) && !training) {
      warn("Modifier `", m$label, "` has level(s) not seen in the fit (",
           paste(utils::head(unseen, 5), collapse = ", "), "); their predictions are NA.")
    }
    if (identical(m$center, "estimate")) {
      coding[, m$columns + 1L] <- ifelse(is.na(code), -1L, code - 1L)
      coding_levels[m$columns + 1L] <- length(m$levels)
    } else {
      others <- setdiff(m$levels, m$center)
      for (j in seq_along(others)) {
        basis[, m$columns[j] + 1L] <- ifelse(is.na(code), NA_real_, as.numeric(code == match(others[j], m$levels)))
      }
    }
  }
  list(basis = basis, coding = coding, coding_levels = coding_levels)
}

# Expands the per-predictor parts of a fit's preparation from the family's
# predictors to the forests: the first predictor's forest becomes the
# intercept forest followed by one forest per coefficient, which split on the
# same variables, start at 0 and carry no offsets or random intercepts.
expand_for_varying <- function(prep, vc) {
  C <- nrow(vc$coefficients)
  K <- length(prep$predictors)
  idx <- c(rep(1L, C), seq_len(K)[-1])
  coef_rows <- c(FALSE, rep(TRUE, C - 1L), rep(FALSE, K - 1L))
  model <- prep$model
  model$vars <- model$vars[idx]
  model$offsets <- model$offsets[idx]
  model$offsets[coef_rows] <- list(character())
  offset <- prep$offset[idx, , drop = FALSE]
  offset[coef_rows, ] <- 0
  base_offset <- prep$base_offset[idx]
  base_offset[coef_rows] <- 0
  scale <- rep_len(prep$scale, K)[idx] * c(vc$coefficients$scale, rep(1, K - 1L))
  prep$model <- model
  prep$predictors <- c(vc$coefficients$name, prep$predictors[-1])
  prep$offset <- offset
  prep$base_offset <- base_offset
  prep$scale <- scale
  prep$constant <- prep$constant[idx]
  prep$spec <- c(prep$spec, vc$spec)
  prep$basis <- vc$basis
  prep$varying <- vc[setdiff(names(vc), c("basis", "spec"))]
  prep
}

# Names of the family's additive predictors with forests (not those of the
# varying coefficients, nor pinned auxiliary parameters).
family_predictor_names <- function(object) {
  if (is.null(object$varying)) return(object$predictors)
  preds <- family_predictors(object$family, object$response)
  preds[seq_len(length(preds) - family_num_pinned(object$family))]
}

# Level scores of a coded column, draws x levels.
level_scores <- function(m, aux) {
  if (is.null(aux) || !all(m$score_names %in% colnames(aux))) {
    abort("The draws lack the level scores of modifier `", m$label, "`.")
  }
  aux[, m$score_names, drop = FALSE]
}

# Forest sums (one draws x observations matrix per forest) turned into the
# family's additive predictors, with the modifiers evaluated at data (the
# training data when NULL).
family_eta <- function(object, eta, ids, data = NULL) {
  vc <- object$varying
  if (is.null(vc)) return(eta)
  if (is.null(data)) data <- vc$frame
  b <- varying_basis(vc, data)
  aux <- aux_subset(object, ids)
  # Pinned predictors have no stored forests and stay out.
  J <- length(eta)
  D <- nrow(eta[[1]])
  theta <- rep(list(matrix(0, D, nrow(data))), max(vc$param[seq_len(J)]) + 1L)
  for (j in seq_len(J)) {
    q <- vc$param[j] + 1L
    theta[[q]] <- theta[[q]] + eta[[j]] * multiplier(vc, j, b, aux, D)
  }
  theta
}

# The multiplier of coefficient j, draws x observations.
multiplier <- function(vc, j, b, aux, D) {
  c <- vc$column[j] + 1L
  if (c == 0L) return(1)
  if (b$coding_levels[c] == 0L) return(matrix(b$basis[, c], D, nrow(b$basis), byrow = TRUE))
  m <- Find(function(m) identical(m$center, "estimate") && identical(m$columns, c - 1L),
            vc$modifiers)
  scores <- level_scores(m, aux)
  code <- b$coding[, c]
  out <- unname(scores[, pmax(code, 0L) + 1L, drop = FALSE])
  out[, code < 0L] <- NA_real_
  out
}

# Draws of the coefficient functions at the forests' sums `eta`: an array
# draws x observations x coefficients. "(Intercept)" is the predictor at
# numeric modifiers equal to 0 (and a factor's reference level, or a score of
# 0); a numeric modifier's coefficient is its slope; a factor's level gets
# its contribution relative to the intercept (0 for the reference level).
varying_coefficients <- function(object, eta, ids) {
  vc <- object$varying
  aux <- aux_subset(object, ids)
  D <- nrow(eta[[1]])
  n <- ncol(eta[[1]])
  coefs <- vc$coefficients
  out <- list(`(Intercept)` = eta[[1]])
  for (m in vc$modifiers) {
    js <- which(coefs$label == m$label)
    if (m$numeric) {
      out[[m$label]] <- eta[[js]]
      out[["(Intercept)"]] <- out[["(Intercept)"]] - m$center * eta[[js]]
    } else if (identical(m$center, "estimate")) {
      scores <- level_scores(m, aux)
      for (l in seq_along(m$levels)) {
        out[[paste0(m$label, m$levels[l])]] <- eta[[js]] * unname(scores[, l])
      }
    } else {
      for (lev in m$levels) {
        j <- js[match(paste0(m$label, lev), coefs$name[js])]
        out[[paste0(m$label, lev)]] <- if (is.na(j)) matrix(0, D, n) else eta[[j]]
      }
    }
  }
  arr <- array(unlist(out, use.names = FALSE), c(D, n, length(out)))
  dimnames(arr) <- list(NULL, NULL, names(out))
  arr
}
