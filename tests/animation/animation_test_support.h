#pragma once
// Builders and comparisons shared by the animation tests.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "animation/skeleton_tree.h"
#include "asset/articulation_desc.h"

namespace HX::Animation::Test {

// A rotation whose x, y, z and w all differ, so that any reordering of the
// coefficients gives a different rotation.
inline Eigen::Quaternionf asymmetricRotation() {
  return Eigen::Quaternionf(0.9f, 0.1f, 0.2f, 0.3f).normalized();  // (w, x, y, z)
}

inline Eigen::Quaternionf axisAngle(float angle, const Eigen::Vector3f& axis) {
  return Eigen::Quaternionf(Eigen::AngleAxisf(angle, axis.normalized()));
}

// A tree from names and parents; bind translations (i + 1, 0, 0) unless given,
// identity rotations unless given, no joint counts.
inline std::shared_ptr<const SkeletonTree> makeTree(std::vector<std::string> names, std::vector<int> parents,
                                                    std::vector<Eigen::Vector3f> translations = {},
                                                    std::vector<Eigen::Quaternionf> rotations = {}) {
  const size_t n = names.size();
  if (translations.empty()) {
    for (size_t i = 0; i < n; ++i) translations.emplace_back(static_cast<float>(i + 1), 0.0f, 0.0f);
  }
  if (rotations.empty()) rotations.assign(n, Eigen::Quaternionf::Identity());
  return std::make_shared<const SkeletonTree>(std::move(names), std::move(parents), std::move(translations),
                                              std::move(rotations), std::vector<int>(n, 0));
}

// One joint axis of a description; limits in radians or length units.
inline HX::Asset::JointDesc joint(HX::Asset::JointDesc::Type type, const std::string& name,
                                  Eigen::Vector3f axis = {0, 0, 1}, float lo = -1.0f, float hi = 1.0f) {
  HX::Asset::JointDesc j;
  j.type = type;
  j.name = name;
  j.axis = axis;
  j.lo_limit = lo;
  j.hi_limit = hi;
  return j;
}

// Same rotation up to the sign of the quaternion.
inline ::testing::AssertionResult sameRotation(const Eigen::Quaternionf& a, const Eigen::Quaternionf& b,
                                               float tol = 1e-5f) {
  const float d = std::abs(a.dot(b));
  if (std::abs(d - 1.0f) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "rotations differ: (w " << a.w() << ", " << a.x() << ", " << a.y() << ", "
                                       << a.z() << ") vs (w " << b.w() << ", " << b.x() << ", " << b.y() << ", "
                                       << b.z() << ")";
}

// Same coefficients, sign included.
inline ::testing::AssertionResult sameCoeffs(const Eigen::Quaternionf& a, const Eigen::Quaternionf& b,
                                             float tol = 1e-6f) {
  if ((a.coeffs() - b.coeffs()).cwiseAbs().maxCoeff() <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "coefficients (x,y,z,w) differ: " << a.coeffs().transpose() << " vs "
                                       << b.coeffs().transpose();
}

inline ::testing::AssertionResult near3(const Eigen::Vector3f& a, const Eigen::Vector3f& b, float tol = 1e-5f) {
  if ((a - b).cwiseAbs().maxCoeff() <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.transpose() << ") vs (" << b.transpose() << ")";
}

}  // namespace HX::Animation::Test
