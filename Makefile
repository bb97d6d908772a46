# The two commands a person needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX ?= $(HOME)/.local

.PHONY: deps build ui core run install test test-core test-ui test-e2e bench lint format clean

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

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done
	@echo "== bench/ui/editor_bench.mjs"; TOLVAN_BIN=$(CURDIR)/$(BUILD)/tolvan node bench/ui/editor_bench.mjs
	@echo "== bench/ui/chat_bench.mjs"; TOLVAN_BIN=$(CURDIR)/$(BUILD)/tolvan node bench/ui/chat_bench.mjs
	@echo "== bench/ui/bible_bench.mjs"; TOLVAN_BIN=$(CURDIR)/$(BUILD)/tolvan node bench/ui/bible_bench.mjs
	@echo "== bench/ui/graph_bench.mjs"; TOLVAN_BIN=$(CURDIR)/$(BUILD)/tolvan node bench/ui/graph_bench.mjs

lint:
	@files=$$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp'); \
	  clang-format --dry-run --Werror $$files
	cd ui && npx prettier --check "src/**/*.{ts,tsx}" "e2e/**/*.mjs"

format:
	@clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp')
	cd ui && npx prettier --write "src/**/*.{ts,tsx}" "e2e/**/*.mjs"

clean:
	rm -rf $(BUILD) ui/dist
