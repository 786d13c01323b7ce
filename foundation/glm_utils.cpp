/*
 * Looks up axis conventions in one constant table, by name or by enum value. Both searches throw
 * when no row matches, so a new enumerator also needs a row here.
 */
#include "foundation/glm_utils.h"

#include <array>
#include <stdexcept>
#include <string>

namespace HX::Utils {
namespace {

struct ConventionEntry {
  CoordinateSystem system;
  std::string_view name;
  glm::mat3 basis;  // columns
};

const std::array<ConventionEntry, 3>& conventions() {
  // glm::mat3 takes its numbers column by column, so each triple is the image of one source axis.
  // The last row turns (1, 2, 3) into (2, 3, 1).
  static const std::array<ConventionEntry, 3> table = {{
      {CoordinateSystem::Y_UP_Z_FORWARD, "y_up_z_forward", glm::mat3(1, 0, 0, 0, 1, 0, 0, 0, 1)},
      {CoordinateSystem::Y_UP_NEG_Z_FORWARD, "y_up_neg_z_forward", glm::mat3(-1, 0, 0, 0, 1, 0, 0, 0, -1)},
      {CoordinateSystem::Z_UP_X_FORWARD, "z_up_x_forward", glm::mat3(0, 0, 1, 1, 0, 0, 0, 1, 0)},
  }};
  return table;
}

}  // namespace

CoordinateSystem coordinateSystemFromString(std::string_view name) {
  for (const ConventionEntry& e : conventions()) {
    if (e.name == name) return e.system;
  }
  throw std::invalid_argument("unknown coordinate system: " + std::string(name));
}

glm::mat3 coordinateReferenceBasis(CoordinateSystem system) {
  for (const ConventionEntry& e : conventions()) {
    if (e.system == system) return e.basis;
  }
  throw std::invalid_argument("unknown coordinate system");
}

}  // namespace HX::Utils
