// The world's worker threads: islands stepped in parallel, and a large
// island solved by all of them together, give the very trajectories of one
// thread, and results and contacts arrive on the calling thread after
// step() as before; the broad phase, whose moved leaves are refitted and
// queried on them, loses no pair, its tree's volumes hold what lies below
// them, and its tree stays shallow; the islands they find are the
// connected sets, and steps that keep the last step's islands give the
// trajectories of steps that find them again.

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics/detail/bullet_world.h"
#include "physics_test_world.h"
#include "solo12_robot.h"

namespace HX {
namespace {

// A scene stepped at some thread count.
struct Scene {
  HX::Test::QuietWorld w;
  std::vector<RigidDynamic> bodies;
  std::vector<Articulation> robots;

  explicit Scene(uint32_t threads) : w(config(threads)) { w.world.addDefaultGround(); }

  static PhysicsConfig config(uint32_t threads) {
    PhysicsConfig c = PhysicsConfig::zUp();
    c.cpu_dispatcher_threads = threads;
    return c;
  }

  // Every body position and robot coordinate, flat.
  std::vector<float> state() const {
    std::vector<float> s;
    for (const RigidDynamic& b : bodies) {
      const glm::vec3 p = b.getGlobalPose().position;
      s.insert(s.end(), {p.x, p.y, p.z});
    }
    for (const Articulation& a : robots) {
      for (float v : a.getRootPositionFlat()) s.push_back(v);
      for (float v : a.getDofPositions()) s.push_back(v);
    }
    return s;
  }
};

// A chain of two hinges whose three bodies collide as spheres of 8 cm.
Asset::ArticulationDesc sphereChain() {
  Asset::ArticulationDesc chain = HX::Test::twoHingeChain();
  for (auto& [body, geoms] : chain.collision_geoms) geoms.clear();
  for (int b = 0; b < 3; ++b) {
    Asset::CollisionGeomDesc sphere;
    sphere.type = Asset::CollisionGeomDesc::SPHERE;
    sphere.size = Eigen::Vector3f(0.08f, 0, 0);
    chain.collision_geoms[b] = {sphere};
  }
  return chain;
}

// Columns of boxes and spheres falling into piles (several islands that
// merge and split), and hinged chains dropped among them.
void pilesAndChains(Scene& scene) {
  for (int c = 0; c < 6; ++c)
    for (int l = 0; l < 5; ++l) {
      const glm::vec3 at(0.7f * c + 0.05f * l, 0.03f * l, 0.3f + 0.55f * l);
      scene.bodies.push_back(l % 2 ? scene.w.world.createDynamicBox(glm::vec3(0.25f), at, HX::Test::kIdentity, 500.0f)
                                   : scene.w.world.createDynamicSphere(0.25f, at, HX::Test::kIdentity, 500.0f));
    }
  ArticulationConfig free = ArticulationConfig::freeBase();
  free.sleep_threshold = 0.0f;
  const Asset::ArticulationDesc chain = sphereChain();
  for (int r = 0; r < 3; ++r) {
    scene.robots.push_back(HX::Test::buildRobot(scene.w.world, chain, free));
    scene.robots.back().resetRoot(PhysicsPose{glm::vec3(1.2f * r + 0.35f, 1.0f, 1.0f), HX::Test::kIdentity});
  }
}

// Boxes and spheres packed in columns, `lift` metres up, that collapse into
// one heap: a single island of well over a thousand contact rows.
void heapAt(Scene& scene, float lift) {
  for (int l = 0; l < 6; ++l)
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) {
        const glm::vec3 at(0.52f * i + 0.04f * (l % 2), 0.52f * j + 0.03f * (l % 3), lift + 0.3f + 0.52f * l);
        scene.bodies.push_back((i + j + l) % 2
                                   ? scene.w.world.createDynamicBox(glm::vec3(0.25f), at, HX::Test::kIdentity, 500.0f)
                                   : scene.w.world.createDynamicSphere(0.25f, at, HX::Test::kIdentity, 500.0f));
      }
}

void oneHeap(Scene& scene) { heapAt(scene, 0.0f); }

// The heap on a kinematic slab that half covers the ground under it: the
// solver meets the slab (a body it converts on first sight, not in the
// island) and the ground (the shared fixed body) among the heap's contacts.
void heapOnKinematicSlab(Scene& scene) {
  RigidDynamic slab = scene.w.world.createDynamicBox(glm::vec3(0.7f, 1.4f, 0.1f), glm::vec3(0.3f, 1.0f, 0.1f),
                                                     HX::Test::kIdentity, 500.0f);
  slab.setKinematic(true);
  heapAt(scene, 0.2f);
}

// Quadrupeds whose links are compounds of meshes, dropped on the ground in
// poses that tip them, two of them onto each other: compound pairs with the
// ground that settle, and children that come into and out of contact.
void solo12Drops(Scene& scene) {
  static const Asset::ArticulationDesc solo = HX::Test::solo12(*HX::Test::corpusRoot());
  ArticulationConfig free = ArticulationConfig::freeBase();
  free.sleep_threshold = 0.0f;
  const glm::vec3 starts[] = {{0.0f, 0.0f, 0.3f}, {0.2f, 0.05f, 0.6f}, {1.5f, 0.0f, 0.35f}, {3.0f, 0.0f, 0.25f}};
  for (int r = 0; r < 4; ++r) {
    Articulation a = HX::Test::buildRobot(scene.w.world, solo, free);
    a.setKPs(std::vector<float>(a.numDofs(), 5.0f));
    a.setKDs(std::vector<float>(a.numDofs(), 0.1f));
    a.setDriveTargets(std::vector<float>(a.numDofs(), 0.6f * static_cast<float>(r % 2)));
    const glm::quat tilt = glm::angleAxis(0.3f * static_cast<float>(r), glm::normalize(glm::vec3(1.0f, 1.0f, 0.0f)));
    a.resetRoot(PhysicsPose{starts[r], tilt});
    scene.robots.push_back(std::move(a));
  }
}

// Three lanes of spheres rolling through each other, two of them close
// enough to graze and one between them on a collision course, among boxes:
// broad-phase pairs appear and vanish as the spheres pass, many leaves move
// each step.
void crossingLanes(Scene& scene) {
  const float lanes[] = {0.0f, 0.43f, 0.22f};
  const float speeds[] = {4.0f, -4.0f, 2.5f};
  for (int lane = 0; lane < 3; ++lane)
    for (int i = 0; i < 12; ++i) {
      const glm::vec3 at(0.6f * i + (lane == 1 ? -4.0f : 0.0f), lanes[lane], 0.2f);
      RigidDynamic sphere = scene.w.world.createDynamicSphere(0.2f, at, HX::Test::kIdentity, 500.0f);
      sphere.setLinearVelocity(glm::vec3(speeds[lane], 0.0f, 0.0f));
      scene.bodies.push_back(sphere);
    }
  for (int i = 0; i < 6; ++i)
    scene.bodies.push_back(scene.w.world.createDynamicBox(glm::vec3(0.15f), glm::vec3(1.5f * i + 8.0f, 0.6f, 0.15f),
                                                          HX::Test::kIdentity, 500.0f));
}

// A crowd of small boxes and spheres in a loose block of columns, enough
// for the broad phase to refit moving leaves in place, that collapses into a
// heap: most leaves move a little within their neighbourhood each step,
// some leave it, and pairs appear as the bodies meet.
void crowdCollapsing(Scene& scene) {
  for (int l = 0; l < 6; ++l)
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        const glm::vec3 at(0.26f * i + 0.03f * (l % 2), 0.26f * j + 0.02f * (l % 3), 0.15f + 0.3f * l);
        scene.bodies.push_back((i + j + l) % 2
                                   ? scene.w.world.createDynamicBox(glm::vec3(0.1f), at, HX::Test::kIdentity, 500.0f)
                                   : scene.w.world.createDynamicSphere(0.1f, at, HX::Test::kIdentity, 500.0f));
      }
}

// Hinged chains that topple in a row on the ground, the last one free to
// fall asleep, and a sphere that rolls along the row into them: stretches
// of steps in which nothing that makes the islands changes, between pairs
// that join the sphere to a robot and part again, and a robot falling
// asleep. Between steps (changeBetweenSteps) bodies come and go, and the
// sphere turns kinematic for a while.
void robotsInARow(Scene& scene) {
  ArticulationConfig awake = ArticulationConfig::freeBase();
  awake.sleep_threshold = 0.0f;
  const ArticulationConfig sleepy = ArticulationConfig::freeBase();
  const Asset::ArticulationDesc chain = sphereChain();
  const glm::quat tilt = glm::angleAxis(0.15f, glm::vec3(0.0f, 1.0f, 0.0f));
  for (int r = 0; r < 4; ++r) {
    scene.robots.push_back(HX::Test::buildRobot(scene.w.world, chain, r == 3 ? sleepy : awake));
    scene.robots.back().resetRoot(PhysicsPose{glm::vec3(1.0f + 0.9f * r, 0.0f, 0.7f), tilt});
  }
  RigidDynamic sphere =
      scene.w.world.createDynamicSphere(0.15f, glm::vec3(-1.5f, 0.0f, 0.15f), HX::Test::kIdentity, 500.0f);
  sphere.setLinearVelocity(glm::vec3(5.0f, 0.0f, 0.0f));
  scene.bodies.push_back(sphere);
}

// robotsInARow's changes before step `s`.
void changeBetweenSteps(Scene& scene, int s) {
  switch (s) {
    case 40:  // a body added, dropped onto a robot
      scene.bodies.push_back(
          scene.w.world.createDynamicSphere(0.1f, glm::vec3(2.0f, 0.0f, 0.5f), HX::Test::kIdentity, 500.0f));
      break;
    case 60: scene.bodies.front().setKinematic(true); break;
    case 75: scene.bodies.front().setKinematic(false); break;
    case 90:  // a robot removed, and with it its objects
      scene.robots.front().release();
      scene.robots.erase(scene.robots.begin());
      break;
    case 105:
      scene.bodies.back().release();
      scene.bodies.pop_back();
      break;
    default: break;
  }
}

struct SceneCase {
  const char* name;
  void (*build)(Scene&);
  uint32_t min_contacts;  // the scene moved into contact
  float max_robot_height;  // every robot came down below this (m)
  bool needs_corpus;
  bool keeps_islands = false;  // stretches of it keep the last step's islands
  void (*between_steps)(Scene&, int step) = nullptr;  // changes to it before a step
};
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

// Step `s` of the case's scene, after its changes.
void stepScene(const SceneCase& c, Scene& scene, int s) {
  if (c.between_steps) c.between_steps(scene, s);
  scene.w.world.step();
}

class WorldThreads : public ::testing::TestWithParam<SceneCase> {};

TEST_P(WorldThreads, TrajectoriesDoNotDependOnTheThreadCount) {
  if (GetParam().needs_corpus) {
    HX_REQUIRE_CORPUS(corpus);
  }
  for (uint32_t threads : {2u, 4u}) {
    Scene many(threads);
    Scene reference(1);
    GetParam().build(many);
    GetParam().build(reference);
    for (int s = 0; s < 240; ++s) {
      stepScene(GetParam(), reference, s);
      stepScene(GetParam(), many, s);
      if (s % 20 == 19) {
        ASSERT_EQ(reference.state(), many.state()) << threads << " threads, step " << s;
        ASSERT_EQ(reference.w.world.numContacts(), many.w.world.numContacts()) << threads << " threads, step " << s;
      }
    }
    for (const Articulation& robot : many.robots) EXPECT_LT(robot.getRootPositionFlat()[2], GetParam().max_robot_height);
    EXPECT_GT(many.w.world.numContacts(), GetParam().min_contacts);
  }
}

// The case's scene built on 1 and on 4 threads, check(threads, step,
// world) after each of 120 steps; stops at the first fatal failure.
template <typename Check>
void checkEveryStepOnOneAndFourThreads(const SceneCase& c, Check&& check) {
  for (uint32_t threads : {1u, 4u}) {
    Scene scene(threads);
    c.build(scene);
    btMultiBodyDynamicsWorld& world = scene.w.world.bullet().dynamicsWorld();
    for (int s = 0; s < 120; ++s) {
      stepScene(c, scene, s);
      check(threads, s, world);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Each collision object's island tag and companion id, in the world's
// order: what a step's islands leave on the objects.
std::vector<std::pair<int, int>> islandMarks(PhysicsWorld& world) {
  const btCollisionObjectArray& objects = world.bullet().dynamicsWorld().getCollisionObjectArray();
  std::vector<std::pair<int, int>> marks;
  for (int i = 0; i < objects.size(); ++i) marks.emplace_back(objects[i]->getIslandTag(), objects[i]->getCompanionId());
  return marks;
}

// Steps that keep the last step's islands, nothing that makes them having
// changed, give the trajectories, contacts and objects' island marks of
// steps that find them again, while objects come and go, fall asleep and
// wake, turn kinematic, and pairs join and part them.
TEST_P(WorldThreads, KeptIslandsGiveTheTrajectoriesOfIslandsFoundAgain) {
  if (GetParam().needs_corpus) {
    HX_REQUIRE_CORPUS(corpus);
  }
  for (uint32_t threads : {1u, 4u}) {
    Scene kept(threads), found(threads);
    found.w.world.bullet().islandSolver().setKeepIslands(false);
    GetParam().build(kept);
    GetParam().build(found);
    for (int s = 0; s < 240; ++s) {
      stepScene(GetParam(), kept, s);
      stepScene(GetParam(), found, s);
      ASSERT_EQ(kept.state(), found.state()) << threads << " threads, step " << s;
      ASSERT_EQ(kept.w.world.numContacts(), found.w.world.numContacts()) << threads << " threads, step " << s;
      ASSERT_EQ(islandMarks(kept.w.world), islandMarks(found.w.world)) << threads << " threads, step " << s;
    }
    EXPECT_EQ(found.w.world.bullet().islandSolver().keptSteps(), 0u);
    if (GetParam().keeps_islands) {
      EXPECT_GT(kept.w.world.bullet().islandSolver().keptSteps(), 60u) << threads;
    }
  }
}

// The broad phase's pair cache holds every pair of collision objects whose
// tree leaves overlap (and that the filter lets through) after every step,
// however many workers query the leaves that moved.
TEST_P(WorldThreads, PairCacheHoldsEveryOverlapOfLeaves) {
  if (GetParam().needs_corpus) {
    HX_REQUIRE_CORPUS(corpus);
  }
  checkEveryStepOnOneAndFourThreads(GetParam(), [](uint32_t threads, int s, btMultiBodyDynamicsWorld& world) {
    const btCollisionObjectArray& objects = world.getCollisionObjectArray();
    btOverlappingPairCache* cache = world.getPairCache();
    for (int i = 0; i < objects.size(); ++i)
      for (int j = i + 1; j < objects.size(); ++j) {
        auto* a = static_cast<btDbvtProxy*>(objects[i]->getBroadphaseHandle());
        auto* b = static_cast<btDbvtProxy*>(objects[j]->getBroadphaseHandle());
        if (Intersect(a->leaf->volume, b->leaf->volume) && cache->needsBroadphaseCollision(a, b)) {
          ASSERT_NE(cache->findPair(a, b), nullptr) << threads << " threads, step " << s << ", objects " << i << ", " << j;
        }
      }
  });
}

// Every node of the broad phase's trees holds its children's volumes, and
// every leaf the bounds its object was last handed, after every step: a
// query walks down only into nodes its volume meets, so a node missing a
// part of a child hides the overlaps there.
TEST_P(WorldThreads, TreeVolumesHoldTheirChildrenAndLeavesTheirBounds) {
  if (GetParam().needs_corpus) {
    HX_REQUIRE_CORPUS(corpus);
  }
  checkEveryStepOnOneAndFourThreads(GetParam(), [](uint32_t threads, int s, btMultiBodyDynamicsWorld& world) {
    const auto& broadphase = static_cast<const btDbvtBroadphase&>(*world.getBroadphase());
    for (const btDbvt& tree : broadphase.m_sets) {
      std::vector<const btDbvtNode*> stack;
      if (tree.m_root) stack.push_back(tree.m_root);
      while (!stack.empty()) {
        const btDbvtNode* node = stack.back();
        stack.pop_back();
        if (node->isleaf()) {
          const auto* proxy = static_cast<const btDbvtProxy*>(node->data);
          ASSERT_TRUE(node->volume.Contain(btDbvtVolume::FromMM(proxy->m_aabbMin, proxy->m_aabbMax)))
              << threads << " threads, step " << s << ", proxy " << proxy->m_uniqueId;
          continue;
        }
        for (const btDbvtNode* child : node->childs) {
          ASSERT_EQ(child->parent, node) << threads << " threads, step " << s;
          ASSERT_TRUE(node->volume.Contain(child->volume)) << threads << " threads, step " << s;
          stack.push_back(child);
        }
      }
    }
  });
}

// The island tag every object should have after a step: the smallest index
// among the objects its joins connect (broad-phase pairs whose objects both
// merge islands, a multibody's chain of dynamic colliders), -1 for static
// and kinematic objects. A plain serial union-find.
std::vector<int> connectedSets(btMultiBodyDynamicsWorld& world) {
  const btCollisionObjectArray& objects = world.getCollisionObjectArray();
  std::vector<int> parent(static_cast<size_t>(objects.size()));
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
  const auto find = [&](int x) {
    while (parent[x] != x) x = parent[x];
    return x;
  };
  const auto unite = [&](const btCollisionObject* a, const btCollisionObject* b) {
    const int ra = find(a->getWorldArrayIndex()), rb = find(b->getWorldArrayIndex());
    parent[std::max(ra, rb)] = std::min(ra, rb);
  };
  btOverlappingPairCache* cache = world.getPairCache();
  for (int p = 0; p < cache->getNumOverlappingPairs(); ++p) {
    const btBroadphasePair& pair = cache->getOverlappingPairArray()[p];
    const auto* a = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    const auto* b = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    if (a->mergesSimulationIslands() && b->mergesSimulationIslands()) unite(a, b);
  }
  const auto movable = [](const btCollisionObject* o) { return o && !o->isStaticOrKinematicObject(); };
  for (int m = 0; m < world.getNumMultibodies(); ++m) {
    const btMultiBody& body = *world.getMultiBody(m);
    const btCollisionObject* previous = body.getBaseCollider();
    for (int l = 0; l < body.getNumLinks(); ++l) {
      const btCollisionObject* collider = body.getLink(l).m_collider;
      if (movable(collider) && movable(previous)) unite(previous, collider);
      if (movable(collider)) previous = collider;
    }
  }
  std::vector<int> tags(parent.size());
  for (size_t i = 0; i < tags.size(); ++i) tags[i] = movable(objects[static_cast<int>(i)]) ? find(static_cast<int>(i)) : -1;
  return tags;
}

// The islands are the sets of objects their joins connect, found on the
// workers at any thread count while piles merge and split.
TEST_P(WorldThreads, IslandsAreTheSetsTheirJoinsConnect) {
  if (GetParam().needs_corpus) {
    HX_REQUIRE_CORPUS(corpus);
  }
  checkEveryStepOnOneAndFourThreads(GetParam(), [](uint32_t threads, int s, btMultiBodyDynamicsWorld& world) {
    if (s % 10 != 9) return;
    const std::vector<int> expected = connectedSets(world);
    const btCollisionObjectArray& objects = world.getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i)
      ASSERT_EQ(objects[i]->getIslandTag(), expected[static_cast<size_t>(i)])
          << threads << " threads, step " << s << ", object " << i;
  });
}

// The broad phase's dynamic tree stays shallow (its depth near the
// logarithm of its leaves) when its leaves come one at a time, bodies
// created in a grid or all at one spot and then placed, or all move at
// once, bodies teleported together: every leaf that moves or is queried
// walks the depth.
struct TreeCase {
  const char* name;
  bool placed;    // every body created at one spot, then placed
  bool teleport;  // every body moved 5 m after the scene has settled
};
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class BroadPhaseTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(BroadPhaseTree, StaysShallow) {
  for (uint32_t threads : {1u, 4u}) {
    Scene scene(threads);
    // Created where each will rest, or all at one spot and then placed
    // (as robots are built at their file's pose and then put in place).
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 50; ++j) {
        const glm::vec3 at(0.3f * static_cast<float>(i), 0.3f * static_cast<float>(j), 0.1f);
        const glm::vec3 created = GetParam().placed ? glm::vec3(0.0f, 0.0f, 0.1f) : at;
        scene.bodies.push_back(scene.w.world.createDynamicSphere(0.1f, created, HX::Test::kIdentity, 500.0f));
        scene.bodies.back().setGlobalPose(PhysicsPose{at, HX::Test::kIdentity});
      }
    for (int s = 0; s < 3; ++s) scene.w.world.step();
    if (GetParam().teleport) {
      for (RigidDynamic& b : scene.bodies) {
        PhysicsPose pose = b.getGlobalPose();
        pose.position.x += 5.0f;
        b.setGlobalPose(pose);
      }
      scene.w.world.step();
    }
    const auto& broadphase =
        static_cast<const btDbvtBroadphase&>(*scene.w.world.bullet().dynamicsWorld().getBroadphase());
    const btDbvt& tree = broadphase.m_sets[btDbvtBroadphase::DYNAMIC_SET];
    ASSERT_GE(tree.m_leaves, 2000) << threads << " threads";
    // log2(2000) is 11; built one leaf at a time, these trees reach 50 to 90.
    EXPECT_LE(btDbvt::maxdepth(tree.m_root), 24) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BroadPhaseTree,
                         ::testing::Values(TreeCase{"CreatedInPlace", false, false},
                                           TreeCase{"CreatedAtOneSpotThenPlaced", true, false},
                                           TreeCase{"EveryBodyTeleported", false, true}),
                         [](const ::testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Scenes, WorldThreads,
                         ::testing::Values(SceneCase{"PilesAndChains", pilesAndChains, 30, 0.9f, false, true},
                                           SceneCase{"OneHeap", oneHeap, 400, 0.0f, false},
                                           SceneCase{"HeapOnKinematicSlab", heapOnKinematicSlab, 400, 0.0f, false},
                                           SceneCase{"Solo12Drops", solo12Drops, 8, 0.4f, true, true},
                                           SceneCase{"CrossingLanes", crossingLanes, 30, 0.0f, false},
                                           SceneCase{"CrowdCollapsing", crowdCollapsing, 400, 0.0f, false},
                                           SceneCase{"RobotsInARow", robotsInARow, 8, 0.2f, false, true,
                                                     changeBetweenSteps}),
                         [](const ::testing::TestParamInfo<SceneCase>& info) { return info.param.name; });

}  // namespace
}  // namespace HX
