#include "asset/fbx/fbx_loader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "animation/quaternion_wxyz.h"
#include "asset/fbx/fbx_scene_loading.h"

namespace HX::Asset {

namespace {

// The floats a motion is sampled into (4 rotation and 3 translation floats
// per joint and frame; 4 rotation and 12 shape-deviation floats where it
// carries deviations) are capped at 2^28 (1 GiB).
constexpr double kMaxMotionFloats = double(1u << 28);

// The upper-left 3 x 3 of a file matrix (column-major storage).
Eigen::Matrix3d linearPart(const Fbx::DMatrix& m) {
  Eigen::Matrix3d out;
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) out(row, c) = m.m[size_t(4 * c + row)];
  return out;
}

// The nodes a pose is evaluated on: the listed (importable) nodes and every
// unlisted ancestor above them (a mesh model a joint hangs under, say),
// parents before children. Each evaluation computes the file's global
// matrices, inherit types honoured, and turns them into the skeleton's
// local transforms: joint j's world rotation is the rigid rotation of its
// global matrix and its world position the matrix's translation, so
//   local rotation    = Rparent^-1 * Rj
//   local translation = Rparent^-1 * (pj - pparent)
// which folds every inherited scale (and the unlisted nodes in between) into
// the translations: the skeleton's world positions are the file's.
class PoseEvaluator {
 public:
  // `layer` null: the stored values. Refuses non-finite transforms and
  // animation keys of every node it evaluates (`path` names the file).
  // `placesChecked` false: joints beyond single precision are not refused
  // (for evaluations that only read shapes).
  PoseEvaluator(const std::vector<const Fbx::Object*>& nodes, const std::vector<int>& parents,
                const Fbx::AnimationLayer* layer, const std::string& path, bool placesChecked = true)
      : parents_(parents), path_(path), animated_(layer != nullptr), placesChecked_(placesChecked) {
    std::unordered_map<const Fbx::Object*, int> slotOf;
    std::vector<const Fbx::Object*> chain;
    for (const Fbx::Object* node : nodes) {
      chain.clear();
      for (const Fbx::Object* o = node; o && o->type() != Fbx::ObjectType::ROOT && !slotOf.contains(o); o = o->parent())
        chain.push_back(o);
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Fbx::Object* parent = (*it)->parent();
        const auto p = parent ? slotOf.find(parent) : slotOf.end();
        slotOf.emplace(*it, int(slots_.size()));
        slots_.push_back(makeSlot(**it, p == slotOf.end() ? -1 : p->second, layer, path));
      }
      listedSlot_.push_back(slotOf.at(node));
    }
    globals_.resize(slots_.size());
    rigid_.resize(slots_.size());
    translations_.resize(slots_.size());
    scalings_.resize(slots_.size());
  }

  // Appends the local transforms of the listed nodes at `seconds`, with
  // translations times `scale`. Animated scaling is evaluated too (it moves
  // the children and shapes the skin); the motion's shape deviations hold it.
  void evaluate(double seconds, float scale, std::vector<Eigen::Vector3f>& translations,
                std::vector<Eigen::Quaternionf>& rotations) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      const Slot& s = slots_[i];
      const Fbx::NodeTransform& stored = s.object->transform();
      translations_[i] = s.translation ? s.translation->getNodeLocalTransform(seconds) : stored.translation;
      const Fbx::DVec3 r = s.rotation ? s.rotation->getNodeLocalTransform(seconds) : stored.rotation;
      scalings_[i] = s.scaling ? s.scaling->getNodeLocalTransform(seconds) : stored.scaling;
      globals_[i] = Fbx::evalGlobalTransform(s.parent < 0 ? Fbx::NodeGlobal{} : globals_[size_t(s.parent)], stored,
                                             translations_[i], r, scalings_[i]);
      rigid_[i] = Fbx::rigidPart(globals_[i].world);
    }
    for (size_t j = 0; j < listedSlot_.size(); ++j) {
      const Fbx::DMatrix& own = rigid_[size_t(listedSlot_[j])];
      const Fbx::DMatrix local =
          parents_[j] < 0 ? own : Fbx::rigidInverse(rigid_[size_t(listedSlot_[size_t(parents_[j])])]) * own;
      translations.push_back(Eigen::Vector3f(float(local.m[12]), float(local.m[13]), float(local.m[14])) * scale);
      const Fbx::DMatrix& world = globals_[size_t(listedSlot_[j])].world;
      const float place[3] = {float(world.m[12] * double(scale)), float(world.m[13] * double(scale)),
                              float(world.m[14] * double(scale))};
      if (placesChecked_ && (!translations.back().allFinite() || firstNonFinite(std::span<const float>(place)) < 3))
        refuseBeyondSinglePrecision(j, seconds);
      rotations.push_back(Eigen::Quaterniond(linearPart(local)).normalized().cast<float>());
    }
  }

  // Listed node j's rigid global transform at the last evaluation (the
  // file's units, translation not times the length scale).
  const Fbx::DMatrix& rigid(size_t j) const { return rigid_[size_t(listedSlot_[j])]; }
  // Listed node j's scale and shear at the last evaluation: its global
  // matrix's linear part in the frame of its rigid rotation, what a joint
  // cannot hold.
  Eigen::Matrix3d shape(size_t j) const {
    return linearPart(rigid_[size_t(listedSlot_[j])]).transpose() * linearPart(globals_[size_t(listedSlot_[j])].world);
  }

 private:
  struct Slot {
    const Fbx::Object* object = nullptr;
    int parent = -1;  // slot index
    const Fbx::AnimationCurveNode* translation = nullptr;
    const Fbx::AnimationCurveNode* rotation = nullptr;
    const Fbx::AnimationCurveNode* scaling = nullptr;
  };

  // A joint whose place single precision cannot hold (a huge scale, or a
  // pivot under one, carries it there): refused, naming the joint and the
  // node on its way from the root whose own values are the largest.
  [[noreturn]] void refuseBeyondSinglePrecision(size_t j, double seconds) const {
    const Fbx::DMatrix& world = globals_[size_t(listedSlot_[j])].world;
    const char* property = "Lcl Scaling";
    Fbx::DVec3 value;
    const Fbx::Object* culprit = nullptr;
    double largest = -1.0;
    for (int i = listedSlot_[j]; i >= 0; i = slots_[size_t(i)].parent) {
      const Fbx::NodeTransform& t = slots_[size_t(i)].object->transform();
      const std::pair<const char*, const Fbx::DVec3*> values[] = {
          {"Lcl Scaling", &scalings_[size_t(i)]}, {"Lcl Translation", &translations_[size_t(i)]},
          {"ScalingPivot", &t.scalingPivot},     {"ScalingOffset", &t.scalingOffset},
          {"RotationPivot", &t.rotationPivot},   {"RotationOffset", &t.rotationOffset}};
      for (const auto& [name, v] : values) {
        const double size = std::max({std::abs(v->x), std::abs(v->y), std::abs(v->z)});
        if (size > largest) largest = size, property = name, value = *v, culprit = slots_[size_t(i)].object;
      }
    }
    throw std::runtime_error(fmt::format(
        "FBX node '{}' of '{}' lands beyond single precision, at ({:g}, {:g}, {:g}){}: node '{}' has {} ({:g}, {:g}, "
        "{:g})",
        slots_[size_t(listedSlot_[j])].object->name(), path_, world.m[12], world.m[13], world.m[14],
        animated_ ? fmt::format(" at {:g} s", seconds) : std::string(), culprit->name(), property, value.x, value.y,
        value.z));
  }

  static Slot makeSlot(const Fbx::Object& object, int parent, const Fbx::AnimationLayer* layer,
                       const std::string& path) {
    requireFiniteNodeTransform(object, path);
    Slot s{&object, parent};
    if (!layer) return s;
    s.translation = layer->getCurveNode(object, "Lcl Translation");
    s.rotation = layer->getCurveNode(object, "Lcl Rotation");
    s.scaling = layer->getCurveNode(object, "Lcl Scaling");
    for (const Fbx::AnimationCurveNode* node : {s.translation, s.rotation, s.scaling})
      if (node) requireFiniteCurves(*node, object, path);
    return s;
  }

  static void requireFiniteCurves(const Fbx::AnimationCurveNode& node, const Fbx::Object& object,
                                  const std::string& path) {
    static constexpr const char* kChannels[3] = {"d|X", "d|Y", "d|Z"};
    const double defaults[3] = {node.defaults.x, node.defaults.y, node.defaults.z};
    for (int axis = 0; axis < 3; ++axis) {
      if (firstNonFinite(std::span<const double>(&defaults[axis], 1)) == 0)
        throw std::runtime_error(
            fmt::format("FBX animation curve node {} {} of node '{}' in '{}' has a non-finite default {}",
                        node.boneProperty, kChannels[axis], object.name(), path, defaults[axis]));
      const Fbx::AnimationCurve* curve = node.curves[axis];
      if (!curve) continue;
      for (size_t k = 0; k < curve->keys.size(); ++k) {
        const float value = curve->keys[k].value;
        if (firstNonFinite(std::span<const float>(&value, 1)) > 0) continue;
        // Curves are mostly unnamed: the property and channel name them.
        const std::string& name = curve->object->name();
        throw std::runtime_error(
            fmt::format("FBX animation curve {}{} {} of node '{}' in '{}' has a non-finite value at key {}: {}",
                        name.empty() ? "" : "'" + name + "' on ", node.boneProperty, kChannels[axis], object.name(),
                        path, k, value));
      }
    }
  }

  std::vector<int> parents_;      // per listed node
  std::string path_;
  bool animated_, placesChecked_;
  std::vector<Slot> slots_;
  std::vector<int> listedSlot_;   // per listed node
  std::vector<Fbx::NodeGlobal> globals_;
  std::vector<Fbx::DMatrix> rigid_;
  std::vector<Fbx::DVec3> translations_, scalings_;
};

// Frames of a clip: the spans are whole numbers of frames up to the rounding
// of seconds (a 61-key clip at 30 Hz is 60.0000000001 or 59.9999999999
// frame spans), so a span within kFrameTolerance of a whole number counts as
// that number; otherwise the last frame at or before the end.
constexpr double kFrameTolerance = 1e-3;
double clipFrameCount(double duration, double fps) {
  const double span = duration * fps;
  const double nearest = std::round(span);
  const double whole = std::abs(span - nearest) <= kFrameTolerance ? nearest : std::floor(span);
  return std::max(1.0, whole + 1.0);
}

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
  for (size_t i = 0; i < nodes.size(); ++i) names.push_back(makeNodeName(*nodes[i], static_cast<int>(i)));
  PoseEvaluator(nodes, parents, nullptr, path).evaluate(0.0, scale, translations, rotations);
  std::vector<int> counts(nodes.size(), 0);
  return HX::Animation::SkeletonTree(std::move(names), std::move(parents), std::move(translations),
                                     std::move(rotations), std::move(counts));
}

std::vector<FBXAnimationClipInfo> FBXLoader::loadAnimationClipInfos(const std::string& path) {
  const std::unique_ptr<Fbx::Scene> scene = loadSceneOrThrow(path, FbxLoadFlags::kAnimation);
  ImportDiagnostics diagnostics;
  std::vector<FBXAnimationClipInfo> clips = clipInfosFromScene(*scene, &diagnostics.warnings);
  printImportDiagnostics("FBXLoader", path, diagnostics);
  return clips;
}

HX::Animation::SkeletonMotion FBXLoader::loadMotion(const std::string& path, int clipIndex, float fps, float scale) {
  requireFbxScale(scale);
  const std::unique_ptr<Fbx::Scene> scene = loadSceneOrThrow(path, FbxLoadFlags::kAnimation);
  ImportDiagnostics diagnostics;
  HX::Animation::SkeletonMotion motion = loadMotionFromScene(path, *scene, clipIndex, fps, scale, &diagnostics);
  printImportDiagnostics("FBXLoader", path, diagnostics);
  return motion;
}

std::vector<FBXAnimationClipInfo> clipInfosFromScene(const Fbx::Scene& scene, std::vector<std::string>* warnings) {
  std::vector<FBXAnimationClipInfo> clips;
  clips.reserve(size_t(scene.getAnimationStackCount()));
  const double frameRate = double(scene.getSceneFrameRate());
  for (int i = 0; i < scene.getAnimationStackCount(); ++i) {
    const Fbx::AnimationStack* stack = scene.getAnimationStack(i);
    if (!stack) continue;
    FBXAnimationClipInfo clip;
    clip.name = stack->object->name();
    clip.frame_rate = frameRate;
    // A time range that says nothing is no reason to shrink the clip to one
    // frame: the stack's own range, else its keys, say how long it is.
    const Fbx::TakeInfo* take = scene.getTakeInfo(clip.name);
    std::string unreadable;  // what said nothing, for the warning
    if (take) {
      clip.name = Fbx::decodeNameEscapes(dataViewToString(take->name));
      if (!take->local_time_unreadable) {
        clip.start_time = take->local_time_from;
        clip.end_time = take->local_time_to;
        clips.push_back(std::move(clip));
        continue;
      }
      unreadable = fmt::format("take '{}' has an unreadable LocalTime ('{}')", clip.name, take->local_time_text);
    }
    if (stack->hasLocalTime) {
      clip.start_time = stack->localStart;
      clip.end_time = stack->localStop;
      if (!unreadable.empty() && warnings)
        warnings->push_back(fmt::format("{}; the clip lasts what its animation stack's LocalStart and LocalStop say "
                                        "instead, {} s to {} s",
                                        unreadable, clip.start_time, clip.end_time));
    } else if (!unreadable.empty() || stack->localStopUnreadable) {
      if (unreadable.empty())
        unreadable = fmt::format("animation stack '{}' has an unreadable LocalStop ('{}')", clip.name,
                                 stack->localStopText);
      const bool keyed = stack->keyExtent(clip.start_time, clip.end_time);
      if (warnings)
        warnings->push_back(keyed ? fmt::format("{}; the clip spans its curves' keys instead, {} s to {} s",
                                                unreadable, clip.start_time, clip.end_time)
                                  : fmt::format("{} and no animation keys; the clip lasts 0 s", unreadable));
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
  const Fbx::AnimationLayer* layer = scene.getAnimationStack(clipIndex)->getLayer(0);
  FBXSkeletonPoseSample sample;
  sample.parentIndices = parentIndicesForOrderedNodes(nodes);
  sample.nodeNames.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) sample.nodeNames.push_back(makeNodeName(*nodes[i], static_cast<int>(i)));
  sample.localTranslations.reserve(nodes.size());
  sample.localRotations.reserve(nodes.size());
  PoseEvaluator(nodes, sample.parentIndices, layer, path)
      .evaluate(timeSeconds, scale, sample.localTranslations, sample.localRotations);
  sample.rootTranslation = sample.localTranslations.front();
  return sample;
}

namespace {

// A clip sampled as the file evaluates it: per frame every joint's local
// translation and rotation (the rotation already w, x, y, z).
struct SampledClip {
  size_t frames = 0, joints = 0;
  std::vector<int> parents;
  std::vector<float> translations;  // [frames x joints x 3]
  std::vector<float> rotations;     // [frames x joints x 4], w x y z

  Eigen::Vector3d translation(size_t f, size_t j) const {
    const float* t = &translations[3 * (f * joints + j)];
    return {t[0], t[1], t[2]};
  }
  Eigen::Quaterniond rotation(size_t f, size_t j) const {
    const float* q = &rotations[4 * (f * joints + j)];
    return Eigen::Quaterniond(q[0], q[1], q[2], q[3]);
  }
};

// World positions of frame f with the given root translation, every other
// joint at frame `translationFrame`'s local translation (the motion's bind
// translations when that is 0, the file's own at that frame when it is f).
void worldPositions(const SampledClip& c, size_t f, size_t translationFrame, const Eigen::Vector3d& root,
                    std::vector<Eigen::Quaterniond>& rotations, std::vector<Eigen::Vector3d>& positions) {
  rotations.resize(c.joints);
  positions.resize(c.joints);
  for (size_t j = 0; j < c.joints; ++j) {
    const int p = c.parents[j];
    const Eigen::Vector3d t = j == 0 ? root : c.translation(translationFrame, j);
    rotations[j] = p < 0 ? c.rotation(f, j) : rotations[size_t(p)] * c.rotation(f, j);
    positions[j] = p < 0 ? t : Eigen::Vector3d(positions[size_t(p)] + rotations[size_t(p)] * t);
  }
}

// `joints` quoted and joined, at most eight named and the rest counted.
std::string jointList(const std::vector<std::string>& joints) {
  constexpr size_t kNamed = 8;
  std::string list =
      fmt::format("{}", fmt::join(joints.begin(), joints.begin() + std::min(joints.size(), kNamed), ", "));
  if (joints.size() > kNamed) list += fmt::format(" and {} more", joints.size() - kNamed);
  return list;
}

// The motion's root translation per frame (flat, x y z). A motion holds one
// translation per frame, joint 0's, and otherwise the first frame's local
// translations. When the translation is animated further down a single
// chain under static joints (a static top node above the walking hips), it
// is carried as the root translation: the chain moves as one, so the hips
// and everything below them keep the file's world positions, while the
// static nodes above (which have no other child) travel along, named in a
// warning with how far they leave the file's place. Whatever else moves a
// joint's local translation (an animated ancestor, siblings, scale) is
// dropped, with one warning naming the joints and the largest world
// displacement from the file's positions, over every joint; `dropped` says
// whether any was. The motion's shape deviations keep the file's places in
// the global matrices (what skins deform by) all the same.
std::vector<float> rootTranslationsOf(const SampledClip& c, const std::vector<std::string>& names,
                                      const std::string& clipName, ImportDiagnostics* diagnostics,
                                      bool& anyDropped) {
  const size_t n = c.frames, joints = c.joints;
  double reach = 0.0;
  for (size_t f = 0; f < n; ++f)
    for (size_t j = 0; j < joints; ++j) reach = std::max(reach, c.translation(f, j).norm());
  // Float samples of a constant channel agree bit for bit; the tolerances
  // only absorb the rounding of evaluating different frames.
  const double tolerance = 1e-5 * reach;
  std::vector<char> moves(joints, 0), turns(joints, 0);
  for (size_t j = 0; j < joints; ++j) {
    for (size_t f = 1; f < n && !(moves[j] && turns[j]); ++f) {
      if ((c.translation(f, j) - c.translation(0, j)).norm() > tolerance) moves[j] = 1;
      if (c.rotation(f, j).angularDistance(c.rotation(0, j)) > 1e-6) turns[j] = 1;
    }
  }
  std::vector<int> childCount(joints, 0), onlyChild(joints, -1);
  for (size_t j = 0; j < joints; ++j)
    if (c.parents[j] >= 0) ++childCount[size_t(c.parents[j])], onlyChild[size_t(c.parents[j])] = int(j);
  int carried = -1;
  for (size_t j = 0;;) {
    if (j > 0 && moves[j]) {
      carried = int(j);
      break;
    }
    if (moves[j] || turns[j] || childCount[j] != 1) break;
    j = size_t(onlyChild[j]);
  }

  std::vector<float> roots;
  roots.reserve(3 * n);
  std::vector<Eigen::Quaterniond> rotations;
  std::vector<Eigen::Vector3d> positions;
  for (size_t f = 0; f < n; ++f) {
    Eigen::Vector3d root = c.translation(f, 0);
    if (carried > 0) {
      worldPositions(c, f, 0, root, rotations, positions);
      const size_t p = size_t(c.parents[size_t(carried)]);
      root += rotations[p] * (c.translation(f, size_t(carried)) - c.translation(0, size_t(carried)));
    }
    roots.insert(roots.end(), {float(root.x()), float(root.y()), float(root.z())});
  }

  std::vector<std::string> dropped;
  for (size_t j = 0; j < joints; ++j)
    if (j > 0 && int(j) != carried && moves[j]) dropped.push_back("'" + names[j] + "'");
  anyDropped = !dropped.empty();
  if ((dropped.empty() && carried < 0) || !diagnostics) return roots;
  // Each joint's largest distance from the file's own position over the
  // clip, the static nodes that travel with a carried translation included,
  // so that no figure understates what the motion loses.
  std::vector<double> worst(joints, 0.0);
  std::vector<size_t> worstFrame(joints, 0);
  std::vector<Eigen::Quaterniond> fileRotations;
  std::vector<Eigen::Vector3d> filePositions;
  for (size_t f = 0; f < n; ++f) {
    const Eigen::Vector3d root(roots[3 * f], roots[3 * f + 1], roots[3 * f + 2]);
    worldPositions(c, f, 0, root, rotations, positions);
    worldPositions(c, f, f, c.translation(f, 0), fileRotations, filePositions);
    for (size_t j = 0; j < joints; ++j) {
      const double d = (positions[j] - filePositions[j]).norm();
      if (d > worst[j]) worst[j] = d, worstFrame[j] = f;
    }
  }
  const auto largest = [&](auto&& included) {
    size_t at = joints;
    for (size_t j = 0; j < joints; ++j)
      if (included(j) && (at == joints || worst[j] > worst[at])) at = j;
    return at;
  };
  if (carried > 0) {
    // The static joints above the carried one: joint 0 down to its parent.
    std::vector<std::string> travelling;
    std::vector<char> above(joints, 0);
    for (int j = c.parents[size_t(carried)]; j >= 0; j = c.parents[size_t(j)]) above[size_t(j)] = 1;
    for (size_t j = 0; j < joints; ++j)
      if (above[j]) travelling.push_back("'" + names[j] + "'");
    const size_t at = largest([&](size_t j) { return above[j] != 0; });
    if (worst[at] > tolerance)
      diagnostics->warnings.push_back(fmt::format(
          "clip '{}': the animated translation of joint '{}' is carried as the motion's root translation, so the "
          "static joint{} {} above it travel{} with it, up to {:.6g} from the file's place (joint '{}', frame {})",
          clipName, names[size_t(carried)], travelling.size() == 1 ? "" : "s", jointList(travelling),
          travelling.size() == 1 ? "s" : "", worst[at], names[at], worstFrame[at]));
  }
  if (dropped.empty()) return roots;
  const size_t at = largest([](size_t) { return true; });
  diagnostics->warnings.push_back(fmt::format(
      "clip '{}': the animated translation or scale of joint{} {} cannot be held by the motion and keeps its first "
      "frame's value; largest displacement dropped {:.6g} (joint '{}', frame {}); the motion's global matrices, "
      "which skins deform by, keep the file's places",
      clipName, dropped.size() == 1 ? "" : "s", jointList(dropped), worst[at], names[at], worstFrame[at]));
  return roots;
}

// Each joint's scale and shear against the rest pose's, which the inverse
// binds keep (fbx_skin_import.h): a skin deforms by the joint's rigid
// transform times its rest shape, the file by its shape of the moment, N
// (the global matrix's linear part seen from its rigid rotation). The change
// D = N Nrest^-1 is what a motion's shape deviation carries.
class ShapeChange {
 public:
  // Changes below this (Frobenius norm of D - I) are the rounding of
  // evaluating different frames.
  static constexpr double kRounding = 1e-5;

  ShapeChange(PoseEvaluator& rest, size_t joints) {
    std::vector<Eigen::Vector3f> t;
    std::vector<Eigen::Quaternionf> q;
    rest.evaluate(0.0, 1.0f, t, q);
    restInverse_.reserve(joints);
    for (size_t j = 0; j < joints; ++j) {
      const Eigen::Matrix3d n = rest.shape(j);
      // A joint of no volume at rest binds nothing its change could move:
      // it keeps the rest shape.
      restInverse_.push_back(std::abs(n.determinant()) > 1e-300 ? Eigen::Matrix3d(n.inverse())
                                                                : Eigen::Matrix3d::Identity());
      singular_.push_back(!(std::abs(n.determinant()) > 1e-300));
    }
  }

  // D of listed joint j at the pose's last evaluation.
  Eigen::Matrix3d change(const PoseEvaluator& pose, size_t j) const {
    return singular_[j] ? Eigen::Matrix3d::Identity() : Eigen::Matrix3d(pose.shape(j) * restInverse_[j]);
  }
  // Notes whether any joint's shape leaves the rest's at this pose.
  void add(const PoseEvaluator& pose) {
    for (size_t j = 0; j < restInverse_.size() && !changed_; ++j)
      changed_ = (change(pose, j) - Eigen::Matrix3d::Identity()).norm() > kRounding;
  }
  bool changed() const { return changed_; }

 private:
  std::vector<Eigen::Matrix3d> restInverse_;
  std::vector<char> singular_;
  bool changed_ = false;
};

// The motion's shape deviations, [frames x joints x 12]: per frame the
// clip evaluated again, and per joint C = G^-1 x R D, G the motion's rigid
// global (its rotations, bind translations and root translations, as the
// motion's forward kinematics gives it), R the file's rigid global (its
// translation times `scale`) and D the change of shape. Then G C x inverse
// bind = the file's global x cluster transform: the skin lands where the
// file's does, scale, shear and dropped translations included.
std::vector<float> shapeDeviationsOf(PoseEvaluator& evaluator, const ShapeChange& shapes,
                                     const HX::Animation::SkeletonTree& tree, const std::vector<float>& rotations,
                                     const std::vector<float>& roots, size_t frames, double startTime,
                                     double frameRate, float scale) {
  const size_t joints = size_t(tree.numJoints());
  std::vector<float> out;
  out.reserve(12 * frames * joints);
  std::vector<Eigen::Vector3f> translations;
  std::vector<Eigen::Quaternionf> fileRotations, local(joints);
  std::vector<HX::Animation::Transform> globals(joints);
  translations.reserve(joints);
  fileRotations.reserve(joints);
  for (size_t f = 0; f < frames; ++f) {
    translations.clear();
    fileRotations.clear();
    evaluator.evaluate(startTime + double(f) / frameRate, scale, translations, fileRotations);
    for (size_t j = 0; j < joints; ++j) local[j] = HX::Animation::normalizedQuatFromWxyz(&rotations[4 * (f * joints + j)]);
    const float* r = &roots[3 * f];
    HX::Animation::detail::forwardKinematics(tree, local.data(), Eigen::Vector3f(r[0], r[1], r[2]), globals.data());
    for (size_t j = 0; j < joints; ++j) {
      const Fbx::DMatrix& file = evaluator.rigid(j);
      const Eigen::Matrix3d fileRotation = linearPart(file);
      const Eigen::Vector3d place = Eigen::Vector3d(file.m[12], file.m[13], file.m[14]) * double(scale);
      const Eigen::Matrix3d inverse = globals[j].rotation.cast<double>().toRotationMatrix().transpose();
      const Eigen::Matrix3d linear = inverse * fileRotation * shapes.change(evaluator, j);
      const Eigen::Vector3d offset = inverse * (place - globals[j].translation.cast<double>());
      for (int row = 0; row < 3; ++row)
        out.insert(out.end(), {float(linear(row, 0)), float(linear(row, 1)), float(linear(row, 2)),
                               float(offset(row))});
    }
  }
  return out;
}

}  // namespace

HX::Animation::SkeletonMotion loadMotionFromScene(const std::string& path, const Fbx::Scene& scene, int clipIndex,
                                                  float fps, float scale, ImportDiagnostics* diagnostics) {
  const std::vector<FBXAnimationClipInfo> clips = clipInfosFromScene(scene, diagnostics ? &diagnostics->warnings : nullptr);
  if (clips.empty()) throw std::runtime_error(fmt::format("FBX file has no animation clips: '{}'", path));
  int chosen = 0;
  if (clipIndex >= 0) {
    if (size_t(clipIndex) >= clips.size())
      throw std::runtime_error(fmt::format("FBX clip index {} is out of range [0, {})", clipIndex, clips.size()));
    chosen = clipIndex;
  } else {
    for (size_t i = 1; i < clips.size(); ++i)
      if (clips[i].end_time - clips[i].start_time > clips[size_t(chosen)].end_time - clips[size_t(chosen)].start_time)
        chosen = static_cast<int>(i);
  }
  const FBXAnimationClipInfo& clip = clips[size_t(chosen)];
  const float frameRate = fps > 0.0f ? fps : static_cast<float>(clip.frame_rate);
  if (!(frameRate > 0.0f))
    throw std::runtime_error(fmt::format(
        "FBX motion fps must be positive or available from the source clip: clip '{}' of '{}' has frame rate {}, and "
        "the fps asked for is {}",
        clip.name, path, clip.frame_rate, fps));
  if (clip.start_time > clip.end_time)
    throw std::runtime_error(
        fmt::format("FBX clip end time is before start time: clip '{}' of '{}' starts at {} s and ends at {} s",
                    clip.name, path, clip.start_time, clip.end_time));

  const std::vector<const Fbx::Object*> nodes = orderedImportNodes(scene);
  if (nodes.empty()) throw std::runtime_error(fmt::format("FBX file '{}' has no importable transform nodes", path));
  checkClipIndex(scene, chosen);
  SampledClip c;
  c.joints = nodes.size();
  c.parents = parentIndicesForOrderedNodes(nodes);
  std::vector<std::string> names;
  names.reserve(c.joints);
  for (size_t i = 0; i < c.joints; ++i) names.push_back(makeNodeName(*nodes[i], static_cast<int>(i)));
  PoseEvaluator evaluator(nodes, c.parents, scene.getAnimationStack(chosen)->getLayer(0), path);
  PoseEvaluator restPose(nodes, c.parents, nullptr, path, false);
  ShapeChange shapes(restPose, c.joints);

  // In double, and refused before anything is reserved when the rotations
  // would not fit (an infinite rate lands here too).
  const double frames = clipFrameCount(clip.end_time - clip.start_time, double(frameRate));
  if (!(frames * double(c.joints) * 7.0 <= kMaxMotionFloats))
    throw std::runtime_error(fmt::format(
        "FBX motion has too many frames ({:.0f}): clip '{}' of '{}' spans {} s at {} Hz over {} joints, beyond {:.0f} "
        "sampled values",
        frames, clip.name, path, clip.end_time - clip.start_time, frameRate, c.joints, kMaxMotionFloats));
  c.frames = static_cast<size_t>(frames);
  c.translations.reserve(3 * c.frames * c.joints);
  c.rotations.reserve(4 * c.frames * c.joints);

  std::vector<Eigen::Vector3f> firstTranslations, frameTranslations;
  std::vector<Eigen::Quaternionf> firstRotations, frameRotations;
  frameTranslations.reserve(c.joints);
  frameRotations.reserve(c.joints);
  for (size_t i = 0; i < c.frames; ++i) {
    frameTranslations.clear();
    frameRotations.clear();
    evaluator.evaluate(clip.start_time + double(i) / double(frameRate), scale, frameTranslations, frameRotations);
    shapes.add(evaluator);
    for (size_t j = 0; j < c.joints; ++j) {
      const Eigen::Vector3f& t = frameTranslations[j];
      const Eigen::Quaternionf& q = frameRotations[j];
      c.translations.insert(c.translations.end(), {t.x(), t.y(), t.z()});
      c.rotations.insert(c.rotations.end(), {q.w(), q.x(), q.y(), q.z()});
    }
    if (i == 0) firstTranslations = frameTranslations, firstRotations = frameRotations;
  }
  bool dropped = false;
  std::vector<float> rootTranslations = rootTranslationsOf(c, names, clip.name, diagnostics, dropped);
  c.translations = {};  // the rotations move into the motion; the rest is done with
  auto tree = std::make_shared<const HX::Animation::SkeletonTree>(
      std::move(names), std::move(c.parents), std::move(firstTranslations), std::move(firstRotations),
      std::vector<int>(c.joints, 0));
  // A rig whose joints keep their rest shape and places is rigid: it carries
  // no deviations (and costs no second evaluation). With them the motion
  // holds 16 floats per joint and frame, under the same cap as the samples.
  std::vector<float> deviations;
  if (shapes.changed() || dropped) {
    if (double(c.frames) * double(c.joints) * 16.0 <= kMaxMotionFloats)
      deviations = shapeDeviationsOf(evaluator, shapes, *tree, c.rotations, rootTranslations, c.frames,
                                     clip.start_time, double(frameRate), scale);
    else if (diagnostics)
      diagnostics->warnings.push_back(fmt::format(
          "clip '{}': the shape deviations of {} frames over {} joints would pass {:.0f} sampled values; skins "
          "deform with the rest pose's scale and shear and the joints' places",
          clip.name, c.frames, c.joints, kMaxMotionFloats));
  }
  return HX::Animation::SkeletonMotion(std::move(tree), frameRate, clip.name, std::move(rootTranslations),
                                       std::move(c.rotations), std::move(deviations));
}

}  // namespace HX::Asset
