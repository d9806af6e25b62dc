# Thin wrapper over CMake.  `make run` builds and starts the emulator,
# `make test` builds and runs every test, `make bench` the benchmarks.
# `make build-clang` builds everything with clang, warnings as errors;
# `make format` formats the sources, `make format-check` lists those that
# are not.  Packages come from `scripts/setup` (or `make setup`).
BUILD ?= build
ASAN_BUILD ?= build-asan
CLANG_BUILD ?= build-clang
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build build-clang run test test-asan bench format format-check clean

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-clang:
	cmake -S . -B $(CLANG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKAVTRO_STRICT=ON $(CMAKE_FLAGS)
	cmake --build $(CLANG_BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/host/kavtro $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite once more with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVTRO_SANITIZE=ON -DKAVTRO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) $(ASAN_CTEST_FLAGS)

bench: build
	$(BUILD)/bench/kavtro_bench $(ARGS)

format:
	scripts/check-format --fix

format-check:
	scripts/check-format

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD)
