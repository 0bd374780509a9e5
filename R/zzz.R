# Load-time set-up.

.onLoad <- function(libname, pkgname) {
  bind_reexports(topenv(environment()))
  hook_parsnip_engine()
}
