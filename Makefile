# The two commands a person needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX ?= $(HOME)/.local

.PHONY: deps build ui core run install test test-core test-ui test-e2e test-asan bench test-bench lint format clean

deps:
	@scripts/deps.sh

ui:
	cd ui && npm run build --silent

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

core: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build: deps ui core

run: build
	./$(BUILD)/tolvan

# The program, its desktop entry, the .tolvan file type and the icon below PREFIX.
install: build
	scripts/install.sh "$(PREFIX)" "$(CURDIR)/$(BUILD)/tolvan"

test: build
	$(MAKE) --no-print-directory test-core test-ui test-e2e

test-core:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-ui:
	cd ui && npx vitest run

test-e2e:
	cd ui && TOLVAN_BIN=$(CURDIR)/$(BUILD)/tolvan node e2e/run.mjs

# The core suites under AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of their own.
# Slow (a full build at -O1 with checks): run by hand, not part of `make test`.
ASAN_BUILD ?= build-asan
test-asan: deps ui
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
	  -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1200 -E 'desktop|secret_service|provider_clients'

# Every bench in full, each goal printed beside its peer with met or NOT met;
# the lines that name a goal are gathered again at the end.
bench: build
	@{ for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done; \
	  for s in editor chat bible graph workspace; do echo "== bench/ui/$${s}_bench.mjs"; \
	    TOLVAN_BIN=$(CURDIR)/$(BUILD)/tolvan node bench/ui/$${s}_bench.mjs; done; } 2>&1 | tee $(BUILD)/bench.log
	@echo "== goals"; grep -E "goal|target" $(BUILD)/bench.log | sed -E 's/^ +//'

# The benches alone, short, as `make test` runs them (ctest's "bench" label).
test-bench:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300 -L bench

lint:
	scripts/check-layers.sh . $(BUILD)
	@files=$$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp'); \
	  clang-format --dry-run --Werror $$files
	cd ui && npx prettier --check "src/**/*.{ts,tsx}" "e2e/**/*.mjs"

format:
	@clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp')
	cd ui && npx prettier --write "src/**/*.{ts,tsx}" "e2e/**/*.mjs"

clean:
	rm -rf $(BUILD) ui/dist
