// A real skeleton tree placed in the native scene: the bind pose must survive
// the Eigen (x, y, z, w) to glm conversion, and world positions compose down
// the joint chain.

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "animation/skeleton_tree.h"
#include "scene/native_scene.h"
#include "scene/scene_backend.h"

namespace HX::Animation {
namespace {

TEST(SkeletonScenePlacement, BindPoseAndComposedWorldPositions) {
  // hip -> knee -> foot, plus a second joint also named "hip" that must get a
  // unique path. Knee is rotated a quarter turn about +Z, a rotation whose
  // swapped-order reading would turn about another axis.
  const float h = std::sqrt(0.5f);
  const SkeletonTree tree({"hip", "knee", "foot", "hip"}, {-1, 0, 1, 0},
                          {Eigen::Vector3f(0, 0, 1), Eigen::Vector3f(1, 0, 0), Eigen::Vector3f(1, 0, 0),
                           Eigen::Vector3f(0, 2, 0)},
                          {Eigen::Quaternionf::Identity(), Eigen::Quaternionf(h, 0, 0, h),
                           Eigen::Quaternionf::Identity(), Eigen::Quaternionf::Identity()},
                          {0, 1, 1, 1});
  Scene::NativeScene scene;
  const std::vector<Scene::Prim*> prims = Scene::defineSkeletonTree(&scene, "/character", tree);
  ASSERT_EQ(prims.size(), 4u);
  for (Scene::Prim* p : prims) ASSERT_NE(p, nullptr);
  EXPECT_NE(prims[0]->getPath(), prims[3]->getPath());

  const glm::quat knee = prims[1]->getLocalRotation();
  EXPECT_NEAR(knee.w, h, 1e-6f);
  EXPECT_NEAR(knee.z, h, 1e-6f);
  EXPECT_NEAR(knee.x, 0.0f, 1e-6f);
  EXPECT_NEAR(knee.y, 0.0f, 1e-6f);

  // foot = hip(0,0,1) + knee offset (1,0,0) + Rz(90°)·(1,0,0) = (1, 1, 1).
  const glm::vec3 foot = prims[2]->getWorldTranslation();
  EXPECT_NEAR(foot.x, 1.0f, 1e-5f);
  EXPECT_NEAR(foot.y, 1.0f, 1e-5f);
  EXPECT_NEAR(foot.z, 1.0f, 1e-5f);
  EXPECT_EQ(scene.getPrimAtPath(prims[2]->getPath()), prims[2]);
}

}  // namespace
}  // namespace HX::Animation
