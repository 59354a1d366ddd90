# Thin wrapper over CMake: `make` builds build/veldor, `make test` runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# VELDOR_WERROR=ON makes every compiler warning an error; .ci/run sets it in the
# environment. Without it (a plain `make`) warnings stay warnings.
VELDOR_WERROR ?= OFF

# Further arguments for the configure step of build/, e.g.
# CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON.
CMAKE_ARGS ?=
# The check that a target's tools are there (or their installing, as root): one line
# naming what is missing and the Debian packages that bring it.
NEED = tools/need.sh "make $@"
# GoogleTest, for every target that builds the tests.
NEED_GTEST = libgtest-dev=/usr/include/gtest/gtest.h

.PHONY: all build test test-sanitize test-tsan clean bench demo fuzz fuzz-smoke

all: build

# The program and nothing else: the tests (VELDOR_BUILD_TESTS, off in a new build/) are
# built here only once make test has turned them on in build/.
build:
	cmake --preset release -DVELDOR_WERROR=$(VELDOR_WERROR) $(CMAKE_ARGS) >/dev/null
	cmake --build --preset release -j $(JOBS)

test:
	@$(NEED) $(NEED_GTEST)
	cmake --preset release -DVELDOR_WERROR=$(VELDOR_WERROR) -DVELDOR_BUILD_TESTS=ON $(CMAKE_ARGS) >/dev/null
	cmake --build --preset release -j $(JOBS)
	tests/peers.sh
	ctest --preset release -j $(JOBS)

test-sanitize:
	@$(NEED) $(NEED_GTEST)
	cmake --preset sanitize -DVELDOR_WERROR=$(VELDOR_WERROR) >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The suite under ThreadSanitizer, in build-tsan/, with the writer thread on for every
# output and every split on workers (VELDOR_WRITE_BEHIND_MIN=0 and VELDOR_SPLIT_THREADS_MIN=0
# in the test preset), so every run takes the threaded paths. The pool's idle threads live
# until the program ends, so ThreadSanitizer's wait at exit for other threads is set to 0.
# The merge's measuring jobs keep their file tables of their own as in the release build:
# tests/tsan-suppressions.txt passes over the descriptor reports that this gives (the same
# number open in two tables), on the measure's open and close alone.
# One menu test is left to the other builds: ThreadSanitizer defers signal handlers, and
# under it a run ended by a signal (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) leaves the terminal
# without the settings that the program's handler gives back; nothing of it is threaded.
test-tsan:
	@$(NEED) $(NEED_GTEST)
	cmake --preset tsan -DVELDOR_WERROR=$(VELDOR_WERROR) >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# The ARM64 Linux build (build-arm64/, Debian's g++-aarch64-linux-gnu) and all its tests
# under qemu-user: the NEON and the portable coders, the program run through the emulator;
# then the same runs made by this build and by the x86-64 one must give the same bytes.
.PHONY: test-arm64
test-arm64:
	@$(NEED) $(NEED_GTEST) g++-aarch64-linux-gnu=aarch64-linux-gnu-g++ qemu-user=qemu-aarch64 \
	  googletest=/usr/src/googletest/CMakeLists.txt zlib1g-dev:arm64=/usr/lib/aarch64-linux-gnu/libz.a \
	  libmd-dev:arm64=/usr/lib/aarch64-linux-gnu/libmd.a
	@$(MAKE) --no-print-directory build
	cmake --preset arm64 -DVELDOR_WERROR=$(VELDOR_WERROR) >/dev/null
	cmake --build --preset arm64 -j $(JOBS)
	tests/peers.sh
	ctest --preset arm64 -j $(JOBS)
	tests/cross/same_bytes.sh native=$(CURDIR)/build/veldor "$(ARM64_BUILD)"

# libFuzzer targets (clang, in build-fuzz/): each runs FUZZ_SECONDS; any finding fails.
FUZZ_SECONDS ?= 60
fuzz:
	tests/fuzz/run.sh $(FUZZ_SECONDS)

fuzz-smoke:
	tests/fuzz/run.sh 20

# Side-by-side benchmark against the peer tools; options go in ARGS, e.g. ARGS="--mib 64".
bench: build
	cmake --build --preset release --target gf16_speed -j $(JOBS)
	python3 bench/run.py $(ARGS)

# Splits samples/sample.bin into sections, merges them back and compares, in a temporary directory.
demo: build
	bash samples/demo.sh build/veldor

# The Windows build (MinGW-w64, in build-windows/): its unit tests under Wine, the same runs
# of veldor.exe and of build/veldor, which must print and write the same bytes, and the menu
# on a console (Wine's, on a pseudo-terminal). Wine gets
# a prefix of its own (WINEPREFIX, by default in build-windows/) and stays quiet.
WINE ?= $(shell command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine)
export WINEPREFIX ?= $(CURDIR)/build-windows/wineprefix
export WINEDEBUG ?= -all
WINDOWS_BUILD = windows=$(WINE) $(CURDIR)/build-windows/veldor.exe
# The prefix set up once, and one Wine server kept for the whole run (and half a minute after,
# should the run be cut short): a program started just as an idle server shuts down loses its
# connection ("recvmsg: Connection reset by peer").
WINESERVER ?= $(shell command -v wineserver || echo /usr/lib/wine/wineserver)
# Its services start here, on no terminal or pipe of the tests (ctest waits for a test's
# output to close, and a service kept running would hold it open).
WINE_SESSION = mkdir -p "$$WINEPREFIX" && $(WINESERVER) -p30 && trap '$(WINESERVER) -k' EXIT && \
	$(WINE) wineboot --init </dev/null >/dev/null 2>&1 &&
# Further builds for the comparison, each NAME=COMMAND; test-same-bytes adds every one that
# is built. The aarch64 build runs under qemu-user, through the script its tests use.
ARM64_BUILD = arm64=$(CURDIR)/build-arm64/tests/veldor-emulated

NEED_MINGW = mingw-w64=x86_64-w64-mingw32-g++-posix libz-mingw-w64-dev=/usr/x86_64-w64-mingw32/lib/libz.a
NEED_WINE = wine64=$(or $(WINE),wine64)

# As build/, build-windows/ holds the tests only once make test-windows has turned them on.
.PHONY: build-windows test-windows test-same-bytes
build-windows:
	@$(NEED) $(NEED_MINGW)
	cmake --preset windows -DVELDOR_WERROR=$(VELDOR_WERROR) >/dev/null
	cmake --build --preset windows -j $(JOBS)

test-windows:
	@$(NEED) $(NEED_MINGW) $(NEED_WINE) googletest=/usr/src/googletest/CMakeLists.txt python3=python3
	@$(MAKE) --no-print-directory build
	cmake --preset windows -DVELDOR_WERROR=$(VELDOR_WERROR) -DVELDOR_BUILD_TESTS=ON >/dev/null
	cmake --build --preset windows -j $(JOBS)
	@# One program to ship: it may import the system's own DLLs (and API sets) and no other;
	@# bcrypt is the system's CNG, which gives the MD5 of recovery.
	@! x86_64-w64-mingw32-objdump -p build-windows/veldor.exe | grep 'DLL Name' | \
	  grep -viE ' (KERNEL32|msvcrt|bcrypt|api-ms-win-core-[a-z0-9-]+)\.dll$$' || \
	  { echo "veldor.exe needs more DLLs" >&2; exit 1; }
	$(WINE_SESSION) \
	ctest --preset windows && \
	tests/cross/same_bytes.sh native=$(CURDIR)/build/veldor "$(WINDOWS_BUILD)" && \
	python3 tests/cross/windows_console.py $(WINE) build-windows/veldor.exe && \
	tests/cross/windows_names.sh "$(WINE) $(CURDIR)/build-windows/veldor.exe"

# The comparison on every build there is: build/veldor and whichever of build-windows/ and
# build-arm64/ hold a program.
test-same-bytes:
	@$(NEED) $(NEED_WINE)
	@$(MAKE) --no-print-directory build
	$(WINE_SESSION) \
	tests/cross/same_bytes.sh native=$(CURDIR)/build/veldor \
	  $(if $(wildcard build-windows/veldor.exe),"$(WINDOWS_BUILD)") \
	  $(if $(wildcard build-arm64/tests/veldor-emulated),"$(ARM64_BUILD)")

clean: clean-windows
.PHONY: clean-windows
clean-windows:
	rm -rf build-windows

# Installs the program and its manual page under $(DESTDIR)$(PREFIX), by the install()
# rules of CMakeLists.txt (bin/ and share/man/man1/ below the prefix).
PREFIX ?= /usr/local

.PHONY: install uninstall deb test-install test-deb
install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# Removes what `make install` with the same PREFIX and DESTDIR installs: the list comes
# from installing into a scratch directory.
uninstall: build
	@stage=$$(mktemp -d) && trap 'rm -rf "$$stage"' EXIT && \
	DESTDIR="$$stage" cmake --install build --prefix "$(PREFIX)" >/dev/null && \
	(cd "$$stage" && find . ! -type d | sed 's|^\.||') | while IFS= read -r file; do \
	  echo "rm -f $(DESTDIR)$$file"; rm -f "$(DESTDIR)$$file"; \
	done

# The Debian package, built from debian/ by dpkg-buildpackage in a copy of the source tree
# (build/deb/veldor-VERSION/), without the tests: the source package (.dsc, .tar.xz), the
# binary package build/deb/veldor_VERSION_ARCH.deb and its debug symbols, .buildinfo and
# .changes, all in build/deb/. dpkg-buildpackage names any build dependency missing.
VERSION = $(shell tools/dist.sh version)
deb:
	@$(NEED) dpkg-dev=dpkg-buildpackage debhelper=dh
	rm -rf build/deb
	tools/dist.sh tree build/deb/veldor-$(VERSION)
	cd build/deb/veldor-$(VERSION) && dpkg-buildpackage -us -uc
	rm -rf build/deb/veldor-$(VERSION)

# make install and make uninstall into a scratch directory; a copy of the tree built,
# installed and uninstalled without GoogleTest and the peer tools; the targets above
# without their tools, each saying what is missing.
test-install: build
	tests/package/install_test.sh
	tests/package/lean_test.sh
	tests/package/need_test.sh
# The package: lintian on it and on the source package, the binary package unpacked and
# checked (its files, its fields, its hardening, the unpacked program), then installed with
# dpkg -i, run and removed with dpkg -r (as root, or through sudo), nothing of it left.
test-deb:
	@$(NEED) lintian=lintian devscripts=hardening-check binutils=readelf
	@$(MAKE) --no-print-directory deb
	tests/package/deb_test.sh build/deb

# The release archives, in build/dist/ with their SHA-256 sums: the source tree as
# veldor-VERSION.tar.xz, and for Windows veldor-VERSION-windows-x86_64.zip (veldor.exe,
# README and LICENSE as CR LF text, the manual page as HTML).
.PHONY: dist dist-windows test-dist
dist:
	@$(NEED) xz-utils=xz tar=tar
	tools/dist.sh source build/dist
dist-windows:
	@$(NEED) $(NEED_MINGW) zip=zip mandoc=mandoc
	cmake --preset windows -DVELDOR_WERROR=$(VELDOR_WERROR) >/dev/null
	cmake --build --preset windows --target veldor -j $(JOBS)
	tools/dist.sh windows build-windows/veldor.exe build/dist
# Both archives built twice (the same bytes), their contents checked; make demo and make
# test run in the unpacked source tree, and the zip's program under Wine.
test-dist:
	@$(NEED) $(NEED_WINE) unzip=unzip
	@$(MAKE) --no-print-directory dist dist-windows
	$(WINE_SESSION) tests/package/dist_test.sh build/dist $(WINE)

# Static checks, each run in full and any finding failing the target: the layer rule,
# the build's source lists (every source file named in its CMakeLists.txt), clang-format
# (.clang-format) over src/ and tests/, cppcheck over src/, clang-tidy (.clang-tidy) over
# src/ with the compile commands of build-lint/.
LINT_DIR = build-lint

.PHONY: lint lint-layers lint-lists lint-format lint-cppcheck lint-tidy
lint:
	@status=0; \
	for check in lint-layers lint-lists lint-format lint-cppcheck lint-tidy; do \
	  $(MAKE) --no-print-directory $$check || status=1; \
	done; \
	exit $$status

# The layer rule of src/: no folder includes one above it.
lint-layers:
	@tools/lint-layers.sh

# Every .cpp and .c file of src/ and tests/ is in its CMakeLists.txt's list.
lint-lists:
	@tools/lint-lists.sh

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
# The *_windows.cpp files are not in this build: the Windows build checks them (-Wall -Wextra,
# and -Werror with VELDOR_WERROR).
lint-tidy:
	@command -v clang-tidy >/dev/null || { echo "lint: clang-tidy is missing" >&2; exit 1; }
	@cmake -S . -B $(LINT_DIR) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVELDOR_BUILD_TESTS=OFF >/dev/null
	@rm -rf $(LINT_DIR)/clang-tidy && mkdir -p $(LINT_DIR)/clang-tidy
	@echo "clang-tidy: src/"
	@find src -name '*.cpp' ! -name '*_windows.cpp' | sort | xargs -P $(JOBS) -I{} sh -c \
	  'clang-tidy -p $(LINT_DIR) --quiet "$$1" >"$(LINT_DIR)/clang-tidy/$$(echo "$$1" | tr / _).log" 2>&1' \
	  sh {}; \
	status=$$?; \
	cat $(LINT_DIR)/clang-tidy/*.log | grep -v '^[0-9]* warnings\( and [0-9]* errors\)\{0,1\} generated\.$$'; \
	exit $$status

clean:
	rm -rf build build-sanitize build-tsan build-fuzz build-lint build-arm64
