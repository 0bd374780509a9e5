# Everything runs from a fresh machine: each target installs what it needs.
# tools/install-deps.sh only checks when everything is there already, so a
# ready machine starts the real work at once.
R      ?= Rscript
LIB    ?= $(CURDIR)/lib
export R_LIBS := $(LIB):$(R_LIBS)

.PHONY: deps glue install demo test check bench validate clean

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

demo: install
	$(R) tools/demo.R

test: install
	$(R) tools/run-tests.R tests/testthat

check: deps glue
	R CMD build --no-build-vignettes . && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual sylvanix_*.tar.gz

bench: install
	bash bench/run.sh

clean:
	rm -rf $(LIB) sylvanix_*.tar.gz sylvanix.Rcheck
	find src -name '*.o' -delete; rm -f src/*.so
