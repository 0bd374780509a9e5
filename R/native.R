# Calls into the compiled core. Arguments are prepared completely in R; these
# wrappers only fix the order and the types the routines expect. The
# functions they call (sylvanix_fit() and the like, in R/RcppExports.R) are
# generated with the native glue from src/routines.h.

native_fit <- function(a) {
  sylvanix_fit(a$X, a$has_na, a$y, a$w, a$offset, a$group_map, a$family,
               a$link, a$spec, a$control, a$ranef_spec, a$Xcat, a$cat_column,
               a$num_levels, a$basis)
}

# Forest sums of the kept draws `iterations` (1-based) of one chain at the
# prepared data; one draws x observations matrix per forest. The chain's
# stored forests are handed over as they are and read in place.
native_predict <- function(chain, X, Xcat, iterations, soft, gate) {
  sylvanix_predict(X, chain$forest_flat, chain$tree_start, chain$bandwidth,
                   as.integer(chain$num_forest), as.integer(chain$num_trees),
                   nrow(chain$loglik), soft, as.integer(gate),
                   as.integer(iterations - 1L), Xcat, integer())
}

native_tree_uses <- function(chain, vars, cat_vars) {
  sylvanix_tree_uses(chain$forest_flat, chain$tree_start, as.integer(chain$num_forest),
                     as.integer(chain$num_trees), nrow(chain$loglik), as.integer(vars),
                     as.integer(cat_vars))
}

# `model` holds the core's family name, link and the list of the family's
# settings (`spec`) that the fit was given.
native_logdens <- function(model, y, w, eta, aux) {
  sylvanix_logdens(as.numeric(y), as.numeric(w), eta, model$family, model$link,
                   model$spec, aux)
}
