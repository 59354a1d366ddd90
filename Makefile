# Thin wrapper over CMake: `make` builds build/veldor, `make test` runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test test-sanitize clean bench demo fuzz fuzz-smoke

all: build

build:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

test: build
	ctest --preset release -j $(JOBS)

test-sanitize:
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# libFuzzer targets (clang, in build-fuzz/): each runs FUZZ_SECONDS; any finding fails.
FUZZ_SECONDS ?= 60
fuzz:
	tests/fuzz/run.sh $(FUZZ_SECONDS)

fuzz-smoke:
	tests/fuzz/run.sh 20

# Side-by-side benchmark against the peer tools; options go in ARGS, e.g. ARGS="--mib 64".
bench: build
	python3 bench/run.py $(ARGS)

# Splits samples/sample.bin into sections, merges them back and compares, in a temporary directory.
demo: build
	bash samples/demo.sh build/veldor

clean:
	rm -rf build build-sanitize build-fuzz
