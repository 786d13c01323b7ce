/*
 * Turns the transform nodes of an FBX scene into a skeleton, a list of clips, a single sampled
 * pose or a whole motion. The path-based methods load a scene and keep it alive while raw node
 * pointers are in use, and the motion path continues in functions that take a loaded scene. Poses
 * come from a node list in import order, and names, parents, translations and rotations are
 * parallel arrays indexed by it. A motion samples its first frame through the checked pose
 * sampler, which also supplies the skeleton, then runs the shared pose loop for later frames.
 */
#include "asset/fbx_loader.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "asset/fbx_scene_loading.h"

namespace HX::Asset {

namespace {

// Rotation floats of a motion are capped at 2^28 (1 GiB).
constexpr double kMaxMotionFloats = double(1u << 28);

// Scale multiplies the finished translation column, so offsets already composed into the matrix
// are scaled with it. A column of (100, 0, 50) at scale 0.01 gives (1, 0, 0.5).
Eigen::Vector3f scaledTranslation(const Fbx::DMatrix& m, float scale) {
  return Eigen::Vector3f(float(m.m[12]), float(m.m[13]), float(m.m[14])) * scale;
}

// The local transforms of `nodes` at `timeSeconds` on `layer` (null: the
// stored values), appended; the pose sampler and the motion's frame loop
// share it, the latter without re-deriving names and parents every frame.
void appendLocalPose(const std::vector<const Fbx::Object*>& nodes, const Fbx::AnimationLayer* layer,
                     double timeSeconds, float scale, std::vector<Eigen::Vector3f>& translations,
                     std::vector<Eigen::Quaternionf>& rotations) {
  // Results are pushed in node order, so the output index matches the node index only if the
  // caller passes empty vectors.
  for (const Fbx::Object* node : nodes) {
    Fbx::DVec3 translation = node->getLocalTranslation();
    Fbx::DVec3 rotation = node->getLocalRotation();
    if (layer) {
      // Each channel falls back on its own: a node with only a rotation curve keeps its stored
      // translation. Scaling curves are not looked up here, so the stored scaling applies at every
      // time.
      if (const Fbx::AnimationCurveNode* t = layer->getCurveNode(*node, "Lcl Translation"))
        translation = t->getNodeLocalTransform(timeSeconds);
      if (const Fbx::AnimationCurveNode* r = layer->getCurveNode(*node, "Lcl Rotation"))
        rotation = r->getNodeLocalTransform(timeSeconds);
    }
    // Translation and rotation are both read back from the composed matrix, not from the channel
    // values, so whatever else evalLocal composes reaches the result.
    const Fbx::DMatrix local = node->evalLocal(translation, rotation, node->getLocalScaling());
    translations.push_back(scaledTranslation(local, scale));
    rotations.push_back(rotationFromMatrix(local));
  }
}

// The valid range is half-open, and a negative index is refused here, whereas loadMotionFromScene
// takes one as a request to choose a clip.
void checkClipIndex(const Fbx::Scene& scene, int clipIndex) {
  if (clipIndex < 0 || clipIndex >= scene.getAnimationStackCount())
    throw std::runtime_error(
        fmt::format("FBX clip index {} is out of range [0, {})", clipIndex, scene.getAnimationStackCount()));
}

}  // namespace

HX::Animation::SkeletonTree FBXLoader::loadSkeleton(const std::string& path, float scale) {
  requireFbxScale(scale);
  const std::unique_ptr<Fbx::Scene> scene = loadSceneOrThrow(path, FbxLoadFlags::kSkeleton);
  const std::vector<const Fbx::Object*> nodes = orderedImportNodes(*scene);
  if (nodes.empty()) throw std::runtime_error(fmt::format("FBX file '{}' has no importable transform nodes", path));
  std::vector<int> parents = parentIndicesForOrderedNodes(nodes);
  std::vector<std::string> names;
  std::vector<Eigen::Vector3f> translations;
  std::vector<Eigen::Quaternionf> rotations;
  names.reserve(nodes.size());
  translations.reserve(nodes.size());
  rotations.reserve(nodes.size());
  // No animation layer is involved: the skeleton holds the nodes' own local transforms, while a
  // motion's tree is built from its first sampled frame.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Fbx::DMatrix local = nodes[i]->getLocalTransform();
    names.push_back(makeNodeName(*nodes[i], static_cast<int>(i)));
    translations.push_back(scaledTranslation(local, scale));
    rotations.push_back(rotationFromMatrix(local));
  }
  std::vector<int> counts(nodes.size(), 0);
  return HX::Animation::SkeletonTree(std::move(names), std::move(parents), std::move(translations),
                                     std::move(rotations), std::move(counts));
}

std::vector<FBXAnimationClipInfo> FBXLoader::loadAnimationClipInfos(const std::string& path) {
  const std::unique_ptr<Fbx::Scene> scene = loadSceneOrThrow(path, FbxLoadFlags::kAnimation);
  return clipInfosFromScene(*scene);
}

HX::Animation::SkeletonMotion FBXLoader::loadMotion(const std::string& path, int clipIndex, float fps, float scale) {
  requireFbxScale(scale);
  const std::unique_ptr<Fbx::Scene> scene = loadSceneOrThrow(path, FbxLoadFlags::kAnimation);
  return loadMotionFromScene(path, *scene, clipIndex, fps, scale);
}

std::vector<FBXAnimationClipInfo> clipInfosFromScene(const Fbx::Scene& scene) {
  std::vector<FBXAnimationClipInfo> clips;
  clips.reserve(size_t(scene.getAnimationStackCount()));
  const double frameRate = double(scene.getSceneFrameRate());
  for (int i = 0; i < scene.getAnimationStackCount(); ++i) {
    const Fbx::AnimationStack* stack = scene.getAnimationStack(i);
    if (!stack) continue;
    FBXAnimationClipInfo clip;
    clip.name = stack->object->name();
    clip.frame_rate = frameRate;
    // The stack's name is the lookup key, so it must be set before the take's own name replaces
    // it. Without a take, the times keep the defaults of FBXAnimationClipInfo.
    if (const Fbx::TakeInfo* take = scene.getTakeInfo(clip.name)) {
      clip.name = dataViewToString(take->name);
      clip.start_time = take->local_time_from;
      clip.end_time = take->local_time_to;
    }
    clips.push_back(std::move(clip));
  }
  return clips;
}

FBXSkeletonPoseSample sampleSkeletonPoseFromScene(const Fbx::Scene& scene, const std::vector<const Fbx::Object*>& nodes,
                                                  double timeSeconds, int clipIndex, float scale,
                                                  const std::string& path) {
  if (nodes.empty()) throw std::runtime_error(fmt::format("FBX file '{}' has no importable transform nodes", path));
  checkClipIndex(scene, clipIndex);
  // Only layer 0 is sampled. When it is null, appendLocalPose uses the stored values.
  const Fbx::AnimationLayer* layer = scene.getAnimationStack(clipIndex)->getLayer(0);
  FBXSkeletonPoseSample sample;
  sample.parentIndices = parentIndicesForOrderedNodes(nodes);
  sample.nodeNames.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) sample.nodeNames.push_back(makeNodeName(*nodes[i], static_cast<int>(i)));
  sample.localTranslations.reserve(nodes.size());
  sample.localRotations.reserve(nodes.size());
  appendLocalPose(nodes, layer, timeSeconds, scale, sample.localTranslations, sample.localRotations);
  // The root is the first node in import order; the check for an empty list above makes front()
  // valid.
  sample.rootTranslation = sample.localTranslations.front();
  return sample;
}

// A motion stores one root translation per frame and one rotation per joint per frame.
// Translations of the other joints reach the result only through the tree, which takes them from
// the first frame.
HX::Animation::SkeletonMotion loadMotionFromScene(const std::string& path, const Fbx::Scene& scene, int clipIndex,
                                                  float fps, float scale) {
  const std::vector<FBXAnimationClipInfo> clips = clipInfosFromScene(scene);
  if (clips.empty()) throw std::runtime_error("FBX file has no animation clips");
  int chosen = 0;
  if (clipIndex >= 0) {
    if (size_t(clipIndex) >= clips.size())
      throw std::runtime_error(fmt::format("FBX clip index {} is out of range [0, {})", clipIndex, clips.size()));
    chosen = clipIndex;
  } else {
    // A negative index selects the longest clip. The strict comparison keeps the earliest on a
    // tie: lengths of 2, 5 and 5 seconds choose index 1.
    for (size_t i = 1; i < clips.size(); ++i)
      if (clips[i].end_time - clips[i].start_time > clips[size_t(chosen)].end_time - clips[size_t(chosen)].start_time)
        chosen = static_cast<int>(i);
  }
  const FBXAnimationClipInfo& clip = clips[size_t(chosen)];
  // A zero, negative or NaN fps falls back to the clip's rate. The negated test after it also
  // refuses a NaN rate.
  const float frameRate = fps > 0.0f ? fps : static_cast<float>(clip.frame_rate);
  if (!(frameRate > 0.0f)) throw std::runtime_error("FBX motion fps must be positive or available from the source clip");
  if (clip.start_time > clip.end_time) throw std::runtime_error("FBX clip end time is before start time");

  const std::vector<const Fbx::Object*> nodes = orderedImportNodes(scene);
  // From here on `chosen` is passed instead of `clipIndex`, because the sampler rejects negative
  // indices.
  FBXSkeletonPoseSample first = sampleSkeletonPoseFromScene(scene, nodes, clip.start_time, chosen, scale, path);
  const size_t joints = nodes.size();

  // In double, and refused before anything is reserved when the rotations
  // would not fit (an infinite rate lands here too).
  const double frames = std::max(1.0, std::floor((clip.end_time - clip.start_time) * double(frameRate)) + 1.0);
  // The bound must hold before the cast to size_t, since converting a double that is out of range
  // is undefined. With 50 joints a frame takes 200 floats, so at most 1,342,177 frames pass. The
  // count includes both ends: 1 second at 30 fps gives floor(30) + 1 = 31 frames, and 0.99 seconds
  // gives 30.
  if (!(frames * double(joints) * 4.0 <= kMaxMotionFloats))
    throw std::runtime_error(fmt::format("FBX motion has too many frames ({:.0f})", frames));
  const size_t n = static_cast<size_t>(frames);

  std::vector<float> rootTranslations;
  std::vector<float> rotations;
  rootTranslations.reserve(3 * n);
  rotations.reserve(4 * n * joints);
  const auto append = [&](const Eigen::Vector3f& root, const std::vector<Eigen::Quaternionf>& local) {
    rootTranslations.insert(rootTranslations.end(), root.data(), root.data() + 3);
    for (const Eigen::Quaternionf& q : local) {
      // A quaternion too short to normalise, or with a NaN length, becomes the identity instead of
      // spreading bad values.
      const float length = q.norm();
      const Eigen::Quaternionf u = length > 1e-6f ? Eigen::Quaternionf(q.coeffs() / length) : Eigen::Quaternionf::Identity();
      // Stored order is w, x, y, z, unlike Eigen's coeffs(), which is x, y, z, w. The identity is
      // written as 1, 0, 0, 0.
      rotations.insert(rotations.end(), {u.w(), u.x(), u.y(), u.z()});
    }
  };
  append(first.rootTranslation, first.localRotations);
  auto tree = std::make_shared<const HX::Animation::SkeletonTree>(first.nodeNames, first.parentIndices,
                                                                  first.localTranslations, first.localRotations,
                                                                  std::vector<int>(joints, 0));
  // Frames after the first: the same sampling as sampleSkeletonPoseFromScene
  // (whose checks the first frame passed), into reused buffers.
  const Fbx::AnimationLayer* layer = scene.getAnimationStack(chosen)->getLayer(0);
  std::vector<Eigen::Vector3f> frameTranslations;
  std::vector<Eigen::Quaternionf> frameRotations;
  frameTranslations.reserve(joints);
  frameRotations.reserve(joints);
  for (size_t i = 1; i < n; ++i) {
    // appendLocalPose only appends, so without clearing, front() would stay at the first sampled
    // root and the rotations would pile up.
    frameTranslations.clear();
    frameRotations.clear();
    // Time is computed from the frame index rather than accumulated, so rounding errors do not add
    // up. At 30 fps, frame 15 lies 0.5 seconds after the start.
    appendLocalPose(nodes, layer, clip.start_time + double(i) / double(frameRate), scale, frameTranslations,
                    frameRotations);
    append(frameTranslations.front(), frameRotations);
  }
  return HX::Animation::SkeletonMotion(std::move(tree), frameRate, clip.name, std::move(rootTranslations),
                                       std::move(rotations));
}

}  // namespace HX::Asset
