#include "asset/mjcf/mjcf_joint_links.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

namespace HX::Asset::Mjcf {
namespace {

// The description index of every walk body's own link: its chain's links
// come right before it.
std::vector<int> ownLinkIndices(const std::vector<JointLinks>& links) {
  std::vector<int> own(links.size());
  int next = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    next += static_cast<int>(links[i].before.size());
    own[i] = next++;
  }
  return own;
}

}  // namespace

std::shared_ptr<const HX::Animation::SkeletonTree> treeWithJointLinks(const HX::Animation::SkeletonTree& walkTree,
                                                                      const std::vector<Eigen::Vector3f>& translations,
                                                                      const std::vector<Eigen::Quaternionf>& rotations,
                                                                      const std::vector<JointLinks>& links,
                                                                      const Eigen::Quaternionf& q) {
  const std::vector<int> own = ownLinkIndices(links);
  const size_t n = links.empty() ? 0 : static_cast<size_t>(own.back()) + 1;
  std::vector<std::string> names;
  std::vector<int> parents;
  std::vector<Eigen::Vector3f> localTranslations;
  std::vector<Eigen::Quaternionf> localRotations;
  std::vector<int> jointCounts;
  names.reserve(n);
  parents.reserve(n);
  localTranslations.reserve(n);
  localRotations.reserve(n);
  jointCounts.reserve(n);
  // Local translations are given in the file's axes and turned by q; a
  // chain's links turn as their body does, so below the first one nothing
  // turns.
  const auto add = [&](std::string name, int parent, const Eigen::Vector3f& t, const Eigen::Quaternionf& r,
                       int joints) {
    names.push_back(std::move(name));
    parents.push_back(parent);
    localTranslations.push_back(q * t);
    localRotations.push_back(normalizedOrSelf(q * r * q.inverse()));
    jointCounts.push_back(joints);
  };
  std::unordered_set<std::string> taken(walkTree.names.begin(), walkTree.names.end());
  for (size_t i = 0; i < links.size(); ++i) {
    const JointLinks& body = links[i];
    const int walkParent = walkTree.parents[i];
    const Eigen::Vector3f parentPivot =
        walkParent < 0 ? Eigen::Vector3f::Zero() : links[static_cast<size_t>(walkParent)].pivot;
    int parent = walkParent < 0 ? -1 : own[static_cast<size_t>(walkParent)];
    const Eigen::Quaternionf rotation = normalizedOrSelf(rotations[i]);
    // The frame at a point p of the body sits at pos + R·p in the parent's
    // MuJoCo frame, which itself moved by the parent's pivot.
    Eigen::Vector3f at = Eigen::Vector3f::Zero();  // where the last link placed sits in the body's frame
    bool first = true;
    const auto place = [&](std::string name, const Eigen::Vector3f& point, int joints) {
      if (first) {
        add(std::move(name), parent, translations[i] + rotation * point - parentPivot, rotation, joints);
      } else {
        add(std::move(name), parent, point - at, Eigen::Quaternionf::Identity(), joints);
      }
      first = false;
      at = point;
      parent = static_cast<int>(names.size()) - 1;
    };
    for (const JointLinks::Link& link : body.before) {
      std::string name = fmt::format("{}:{}", walkTree.names[i], link.joint);
      for (int k = 2; taken.contains(name); ++k) name = fmt::format("{}:{}~{}", walkTree.names[i], link.joint, k);
      taken.insert(name);
      place(std::move(name), link.anchor, 1);
    }
    place(walkTree.names[i], body.pivot,
          std::max(0, walkTree.jointCounts[i] - static_cast<int>(body.before.size())));
  }
  return std::make_shared<const HX::Animation::SkeletonTree>(std::move(names), std::move(parents),
                                                             std::move(localTranslations), std::move(localRotations),
                                                             std::move(jointCounts));
}

void fileJointLinks(ArticulationDesc& a, const std::vector<JointLinks>& links) {
  const std::vector<int> own = ownLinkIndices(links);
  if (links.empty() || own.back() == static_cast<int>(links.size()) - 1) return;  // no chains
  const auto renumbered = [&](auto& byBody) {
    std::remove_reference_t<decltype(byBody)> moved;
    moved.reserve(byBody.size());
    for (auto& [body, value] : byBody) moved.emplace(own[static_cast<size_t>(body)], std::move(value));
    byBody = std::move(moved);
  };
  renumbered(a.joints);
  renumbered(a.collision_geoms);
  renumbered(a.inertials);
  for (VisualGeomDesc& v : a.visual_geoms) v.body_index = own[static_cast<size_t>(v.body_index)];
  for (auto& [name, site] : a.sites) site.body_index = own[static_cast<size_t>(site.body_index)];
  // A chain link carries its joint and nothing else; its body's mass is on
  // the body's own link, as MuJoCo has it.
  InertialDesc massless;
  massless.mass = 0.0f;
  massless.diag_inertia = Eigen::Vector3f::Zero();
  for (size_t i = 0; i < links.size(); ++i) {
    const int first = own[i] - static_cast<int>(links[i].before.size());
    for (size_t k = 0; k < links[i].before.size(); ++k) {
      a.joints[first + static_cast<int>(k)] = links[i].before[k].axes;
      a.inertials[first + static_cast<int>(k)] = massless;
    }
  }
}

}  // namespace HX::Asset::Mjcf
