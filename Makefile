# make run: install what is missing, build what runs (the program, its desktop module, the stand-ins
# and payloads it starts; no tests), start the program (its window when a display is at hand, else
# the command-line mode's check of every tweak).
# make test: install what is missing, build with AddressSanitizer and UBSan, run every test.
BUILD ?= build
TEST_BUILD ?= build-test
JOBS ?= $(shell nproc)
# Tests run at once; many wait on processes and timers rather than the processor.
TEST_JOBS ?= $(JOBS)

.PHONY: run test build bench deps clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANT_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then $(BUILD)/quorvant; else $(BUILD)/quorvant --check; fi

test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANT_SANITIZE=ON -DQUORVANT_TESTS=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && { ctest --output-on-failure -j $(TEST_JOBS) || { $(CURDIR)/scripts/failed-tests; exit 8; }; }

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANT_BENCH=ON
	cmake --build build-bench -j $(JOBS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) build-bench
