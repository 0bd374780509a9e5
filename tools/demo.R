library(sylvanix)
cat("sylvanix loaded; compiled core answers:", .Call("_sylvanix_sylvanix_optimized", PACKAGE = "sylvanix"), "\n")
