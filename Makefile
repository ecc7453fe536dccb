# The two quick-start commands: `make demo` and `make test`. Each installs what is missing,
# configures and builds first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: demo test build setup-test setup-demo bench docs clean

setup-test:
	tools/setup.sh test

setup-demo:
	tools/setup.sh test demo

test: setup-test
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

demo: setup-demo
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORALIN_BUILD_DEMO=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@if [ -x $(BUILD_DIR)/demo/voralin-tsne-demo ]; then \
	  $(BUILD_DIR)/demo/voralin-tsne-demo; \
	else \
	  echo "The t-SNE desktop demo is not built yet: the library builds, the window comes later."; \
	fi

bench:
	tools/setup.sh bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORALIN_BUILD_TESTS=OFF -DVORALIN_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)

docs:
	tools/setup.sh docs
	tools/docs.sh build-docs

clean:
	rm -rf $(BUILD_DIR)
