/*
 * Exercises prim transforms through the setters and through direct attribute writes, then checks
 * the resulting matrices, the stored op order, the version counter and the dirty flags. A table of
 * cases evaluates op lists on a lone prim with no parent. The other tests share a chain of root,
 * parent, child and grandchild, so that a change high up can be observed further down. The order
 * of reads and writes matters there: computing a world matrix cleans the dirty state, and a
 * descendant that is still dirty is not counted again by a further change above it.
 */
#include "scene/transform_component.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "scene_test_helpers.h"

#include "scene/prim.h"

namespace HX::Scene {
namespace {

using Test::expectNear;
using Test::messageOf;

constexpr float kTol = 1e-5f;

// Sets w to 1 so that the translation column takes part, and drops the resulting w without
// dividing by it. That suits the affine matrices used here but not a projective one.
glm::vec3 apply(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// GoogleTest builds a new fixture for each test, so versions, flags and attributes start afresh
// and no test sees another's writes.
class TransformTest : public ::testing::Test {
 protected:
  Prim root{"", PrimType::ROOT, nullptr};
  // Members are initialised in the order they are declared, and each pointer is made from the one
  // above it. Reordering these lines would call addChild through an uninitialised pointer.
  Prim* parent = root.addChild("parent", PrimType::XFORM);
  Prim* child = parent->addChild("child", PrimType::XFORM);
  Prim* grandchild = child->addChild("grandchild", PrimType::XFORM);
  TransformComponent& t(Prim* p) { return p->getTransformComponentOrThrow(); }
};

// ---- Op evaluation: a table of attribute sets and what they do to a point.
struct OpCase {
  const char* label;
  // Writes the case's attributes on a newly made prim. The local matrix is computed only after it
  // returns, unless the case computes it itself to provoke a cached result.
  std::function<void(Prim&)> author;
  glm::vec3 point;
  glm::vec3 expected;
};

class TransformOps : public ::testing::TestWithParam<OpCase> {};

// The prim has no parent, so only its own ops can move the point. Comparing a mapped point instead
// of matrix entries keeps the cases readable and still shows a wrong op order.
TEST_P(TransformOps, LocalMatrixMapsThePoint) {
  Prim p("p", PrimType::XFORM, nullptr);
  GetParam().author(p);
  expectNear(apply(p.computeLocalMatrix(), GetParam().point), GetParam().expected);
}

using Strings = std::vector<std::string>;
// The label becomes the suffix of the test name, so it has to be unique within the table and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Figures, TransformOps,
    ::testing::Values(
        OpCase{"identity", [](Prim&) {}, {1, 2, 3}, {1, 2, 3}},
        OpCase{"scale_then_translate",
               [](Prim& p) {
                 // The setters put scale before translate in the op order, so (1, 0, 0) is doubled
                 // to (2, 0, 0) and then moved to (3, 0, 0). Translating first would give (4, 0,
                 // 0).
                 p.setLocalScale({2, 2, 2});
                 p.setLocalTranslation({1, 0, 0});
               },
               {1, 0, 0},
               {3, 0, 0}},
        OpCase{"custom_order_translate_first",
               [](Prim& p) {
                 p.setAttribute("xformOp:translate", glm::vec3(1, 0, 0));
                 p.setAttribute("xformOp:scale", glm::vec3(2, 2, 2));
                 // The first op listed is the first applied to the point: the origin moves to (1,
                 // 0, 0) and is then scaled to (2, 0, 0). With the default order it would stop at
                 // (1, 0, 0).
                 p.setXformOpOrder({"xformOp:translate", "xformOp:scale"});
               },
               {0, 0, 0},
               {2, 0, 0}},
        OpCase{"rotate_xyz_x90", [](Prim& p) { p.setAttribute("xformOp:rotateXYZ", glm::vec3(90, 0, 0));
                                                 // Angles are in degrees. A positive quarter turn
                                                 // about x carries the y axis onto the z axis.
                                                 p.setXformOpOrder({"xformOp:rotateXYZ"}); },
               {0, 1, 0}, {0, 0, 1}},
        OpCase{"rotate_xyz_y90_z90",
               [](Prim& p) {
                 // With two non-zero angles the order shows: the z turn takes (1, 0, 0) to (0, 1,
                 // 0), which lies on the y axis and is left alone by the y turn. Turning about y
                 // first would end at (0, 0, -1).
                 p.setAttribute("xformOp:rotateXYZ", glm::vec3(0, 90, 90));
                 p.setXformOpOrder({"xformOp:rotateXYZ"});
               },
               {1, 0, 0},
               {0, 1, 0}},
        OpCase{"empty_order_is_identity",
               [](Prim& p) {
                 p.setAttribute("xformOp:translate", glm::vec3(5, 0, 0));
                 // An empty order that has been written differs from no order at all: the
                 // translate attribute exists but is not listed, so it contributes nothing.
                 p.setXformOpOrder({});
               },
               {0, 0, 0},
               {0, 0, 0}},
        OpCase{"missing_op_is_skipped",
               [](Prim& p) {
                 p.setAttribute("xformOp:translate", glm::vec3(5, 0, 0));
                 // The scale op has no attribute and the last name is no op. Both are passed over
                 // without an error, and the translate between them still moves x from 1 to 6.
                 p.setXformOpOrder({"xformOp:scale", "xformOp:translate", "not:an:op"});
               },
               {1, 0, 0},
               {6, 0, 0}},
        OpCase{"duplicate_op_applies_twice",
               [](Prim& p) {
                 p.setAttribute("xformOp:translate", glm::vec3(1, 0, 0));
                 p.setXformOpOrder({"xformOp:translate", "xformOp:translate"});
               },
               {0, 0, 0},
               {2, 0, 0}},
        OpCase{"order_written_after_a_matrix_applies",
               [](Prim& p) {
                 p.setLocalTranslation({1, 0, 0});
                 p.setLocalMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(100, 0, 0)));
                 // This read evaluates the matrix before the order changes. The order written next
                 // must invalidate that result, or the point would land at x = 100 instead of 1.
                 p.computeLocalMatrix();
                 p.setXformOpOrder({"xformOp:translate"});
               },
               {0, 0, 0},
               {1, 0, 0}},
        OpCase{"matrix_after_an_external_order_rewrites_the_order",
               [](Prim& p) {
                 p.setLocalMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(100, 0, 0)));
                 p.setXformOpOrder({"xformOp:translate"});
                 // The second matrix has to put its own op back in the order. If the order kept
                 // naming only translate, which has no attribute here, the point would stay at the
                 // origin.
                 p.setLocalMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0)));
               },
               {0, 0, 0},
               {5, 0, 0}},
        OpCase{"matrix_then_translation_drops_the_matrix",
               [](Prim& p) {
                 p.setLocalScale({3, 3, 3});
                 p.setLocalMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(100, 0, 0)));
                 // A component setter returns the prim to the default order, which no longer lists
                 // the matrix op. The scale written before the matrix is still stored and counts
                 // again: (1, 0, 0) becomes (3, 0, 0), then (3, 1, 0).
                 p.setLocalTranslation({0, 1, 0});
               },
               {1, 0, 0},
               {3, 1, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TransformTest, NewPrimIsIdentityAtVersionOne) {
  EXPECT_EQ(t(child).version(), 1u);
  expectNear(child->computeLocalMatrix(), glm::mat4(1.0f));
  parent->setLocalTranslation({1, 2, 3});
  // The child's local matrix is the identity, so its world matrix must equal its parent's.
  expectNear(child->computeWorldMatrix(), parent->computeWorldMatrix());
}

// A setter writes both its op and the op order, yet the version may rise by only one. Anyone
// comparing versions sees one change for one call.
TEST_F(TransformTest, LocalSetterWritesOpAndDefaultOrderAndBumpsOnce) {
  const uint64_t before = t(child).version();
  child->setLocalTranslation({1, 2, 3});
  EXPECT_EQ(t(child).version(), before + 1);
  EXPECT_EQ(child->getAttribute<Strings>("xformOpOrder"),
            (Strings{"xformOp:scale", "xformOp:rotateQuaternion", "xformOp:translate"}));
  EXPECT_EQ(child->computeLocalMatrix()[3], glm::vec4(1, 2, 3, 1));
  child->setLocalMatrix(glm::mat4(2.0f));
  EXPECT_EQ(child->getAttribute<Strings>("xformOpOrder"), (Strings{"xformOp:transform"}));
  EXPECT_EQ(t(child).version(), before + 2);
}

// Stored values are read back as attributes, so this checks what the setter writes and not what a
// getter later derives. Quaternion arguments are w, x, y, z: (0, 0, 0, 3) is stored as (0, 0, 0,
// 1), and the zero quaternion, which has no direction to normalise, becomes the identity.
TEST_F(TransformTest, RotationIsNormalisedOrIdentity) {
  struct Case {
    glm::quat in, stored;
  };
  for (const Case& c : {Case{glm::quat(0, 0, 0, 0), glm::quat(1, 0, 0, 0)}, Case{glm::quat(2, 0, 0, 0), glm::quat(1, 0, 0, 0)},
                        Case{glm::quat(0, 0, 0, 3), glm::quat(0, 0, 0, 1)}}) {
    child->setLocalRotation(c.in);
    EXPECT_EQ(child->getAttribute<glm::quat>("xformOp:rotateQuaternion"), c.stored);
  }
}

TEST_F(TransformTest, AxisAngle) {
  // The axis has length 2 to show that its length does not alter the angle. A quarter turn gives a
  // quaternion of half that angle, so z and w both come to about 0.7071.
  child->setLocalRotationAxisAngle({0, 0, 2}, glm::half_pi<float>());
  expectNear(apply(child->computeLocalMatrix(), {1, 0, 0}), {0, 1, 0});
  const glm::quat q = child->getLocalRotation();
  EXPECT_NEAR(q.z, std::sin(glm::quarter_pi<float>()), kTol);
  EXPECT_NEAR(q.w, std::cos(glm::quarter_pi<float>()), kTol);
  const uint64_t before = t(child).version();
  EXPECT_EQ(messageOf([&] { child->setLocalRotationAxisAngle({0, 0, 0}, 1.0f); }), "rotation axis must be non-zero");
  // An axis this short is refused like a zero one, since normalising it would magnify rounding
  // noise. The unchanged version below shows that both refusals happen before anything is written.
  EXPECT_THROW(child->setWorldRotationAxisAngle({1e-7f, 0, 0}, 1.0f), std::invalid_argument);
  EXPECT_EQ(t(child).version(), before);
}

TEST_F(TransformTest, WorldSettersConvertIntoTheParentSpace) {
  parent->setLocalTranslation({5, 0, 0});
  child->setWorldTranslation({6, 0, 0});
  // The parent sits at x = 5, so world x = 6 is stored as local x = 1.
  expectNear(child->getLocalTranslation(), {1, 0, 0});

  parent->setLocalRotationAxisAngle({0, 0, 1}, glm::half_pi<float>());
  const glm::quat target = glm::angleAxis(0.3f, glm::normalize(glm::vec3(1, 1, 0)));
  child->setWorldRotation(target);
  const glm::quat got = child->getWorldRotation();
  // A quaternion and its negation describe the same rotation, so the dot product may come out as 1
  // or -1.
  EXPECT_NEAR(std::abs(glm::dot(got, target)), 1.0f, kTol);
  const glm::vec3 v(0.3f, -0.2f, 0.9f);
  expectNear(glm::mat3(child->computeWorldMatrix()) * v, target * v);  // the matrix agrees, not just the getter

  const glm::mat4 w = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                      glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 0)) * glm::scale(glm::mat4(1.0f), glm::vec3(2));
  // The matrix is stored as the single transform op, relative to the parent's current translation
  // and rotation. The wider tolerance below leaves room for float rounding in the parent's inverse
  // and the two products.
  child->setWorldMatrix(w);
  expectNear(child->computeWorldMatrix(), w, 1e-4f);
  EXPECT_EQ(child->getAttribute<Strings>("xformOpOrder"), (Strings{"xformOp:transform"}));
}

TEST_F(TransformTest, UndecomposableMatrixGivesColumnTranslationAndIdentityRotation) {
  child->setLocalRotationAxisAngle({1, 0, 0}, 1.0f);
  // Zero scale wipes out the rotation part of the matrix. The getters work from the matrix, so the
  // rotation authored above cannot be recovered and reads as the identity, while the translation
  // still comes from the fourth column. The grandchild has no ops of its own and sees the same
  // results in world space.
  child->setLocalScale({0, 0, 0});
  child->setLocalTranslation({4, 5, 6});
  expectNear(child->getLocalTranslation(), {4, 5, 6});
  EXPECT_EQ(child->getLocalRotation(), glm::identity<glm::quat>());
  expectNear(grandchild->getWorldTranslation(), {4, 5, 6});
  EXPECT_EQ(grandchild->getWorldRotation(), glm::identity<glm::quat>());
  // A world rotation under that (singular) parent is still a finite rotation.
  grandchild->setWorldRotation(glm::angleAxis(0.5f, glm::vec3(0, 1, 0)));
  // Reads the stored attribute because the getter would fall back to the identity under this
  // zero-scaled parent and hide what was written.
  const glm::quat local = grandchild->getAttribute<glm::quat>("xformOp:rotateQuaternion");
  EXPECT_NEAR(glm::length(local), 1.0f, kTol);
}

TEST_F(TransformTest, SingularParentRefusesWorldTranslationAndMatrix) {
  // Zero scale along x makes the child's matrix singular. No local value of the grandchild could
  // then reach an arbitrary world position, so the setters must throw.
  child->setLocalScale({0, 1, 1});
  grandchild->setLocalTranslation({1, 1, 1});
  const uint64_t before = t(grandchild).version();
  const glm::mat4 localBefore = grandchild->computeLocalMatrix();
  EXPECT_EQ(messageOf([&] { grandchild->setWorldTranslation({1, 2, 3}); }),
            "setWorldTranslation: world matrix of parent Prim '/parent/child' is singular");
  EXPECT_EQ(messageOf([&] { grandchild->setWorldMatrix(glm::mat4(1.0f)); }),
            "setWorldMatrix: world matrix of parent Prim '/parent/child' is singular");
  EXPECT_EQ(t(grandchild).version(), before);
  EXPECT_EQ(grandchild->computeLocalMatrix(), localBefore);
  // Three names mean the default order from setLocalTranslation is still in place. A matrix write
  // that got part way would have replaced it with the single transform op.
  EXPECT_EQ(grandchild->getAttribute<Strings>("xformOpOrder").size(), 3u);
}

TEST_F(TransformTest, DirtyFlagsAndVersionsPropagateDownTheSubtree) {
  // These reads clean the chain first. Without them the descendants could already be dirty, and
  // the change below would not be counted on them.
  root.computeWorldMatrix();
  grandchild->computeWorldMatrix();
  const uint64_t p0 = t(parent).version(), c0 = t(child).version(), g0 = t(grandchild).version();
  EXPECT_FALSE(t(child).isWorldDirty());

  parent->setLocalTranslation({1, 0, 0});
  EXPECT_EQ(t(parent).version(), p0 + 1);
  EXPECT_EQ(t(child).version(), c0 + 1);
  EXPECT_EQ(t(grandchild).version(), g0 + 1);
  EXPECT_TRUE(t(child).isWorldDirty());
  EXPECT_TRUE(t(grandchild).isWorldDirty());
  // Only the world result depends on the parent. The child's own ops are untouched, so its local
  // matrix stays valid.
  EXPECT_FALSE(t(child).isLocalDirty());

  parent->setLocalTranslation({2, 0, 0});  // before any read: descendants already dirty
  EXPECT_EQ(t(child).version(), c0 + 1);
  EXPECT_EQ(t(grandchild).version(), g0 + 1);

  expectNear(apply(grandchild->computeWorldMatrix(), {0, 0, 0}), {2, 0, 0});
  const uint64_t g1 = t(grandchild).version();
  grandchild->computeWorldMatrix();
  grandchild->computeWorldMatrix();
  EXPECT_EQ(t(grandchild).version(), g1);
  // Computing the grandchild's world matrix also brought its ancestors up to date, which is why
  // the child is clean without being asked.
  EXPECT_FALSE(t(child).isWorldDirty());

  // A direct attribute write counts once as well.
  child->setAttribute("xformOp:translate", glm::vec3(0, 3, 0));
  // One count came from the parent's first move and one from this write; the parent's second move
  // added none. The child was never given an op order, yet its translate takes effect, giving (2,
  // 3, 0) below.
  EXPECT_EQ(t(child).version(), c0 + 2);
  EXPECT_EQ(t(grandchild).version(), g1 + 1);
  expectNear(apply(grandchild->computeWorldMatrix(), {0, 0, 0}), {2, 3, 0});
}

TEST_F(TransformTest, WrongValueTypesFailWithBadVariantAccess) {
  child->setAttribute("xformOp:translate", 1.0f);
  EXPECT_THROW(child->computeLocalMatrix(), std::bad_variant_access);
  // A failed evaluation must leave the flag set, so that the next read evaluates again instead of
  // returning a stale matrix.
  EXPECT_TRUE(t(child).isLocalDirty());
  // Repairs the op first, so the next exception can only come from the order, which is written as
  // a single string instead of a list of strings.
  child->setAttribute("xformOp:translate", glm::vec3(1, 0, 0));
  child->setAttribute("xformOpOrder", std::string("xformOp:translate"));
  EXPECT_THROW(child->computeWorldMatrix(), std::bad_variant_access);
}

TEST_F(TransformTest, DetachedComponentRefusesEverything) {
  // The component is fetched before its prim is removed, because afterwards this handle is the
  // only way the test reaches it.
  auto transform = grandchild->getTransformComponent();
  ASSERT_TRUE(child->removeChild("grandchild"));
  EXPECT_FALSE(transform->isAttached());
  const std::string detached = "TransformComponent is detached from its Prim";
  EXPECT_EQ(messageOf([&] { transform->computeWorldMatrix(); }), detached);
  EXPECT_EQ(messageOf([&] { transform->setLocalTranslation({1, 0, 0}); }), detached);
  EXPECT_EQ(messageOf([&] { transform->markLocalTransformDirty(); }), detached);
  // The axis is checked before the attachment, so a bad axis is reported even on a detached
  // component.
  EXPECT_EQ(messageOf([&] { transform->setLocalRotationAxisAngle({0, 0, 0}, 1.0f); }),
            "rotation axis must be non-zero");
  const uint64_t v = transform->version();
  // Detaching a second time is allowed and does not count as a change.
  transform->detach();
  EXPECT_EQ(transform->version(), v);
}

TEST_F(TransformTest, PrimOpConveniencesForwardToTheSetters) {
  child->addTranslateOp({1, 0, 0});
  child->addScaleOp({2, 2, 2});
  child->addRotateQuaternionOp(glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 0, 1)));
  // The ops are added as translate, scale, rotate but applied in the default order: (1, 0, 0)
  // scales to (2, 0, 0), turns to (0, 2, 0) and moves to (1, 2, 0).
  expectNear(apply(child->computeLocalMatrix(), {1, 0, 0}), {1, 2, 0});
  EXPECT_EQ(child->getAttribute<Strings>("xformOpOrder").size(), 3u);
  expectNear(child->computeModelMatrix(), child->computeWorldMatrix());
}

}  // namespace
}  // namespace HX::Scene
