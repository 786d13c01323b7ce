#include "physics/articulation_template.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>
#include <fmt/format.h>

#include "animation/skeleton_state.h"
#include "animation/skeleton_tree.h"
#include "foundation/base_utils.h"

namespace HX {
namespace {

using Eigen::Matrix3f;
using Eigen::Quaternionf;
using Eigen::Vector3f;

glm::quat toGlm(const Quaternionf& q) { return glm::quat(q.w(), q.x(), q.y(), q.z()); }

// Quaternion of a rotation matrix by the trace method (largest diagonal
// element branch when the trace is not positive), normalised.
Quaternionf quaternionFromMatrix(const Matrix3f& m) {
  float x, y, z, w;
  const float trace = m(0, 0) + m(1, 1) + m(2, 2);
  if (trace > 0.0f) {
    const float t = std::sqrt(trace + 1.0f);
    w = 0.5f * t;
    const float s = 0.5f / t;
    x = (m(2, 1) - m(1, 2)) * s;
    y = (m(0, 2) - m(2, 0)) * s;
    z = (m(1, 0) - m(0, 1)) * s;
  } else {
    // The largest diagonal element i leads; j and k are the other two axes.
    const int i = m(0, 0) >= m(1, 1) && m(0, 0) >= m(2, 2) ? 0 : m(1, 1) >= m(2, 2) ? 1 : 2;
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    float v[3];
    const float t = std::sqrt(1.0f + m(i, i) - m(std::min(j, k), std::min(j, k)) - m(std::max(j, k), std::max(j, k)));
    v[i] = 0.5f * t;
    const float s = 0.5f / t;
    v[j] = (m(i, j) + m(j, i)) * s;
    v[k] = (m(i, k) + m(k, i)) * s;
    w = (m(k, j) - m(j, k)) * s;
    x = v[0];
    y = v[1];
    z = v[2];
  }
  return Quaternionf(w, x, y, z).normalized();
}

ArticulationTemplate::DofInfo dofFrom(int link, const Asset::JointDesc& joint, ArticulationAxis axis) {
  return {link, joint.name, axis, joint.lo_limit, joint.hi_limit, joint.kp, joint.kd, joint.armature,
          joint.effort_limit};
}

bool isPrismatic(const Asset::JointDesc& joint) { return joint.type == Asset::JointDesc::PRISMATIC; }

// A joint frame whose x axis is dirs[0] and whose y axis lies in the plane of
// dirs[0] and the second direction (orthogonal to x; the second direction
// itself when the two are orthogonal), z completing it. The directions are
// unit vectors, no two collinear. With three, the second direction is
// dirs[1] when dirs[2] lies on the side of dirs[0] × dirs[1] (a right-handed
// triple), else dirs[2], so that the frame stays right-handed.
// `axisOf[k]` is the frame axis of direction k (0 x, 1 y, 2 z).
struct JointFrame {
  Quaternionf rotation;
  int axisOf[3] = {0, 1, 2};
};

JointFrame frameOf(const Vector3f* dirs, size_t count) {
  JointFrame frame;
  if (count == 1) {
    frame.rotation = Quaternionf::FromTwoVectors(Vector3f::UnitX(), dirs[0]);
    return frame;
  }
  const bool leftHanded = count == 3 && dirs[0].cross(dirs[1]).dot(dirs[2]) < 0.0f;
  const Vector3f& second = leftHanded ? dirs[2] : dirs[1];
  const Vector3f y = (second - second.dot(dirs[0]) * dirs[0]).normalized();
  Matrix3f m;
  m << dirs[0], y, dirs[0].cross(y);
  if (leftHanded) {
    frame.axisOf[1] = 2;
    frame.axisOf[2] = 1;
  }
  frame.rotation = quaternionFromMatrix(m);
  return frame;
}

// The DOF axis of an entry moving about (or, prismatic, along) frame axis
// `frameAxis` (0 x, 1 y, 2 z).
ArticulationAxis dofAxis(const Asset::JointDesc& joint, int frameAxis) {
  static constexpr ArticulationAxis kRotational[3] = {ArticulationAxis::TWIST, ArticulationAxis::SWING1,
                                                      ArticulationAxis::SWING2};
  static constexpr ArticulationAxis kTranslational[3] = {ArticulationAxis::X, ArticulationAxis::Y,
                                                         ArticulationAxis::Z};
  return isPrismatic(joint) ? kTranslational[frameAxis] : kRotational[frameAxis];
}

// Whether a body's entries (unit directions `dirs`) are one ball: three
// rotations about orthogonal axes in a right-handed order, as an MJCF ball
// gives them (its body's x, y and z, JointDesc::ball), or three hinges so
// whose middle one may reach a quarter turn, where the chain lines the other
// two up and their rates run away. The ball's angles are the chain's, and
// its rotation, integrated as a quaternion, has no such pose; a chain whose
// middle hinge cannot reach it stays a chain (its limits then also hold
// against the push-out, which a ball's do not).
bool isBall(const std::vector<Asset::JointDesc>& entries, const Vector3f* dirs, size_t numDirs) {
  constexpr float kOrthogonal = 1e-5f;  // |dot| of unit axes turned by one rotation
  constexpr float kQuarterTurn = 1.5707963f;
  if (entries.size() != 3 || numDirs != 3) return false;
  bool marked = true;
  for (const Asset::JointDesc& e : entries) {
    if (isPrismatic(e)) return false;
    marked = marked && e.ball;
  }
  if (!marked && entries[1].lo_limit > -kQuarterTurn && entries[1].hi_limit < kQuarterTurn) return false;
  return std::abs(dirs[0].dot(dirs[1])) < kOrthogonal && std::abs(dirs[0].dot(dirs[2])) < kOrthogonal &&
         std::abs(dirs[1].dot(dirs[2])) < kOrthogonal && dirs[0].cross(dirs[1]).dot(dirs[2]) > 0.0f;
}

// Joint frame and DOFs of body `link` from its joint entries (the root's
// join it to the world).
//
// Two or three entries are a chain of one-DOF joints, each about or along
// its own axis, in entry order: any directions work, except two entries of
// one kind (two hinges, two slides) on one line, which would be one DOF
// twice; a slide and a hinge may share one (a cylindrical pair). The joint
// frame is made of the entries' distinct directions, and each DOF's axis
// says what the DOF is: a rotation about, or a translation along, one of
// the frame's axes.
void addJoint(ArticulationTemplate& t, int link, const std::vector<Asset::JointDesc>& entries) {
  if (entries.empty() || entries.size() > 3) {
    throw std::runtime_error(fmt::format(
        "multi-axis articulation joints require two or three axes: the {} has {} ({}); give it one to three "
        "joints, or move the others to bodies of their own",
        bodyOf(t, link), entries.size(), entries.empty() ? "an empty joint list" : quotedJointNames(entries)));
  }

  Vector3f a[3];
  for (size_t k = 0; k < entries.size(); ++k) {
    const Vector3f& axis = entries[k].axis;
    if (!(axis.squaredNorm() >= 1e-12f)) {
      throw std::runtime_error(fmt::format(
          "articulation joint axis must be non-zero: joint '{}' of the {} has axis ({} {} {}); give it a direction",
          entries[k].name, bodyOf(t, link), axis.x(), axis.y(), axis.z()));
    }
    a[k] = axis / axis.norm();
  }
  // Each entry's direction: a new one, or an earlier one it is collinear with.
  Vector3f dirs[3];
  size_t numDirs = 0;
  int dirOf[3] = {0, 0, 0};
  for (size_t k = 0; k < entries.size(); ++k) {
    dirOf[k] = -1;
    for (size_t l = 0; l < k; ++l) {
      if (!Asset::JointDesc::collinearAxes(a[k], a[l])) continue;
      if (isPrismatic(entries[k]) == isPrismatic(entries[l])) {
        throw std::runtime_error(fmt::format(
            "multi-axis articulation joint axes must not be collinear for two joints of one kind: '{}' and '{}' "
            "({}) of the {} have |dot| {:.4g}; remove one of them (a line carries one hinge and one slide at most)",
            entries[l].name, entries[k].name, isPrismatic(entries[k]) ? "prismatic" : "revolute", bodyOf(t, link),
            std::abs(a[k].dot(a[l]))));
      }
      dirOf[k] = dirOf[l];
    }
    if (dirOf[k] < 0) {
      dirOf[k] = static_cast<int>(numDirs);
      dirs[numDirs++] = a[k];
    }
  }
  const JointFrame frame = frameOf(dirs, numDirs);
  t.jointFrames[link] = toGlm(frame.rotation);
  t.balls[link] = isBall(entries, dirs, numDirs);
  for (size_t k = 0; k < entries.size(); ++k)
    t.dofs.push_back(dofFrom(link, entries[k], dofAxis(entries[k], frame.axisOf[dirOf[k]])));
}

Asset::CollisionGeomDesc fallbackBox(const glm::vec3& halfExtents) {
  Asset::CollisionGeomDesc box;
  box.type = Asset::CollisionGeomDesc::BOX;
  box.name = "__fallback_box";
  box.size = Vector3f(halfExtents.x, halfExtents.y, halfExtents.z);
  box.is_fallback = true;
  return box;
}

}  // namespace

std::string bodyOf(const ArticulationTemplate& t, int link) {
  return fmt::format("{} '{}'", link == 0 ? "root link" : "body", t.names[link]);
}

std::string quotedJointNames(const std::vector<Asset::JointDesc>& joints) {
  std::vector<std::string> names;
  names.reserve(joints.size());
  for (const Asset::JointDesc& j : joints) names.push_back("'" + j.name + "'");
  return joinFirst(names, ", ", names.size());
}

std::shared_ptr<ArticulationTemplate> ArticulationTemplate::create(
    std::shared_ptr<const Animation::SkeletonTree> tree,
    const std::unordered_map<int, std::vector<Asset::CollisionGeomDesc>>& collisionGeoms,
    const std::unordered_map<int, std::vector<Asset::JointDesc>>& joints,
    const std::unordered_map<int, Asset::InertialDesc>& inertials, const ArticulationConfig& config) {
  if (!tree || tree->numJoints() <= 0)
    throw std::runtime_error("ArticulationTemplate requires a non-empty SkeletonTree");
  const int n = tree->numJoints();
  // Links are created parent first and body 0 is the articulation's root.
  for (int i = 0; i < n; ++i) {
    const int parent = tree->parentIndex(i);
    if (i == 0 ? parent != -1 : (parent < 0 || parent >= i))
      throw std::runtime_error(fmt::format(
          "ArticulationTemplate requires a tree with a single root at body 0 and parents before children: body '{}' "
          "({}) has parent {}",
          tree->nodeName(i), i, parent));
  }

  auto t = std::make_shared<ArticulationTemplate>();
  t->tree = std::move(tree);
  t->joints = joints;
  t->colGeoms = collisionGeoms;
  t->inertials = inertials;

  const std::vector<Animation::Transform> global =
      Animation::SkeletonState::zeroPose(t->tree).computeGlobalTransforms();
  t->restPoses.reserve(n);
  t->names.reserve(n);
  t->jointFrames.assign(n, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
  t->balls.assign(n, false);
  for (int i = 0; i < n; ++i) {
    const Quaternionf& q = global[i].rotation;
    const Vector3f& p = global[i].translation;
    t->restPoses.push_back({glm::vec3(p.x(), p.y(), p.z()), glm::quat(q.w(), q.x(), q.y(), q.z())});
    t->names.push_back(t->tree->nodeName(i));
    const auto entry = t->joints.find(i);
    if (entry != t->joints.end()) addJoint(*t, i, entry->second);
  }
  for (int i = 0; i < n; ++i) {
    const auto entry = t->colGeoms.find(i);
    if (entry != t->colGeoms.end() && entry->second.empty())
      entry->second.push_back(
          fallbackBox(i == 0 ? config.fallback_root_box_half_extents : config.fallback_link_box_half_extents));
  }
  return t;
}

}  // namespace HX
