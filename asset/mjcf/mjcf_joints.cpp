#include "asset/mjcf/mjcf_joints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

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

// Two axes of one kind along one line would be one degree of freedom twice;
// a slide and a hinge on one line are two (a cylindrical pair), which MuJoCo
// keeps, and so are kept.
void addAxis(ParseState& state, JointDesc desc, int bodyIndex, const std::string& bodyName) {
  std::vector<JointDesc>& axes = state.result.articulation.joints[bodyIndex];
  for (const JointDesc& earlier : axes) {
    if (earlier.type == desc.type && std::abs(earlier.axis.dot(desc.axis)) >= kCollinearDot) {
      state.warn(fmt::format("Ignored joint '{}' on body '{}' because its axis is collinear with earlier joint '{}'.",
                             desc.name, bodyName, earlier.name));
      return;
    }
  }
  axes.push_back(std::move(desc));
}

void importJoint(ParseState& state, const XMLElement* j, int bodyIndex, const std::string& bodyName,
                 const std::string& bodyClass) {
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
  if (const std::vector<float> pos = a.list("pos");
      pos.size() >= 3 && (pos[0] != 0.0f || pos[1] != 0.0f || pos[2] != 0.0f)) {
    state.warn(fmt::format(
        "joint '{}' on body '{}' has pos ({} {} {}), which the description cannot hold; it moves about the body "
        "origin",
        name, bodyName, pos[0], pos[1], pos[2]));
  }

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
  for (int i = 0; i < kind->axes; ++i) {
    JointDesc desc = base;
    desc.axis = axes[static_cast<size_t>(i)];
    if (kind->axes == 3) desc.name = name + kBallSuffix[static_cast<size_t>(i)];
    addAxis(state, std::move(desc), bodyIndex, bodyName);
  }
}

}  // namespace

void importJoints(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                  const std::string& bodyClass) {
  for (const XMLElement* j = body->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
    importJoint(state, j, bodyIndex, bodyName, bodyClass);
  }
}

}  // namespace HX::Asset::Mjcf
