# Quick start: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test run demo bench package clean

all: build

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Both suites run whatever the other's result; either one failing fails.
test: build
	@status=0; \
	(cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE bench) || status=1; \
	if [ -f ui/package.json ]; then (cd ui && npm test --silent) || status=1; fi; \
	exit $$status

run: build
	@$(BUILD)/src/zelto-desk

demo: build
	@scripts/demo $(BUILD)

# The benchmarks, and the page measurements that run as browser tests.
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benches
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done
	@cd $(BUILD) && ctest -L bench -V

# The Debian package of the program, $(BUILD)/zelto-desk_<version>_<arch>.deb;
# only the program and its update helper are built for it.
package: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zelto-desk zelto-desk-install-update
	@cd $(BUILD) && cpack -G DEB

clean:
	@rm -rf $(BUILD)
