#pragma once
// SkeletonTree: an immutable joint (body) hierarchy with bind transforms.
//
// Joint i has a name, a parent index (-1 for a root; otherwise smaller than i,
// so one forward pass visits parents before children), a bind translation and
// rotation relative to its parent (a root's relative to the world) and the
// number of joint axes its source declares on it. Translations are in the
// source's length units; rotations are unit quaternions (Eigen: coefficients
// stored x, y, z, w; the printout shows w first).
//
// Trees are built once and shared read-only as std::shared_ptr<const
// SkeletonTree> by poses, motions, coordinate layouts and threads. The fields
// are public for direct reading; the constructor checks them and builds the
// name map once, so they must not be edited afterwards.
//
// Throws: std::runtime_error for inconsistent construction data, an unknown
// name or a malformed MJCF body hierarchy; std::out_of_range for a bad joint
// index in the checked accessors.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace tinyxml2 {
class XMLElement;
}

namespace HX::Animation {

class SkeletonTree {
 public:
  // Moves the five per-joint lists in and maps each name to its index (a later
  // joint with the same name replaces an earlier one). Throws
  // std::runtime_error unless all lists have one entry per joint and every
  // parent index is -1 or smaller than its joint's index.
  SkeletonTree(std::vector<std::string> names, std::vector<int> parents,
               std::vector<Eigen::Vector3f> localTranslations,
               std::vector<Eigen::Quaternionf> localRotations, std::vector<int> jointCounts);

  int numJoints() const { return static_cast<int>(names.size()); }
  // Bounds-checked (std::out_of_range).
  const std::string& nodeName(int i) const;
  int parentIndex(int i) const;
  const std::vector<std::string>& nodeNames() const { return names; }
  const std::vector<int>& parentIndices() const { return parents; }

  // Exact, case-sensitive lookup; std::runtime_error
  // "Node '<name>' not found in skeleton tree" when absent.
  int index(const std::string& name) const;

  // Writes the hierarchy to standard output, one line per joint.
  void print() const;

  // One scene path per joint, nesting like the tree below the normalised
  // rootPath: each joint's name made prim-safe (fallback "joint_<index>") and
  // unique among its siblings.
  std::vector<std::string> nodePaths(const std::string& rootPath) const;

  // Reads the body hierarchy of an MJCF file: the first <body> of its
  // <worldbody> and that body's descendants, numbered in `order` ("DFS"
  // pre-order or "BFS", case-sensitive), with the count of <joint> and
  // <freejoint> children of each. The file is read as the MJCF importer reads
  // it (includes followed, every orientation form, the compiler's angle
  // unit), and the tree equals the importer's in the file's own convention
  // at scale 1, each body's frame at the point its hinges and balls turn it
  // about, and the links of bodies whose joints make chains (MJCFLoader). Throws std::runtime_error "Failed to load MJCF file: <path>:
  // <reason>" for a file the importer refuses, and the messages of
  // skelFromMJCFElement. Defined in hx_asset (asset/mjcf_loader.cpp), which
  // holds the importer's reading.
  static SkeletonTree skelFromMJCF(const std::string& path, const std::string& order);
  // The hierarchy from a document's root element (<mujoco>) as written: only
  // name, pos and quat (w first) are read, leniently, and no includes; no
  // defaults, scale or other orientation forms.
  static SkeletonTree skelFromMJCFElement(const tinyxml2::XMLElement* root, const std::string& order);

  std::vector<std::string> names;
  std::vector<int> parents;
  std::vector<Eigen::Vector3f> localTranslations;
  std::vector<Eigen::Quaternionf> localRotations;
  std::vector<int> jointCounts;
  std::unordered_map<std::string, int> nameToIndex;
};

namespace Detail {

// The MJCF body walk behind skelFromMJCFElement, with the body elements it
// read: `bodies[i]` is the element of joint i of `tree`. Importers that read
// more of each body key their payload by element through this list, so that
// duplicate or missing names cannot move it to another body. The elements
// belong to the caller's document. Throws as skelFromMJCFElement.
struct MJCFBodyWalk {
  SkeletonTree tree;
  std::vector<const tinyxml2::XMLElement*> bodies;
};
MJCFBodyWalk walkMJCFBodies(const tinyxml2::XMLElement* root, const std::string& order);

}  // namespace Detail

// MJCF attribute readers. A null text gives the zero vector or the identity.
// parsePos reads "x y z"; parseQuat reads "w x y z" (start values 1, 0, 0, 0;
// reading stops at the first value that is not a number, which becomes 0) and
// normalises, giving the identity when the norm is at most 1e-6.
Eigen::Vector3f parsePos(const char* text);
Eigen::Quaternionf parseQuat(const char* text);

}  // namespace HX::Animation
