# Calls into the compiled core. Arguments are prepared completely in R; these
# wrappers only fix the order and the types the routines expect.

native_name <- function(routine) paste0("_sylvanix_sylvanix_", routine)

native_available <- function(routine) {
  name <- native_name(routine)
  routines <- getDLLRegisteredRoutines("sylvanix")$.Call
  name %in% names(routines)
}

native_call <- function(routine, ...) {
  if (!native_available(routine)) {
    abort("This build of sylvanix lacks its native `", routine, "` routine.")
  }
  .Call(native_name(routine), ..., PACKAGE = "sylvanix")
}

native_fit <- function(a) {
  native_call("fit", a$X, a$has_na, a$y, a$w, a$offset, a$group_map, a$family,
              a$link, a$spec, a$control, a$ranef_spec, a$Xcat, a$cat_column,
              a$num_levels, a$basis)
}

# Forest sums of the kept draws `iterations` (1-based) of one chain at the
# prepared data; one draws x observations matrix per forest.
native_predict <- function(chain, X, Xcat, iterations, soft, gate) {
  native_call("predict", X, chain$forest_flat, chain$tree_start, chain$bandwidth,
              as.integer(chain$num_forest), as.integer(chain$num_trees),
              as.integer(nrow(chain$loglik)), soft, as.integer(gate),
              as.integer(iterations - 1L), Xcat, integer())
}

native_tree_uses <- function(chain, vars, cat_vars) {
  native_call("tree_uses", chain$forest_flat, chain$tree_start,
              as.integer(chain$num_forest), as.integer(chain$num_trees),
              as.integer(nrow(chain$loglik)), as.integer(vars), as.integer(cat_vars))
}

# `model` holds the core's family name, link and specification list.
native_logdens <- function(model, y, w, eta, aux) {
  native_call("logdens", as.numeric(y), as.numeric(w), eta, model$family,
              model$link, model$spec, aux)
}
