# The two commands of the README, and friends. Each does its own set-up.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

# The Node.js that scripts/install-deps brings into tools/node where the
# system's is too old for the pages (Debian 12's); a missing folder is skipped.
export PATH := $(CURDIR)/tools/node/node_modules/.bin:$(PATH)

# What building and running need, and for the targets below the test tools too
# (make's target variables reach the prerequisites: deps, configure, build).
DEPS_FLAGS =
test bench lint sanitize: DEPS_FLAGS = --tests

.PHONY: all deps configure build test lint sanitize run bench install uninstall package clean

all: build

deps:
	@scripts/install-deps $(DEPS_FLAGS)

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/run-tests $(BUILD)

# The form of the code: clang-format, ESLint, Prettier, tsc --noEmit; TIDY=1
# adds clang-tidy over the sources of $(BUILD).
lint: deps
	@scripts/lint $(if $(TIDY),--tidy $(BUILD))

# The tree again under AddressSanitizer + UndefinedBehaviorSanitizer (every
# suite) and under ThreadSanitizer (the unit tests), in $(BUILD)-asan and
# $(BUILD)-tsan. SANITIZE=unit runs the unit tests alone in both.
sanitize: deps
	@scripts/run-sanitizers $(BUILD) $(JOBS) $(if $(filter unit,$(SANITIZE)),--unit-only)

run: build
	@if [ ! -x $(BUILD)/tavrin_app ]; then \
	  echo "the desktop application is not built yet"; \
	elif [ -z "$$DISPLAY" ]; then \
	  echo "no X11 display: start an X11 session (DISPLAY) and run make run again" >&2; exit 1; \
	else \
	  nohup $(BUILD)/tavrin_app >/dev/null 2>&1 & \
	  echo "tavrin_app started in the background; run it again (or make run) to show its window"; \
	fi

bench: build
	@scripts/run-bench $(BUILD)

# The programs, the menu entry and the icon under $(PREFIX) (DESTDIR is honoured).
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Removes what the last install from this build tree put in place.
uninstall:
	@cmake --build $(BUILD) --target uninstall

package: build
	@cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
