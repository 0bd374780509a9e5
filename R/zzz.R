# Load-time set-up.

.onLoad <- function(libname, pkgname) {
  hook_parsnip_engine()
}
