# The two commands of the README: `make run` and `make test`. Both install what is
# missing first (scripts/setup), then configure and build with CMake and Ninja, each in a folder
# of its own: `make test` the test build (Debug, with the tests, warnings as errors), `make run`
# and `make install` the program alone, optimised (Release).
BUILD       ?= build
RUN_BUILD   ?= build-release
BENCH_DIR   ?= build-bench
JOBS        ?= $(shell nproc)
CMAKE_ARGS  ?=

.PHONY: all setup configure build configure-run build-run run test bench asan install clean

all: build

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The warning gate is the test build's: a warning of another compiler's optimiser does not keep a
# user from the program.
configure-run: setup
	@cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUM_BUILD_TESTS=OFF -DKESTRUM_BUILD_BENCH=OFF -DKESTRUM_WARNINGS_AS_ERRORS=OFF $(CMAKE_ARGS) >/dev/null

build-run: configure-run
	@cmake --build $(RUN_BUILD) -j $(JOBS)

run: build-run
	@$(RUN_BUILD)/Kestrum/kestrum $(ARGS)

# ctest also runs the clang_format test: a source that differs from .clang-format fails.
test: build
	@cd $(BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS)

# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer over the whole suite.
# ASAN_EXTRA passes further CMake arguments, e.g. a compiler launcher such as ccache.
ASAN_EXTRA ?=
asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_ARGS="-DKESTRUM_SANITIZE=address,undefined $(ASAN_EXTRA)"

# Installs both programs (kestrum and kestrum-desktop), the desktop entry and icon under PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build-run
	@cmake --install $(RUN_BUILD) --prefix $(PREFIX)

# The warning gate is the test build's: an optimiser's false alarm never blocks a measurement.
bench: setup
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUM_BUILD_TESTS=OFF -DKESTRUM_BUILD_BENCH=ON -DKESTRUM_WARNINGS_AS_ERRORS=OFF >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf $(BUILD) $(RUN_BUILD) build-asan $(BENCH_DIR)
