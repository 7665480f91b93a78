# Two commands do all the set-up: `make demo` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

# Tests run side by side: every program run of a test gets one thread unless
# the test asks for more (the determinism tests run 1 and 4), and idle
# threads sleep instead of spinning, so parallel tests do not starve each
# other of cores.
TEST_ENV = OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive

# WERROR=ON turns compiler warnings into errors (CI does).
WERROR ?= OFF

# Sanitizer build of the program and the whole test suite.
SAN_BUILD ?= build-sanitize
# Any sanitizer finding aborts the process, so a test that runs the program
# sees a death by signal, never an exit status that looks like a FATAL stop.
# No leak check: the program's only heap storage is the working reserve
# taken at start and kept to the end, and scanning its 1.6 GB at every exit
# costs a second per run.
SAN_ENV = ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:allocator_may_return_null=0 \
          UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
# The resident-size check measures the sanitizers' own shadow memory here
# (about 150 MB for any run), not the program: left to the plain build. So
# is the timed run under load (a minute of demo runs, and the sanitizers
# do not slow one thread and many alike), and the Slurm test, which mostly
# waits on the cluster it starts. The four inversions of the first-misfit
# test take about ten seconds under the sanitizers and follow the same
# code as the recovery cases that do run there. The imports and inversions
# of the field surveys take a minute or two of plain runs each.
# The two inversions of the lake line (with and without its water) take a
# minute and a half there, on the importer's grid code that the crosshole
# inversion runs under the sanitizers as well.
# An address-space limit cannot hold the sanitizers' shadow mappings either.
# The Python guide's examples invert the hillslope field line, a minute and
# a half there; the module's other tests run the same calls.
# The synthetic bedrock line is a field-size inversion (15 s of plain
# run), minutes there; the blocky norm's small cases run there as well.
SAN_SKIP = SmallRunStaysSmallInMemory|SmallRunsFitASmallAddressSpace|UnderLoad|BatchSlurm|AlphaStaysSoundForAFirstMisfitNearOne|FieldSurveys|LakeBottomLineWithWater|Python.guide|BedrockLine

# libFuzzer harnesses (clang), and the length of a bounded fuzz run.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX     ?= clang++

.PHONY: all build demo test test-sanitize fuzz fuzz-run clean

all: build

build:
	bash tools/install_packages.sh $(if $(filter test test-sanitize,$(MAKECMDGOALS)),test,build)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTOVIK_WERROR=$(WERROR) > /dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && $(TEST_ENV) ctest --output-on-failure --no-tests=error -j $(JOBS)

demo: build
	bash examples/run_demo.sh $(BUILD)/tovik

test-sanitize:
	bash tools/install_packages.sh test
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DTOVIK_SANITIZE=ON -DTOVIK_WERROR=$(WERROR) > /dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && $(TEST_ENV) $(SAN_ENV) ctest --output-on-failure --no-tests=error -j $(JOBS) -E '$(SAN_SKIP)'

fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DTOVIK_FUZZ=ON -DTOVIK_TESTS=OFF > /dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# A bounded run of every harness from its seed corpus; a crash, hang or
# sanitizer finding fails the target and leaves the input in $(FUZZ_BUILD)/findings.
fuzz-run: fuzz
	bash fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
