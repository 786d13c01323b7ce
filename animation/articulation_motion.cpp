/*
 * Lays out a robot's joint coordinates and checks clips against that layout. The static factory
 * adds the free root first, then each body's joints, and gives every block the running totals as
 * its offsets, so blocks lie back to back in q and in qd. Once the last block is in place, the
 * layout is written out as text and hashed into the signature that callers compare. A motion takes
 * its own layout and accepts only arrays whose lengths follow from it, so later code can index by
 * block offset without further checks.
 */
#include "animation/articulation_motion.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "asset/articulation_desc.h"

namespace HX::Animation {

namespace {

// Two sizes are kept because a rotation takes four numbers in q but has only three rates: a ball
// needs 4 and 3, a free root 3 + 4 and 3 + 3.
struct TypeSizes {
  int q;
  int qd;
};

// Indexed by ArticulationCoordinateType.
constexpr TypeSizes kTypeSizes[] = {{0, 0}, {1, 1}, {1, 1}, {4, 3}, {7, 6}};

// The enumerator's value is the row number, so a new coordinate type needs its row at the matching
// place in the table.
TypeSizes sizesOf(ArticulationCoordinateType type) { return kTypeSizes[static_cast<int32_t>(type)]; }

// Description joint kind codes (JointDesc::Type) to block types.
ArticulationCoordinateType blockTypeOf(int32_t jointKind) {
  // FREE is not a possible result: a free root comes only from the flag given to fromData, not
  // from a described joint.
  switch (jointKind) {
    case HX::Asset::JointDesc::REVOLUTE: return ArticulationCoordinateType::REVOLUTE;
    case HX::Asset::JointDesc::PRISMATIC: return ArticulationCoordinateType::PRISMATIC;
    case HX::Asset::JointDesc::SPHERICAL: return ArticulationCoordinateType::SPHERICAL;
    case HX::Asset::JointDesc::FIXED: return ArticulationCoordinateType::FIXED;
    default: throw std::runtime_error("Unsupported articulation joint type");
  }
}

// Descriptor text: order|freeRoot, then per block
// |body:parent:joint:bodyName:jointName:type:ax,ay,az:tx,ty,tz:rw,rx,ry,rz:lo:hi:qSize:qdSize
// with floats as a stream writes doubles at precision 9 (%.9g).
std::string descriptorText(const std::string& order, bool freeRoot,
                           const std::vector<ArticulationCoordinateBlock>& blocks) {
  std::ostringstream out;
  // A global locale with decimal commas or digit grouping would change the text, and with it the
  // signature of the same robot.
  out.imbue(std::locale::classic());
  // Nine significant digits tell any two different floats apart, so even the smallest change of an
  // axis or limit changes the text.
  out.precision(9);
  // Floats of one field, comma-separated.
  auto floats = [&out](std::initializer_list<float> values) {
    const char* separator = "";
    for (const float v : values) {
      out << separator << static_cast<double>(v);
      separator = ",";
    }
  };
  out << order << '|' << (freeRoot ? 1 : 0);
  for (const ArticulationCoordinateBlock& b : blocks) {
    const Eigen::Vector3f& t = b.referenceTranslation;
    const Eigen::Quaternionf& r = b.referenceRotation;
    // Offsets are left out because they follow from the order and sizes of the blocks.
    out << '|' << b.bodyIndex << ':' << b.parentBodyIndex << ':' << b.jointIndexInBody << ':' << b.bodyName << ':'
        << b.jointName << ':' << static_cast<int32_t>(b.type) << ':';
    floats({b.axis.x(), b.axis.y(), b.axis.z()});
    out << ':';
    floats({t.x(), t.y(), t.z()});
    out << ':';
    floats({r.w(), r.x(), r.y(), r.z()});
    out << ':';
    floats({b.lowerLimit});
    out << ':';
    floats({b.upperLimit});
    out << ':' << b.qSize << ':' << b.qdSize;
  }
  return out.str();
}

// 64-bit FNV-1a as 16 lower-case hex digits.
std::string fnv1aHex(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    // The cast to an unsigned byte comes before widening; a negative char would otherwise be
    // sign-extended and disturb the upper bits of the hash.
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  // Sixteen digits and the terminating zero; the zero padding keeps the length fixed for small
  // hashes.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

}  // namespace

int coordinateQSize(ArticulationCoordinateType type) { return sizesOf(type).q; }
int coordinateQdSize(ArticulationCoordinateType type) { return sizesOf(type).qd; }

ArticulationCoordinateLayout::ArticulationCoordinateLayout() {
  modelSignature_ = fnv1aHex(descriptorText(traversalOrder_, freeRoot_, blocks_));
}

ArticulationCoordinateLayout ArticulationCoordinateLayout::fromData(const HX::Asset::ArticulationDesc& desc,
                                                                    bool freeRoot) {
  if (!desc.skeleton_tree) throw std::runtime_error("ArticulationCoordinateLayout requires a SkeletonTree");
  const SkeletonTree& tree = *desc.skeleton_tree;
  ArticulationCoordinateLayout layout;
  layout.freeRoot_ = freeRoot;
  layout.traversalOrder_ = desc.traversal_order;
  layout.tree_ = desc.skeleton_tree;

  // Offsets are taken before the totals grow. A free root gets q 0 and qd 0, the hinge after it q
  // 7 and qd 6, the next q 8 and qd 7, so a q offset must not be used to index qd.
  auto append = [&layout](ArticulationCoordinateBlock block) {
    const TypeSizes sizes = sizesOf(block.type);
    block.qOffset = layout.nq_;
    block.qdOffset = layout.nv_;
    block.qSize = sizes.q;
    block.qdSize = sizes.qd;
    layout.nq_ += sizes.q;
    layout.nv_ += sizes.qd;
    layout.blocks_.push_back(std::move(block));
  };

  if (freeRoot) {
    // The free root takes body 0's name and bind transform.
    if (tree.numJoints() == 0) {
      throw std::runtime_error("ArticulationCoordinateLayout free root requires a SkeletonTree with at least one body");
    }
    ArticulationCoordinateBlock root;
    root.bodyIndex = 0;
    root.parentBodyIndex = -1;
    root.jointIndexInBody = -1;
    root.bodyName = tree.names[0];
    root.jointName = "$free_root";
    root.type = ArticulationCoordinateType::FREE;
    root.referenceTranslation = tree.localTranslations[0];
    root.referenceRotation = tree.localRotations[0];
    root.lowerLimit = -std::numeric_limits<float>::infinity();
    root.upperLimit = std::numeric_limits<float>::infinity();
    append(std::move(root));
  }

  // Body 0 is visited here even with a free root, so its own joints follow the root's block.
  for (int b = 0; b < tree.numJoints(); ++b) {
    const auto entry = desc.joints.find(b);
    if (entry == desc.joints.end()) continue;
    const std::vector<HX::Asset::JointDesc>& joints = entry->second;
    for (size_t i = 0; i < joints.size(); ++i) {
      const HX::Asset::JointDesc& joint = joints[i];
      ArticulationCoordinateBlock block;
      block.bodyIndex = b;
      block.parentBodyIndex = tree.parents[b];
      block.jointIndexInBody = static_cast<int32_t>(i);
      block.bodyName = tree.names[b];
      block.jointName = joint.name;
      // A FIXED joint still gets a block of size 0, which changes the signature but not nq or nv.
      block.type = blockTypeOf(static_cast<int32_t>(joint.type));
      block.axis = joint.axis;
      block.referenceTranslation = tree.localTranslations[b];
      block.referenceRotation = tree.localRotations[b];
      block.lowerLimit = joint.lo_limit;
      block.upperLimit = joint.hi_limit;
      append(std::move(block));
    }
  }
  // Replaces the signature the default constructor made for an empty layout, so it has to follow
  // the last append.
  layout.modelSignature_ = fnv1aHex(descriptorText(layout.traversalOrder_, layout.freeRoot_, layout.blocks_));
  return layout;
}

ArticulationMotion::ArticulationMotion(ArticulationCoordinateLayout layout, int numFrames, float fps,
                                       std::string name, std::vector<float> q, std::vector<float> qd)
    : layout_(std::move(layout)),
      numFrames_(numFrames),
      fps_(fps),
      name_(std::move(name)),
      q_(std::move(q)),
      qd_(std::move(qd)) {
  // The checks read the members because the parameters have already been moved from.
  if (numFrames_ < 0) throw std::runtime_error("ArticulationMotion frame count must be non-negative");
  // The negated test also refuses NaN, for which every comparison is false.
  if (!(fps_ > 0.0f)) throw std::runtime_error("ArticulationMotion fps must be positive");
  // Widened before multiplying so that the product cannot overflow int. With a free root and two
  // hinges, 3 frames need 27 q and 24 qd values.
  const uint64_t frames = static_cast<uint64_t>(numFrames_);
  if (q_.size() != frames * static_cast<uint64_t>(layout_.nq())) {
    throw std::runtime_error("ArticulationMotion q shape does not match layout");
  }
  if (qd_.size() != frames * static_cast<uint64_t>(layout_.nv())) {
    throw std::runtime_error("ArticulationMotion qd shape does not match layout");
  }
}

// Frames stand at both ends of the clip, so 61 frames at 30 fps last 2 s and a single frame lasts
// 0.
float ArticulationMotion::duration() const {
  return numFrames_ <= 0 ? 0.0f : static_cast<float>(numFrames_ - 1) / fps_;
}

}  // namespace HX::Animation
