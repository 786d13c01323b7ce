/*
 * Checks a clip held as flat float arrays and derives poses, global transforms, matrices,
 * velocities and accelerations from it. The constructor checks the array sizes once, and the later
 * pointer arithmetic relies on that. Sampling by time goes through one function that picks two
 * frames and a weight, so poses and shape deviations stay in step. Global results run each frame
 * through forward kinematics, and the rates are differences between neighbouring frames of those
 * results. Nothing is kept between calls, so each derived list is computed anew.
 */
#include "animation/skeleton_motion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "animation/quaternion_wxyz.h"

namespace HX::Animation {

namespace {

// Central differences inside, one-sided at both ends, zero for F <= 1; the
// values are F rows of `perFrame` entries, frame-major.
std::vector<Eigen::Vector3f> finiteDifference(const std::vector<Eigen::Vector3f>& v, int frames, int perFrame,
                                              float fps) {
  std::vector<Eigen::Vector3f> out(v.size(), Eigen::Vector3f::Zero());
  if (frames <= 1) return out;
  const size_t row = static_cast<size_t>(perFrame);
  for (int f = 0; f < frames; ++f) {
    // The neighbours s and t stay inside the clip. With 5 frames at 30 fps, frame 0 uses 0 and 1
    // (scale 30), frame 2 uses 1 and 3 (scale 15) and frame 4 uses 3 and 4 (scale 30). At least
    // two frames remain here, so t - s is 1 or 2 and the division is defined.
    const int s = f == 0 ? 0 : f - 1;
    const int t = f == frames - 1 ? frames - 1 : f + 1;
    const float scale = fps / static_cast<float>(t - s);
    for (size_t j = 0; j < row; ++j) out[f * row + j] = (v[t * row + j] - v[s * row + j]) * scale;
  }
  return out;
}

// Angular velocity (rad/s, world frame) that turns `from` into `to` in
// 1 / scale seconds, along the shortest arc.
Eigen::Vector3f angularVelocity(const Eigen::Quaternionf& from, const Eigen::Quaternionf& to, float scale) {
  // Multiplying on the left gives the turn in the world frame. The conjugate stands in for the
  // inverse, which holds for unit quaternions.
  Eigen::Quaternionf delta = to * from.conjugate();
  // A quaternion and its negation are the same rotation; keeping w at or above zero limits the
  // angle to half a turn.
  if (delta.w() < 0.0f) delta.coeffs() = -delta.coeffs();
  const float norm = delta.norm();
  if (norm <= 1e-8f) return Eigen::Vector3f::Zero();
  delta.coeffs() /= norm;
  const Eigen::Vector3f v = delta.vec();
  float n = v.norm();
  if (n < std::numeric_limits<float>::epsilon()) n = v.stableNorm();  // squares of tiny parts underflow
  if (n == 0.0f) return Eigen::Vector3f::Zero();
  // Near a zero turn w is almost 1 and acos(w) would lose the angle to rounding, while atan2 still
  // sees n. For a quarter turn n and w are both about 0.7071, so the angle is about 1.571 rad, and
  // at scale 15 the speed is about 23.6 rad/s.
  const float angle = 2.0f * std::atan2(n, delta.w());
  // NaN input fails the comparisons above and ends here as zero velocity.
  if (!std::isfinite(angle)) return Eigen::Vector3f::Zero();
  return v / n * (angle * scale);
}

}  // namespace

SkeletonMotion::SkeletonMotion(std::shared_ptr<const SkeletonTree> tree, float frameRate, std::string name,
                               std::vector<float> rootTranslations, std::vector<float> localRotationsWxyz,
                               std::vector<float> shapeDeviations)
    : frameRate_(frameRate),
      tree_(std::move(tree)),
      name_(std::move(name)),
      rootTranslations_(std::move(rootTranslations)),
      localRotationsWxyz_(std::move(localRotationsWxyz)),
      shapeDeviations_(std::move(shapeDeviations)) {
  // Must come first, because the size checks below read the joint count through the tree.
  if (!tree_) throw std::runtime_error("SkeletonMotion requires a SkeletonTree");
  // Written as a negated comparison so that NaN is refused along with zero and negative rates.
  if (!(frameRate_ > 0.0f)) throw std::runtime_error("SkeletonMotion fps must be positive");
  if (rootTranslations_.size() % 3 != 0) {
    throw std::runtime_error("SkeletonMotion rootTranslations must have shape [frames, 3]");
  }
  const size_t frames = rootTranslations_.size() / 3;
  // The int limit keeps the cast in numFrames() exact. For 2 frames of 3 joints the lists must
  // hold 6 root floats and 24 rotation floats, and 72 deviation floats if there are any.
  if (frames > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      localRotationsWxyz_.size() != frames * static_cast<size_t>(tree_->numJoints()) * 4) {
    throw std::runtime_error("SkeletonMotion localRotationsWxyz must have shape [frames, joints, 4]");
  }
  if (!shapeDeviations_.empty() && shapeDeviations_.size() != frames * static_cast<size_t>(tree_->numJoints()) * 12)
    throw std::runtime_error("SkeletonMotion shapeDeviations must be empty or have shape [frames, joints, 3, 4]");
  // A non-finite deviation would poison every vertex its joint moves.
  for (const float v : shapeDeviations_)
    if (!std::isfinite(v)) throw std::runtime_error("SkeletonMotion shapeDeviations must be finite");
}

Eigen::Matrix4f rigidGlobalMatrix(const Transform& global) {
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m.topLeftCorner<3, 3>() = global.rotation.toRotationMatrix();
  m.topRightCorner<3, 1>() = global.translation;
  return m;
}

Eigen::Matrix4f deformedGlobalMatrix(const Transform& global, const ShapeDeviation& deviation) {
  const Eigen::Matrix4f rigid = rigidGlobalMatrix(global);
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  // The product fills the fourth column too, with the offset turned into the global frame. The
  // translation is therefore added to that column on the next line, not assigned over it.
  m.topRows<3>() = rigid.topLeftCorner<3, 3>() * deviation;
  m.topRightCorner<3, 1>() += global.translation;
  return m;
}

float SkeletonMotion::duration() const {
  const int frames = numFrames();
  // F frames span F - 1 intervals: 31 frames at 30 fps last 1 second.
  return frames < 1 ? 0.0f : static_cast<float>(frames - 1) / frameRate_;
}

Eigen::Vector3f SkeletonMotion::rootTranslation(int frame) const {
  if (frame < 0 || frame >= numFrames()) throw std::out_of_range("SkeletonMotion root frame out of range");
  const float* p = rootTranslations_.data() + static_cast<size_t>(frame) * 3;
  return {p[0], p[1], p[2]};
}

Eigen::Quaternionf SkeletonMotion::localRotation(int frame, int joint) const {
  if (frame < 0 || frame >= numFrames()) throw std::out_of_range("SkeletonMotion rotation frame out of range");
  if (joint < 0 || joint >= numJoints()) throw std::out_of_range("SkeletonMotion rotation joint out of range");
  // With 3 joints, joint 2 of frame 1 has slot 5, so its quaternion is floats 20 to 23.
  const size_t slot = static_cast<size_t>(frame) * static_cast<size_t>(numJoints()) + static_cast<size_t>(joint);
  return normalizedQuatFromWxyz(localRotationsWxyz_.data() + slot * 4);
}

SkeletonState SkeletonMotion::frame(int f) const {
  const int joints = numJoints();
  SkeletonState state;
  state.rotations.reserve(static_cast<size_t>(joints));
  // A bad frame index is refused by localRotation, or by rootTranslation below if the tree has no
  // joints.
  for (int j = 0; j < joints; ++j) state.rotations.push_back(localRotation(f, j));
  state.rootTranslation = rootTranslation(f);
  state.tree = tree_;
  state.local = true;
  return state;
}

SkeletonMotion::FrameBlend SkeletonMotion::blendAt(float time, bool loop) const {
  const int frames = numFrames();
  if (frames == 0) throw std::runtime_error("Cannot sample empty SkeletonMotion");
  // NaN, and an infinite time wrapped into the loop, name no frame.
  if (std::isnan(time) || (loop && std::isinf(time))) {
    throw std::invalid_argument(
        fmt::format("SkeletonMotion::sample time {} names no frame (NaN, or infinite with loop)", time));
  }
  if (frames == 1) return {};

  float t;
  const float period = static_cast<float>(frames) / frameRate_;
  // A very high frame rate can make the period zero, and fmod by zero is NaN, so that case falls
  // through to the clamp.
  if (loop && period > 0.0f) {
    t = std::fmod(time, period);
    // fmod keeps the sign of the time: with a period of 1, -0.25 stays -0.25 and becomes 0.75
    // here.
    if (t < 0.0f) t += period;
  } else {
    t = std::min(std::max(time, 0.0f), duration());
  }
  const float u = t * frameRate_;
  const float l = std::floor(u);
  // This bound keeps a + 1 a valid frame. The clamped end of the clip, the last interval of a
  // loop, and a t rounded up to the full period all go to the return below, which holds the last
  // frame.
  if (l <= static_cast<float>(frames - 2)) {
    const int a = static_cast<int>(l);
    return {a, a + 1, u - l};
  }
  return {frames - 1, frames - 1, 0.0f};
}

SkeletonState SkeletonMotion::sample(float time, bool loop) const {
  // Runs before the one-frame shortcut so that an empty motion or an unusable time throws in every
  // case.
  const auto [a, b, alpha] = blendAt(time, loop);
  if (numFrames() == 1) return frame(0);

  SkeletonState state;
  state.tree = tree_;
  state.local = true;
  state.rootTranslation = (1.0f - alpha) * rootTranslation(a) + alpha * rootTranslation(b);
  const int joints = numJoints();
  state.rotations.reserve(static_cast<size_t>(joints));
  constexpr float kLinearBlendDot = 1.0f - std::numeric_limits<float>::epsilon();
  for (int j = 0; j < joints; ++j) {
    const Eigen::Quaternionf qa = localRotation(a, j);
    Eigen::Quaternionf qb = localRotation(b, j);
    float d = qa.dot(qb);
    // Negating one side leaves its rotation unchanged but makes the blend follow the shorter arc.
    if (d < 0.0f) {
      qb.coeffs() = -qb.coeffs();
      d = -d;
    }
    float wa;
    float wb;
    // For nearly equal rotations the sine weights would divide by a value near zero, and a dot
    // product rounded above 1 would make acos return NaN. Linear weights avoid both.
    if (d >= kLinearBlendDot) {
      wa = 1.0f - alpha;
      wb = alpha;
    } else {
      // Theta is half the angle between the rotations, and s is its sine. For rotations 90 degrees
      // apart, theta is 45 degrees, and at alpha 0.5 both weights are 0.3827 / 0.7071, about
      // 0.541.
      const float theta = std::acos(d);
      const float s = std::sqrt(1.0f - d * d);
      wa = std::sin((1.0f - alpha) * theta) / s;
      wb = std::sin(alpha * theta) / s;
    }
    Eigen::Quaternionf q;
    q.coeffs() = wa * qa.coeffs() + wb * qb.coeffs();
    const float n2 = q.squaredNorm();
    // Restores unit length after rounding and after the linear weights, whose result falls
    // slightly short of it; a zero sum is left undivided.
    if (n2 > 0.0f) q.coeffs() /= std::sqrt(n2);
    state.rotations.push_back(q);
  }
  return state;
}

std::vector<Transform> SkeletonMotion::globalTransforms() const {
  const int frames = numFrames();
  const size_t joints = static_cast<size_t>(numJoints());
  std::vector<Transform> out(static_cast<size_t>(frames) * joints);
  // One scratch rotation vector serves every frame; each frame's transforms
  // are written in place.
  std::vector<Eigen::Quaternionf> rotations(joints);
  for (int f = 0; f < frames; ++f) frameGlobalTransformsInto(f, rotations, out.data() + f * joints);
  return out;
}

void SkeletonMotion::frameGlobalTransformsInto(int frame, std::vector<Eigen::Quaternionf>& scratch,
                                               Transform* out) const {
  const size_t joints = static_cast<size_t>(numJoints());
  scratch.resize(joints);
  const float* wxyz = localRotationsWxyz_.data() + static_cast<size_t>(frame) * joints * 4;
  // Normalised here because forward kinematics multiplies rotations down the chain as they are, so
  // a length error in one joint would spread to its descendants.
  for (size_t j = 0; j < joints; ++j) scratch[j] = normalizedQuatFromWxyz(wxyz + j * 4);
  const float* r = rootTranslations_.data() + static_cast<size_t>(frame) * 3;
  detail::forwardKinematics(*tree_, scratch.data(), Eigen::Vector3f(r[0], r[1], r[2]), out);
}

void SkeletonMotion::frameGlobalMatricesInto(int frame, std::vector<Eigen::Quaternionf>& scratch,
                                             std::vector<Transform>& transforms, Eigen::Matrix4f* out) const {
  const size_t joints = static_cast<size_t>(numJoints());
  transforms.resize(joints);
  frameGlobalTransformsInto(frame, scratch, transforms.data());
  // Without deviations no product is formed, so the matrices carry the transforms' own values with
  // no added rounding.
  if (shapeDeviations_.empty()) {
    for (size_t j = 0; j < joints; ++j) out[j] = rigidGlobalMatrix(transforms[j]);
    return;
  }
  using RowMajor34 = Eigen::Map<const Eigen::Matrix<float, 3, 4, Eigen::RowMajor>>;
  // Each joint takes 12 floats, stored row by row, while Eigen matrices are column-major by
  // default; a plain map would mix up the entries. With 3 joints, joint 2 of frame 1 starts at
  // float 60.
  const float* c = shapeDeviations_.data() + static_cast<size_t>(frame) * joints * 12;
  for (size_t j = 0; j < joints; ++j) out[j] = deformedGlobalMatrix(transforms[j], RowMajor34(c + 12 * j));
}

void SkeletonMotion::sampleShapeDeviationsInto(float time, bool loop, std::vector<ShapeDeviation>& out) const {
  const size_t joints = static_cast<size_t>(numJoints());
  const auto [a, b, alpha] = blendAt(time, loop);
  ShapeDeviation identity = ShapeDeviation::Zero();
  identity.leftCols<3>().setIdentity();
  // This is already the final result for a rigid motion; otherwise the loop below overwrites each
  // entry.
  out.assign(joints, identity);
  if (shapeDeviations_.empty()) return;
  using RowMajor34 = Eigen::Map<const Eigen::Matrix<float, 3, 4, Eigen::RowMajor>>;
  const float* ca = shapeDeviations_.data() + static_cast<size_t>(a) * joints * 12;
  const float* cb = shapeDeviations_.data() + static_cast<size_t>(b) * joints * 12;
  // A one-frame motion has a = b = 0 and weight 0, which returns frame 0's deviations. That relies
  // on the constructor's finite check, since zero times infinity would be NaN.
  for (size_t j = 0; j < joints; ++j)
    out[j] = (1.0f - alpha) * RowMajor34(ca + 12 * j) + alpha * RowMajor34(cb + 12 * j);
}

std::vector<Eigen::Vector3f> SkeletonMotion::globalPositions() const {
  const std::vector<Transform> transforms = globalTransforms();
  std::vector<Eigen::Vector3f> out;
  out.reserve(transforms.size());
  for (const Transform& g : transforms) out.push_back(g.translation);
  return out;
}

std::vector<Eigen::Vector3f> SkeletonMotion::globalLinearVelocities() const {
  return finiteDifference(globalPositions(), numFrames(), numJoints(), frameRate_);
}

std::vector<Eigen::Vector3f> SkeletonMotion::globalLinearAccelerations() const {
  // Differencing twice widens the reach: at least two frames from either end, the result at f
  // depends on positions f - 2, f and f + 2. At 10 fps, positions 0, 1, 4, 9, 16 give (16 - 2 * 4
  // + 0) * 25 = 200 at the middle frame.
  return finiteDifference(globalLinearVelocities(), numFrames(), numJoints(), frameRate_);
}

std::vector<Eigen::Vector3f> SkeletonMotion::globalAngularVelocities() const {
  const int frames = numFrames();
  const size_t joints = static_cast<size_t>(numJoints());
  std::vector<Eigen::Vector3f> out(static_cast<size_t>(frames) * joints, Eigen::Vector3f::Zero());
  if (frames <= 1) return out;
  const std::vector<Transform> g = globalTransforms();
  for (int f = 0; f < frames; ++f) {
    // Same neighbours as finiteDifference, but rotations cannot be subtracted, so the relative
    // turn between them is measured. A turn of more than half a circle between s and t reads as
    // the shorter way round.
    const int s = f == 0 ? 0 : f - 1;
    const int t = f == frames - 1 ? frames - 1 : f + 1;
    const float scale = frameRate_ / static_cast<float>(t - s);
    for (size_t j = 0; j < joints; ++j) {
      out[f * joints + j] = angularVelocity(g[s * joints + j].rotation, g[t * joints + j].rotation, scale);
    }
  }
  return out;
}

std::vector<Eigen::Vector3f> SkeletonMotion::globalAngularAccelerations() const {
  // The velocities are all in the world frame, so plain vector differences are valid here.
  return finiteDifference(globalAngularVelocities(), numFrames(), numJoints(), frameRate_);
}

std::vector<Eigen::Vector3f> SkeletonMotion::rootLinearVelocities() const {
  const int frames = numFrames();
  std::vector<Eigen::Vector3f> roots;
  roots.reserve(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    const float* r = rootTranslations_.data() + static_cast<size_t>(f) * 3;
    roots.emplace_back(r[0], r[1], r[2]);
  }
  // The stored root track is differenced directly, as one entry per frame, so no forward
  // kinematics is run.
  return finiteDifference(roots, frames, 1, frameRate_);
}

std::vector<Eigen::Vector3f> SkeletonMotion::rootLinearAccelerations() const {
  return finiteDifference(rootLinearVelocities(), numFrames(), 1, frameRate_);
}

}  // namespace HX::Animation
