/*
 * Holds the validated joint hierarchy and builds it from the nested bodies of an MJCF document.
 * The walk visits each body before its children and fills parallel lists, which the constructor
 * then checks for equal length and parent order. That order, parents before children, lets later
 * passes such as forward kinematics and path building finish in one forward loop.
 */
#include "animation/skeleton_tree.h"

#include <deque>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <tinyxml2.h>

#include "animation/quaternion_wxyz.h"
#include "scene/prim_path.h"

namespace HX::Animation {

SkeletonTree::SkeletonTree(std::vector<std::string> names_, std::vector<int> parents_,
                           std::vector<Eigen::Vector3f> localTranslations_,
                           std::vector<Eigen::Quaternionf> localRotations_, std::vector<int> jointCounts_)
    : names(std::move(names_)),
      parents(std::move(parents_)),
      localTranslations(std::move(localTranslations_)),
      localRotations(std::move(localRotations_)),
      jointCounts(std::move(jointCounts_)) {
  // Counted from the member, since the parameter has been moved from by now.
  const size_t n = names.size();
  if (parents.size() != n || localTranslations.size() != n || localRotations.size() != n ||
      jointCounts.size() != n) {
    throw std::runtime_error(fmt::format(
        "SkeletonTree requires one entry per joint in every list (names {}, parents {}, translations {}, "
        "rotations {}, joint counts {})",
        n, parents.size(), localTranslations.size(), localRotations.size(), jointCounts.size()));
  }
  for (size_t i = 0; i < n; ++i) {
    const int p = parents[i];
    // Joint 3 may have parent -1, 0, 1 or 2, while joint 0 can only be a root. This also rules out
    // cycles.
    if (p < -1 || p >= static_cast<int>(i)) {
      throw std::runtime_error(fmt::format(
          "SkeletonTree joint {} ('{}') has parent index {}; it must be -1 or a smaller index", i, names[i], p));
    }
  }
  nameToIndex.reserve(n);
  // If two joints share a name, the later one overwrites the earlier, so index() returns the
  // highest index with that name.
  for (size_t i = 0; i < n; ++i) nameToIndex[names[i]] = static_cast<int>(i);
}

const std::string& SkeletonTree::nodeName(int i) const {
  if (i < 0 || i >= numJoints()) throw std::out_of_range(fmt::format("SkeletonTree::nodeName index {} out of range", i));
  return names[static_cast<size_t>(i)];
}

int SkeletonTree::parentIndex(int i) const {
  if (i < 0 || i >= numJoints()) {
    throw std::out_of_range(fmt::format("SkeletonTree::parentIndex index {} out of range", i));
  }
  return parents[static_cast<size_t>(i)];
}

int SkeletonTree::index(const std::string& name) const {
  const auto it = nameToIndex.find(name);
  if (it == nameToIndex.end()) throw std::runtime_error(fmt::format("Node '{}' not found in skeleton tree", name));
  return it->second;
}

void SkeletonTree::print() const {
  std::cout << fmt::format("SkeletonTree ({} joints):\n", numJoints());
  for (int i = 0; i < numJoints(); ++i) {
    const auto& t = localTranslations[i];
    const auto& q = localRotations[i];
    std::cout << fmt::format(
        "  [{}] {} (parent={}, pos=({:.3f}, {:.3f}, {:.3f}), quat=({:.3f}, {:.3f}, {:.3f}, {:.3f}), joints={})\n", i,
        names[i], parents[i], t.x(), t.y(), t.z(), q.w(), q.x(), q.y(), q.z(), jointCounts[i]);
  }
}

std::vector<std::string> SkeletonTree::nodePaths(const std::string& rootPath) const {
  namespace PrimPath = HX::Scene::PrimPath;
  // Sized up front and never grown, so the reference to a parent's path taken in the loop stays
  // valid while paths[i] is written.
  std::vector<std::string> paths(names.size());
  const std::string root = PrimPath::normalize(rootPath);
  // Sibling names already taken, per parent path.
  std::unordered_map<std::string, std::unordered_map<std::string, int>> usedByParent;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name = PrimPath::safeToken(names[i], "joint_" + std::to_string(i));
    // A parent has a smaller index, so its path is already complete. Roots hang directly under the
    // given root path and share its record of taken names.
    const std::string& parentPath = parents[i] < 0 ? root : paths[static_cast<size_t>(parents[i])];
    paths[i] = PrimPath::join(parentPath, PrimPath::makeUniqueChildName(usedByParent[parentPath], name));
  }
  return paths;
}

namespace {

// Reads up to `count` floats into `values` (which hold the start values);
// reading stops at the first field that is not a number, which becomes 0 as
// stream extraction leaves it.
void readFloats(const char* text, float* values, int count) {
  std::istringstream in(text);
  // The classic locale makes '.' the decimal separator whatever the program's global locale is.
  in.imbue(std::locale::classic());
  for (int i = 0; i < count; ++i) {
    // Fields missing at the end of the text keep their start values, so a position of "1 2" reads
    // as (1, 2, 0).
    if (!(in >> values[i])) break;
  }
}

int countChildren(const tinyxml2::XMLElement* body, const char* name) {
  int n = 0;
  // Only direct children count; the joints of a nested body belong to that body's own entry.
  for (const auto* c = body->FirstChildElement(name); c != nullptr; c = c->NextSiblingElement(name)) ++n;
  return n;
}

}  // namespace

Eigen::Vector3f parsePos(const char* text) {
  float v[3] = {0.0f, 0.0f, 0.0f};
  if (text != nullptr) readFloats(text, v, 3);
  return {v[0], v[1], v[2]};
}

Eigen::Quaternionf parseQuat(const char* text) {
  if (text == nullptr) return Eigen::Quaternionf::Identity();
  // Starts as the identity with w first, so "0.7071 0.7071" leaves y and z at 0 and gives a 90
  // degree turn about X.
  float wxyz[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  readFloats(text, wxyz, 4);
  return normalizedQuatFromWxyz(wxyz);
}

Detail::MJCFBodyWalk Detail::walkMJCFBodies(const tinyxml2::XMLElement* root, const std::string& order) {
  const tinyxml2::XMLElement* worldbody = root ? root->FirstChildElement("worldbody") : nullptr;
  if (worldbody == nullptr) throw std::runtime_error("MJCF: missing <worldbody> element");
  // The walk starts from the first body under the world body and covers that body's subtree.
  const tinyxml2::XMLElement* rootBody = worldbody->FirstChildElement("body");
  if (rootBody == nullptr) throw std::runtime_error("MJCF: missing root <body> element");
  // Past this check, anything that is not "BFS" is "DFS", which the two-way branches below depend
  // on.
  if (order != "BFS" && order != "DFS") throw std::runtime_error("MJCF: order must be 'BFS' or 'DFS'");

  std::vector<std::string> names;
  std::vector<int> parents;
  std::vector<Eigen::Vector3f> translations;
  std::vector<Eigen::Quaternionf> rotations;
  std::vector<int> jointCounts;
  std::vector<const tinyxml2::XMLElement*> bodies;

  // Appends one body; its index is its position in the lists.
  auto visit = [&](const tinyxml2::XMLElement* body, int parent) {
    // Taken before the lists grow, so it is the new body's own index; an unnamed body visited
    // third becomes "body_2".
    const int index = static_cast<int>(names.size());
    bodies.push_back(body);
    const char* name = body->Attribute("name");
    names.push_back(name ? std::string(name) : fmt::format("body_{}", index));
    parents.push_back(parent);
    translations.push_back(parsePos(body->Attribute("pos")));
    rotations.push_back(parseQuat(body->Attribute("quat")));
    jointCounts.push_back(countChildren(body, "joint") + countChildren(body, "freejoint"));
    return index;
  };

  // Both walks keep their pending bodies on the heap, so nesting depth never
  // grows the call stack. Each entry is (element, parent index).
  using Pending = std::pair<const tinyxml2::XMLElement*, int>;
  // One deque serves both orders: taken from the front it is a queue, from the back a stack.
  std::deque<Pending> pending{{rootBody, -1}};
  std::vector<const tinyxml2::XMLElement*> children;
  while (!pending.empty()) {
    Pending entry;
    if (order == "BFS") {
      entry = pending.front();
      pending.pop_front();
    } else {
      entry = pending.back();
      pending.pop_back();
    }
    // Visiting before the children are queued gives each parent a smaller index than its children,
    // as the constructor requires. If A has children B and C, and B has child D, BFS gives A, B,
    // C, D with parents -1, 0, 0, 1, and DFS gives A, B, D, C with parents -1, 0, 1, 0.
    const int index = visit(entry.first, entry.second);
    children.clear();
    for (const auto* c = entry.first->FirstChildElement("body"); c != nullptr; c = c->NextSiblingElement("body")) {
      children.push_back(c);
    }
    if (order == "BFS") {
      for (const auto* c : children) pending.emplace_back(c, index);
    } else {
      // Pushed last-first so that the first child is taken next: pre-order in
      // document order.
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(*it, index);
    }
  }
  // Entry i of the body list is the element behind joint i. These pointers belong to the XML
  // document and are valid only while it lives.
  return {SkeletonTree(std::move(names), std::move(parents), std::move(translations), std::move(rotations),
                       std::move(jointCounts)),
          std::move(bodies)};
}

SkeletonTree SkeletonTree::skelFromMJCFElement(const tinyxml2::XMLElement* root, const std::string& order) {
  // Drops the element pointers; the tree holds its own copies of names and values, so it can
  // outlive the document.
  return Detail::walkMJCFBodies(root, order).tree;
}

}  // namespace HX::Animation
