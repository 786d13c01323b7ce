/*
 * Builds poses of a shared skeleton tree and turns their local rotations into global transforms.
 * The factories demand a tree but leave the rotation count alone. That count is checked when
 * transforms are computed, just before the raw loop that trusts it. Position queries and printing
 * both go through this checked route, while whole-clip callers may use the raw loop directly.
 */
#include "animation/skeleton_state.h"

#include <iostream>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace HX::Animation {

namespace {

// Hands back the caller's own reference, so a check and a dereference can share one expression.
const std::shared_ptr<const SkeletonTree>& requireTree(const std::shared_ptr<const SkeletonTree>& tree) {
  if (!tree) throw std::runtime_error("SkeletonState requires a SkeletonTree");
  return tree;
}

}  // namespace

void detail::forwardKinematics(const SkeletonTree& tree, const Eigen::Quaternionf* rotations,
                       const Eigen::Vector3f& rootTranslation, Transform* out) {
  const int n = tree.numJoints();
  // The tree guarantees parent < i, so every parent is final when read.
  // The pose's translation moves joint 0 (always a root); any further root
  // stays at its own bind translation, as the file placed it.
  for (int i = 0; i < n; ++i) {
    const int p = tree.parents[i];
    Transform& g = out[i];
    if (p < 0) {
      g.rotation = rotations[i];
      g.translation = i == 0 ? rootTranslation : tree.localTranslations[i];
    } else {
      const Transform& parent = out[p];
      g.rotation = parent.rotation * rotations[i];
      // The bind offset is turned by the parent's global rotation: with the parent at (0, 0, 1)
      // turned 90 degrees about Z, an offset of (1, 0, 0) puts the joint at (0, 1, 1).
      g.translation = parent.translation + parent.rotation * tree.localTranslations[i];
    }
  }
}

SkeletonState SkeletonState::fromRotationAndRootTranslation(std::shared_ptr<const SkeletonTree> tree,
                                                            const std::vector<Eigen::Quaternionf>& rotations,
                                                            const Eigen::Vector3f& rootTranslation, bool isLocal) {
  requireTree(tree);
  SkeletonState state;
  state.tree = std::move(tree);
  state.rotations = rotations;
  state.rootTranslation = rootTranslation;
  state.local = isLocal;
  return state;
}

SkeletonState SkeletonState::zeroPose(std::shared_ptr<const SkeletonTree> tree) {
  requireTree(tree);
  SkeletonState state;
  state.rotations = tree->localRotations;
  // front() on an empty list is undefined, so a tree without joints gets a zero translation.
  state.rootTranslation =
      tree->numJoints() > 0 ? tree->localTranslations.front() : Eigen::Vector3f(Eigen::Vector3f::Zero());
  // Moved last, because the lines above still read through this pointer.
  state.tree = std::move(tree);
  state.local = true;
  return state;
}

void SkeletonState::computeGlobalTransformsInto(std::vector<Transform>& out) const {
  const SkeletonTree& t = *requireTree(tree);
  const int n = t.numJoints();
  // The rotations are a public member that callers can resize, and the loop below reads n of them
  // unchecked.
  if (static_cast<int>(rotations.size()) != n) {
    throw std::runtime_error(fmt::format(
        "SkeletonState::computeGlobalTransforms needs one rotation per joint ({} rotations, {} joints)",
        rotations.size(), n));
  }
  out.resize(static_cast<size_t>(n));
  detail::forwardKinematics(t, rotations.data(), rootTranslation, out.data());
}

std::vector<Transform> SkeletonState::computeGlobalTransforms() const {
  std::vector<Transform> out;
  computeGlobalTransformsInto(out);
  return out;
}

std::vector<Eigen::Vector3f> SkeletonState::computeGlobalPositions() const {
  const std::vector<Transform> transforms = computeGlobalTransforms();
  std::vector<Eigen::Vector3f> positions;
  positions.reserve(transforms.size());
  for (const Transform& g : transforms) positions.push_back(g.translation);
  return positions;
}

void SkeletonState::printGlobalPositions() const {
  // Computed before any output, so a missing tree or a wrong rotation count throws without
  // printing a header; it also means the tree can be read for names below.
  const std::vector<Eigen::Vector3f> positions = computeGlobalPositions();
  std::cout << fmt::format("Global joint positions ({} joints):\n", positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    const auto& p = positions[i];
    std::cout << fmt::format("  [{}] {}: ({:.4f}, {:.4f}, {:.4f})\n", i, tree->names[i], p.x(), p.y(), p.z());
  }
}

}  // namespace HX::Animation
