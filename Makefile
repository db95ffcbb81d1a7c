# Thin wrapper over CMake. `make test` installs what is missing, builds and runs every test.
BUILD    ?= build
CLANGXX  ?= clang++
JOBS     ?= $(shell nproc)
GEN      := -G Ninja
# Warnings are errors in CI.
WERROR   := $(if $(filter true 1 yes,$(CI)),ON,OFF)

CONFIGURE = cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_WERROR=$(WERROR)

.PHONY: all deps configure configured build run test test-asan test-clang fuzz bench clean

all: build

deps:
	bash scripts/install-deps.sh

# Configures (again) whatever the build folder holds.
configure: deps
	$(CONFIGURE)

# Configures only a build folder that is not configured, or not with this warnings setting; a configured one is
# configured again by the build itself when a CMakeLists.txt changed.
configured: deps
	@grep -qsx 'KVN_WERROR:BOOL=$(WERROR)' $(BUILD)/CMakeCache.txt && [ -f $(BUILD)/build.ninja ] || $(CONFIGURE)

build: configured
	cmake --build $(BUILD) -j $(JOBS)

# Only what it runs: the program and the demo server, not the tests and benchmarks.
run: configured
	cmake --build $(BUILD) -j $(JOBS) --target KVNClient kvn-fakeserver
	bash scripts/run-demo.sh $(BUILD)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The sanitizers' options are the suite's own, whatever the machine's environment holds: the first report ends the
# program with a non-zero status, which fails its test (the build lists the tests too, under the same options).
SAN_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 LSAN_OPTIONS=

test-asan: deps
	cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKVN_SANITIZE=ON -DKVN_WERROR=$(WERROR)
	$(SAN_ENV) cmake --build build-asan -j $(JOBS)
	cd build-asan && $(SAN_ENV) QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The same tests built with clang, so that the code keeps building with both compilers.
test-clang: deps
	cmake -S . -B build-clang $(GEN) -DCMAKE_CXX_COMPILER=$(CLANGXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_WERROR=$(WERROR)
	cmake --build build-clang -j $(JOBS)
	cd build-clang && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Every fuzz target of fuzz/ for FUZZ_SECONDS each on all cores, from the seeds kept in fuzz/corpus. Inputs that
# break a target land in build-fuzz/findings/<target>; keep them in fuzz/findings/<target> once fixed.
FUZZ_SECONDS ?= 60
# The targets' list is the build's own, so that a new target is fuzzed too.
FUZZ_TARGETS ?= $(shell sed -n 's/^set(KVN_FUZZ_TARGETS \(.*\))$$/\1/p' fuzz/CMakeLists.txt)
fuzz:
	bash scripts/install-deps.sh fuzz
	cmake -S . -B build-fuzz $(GEN) -DCMAKE_CXX_COMPILER=$(CLANGXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_FUZZ=ON \
		-DKVN_BENCH=OFF -DKVN_WERROR=$(WERROR)
	cmake --build build-fuzz -j $(JOBS) --target $(addprefix kvn_fuzz_,$(FUZZ_TARGETS))
	bash scripts/run-fuzz.sh build-fuzz $(FUZZ_SECONDS) $(JOBS) $(FUZZ_TARGETS)

bench: build
	$(BUILD)/bench/kvn_bench
	$(BUILD)/bench/kvn_bench_request
	$(BUILD)/bench/kvn_bench_listing
	$(BUILD)/bench/kvn_bench_export
	$(BUILD)/bench/kvn_bench_startup

clean:
	rm -rf $(BUILD) build-asan build-clang build-fuzz
