# Tolva Helper: `make run` builds and starts the program, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
# Line tables only: enough for backtraces and sanitizer reports, and a much smaller and faster
# build than full debug information (on 2 cores that is many minutes of compiling and linking).
DEBUG_INFO = -g1
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG"
SANITIZED_BUILD ?= build-sanitized
# No vptr check: WebKit's libraries are built without RTTI, so an inline libstdc++ function of
# ours that they end up calling (a shared_ptr's release) would see their objects as invalid.
SANITIZE = -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer

# A prefix of its own: an update replaces the whole prefix, so a shared one (/usr/local) cannot update.
PREFIX ?= /opt/tolva-helper

.PHONY: all deps web native run demo install package test test-native test-web test-e2e test-fake-server test-native-sanitized bench format clean

all: native

deps:
	@./scripts/install-deps

web: deps
	@cd web && npm run --silent build

native: web
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: native
	./$(BUILD)/tolva-helper

# bin/tolva-helper, its desktop entry and icons under $(PREFIX)/share; an update replaces the whole
# prefix, so it is only installed into a prefix of the program's own (e.g. /opt/tolva-helper).
install: native
	@./scripts/install-layout "$(PREFIX)" "$(BUILD)/tolva-helper"

# The signed update package of that layout, for $(PREFIX): make package KEY=path/to/minisign.key
package: native
	@test -n "$(KEY)" || { echo "usage: make package KEY=path/to/minisign.key [PREFIX=...]" >&2; exit 2; }
	@./scripts/package "$(KEY)" "$(BUILD)/tolva-helper" "$(BUILD)" "$(PREFIX)"

# The program against the stand-in web service with a few records, in $(BUILD)/demo-home.
demo: native
	@BUILD=$(BUILD) ./scripts/demo

test: native
	@$(MAKE) --no-print-directory test-web test-native test-e2e test-fake-server test-native-sanitized

test-web:
	cd web && npm run --silent typecheck && npm run --silent lint && npm run --silent test

# GTK suites need a display and a session bus; the rest run under them harmlessly.
test-native: export NO_AT_BRIDGE = 1
test-native:
	xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The native suites again, built with AddressSanitizer and UndefinedBehaviorSanitizer. Leak
# checking stays off: GTK and fontconfig keep process-lifetime allocations on purpose. The one
# 8 GiB key derivation at the vault's highest work factor runs in the plain build only.
test-native-sanitized: export NO_AT_BRIDGE = 1
test-native-sanitized: export ASAN_OPTIONS = detect_leaks=0
test-native-sanitized: export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1
test-native-sanitized: web
	@cmake -S . -B $(SANITIZED_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="$(DEBUG_INFO)" -DCMAKE_C_FLAGS_DEBUG="$(DEBUG_INFO)" \
	  -DCMAKE_C_FLAGS="$(SANITIZE)" -DCMAKE_CXX_FLAGS="$(SANITIZE)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" >/dev/null
	@cmake --build $(SANITIZED_BUILD) -j $(JOBS) --target native_tests
	xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
	  ctest --test-dir $(SANITIZED_BUILD) --output-on-failure -j $(JOBS) -E '^VaultWorkFactor\.'

test-e2e:
	./tests/e2e/run

test-fake-server:
	cd tests/fake-server && npm run --silent test

bench: export NO_AT_BRIDGE = 1
bench: native
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	BUILD=$(BUILD) ./bench/run

format:
	@find shell src tools tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) dist dist-isolation
