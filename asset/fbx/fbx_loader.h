#pragma once
// FBX skeletons, clips and motions. The joints are the importable transform
// nodes of the file (fbx_scene_loading.h) in their order and with their
// names, so skeletons, motions and skin bones of one file agree on indices.
//
// Units and frames: no axis or unit conversion; translations (bind and root)
// are multiplied by `scale`. Joints carry no scale: each joint's rotation is
// the rigid rotation of the file's global matrix (pivots, offsets, pre/post
// rotation, rotation order and InheritType applied) and its translation puts
// it at the file's global position, so inherited scale is folded into the
// translations. Where a joint's scale or shear changes over a clip, or a
// place the joints cannot hold is dropped, the motion carries shape
// deviations (skeleton_motion.h): its global matrices are then the file's
// world matrices with the rest scale and shear taken out, which the inverse
// binds put back. Times are seconds, rates frames per second.
//
// Throws std::runtime_error: the file messages of loadSceneOrThrow, then
// "FBX file '<path>' has no importable transform nodes", "FBX file has no
// animation clips: '<path>'", "FBX clip index <i> is out of range [0, <n>)",
// "FBX motion fps must be positive or available from the source clip: ...",
// "FBX clip end time is before start time: ..." and "FBX motion has too many
// frames (<n>): ...", the last three naming the clip, the file and the
// offending values; a non-finite transform or animation key is refused
// naming the node, the property and (for a key) the curve and key index; a
// joint that finite values place beyond single precision, "FBX node '<joint>'
// of '<path>' lands beyond single precision, at (x, y, z)[ at <t> s]: node
// '<node>' has <property> (a, b, c)", naming the node on the way from the
// root whose value is the largest.

#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "animation/skeleton_motion.h"
#include "animation/skeleton_tree.h"
#include "asset/articulation_desc.h"
#include "asset/fbx/fbx_scene.h"
#include "asset/fbx/fbx_mesh_import.h"
#include "asset/fbx/fbx_skin_import.h"

namespace HX::Asset {

struct FBXAnimationClipInfo {
  std::string name;
  // Seconds: the take's local time span, else the stack's own LocalStart and
  // LocalStop, else (a LocalStop that is no number) the stack's key span,
  // else 0.
  double start_time = 0.0;
  double end_time = 0.0;
  double frame_rate = 0.0;  // the scene's rate in Hz, -1 when the file has none
};

// A sampled motion with the skinned meshes it drives; bone node indices are
// joint indices of the motion's skeleton.
struct FBXCharacterData {
  HX::Animation::SkeletonMotion motion;
  std::vector<FBXSkinnedMeshInfo> skinned_meshes;
};

struct FBXImportResult {
  FBXCharacterData character;
  std::vector<FBXAnimationClipInfo> clips;
  ImportDiagnostics diagnostics;  // the motion's dropped animated channels
};

class FBXLoader {
 public:
  // Static meshes, one per mesh or per material partition (fbx_mesh_import.h).
  static std::vector<FBXStaticMeshInfo> loadMeshes(const std::string& path, float scale);
  // Skinned meshes, one per mesh (fbx_skin_import.h).
  static std::vector<FBXSkinnedMeshInfo> loadSkinnedMeshes(const std::string& path, float scale);
  // Motion, clips and skinned meshes of one file.
  static FBXImportResult parse(const std::string& path, int clipIndex, float fps, float scale);
  static FBXCharacterData loadCharacter(const std::string& path, int clipIndex, float fps, float scale);
  // The motion of `motionPath` with the skinned meshes of `bindPath`, their
  // bones re-bound by name to the motion's joints (the later of two equal
  // names wins). Each bind mesh is moved by A = link x transform of its first
  // cluster (its global bind pose) and its inverse binds absorb inverse(A),
  // so skinning is unchanged. Equal path strings give parse(motionPath, ...). Throws, on
  // top of parse's errors, "FBX skin bone '<name>' is missing from motion
  // skeleton"; the motion's errors come before any mesh is read.
  static FBXImportResult parseWithBind(const std::string& motionPath, const std::string& bindPath, int clipIndex,
                                       float fps, float scale);
  static FBXCharacterData loadCharacterWithBind(const std::string& motionPath, const std::string& bindPath,
                                                int clipIndex, float fps, float scale);
  // The rest-pose skeleton; every joint count is 0.
  static HX::Animation::SkeletonTree loadSkeleton(const std::string& path, float scale);
  // Prints the file's warning block when a stack's LocalStop is unreadable
  // (clipInfosFromScene).
  static std::vector<FBXAnimationClipInfo> loadAnimationClipInfos(const std::string& path);
  // One clip resampled at `fps` (<= 0: the clip's rate). A negative
  // `clipIndex` picks the longest clip, the earlier of equally long ones.
  static HX::Animation::SkeletonMotion loadMotion(const std::string& path, int clipIndex, float fps, float scale);
};

// One pose of all importable nodes (shared with the character import).
struct FBXSkeletonPoseSample {
  std::vector<std::string> nodeNames;
  std::vector<int> parentIndices;
  std::vector<Eigen::Vector3f> localTranslations;  // times scale
  std::vector<Eigen::Quaternionf> localRotations;
  Eigen::Vector3f rootTranslation = Eigen::Vector3f::Zero();  // the first local translation
};

// Clip k is animation stack k, named and timed by its take when the file
// has one, else timed by the stack's LocalStart and LocalStop when it gives
// a LocalStop, else, when its LocalStop holds no number, by the first and
// last key of its curves, with a warning naming the stack appended to
// `warnings` (when given). A take whose LocalTime holds no two finite
// numbers names the clip but times it as if it were absent, with a warning
// naming the take and what its LocalTime holds.
std::vector<FBXAnimationClipInfo> clipInfosFromScene(const Fbx::Scene& scene,
                                                     std::vector<std::string>* warnings = nullptr);
// Translations, rotations and scalings from layer 0 of the clip's stack at
// `timeSeconds` where curve nodes animate them, stored values otherwise.
// `path` only names the file in errors.
FBXSkeletonPoseSample sampleSkeletonPoseFromScene(const Fbx::Scene& scene, const std::vector<const Fbx::Object*>& nodes,
                                                  double timeSeconds, int clipIndex, float scale,
                                                  const std::string& path);
// (end - start) * fps + 1 frames (at least 1) at start + i / fps, the span
// counted as the nearest whole number when it is within 1e-3 of one, else
// rounded down; the motion's skeleton has the first frame as its bind pose.
// A translation animated below the root on a single chain under static
// joints becomes the root translation, the static joints above travelling
// with it (one warning names them and how far they stray); other animated
// translations keep their first-frame values, reported as one warning in
// `diagnostics` (when given), as are unreadable stack stops. Scale and shear
// that change over the clip, and the places dropped, the motion's shape
// deviations hold (per frame C = G^-1 x R D: G the motion's rigid global, R
// the file's, D = N Nrest^-1 the change of the global matrix's linear part
// seen from its rigid rotation); a clip without either carries none.
HX::Animation::SkeletonMotion loadMotionFromScene(const std::string& path, const Fbx::Scene& scene, int clipIndex,
                                                  float fps, float scale, ImportDiagnostics* diagnostics = nullptr);

}  // namespace HX::Asset
