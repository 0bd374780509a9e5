# Everything runs from a fresh machine: each target installs what it needs.
# tools/install-deps.sh only checks when everything is there already, so a
# ready machine starts the real work at once.
R      ?= Rscript
LIB    ?= $(CURDIR)/lib
export R_LIBS := $(LIB):$(R_LIBS)

.PHONY: deps glue install man demo test docs site check bench validate fuzz sanitize clean

deps:
	@bash tools/install-deps.sh

# The native glue (src/RcppExports.cpp, R/RcppExports.R) is generated from the
# routine declarations in src/routines.h.
glue: src/RcppExports.cpp

src/RcppExports.cpp R/RcppExports.R: src/routines.h
	$(R) -e 'Rcpp::compileAttributes()'
	@touch src/RcppExports.cpp R/RcppExports.R

install: deps glue
	mkdir -p $(LIB)
	MAKEFLAGS=-j2 R CMD INSTALL --no-test-load --library=$(LIB) .

# The help pages, from the roxygen comments, against the build in ./lib:
# roxygen's own loader would compile unoptimised objects into src/, which the
# next `make install` would then reuse.
man: install
	$(R) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

demo: install
	$(R) tools/demo.R

test: install
	$(R) tools/run-tests.R tests/testthat

# The vignettes, rendered to HTML in ./doc.
docs: install
	@bash tools/install-deps.sh docs
	$(R) tools/build-vignettes.R

# The web site in ./docs: home, reference, vignettes as articles; offline
# (pkgdown would otherwise look the package up on CRAN and Bioconductor).
site: install
	@bash tools/install-deps.sh site
	$(R) -e 'options(pkgdown.internet = FALSE); pkgdown::build_site(devel = FALSE, install = FALSE, new_process = FALSE)'

# As CRAN checks, with the vignettes rebuilt; without the PDF manual, which
# needs LaTeX.
check: glue
	@bash tools/install-deps.sh check
	rm -f sylvanix_*.tar.gz
	R CMD build . && R CMD check --as-cran --no-manual sylvanix_*.tar.gz

bench: install
	bash bench/run.sh

# Longer statistical validation than the test suite affords (about an hour):
# augmented against direct families, survival recovery and coverage,
# families and links written in R against the built-in ones.
validate: install
	bash bench/run.sh augmented-agreement survival-validation
	$(R) tools/validate-custom.R

# Random malformed calls of every native routine and of the modelling
# functions, each batch in a process of its own (tools/fuzz/run.R, settings
# there); not part of `make test`.
fuzz: install
	$(R) tools/fuzz/run.R

# The test suite against a build with AddressSanitizer and UBSan in
# lib-sanitize/ (tools/sanitize/run.sh); SANITIZE_FILTER=regex runs a subset.
sanitize: deps glue
	bash tools/sanitize/run.sh

clean:
	rm -rf $(LIB) sylvanix_*.tar.gz sylvanix.Rcheck doc docs sanitize-build lib-sanitize fuzz-results
	find src -name '*.o' -delete; rm -f src/*.so
