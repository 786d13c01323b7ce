#include "asset/mjcf/mjcf_mesh_fit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "asset/description_frames.h"

namespace HX::Asset::Mjcf {

MeshFit fitToMesh(FitKind kind, const HX::Scene::MeshData& mesh, const Detail::MeshMass& mass, bool aabb,
                  float fitscale) {
  MeshFit fit;
  if (!mass.usable) {
    fit.problem = mass.problem;
    return fit;
  }
  // Per unit mass the moments are lengths squared, within single precision
  // for any mesh whose lengths are.
  const Eigen::Matrix3f perMass = (mass.inertia.cast<double>() / mass.measure).cast<float>();
  const Eigen::Vector3f massCentre = mass.centre.cast<float>();
  const std::optional<Detail::PrincipalInertia> principal = Detail::principalInertia(perMass);
  if (!principal || !(mass.measure > 0.0)) {
    fit.problem = "its moments of inertia do not fit in single precision";
    return fit;
  }
  // Moments descending along x, y, z; the swap of the first and last axes is
  // a reflection, undone by turning the middle axis round.
  const Eigen::Matrix3f ascending = principal->frame.toRotationMatrix();
  Eigen::Matrix3f axes;
  axes << ascending.col(2), -ascending.col(1), ascending.col(0);
  const Eigen::Vector3f moments(principal->moments[2], principal->moments[1], principal->moments[0]);

  Eigen::Vector3f half;  // the box's half sides in the principal frame
  Eigen::Vector3f centre = massCentre;
  if (aabb) {
    Eigen::Vector3f lo = Eigen::Vector3f::Constant(FLT_MAX), hi = Eigen::Vector3f::Constant(-FLT_MAX);
    for (const glm::vec3& p : mesh.positions) {
      const Eigen::Vector3f q = axes.transpose() * (Eigen::Vector3f(p.x, p.y, p.z) - massCentre);
      lo = lo.cwiseMin(q);
      hi = hi.cwiseMax(q);
    }
    half = 0.5f * (hi - lo);
    centre += axes * (0.5f * (hi + lo));
  } else {
    for (int i = 0; i < 3; ++i) {
      const float squared = 1.5f * (moments[(i + 1) % 3] + moments[(i + 2) % 3] - moments[i]);
      half[i] = std::sqrt(std::max(squared, 0.0f));
    }
  }
  if (!half.allFinite() || !centre.allFinite() || !(half.maxCoeff() > 0.0f)) {
    fit.problem = "it has no extent to fit";
    return fit;
  }

  // Sphere, capsule and cylinder per the table of the header.
  const float round = aabb ? std::max(half.x(), half.y()) : 0.5f * (half.x() + half.y());
  switch (kind) {
    case FitKind::SPHERE:
      fit.size.x() = aabb ? half.maxCoeff() : half.sum() / 3.0f;
      break;
    case FitKind::CAPSULE:
      fit.size.x() = round;
      fit.size.y() = std::max(aabb ? half.z() - round : half.z() - 0.5f * round, 0.0f);
      break;
    case FitKind::CYLINDER:
      fit.size.x() = round;
      fit.size.y() = half.z();
      break;
    case FitKind::BOX:
    case FitKind::ELLIPSOID:
      fit.size = half;
      break;
  }
  fit.size *= fitscale;
  fit.pos = centre;
  fit.quat = Eigen::Quaternionf(axes).normalized();
  return fit;
}

}  // namespace HX::Asset::Mjcf
