/*
 * Checks the guarded matrix inverse against glm's general one for affine and projective input, and
 * checks that it returns no value where a finite inverse does not exist.
 */
#include "scene/transform_math.h"

#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "scene_test_helpers.h"

namespace HX::Scene {
namespace {

// Mixes translation, rotation and uneven scale so that no entry is trivially right. The
// determinant is 0.5 * 2 * 4 = 4, well away from singular.
glm::mat4 rotatedScaledMoved() {
  glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(3, -2, 7));
  m = glm::rotate(m, 0.7f, glm::normalize(glm::vec3(1, 2, 3)));
  return glm::scale(m, glm::vec3(0.5f, 2.0f, 4.0f));
}

TEST(TransformMath, AffineAndProjectiveInversesMatchTheGeneralInverse) {
  glm::mat4 projective = rotatedScaledMoved();
  projective[2][3] = 0.25f;  // a bottom row other than 0, 0, 0, 1
  for (const glm::mat4& m : {rotatedScaledMoved(), projective, glm::mat4(1.0f)}) {
    // Confirms that the list holds both kinds of matrix, so neither kind goes untested.
    ASSERT_EQ(isAffine(m), m != projective);
    const std::optional<glm::mat4> inv = inverseIfRegular(m);
    ASSERT_TRUE(inv.has_value());
    Scene::Test::expectNear(*inv, glm::inverse(m), 1e-5f);
    Scene::Test::expectNear(*inv * m, glm::mat4(1.0f), 1e-5f);
  }
}

TEST(TransformMath, SingularOrNonFiniteMatricesHaveNoInverse) {
  const float inf = std::numeric_limits<float>::infinity();
  glm::mat4 zeroScale = glm::scale(glm::mat4(1.0f), glm::vec3(1, 0, 1));
  glm::mat4 infiniteTranslation = glm::translate(glm::mat4(1.0f), glm::vec3(inf, 0, 0));
  glm::mat4 nanEntry = rotatedScaledMoved();
  nanEntry[1][1] = std::numeric_limits<float>::quiet_NaN();
  // A determinant that is finite and not zero but whose inverse overflows.
  glm::mat4 tiny = glm::scale(glm::mat4(1.0f), glm::vec3(1e-39f, 1.0f, 1.0f));
  // All zeros includes the bottom row, so this one is singular without being affine.
  glm::mat4 projectiveSingular(0.0f);
  for (const glm::mat4& m : {zeroScale, infiniteTranslation, nanEntry, tiny, projectiveSingular}) {
    EXPECT_FALSE(inverseIfRegular(m).has_value());
  }
}

}  // namespace
}  // namespace HX::Scene
