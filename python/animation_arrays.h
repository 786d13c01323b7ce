#pragma once
// Array exchange of the animation and asset bindings: readers that turn an
// (already converted, C-contiguous float32 / int32) NumPy array into engine
// vectors, and writers that copy engine vectors into new NumPy arrays.
//
// Arrays are row-major; a 4x4 matrix block is element (r, c) at float
// 4r + c, translation in column 3. Engine matrices (Eigen, glm) are
// column-major, so the conversions transpose. Whole-pose and motion arrays
// carry quaternions as w, x, y, z; single-joint setters take x, y, z, w.
// Nothing here normalises a quaternion. Shape errors raise ValueError whose
// text starts with the argument's name.
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "animation/articulation_motion.h"
#include "animation/full_body_ik.h"
#include "animation/skeleton_motion.h"
#include "python/array_helpers.h"

namespace HX::Python {

using IntArray = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;

std::vector<Eigen::Quaternionf> eigenQuatWxyzArray(const FloatArray& array, const char* name);  // [4] or [N, 4]
std::vector<Eigen::Vector3f> eigenVec3ArrayFromPy(const FloatArray& array, const char* name);   // [3] or [N, 3]
std::vector<Eigen::Matrix4f> eigenMat4ArrayFromPy(const FloatArray& array, const char* name);   // [16] ... [N, 4, 4]
Eigen::Quaternionf eigenQuatXyzwFromArray(const FloatArray& array, const char* name);           // one row of 4
Eigen::Vector3f eigenVec3FromArray(const FloatArray& array, const char* name);                  // one row of 3
std::vector<int> intVectorFromPy(const IntArray& array, const char* name);                      // [N]

py::array_t<float> floatArrayFromVec3Vector(const std::vector<Eigen::Vector3f>& values);  // [N, 3]
py::array_t<float> floatArrayFromMat4Vector(const std::vector<Eigen::Matrix4f>& values);  // [N, 4, 4]
// A flat float vector as a new float32 array of the given shape (whose
// element count must equal values.size()).
py::array_t<float> floatArrayWithShape(const std::vector<float>& values, std::vector<py::ssize_t> shape);
// Frame-major values as [frames, joints, 3]; empty [0, joints, 3] without frames.
py::array_t<float> motionVec3Array(const std::vector<Eigen::Vector3f>& values, int frames, int joints);
py::array_t<float> motionGlobalRotations(const Animation::SkeletonMotion& motion);  // [F, J, 4] wxyz
py::array_t<float> motionGlobalMatrices(const Animation::SkeletonMotion& motion);   // [F, J, 4, 4]

// The engine inputs of both IK entry points, checked and built with the
// interpreter lock held: effectors from [K] joints and [K, 3] offsets,
// controls from [C] joints and [C, 3] axes (rows naming one joint form one
// control, in order of first appearance), and the solver settings: the
// caller's four (`settings`, the engine checks them), the line-search trials,
// the relative tolerance and the sixteen workers fixed.
struct IKInputs {
  std::vector<Animation::IKEffector> effectors;
  std::vector<Animation::IKJointControl> controls;
  Animation::FullBodyIKConfig config;
};
IKInputs ikInputs(py::ssize_t effectorCount, const IntArray& effectorJoints, const FloatArray& effectorOffsets,
                  const IntArray& controlJoints, const FloatArray& controlAxes,
                  const Animation::FullBodyIKConfig& settings);
// Writable view [F, nq] (or [F, nv]) of the motion's own storage, based on
// `owner`, the Python object wrapping the motion, which it keeps alive.
py::array_t<float> articulationMotionArray(Animation::ArticulationMotion& motion, bool velocities,
                                           const py::handle& owner);

// Row r of a rigid transform into rows of a row-major 4x4 block; the rotation
// block comes from the quaternion formula applied to q as stored.
void writeRigidRowMajor(const Eigen::Quaternionf& q, const Eigen::Vector3f& t, float* out);

// The elements of a vector member of the object wrapped by `self`, as a new
// list of references into it; each keeps `self` alive.
template <typename Owner, typename T>
py::list referenceList(const py::object& self, const std::vector<T> Owner::*member) {
  py::list result;
  for (const T& item : self.cast<const Owner&>().*member)
    result.append(py::cast(&item, py::return_value_policy::reference_internal, self));
  return result;
}

// Math values for Python (Vec3, Vec4, Quat are glm): copies, quaternion
// coefficients unchanged.
inline glm::vec3 toGlm(const Eigen::Vector3f& v) { return {v.x(), v.y(), v.z()}; }
inline glm::vec4 toGlm(const Eigen::Vector4f& v) { return {v.x(), v.y(), v.z(), v.w()}; }
inline glm::quat toGlm(const Eigen::Quaternionf& q) { return glm::quat(q.w(), q.x(), q.y(), q.z()); }
inline Eigen::Vector3f toEigen(const glm::vec3& v) { return {v.x, v.y, v.z}; }
inline Eigen::Quaternionf toEigen(const glm::quat& q) { return Eigen::Quaternionf(q.w, q.x, q.y, q.z); }

}  // namespace HX::Python
