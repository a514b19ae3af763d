# Wraps CMake so that `make run` and `make test` work on a fresh machine.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
# A build for one test run (JOV_CI): no debug information, test programs not optimised,
# precompiled headers. Developers' builds leave it off.
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJOV_CI=ON

.PHONY: all deps configure build run test check-asan check-tsan fuzz bench startup screenshots command-coverage cutsets clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The main job: a batch decision analysis of a shipped example; the log is printed and kept
# in $(BUILD)/launch.log. Only the program and the libraries it loads are built.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target jov
	$(BUILD)/app/jov /DA examples/launch.jov $(BUILD)/launch.log

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

check-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJOV_SANITIZE=ON -DJOV_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The tests of the loops that run on several workers (the worker pool, the workers' own models,
# the cut sets by module, the Monte Carlo blocks drawn side by side and chunks of samples, the
# tornado bars, event tornado events, option value bars and rainbow points), built with
# ThreadSanitizer and run on several workers; only their test programs are built.
# Warnings stay warnings here: GCC warns of bounds inside the standard library under -fsanitize=thread.
TSAN_FILTER ?= WorkerPool*:WorkerModel*:SampleChunksTest.*:MonteCarloRunTest.*:CutSetsParallel*:MonteCarloTest.WorkersDrawTheSameSamples:MonteCarloTest.AFailingDrawInABlock*:MonteCarloTest.ARunTakesItsKeyFromTheStream:TornadoRunTest.BarsOnFourWorkers*:TornadoRunTest.AFailingBarOnAWorker*:TornadoRunTest.RainbowPointsOnFourWorkers*:TornadoRunTest.EventTornadoOnFourWorkers*:TornadoRunTest.AFailingEventRunOnAWorker*:TornadoRunTest.OptionValueBarsOnFourWorkers*:TornadoRunTest.InitialAlternativesOnFourWorkers*
check-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJOV_TSAN=ON -DJOV_BENCH=OFF -DJOV_WERROR=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target test_engine test_faulttree test_runs
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/tests/test_engine --gtest_filter='$(TSAN_FILTER)'
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/tests/test_faulttree --gtest_filter='$(TSAN_FILTER)'
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(TSAN_BUILD)/tests/test_runs --gtest_filter='$(TSAN_FILTER)'

# Builds the fuzz targets (and only what they need) and runs each for FUZZ_SECONDS seconds,
# JOBS at a time; a target that finds a fault does not stop the others, and the failing ones
# are named and fail the make at the end (scripts/run-fuzz).
# Warnings stay warnings here: clang warns where GCC (the build that treats them as errors) does not.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DJOV_FUZZ=ON -DJOV_BENCH=OFF -DJOV_WERROR=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target jov_fuzzers
	bash scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_* $(BUILD)/bench/startup/bench_startup; do [ "$$b" = $(BUILD)/bench/bench_cutsets ] && continue; \
	    [ -x "$$b" ] && echo "== $$b" && "$$b"; done

# Start-up of the desktop program to an idle main window (offscreen; goal under 0.5 s).
startup: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench_startup
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/startup/bench_startup

# Pictures of the main window, the run-status dialog and each prompt, rendered offscreen into
# $(BUILD)/screenshots (a developer's tool; not part of the tests).
screenshots: configure
	cmake --build $(BUILD) -j $(JOBS) --target jov_screenshots
	QT_QPA_PLATFORM=offscreen $(BUILD)/app/jov_screenshots $(BUILD)/screenshots

# Walks every ribbon command through the main window (offscreen) with each kind of window open;
# prints per ribbon tab, for the File menu and the quick-access toolbar how many of its
# commands nothing handles yet and how many do nothing when invoked, and fails on a command
# that is enabled without a handler or that is enabled and does nothing.
command-coverage: configure
	cmake --build $(BUILD) -j $(JOBS) --target test_desktop
	JOV_COMMAND_COVERAGE=1 QT_QPA_PLATFORM=offscreen $(BUILD)/tests/desktop/test_desktop --gtest_brief=1 \
	    --gtest_filter='CommandCoverageTest.*'

# Minimal cut sets of the public fault-tree benchmark (slow: up to CUTSETS_TIMEOUT s per tree).
ARALIA ?= ../shared/data/aralia
CUTSETS_TIMEOUT ?= 300
cutsets: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench_cutsets
	$(BUILD)/bench/bench_cutsets $(ARALIA) --timeout $(CUTSETS_TIMEOUT)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
