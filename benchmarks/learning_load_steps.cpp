// The robot-learning loads of bench_learning_peers.py and
// bench_contact_peers.py in C++, for profiles, instruction counts and
// trajectory checks:
//   - N free-base solo12 (corpus URDF) on the ground, one collision group
//     each, PD-held (kp 5, kd 0.1) on the crouch stance + 0.1 rad ·
//     sin(0.05 · step), 1/200 s steps through the batched host arrays
//     (targets written and applied, the world stepped, joint state, link
//     poses and velocities fetched);
//   - `walker`: N walkers of benchmarks/quad_walker.xml under random joint
//     torques (uniform in ±8 N·m, drawn every 5 steps), the free-base preset
//     without damping, dt in ms, the torques applied and the same state
//     fetched every step;
//   - `tray`: 50 objects of 3 cm dropped into an open tray, 1/240 s.
//
//   learning_load_steps <robots> <iterations, 0: the free-base preset> <landing steps> <measured steps> [threads]
//   learning_load_steps walker <robots> <dt ms> <landing steps> <measured steps> [threads]
//   learning_load_steps tray <landing steps> <measured steps>
//   learning_load_steps worlds <K> <robots> <dt ms> <landing steps> <measured steps> <serial|threads|pinned>
//   learning_load_steps paired <K> <robots> <dt ms> <landing steps> <blocks> <block steps>
//
// `worlds` splits the walkers into K independent one-thread worlds of
// robots/K walkers each, in this one process: `serial` steps them one after
// another on the calling thread, every step; `threads` gives each its own
// std::thread (landing and measured steps), free to run on any core of the
// process's mask, as the world's pool threads are; `pinned` fixes thread k
// to the k-th core of the mask. Against one world of the same walkers on K
// threads, this tells what a world's threads lose by what they share from
// what the process's threads lose by sharing the process (its heaps,
// Bullet's globals). The state sum is the worlds' total, the same in every
// mode. `paired` times both comparisons in one run, block by block (one
// world on 1 and on K threads, K worlds on 1 and on K pinned threads), so
// that the two ratios see the same moments of a machine whose other
// processes come and go.
//
// The measured steps run in measuredSteps(), which callgrind can count alone:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measuredSteps*'
//     build/release/benchmarks/learning_load_steps 64 10 60 40   (one command line)
// Prints env-steps/s of the measured steps (their mean, and the median
// step's) and the joint state's sum (17 digits; the tray: its bodies'
// positions and velocities), the same for the same trajectories.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include "asset/mjcf/mjcf_loader.h"
#include "asset/urdf/urdf_loader.h"
#include "physics/articulation.h"
#include "physics_gpu/physics_gpu_system.h"

namespace {

const std::filesystem::path kSolo = std::filesystem::path(HALVEX_SOURCE_DIR) / ".." / "shared" / "corpus" /
                                    "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf";
const std::filesystem::path kWalker = std::filesystem::path(HALVEX_SOURCE_DIR) / "benchmarks" / "quad_walker.xml";

enum class Kind { SOLO12, WALKER, TRAY };

struct Load {
  Kind kind = Kind::SOLO12;
  std::unique_ptr<HX::PhysicsWorld> world;
  std::vector<HX::Articulation> robots;
  std::vector<HX::RigidDynamic> bodies;  // the tray's objects
  std::unique_ptr<HX::PhysicsGpuSystem> gpu;
  std::vector<int> columns;  // each DOF's column of the batched DOF arrays
  std::vector<float> stance;  // per DOF
  std::mt19937 random{2027};  // the walkers' torques
  int step = 0;
};

// Hip flexion ±0.8, knee ∓1.6 (front/hind), abduction 0.
float crouch(const std::string& dof) {
  const bool front = dof.rfind("F", 0) == 0;
  if (dof.find("HFE") != std::string::npos) return front ? 0.8f : -0.8f;
  if (dof.find("KFE") != std::string::npos) return front ? -1.6f : 1.6f;
  return 0.0f;
}

// Writes every robot's DOFs of a batched DOF array through `value(robot, dof)`.
template <typename Value>
void writeDofs(Load& load, const HX::Sim::GpuArrayView& view, Value&& value) {
  float* out = static_cast<float*>(view.data);
  const int64_t stride = view.shape[1];
  for (size_t r = 0; r < load.robots.size(); ++r)
    for (size_t d = 0; d < load.columns.size(); ++d) out[r * stride + load.columns[d]] = value(r, d);
}

void stepLoad(Load& load) {
  if (load.kind == Kind::TRAY) {
    load.world->step();
    return;
  }
  if (load.kind == Kind::SOLO12) {
    const float wave = 0.1f * std::sin(0.05f * static_cast<float>(load.step));
    writeDofs(load, load.gpu->articulationTargetJointPositions(), [&](size_t, size_t d) { return load.stance[d] + wave; });
    load.gpu->applyArticulationTargetJointPositions();
  } else {
    if (load.step % 5 == 0) {
      std::uniform_real_distribution<float> torque(-8.0f, 8.0f);
      writeDofs(load, load.gpu->articulationJointForces(), [&](size_t, size_t) { return torque(load.random); });
    }
    load.gpu->applyArticulationJointForces();
  }
  ++load.step;
  load.world->step();
  load.gpu->fetchArticulationJointPositions();
  load.gpu->fetchArticulationJointVelocities();
  load.gpu->fetchArticulationLinkPose();
  load.gpu->fetchArticulationLinkVel();
}

// Each step's wall time (s) goes to `times`; a step steps every load, one
// after another.
__attribute__((noinline)) void measuredSteps(const std::vector<Load*>& loads, int steps, std::vector<double>& times) {
  for (int s = 0; s < steps; ++s) {
    const auto start = std::chrono::steady_clock::now();
    for (Load* load : loads) stepLoad(*load);
    times[s] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}

std::unique_ptr<HX::PhysicsWorld> makeWorld(float dt, int threads) {
  std::ostringstream quiet;
  std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());  // the world's start-up lines
  HX::PhysicsConfig config = HX::PhysicsConfig::zUp();
  config.dt = dt;
  config.cpu_dispatcher_threads = static_cast<uint32_t>(threads);
  auto world = std::make_unique<HX::PhysicsWorld>(config);
  std::cout.rdbuf(out);
  return world;
}

// solo12 (iterations > 0: their count, else the preset's) or walkers (`dt`
// in s), `robots` of them in rows of 32, 1.5 m apart.
void buildRobots(Load& load, int robots, int iterations, float dt, int threads) {
  const bool walker = load.kind == Kind::WALKER;
  const HX::Asset::ArticulationDesc desc =
      walker ? HX::Asset::MJCFLoader::parseIntoData(kWalker.string(), 1.0f, "DFS",
                                                     HX::Utils::CoordinateSystem::Z_UP_X_FORWARD)
                   .articulation
             : HX::Asset::URDFLoader::parseIntoData(kSolo.string(), 1.0f, "DFS",
                                                    HX::Utils::CoordinateSystem::Z_UP_X_FORWARD)
                   .articulation;
  load.world = makeWorld(dt, threads);
  load.world->addDefaultGround();
  const auto templ = HX::ArticulationTemplate::create(desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                                      desc.inertials, HX::ArticulationConfig::freeBase());
  for (int r = 0; r < robots; ++r) {
    HX::ArticulationConfig c = HX::ArticulationConfig::freeBase();
    c.collision_group = static_cast<uint32_t>(r + 1);
    c.sleep_threshold = 0.0f;
    if (iterations > 0) c.solver_position_iteration_count = iterations;
    if (walker) c.root_linear_damping = c.root_angular_damping = c.link_linear_damping = c.link_angular_damping = 0.0f;
    HX::Articulation a = HX::Articulation::build(*load.world, templ, c);
    const int dofs = a.numDofs();
    a.setKPs(std::vector<float>(dofs, walker ? 0.0f : 5.0f));
    a.setKDs(std::vector<float>(dofs, walker ? 0.0f : 0.1f));
    a.setEffortLimits(std::vector<float>(dofs, 1e6f));
    std::vector<float> stance;
    for (const std::string& name : a.getDofNames()) stance.push_back(walker ? 0.0f : crouch(name));
    a.setDofState(stance, std::vector<float>(dofs, 0.0f));
    HX::PhysicsPose pose;
    pose.position = glm::vec3(1.5f * (r % 32), 1.5f * (r / 32), walker ? 0.39f : 0.25f);
    a.resetRoot(pose);
    if (r == 0) {
      load.columns = a.getDofGpuIndices();
      load.stance = stance;
    }
    load.robots.push_back(std::move(a));
  }
  load.gpu = std::make_unique<HX::PhysicsGpuSystem>(load.world.get(), HX::GpuPhysicsConfig{-1, 0, 0});
  load.gpu->init();
}

// The tray of bench_contact_peers.py: a floor with its top at z 0 and four
// walls (inner half width 0.16 m, 8 cm high), 17 boxes, 17 spheres and 16
// cylinders of 3 cm dropped from a 5 x 5 grid of two layers, 1/240 s.
void buildTray(Load& load) {
  constexpr float kHalf = 0.015f, kInner = 0.16f, kThick = 0.005f, kHigh = 0.04f, kPitch = 0.05f;
  load.world = makeWorld(1.0f / 240.0f, 1);
  const glm::quat identity(1, 0, 0, 0);
  const float w = kInner + 2 * kThick;
  const glm::vec3 walls[5][2] = {{{w, w, kThick}, {0, 0, -kThick}},
                                 {{kThick, w, kHigh}, {kInner + kThick, 0, kHigh}},
                                 {{kThick, w, kHigh}, {-kInner - kThick, 0, kHigh}},
                                 {{w, kThick, kHigh}, {0, kInner + kThick, kHigh}},
                                 {{w, kThick, kHigh}, {0, -kInner - kThick, kHigh}}};
  for (const auto& wall : walls) load.world->createStaticBox(wall[0], wall[1], identity, true);
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "learning_load_steps_cylinder.xml";
  std::ofstream(file) << "<mujoco><worldbody><body><freejoint/><geom type=\"cylinder\" size=\"" << kHalf << " "
                      << kHalf << "\"/></body></worldbody></mujoco>\n";
  const HX::Asset::ArticulationDesc cylinder =
      HX::Asset::MJCFLoader::parseIntoData(file.string(), 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD)
          .articulation;
  std::filesystem::remove(file);
  for (int l = 0, k = 0; l < 2; ++l)
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i, ++k) {
        const glm::vec3 at((i - 2) * kPitch + (l % 2) * 0.01f, (j - 2) * kPitch, 0.06f + l * kPitch);
        load.bodies.push_back(k % 3 == 0   ? load.world->createDynamicBox(glm::vec3(kHalf), at, identity, 1000.0f)
                              : k % 3 == 1 ? load.world->createDynamicSphere(kHalf, at, identity, 1000.0f)
                                           : load.world->createDynamicRigid(cylinder, at, identity, 1000.0f, 0, 0.02f,
                                                                            0.0f));
      }
}

double stateSum(const Load& load) {
  double sum = 0;
  if (load.kind == Kind::TRAY) {
    for (const HX::RigidDynamic& b : load.bodies) {
      const glm::vec3 p = b.getGlobalPose().position, v = b.getLinearVelocity(), w = b.getAngularVelocity();
      for (int i = 0; i < 3; ++i) sum += std::abs(p[i]) + std::abs(v[i]) + std::abs(w[i]);
    }
    return sum;
  }
  for (const HX::Sim::GpuArrayView* view : {&load.gpu->articulationJointPositions(), &load.gpu->articulationJointVelocities()})
    for (int64_t i = 0; i < view->shape[0] * view->shape[1]; ++i) sum += std::abs(static_cast<const float*>(view->data)[i]);
  return sum;
}

// The median of step times (s): on a machine whose cores other processes
// take now and then, a steadier figure of the engine's own speed than the
// mean.
double medianOf(std::vector<double> times) {
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

// The calling thread's CPU time (s).
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The cores of the process's affinity mask, in order (empty where unknown).
std::vector<int> allowedCores() {
  std::vector<int> cores;
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cores.push_back(c);
#endif
  return cores;
}

// Pins the calling thread to `cores`.
void pinTo(const std::vector<int>& cores) {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
#else
  (void)cores;
#endif
}

// Whether the walker's model is there (else says so).
bool walkerFound() {
  if (std::filesystem::exists(kWalker)) return true;
  std::fprintf(stderr, "learning_load_steps: %s not found\n", kWalker.string().c_str());
  return false;
}

// `k` one-thread worlds of `robots` walkers each, built one after another.
std::vector<std::unique_ptr<Load>> walkerWorlds(int k, int robots, float dt) {
  std::vector<std::unique_ptr<Load>> loads;
  for (int w = 0; w < k; ++w) {
    loads.push_back(std::make_unique<Load>());
    loads.back()->kind = Kind::WALKER;
    buildRobots(*loads.back(), robots, 0, dt, 1);
  }
  return loads;
}

// learning_load_steps worlds <K> <robots> <dt ms> <landing steps> <measured steps> <serial|threads|pinned>
int runWorlds(int argc, char** argv) {
  const std::string mode = argc > 7 ? argv[7] : "";
  const int k = argc > 2 ? std::atoi(argv[2]) : 0, robots = argc > 3 ? std::atoi(argv[3]) : 0;
  if (k < 1 || robots < k || robots % k != 0 || (mode != "serial" && mode != "threads" && mode != "pinned")) {
    std::fprintf(stderr,
                 "usage: %s worlds <K> <robots, a multiple of K> <dt ms> <landing steps> <measured steps> "
                 "<serial|threads|pinned>\n",
                 argv[0]);
    return 2;
  }
  if (!walkerFound()) return 1;
  const std::vector<int> cores = allowedCores();
  if (mode == "pinned" && cores.size() < static_cast<size_t>(k)) {
    std::fprintf(stderr, "learning_load_steps: %d worlds pinned on %zu cores\n", k, cores.size());
    return 2;
  }
  const float dt = static_cast<float>(std::atof(argv[4]) / 1000.0);
  const int landing = std::atoi(argv[5]), steps = std::max(std::atoi(argv[6]), 1);
  // Built one after another on this thread in every mode, so that the
  // worlds' objects lie alike in memory whichever mode steps them.
  const std::vector<std::unique_ptr<Load>> loads = walkerWorlds(k, robots / k, dt);
  // Each world's measured steps' times, per world (one list in `serial`).
  std::vector<std::vector<double>> times(k, std::vector<double>(steps));
  // The CPU time of each world's thread over its measured steps (s): what
  // it costs beside what the wall clock says, which also counts the time
  // other processes take the core.
  std::vector<double> cpu_seconds(k);
  double seconds = 0;
  if (mode == "serial") {
    std::vector<Load*> all;
    for (auto& load : loads) all.push_back(load.get());
    for (int s = 0; s < landing; ++s)
      for (Load* load : all) stepLoad(*load);
    const auto start = std::chrono::steady_clock::now();
    const double cpu = threadSeconds();
    measuredSteps(all, steps, times[0]);
    cpu_seconds[0] = threadSeconds() - cpu;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } else {
    std::atomic<int> landed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < k; ++w)
      threads.emplace_back([&, w] {
        if (mode == "pinned") pinTo({cores[w]});
        for (int s = 0; s < landing; ++s) stepLoad(*loads[w]);
        landed.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        const double cpu = threadSeconds();
        measuredSteps({loads[w].get()}, steps, times[w]);
        cpu_seconds[w] = threadSeconds() - cpu;
      });
    while (landed.load() != k) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go.store(true);
    for (std::thread& t : threads) t.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double sum = 0;
  for (const auto& load : loads) sum += stateSum(*load);
  // A world's own step, its median over the measured steps (µs): in
  // `serial`, the K worlds' step together.
  std::printf("%d worlds of %d robots, %s, %d steps: %.0f env-steps/s, median step (us)", k, robots / k, mode.c_str(),
              steps, robots * steps / seconds);
  const int lists = mode == "serial" ? 1 : k;
  for (int w = 0; w < lists; ++w) std::printf(" %.0f", 1e6 * medianOf(times[w]));
  std::printf(", CPU time a step (us)");
  for (int w = 0; w < lists; ++w) std::printf(" %.0f", 1e6 * cpu_seconds[w] / steps);
  std::printf(", state sum %.17g\n", sum);
  return 0;
}

// Seconds `step()` takes.
template <typename Step>
double secondsOf(Step&& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// learning_load_steps paired <K> <robots> <dt ms> <landing steps> <blocks> <block steps>
int runPaired(int argc, char** argv) {
  const int k = argc > 2 ? std::atoi(argv[2]) : 0, robots = argc > 3 ? std::atoi(argv[3]) : 0;
  const int blocks = argc > 6 ? std::atoi(argv[6]) : 0, block = argc > 7 ? std::atoi(argv[7]) : 0;
  const std::vector<int> cores = allowedCores();
  if (k < 2 || robots % k != 0 || robots < k || blocks < 1 || block < 1 || cores.size() < static_cast<size_t>(k)) {
    std::fprintf(stderr,
                 "usage: %s paired <K, at most the process's cores> <robots, a multiple of K> <dt ms> <landing steps> "
                 "<blocks> <block steps>\n",
                 argv[0]);
    return 2;
  }
  if (!walkerFound()) return 1;
  const float dt = static_cast<float>(std::atof(argv[4]) / 1000.0);
  const int landing = std::atoi(argv[5]);
  // One world of all the walkers on one thread and on K; K worlds of
  // robots/K walkers twice, one set stepped one world after another on one
  // thread, the other on K pinned threads, one world each.
  Load one, many;
  one.kind = many.kind = Kind::WALKER;
  buildRobots(one, robots, 0, dt, 1);
  buildRobots(many, robots, 0, dt, k);
  const std::vector<std::unique_ptr<Load>> serial = walkerWorlds(k, robots / k, dt),
                                           parallel = walkerWorlds(k, robots / k, dt);
  const auto stepSerial = [&](int steps) {
    for (int s = 0; s < steps; ++s)
      for (auto& load : serial) stepLoad(*load);
  };
  const auto stepParallel = [&](int steps) {
    std::vector<std::thread> threads;
    for (int w = 0; w < k; ++w)
      threads.emplace_back([&, w] {
        pinTo({cores[w]});
        for (int s = 0; s < steps; ++s) stepLoad(*parallel[w]);
      });
    for (std::thread& t : threads) t.join();
  };
  const std::vector<int> first_core{cores[0]};
  for (int s = 0; s < landing; ++s) {
    stepLoad(one);
    stepLoad(many);
  }
  stepSerial(landing);
  stepParallel(landing);
  // Each block times the four one after another, the one-thread runs on the
  // first core, so that what other processes take of the cores weighs on
  // the block's two ratios alike.
  std::vector<double> world_ratio, worlds_ratio;
  double t_one = 0, t_many = 0, t_serial = 0, t_parallel = 0;
  for (int b = 0; b < blocks; ++b) {
    pinTo(first_core);
    const double a = secondsOf([&] { for (int s = 0; s < block; ++s) stepLoad(one); });
    const double c = secondsOf([&] { stepSerial(block); });
    pinTo(cores);
    const double m = secondsOf([&] { for (int s = 0; s < block; ++s) stepLoad(many); });
    const double p = secondsOf([&] { stepParallel(block); });
    world_ratio.push_back(a / m);
    worlds_ratio.push_back(c / p);
    t_one += a, t_many += m, t_serial += c, t_parallel += p;
  }
  double sum = 0;
  for (const auto& load : serial) sum += stateSum(*load);
  double parallel_sum = 0;
  for (const auto& load : parallel) parallel_sum += stateSum(*load);
  const double env_steps = static_cast<double>(robots) * blocks * block;
  std::printf(
      "%d robots, %d x %d steps: one world %.0f env-steps/s on 1 thread, %.0f on %d (x %.2f, median block x %.2f); "
      "%d worlds %.0f on 1 thread, %.0f on %d (x %.2f, median block x %.2f); state sums %.17g %.17g, %.17g %.17g\n",
      robots, blocks, block, env_steps / t_one, env_steps / t_many, k, t_one / t_many, medianOf(world_ratio), k,
      env_steps / t_serial, env_steps / t_parallel, k, t_serial / t_parallel, medianOf(worlds_ratio), stateSum(one),
      stateSum(many), sum, parallel_sum);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "worlds") return runWorlds(argc, argv);
  if (first == "paired") return runPaired(argc, argv);
  Load load;
  load.kind = first == "walker" ? Kind::WALKER : first == "tray" ? Kind::TRAY : Kind::SOLO12;
  const int shift = load.kind == Kind::SOLO12 ? 0 : 1;  // the kind's word
  const int needed = load.kind == Kind::TRAY ? 4 : 5 + shift;
  if (argc < needed) {
    std::fprintf(stderr,
                 "usage: %s <robots> <iterations> <landing steps> <measured steps> [threads]\n"
                 "       %s walker <robots> <dt ms> <landing steps> <measured steps> [threads]\n"
                 "       %s tray <landing steps> <measured steps>\n"
                 "       %s worlds <K> <robots> <dt ms> <landing steps> <measured steps> <serial|threads|pinned>\n",
                 argv[0], argv[0], argv[0], argv[0]);
    return 2;
  }
  const std::filesystem::path& needs = load.kind == Kind::WALKER ? kWalker : kSolo;
  if (load.kind != Kind::TRAY && !std::filesystem::exists(needs)) {
    std::fprintf(stderr, "learning_load_steps: %s not found\n", needs.string().c_str());
    return 1;
  }
  int robots = 1, landing, steps;
  if (load.kind == Kind::TRAY) {
    landing = std::atoi(argv[2]);
    steps = std::atoi(argv[3]);
    buildTray(load);
  } else {
    robots = std::atoi(argv[1 + shift]);
    const double second = std::atof(argv[2 + shift]);  // iterations, or the walkers' dt in ms
    landing = std::atoi(argv[3 + shift]);
    steps = std::atoi(argv[4 + shift]);
    const int threads = argc > 5 + shift ? std::atoi(argv[5 + shift]) : 1;
    if (load.kind == Kind::WALKER)
      buildRobots(load, robots, 0, static_cast<float>(second / 1000.0), threads);
    else
      buildRobots(load, robots, static_cast<int>(second), 1.0f / 200.0f, threads);
  }

  for (int s = 0; s < landing; ++s) stepLoad(load);
  std::vector<double> times(static_cast<size_t>(std::max(steps, 1)));
  const auto start = std::chrono::steady_clock::now();
  measuredSteps({&load}, steps, times);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double median = medianOf(std::move(times));
  int asleep = 0;
  for (const HX::RigidDynamic& b : load.bodies) asleep += b.isSleeping();
  std::printf("%d robots, %d steps: %.0f env-steps/s (median step %.0f), state sum %.17g", robots, steps,
              robots * steps / seconds, robots / median, stateSum(load));
  if (load.kind == Kind::TRAY) std::printf(", %d of %zu objects asleep", asleep, load.bodies.size());
  std::printf("\n");
  return 0;
}
