#pragma once
// The corpus solo12 quadruped as an articulation description (Z up, X
// forward), shared by the tests that drive whole robots.

#include <filesystem>

#include "asset/urdf/urdf_loader.h"

namespace HX::Test {

inline Asset::ArticulationDesc solo12(const std::filesystem::path& corpus) {
  return Asset::URDFLoader::parseIntoData(
             (corpus / "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf").string(), 1.0f,
             "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD)
      .articulation;
}

}  // namespace HX::Test
