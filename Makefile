# Top-level entry points: `make` builds every deliverable into build/bin/, `make check` runs
# every test in a separate tree built with the address and undefined-behaviour sanitizers.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: all check install fuzz bench fixtures clean

all:
	$(CMAKE) -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXA_TESTS=OFF
	$(CMAKE) --build build -j $(JOBS)

check:
	$(CMAKE) -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXA_SANITIZE=ON
	$(CMAKE) --build build-check -j $(JOBS)
	cd build-check && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CTEST) --output-on-failure -j $(JOBS)

install: all
	DESTDIR=$(DESTDIR) $(CMAKE) --install build --prefix $(PREFIX)

# libFuzzer harnesses (clang): build-fuzz/fuzz/fuzz_<name> fuzz/corpus/<name>
fuzz:
	$(CMAKE) -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOXA_FUZZ=ON
	$(CMAKE) --build build-fuzz -j $(JOBS)

bench:
	$(CMAKE) -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOXA_TESTS=OFF -DOXA_BENCH=ON
	$(CMAKE) --build build-bench -j $(JOBS)
	$(CMAKE) --build build-bench --target run-benchmarks

# Re-creates the committed fixture corpus (installs the cross compilers when missing).
fixtures:
	tests/fixtures/make-fixtures.sh

clean:
	rm -rf build build-check build-fuzz build-bench
