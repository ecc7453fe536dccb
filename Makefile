# The two quick-start commands: `make demo` and `make test`. Each installs what is missing,
# configures and builds first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: demo test build setup-test setup-demo bench docs clean

setup-test:
	tools/setup.sh test

setup-demo:
	tools/setup.sh demo

# The window's tests run too, on Qt's offscreen platform.
test: setup-test
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORALIN_BUILD_DEMO=ON \
	  -DVORALIN_BUILD_TESTS=ON -DVORALIN_BUILD_EXAMPLES=ON -DVORALIN_BUILD_PYTHON=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Only the window and what it links are built, not the test suite.
demo: setup-demo
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORALIN_BUILD_DEMO=ON \
	  -DVORALIN_BUILD_TESTS=OFF -DVORALIN_BUILD_EXAMPLES=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target voralin-demo
	@# Exit code 2: no display; the program has said in one line how to run it.
	@$(BUILD_DIR)/demo/voralin-demo || [ $$? -eq 2 ]

bench:
	tools/setup.sh bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORALIN_BUILD_TESTS=OFF -DVORALIN_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)

docs:
	tools/setup.sh docs
	tools/docs.sh build-docs

clean:
	rm -rf $(BUILD_DIR)
