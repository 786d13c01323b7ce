#pragma once
// Joint-space description of a robot: the coordinate layout of its generalized
// positions q and velocities qd, and clips of q/qd frames bound to a layout.
//
// ArticulationCoordinateLayout fixes, once per robot description, which blocks
// of coordinates exist, in which order and at which offsets: the free root
// first (when asked for), then the bodies in tree index order, then each
// body's joint axes in the description's order. Per block type (q size / qd
// size): FIXED 0/0, REVOLUTE 1/1 (radians), PRISMATIC 1/1 (length units),
// SPHERICAL 4/3 (quaternion w, x, y, z relative to the reference rotation;
// angular velocity), FREE 7/6 (position x, y, z then quaternion w, x, y, z;
// linear then angular velocity). Its model signature (16 lower-case hex digits
// of a 64-bit FNV-1a hash over a text form of the blocks) tells whether
// joint-space data was made for the same robot.
//
// Layouts and motions are immutable values; copies share the skeleton tree.
// Throws std::runtime_error for descriptions or clip data that cannot be laid
// out.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "animation/skeleton_tree.h"

namespace HX::Asset {
struct ArticulationDesc;
}

namespace HX::Animation {

enum class ArticulationCoordinateType : int32_t { FIXED = 0, REVOLUTE = 1, PRISMATIC = 2, SPHERICAL = 3, FREE = 4 };

// q and qd entries that one block of the type occupies.
int coordinateQSize(ArticulationCoordinateType type);
int coordinateQdSize(ArticulationCoordinateType type);

// One joint axis of a body, or the free root.
struct ArticulationCoordinateBlock {
  int32_t bodyIndex = 0;
  int32_t parentBodyIndex = -1;  // the tree's parent of the body; -1 for the free root
  int32_t jointIndexInBody = -1;  // position in the body's joint list; -1 for the free root
  std::string bodyName;
  std::string jointName;  // "$free_root" for the free root
  ArticulationCoordinateType type = ArticulationCoordinateType::FIXED;
  Eigen::Vector3f axis = Eigen::Vector3f::Zero();  // as described, body frame; zero for the free root
  Eigen::Vector3f referenceTranslation = Eigen::Vector3f::Zero();  // body bind translation (parent frame)
  Eigen::Quaternionf referenceRotation = Eigen::Quaternionf::Identity();  // body bind rotation (parent frame)
  // The description's limits (an unlimited side holds -+JointDesc::kNoLimit,
  // so clamping leaves it free); -inf and +inf for the free root.
  float lowerLimit = 0.0f;
  float upperLimit = 0.0f;
  int32_t qOffset = 0;
  int32_t qSize = 0;
  int32_t qdOffset = 0;
  int32_t qdSize = 0;
};

class ArticulationCoordinateLayout {
 public:
  // An empty layout without a tree (nq = nv = 0).
  ArticulationCoordinateLayout();

  // Lays out the description's joints. Throws std::runtime_error
  // "ArticulationCoordinateLayout requires a SkeletonTree" without a tree,
  // "Unsupported articulation joint type" for a kind code outside 0..3, and
  // for a free root on a tree without bodies. Joint entries of body indices
  // outside the tree are ignored.
  static ArticulationCoordinateLayout fromData(const HX::Asset::ArticulationDesc& desc, bool freeRoot);

  int nq() const { return nq_; }
  int nv() const { return nv_; }
  bool hasFreeRoot() const { return freeRoot_; }
  const std::string& traversalOrder() const { return traversalOrder_; }
  const std::string& modelSignature() const { return modelSignature_; }
  const std::shared_ptr<const SkeletonTree>& tree() const { return tree_; }
  const std::vector<ArticulationCoordinateBlock>& blocks() const { return blocks_; }

 private:
  int32_t nq_ = 0;
  int32_t nv_ = 0;
  bool freeRoot_ = false;
  std::string traversalOrder_;
  std::string modelSignature_;
  std::shared_ptr<const SkeletonTree> tree_;
  std::vector<ArticulationCoordinateBlock> blocks_;
};

// A uniformly sampled joint-space clip: frame-major q [frames x nq] and qd
// [frames x nv] for one layout.
class ArticulationMotion {
 public:
  // Throws std::runtime_error, checking in order: frame count non-negative,
  // fps positive, q length = frames * nq, qd length = frames * nv.
  ArticulationMotion(ArticulationCoordinateLayout layout, int numFrames, float fps, std::string name,
                     std::vector<float> q, std::vector<float> qd);

  int numFrames() const { return numFrames_; }
  float fps() const { return fps_; }
  const std::string& motionName() const { return name_; }
  const ArticulationCoordinateLayout& layout() const { return layout_; }
  // (frames - 1) / fps, 0 without frames.
  float duration() const;
  const std::vector<float>& q() const { return q_; }
  const std::vector<float>& qd() const { return qd_; }
  // In-place editing of the coordinates (sizes stay fixed, so the motion
  // remains consistent with its layout): frames * nq and frames * nv floats.
  float* qData() { return q_.data(); }
  float* qdData() { return qd_.data(); }

 private:
  ArticulationCoordinateLayout layout_;
  int32_t numFrames_;
  float fps_;
  std::string name_;
  std::vector<float> q_;
  std::vector<float> qd_;
};

}  // namespace HX::Animation
