# Fixtures for the tree, rule and support harness (harness/tree.cpp): a tree
# is a nested list, an internal node list(var, cut, ..., left, right), a leaf
# list(mu).
tree_leaf <- function(mu = 0) list(mu = mu)
tree_split <- function(var, cut = 0.5, left = tree_leaf(), right = tree_leaf(), ...) {
  list(var = var, cut = cut, left = left, right = right, ...)
}
tree_data <- function(X, group_map = diag(ncol(X)), ...) {
  list(X = X, group_map = group_map, ...)
}
# Level words of a set of codes (bit c of word c %/% 32).
level_words <- function(codes, L) {
  words <- numeric((L + 31) %/% 32)
  for (c in codes) words[c %/% 32 + 1] <- words[c %/% 32 + 1] + 2^(c %% 32)
  words
}
word_codes <- function(words) {
  bits <- unlist(lapply(words, function(w) floor(w / 2^(0:31)) %% 2))
  which(bits == 1) - 1L
}
