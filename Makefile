# Entry points: `make play`, `make test`, `make bench`. Each installs what is missing first.
# CI=1 (set by .ci/run) turns warnings into errors.

JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
DEBUG_DIR   ?= build/debug
RELEASE_DIR ?= build/release
BENCH_DIR   ?= build/bench
WERROR      := $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: all deps build release play test bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug -DQX_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(DEBUG_DIR) -j $(JOBS)

release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DQX_WERROR=$(WERROR) -DQX_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target qx5151

play: release
	$(RELEASE_DIR)/bin/qx5151 $(ARGS)

test: build
	ctest --test-dir $(DEBUG_DIR) --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DQX_WERROR=$(WERROR) -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/run-benchmarks $(BENCH_DIR)/bench-bin

clean:
	rm -rf build
