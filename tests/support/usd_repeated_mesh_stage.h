#pragma once
// One textured mesh drawn three ways under the same transform: as a plain
// reference (/Plain/M), through an instance (/Inst/M) and through a point
// instance (/Pts[0]/P/M). Meshes a stage draws more than once are read once
// and moved (scene/usd/usd_repeated_meshes.h), so each of the last two must
// come out as the plain one does; the USD importer's and the USD scene
// backend's tests read it under the transforms below.

#include <cstddef>
#include <string>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "scene/mesh_data.h"

namespace HX::Test::UsdRepeatedMesh {

// The stage under `ops` (xformOp lines of /Plain, /Inst and /Pts).
inline std::string stage(const std::string& ops) {
  return R"(#usda 1.0
class "Proto" {
  def Mesh "M" {
    double3 xformOp:translate = (0.5, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"]
    int[] faceVertexCounts = [4, 3]
    int[] faceVertexIndices = [0, 1, 2, 3, 1, 4, 2]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0.5), (0, 1, 0), (2, 0.5, 1)]
    texCoord2f[] primvars:st = [(0, 0), (1, 0), (1, 1), (0, 1), (2, 0.5)] (interpolation = "vertex")
  }
}
def Xform "Plain" (prepend references = </Proto>) {
)" + ops + R"(
}
def Xform "Inst" (instanceable = true
                  prepend references = </Proto>) {
)" + ops + R"(
}
def PointInstancer "Pts" {
)" + ops + R"(
  rel prototypes = </Pts/Protos/P>
  int[] protoIndices = [0]
  point3f[] positions = [(0, 0, 0)]
  def Scope "Protos" {
    def Xform "P" (prepend references = </Proto>) {
    }
  }
}
)";
}

// A similarity (moved once and turned), a non-uniform scale (tangents made
// again) and a mirror (read where it is).
struct Transform {
  const char* name;
  const char* ops;
};
inline constexpr Transform kTransforms[] = {
    {"Similarity",
     "double3 xformOp:translate = (1, 2, 3)\nfloat xformOp:rotateX = 30\nfloat3 xformOp:scale = (2, 2, 2)\n"
     "uniform token[] xformOpOrder = [\"xformOp:translate\", \"xformOp:rotateX\", \"xformOp:scale\"]"},
    {"NonUniform",
     "float xformOp:rotateZ = 60\nfloat3 xformOp:scale = (1, 3, 0.5)\n"
     "uniform token[] xformOpOrder = [\"xformOp:rotateZ\", \"xformOp:scale\"]"},
    {"Mirror", "float3 xformOp:scale = (-1, 1, 1)\nuniform token[] xformOpOrder = [\"xformOp:scale\"]"},
};

// A copy read through an instance or a point instance equals the plain mesh:
// the same triangles, positions, normals and tangents within 1e-5, the same
// texture coordinates.
inline void expectSameMesh(const HX::Scene::MeshData& m, const HX::Scene::MeshData& plain) {
  ASSERT_EQ(m.indices, plain.indices);
  ASSERT_EQ(m.positions.size(), plain.positions.size());
  ASSERT_EQ(m.tangents.size(), plain.tangents.size());
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    EXPECT_NEAR(glm::length(m.positions[i] - plain.positions[i]), 0.0F, 1e-5F) << i;
    EXPECT_NEAR(glm::length(m.normals[i] - plain.normals[i]), 0.0F, 1e-5F) << i;
    EXPECT_EQ(m.uvs[i], plain.uvs[i]) << i;
    EXPECT_NEAR(glm::length(m.tangents[i] - plain.tangents[i]), 0.0F, 1e-5F) << i;
  }
}

}  // namespace HX::Test::UsdRepeatedMesh
