# Entry points. `make` builds everything; `make test` installs what is missing,
# builds and runs every test; `make asan` / `make tsan` do the same under the
# named sanitizer configurations in their own build folders.
JOBS      ?= $(shell nproc)
BUILD_DIR ?= build/release
CMAKE_ARGS ?=
# ccache keys on paths relative to the checkout, so clones in other folders
# (CI, worktrees) share one cache.
export CCACHE_BASEDIR ?= $(CURDIR)

.PHONY: all setup configure build demo view demo-retarget test stubs stubs-check bench-python wheel wheel-check test-nocuda asan tsan fuzz fuzz-run bench bench-peers peers-venv bench-learning bench-usd clean

all: build

setup:
	bash scripts/setup.sh

define configure_dir
	cmake -S . -B $(1) -G Ninja -DHALVEX_PYTHON=$(CURDIR)/.venv/bin/python $(2) $(CMAKE_ARGS)
endef

build: setup
	$(call configure_dir,$(BUILD_DIR),-DCMAKE_BUILD_TYPE=Release)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The engine's main job: the shipped quadruped (assets/robots) simulated
# headless on the ground, PNGs of it at 0, 0.5, 1 and 2 s in tmp/demo. Needs
# nothing outside the clone, and no display: without one the App renders
# through a windowless EGL context.
demo: build
	$(BUILD_DIR)/examples/robot_demo/hx_robot_demo

# The interactive viewer: the shipped quadruped (or ROBOT=<robot.urdf|.xml>)
# simulated on the ground in the editor (EDITOR layout, its panels), until
# its window is closed. Needs a display.
ROBOT ?=
view: build
	$(BUILD_DIR)/examples/robot_demo/hx_robot_demo --window $(ROBOT)

# A captured walk (BVH) retargeted onto a URDF humanoid by full-body IK,
# written to build/demo as the robot's joint-space motion (CSV) and a PNG
# contact sheet, with the residual summary.
CORPUS ?= ../shared/corpus
demo-retarget: build
	@test -d $(CORPUS) || { echo "demo-retarget: the third-party corpus is not at $(CORPUS) (set CORPUS=...)"; exit 1; }
	$(BUILD_DIR)/examples/retarget_bvh/retarget_bvh $(CORPUS)/bvh/scaled_131_02.bvh \
	  $(CORPUS)/urdf/simple_humanoid/example-robot-data/robots/simple_humanoid_description/urdf/simple_humanoid.urdf \
	  examples/retarget_bvh/cmu_to_simple_humanoid.txt build/demo --frames 240

# The CUDA-off build of the sim targets runs first, so that the closing lines
# are CTest's summary of the whole suite.
test: build test-nocuda
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The simulation targets and their tests with CUDA turned off, as on a machine
# without the toolkit (the launchers then validate and report the missing support).
test-nocuda: setup
	$(call configure_dir,build/nocuda,-DCMAKE_BUILD_TYPE=Release -DHALVEX_CUDA=OFF -DHALVEX_BUILD_BENCHMARKS=OFF)
	cmake --build build/nocuda -j $(JOBS) --target $$(cmake --build build/nocuda --target help | sed -n 's/^\(hx_sim[a-z_]*\):.*/\1/p' | tr '\n' ' ')
	@for t in build/nocuda/tests/sim/hx_sim_*_test; do echo "$$t"; "$$t" --gtest_brief=1 || exit 1; done

# The Python binding benchmarks (plain timing): per-call cost against plain
# Python and NumPy, and the 16-solo12 PD loop against the same loop in C++
# (bench_pd_loop, run by the script) and PyBullet, from a benchmark-only
# environment (benchmarks/python/requirements.txt; PyBullet compiles there).
PY_BENCH_VENV ?= build/bench-python-venv
bench-python: build
	@[ -x $(PY_BENCH_VENV)/bin/python ] || .venv/bin/python -m venv $(PY_BENCH_VENV)
	@cmp -s benchmarks/python/requirements.txt $(PY_BENCH_VENV)/.requirements || \
	  { $(PY_BENCH_VENV)/bin/python -m pip install -q --disable-pip-version-check numpy==2.3.5 -r benchmarks/python/requirements.txt && \
	    cp benchmarks/python/requirements.txt $(PY_BENCH_VENV)/.requirements; }
	PYTHONPATH=$(BUILD_DIR)/python $(PY_BENCH_VENV)/bin/python benchmarks/python/bench_bindings.py
	PYTHONPATH=$(BUILD_DIR)/python $(PY_BENCH_VENV)/bin/python benchmarks/python/bench_pd_loop.py --cpp $(BUILD_DIR)/benchmarks/bench_pd_loop
	PYTHONPATH=$(BUILD_DIR)/python $(PY_BENCH_VENV)/bin/python benchmarks/python/bench_animation_assets.py $(CORPUS)
	PYTHONPATH=$(BUILD_DIR)/python LP_NUM_THREADS=2 xvfb-run -a -s "-noreset -screen 0 1280x1024x24" $(PY_BENCH_VENV)/bin/python benchmarks/python/bench_scene_render.py

# A self-contained manylinux wheel in build/wheelhouse: the module built by
# pip from .venv (whose pins are pyproject's build requirements, checked by
# pip; no isolated environment, so ccache serves the build), then repaired by
# auditwheel, which copies every shared library outside the manylinux policy
# into halvex.libs/ with rewritten run paths and tags the wheel with the level
# this machine's build meets. OpenUSD's libraries (and its TBB) stay with
# their PyPI packages, which the wheel depends on and finds beside it.
WHEEL_TOOLS_VENV ?= build/wheel-tools-venv
WHEELHOUSE       ?= build/wheelhouse
wheel: setup
	@[ -x $(WHEEL_TOOLS_VENV)/bin/python ] || .venv/bin/python -m venv $(WHEEL_TOOLS_VENV)
	@cmp -s scripts/wheel-requirements.txt $(WHEEL_TOOLS_VENV)/.requirements || \
	  { $(WHEEL_TOOLS_VENV)/bin/python -m pip install -q --disable-pip-version-check -r scripts/wheel-requirements.txt && \
	    cp scripts/wheel-requirements.txt $(WHEEL_TOOLS_VENV)/.requirements; }
	rm -rf $(WHEELHOUSE)-raw $(WHEELHOUSE)
	.venv/bin/python -m pip wheel -q --disable-pip-version-check --no-deps --no-build-isolation --check-build-dependencies \
	  . -w $(WHEELHOUSE)-raw -C build-dir=build/wheel -C build.tool-args=-j$(JOBS)
	PATH=$(CURDIR)/$(WHEEL_TOOLS_VENV)/bin:$$PATH $(WHEEL_TOOLS_VENV)/bin/auditwheel repair \
	  --exclude 'libPxr*.so' --exclude libtbb.so -w $(WHEELHOUSE) $(WHEELHOUSE)-raw/halvex-*.whl
	@ls $(WHEELHOUSE)/halvex-*.whl

# Installs that wheel (not a source build) into a fresh virtual environment
# and proves it stands alone (scripts/check_wheel.py): auditwheel finds no
# library outside the policy but those of the declared OpenUSD packages,
# every library of the installed module resolves inside the environment or
# to the policy's system set, and, with the build machine's copies of the
# bundled libraries hidden in a mount namespace, the module imports outside
# the checkout, steps a world, renders a red frame with its bundled assets
# without a display (the system's libEGL and Mesa, like its libGL)
# and writes and reopens a USD file (scripts/wheel_smoke.py).
WHEEL_VENV ?= build/wheel-venv
wheel-check: wheel
	rm -rf $(WHEEL_VENV) && .venv/bin/python -m venv $(WHEEL_VENV)
	$(WHEEL_VENV)/bin/python -m pip install -q --disable-pip-version-check $(WHEELHOUSE)/halvex-*.whl
	env -u LD_LIBRARY_PATH -u HALVEX_ASSETS_ROOT -u DISPLAY -u WAYLAND_DISPLAY LP_NUM_THREADS=2 $(WHEEL_TOOLS_VENV)/bin/python scripts/check_wheel.py \
	  --venv $(WHEEL_VENV) --raw-wheel $(WHEELHOUSE)-raw/halvex-*.whl --wheel $(WHEELHOUSE)/halvex-*.whl \
	  --auditwheel $(WHEEL_TOOLS_VENV)/bin/auditwheel --smoke scripts/wheel_smoke.py

# Regenerates the checked-in stub package python/stubs/_halvex-stubs from the
# built module (a test fails while they differ).
stubs: build
	bash scripts/generate_stubs.sh

# CI's stub check: regenerates the stubs in the checkout and fails when git
# sees them differ from the committed ones (changed, removed or new files),
# then runs mypy on the stubs, the guides' Python blocks and the Python
# examples (scripts/check_types.py).
stubs-check: stubs
	git diff --exit-code --stat -- python/stubs
	@test -z "$$(git ls-files --others --exclude-standard -- python/stubs)" || \
	  { echo "stubs-check: files the module gives that are not committed:"; \
	    git ls-files --others --exclude-standard -- python/stubs; exit 1; }
	.venv/bin/python scripts/check_types.py

asan: setup
	$(call configure_dir,build/asan,-DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=address)
	cmake --build build/asan -j $(JOBS)
	ctest --test-dir build/asan --output-on-failure -j $(JOBS)

# OpenUSD's TBB workers are not instrumented: TSan sees what they allocate
# but not the task joins that hand it to the caller, and reports our reads of
# it (a composed prim index, say) as races. One Work thread runs OpenUSD's
# tasks on the calling thread, where every access is ordered. Its banner
# announcing the override is turned off: programs whose tests compare their
# whole output would differ by it.
tsan: setup
	$(call configure_dir,build/tsan,-DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=thread)
	cmake --build build/tsan -j $(JOBS)
	PXR_WORK_THREAD_LIMIT=1 TF_ENV_SETTING_ALERTS_ENABLED=0 ctest --test-dir build/tsan --output-on-failure -j $(JOBS)

# libFuzzer builds of the importer fuzz targets (clang, ASan+UBSan) in
# build/fuzz; `make fuzz-run` then runs one of them (below).
fuzz: setup
	CXX=clang++ $(call configure_dir,build/fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVEX_SANITIZE=address -DHALVEX_FUZZ=ON -DHALVEX_BUILD_BENCHMARKS=OFF)
	cmake --build build/fuzz -j $(JOBS) --target $$(cmake --build build/fuzz --target help | sed -n 's/^\(hx_\(asset\|scene\)_[a-z_]*_fuzz\):.*/\1/p' | tr '\n' ' ')

# Runs one fuzz target built by `make fuzz` on one worker for FUZZ_TIME
# seconds. Every input has a time limit (FUZZ_INPUT_TIMEOUT seconds), so a
# slow input is a finding like a crash, and memory is capped. The corpus grows
# in build/fuzz/corpus/<target>, seeded from tests/asset/fuzz_seeds/<format>
# (with tests/asset/fuzz_dicts/<format>.dict when there is one); findings land
# in build/fuzz/findings/<target>/. Inputs are capped at FUZZ_MAX_LEN bytes,
# by default room for the largest seeds of the format (a binary FBX cut short
# loses its node offsets and footer, so the reader would see no valid file).
# Targets: urdf_parser, mjcf_loader, bvh_loader, fbx_loader,
# heightmap_loader, obj_loader, mtl_loader, stl_loader, usd_layer (seeds in
# tests/scene/fuzz_seeds/usd: a format byte, 0 usda / 1 usdc, then the layer;
# the usdc seeds are those the USD oracle fixtures write in a test run's
# build/*/tests/scene/usd/fixtures/seeds).
#   make fuzz && make fuzz-run FUZZ_TARGET=bvh_loader FUZZ_TIME=600
# FUZZ_ARGS passes more libFuzzer flags, e.g. "-detect_leaks=0" (OpenUSD's
# caches grow per input, and the leak scan after each such input slows the
# usd_layer target twentyfold) or "-jobs=60 -workers=6" for a parallel hunt.
FUZZ_TARGET        ?= urdf_parser
FUZZ_ARGS          ?=
FUZZ_TIME          ?= 600
FUZZ_INPUT_TIMEOUT ?= 10
fuzz_format = $(firstword $(subst _, ,$(FUZZ_TARGET)))
FUZZ_MAX_LEN       ?= $(if $(filter fbx,$(fuzz_format)),16384,$(if $(filter obj mjcf,$(fuzz_format)),8192,4096))
fuzz_binary = $(firstword $(wildcard build/fuzz/tests/asset/hx_asset_$(FUZZ_TARGET)_fuzz build/fuzz/tests/scene/hx_scene_$(FUZZ_TARGET)_fuzz))
fuzz-run:
	@test -n "$(fuzz_binary)" || { echo "run make fuzz first (unknown target $(FUZZ_TARGET)?)"; exit 1; }
	mkdir -p build/fuzz/corpus/$(FUZZ_TARGET) build/fuzz/findings/$(FUZZ_TARGET)
	$(fuzz_binary) -timeout=$(FUZZ_INPUT_TIMEOUT) -rss_limit_mb=2048 \
	  -max_len=$(FUZZ_MAX_LEN) -max_total_time=$(FUZZ_TIME) -print_final_stats=1 \
	  -artifact_prefix=build/fuzz/findings/$(FUZZ_TARGET)/ $(FUZZ_ARGS) \
	  $(addprefix -dict=,$(wildcard tests/asset/fuzz_dicts/$(fuzz_format).dict)) \
	  build/fuzz/corpus/$(FUZZ_TARGET) $(wildcard tests/*/fuzz_seeds/$(fuzz_format)) \
	  $(if $(filter usd,$(fuzz_format)),$(wildcard build/*/tests/scene/usd/fixtures/seeds))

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

# The physics world against SAPIEN (PhysX 5, CPU) and MuJoCo on the same
# scenes, interleaved in one run (benchmarks/bench_peers.py), the robot scenes
# also with the engine at SAPIEN's solver iteration count, and the pile's
# scaling with PhysicsConfig's thread count. The peers live in a
# benchmark-only virtual environment; the engine never links them.
PEERS_VENV ?= build/bench-peers-venv
PEERS_PACKAGES := sapien==3.0.3 mujoco==4.0.1 pin==4.1.0 pybullet==3.2.7
BENCH_PEERS_ARGS ?= --threads 1,2,4,$(shell nproc)
# Another build's benchmarks/physics_peer_scenes, timed next to this one (before/after).
BENCH_PEERS_BASELINE ?=
bench-peers: build peers-venv
	$(PEERS_VENV)/bin/python benchmarks/bench_peers.py --ours $(BUILD_DIR)/benchmarks/physics_peer_scenes $(BENCH_PEERS_ARGS) \
	  $(if $(BENCH_PEERS_BASELINE),--baseline $(BENCH_PEERS_BASELINE))
	$(PEERS_VENV)/bin/python benchmarks/bench_dynamics_peers.py --ours $(BUILD_DIR)/benchmarks/bench_physics_gpu_dynamics

# The peers' benchmark-only virtual environment.
peers-venv: setup
	@[ -x $(PEERS_VENV)/bin/python ] || .venv/bin/python -m venv $(PEERS_VENV)
	@[ "$$(cat $(PEERS_VENV)/.packages 2>/dev/null)" = "$(PEERS_PACKAGES)" ] || \
	  { $(PEERS_VENV)/bin/python -m pip install -q --disable-pip-version-check $(PEERS_PACKAGES) && \
	    echo "$(PEERS_PACKAGES)" > $(PEERS_VENV)/.packages; }

# The robot-learning load (1 024 solo12 stepped from Python through the
# batched host arrays, 1/200 s) against MuJoCo's Python loop and rollout and
# SAPIEN, interleaved in one run (benchmarks/bench_learning_peers.py); the
# peers from the same benchmark-only environment, the engine from .venv.
# Then the contact-rich loads (benchmarks/bench_contact_peers.py): 64 and
# 1 024 walkers under random torques at 2 and 10 ms, and 50 objects dropped
# into a tray, against MuJoCo's loop, rollout and mj_step, each engine pinned
# to its own cores.
BENCH_LEARNING_ARGS ?=
BENCH_CONTACT_ARGS ?=
bench-learning: build peers-venv
	$(PEERS_VENV)/bin/python benchmarks/bench_learning_peers.py --halvex-python .venv/bin/python $(BENCH_LEARNING_ARGS)
	$(PEERS_VENV)/bin/python benchmarks/bench_contact_peers.py --halvex-python .venv/bin/python $(BENCH_CONTACT_ARGS)

clean:
	rm -rf build

# The USD path (open, traverse, loadMesh of a 1M-triangle .usdc; deep
# nesting, many meshes and a long chain through the importers and the
# backend) against usd-core's Python in one run; the files and the peer run
# in .venv-usd-oracle.
bench-usd: build
	.venv/bin/python benchmarks/bench_usd.py --ours $(BUILD_DIR)/benchmarks/usd_mesh_timing \
	  --traversal $(BUILD_DIR)/benchmarks/usd_traversal_timing \
	  --oracle .venv-usd-oracle/bin/python --work build/bench-usd
