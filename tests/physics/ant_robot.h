#pragma once
// An Ant-like quadruped for the reset tests: a 0.25 m sphere torso and four
// legs of three capsules (the first welded to the torso) (radius 0.08 m) on a hip about z and an ankle about
// the horizontal axis across the leg, as Gymnasium's Ant is built, on the
// free-base preset at 1/100 s, driven by joint torques held for 5 steps
// (one environment step). Its trajectory is read in double straight from
// the multibody, so that two runs compare to the bit.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "articulation_test_robots.h"
#include "physics_test_world.h"
#include <gtest/gtest.h>

#include "physics/articulation_sim.h"

namespace HX::Test {

constexpr int kAntSubsteps = 5;
constexpr float kAntDt = 0.01f;

inline PhysicsConfig antWorldConfig(uint32_t threads = 1) {
  PhysicsConfig c = PhysicsConfig::zUp();
  c.dt = kAntDt;
  c.cpu_dispatcher_threads = threads;
  return c;
}

inline Asset::ArticulationDesc antDesc() {
  const auto capsule = [](const Eigen::Vector3f& to) {
    Asset::CollisionGeomDesc g;
    g.type = Asset::CollisionGeomDesc::CAPSULE;
    g.size = Eigen::Vector3f(0.08f, 0, 0);
    g.has_from_to = true;
    g.from_pos = Eigen::Vector3f::Zero();
    g.to_pos = to;
    return g;
  };
  RobotBody torso;
  torso.inertial = pointMass(0.33f, Eigen::Vector3f::Zero(), 8e-3f);
  torso.hasCollision = true;
  Asset::CollisionGeomDesc sphere;
  sphere.type = Asset::CollisionGeomDesc::SPHERE;
  sphere.size = Eigen::Vector3f(0.25f, 0, 0);
  torso.collision = {sphere};
  std::vector<RobotBody> bodies{torso};
  int leg = 0;
  for (const float x : {1.0f, -1.0f})
    for (const float y : {1.0f, -1.0f}) {
      const Eigen::Vector3f out(0.2f * x, 0.2f * y, 0.0f);
      // The leg's first capsule is welded to the torso (a body without
      // joints, as the MJCF gives it).
      RobotBody aux;
      aux.parent = 0;
      aux.inertial = pointMass(0.04f, out / 2, 2e-4f);
      aux.hasCollision = true;
      aux.collision = {capsule(out)};
      bodies.push_back(aux);
      RobotBody hip;
      hip.parent = static_cast<int>(bodies.size()) - 1;
      hip.offset = out;
      hip.joints = {revolute(Eigen::Vector3f::UnitZ(), "hip" + std::to_string(leg))};
      hip.joints[0].lo_limit = -0.52f;
      hip.joints[0].hi_limit = 0.52f;
      hip.inertial = pointMass(0.04f, out / 2, 2e-4f);
      hip.hasCollision = true;
      hip.collision = {capsule(out)};
      RobotBody ankle;
      ankle.parent = static_cast<int>(bodies.size());
      ankle.offset = out;
      ankle.joints = {revolute(Eigen::Vector3f(-y, x, 0).normalized(), "ankle" + std::to_string(leg))};
      // A positive angle turns the foot down.
      ankle.joints[0].lo_limit = 0.3f;
      ankle.joints[0].hi_limit = 1.22f;
      ankle.inertial = pointMass(0.08f, out, 5e-4f);
      ankle.hasCollision = true;
      ankle.collision = {capsule(2.0f * out)};
      bodies.push_back(hip);
      bodies.push_back(ankle);
      ++leg;
    }
  return describe(bodies);
}

// `group`: its collision group (0: none), which keeps robots of different
// groups at one place apart.
inline Articulation buildAnt(PhysicsWorld& world, uint32_t group = 0) {
  ArticulationConfig free = ArticulationConfig::freeBase();
  free.collision_group = group;
  return buildRobot(world, antDesc(), free);
}

// A start state: the root pose and velocities, then DOF positions and
// velocities (logical order).
struct AntStart {
  PhysicsPose root;
  glm::vec3 linear{0.0f}, angular{0.0f};
  std::vector<float> positions, velocities;
};

// 0 falls from 0.75 m at rest, 1 as 0 but tilted, turning and with its legs
// moving, 2 stands on its feet at rest.
inline AntStart antStart(int index, glm::vec3 at = glm::vec3(0.0f)) {
  AntStart s;
  s.positions.assign(8, 0.0f);
  s.velocities.assign(8, 0.0f);
  for (int d = 1; d < 8; d += 2) s.positions[d] = 0.7f;  // DOFs alternate hip, ankle
  s.root = PhysicsPose{at + glm::vec3(0.0f, 0.0f, index == 2 ? 0.445f : 0.75f), kIdentity};
  if (index == 1) {
    s.root.rotation = glm::normalize(glm::quat(0.98f, 0.1f, -0.15f, 0.05f));
    s.linear = glm::vec3(0.3f, -0.2f, 0.5f);
    s.angular = glm::vec3(0.5f, 1.0f, -0.7f);
    for (int d = 0; d < 8; ++d) {
      s.positions[d] += 0.1f * float(d % 3) - 0.1f;
      s.velocities[d] = 0.8f * float((d * 5) % 7) - 2.4f;
    }
  }
  return s;
}

// Where `ant` is now, as its readers give it.
inline AntStart antStartOf(const Articulation& ant) {
  AntStart s;
  const std::vector<float> p = ant.getRootPositionFlat(), q = ant.getRootRotationFlat();
  const std::vector<float> v = ant.getRootLinearVelocityFlat(), w = ant.getRootAngularVelocityFlat();
  s.root = PhysicsPose{glm::vec3(p[0], p[1], p[2]), glm::quat(q[3], q[0], q[1], q[2])};
  s.linear = glm::vec3(v[0], v[1], v[2]);
  s.angular = glm::vec3(w[0], w[1], w[2]);
  s.positions = ant.getDofPositions();
  s.velocities = ant.getDofVelocities();
  return s;
}

inline void resetAnt(Articulation& ant, const AntStart& s, bool root_only = false) {
  if (root_only) {
    ant.resetRoot(s.root);
    return;
  }
  ant.setRootState(s.root, s.linear, s.angular);
  ant.setDofState(s.positions, s.velocities);
}

// Torques (N·m) of environment step `step` from `seed`, in [-1, 1].
inline std::vector<float> antTorques(uint64_t seed, int step) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + uint64_t(step) * 0xD1B54A32D192ED03ull + 1;
  std::vector<float> t(8);
  for (float& v : t) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<float>((state >> 11) * 0x1.0p-53) * 2.0f - 1.0f;
  }
  return t;
}

// Every double of the multibody's state: base pose and velocities, joint
// positions, joint velocities.
inline std::vector<double> antState(const Articulation& ant) {
  const btMultiBody& body = *Detail::ArticulationSim::of(ant)->body;
  std::vector<double> s;
  const btVector3 p = body.getBasePos();
  const btQuaternion q = body.getWorldToBaseRot();
  s.insert(s.end(), {p.x(), p.y(), p.z(), q.x(), q.y(), q.z(), q.w()});
  for (int l = 0; l < body.getNumLinks(); ++l)
    for (int k = 0; k < body.getLink(l).m_posVarCount; ++k) s.push_back(body.getJointPosMultiDof(l)[k]);
  const btScalar* v = body.getVelocityVector();
  s.insert(s.end(), v, v + 6 + body.getNumDofs());
  return s;
}

// Sets, at each call with an environment step, the torques of that step:
// those of `seed` + a, times `scale` (N·m), on ant a of `ants`.
inline auto antTorqueSetter(std::vector<Articulation*> ants, uint64_t seed, float scale) {
  return [ants, seed, scale](int step) {
    for (size_t a = 0; a < ants.size(); ++a) {
      std::vector<float> t = antTorques(seed + a, step);
      for (float& v : t) v *= scale;
      ants[a]->setJointForces(t);
    }
  };
}

using AntTrajectory = std::vector<std::vector<double>>;  // antState after each environment step

// `steps` environment steps of Ants in `world`: before each of its steps
// `torque(step)` sets the joint torques; the state of ant `record` after
// each environment step.
template <typename Torque>
AntTrajectory driveAnts(PhysicsWorld& world, const Articulation& record, int steps, Torque&& torque) {
  AntTrajectory states;
  for (int s = 0; s < steps; ++s) {
    for (int k = 0; k < kAntSubsteps; ++k) {
      torque(s);
      world.step();
    }
    states.push_back(antState(record));
  }
  return states;
}

// Two trajectories equal to the bit; the first difference is reported.
inline void expectSameTrajectory(const AntTrajectory& got, const AntTrajectory& fresh) {
  ASSERT_EQ(got.size(), fresh.size());
  for (size_t s = 0; s < got.size(); ++s) {
    ASSERT_EQ(got[s].size(), fresh[s].size());
    for (size_t i = 0; i < got[s].size(); ++i)
      ASSERT_EQ(std::memcmp(&got[s][i], &fresh[s][i], sizeof(double)), 0)
          << "environment step " << s << ", state element " << i << ": " << got[s][i] << " vs fresh " << fresh[s][i]
          << " (" << got[s][i] - fresh[s][i] << ")";
  }
}

}  // namespace HX::Test
