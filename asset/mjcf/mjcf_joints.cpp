#include "asset/mjcf/mjcf_joints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace HX::Asset::Mjcf {
namespace {

constexpr float kCollinearDot = 0.99999f;

struct JointKind {
  std::string_view word;
  JointDesc::Type type;
  int axes;  // 1, or 3 for a ball (the body frame's x, y and z)
};
constexpr std::array<JointKind, 3> kJointKinds = {JointKind{"hinge", JointDesc::REVOLUTE, 1},
                                                  {"slide", JointDesc::PRISMATIC, 1},
                                                  {"ball", JointDesc::REVOLUTE, 3}};

// A joint is limited when it says limited="true", or when it has a range
// (its own or its class's) under limited="auto", the default, and the
// compiler's autolimits; otherwise its motion is free both ways, whatever
// range it gives. A ball's range is its largest turn away from the rest
// pose.
void setLimits(ParseState& state, const Attributes& a, const std::string& name, const std::string& bodyName,
               const JointKind& kind, JointDesc& desc) {
  // One of MuJoCo's words (refuseUnknownKeywords checked it).
  const char* limitedText = a.text("limited");
  const std::string_view limited = limitedText ? limitedText : "auto";
  const std::vector<float> range = a.list("range");
  const bool hasRange = range.size() >= 2;
  const bool isLimited = limited == "true" || (limited == "auto" && hasRange && state.compiler.autoLimits);
  if (limited == "auto" && hasRange && !state.compiler.autoLimits) {
    state.warn(
        fmt::format("joint '{}' on body '{}' has a range but no 'limited' while the compiler's autolimits is "
                    "false (MuJoCo refuses this); its motion is left unlimited",
                    name, bodyName));
  }
  if (!isLimited) {
    desc.lo_limit = -JointDesc::kNoLimit;
    desc.hi_limit = JointDesc::kNoLimit;
    return;
  }
  if (!hasRange) {
    state.warn(
        fmt::format("joint '{}' on body '{}' is limited=\"true\" without a range (MuJoCo refuses this); the "
                    "limits -{} and {} are used",
                    name, bodyName, JointDesc::kDefaultLimit, JointDesc::kDefaultLimit));
    return;
  }
  if (range[0] > range[1]) refuseAttribute(a.giver("range"), "range", "lower <= upper");
  if (kind.axes == 3) {
    desc.hi_limit = range[1] * state.compiler.angleFactor;
    desc.lo_limit = -desc.hi_limit;
    return;
  }
  const float unit = kind.type == JointDesc::PRISMATIC ? state.scale : state.compiler.angleFactor;
  desc.lo_limit = range[0] * unit;
  desc.hi_limit = range[1] * unit;
}

// A hinge's or a ball's place in its body, as MuJoCo turns the body: about
// the hinge's axis through its pos, about the ball's pos. A slide's pos
// moves nothing.
struct Turn {
  std::string name;
  bool ball;
  Eigen::Vector3d pos;   // the file's lengths, body frame
  Eigen::Vector3d axis;  // unit; a ball's is not used
};

// How far a point may lie from an axis (the file's lengths) and still be on
// it: a millionth of the largest distance from the body origin involved,
// and of a unit at least, which covers the rounding of numbers written to
// single precision.
double onAxisTolerance(double reach) { return 1e-6 * std::max(1.0, reach); }

// The distance of `p` from the line through `on` along the unit `axis`.
double distanceFromLine(const Eigen::Vector3d& p, const Eigen::Vector3d& on, const Eigen::Vector3d& axis) {
  const Eigen::Vector3d d = p - on;
  return (d - axis * axis.dot(d)).norm();
}

// How far `p` is from where the joint turns the body: its axis, or a ball's pos.
double missOf(const Turn& t, const Eigen::Vector3d& p) {
  return t.ball ? (p - t.pos).norm() : distanceFromLine(p, t.pos, t.axis);
}

// Two axes of one kind along one line would be one degree of freedom twice:
// two slides along one direction, two hinges along one axis line (the later
// one's pos on the earlier one's axis). A slide and a hinge on one line are
// two (a cylindrical pair), which MuJoCo keeps, and so are kept; so are two
// hinges along parallel lines apart, which then turn the body about no one
// point (pivotOf refuses them). `placed` holds the pos (the file's lengths)
// of the joint of each of the body's axes so far. False when the axis is
// dropped.
bool addAxis(ParseState& state, JointDesc desc, const Eigen::Vector3d& pos, int bodyIndex,
             const std::string& bodyName, std::vector<Eigen::Vector3d>& placed) {
  std::vector<JointDesc>& axes = state.result.articulation.joints[bodyIndex];
  for (size_t k = 0; k < axes.size(); ++k) {
    const JointDesc& earlier = axes[k];
    if (earlier.type != desc.type || std::abs(earlier.axis.dot(desc.axis)) < kCollinearDot) continue;
    if (desc.type == JointDesc::REVOLUTE &&
        distanceFromLine(pos, placed[k], earlier.axis.cast<double>()) >
            onAxisTolerance(std::max(pos.norm(), placed[k].norm()))) {
      continue;
    }
    state.warn(fmt::format("Ignored joint '{}' on body '{}' because its axis is collinear with earlier joint '{}'.",
                           desc.name, bodyName, earlier.name));
    return false;
  }
  axes.push_back(std::move(desc));
  placed.push_back(pos);
  return true;
}

std::string vectorText(const Eigen::Vector3d& v) { return fmt::format("{:g} {:g} {:g}", v.x(), v.y(), v.z()); }

// The one point of the body's frame (the file's lengths) that every hinge's
// axis and every ball's pos passes through: the joints' common pos, or the
// point where their axes meet. Zero for a body that turns on no hinge or
// ball. Refuses (FileRefusal) joints that turn the body about no one point,
// naming them.
Eigen::Vector3d pivotOf(const std::vector<Turn>& turns, const XMLElement* body, const std::string& bodyName) {
  if (turns.empty()) return Eigen::Vector3d::Zero();
  if (std::all_of(turns.begin(), turns.end(), [&](const Turn& t) { return t.pos == turns[0].pos; })) {
    return turns[0].pos;
  }
  // The point nearest to all the lines (and ball points) in the least-squares
  // sense; axes that meet meet there.
  Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
  Eigen::Vector3d rhs = Eigen::Vector3d::Zero();
  double reach = 0.0;
  for (const Turn& t : turns) {
    const Eigen::Matrix3d across =
        t.ball ? Eigen::Matrix3d::Identity() : Eigen::Matrix3d(Eigen::Matrix3d::Identity() - t.axis * t.axis.transpose());
    normal += across;
    rhs += across * t.pos;
    reach = std::max(reach, t.pos.norm());
  }
  const Eigen::Vector3d pivot = normal.completeOrthogonalDecomposition().solve(rhs);
  const double tolerance = onAxisTolerance(reach);
  if (std::all_of(turns.begin(), turns.end(), [&](const Turn& t) { return missOf(t, pivot) <= tolerance; })) {
    return pivot;
  }
  std::vector<std::string> listed;
  for (const Turn& t : turns) {
    listed.push_back(t.ball ? fmt::format("ball '{}' at pos ({})", t.name, vectorText(t.pos))
                            : fmt::format("hinge '{}' at pos ({}) along ({})", t.name, vectorText(t.pos),
                                          vectorText(t.axis)));
  }
  const std::string line = lineOf(body);
  throw FileRefusal(fmt::format(
      "body '{}'{} turns about no one point: {}; MuJoCo turns a body about each hinge's axis through the hinge's pos "
      "and about each ball's pos, the description about one point of the body, which must lie on every hinge's axis "
      "and at every ball's pos; give the joints a pos on one point of their axes, or put them on bodies of their own",
      bodyName, line.empty() ? "" : fmt::format(" ({})", line), fmt::join(listed, ", ")));
}

void importJoint(ParseState& state, const XMLElement* j, int bodyIndex, const std::string& bodyName,
                 const std::string& bodyClass, std::vector<Eigen::Vector3d>& placed, std::vector<Turn>& turns) {
  const Attributes a = state.attributesOf(j, bodyClass, JOINT);
  const char* nameAttr = j->Attribute("name");
  const std::string name = nameAttr ? nameAttr : "";
  // One of MuJoCo's words (refuseUnknownKeywords checked it); a free joint
  // is no axis of the description.
  const char* typeText = a.text("type");
  const std::string_view word = typeText ? typeText : "hinge";
  const auto kind =
      std::find_if(kJointKinds.begin(), kJointKinds.end(), [&](const JointKind& k) { return k.word == word; });
  if (kind == kJointKinds.end()) return;

  JointDesc base;
  base.type = kind->type;
  base.name = name;
  if (const auto v = a.number("stiffness")) base.kp = *v;
  if (const auto v = a.number("damping")) base.kd = *v;
  if (const auto v = a.number("armature")) base.armature = *v;
  if (const std::vector<float> f = a.list("actuatorfrcrange"); f.size() >= 2) {
    base.effort_limit = std::max(std::abs(f[0]), std::abs(f[1]));
  }
  setLimits(state, a, name, bodyName, *kind, base);
  const std::vector<float> p = a.list("pos");
  const Eigen::Vector3d pos = p.size() >= 3 ? Eigen::Vector3d(p[0], p[1], p[2]) : Eigen::Vector3d::Zero();

  std::array<Eigen::Vector3f, 3> axes;
  if (kind->axes == 3) {
    axes = {Eigen::Vector3f::UnitX(), Eigen::Vector3f::UnitY(), Eigen::Vector3f::UnitZ()};
  } else {
    const std::vector<float> v = a.list("axis");
    const std::optional<Eigen::Vector3f> axis =
        v.size() >= 3 ? unitVector({v[0], v[1], v[2]}) : std::optional<Eigen::Vector3f>(Eigen::Vector3f::UnitZ());
    if (!axis) {
      state.warn(fmt::format("joint '{}' on body '{}' has a zero or non-finite axis; it is skipped", name, bodyName));
      return;
    }
    axes[0] = *axis;
  }
  static constexpr std::array<const char*, 3> kBallSuffix = {"_x", "_y", "_z"};
  bool kept = false;
  for (int i = 0; i < kind->axes; ++i) {
    JointDesc desc = base;
    desc.axis = axes[static_cast<size_t>(i)];
    if (kind->axes == 3) desc.name = name + kBallSuffix[static_cast<size_t>(i)];
    kept = addAxis(state, std::move(desc), pos, bodyIndex, bodyName, placed) || kept;
  }
  if (kept && kind->type == JointDesc::REVOLUTE) {
    turns.push_back({name, kind->axes == 3, pos, axes[0].cast<double>()});
  }
}

}  // namespace

Eigen::Vector3f importJoints(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                             const std::string& bodyClass) {
  std::vector<Eigen::Vector3d> placed;
  std::vector<Turn> turns;
  for (const XMLElement* j = body->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
    importJoint(state, j, bodyIndex, bodyName, bodyClass, placed, turns);
  }
  return (state.scale * pivotOf(turns, body, bodyName)).cast<float>();
}

}  // namespace HX::Asset::Mjcf
