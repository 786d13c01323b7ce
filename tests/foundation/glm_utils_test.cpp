/*
 * Checks the conversion between named coordinate conventions and the canonical frame, which has +Y
 * up and +Z forward. A name is parsed to an enum value, and that value selects a 3x3 basis that
 * takes source vectors to canonical ones. Each convention is tested by where its up and forward
 * directions land, and unknown names or values must throw. A small check of vector scaling closes
 * the file.
 */
#include "foundation/glm_utils.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <glm/matrix.hpp>
#include <gtest/gtest.h>

namespace HX::Utils {
namespace {

struct ConventionCase {
  const char* name;
  CoordinateSystem system;
  glm::vec3 sourceUp;         // the convention's up direction
  glm::vec3 sourceForward;    // the convention's forward direction
};

class Convention : public ::testing::TestWithParam<ConventionCase> {};

TEST_P(Convention, NameRoundTripsAndBasisMapsUpAndForwardToCanonical) {
  const ConventionCase& c = GetParam();
  EXPECT_EQ(coordinateSystemFromString(c.name), c.system);
  const glm::mat3 basis = coordinateReferenceBasis(c.system);
  // Exact comparison works because the basis entries are 0, 1 or -1, so no rounding occurs.
  EXPECT_EQ(basis * c.sourceUp, glm::vec3(0, 1, 0));
  EXPECT_EQ(basis * c.sourceForward, glm::vec3(0, 0, 1));
  EXPECT_FLOAT_EQ(glm::determinant(basis), 1.0f);  // a rotation: handedness kept
  for (int col = 0; col < 3; ++col) {
    // Negative zero compares equal to zero, so the checks above cannot see it; the sign bit can.
    for (int row = 0; row < 3; ++row) EXPECT_FALSE(std::signbit(basis[col][row]) && basis[col][row] == 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, Convention,
    ::testing::Values(ConventionCase{"y_up_z_forward", CoordinateSystem::Y_UP_Z_FORWARD, {0, 1, 0}, {0, 0, 1}},
                      ConventionCase{"y_up_neg_z_forward", CoordinateSystem::Y_UP_NEG_Z_FORWARD, {0, 1, 0}, {0, 0, -1}},
                      ConventionCase{"z_up_x_forward", CoordinateSystem::Z_UP_X_FORWARD, {0, 0, 1}, {1, 0, 0}}));

TEST(Convention, ZUpXForwardPermutesComponents) {
  const glm::mat3 basis = coordinateReferenceBasis(CoordinateSystem::Z_UP_X_FORWARD);
  // Source (x, y, z) becomes (y, z, x). The columns checked next are the images of the source
  // axes, so column 0 shows source X, the forward direction, landing on +Z.
  EXPECT_EQ(basis * glm::vec3(1, 2, 3), glm::vec3(2, 3, 1));
  EXPECT_EQ(basis[0], glm::vec3(0, 0, 1));
  EXPECT_EQ(basis[1], glm::vec3(1, 0, 0));
  EXPECT_EQ(basis[2], glm::vec3(0, 1, 0));
  EXPECT_EQ(coordinateReferenceBasis(CoordinateSystem::Y_UP_NEG_Z_FORWARD) * glm::vec3(1, 2, 3), glm::vec3(-1, 2, -3));
}

TEST(Convention, UnknownNamesThrowWithTheName) {
  // Matching is exact: different case, a trailing space, an empty name and a bare prefix are each
  // refused.
  for (const char* bad : {"Y_UP_Z_FORWARD", "y_up_z_forward ", "", "z_up"}) {
    try {
      coordinateSystemFromString(bad);
      ADD_FAILURE() << "no exception for '" << bad << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("unknown coordinate system: ") + bad);
    }
  }
}

TEST(Convention, OutOfRangeValueThrows) {
  try {
    coordinateReferenceBasis(static_cast<CoordinateSystem>(3));
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unknown coordinate system");
  }
}

TEST(ScaleVec3, ScalesEveryComponent) { EXPECT_EQ(HX::scaleVec3({1, 2, 3}, 2.5f), glm::vec3(2.5f, 5, 7.5f)); }

}  // namespace
}  // namespace HX::Utils
