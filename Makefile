# Thin wrapper over CMake. `make test` installs what is missing, builds and runs every test.
BUILD    ?= build
JOBS     ?= $(shell nproc)
GEN      := -G Ninja
# Warnings are errors in CI.
WERROR   := $(if $(filter true 1 yes,$(CI)),ON,OFF)

.PHONY: all deps configure build run test test-asan bench clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run-demo.sh $(BUILD)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKVN_SANITIZE=ON -DKVN_WERROR=$(WERROR)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bench/kvn_bench
	$(BUILD)/bench/kvn_bench_request
	$(BUILD)/bench/kvn_bench_listing
	$(BUILD)/bench/kvn_bench_export

clean:
	rm -rf $(BUILD) build-asan
