/*
 * Reads an FBX file into a scene, picks and orders the nodes that form the skeleton, and checks or
 * converts the values taken from them. Data flows from the file's bytes through the parser to a
 * scene that the caller owns, then to a flat node list, and from that list to parent indices that
 * are positions in it. The node pointers belong to the scene, so it has to outlive every list
 * built from it. The numeric checks are separate calls that throw on unusable values; loading does
 * not run them. The functions share no mutable state.
 */
#include "asset/fbx/fbx_scene_loading.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "asset/file_contents.h"

namespace HX::Asset {

namespace {

// The axis comes from the file as stored, so it is range-checked before it indexes the table.
const char* upAxisName(int axis) {
  static constexpr const char* kNames[3] = {"X", "Y", "Z"};
  return axis >= 0 && axis < 3 ? kNames[axis] : "unknown";
}

const char* coordSystemName(int coord) {
  return coord == 0 ? "right-handed" : coord == 1 ? "left-handed" : "unknown";
}

}  // namespace

void requireFbxScale(float scale) {
  // Written as a negated range so that NaN, which fails every comparison, is refused along with
  // zero, negatives and infinity.
  if (!(scale > 0.0f && scale <= std::numeric_limits<float>::max()))
    throw std::invalid_argument(fmt::format("FBX scale must be finite and positive, got {}", scale));
}

std::unique_ptr<Fbx::Scene> loadSceneOrThrow(const std::string& path, unsigned short flags) {
  FileContents file = readFileContents(path);
  switch (file.status) {
    case FileContents::Status::OpenFailed:
      throw std::runtime_error(fmt::format("Failed to open FBX file: {}: {}", path, file.problem));
    case FileContents::Status::Empty:
      throw std::runtime_error(fmt::format("FBX file is empty: {}", path));
    case FileContents::Status::ReadFailed:
      throw std::runtime_error(fmt::format("Failed to read FBX file: {}", path));
    case FileContents::Status::Ok:
      break;
  }
  // The bytes are moved into the parser, so file.bytes must not be used after this call.
  Fbx::LoadResult loaded = Fbx::load(std::move(file.bytes), flags);
  if (!loaded.scene)
    throw std::runtime_error(
        fmt::format("Failed to load FBX file '{}': {}", path, loaded.error.empty() ? "unknown error" : loaded.error));
  // A file without GlobalSettings yields null here and loads without a warning.
  if (const Fbx::GlobalSettings* g = loaded.scene->getGlobalSettings()) {
    if (g->up_axis != 1 || g->up_axis_sign != 1 || g->coord_axis != 0 || g->coord_axis_sign != 1) {
      std::cerr << fmt::format(
                 "FBX warning: '{}' uses up={} sign={} coord={} sign={}; Halvex FBX import currently assumes Y-up, "
                 "right-handed data and does not apply automatic axis conversion.\n",
                 path, upAxisName(g->up_axis), g->up_axis_sign, coordSystemName(g->coord_axis), g->coord_axis_sign);
    }
  }
  // The scene is a member of a local struct, so it is not moved implicitly, and a unique_ptr
  // cannot be copied.
  return std::move(loaded.scene);
}

std::vector<const Fbx::Object*> orderedImportNodes(const Fbx::Scene& scene) {
  using Fbx::ObjectType;
  const Fbx::Object* const* all = scene.getAllObjects();
  const int count = scene.getAllObjectCount();
  const auto isSkeletonType = [](ObjectType t) { return t == ObjectType::LIMB_NODE || t == ObjectType::NULL_NODE; };
  bool hasSkeletonNodes = false;
  // The whole list is scanned before any node is picked, because a single limb or null node
  // anywhere changes the rule for all of them.
  for (int i = 0; i < count; ++i)
    if (all[i] && all[i]->isNode() && isSkeletonType(all[i]->type())) hasSkeletonNodes = true;
  // Without skeleton nodes, only node kinds outside the excluded list would
  // qualify, and the reader produces none of those: the list stays empty.
  const auto excluded = [](ObjectType t) {
    switch (t) {
      case ObjectType::ROOT:
      case ObjectType::GEOMETRY:
      case ObjectType::MATERIAL:
      case ObjectType::MESH:
      case ObjectType::TEXTURE:
      case ObjectType::CAMERA:
      case ObjectType::LIGHT:
      case ObjectType::ANIMATION_STACK:
      case ObjectType::ANIMATION_LAYER:
      case ObjectType::ANIMATION_CURVE:
      case ObjectType::ANIMATION_CURVE_NODE:
        return true;
      default:
        return false;
    }
  };
  std::vector<const Fbx::Object*> candidates;
  for (int i = 0; i < count; ++i) {
    const Fbx::Object* o = all[i];
    if (!o || !o->isNode()) continue;
    if (hasSkeletonNodes ? isSkeletonType(o->type()) : !excluded(o->type())) candidates.push_back(o);
  }
  if (candidates.empty()) return {};

  const std::unordered_set<const Fbx::Object*> listed(candidates.begin(), candidates.end());
  std::unordered_map<const Fbx::Object*, std::vector<const Fbx::Object*>> children;
  std::vector<const Fbx::Object*> roots;
  // Walks up past unlisted ancestors, so with limb A over mesh M over limb B, B is filed under A.
  // Candidates are in file order, so roots and each child list come out in file order too.
  for (const Fbx::Object* c : candidates) {
    const Fbx::Object* p = c->parent();
    while (p && !listed.contains(p)) p = p->parent();  // parent chains are acyclic
    (p ? children[p] : roots).push_back(c);
  }

  // Depth-first pre-order with an explicit stack (chains may be very deep):
  // children are pushed in reverse so that they pop in stored order.
  std::vector<const Fbx::Object*> ordered;
  ordered.reserve(candidates.size());
  // With roots A and D, and B and C under A, the stack starts as D, A. Popping A pushes C, then B,
  // so the result is A, B, C, D.
  std::vector<const Fbx::Object*> stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    const Fbx::Object* node = stack.back();
    stack.pop_back();
    ordered.push_back(node);
    if (const auto it = children.find(node); it != children.end()) stack.insert(stack.end(), it->second.rbegin(), it->second.rend());
  }
  return ordered;
}

// Looks up each ancestor, nearest first, and stops at the first one in the list. For A, B, C, D
// with B and C under A the result is -1, 0, 0, -1. A parent's index is smaller than its child's
// only because the input is in pre-order; another order would break that.
std::vector<int> parentIndicesForOrderedNodes(const std::vector<const Fbx::Object*>& nodes) {
  std::unordered_map<const Fbx::Object*, int> index;
  index.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i], static_cast<int>(i));
  std::vector<int> parents;
  parents.reserve(nodes.size());
  for (const Fbx::Object* node : nodes) {
    int parent = -1;
    for (const Fbx::Object* p = node->parent(); p; p = p->parent()) {
      if (const auto it = index.find(p); it != index.end()) {
        parent = it->second;
        break;
      }
    }
    parents.push_back(parent);
  }
  return parents;
}

std::string makeNodeName(const Fbx::Object& object, int index) {
  return object.name().empty() ? fmt::format("fbx_node_{}", index) : object.name();
}

Eigen::Quaternionf rotationFromMatrix(const Fbx::DMatrix& matrix) {
  Eigen::Matrix3f axes;
  for (int c = 0; c < 3; ++c) {
    // Each column is three consecutive values at a stride of four: column 1 is m[4], m[5], m[6].
    // Elements 12 to 14 are never read. A column (0, 2, 0) has length 2 and becomes (0, 1, 0).
    const Eigen::Vector3f column(float(matrix.m[4 * c]), float(matrix.m[4 * c + 1]), float(matrix.m[4 * c + 2]));
    const float length = column.norm();
    // Negated test: a NaN length must give the identity too.
    if (!(length > 1e-6f)) return Eigen::Quaternionf::Identity();
    axes.col(c) = column / length;
  }
  Eigen::Quaternionf q(axes);  // trace method; ties keep the lower axis
  const float n = q.norm();
  // A column holding an infinity passes the length test above, but infinity divided by infinity is
  // NaN, which carries through to this norm and ends in the identity.
  if (!(n > 1e-6f)) return Eigen::Quaternionf::Identity();
  q.coeffs() /= n;
  return q;
}

std::string dataViewToString(Fbx::DataView view) {
  if (!view.begin || !view.end || !(view.begin < view.end)) return {};
  return std::string(view.begin, view.end);
}

namespace {

// Compares in double against the float maximum, so the maximum itself passes while a larger double
// is caught before it is narrowed. For 0.5, 1e308, NaN the result is 1.
template <typename T>
size_t firstNonFiniteOf(std::span<const T> values) {
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  for (size_t i = 0; i < values.size(); ++i)
    if (!(std::abs(double(values[i])) <= kFloatMax)) return i;  // NaN fails too
  return values.size();
}

}  // namespace

size_t firstNonFinite(std::span<const double> values) { return firstNonFiniteOf(values); }
size_t firstNonFinite(std::span<const float> values) { return firstNonFiniteOf(values); }

namespace {

void requireFinite(const Fbx::Object& node, const std::string& path,
                   std::span<const std::pair<const char*, const Fbx::DVec3*>> properties) {
  for (const auto& [name, v] : properties) {
    const double xyz[3] = {v->x, v->y, v->z};
    // A result of 3, the number of components, means all are usable. The first bad property in
    // list order throws, and the message shows all three of its components.
    if (firstNonFinite(std::span<const double>(xyz)) < 3)
      throw std::runtime_error(fmt::format("FBX node '{}' in '{}' has a non-finite {} ({}, {}, {})", node.name(), path,
                                           name, v->x, v->y, v->z));
  }
}

}  // namespace

void requireFiniteNodeTransform(const Fbx::Object& node, const std::string& path) {
  const Fbx::NodeTransform& t = node.transform();
  // Pairs the name shown in the error with a pointer into the node's own transform, so nothing is
  // copied. A property missing from this list is not checked.
  const std::pair<const char*, const Fbx::DVec3*> properties[] = {
      {"Lcl Translation", &t.translation}, {"Lcl Rotation", &t.rotation},
      {"Lcl Scaling", &t.scaling},         {"PreRotation", &t.preRotation},
      {"PostRotation", &t.postRotation},   {"RotationOffset", &t.rotationOffset},
      {"RotationPivot", &t.rotationPivot}, {"ScalingOffset", &t.scalingOffset},
      {"ScalingPivot", &t.scalingPivot}};
  requireFinite(node, path, properties);
}

// Kept apart from the node check, so a node with unusable geometric values still passes
// requireFiniteNodeTransform.
void requireFiniteGeometricTransform(const Fbx::Object& node, const std::string& path) {
  const Fbx::NodeTransform& t = node.transform();
  const std::pair<const char*, const Fbx::DVec3*> properties[] = {{"GeometricTranslation", &t.geometricTranslation},
                                                                  {"GeometricRotation", &t.geometricRotation},
                                                                  {"GeometricScaling", &t.geometricScaling}};
  requireFinite(node, path, properties);
}

}  // namespace HX::Asset
