# The two commands of the README, and friends. Each does its own set-up.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/run-tests $(BUILD)

run: build
	@if [ -x $(BUILD)/tavrin_app ]; then \
	  NO_AT_BRIDGE=1 nohup $(BUILD)/tavrin_app >/dev/null 2>&1 & \
	  echo "tavrin_app started in the background (tray icon; a second launch shows the window)"; \
	else \
	  echo "the desktop application is not built yet"; \
	fi

bench: build
	@scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD)
