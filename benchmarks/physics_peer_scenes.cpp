// The engine's side of the peer comparison (benchmarks/bench_peers.py runs
// it next to SAPIEN and MuJoCo on the same scenes): one scene per run, one
// line of JSON on standard output.
//
//   physics_peer_scenes pile [--steps N] [--threads T] [--reports]
//       1 000 boxes and spheres (half size 0.25 m, 500 kg/m³) in a 10 × 10
//       grid of columns on the ground.
//   physics_peer_scenes robots URDF --count N --kp KP --kd KD --z Z
//                     [--targets name=q,...] [--steps N] [--threads T] [--iterations I] [--dt S] [--reports]
//       N free-base copies of a URDF robot 1.5 m apart (each in a collision
//       group of its own: they touch the ground, not each other), base at height Z,
//       every DOF driven by a PD drive towards its target (0 unless named),
//       started at the targets; sleeping off. The free-base preset's solver
//       iteration count unless --iterations sets another (a peer's, to
//       compare per iteration). Steps of S seconds (1/60 unless --dt).
//   physics_peer_scenes overlap URDF --count N --kp KP --kd KD --z Z [--targets ...]
//       The same robots all built at one spot (x = y = 0): the time of the
//       first step, which resolves every robot-robot penetration at once.
//   physics_peer_scenes buried URDF --kp KP --kd KD --z Z --depth D --rate HZ [--targets ...]
//       One robot settled on the ground at 1/HZ s steps (its rest height
//       found), then started again D metres lower, feet in the ground: the
//       highest its base rises over the next second.
//
// Z-up, 1/60 s steps, friction 1, restitution 0, the ground plane. Only
// the stepping loop is timed. The outcome: how many bodies have come to rest
// (speed below 0.05 m/s), or how many robots stand (base above half its
// start height, tilted less than 45°) with the contact points of their last
// step (the world's statistics). Contact reports are off unless --reports
// turns them on (the world's default), to time their collection.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "asset/urdf/urdf_loader.h"
#include "physics/articulation.h"
#include "physics/physics.h"

namespace {

struct Options {
  std::string scene;
  std::string urdf;
  int steps = 600;
  int threads = 1;
  int count = 1;
  int iterations = 0;  // 0: the free-base preset's count
  bool reports = false;
  float kp = 0.0f, kd = 0.0f, z = 1.0f;
  float depth = 0.036f, rate = 500.0f;
  float dt = 1.0f / 60.0f;  // s, the robots scene's step
  std::map<std::string, float> targets;
};

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "physics_peer_scenes: " << why
            << "\nusage: physics_peer_scenes pile [--steps N] [--threads T] [--reports]\n"
               "       physics_peer_scenes robots URDF --count N --kp KP --kd KD --z Z [--targets name=q,...] "
               "[--steps N] [--threads T] [--iterations I] [--dt S] [--reports]\n"
               "       physics_peer_scenes overlap URDF --count N --kp KP --kd KD --z Z [--targets ...] [--threads T]\n"
               "       physics_peer_scenes buried URDF --kp KP --kd KD --z Z [--depth D] [--rate HZ] [--targets ...]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  if (argc < 2) usage("no scene");
  o.scene = argv[1];
  int i = 2;
  if (o.scene == "robots" || o.scene == "overlap" || o.scene == "buried") {
    if (argc < 3) usage(o.scene + " needs a URDF");
    o.urdf = argv[i++];
  } else if (o.scene != "pile") {
    usage("unknown scene " + o.scene);
  }
  for (; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--reports") {
      o.reports = true;
      continue;
    }
    if (i + 1 >= argc) usage(flag + " needs a value");
    const std::string value = argv[++i];
    try {
      if (flag == "--steps") o.steps = std::stoi(value);
      else if (flag == "--threads") o.threads = std::stoi(value);
      else if (flag == "--count") o.count = std::stoi(value);
      else if (flag == "--iterations") o.iterations = std::stoi(value);
      else if (flag == "--kp") o.kp = std::stof(value);
      else if (flag == "--kd") o.kd = std::stof(value);
      else if (flag == "--z") o.z = std::stof(value);
      else if (flag == "--depth") o.depth = std::stof(value);
      else if (flag == "--rate") o.rate = std::stof(value);
      else if (flag == "--dt") o.dt = std::stof(value);
      else if (flag == "--targets") {
        std::stringstream list(value);
        std::string item;
        while (std::getline(list, item, ',')) {
          const size_t eq = item.find('=');
          if (eq == std::string::npos) usage("target without '=': " + item);
          o.targets[item.substr(0, eq)] = std::stof(item.substr(eq + 1));
        }
      } else usage("unknown option " + flag);
    } catch (const std::logic_error&) {
      usage("bad value for " + flag + ": " + value);
    }
  }
  if (o.steps <= 0 || o.threads <= 0 || o.count <= 0 || o.iterations < 0 || !(o.rate > 0.0f) || !(o.dt > 0.0f))
    usage("steps, threads, count, rate and dt must be positive, iterations not negative");
  return o;
}

std::unique_ptr<HX::PhysicsWorld> makeWorld(int threads, bool reports, float dt = 1.0f / 60.0f) {
  // The world announces itself on standard output; keep that line out of the JSON.
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  HX::PhysicsConfig config = HX::PhysicsConfig::zUp();
  config.cpu_dispatcher_threads = static_cast<uint32_t>(threads);
  config.enable_contact_reports = reports;  // off unless asked: the peers collect none either
  config.dt = dt;
  auto world = std::make_unique<HX::PhysicsWorld>(config);
  std::cout.rdbuf(old);
  world->addDefaultGround();
  return world;
}

template <typename Step>
double stepsPerSecond(int steps, Step&& step) {
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < steps; ++s) step();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return steps / elapsed.count();
}

void runPile(const Options& o) {
  auto world = makeWorld(o.threads, o.reports);
  std::vector<HX::RigidDynamic> bodies;
  const glm::quat identity(1, 0, 0, 0);
  constexpr int kSide = 10, kLayers = 10;
  constexpr float kHalf = 0.25f, kSpacing = 0.6f, kDensity = 500.0f;
  for (int l = 0; l < kLayers; ++l)
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j) {
        const glm::vec3 at((i - kSide / 2) * kSpacing + (l % 2) * 0.1f, (j - kSide / 2) * kSpacing,
                           0.5f + l * kSpacing);
        bodies.push_back((i + j + l) % 2 == 0 ? world->createDynamicBox(glm::vec3(kHalf), at, identity, kDensity)
                                              : world->createDynamicSphere(kHalf, at, identity, kDensity));
      }
  const double rate = stepsPerSecond(o.steps, [&] { world->step(); });
  int resting = 0, asleep = 0;
  for (const HX::RigidDynamic& b : bodies) {
    resting += glm::length(b.getLinearVelocity()) < 0.05f;
    asleep += b.isSleeping();
  }
  std::printf("{\"engine\": \"halvex\", \"scene\": \"pile\", \"threads\": %d, \"steps_per_s\": %.2f, "
              "\"settled\": %d, \"of\": %zu, \"asleep\": %d}\n",
              o.threads, rate, resting, bodies.size(), asleep);
}

HX::ArticulationConfig robotConfig(const Options& o) {
  HX::ArticulationConfig config = HX::ArticulationConfig::freeBase();
  config.sleep_threshold = 0.0f;  // robots at work, not asleep (as in the peers' runs)
  // The world solves with the largest count of its articulations and at
  // least Bullet's default of 10.
  if (o.iterations > 0) config.solver_position_iteration_count = o.iterations;
  return config;
}

// `count` driven copies of the options' robot, copy r with its base at
// place(r) and at its targets; with `apart`, each in a collision group of its
// own, so that robots touch the ground and not each other.
template <typename Place>
std::vector<HX::Articulation> buildRobots(HX::PhysicsWorld& world, const Options& o, int count, Place&& place,
                                          bool apart = false) {
  const HX::Asset::ArticulationDesc desc =
      HX::Asset::URDFLoader::parseIntoData(o.urdf, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD)
          .articulation;
  const HX::ArticulationConfig config = robotConfig(o);
  const auto templ = HX::ArticulationTemplate::create(desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                                      desc.inertials, config);
  std::vector<HX::Articulation> robots;
  for (int r = 0; r < count; ++r) {
    HX::ArticulationConfig own = config;
    if (apart) own.collision_group = static_cast<uint32_t>(r + 1);
    HX::Articulation a = HX::Articulation::build(world, templ, own);
    const int n = a.numDofs();
    std::vector<float> q(n, 0.0f);
    const std::vector<std::string> names = a.getDofNames();
    for (int d = 0; d < n; ++d)
      if (auto it = o.targets.find(names[d]); it != o.targets.end()) q[d] = it->second;
    a.setKPs(std::vector<float>(n, o.kp));
    a.setKDs(std::vector<float>(n, o.kd));
    a.setDofState(q, std::vector<float>(n, 0.0f));
    a.setDriveTargets(q);
    HX::PhysicsPose base;
    base.position = place(r);
    a.resetRoot(base);
    robots.push_back(std::move(a));
  }
  return robots;
}

void runOverlap(const Options& o) {
  auto world = makeWorld(o.threads, o.reports);
  std::vector<HX::Articulation> robots = buildRobots(*world, o, o.count, [&](int) { return glm::vec3(0, 0, o.z); });
  const auto start = std::chrono::steady_clock::now();
  world->step();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("{\"engine\": \"halvex\", \"scene\": \"overlap\", \"threads\": %d, \"first_step_s\": %.4f, "
              "\"contacts\": %u, \"of\": %d}\n",
              o.threads, elapsed.count(), world->getSimulationStatistics().rigidContactCount, o.count);
}

void runBuried(const Options& o) {
  const float dt = 1.0f / o.rate;
  float rest = 0.0f;
  {
    auto world = makeWorld(o.threads, o.reports, dt);
    std::vector<HX::Articulation> robot = buildRobots(*world, o, 1, [&](int) { return glm::vec3(0, 0, o.z); });
    for (int s = 0; s < static_cast<int>(2.0f * o.rate); ++s) world->step();
    rest = robot[0].getRootPositionFlat()[2];
  }
  auto world = makeWorld(o.threads, o.reports, dt);
  std::vector<HX::Articulation> robot =
      buildRobots(*world, o, 1, [&](int) { return glm::vec3(0, 0, rest - o.depth); });
  float peak = 0.0f;
  for (int s = 0; s < static_cast<int>(o.rate); ++s) {
    world->step();
    peak = std::max(peak, robot[0].getRootPositionFlat()[2]);
  }
  std::printf("{\"engine\": \"halvex\", \"scene\": \"buried\", \"threads\": %d, \"rest_height\": %.4f, "
              "\"peak_height\": %.4f, \"depth\": %.4f}\n",
              o.threads, rest, peak, o.depth);
}

void runRobots(const Options& o) {
  auto world = makeWorld(o.threads, o.reports, o.dt);
  std::vector<HX::Articulation> robots = buildRobots(*world, o, o.count, [&](int r) {
    return glm::vec3(1.5f * (r % 32), 1.5f * (r / 32), o.z);  // rows of 32, as the peers
  }, /*apart=*/true);  // as the peers' robots (and the broad phase keeps no pairs of robots built at one spot)
  const double rate = stepsPerSecond(o.steps, [&] { world->step(); });
  int standing = 0;
  double height = 0.0;
  for (const HX::Articulation& a : robots) {
    const std::vector<float> p = a.getRootPositionFlat(), q = a.getRootRotationFlat();
    // z component of the base's up axis: 1 - 2 (x² + y²) of the x, y, z, w quaternion.
    const float up = 1.0f - 2.0f * (q[0] * q[0] + q[1] * q[1]);
    standing += p[2] > 0.5f * o.z && up > std::cos(0.25f * 3.14159265f);
    height += p[2];
  }
  std::printf("{\"engine\": \"halvex\", \"scene\": \"robots\", \"threads\": %d, \"steps_per_s\": %.2f, "
              "\"standing\": %d, \"of\": %d, \"mean_height\": %.4f, \"dofs\": %d, \"iterations\": %d, "
              "\"contacts\": %u}\n",
              o.threads, rate, standing, o.count, height / o.count, robots.empty() ? 0 : robots[0].numDofs(),
              robotConfig(o).solver_position_iteration_count, world->getSimulationStatistics().rigidContactCount);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  try {
    if (o.scene == "pile")
      runPile(o);
    else if (o.scene == "overlap")
      runOverlap(o);
    else if (o.scene == "buried")
      runBuried(o);
    else
      runRobots(o);
  } catch (const std::exception& e) {
    std::cerr << "physics_peer_scenes: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
