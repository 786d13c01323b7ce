# Entry points. `make` builds everything; `make test` installs what is missing,
# builds and runs every test; `make asan` / `make tsan` do the same under the
# named sanitizer configurations in their own build folders.
JOBS      ?= $(shell nproc)
BUILD_DIR ?= build/release
CMAKE_ARGS ?=

.PHONY: all setup configure build test asan tsan fuzz bench clean

all: build

setup:
	bash scripts/setup.sh

define configure_dir
	cmake -S . -B $(1) -G Ninja -DHALVEX_PYTHON=$(CURDIR)/.venv/bin/python $(2) $(CMAKE_ARGS)
endef

build: setup
	$(call configure_dir,$(BUILD_DIR),-DCMAKE_BUILD_TYPE=Release)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

asan: setup
	$(call configure_dir,build/asan,-DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=address)
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS)

tsan: setup
	$(call configure_dir,build/tsan,-DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=thread)
	cmake --build build/tsan -j $(JOBS)
	ctest --test-dir build/tsan --output-on-failure -j $(JOBS)

# libFuzzer builds of the importer fuzz targets (clang, ASan+UBSan) in
# build/fuzz; run one with e.g.
#   build/fuzz/tests/asset/hx_asset_urdf_parser_fuzz -max_len=4096 -max_total_time=600 <corpus dir>
fuzz: setup
	CXX=clang++ $(call configure_dir,build/fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVEX_SANITIZE=address -DHALVEX_FUZZ=ON -DHALVEX_BUILD_BENCHMARKS=OFF)
	cmake --build build/fuzz -j $(JOBS) --target $$(cmake --build build/fuzz --target help | sed -n 's/^\(hx_asset_[a-z_]*_fuzz\):.*/\1/p' | tr '\n' ' ')

# Every benchmark program, each case for BENCH_MIN_TIME seconds unless it
# fixes its iterations (a plain number: Google Benchmark 1.7 refuses the
# "0.2s" form). All programs run; the target fails afterwards when any failed.
BENCH_MIN_TIME ?= 0.2
bench: build
	@failed=""; \
	for b in $(BUILD_DIR)/benchmarks/bench_*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	  echo "== $$(basename $$b)"; \
	  HALVEX_SOURCE_DIR=$(CURDIR) "$$b" --benchmark_min_time=$(BENCH_MIN_TIME) || failed="$$failed $$(basename $$b)"; \
	done; \
	if [ -n "$$failed" ]; then echo "benchmarks failed:$$failed"; exit 1; fi

clean:
	rm -rf build
