# Everything runs from a fresh machine: each target installs what it needs.
R      ?= Rscript
LIB    ?= $(CURDIR)/lib
export R_LIBS := $(LIB):$(R_LIBS)

.PHONY: deps install demo test check bench validate clean

deps:
	bash tools/install-deps.sh

install: deps
	mkdir -p $(LIB)
	MAKEFLAGS=-j2 R CMD INSTALL --no-test-load --library=$(LIB) .

demo: install
	$(R) tools/demo.R

test: install
	$(R) tools/run-tests.R tests/testthat

check: deps
	R CMD build --no-build-vignettes . && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual sylvanix_*.tar.gz

bench: install
	bash bench/run.sh

clean:
	rm -rf $(LIB) sylvanix_*.tar.gz sylvanix.Rcheck
	find src -name '*.o' -delete; rm -f src/*.so
