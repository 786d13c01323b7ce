#include "asset/mjcf/mjcf_joints.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "asset/attribute_numbers.h"

namespace HX::Asset::Mjcf {
namespace {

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
// pose (MuJoCo refuses a lower end other than 0). A hinge's or slide's
// range bounds MuJoCo's qpos, whose value in the file's pose is the joint's
// ref: the description counts from the file's pose, so its limits are the
// range less ref.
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
    if (range[0] != 0.0f) {
      refuseAttribute(a.giver("range"), "range", "a lower end of 0, as MuJoCo takes a ball's range");
    }
    desc.hi_limit = range[1] * state.compiler.angleFactor;
    desc.lo_limit = -desc.hi_limit;
    return;
  }
  const double unit = kind.type == JointDesc::PRISMATIC ? state.scale : state.compiler.angleFactor;
  const double ref = a.signedNumber("ref").value_or(0.0f);
  desc.lo_limit = static_cast<float>((double(range[0]) - ref) * unit);
  desc.hi_limit = static_cast<float>((double(range[1]) - ref) * unit);
}

// A joint of the body as read, with the axes of it that are kept.
struct ReadJoint {
  std::string name;      // "" when unnamed
  std::string linkName;  // the name, or "joint<k>"
  const XMLElement* element = nullptr;
  const JointKind* kind = nullptr;  // null: a free joint
  Eigen::Vector3d pos = Eigen::Vector3d::Zero();  // import units, body frame
  std::vector<JointDesc> axes;  // kept, in order

  bool turns() const { return kind && kind->type == JointDesc::REVOLUTE && !axes.empty(); }
  bool ball() const { return kind && kind->axes == 3; }
  int dofs() const { return kind ? kind->axes : 6; }
};

// How far a point may lie from an axis (import units) and still be on it: a
// millionth of the largest distance from the body origin involved, and of a
// unit at least, which covers the rounding of numbers written to single
// precision.
double onAxisTolerance(double reach) { return 1e-6 * std::max(1.0, reach); }

// The distance of `p` from the line through `on` along the unit `axis`.
double distanceFromLine(const Eigen::Vector3d& p, const Eigen::Vector3d& on, const Eigen::Vector3d& axis) {
  const Eigen::Vector3d d = p - on;
  return (d - axis * axis.dot(d)).norm();
}

// How far `p` is from where the joint turns the body: its axis, or a ball's pos.
double missOf(const ReadJoint& j, const Eigen::Vector3d& p) {
  return j.ball() ? (p - j.pos).norm() : distanceFromLine(p, j.pos, j.axes[0].axis.cast<double>());
}

// An axis kept so far, with its joint's pos.
struct PlacedAxis {
  JointDesc desc;
  Eigen::Vector3d pos;
};

// Two axes of one kind along one line would be one degree of freedom twice:
// two slides along one direction, two hinges along one axis line (the later
// one's pos on the earlier one's axis). A slide and a hinge on one line are
// two (a cylindrical pair), which MuJoCo keeps, and so are kept; so are two
// hinges along parallel lines apart, which make a chain of links. False when
// `desc` is dropped.
bool keepsAxis(ParseState& state, const JointDesc& desc, const Eigen::Vector3d& pos, const std::string& bodyName,
               const std::vector<PlacedAxis>& placed) {
  for (const PlacedAxis& p : placed) {
    const JointDesc& e = p.desc;
    if (e.type != desc.type || !JointDesc::collinearAxes(e.axis, desc.axis)) continue;
    if (desc.type == JointDesc::REVOLUTE &&
        distanceFromLine(pos, p.pos, e.axis.cast<double>()) > onAxisTolerance(std::max(pos.norm(), p.pos.norm()))) {
      continue;
    }
    state.warn(fmt::format("Ignored joint '{}' on body '{}' because its axis is collinear with earlier joint '{}'.",
                           desc.name, bodyName, e.name));
    return false;
  }
  return true;
}

// The one point of the body's frame (import units) that every hinge's axis
// and every ball's pos passes through: the joints' common pos, or the point
// where their axes meet; zero for a body that turns on no hinge or ball.
// None when the joints turn the body about no one point.
std::optional<Eigen::Vector3d> pivotOf(const std::vector<ReadJoint>& joints) {
  std::vector<const ReadJoint*> turns;
  for (const ReadJoint& j : joints)
    if (j.turns()) turns.push_back(&j);
  if (turns.empty()) return Eigen::Vector3d::Zero();
  if (std::all_of(turns.begin(), turns.end(), [&](const ReadJoint* t) { return t->pos == turns[0]->pos; })) {
    return turns[0]->pos;
  }
  // The point nearest to all the lines (and ball points) in the least-squares
  // sense; axes that meet meet there.
  Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
  Eigen::Vector3d rhs = Eigen::Vector3d::Zero();
  double reach = 0.0;
  for (const ReadJoint* t : turns) {
    const Eigen::Vector3d axis = t->axes[0].axis.cast<double>();
    const Eigen::Matrix3d across =
        t->ball() ? Eigen::Matrix3d::Identity() : Eigen::Matrix3d(Eigen::Matrix3d::Identity() - axis * axis.transpose());
    normal += across;
    rhs += across * t->pos;
    reach = std::max(reach, t->pos.norm());
  }
  const Eigen::Vector3d pivot = normal.completeOrthogonalDecomposition().solve(rhs);
  const double tolerance = onAxisTolerance(reach);
  if (std::all_of(turns.begin(), turns.end(), [&](const ReadJoint* t) { return missOf(*t, pivot) <= tolerance; })) {
    return pivot;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::array<float, 2>> springDamperOf(const Attributes& a) {
  const char* text = a.text("springdamper");
  if (Detail::isBlankText(text)) return std::nullopt;
  std::array<float, 2> sd{};
  const bool pair = Detail::readNumbers(text, sd.data(), 2);
  // MuJoCo's test: given when either is not 0, then both must be above 0
  // (a NaN fails neither comparison).
  const bool given = sd[0] != 0.0f || sd[1] != 0.0f;
  if (!pair || (given && (sd[0] <= 0.0f || sd[1] <= 0.0f))) {
    refuseAttribute(a.giver("springdamper"), "springdamper",
                    "two numbers, a time constant and a damping ratio, both positive unless both are 0");
  }
  if (!given) return std::nullopt;
  return sd;
}

namespace {

// A hinge's or slide's axis MuJoCo takes: longer than 1e-7 (it refuses
// shorter ones as "axis too small").
constexpr float kLeastAxisLength = 1e-7f;

std::optional<ReadJoint> readJoint(ParseState& state, const XMLElement* j, int index, const std::string& bodyName,
                                   const std::string& bodyClass) {
  const Attributes a = state.attributesOf(j, bodyClass, JOINT);
  ReadJoint read;
  read.element = j;
  if (const char* nameAttr = j->Attribute("name")) read.name = nameAttr;
  (void)springDamperOf(a);  // not carried (warnUncarriedDynamics names it), but held to MuJoCo's rule
  read.linkName = read.name.empty() ? fmt::format("joint{}", index) : read.name;
  // One of MuJoCo's words (refuseUnknownKeywords checked it); a free joint
  // is no axis of the description.
  const char* typeText = std::string_view(j->Name()) == "freejoint" ? "free" : a.text("type");
  const std::string_view word = typeText ? typeText : "hinge";
  if (word == "free") return read;
  const auto kind =
      std::find_if(kJointKinds.begin(), kJointKinds.end(), [&](const JointKind& k) { return k.word == word; });
  if (kind == kJointKinds.end()) return std::nullopt;
  read.kind = &*kind;

  JointDesc base;
  base.type = kind->type;
  base.name = read.name;
  if (const auto v = a.number("stiffness")) base.kp = *v;
  if (const auto v = a.number("damping")) base.kd = *v;
  if (const auto v = a.number("armature")) base.armature = *v;
  if (const std::vector<float> f = a.list("actuatorfrcrange"); f.size() >= 2) {
    base.effort_limit = std::max(std::abs(f[0]), std::abs(f[1]));
  }
  setLimits(state, a, read.name, bodyName, *kind, base);
  if (const std::vector<float> p = a.list("pos"); p.size() >= 3) {
    read.pos = double(state.scale) * Eigen::Vector3d(p[0], p[1], p[2]);
    // The physics turns the body about the anchor: the square of its
    // distance (a moment arm's) must be a single-precision number.
    if (kind->type == JointDesc::REVOLUTE && !(read.pos.squaredNorm() <= double(FLT_MAX))) {
      refuseAttribute(a.giver("pos"), "pos",
                      fmt::format("a hinge's or ball's anchor whose squared distance from the body's origin{} is "
                                  "within single precision (at most {:g})",
                                  state.scale == 1.0f ? "" : ", at the import scale,", FLT_MAX));
    }
  }

  std::array<Eigen::Vector3f, 3> axes;
  if (kind->axes == 3) {
    axes = {Eigen::Vector3f::UnitX(), Eigen::Vector3f::UnitY(), Eigen::Vector3f::UnitZ()};
  } else if (const std::vector<float> v = a.list("axis"); v.size() >= 3) {
    const Eigen::Vector3f written(v[0], v[1], v[2]);
    const std::optional<Eigen::Vector3f> axis = unitVector(written);
    if (!axis || !(written.cast<double>().norm() > double(kLeastAxisLength))) {
      refuseAttribute(a.giver("axis"), "axis",
                      fmt::format("a direction longer than {:g}, as MuJoCo takes a hinge's or a slide's axis",
                                  kLeastAxisLength));
    }
    axes[0] = *axis;
  } else {
    axes[0] = Eigen::Vector3f::UnitZ();
  }
  static constexpr std::array<const char*, 3> kBallSuffix = {"_x", "_y", "_z"};
  for (int i = 0; i < kind->axes; ++i) {
    JointDesc desc = base;
    desc.axis = axes[static_cast<size_t>(i)];
    if (kind->axes == 3) {
      desc.name = read.name + kBallSuffix[static_cast<size_t>(i)];
      desc.ball = true;
    }
    read.axes.push_back(std::move(desc));
  }
  return read;
}

std::string jointText(const ReadJoint& j) {
  return j.name.empty() ? fmt::format("an unnamed {} joint", j.kind ? j.kind->word : "free")
                        : fmt::format("{} '{}'", j.kind ? j.kind->word : "free", j.name);
}

// What MuJoCo refuses of one body's joints: more than six degrees of freedom
// (a free joint beside any other joint), a free joint below the top-level
// body, a ball followed by a rotation.
void refuseJointSets(const std::vector<ReadJoint>& joints, const XMLElement* body, int bodyIndex) {
  int dofs = 0;
  std::vector<std::string> listed;
  for (const ReadJoint& j : joints) {
    dofs += j.dofs();
    listed.push_back(jointText(j));
  }
  if (dofs > 6) {
    throw FileRefusal(fmt::format("{} has {} degrees of freedom in its joints ({}); MuJoCo takes at most 6 in one body, "
                                  "a free joint taking all six",
                                  describeElement(body), dofs, fmt::join(listed, ", ")));
  }
  const ReadJoint* ball = nullptr;  // the first ball so far
  for (const ReadJoint& j : joints) {
    if (!j.kind && bodyIndex != 0) {
      throw FileRefusal(fmt::format("{} is a free joint of a body inside another body; MuJoCo takes a free joint only "
                                    "on a body of the worldbody",
                                    describeElement(j.element)));
    }
    if (ball && j.kind && j.kind->type == JointDesc::REVOLUTE) {
      throw FileRefusal(fmt::format("{} follows the ball '{}' on one body; MuJoCo refuses a ball followed by a hinge or "
                                    "another ball in one body",
                                    describeElement(j.element), ball->name));
    }
    if (!ball && j.ball()) ball = &j;
  }
}

}  // namespace

JointLinks importJoints(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                        const std::string& bodyClass) {
  std::vector<ReadJoint> joints;
  int index = 0;
  for (const XMLElement* j = body->FirstChildElement(); j; j = j->NextSiblingElement()) {
    const std::string_view tag = j->Name();
    if (tag != "joint" && tag != "freejoint") continue;
    if (std::optional<ReadJoint> read = readJoint(state, j, index++, bodyName, bodyClass)) {
      joints.push_back(std::move(*read));
    }
  }
  refuseJointSets(joints, body, bodyIndex);
  // Axes collinear with an earlier one of the body go; so does a joint left
  // without axes.
  std::vector<PlacedAxis> placed;
  std::vector<ReadJoint> kept;
  for (ReadJoint& j : joints) {
    std::vector<JointDesc> axes = std::move(j.axes);
    j.axes.clear();
    for (JointDesc& desc : axes) {
      if (!keepsAxis(state, desc, j.pos, bodyName, placed)) continue;
      placed.push_back({desc, j.pos});
      j.axes.push_back(std::move(desc));
    }
    if (!j.axes.empty()) kept.push_back(std::move(j));
  }
  joints = std::move(kept);

  JointLinks links;
  size_t axisCount = 0;
  for (const ReadJoint& j : joints) axisCount += j.axes.size();
  std::vector<JointDesc>& own = state.result.articulation.joints[bodyIndex];
  const std::optional<Eigen::Vector3d> pivot = axisCount <= 3 ? pivotOf(joints) : std::nullopt;
  if (pivot) {
    links.pivot = pivot->cast<float>();
    for (ReadJoint& j : joints) own.insert(own.end(), j.axes.begin(), j.axes.end());
  } else {
    // One link per joint, each at its anchor; a slide's link stays where the
    // link before it is (its pos moves nothing).
    Eigen::Vector3d at = Eigen::Vector3d::Zero();
    for (size_t k = 0; k < joints.size(); ++k) {
      ReadJoint& j = joints[k];
      if (j.kind->type == JointDesc::REVOLUTE) at = j.pos;
      if (k + 1 < joints.size()) {
        links.before.push_back({j.linkName, at.cast<float>(), std::move(j.axes)});
      } else {
        links.pivot = at.cast<float>();
        own = std::move(j.axes);
      }
    }
  }
  if (own.empty()) state.result.articulation.joints.erase(bodyIndex);
  return links;
}

}  // namespace HX::Asset::Mjcf
