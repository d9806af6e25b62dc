# Thin wrapper over CMake.  `make run` builds the emulator alone and starts
# it, `make test` builds everything and runs every test, `make bench` the
# benchmarks.
# `make build-clang` builds everything with clang, warnings as errors;
# `make format` formats the sources, `make format-check` lists those that
# are not.  Packages come from `scripts/setup` (or `make setup`).
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CLANG_BUILD ?= build-clang
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build build-clang run test test-asan test-tsan bench format format-check clean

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

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target kavtro
	$(BUILD)/src/host/kavtro $(ARGS)

# Configured again first: packages installed since the last configuration
# (the tests' after `scripts/setup --run`) are found.
test:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@test -f $(BUILD)/tests/CTestTestfile.cmake || { echo "GoogleTest is missing: run scripts/setup"; exit 1; }
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite once more with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVTRO_SANITIZE=ON -DKAVTRO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) $(ASAN_CTEST_FLAGS)

bench:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@test -d $(BUILD)/bench || { echo "Google Benchmark is missing: run scripts/setup"; exit 1; }
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/kavtro_bench $(ARGS)

# The tests of the threads (debugger, console, video recorder, desktop
# events) with ThreadSanitizer.
TSAN_TESTS = debugger/debugger_test app/console_test host/recording_test host/desktop_events_test
test-tsan:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVTRO_TSAN=ON -DKAVTRO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	cd $(TSAN_BUILD)/tests && for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" ./$$t || exit 1; done

format:
	scripts/check-format --fix

format-check:
	scripts/check-format

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(TSAN_BUILD)
