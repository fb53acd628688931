# Top-level convenience targets.  The build itself is CMake's.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all test sanitize run clean

all:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test:
	@scripts/run-tests

sanitize:
	@scripts/run-tests --sanitize

run:
	@scripts/run-sample

clean:
	rm -rf $(BUILD) build-asan
