/*
 * Makes small robot descriptions, meshes and collision geoms in code, so a test can state its
 * input in a line or two. The builders return plain descriptions that a test gathers into a robot
 * or hands to a visual, with meshes held by shared pointer. The corner and matrix helpers work at
 * the other end and reduce a result to numbers an assertion can check. Nothing here keeps state
 * between calls.
 */
#pragma once
// Small robot descriptions and meshes for the bridge tests.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "animation/skeleton_tree.h"
#include "asset/articulation_desc.h"
#include "scene/mesh_data.h"
#include "test_support.h"

namespace HX::Test {

// A tree of named bodies: body i hangs from parents[i] at offsets[i].
inline Asset::ArticulationDesc bodyTree(const std::vector<std::string>& names, const std::vector<int>& parents,
                                        std::vector<Eigen::Vector3f> offsets = {},
                                        std::vector<Eigen::Quaternionf> rotations = {}) {
  // Omitted or short lists are padded to one entry per name. The fill values are spelled out
  // because Eigen leaves default-constructed vectors and quaternions uninitialised.
  offsets.resize(names.size(), Eigen::Vector3f::Zero());
  rotations.resize(names.size(), Eigen::Quaternionf::Identity());
  std::vector<int> counts(names.size(), 1);
  Asset::ArticulationDesc desc;
  desc.skeleton_tree = std::make_shared<const Animation::SkeletonTree>(names, parents, offsets, rotations, counts);
  desc.traversal_order = "DFS";
  return desc;
}

// A triangle fan of `vertices` points in the XY plane (normals +Z, uvs and,
// when asked, tangents per vertex).
inline std::shared_ptr<Scene::MeshData> fanMesh(int vertices, bool tangents = false) {
  auto mesh = std::make_shared<Scene::MeshData>();
  for (int i = 0; i < vertices; ++i) {
    const float a = 6.2831853f * float(i) / float(vertices);
    mesh->positions.emplace_back(std::cos(a), std::sin(a), 0.0f);
    mesh->normals.emplace_back(0.0f, 0.0f, 1.0f);
    mesh->uvs.emplace_back(0.0f, 0.0f);
    if (tangents) mesh->tangents.emplace_back(1.0f, 0.0f, 0.0f, 1.0f);
  }
  // Every triangle shares vertex 0, so n vertices give n - 2 triangles: 4 give (0, 1, 2) and (0,
  // 2, 3). Fewer than three give none.
  for (int i = 1; i + 1 < vertices; ++i) {
    mesh->indices.insert(mesh->indices.end(), {0u, uint32_t(i), uint32_t(i + 1)});
  }
  return mesh;
}

// A visual of `body` carrying its own mesh at the identity pose.
inline Asset::VisualGeomDesc carriedVisual(int body, std::shared_ptr<Scene::MeshData> mesh,
                                           Eigen::Vector4f rgba = Eigen::Vector4f(0.2f, 0.4f, 0.6f, 1.0f)) {
  Asset::VisualGeomDesc v;
  v.body_index = body;
  v.quat = Eigen::Quaternionf::Identity();
  v.scale = Eigen::Vector3f::Ones();
  v.rgba = rgba;
  v.mesh_data = std::move(mesh);
  return v;
}

inline Asset::CollisionGeomDesc boxGeom(const Eigen::Vector3f& halfExtents,
                                        const Eigen::Vector3f& pos = Eigen::Vector3f::Zero()) {
  Asset::CollisionGeomDesc g;
  g.type = Asset::CollisionGeomDesc::BOX;
  g.size = halfExtents;
  g.pos = pos;
  return g;
}

// Only the radius goes into size; length, centre and direction follow from the end points, so
// swapping them reverses the axis.
inline Asset::CollisionGeomDesc segmentGeom(Asset::CollisionGeomDesc::Type type, float radius,
                                            const Eigen::Vector3f& from, const Eigen::Vector3f& to) {
  Asset::CollisionGeomDesc g;
  g.type = type;
  g.size = Eigen::Vector3f(radius, 0.0f, 0.0f);
  g.has_from_to = true;
  g.from_pos = from;
  g.to_pos = to;
  return g;
}

// The minimum is taken per component, so the corner need not be a vertex. A mesh without positions
// returns the start value.
inline glm::vec3 minCorner(const Scene::MeshData& m) {
  glm::vec3 lo(1e30f);
  for (const glm::vec3& p : m.positions) lo = glm::min(lo, p);
  return lo;
}
inline glm::vec3 maxCorner(const Scene::MeshData& m) {
  glm::vec3 hi(-1e30f);
  for (const glm::vec3& p : m.positions) hi = glm::max(hi, p);
  return hi;
}

inline float maxAbsDifference(const glm::mat4& a, const glm::mat4& b) {
  float d = 0.0f;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) d = std::max(d, std::abs(a[c][r] - b[c][r]));
  return d;
}

}  // namespace HX::Test
