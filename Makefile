# The two commands of the README: `make run` and `make test`.
.PHONY: run test deps build-dev build-release bench fuzz clean

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

build-dev: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

build-release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

# Builds everything and opens the KOVALIN window (see README).
run: build-release
	@scripts/run-app

# Builds and runs every test: unit and integration tests under ASan+UBSan and
# under ThreadSanitizer, and each fuzz target for a while.
test: deps
	@scripts/run-tests

bench: build-release
	@scripts/run-bench

fuzz: deps
	@scripts/run-fuzz $${FUZZ_SECONDS:-60}

clean:
	rm -rf build
