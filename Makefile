# Entry points. `make` builds everything; `make test` installs what is missing,
# builds and runs every test; `make asan` / `make tsan` do the same under the
# named sanitizer configurations in their own build folders.
JOBS      ?= $(shell nproc)
BUILD_DIR ?= build/release
CMAKE_ARGS ?=

.PHONY: all setup configure build test test-nocuda asan tsan fuzz bench clean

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

# The simulation targets and their tests with CUDA turned off, as on a machine
# without the toolkit (the launchers then validate and report the missing support).
test-nocuda: setup
	$(call configure_dir,build/nocuda,-DCMAKE_BUILD_TYPE=Release -DHALVEX_CUDA=OFF -DHALVEX_BUILD_BENCHMARKS=OFF)
	cmake --build build/nocuda -j $(JOBS) --target $$(cmake --build build/nocuda --target help | sed -n 's/^\(hx_sim[a-z_]*\):.*/\1/p' | tr '\n' ' ')
	@for t in build/nocuda/tests/sim/hx_sim_*_test; do echo "$$t"; "$$t" --gtest_brief=1 || exit 1; done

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

bench: build
	@for b in $(BUILD_DIR)/benchmarks/bench_*; do [ -x "$$b" ] && "$$b" --benchmark_min_time=0.2s; done

clean:
	rm -rf build
