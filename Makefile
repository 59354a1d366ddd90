# Thin wrapper over CMake: `make` builds build/veldor, `make test` runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test test-sanitize clean bench demo fuzz fuzz-smoke

all: build

build:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

test: build
	tests/peers.sh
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

# Installs the program and its manual page under $(DESTDIR)$(PREFIX).
PREFIX ?= /usr/local
BINDIR ?= $(PREFIX)/bin
MAN1DIR ?= $(PREFIX)/share/man/man1

.PHONY: install uninstall
install: build
	install -D -m 755 build/veldor $(DESTDIR)$(BINDIR)/veldor
	install -D -m 644 docs/veldor.1 $(DESTDIR)$(MAN1DIR)/veldor.1

uninstall:
	rm -f $(DESTDIR)$(BINDIR)/veldor $(DESTDIR)$(MAN1DIR)/veldor.1

# Static checks, each run in full and any finding failing the target: the layer rule,
# clang-format
# (.clang-format) over src/ and tests/, cppcheck over src/, clang-tidy (.clang-tidy) over
# src/ with the compile commands of build-lint/.
LINT_DIR = build-lint

.PHONY: lint lint-layers lint-format lint-cppcheck lint-tidy
lint:
	@status=0; \
	for check in lint-layers lint-format lint-cppcheck lint-tidy; do \
	  $(MAKE) --no-print-directory $$check || status=1; \
	done; \
	exit $$status

# The layer rule of src/: no folder includes one above it.
lint-layers:
	@tools/lint-layers.sh

lint-format:
	@command -v clang-format >/dev/null || { echo "lint: clang-format is missing" >&2; exit 1; }
	@echo "clang-format: src/ tests/"
	@find src tests \( -name '*.cpp' -o -name '*.h' \) | sort | xargs clang-format --dry-run -Werror

lint-cppcheck:
	@command -v cppcheck >/dev/null || { echo "lint: cppcheck is missing" >&2; exit 1; }
	@echo "cppcheck: src/"
	@cppcheck --enable=warning,performance,portability --error-exitcode=1 --inline-suppr \
	  --std=c++20 --language=c++ --library=posix --quiet -j $(JOBS) -I src src/

# One clang-tidy per file, in parallel, each into its own log, printed together at the end.
lint-tidy:
	@command -v clang-tidy >/dev/null || { echo "lint: clang-tidy is missing" >&2; exit 1; }
	@cmake -S . -B $(LINT_DIR) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVELDOR_BUILD_TESTS=OFF >/dev/null
	@rm -rf $(LINT_DIR)/clang-tidy && mkdir -p $(LINT_DIR)/clang-tidy
	@echo "clang-tidy: src/"
	@find src -name '*.cpp' | sort | xargs -P $(JOBS) -I{} sh -c \
	  'clang-tidy -p $(LINT_DIR) --quiet "$$1" >"$(LINT_DIR)/clang-tidy/$$(echo "$$1" | tr / _).log" 2>&1' \
	  sh {}; \
	status=$$?; \
	cat $(LINT_DIR)/clang-tidy/*.log | grep -v '^[0-9]* warnings\( and [0-9]* errors\)\{0,1\} generated\.$$'; \
	exit $$status

clean:
	rm -rf build build-sanitize build-fuzz build-lint
