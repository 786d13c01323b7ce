/*
 * Pins down default member values of the pick result and the external buffer description, and the
 * numbers behind several enumerators, using plain objects with no device or renderer.
 */
#include "render/renderable_types.h"

#include <cmath>

#include <gtest/gtest.h>

namespace HX {
namespace {

TEST(RenderableTypes, NoHitResult) {
  const RayPickResult r;
  EXPECT_FALSE(r.hit);
  EXPECT_EQ(r.handle, 0xFFFFFFFFu);
  EXPECT_EQ(r.instance_index, -1);
  EXPECT_EQ(r.transform_source, TransformSource::SCENE_GRAPH);
  EXPECT_EQ(r.prim, nullptr);
  // std::isinf is true for either sign, so the second test insists on positive infinity, which is
  // greater than any finite hit distance.
  EXPECT_TRUE(std::isinf(r.distance) && r.distance > 0);
  EXPECT_EQ(r.position, glm::vec3(0));
  EXPECT_EQ(r.bounds.min, glm::vec3(0));
  EXPECT_EQ(r.bounds.max, glm::vec3(0));
}

TEST(RenderableTypes, EnumValuesAndExternalBufferDefaults) {
  // Renumbering or reordering these enumerators fails here, even where the names still compile.
  EXPECT_EQ(static_cast<int>(AlphaMode::BLEND), 2);
  EXPECT_EQ(static_cast<int>(TransformSource::EXTERNAL_BUFFER), 1);
  EXPECT_EQ(static_cast<int>(ExternalBufferFormat::CUSTOM), 3);
  EXPECT_EQ(static_cast<int>(ExternalSyncPolicy::EVENT), 3);
  const ExternalBufferDesc d;
  EXPECT_EQ(d.format, ExternalBufferFormat::MAT4);
  EXPECT_EQ(d.count, 0);
  EXPECT_EQ(d.stride_bytes, 0);
  EXPECT_EQ(d.sync_policy, ExternalSyncPolicy::NONE);
  EXPECT_TRUE(d.view.empty());
}

}  // namespace
}  // namespace HX
