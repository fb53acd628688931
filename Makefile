# Top-level convenience targets.  The build itself is CMake's.  Under
# `make -jN` the build takes its jobs from make's own job server (N in all);
# otherwise it runs JOBS jobs (all processors unless JOBS is given).
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all test sanitize run package clean

all:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	+@if [ "$(origin JOBS)" = file ] && echo '$(MAKEFLAGS)' | grep -q -- '--jobserver'; then \
	  cmake --build $(BUILD); \
	else \
	  cmake --build $(BUILD) -j $(JOBS); \
	fi

test:
	@scripts/run-tests

sanitize:
	@scripts/run-tests --sanitize

run:
	@scripts/run-sample

# The Debian package, $(BUILD)/quendrix_VERSION_ARCH.deb.
package:
	@scripts/configure $(BUILD)
	+@cmake --build $(BUILD) -j $(JOBS) --target programs
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan
