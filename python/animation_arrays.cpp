/*
 * Converts between NumPy arrays and the vectors, quaternions and matrices of the animation code.
 * The vector and matrix readers go through the shape-checking views of array_helpers and copy out
 * of them, so their results outlive the array. The writers allocate a new array and fill it
 * through a raw pointer in row order, while articulationMotionArray exposes the motion's own
 * memory instead. ikInputs checks its array shapes before touching raw data and returns the
 * solver's inputs as one value.
 */
#include "python/animation_arrays.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace HX::Python {

namespace {

py::array_t<float> newFloatArray(std::vector<py::ssize_t> shape) { return py::array_t<float>(std::move(shape)); }

}  // namespace

// The view names a row's floats x, y, z, w by position, but the rows hold w first, so view[i].x is
// the real part. Eigen's constructor also takes w first, hence the straight order: row [1, 0, 0,
// 0] becomes the identity.
std::vector<Eigen::Quaternionf> eigenQuatWxyzArray(const FloatArray& array, const char* name) {
  const auto view = vec4ArrayView(array, name);
  std::vector<Eigen::Quaternionf> result;
  result.reserve(view.count);
  for (size_t i = 0; i < view.count; ++i) result.emplace_back(view[i].x, view[i].y, view[i].z, view[i].w);
  return result;
}

std::vector<Eigen::Vector3f> eigenVec3ArrayFromPy(const FloatArray& array, const char* name) {
  const auto view = vec3ArrayView(array, name);
  std::vector<Eigen::Vector3f> result;
  result.reserve(view.count);
  for (size_t i = 0; i < view.count; ++i) result.emplace_back(view[i].x, view[i].y, view[i].z);
  return result;
}

std::vector<Eigen::Matrix4f> eigenMat4ArrayFromPy(const FloatArray& array, const char* name) {
  const auto view = mat4ArrayView(array, name);
  // The matrices start uninitialised and are each overwritten below. Reading through a row-major
  // map puts float 3 of a block at element (0, 3); a plain memory copy into Eigen's column-major
  // storage would transpose the matrix.
  std::vector<Eigen::Matrix4f> result(view.count);
  for (size_t i = 0; i < view.count; ++i)
    result[i] = Eigen::Map<const Eigen::Matrix<float, 4, 4, Eigen::RowMajor>>(view.data + 16 * i);
  return result;
}

Eigen::Quaternionf eigenQuatXyzwFromArray(const FloatArray& array, const char* name) {
  const auto view = vec4ArrayView(array, name);
  // A [1, 4] array also counts as one row and passes. An empty array has count 0 and raises, so
  // view[0] exists below.
  if (view.count != 1) throw py::value_error(std::string(name) + " expected shape [4]");
  return Eigen::Quaternionf(view[0].w, view[0].x, view[0].y, view[0].z);
}

Eigen::Vector3f eigenVec3FromArray(const FloatArray& array, const char* name) {
  const auto view = vec3ArrayView(array, name);
  if (view.count != 1) throw py::value_error(std::string(name) + " expected shape [3]");
  return {view[0].x, view[0].y, view[0].z};
}

std::vector<int> intVectorFromPy(const IntArray& array, const char* name) {
  if (array.ndim() != 1) throw py::value_error(std::string(name) + " expected shape [N]");
  return std::vector<int>(array.data(), array.data() + array.shape(0));
}

py::array_t<float> floatArrayFromVec3Vector(const std::vector<Eigen::Vector3f>& values) {
  auto result = newFloatArray({static_cast<py::ssize_t>(values.size()), 3});
  float* out = result.mutable_data();
  for (size_t i = 0; i < values.size(); ++i)
    for (int k = 0; k < 3; ++k) out[3 * i + k] = values[i][k];
  return result;
}

py::array_t<float> floatArrayFromMat4Vector(const std::vector<Eigen::Matrix4f>& values) {
  auto result = newFloatArray({static_cast<py::ssize_t>(values.size()), 4, 4});
  float* out = result.mutable_data();
  for (size_t i = 0; i < values.size(); ++i)
    Eigen::Map<Eigen::Matrix<float, 4, 4, Eigen::RowMajor>>(out + 16 * i) = values[i];
  return result;
}

py::array_t<float> floatArrayWithShape(const std::vector<float>& values, std::vector<py::ssize_t> shape) {
  auto result = newFloatArray(std::move(shape));
  // The byte count comes from values, not from shape, so the two must agree: shape [2, 3] needs
  // six floats.
  if (!values.empty()) std::memcpy(result.mutable_data(), values.data(), values.size() * sizeof(float));
  return result;
}

py::array_t<float> motionVec3Array(const std::vector<Eigen::Vector3f>& values, int frames, int joints) {
  // Negative counts are clamped to 0 because they cannot be array dimensions.
  auto result = newFloatArray({frames > 0 ? frames : 0, joints > 0 ? joints : 0, 3});
  if (frames <= 0 || joints <= 0) return result;
  float* out = result.mutable_data();
  // Widened before multiplying, so the product cannot overflow int. With 5 joints, frame 1 joint 2
  // is vector 7 and fills floats 21 to 23; values beyond count are ignored.
  const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(joints);
  for (size_t i = 0; i < count && i < values.size(); ++i)
    for (int k = 0; k < 3; ++k) out[3 * i + k] = values[i][k];
  return result;
}

py::array_t<float> motionGlobalRotations(const Animation::SkeletonMotion& motion) {
  const auto transforms = motion.globalTransforms();
  auto result = newFloatArray({motion.numFrames(), motion.numJoints(), 4});
  float* out = result.mutable_data();
  // Transform i fills row i of the flattened array, so with 3 joints transform 4 is read back as
  // [1, 1].
  for (size_t i = 0; i < transforms.size(); ++i) {
    const auto& q = transforms[i].rotation;
    out[4 * i] = q.w();
    out[4 * i + 1] = q.x();
    out[4 * i + 2] = q.y();
    out[4 * i + 3] = q.z();
  }
  return result;
}

// The rotation block is a pure rotation only when q has unit length. For a quarter turn about z, w
// and z are about 0.7071, so zz and wz are both 1: out[0] and out[5] become 0, out[1] becomes -1
// and out[4] becomes 1.
void writeRigidRowMajor(const Eigen::Quaternionf& q, const Eigen::Vector3f& t, float* out) {
  // Each product once (twice the component folded in), stored in order.
  const float x = q.x(), y = q.y(), z = q.z(), w = q.w();
  const float x2 = x + x, y2 = y + y, z2 = z + z;
  const float xx = x * x2, yy = y * y2, zz = z * z2, xy = x * y2, xz = x * z2, yz = y * z2;
  const float wx = w * x2, wy = w * y2, wz = w * z2;
  out[0] = 1 - (yy + zz);
  out[1] = xy - wz;
  out[2] = xz + wy;
  out[3] = t.x();
  out[4] = xy + wz;
  out[5] = 1 - (xx + zz);
  out[6] = yz - wx;
  out[7] = t.y();
  out[8] = xz - wy;
  out[9] = yz + wx;
  out[10] = 1 - (xx + yy);
  out[11] = t.z();
  out[12] = 0;
  out[13] = 0;
  out[14] = 0;
  out[15] = 1;
}

py::array_t<float> motionGlobalMatrices(const Animation::SkeletonMotion& motion) {
  // Frame by frame through a one-frame scratch that stays in cache, instead
  // of the F x J transform list.
  const int frames = motion.numFrames();
  const size_t joints = static_cast<size_t>(motion.numJoints());
  auto result = newFloatArray({frames, motion.numJoints(), 4, 4});
  float* out = result.mutable_data();
  std::vector<Eigen::Quaternionf> rotations;
  // Sized for one frame and overwritten by each, so a frame must be copied to the output before
  // the next one is computed.
  std::vector<Animation::Transform> frame(joints);
  if (motion.hasShapeDeviations()) {
    // The matrices skins deform by: the rigid transforms times the frame's
    // shape deviations.
    std::vector<Eigen::Matrix4f> matrices(joints);
    for (int f = 0; f < frames; ++f) {
      motion.frameGlobalMatricesInto(f, rotations, frame, matrices.data());
      // The output pointer advances 16 floats per joint and is not reset between frames, which
      // leaves the blocks in [frame, joint] order.
      for (size_t j = 0; j < joints; ++j, out += 16) {
        Eigen::Map<Eigen::Matrix<float, 4, 4, Eigen::RowMajor>> rowMajor(out);
        rowMajor = matrices[j];
      }
    }
    return result;
  }
  for (int f = 0; f < frames; ++f) {
    motion.frameGlobalTransformsInto(f, rotations, frame.data());
    for (size_t j = 0; j < joints; ++j, out += 16) writeRigidRowMajor(frame[j].rotation, frame[j].translation, out);
  }
  return result;
}

py::array_t<float> articulationMotionArray(Animation::ArticulationMotion& motion, bool velocities,
                                           const py::handle& owner) {
  const py::ssize_t width = velocities ? motion.layout().nv() : motion.layout().nq();
  float* data = velocities ? motion.qdData() : motion.qData();
  // Strides are in bytes: a width of 36 floats gives rows 144 bytes apart. Passing owner as the
  // base makes pybind11 wrap the data pointer; without a base it would copy, and writes from
  // Python would not reach the motion. The pointer is fixed here, so the motion's storage must not
  // be reallocated while the array is in use.
  const py::ssize_t stride = static_cast<py::ssize_t>(sizeof(float)) * width;
  return py::array_t<float>({static_cast<py::ssize_t>(motion.numFrames()), width},
                            {stride, static_cast<py::ssize_t>(sizeof(float))}, data, owner);
}

IKInputs ikInputs(py::ssize_t effectorCount, const IntArray& effectorJoints, const FloatArray& effectorOffsets,
                  const IntArray& controlJoints, const FloatArray& controlAxes,
                  const Animation::FullBodyIKConfig& settings) {
  if (effectorJoints.ndim() != 1 || effectorJoints.shape(0) != effectorCount || effectorOffsets.ndim() != 2 ||
      effectorOffsets.shape(0) != effectorCount || effectorOffsets.shape(1) != 3)
    throw py::value_error("effector arrays have inconsistent shapes");
  if (controlJoints.ndim() != 1 || controlAxes.ndim() != 2 || controlAxes.shape(0) != controlJoints.shape(0) ||
      controlAxes.shape(1) != 3)
    throw py::value_error("controls expected shapes [C] and [C, 3]");
  IKInputs in;
  in.effectors.resize(static_cast<size_t>(effectorCount));
  for (size_t i = 0; i < in.effectors.size(); ++i)
    in.effectors[i] = {effectorJoints.data()[i], Eigen::Map<const Eigen::Vector3f>(effectorOffsets.data() + 3 * i)};
  // Rows naming one joint form one control, in order of first appearance.
  for (py::ssize_t i = 0; i < controlJoints.shape(0); ++i) {
    const int32_t joint = controlJoints.data()[i];
    auto it = std::find_if(in.controls.begin(), in.controls.end(), [&](const Animation::IKJointControl& c) { return c.joint == joint; });
    // insert returns an iterator to the new element, which is needed because growing the vector
    // can invalidate the old one. Joints [5, 7, 5] give two controls: joint 5 with axis rows 0 and
    // 2, and joint 7 with row 1.
    if (it == in.controls.end()) it = in.controls.insert(in.controls.end(), Animation::IKJointControl{joint, {}});
    it->axes.emplace_back(Eigen::Map<const Eigen::Vector3f>(controlAxes.data() + 3 * i));
  }
  // Only four fields are taken from settings; a caller's maxLineSearch, epsilonRel or numThreads
  // has no effect.
  in.config.maxIterations = settings.maxIterations;
  in.config.historySize = settings.historySize;
  in.config.maxLineSearch = 40;
  in.config.epsilon = settings.epsilon;
  in.config.epsilonRel = 1e-9;
  in.config.regularizationWeight = settings.regularizationWeight;
  in.config.numThreads = 16;
  return in;
}


}  // namespace HX::Python
