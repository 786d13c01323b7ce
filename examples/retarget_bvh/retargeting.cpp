/*
 * Turns a human motion and a joint map into a full-body IK problem for a robot, solves it and
 * reports how well the robot follows. readJointMap and loadRobot supply the inputs,
 * buildRetargetProblem derives targets, controls and a start pose per frame, and retarget solves
 * and then measures again on the joint coordinates it maps the solution to. Per-frame arrays are
 * flat and frame-major, so item k of frame f sits at f * count + k; the builder, the solver call,
 * the summary and the contact sheet rely on that layout. The file writers go through replaceFile,
 * so a failed write leaves no partial output under the final name.
 */
#include "examples/retarget_bvh/retargeting.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "animation/articulation_motion_mapper.h"
#include "animation/skeleton_state.h"
#include "asset/mjcf/mjcf_loader.h"
#include "asset/urdf/urdf_loader.h"
#include "foundation/base_utils.h"
#include "foundation/glm_utils.h"

namespace HX::Examples {

namespace {

using Eigen::Matrix3f;
using Eigen::Quaternionf;
using Eigen::Vector3f;
using HX::Animation::SkeletonTree;

// glm indexes column first, Eigen row first, hence the swapped subscripts.
Matrix3f toEigen(const glm::mat3& m) {
  Matrix3f e;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) e(r, c) = m[c][r];
  }
  return e;
}

// Maps vectors of the BVH's Y-up, Z-forward convention into the robot's Z-up,
// X-forward one.
Matrix3f humanToRobotFrame() {
  using HX::Utils::CoordinateSystem;
  // The transpose serves as the inverse of the robot basis, which holds because a basis of
  // orthogonal unit axes is a rotation or reflection.
  return toEigen(HX::Utils::coordinateReferenceBasis(CoordinateSystem::Z_UP_X_FORWARD)).transpose() *
         toEigen(HX::Utils::coordinateReferenceBasis(CoordinateSystem::Y_UP_Z_FORWARD));
}

// Matches are exact and case-sensitive. The caller passes "path:line" as where, so the error
// points at the offending map line.
JointMapEntry::Kind kindFromName(const std::string& name, const std::string& where) {
  if (name == "root") return JointMapEntry::Kind::ROOT;
  if (name == "bone") return JointMapEntry::Kind::BONE;
  if (name == "rigid") return JointMapEntry::Kind::RIGID;
  throw std::runtime_error(fmt::format("{}: kind '{}' is not one of root, bone, rigid", where, name));
}

// "; nearest: 'a', 'b', 'c'": the names of `existing` nearest to a name a
// map asks for (empty when nothing exists).
std::string nearestText(const std::string& asked, const std::vector<std::string>& existing) {
  std::string text;
  for (const std::string& name : HX::nearestNames(asked, existing)) {
    text += fmt::format("{}'{}'", text.empty() ? "; nearest: " : ", ", name);
  }
  return text;
}

// A map entry resolved against both skeletons.
struct ResolvedEntry {
  // Index of the joint in the human skeleton.
  int human = -1;
  int robot = -1;                      // the body carrying the robot point
  Vector3f offset = Vector3f::Zero();  // the point in that body's frame (a site's position, else 0)
  int parent = -1;                     // index of the map parent entry, -1 for the root
};

// Looks up the map's names in both skeletons and links the entries into a tree of their own. An
// entry's parent is its nearest human ancestor that is already listed, so a parent index is
// smaller than the entry's own index; buildRetargetProblem depends on this to place targets in a
// single forward pass. Listing Hips, Hand, Arm would therefore hang Hand on Hips, not on Arm.
// Unknown names, a second root, a missing ancestor and a repeated human joint throw.
std::vector<ResolvedEntry> resolve(const std::vector<JointMapEntry>& map, const SkeletonTree& human,
                                   const HX::Asset::ArticulationDesc& robotDesc) {
  const SkeletonTree& robot = *robotDesc.skeleton_tree;
  if (map.empty() || map[0].kind != JointMapEntry::Kind::ROOT) {
    throw std::runtime_error("joint map: the first entry must be the root");
  }
  std::vector<std::string> paths(static_cast<size_t>(human.numJoints()));
  std::unordered_map<std::string, int> byPath;
  for (int j = 0; j < human.numJoints(); ++j) {
    const int p = human.parents[j];
    // Extends the parent's finished path, which needs parents to come before their children in the
    // skeleton. Full paths keep joints apart that share a name on different branches.
    paths[j] = p < 0 ? human.names[j] : paths[p] + "/" + human.names[j];
    byPath.emplace(paths[j], j);
  }
  std::vector<ResolvedEntry> resolved;
  std::unordered_map<int, int> entryOfHumanJoint;
  for (size_t i = 0; i < map.size(); ++i) {
    const JointMapEntry& e = map[i];
    ResolvedEntry r;
    const auto h = byPath.find(e.humanPath);
    if (h == byPath.end()) {
      throw std::runtime_error(fmt::format("joint map: the motion has no joint at path '{}'{}", e.humanPath,
                                           nearestText(e.humanPath, paths)));
    }
    r.human = h->second;
    // Bodies take precedence over sites of the same name. A site counts only if its body index
    // lies within the skeleton; its position becomes the offset of the robot point.
    if (const auto b = robot.nameToIndex.find(e.robotBody); b != robot.nameToIndex.end()) {
      r.robot = b->second;
    } else if (const auto site = robotDesc.sites.find(e.robotBody);
               site != robotDesc.sites.end() && site->second.body_index >= 0 &&
               site->second.body_index < robot.numJoints()) {
      r.robot = site->second.body_index;
      r.offset = site->second.pos;
    } else {
      std::vector<std::string> points = robot.names;
      for (const auto& [name, site] : robotDesc.sites) points.push_back(name);
      throw std::runtime_error(
          fmt::format("joint map: the robot has no body or site '{}'{}", e.robotBody, nearestText(e.robotBody, points)));
    }
    if (i > 0 && e.kind == JointMapEntry::Kind::ROOT) {
      throw std::runtime_error(fmt::format("joint map: '{}' is a second root", e.humanPath));
    }
    // Climbs from the joint's direct parent and stops at the first mapped joint, so unmapped
    // joints in between are skipped. The root entry keeps -1.
    for (int a = human.parents[r.human]; a >= 0 && i > 0; a = human.parents[a]) {
      const auto it = entryOfHumanJoint.find(a);
      if (it != entryOfHumanJoint.end()) {
        r.parent = it->second;
        break;
      }
    }
    if (i > 0 && r.parent < 0) {
      throw std::runtime_error(fmt::format("joint map: '{}' has no mapped ancestor listed before it", e.humanPath));
    }
    // Registered after the ancestor search, and one entry per human joint: emplace refuses a
    // second one, which would make the parent lookup ambiguous.
    if (!entryOfHumanJoint.emplace(r.human, static_cast<int>(i)).second) {
      throw std::runtime_error(fmt::format("joint map: '{}' is listed twice", e.humanPath));
    }
    resolved.push_back(r);
  }
  return resolved;
}

// Hinge axes of one robot body for the IK, in the parent frame: the mapper
// composes the body's hinges first one outermost behind its bind rotation,
// the IK last one outermost in front of the base, so the order reverses.
std::vector<Vector3f> hingeAxesInParentFrame(const SkeletonTree& tree, int body,
                                             const std::vector<HX::Asset::JointDesc>& joints) {
  std::vector<Vector3f> axes;
  for (const HX::Asset::JointDesc& j : joints) {
    // Fixed joints add no freedom. A body that has nothing else returns an empty list, and the
    // caller then creates no control for it.
    if (j.type == HX::Asset::JointDesc::FIXED) continue;
    if (j.type != HX::Asset::JointDesc::REVOLUTE) {
      throw std::runtime_error(fmt::format(
          "robot body '{}': joint '{}' is not a hinge; the retarget drives hinges only", tree.names[body], j.name));
    }
    // Inserting at the front does the reversal: hinges a, b, c come out as c, b, a. The bind
    // rotation takes the axis from the body's frame to its parent's.
    axes.insert(axes.begin(), tree.localRotations[body] * j.axis);
  }
  return axes;
}

}  // namespace

// Reads one entry per line, with fields split at white space, so names containing spaces cannot be
// expressed. Text after '#' is dropped and lines left blank are skipped, though they still count
// towards the line number in error messages.
std::vector<JointMapEntry> readJointMap(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("Failed to open joint map: " + path);
  std::vector<JointMapEntry> map;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    const std::string where = fmt::format("{}:{}", path, number);
    if (w.size() < 4 || w.size() > 5) {
      throw std::runtime_error(fmt::format(
          "{}: expected '<human path> <robot body> <root|bone|rigid> <yes|no> [start angle]', got {} fields", where,
          w.size()));
    }
    JointMapEntry e;
    e.humanPath = w[0];
    e.robotBody = w[1];
    e.kind = kindFromName(w[2], where);
    if (w[3] != "yes" && w[3] != "no") {
      throw std::runtime_error(fmt::format("{}: effector flag '{}' is not yes or no", where, w[3]));
    }
    e.effector = w[3] == "yes";
    if (w.size() == 5) {
      std::istringstream angle(w[4]);
      // The classic locale fixes the decimal point to '.', whatever the global locale is. The eof
      // test rejects characters left over after the number.
      angle.imbue(std::locale::classic());
      if (!(angle >> e.startAngle) || !angle.eof() || !std::isfinite(e.startAngle)) {
        throw std::runtime_error(fmt::format("{}: start angle '{}' is not a finite number", where, w[4]));
      }
    }
    map.push_back(std::move(e));
  }
  // std::getline also ends the loop on a read error, so this tells a truncated read from a normal
  // end of file.
  if (in.bad()) throw std::runtime_error("Failed to read joint map: " + path);
  if (map.empty()) throw std::runtime_error("Joint map has no entries: " + path);
  return map;
}

// Scales the human to the robot by leg length, then for each frame walks the map from the root
// outwards to place a target per entry and records a start pose for the solver. A negative
// maxFrames takes the whole motion, while a larger count than the motion has is cut to its length.
// Positions end up in the robot's frame and at the robot's scale.
RetargetProblem buildRetargetProblem(const HX::Animation::SkeletonMotion& human,
                                     const HX::Asset::ArticulationDesc& robot, const std::vector<JointMapEntry>& map,
                                     int maxFrames) {
  using namespace HX::Animation;
  if (!robot.skeleton_tree) throw std::runtime_error("robot description has no skeleton tree");
  const SkeletonTree& ht = *human.tree();
  const SkeletonTree& rt = *robot.skeleton_tree;
  const std::vector<ResolvedEntry> entries = resolve(map, ht, robot);
  const int F = maxFrames < 0 ? human.numFrames() : std::min(maxFrames, human.numFrames());
  const int Jh = ht.numJoints();
  const int Jr = rt.numJoints();
  const Matrix3f toRobot = humanToRobotFrame();

  const std::vector<Transform> humanBind = SkeletonState::zeroPose(human.tree()).computeGlobalTransforms();
  const std::vector<Transform> robotBind = SkeletonState::zeroPose(robot.skeleton_tree).computeGlobalTransforms();
  std::vector<Vector3f> pointBind;  // per entry, its robot point in the bind pose
  for (const ResolvedEntry& e : entries) {
    const Transform& body = robotBind[e.robot];
    pointBind.push_back(body.translation + body.rotation * e.offset);
  }
  // Bind-pose vector from the parent entry's point to this one. Not valid for the root entry,
  // whose parent is -1.
  auto robotSegment = [&](size_t i) { return pointBind[i] - pointBind[entries[i].parent]; };

  // Leg length: the summed segments from the root entry down to the entry
  // lowest in the robot's bind pose, on both skeletons.
  size_t lowest = 0;
  // The strict comparison keeps the first of several equally low points, so the map's order
  // decides which leg is measured.
  for (size_t i = 1; i < entries.size(); ++i) {
    if (pointBind[i].z() < pointBind[lowest].z()) lowest = i;
  }
  float robotLeg = 0.0f, humanLeg = 0.0f;
  // Walks up from the lowest point and ends at the root entry, which has no parent. If the root
  // itself is lowest, both sums stay zero and the check below throws.
  for (size_t i = lowest; entries[i].parent >= 0; i = static_cast<size_t>(entries[i].parent)) {
    robotLeg += robotSegment(i).norm();
    humanLeg +=
        (humanBind[entries[i].human].translation - humanBind[entries[entries[i].parent].human].translation).norm();
  }
  // Written as a negated test so that a NaN length is rejected as well.
  if (!(robotLeg > 0.0f && humanLeg > 0.0f)) {
    throw std::runtime_error("joint map: the root and the lowest mapped point coincide; no leg-length ratio");
  }

  RetargetProblem problem{SkeletonMotion(robot.skeleton_tree, human.fps(), human.motionName(), {}, {})};
  // A robot leg of 0.6 m against a human leg of 0.9 m gives 0.667, so a human hip at 0.9 m is
  // placed at 0.6 m.
  problem.legRatio = robotLeg / humanLeg;
  problem.humanParents = ht.parents;
  for (size_t i = 0; i < map.size(); ++i) {
    // Effectors are collected in map order. The targets below are appended in the same order,
    // which is what pairs effector k with the k-th target of a frame.
    if (!map[i].effector) continue;
    problem.effectors.push_back({entries[i].robot, entries[i].offset});
    problem.effectorNames.push_back(map[i].robotBody);
  }

  // Body 0 may turn about three perpendicular axes. It is left out of the loop below, so joints
  // listed for it add no second control.
  problem.controls.push_back({0, {Vector3f::UnitX(), Vector3f::UnitY(), Vector3f::UnitZ()}});
  std::vector<int> bodies;
  for (const auto& [body, joints] : robot.joints) {
    if (body > 0 && body < Jr && !joints.empty()) bodies.push_back(body);
  }
  // Sorting makes the order of the controls follow the body index instead of the iteration order
  // of the joint container.
  std::sort(bodies.begin(), bodies.end());
  std::vector<Quaternionf> startRotations = rt.localRotations;
  for (int body : bodies) {
    std::vector<Vector3f> axes = hingeAxesInParentFrame(rt, body, robot.joints.at(body));
    if (!axes.empty()) problem.controls.push_back({body, std::move(axes)});
  }
  for (size_t i = 0; i < map.size(); ++i) {
    // Zero means the bind rotation is kept. Other values are radians about the body's first joint
    // axis, applied behind the bind rotation; when two entries name the same body, the later
    // non-zero angle replaces the earlier one.
    if (map[i].startAngle == 0.0f) continue;
    const int body = entries[i].robot;
    const auto joints = robot.joints.find(body);
    if (joints == robot.joints.end() || joints->second.empty()) {
      throw std::runtime_error(
          fmt::format("joint map: robot body '{}' has a start angle but no joint", map[i].robotBody));
    }
    startRotations[body] = rt.localRotations[body] *
                           Quaternionf(Eigen::AngleAxisf(map[i].startAngle, joints->second.front().axis.normalized()));
  }

  const std::vector<Transform> frames = human.globalTransforms();
  const auto E = entries.size();
  std::vector<Vector3f> target(E);
  std::vector<float> roots, rotations;
  roots.reserve(static_cast<size_t>(F) * 3);
  rotations.reserve(static_cast<size_t>(F) * Jr * 4);
  problem.targets.reserve(static_cast<size_t>(F) * problem.effectors.size() * 3);
  problem.humanPositions.reserve(static_cast<size_t>(F) * Jh);
  for (int f = 0; f < F; ++f) {
    const Transform* g = frames.data() + static_cast<size_t>(f) * Jh;
    // The whole human is stored, not just its mapped joints, because the contact sheet draws it
    // and the targets below read from it.
    for (int j = 0; j < Jh; ++j) problem.humanPositions.push_back(problem.legRatio * (toRobot * g[j].translation));
    const Vector3f* h = problem.humanPositions.data() + static_cast<size_t>(f) * Jh;
    // The human joint's turn from its bind pose, in the robot frame.
    auto turn = [&](int joint) -> Matrix3f {
      // The conjugate undoes the bind rotation, so a joint in its bind pose yields the identity.
      // Multiplying by toRobot on the left and its transpose on the right expresses the same turn
      // in robot axes: one about the BVH's up axis Y becomes one about Z.
      return toRobot * (g[joint].rotation * humanBind[joint].rotation.conjugate()).toRotationMatrix() *
             toRobot.transpose();
    };
    for (size_t i = 0; i < E; ++i) {
      const ResolvedEntry& e = entries[i];
      // The root target follows the scaled human joint directly; the other targets are chained
      // onto their parent's target, which was set earlier in this loop.
      if (e.parent < 0) {
        target[i] = h[e.human];
        continue;
      }
      const Vector3f bone = h[e.human] - h[entries[e.parent].human];
      const Vector3f segment = robotSegment(i);
      // A bone entry takes its direction from the human and its length from the robot: a human
      // bone pointing straight down and a 0.3 m robot segment put the target 0.3 m below the
      // parent's. A bone too short to have a usable direction falls through to the rigid case.
      if (map[i].kind == JointMapEntry::Kind::BONE && bone.norm() > 1e-6f) {
        target[i] = target[e.parent] + bone.normalized() * segment.norm();
      } else {
        // The robot's own bind segment, turned as the human parent joint has turned. This keeps
        // sideways offsets, such as hip width, in the robot's proportions.
        target[i] = target[e.parent] + turn(entries[e.parent].human) * segment;
      }
    }
    for (size_t i = 0; i < E; ++i) {
      if (map[i].effector) problem.targets.insert(problem.targets.end(), {target[i].x(), target[i].y(), target[i].z()});
    }
    // Start pose: the robot's bind pose with the map's start angles, turned
    // like the human root and placed on the root target.
    const Quaternionf base(turn(entries[0].human));
    // The root entry may sit away from body 0's origin. Subtracting that turned offset puts the
    // mapped point, not the origin, on the target; for a point at the origin the offset is zero.
    const Vector3f root = target[0] - base * (pointBind[0] - robotBind[0].translation);
    roots.insert(roots.end(), {root.x(), root.y(), root.z()});
    for (int j = 0; j < Jr; ++j) {
      // Joint 0 also carries the global turn; the others stay relative to their parents and repeat
      // the same start rotation in every frame.
      const Quaternionf q = j == 0 ? base * startRotations[0] : startRotations[j];
      // Written w first by hand, since Eigen stores its coefficients in x, y, z, w order.
      rotations.insert(rotations.end(), {q.w(), q.x(), q.y(), q.z()});
    }
  }
  problem.start =
      SkeletonMotion(robot.skeleton_tree, human.fps(), human.motionName(), std::move(roots), std::move(rotations));
  return problem;
}

// Solves the batch, maps the solution to the robot's joint coordinates and runs forward kinematics
// on those. The positions and errors returned beside the solver's own result thus describe the
// pose that goes into the CSV, not the raw IK pose.
RetargetResult retarget(const RetargetProblem& problem, const HX::Asset::ArticulationDesc& robot,
                        const HX::Animation::FullBodyIKConfig& config) {
  using namespace HX::Animation;
  const auto begin = std::chrono::steady_clock::now();
  FullBodyIKBatchResult ik =
      solveFullBodyIKBatch(problem.start, problem.targets, problem.effectors, problem.controls, config);
  // Taken right after the solve, so mapping and forward kinematics do not count towards the
  // reported time.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();

  const ArticulationMotionMapper mapper(ArticulationCoordinateLayout::fromData(robot, true));
  ArticulationMotionMappingResult mapped = mapper.toArticulationMotion(ik.motion, true);
  const ArticulationMotion& motion = mapped.motion;
  const int F = motion.numFrames();
  const auto K = problem.effectors.size();
  const auto nq = static_cast<size_t>(motion.layout().nq());
  std::vector<float> errors;
  std::vector<Vector3f> positions, effectorPositions;
  errors.reserve(static_cast<size_t>(F) * K);
  effectorPositions.reserve(static_cast<size_t>(F) * K);
  std::vector<float> q(nq);
  std::vector<Transform> globals;
  for (int f = 0; f < F; ++f) {
    std::copy_n(motion.q().begin() + static_cast<std::ptrdiff_t>(f * nq), nq, q.begin());
    mapper.toSkeletonState(q).computeGlobalTransformsInto(globals);
    for (const Transform& g : globals) positions.push_back(g.translation);
    for (size_t k = 0; k < K; ++k) {
      const Transform& body = globals[problem.effectors[k].joint];
      // The same body-plus-offset rule that builds the bind points, so effectors at a site are
      // measured at the site rather than at the body's origin.
      const Vector3f point = body.translation + body.rotation * problem.effectors[k].offset;
      const float* t = problem.targets.data() + (static_cast<size_t>(f) * K + k) * 3;
      errors.push_back((point - Vector3f(t[0], t[1], t[2])).norm());
      effectorPositions.push_back(point);
    }
  }
  // motion refers to mapped.motion, so it must not be read once the move here has run. F was
  // copied out earlier and stays valid.
  return {std::move(ik), std::move(mapped.motion), std::move(errors), std::move(positions), std::move(effectorPositions),
          ms, fullBodyIKBatchWorkers(config, F)};
}

// Chooses the loader by file extension, ignoring case, so ROBOT.URDF works too. Both loaders are
// asked for Z up and X forward, the frame humanToRobotFrame maps into; changing one without the
// other would turn the targets against the robot.
HX::Asset::ArticulationDesc loadRobot(const std::string& path) {
  using HX::Utils::CoordinateSystem;
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".urdf") return HX::Asset::URDFLoader::load(path, 1.0f, "DFS", CoordinateSystem::Z_UP_X_FORWARD);
  if (extension == ".xml" || extension == ".mjcf") {
    return HX::Asset::MJCFLoader::load(path, 1.0f, "DFS", CoordinateSystem::Z_UP_X_FORWARD);
  }
  throw std::runtime_error(fmt::format("robot file '{}': extension '{}' is not .urdf, .xml or .mjcf", path, extension));
}

// Starts from the solver's defaults and overrides three fields; the rest follow whatever the
// defaults are.
HX::Animation::FullBodyIKConfig retargetIKConfig() {
  HX::Animation::FullBodyIKConfig config;
  config.historySize = 24;
  config.regularizationWeight = 1e-4;
  config.epsilon = 1e-7;
  return config;
}

// Picks one effector's column out of the frame-major errors: with 3 effectors, effector 1 reads
// indices 1, 4, 7 and so on. The effector count must be positive because it is the stride of the
// loop.
ResidualStats residualStats(const std::vector<float>& errors, int effectors, int effector) {
  std::vector<float> column;
  for (size_t i = static_cast<size_t>(effector); i < errors.size(); i += static_cast<size_t>(effectors)) {
    column.push_back(errors[i]);
  }
  if (column.empty()) return {};
  std::sort(column.begin(), column.end());
  const size_t n = column.size();
  // An even count averages the two middle values: 1, 2, 3, 10 gives 2.5.
  const float median = n % 2 ? column[n / 2] : 0.5f * (column[n / 2 - 1] + column[n / 2]);
  // Nearest rank: the smallest value with at least 95 % of the frames at or below it.
  const size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n)));
  // Ranks count from 1, indices from 0. For 30 frames the rank is ceil(28.5) = 29, which reads
  // index 28; for 10 frames it is 10, the largest value.
  return {median, column[std::max<size_t>(rank, 1) - 1]};
}

// Formats a header line and a table with one row per effector, comparing the solver's own errors
// with those after the joint limits. The column widths in the heading and in the rows have to be
// changed together.
std::string retargetSummary(const RetargetProblem& problem, const RetargetResult& result) {
  const int F = result.ik.motion.numFrames();
  const auto failed = std::count(result.ik.iterations.begin(), result.ik.iterations.end(), -1);
  std::string s = fmt::format(
      "Retargeted {} frames: {} threads, {:.3f} ms per frame, {} frames with -1 (line search failed), leg ratio "
      "{:.3f}\n",
      F, result.threads, F > 0 ? result.milliseconds / F : 0.0, failed, problem.legRatio);
  s += fmt::format("{:<14} {:>14} {:>11} {:>13} {:>10}   (residuals in mm)\n", "effector", "median before",
                   "p95 before", "median after", "p95 after");
  const int K = static_cast<int>(problem.effectors.size());
  for (int k = 0; k < K; ++k) {
    const ResidualStats before = residualStats(result.ik.effectorErrors, K, k);
    const ResidualStats after = residualStats(result.errorsAfterLimits, K, k);
    s += fmt::format("{:<14} {:>14.1f} {:>11.1f} {:>13.1f} {:>10.1f}\n", problem.effectorNames[k], 1e3f * before.median,
                     1e3f * before.p95, 1e3f * after.median, 1e3f * after.p95);
  }
  return s;
}

// Lets the callback fill a sibling file and renames it onto path once the callback returns, so an
// existing file stays untouched until the new one is complete. The callback must have closed the
// file by then and must throw on failure, because an ordinary return counts as success.
void replaceFile(const std::string& path, const std::function<void(const std::string& temporary)>& write) {
  const std::string temporary = path + ".part";
  try {
    write(temporary);
    std::filesystem::rename(temporary, path);
  } catch (...) {
    std::error_code ignored;
    // The error_code overload does not throw on a failed removal, so the original exception is the
    // one passed on.
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

// Builds the whole table in memory, then writes it at once. The heading takes its names from the
// layout's blocks and the rows run through q by index, so the columns line up as long as the
// blocks cover q in order.
void writeJointMotionCsv(const std::string& path, const HX::Animation::ArticulationMotion& motion) {
  static const char* const kFreeSuffixes[] = {".x", ".y", ".z", ".qw", ".qx", ".qy", ".qz"};
  static const char* const kBallSuffixes[] = {".qw", ".qx", ".qy", ".qz"};
  std::string text;
  bool first = true;
  for (const HX::Animation::ArticulationCoordinateBlock& b : motion.layout().blocks()) {
    for (int i = 0; i < b.qSize; ++i) {
      // A single coordinate keeps the plain joint name, seven get position plus quaternion, and
      // other sizes use the four quaternion suffixes, so such a block may not exceed four
      // coordinates.
      const char* suffix = b.qSize == 1 ? "" : b.qSize == 7 ? kFreeSuffixes[i] : kBallSuffixes[i];
      text += fmt::format("{}{}{}", first ? "" : ",", b.jointName, suffix);
      first = false;
    }
  }
  text += '\n';
  const auto nq = static_cast<size_t>(motion.layout().nq());
  for (int f = 0; f < motion.numFrames(); ++f) {
    for (size_t i = 0; i < nq; ++i) text += fmt::format("{}{:.7g}", i ? "," : "", motion.q()[f * nq + i]);
    text += '\n';
  }
  replaceFile(path, [&text, &path](const std::string& temporary) {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a late write error such as a full disk shows in the stream
    // state tested next. It also releases the file before replaceFile renames it.
    out.close();
    if (!out) throw std::runtime_error("Failed to write joint motion CSV: " + path);
  });
}

}  // namespace HX::Examples
