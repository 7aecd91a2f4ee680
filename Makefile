# Top-level entry points: `make` builds every deliverable into build/bin/, `make check` runs
# every test in a separate tree built with the address and undefined-behaviour sanitizers.
#
# Each target first installs the Debian packages it needs when they are missing
# (cmake/ensure-packages.sh, outside the guard); where it cannot, it names them and stops.
#
# Every build and test step runs with a guarded PATH: the build tree's own bin directory and
# a directory of links to an allow-list of programs (cmake/guarded-path.sh). The compilers are
# clang and clang++ with their integrated assembler and ld.lld (cmake/clang-lld.cmake).
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)

GUARD_DIR := $(CURDIR)/build-guard
# $(call guarded,TREE): runs the rest of the line with only TREE/bin and the allow-list on PATH.
guarded = env PATH=$(CURDIR)/$(1)/bin:$(GUARD_DIR) OXA_GUARDED_PATH=1
TOOLCHAIN := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/clang-lld.cmake

.DEFAULT_GOAL := all
.PHONY: all check install fuzz bench fixtures clean
# $(call prepare,LIST): the packages of LIST (build, check, fixtures) are installed, then the
# guard's links are made, so that they reach what was just installed.
prepare = sh cmake/ensure-packages.sh $(1) && sh cmake/guarded-path.sh $(GUARD_DIR) >/dev/null

all:
	@$(call prepare,build)
	$(call guarded,build) cmake -S . -B build -G Ninja $(TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release -DOXA_TESTS=OFF
	$(call guarded,build) cmake --build build -j $(JOBS)

# ctest stops a test past 1500 s: a hang detector, far above what the slowest test takes on a
# machine that runs three times as many processes as it has cores (the case runner stops a
# hanging command sooner, with a message of its own).
check:
	@$(call prepare,check)
	$(call guarded,build-check) cmake -S . -B build-check -G Ninja $(TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXA_SANITIZE=ON
	$(call guarded,build-check) cmake --build build-check -j $(JOBS)
	cd build-check && $(call guarded,build-check) ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1500

install: all
	DESTDIR=$(DESTDIR) $(call guarded,build) cmake --install build --prefix $(PREFIX)

# libFuzzer harnesses: build-fuzz/fuzz/fuzz_<name> fuzz/corpus/<name>
fuzz:
	@$(call prepare,check)
	$(call guarded,build-fuzz) cmake -S . -B build-fuzz -G Ninja $(TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXA_FUZZ=ON
	$(call guarded,build-fuzz) cmake --build build-fuzz -j $(JOBS)

bench:
	@$(call prepare,check)
	$(call guarded,build-bench) cmake -S . -B build-bench -G Ninja $(TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=Release -DOXA_TESTS=OFF -DOXA_BENCH=ON
	$(call guarded,build-bench) cmake --build build-bench -j $(JOBS)
	$(call guarded,build-bench) cmake --build build-bench --target run-benchmarks

# Re-creates the committed fixture corpus; the generator runs guarded.
fixtures:
	@$(call prepare,fixtures)
	$(call guarded,build-fixtures) tests/fixtures/make-fixtures.sh

clean:
	rm -rf build build-check build-fuzz build-bench build-guard
