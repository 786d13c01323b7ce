/*
 * Turns the text of XML attributes into checked numbers and builds the messages for those that are
 * refused. readList looks up how many numbers an attribute takes, parses the text and hands
 * anything unfit to refuseAttribute, which throws with the description from describeElement and
 * lineOf. readScalar goes through readList, while readInteger parses by itself but refuses in the
 * same way. Absent or blank text is not a fault and gives an empty result, so callers can fall
 * back to a class or a default. Two helpers normalise quaternions and vectors.
 */
#include "asset/mjcf/mjcf_elements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "asset/attribute_numbers.h"
#include "asset/mjcf/mjcf_defaults.h"

namespace HX::Asset::Mjcf {
namespace {

// How many numbers a numeric attribute holds. MJCF fixes the count of most
// (too few or too many is an error, as MuJoCo has it); a size and a friction
// take one to three. Attributes not listed take one number.
struct NumberCount {
  std::string_view attribute;
  int min;
  int max;
};
// Size of the buffer in readList; it must be no smaller than the largest max in the table below.
constexpr int kMaxNumbers = 6;
constexpr std::array<NumberCount, 18> kNumberCounts = {
    NumberCount{"pos", 3, 3}, {"quat", 4, 4},     {"axisangle", 4, 4}, {"xyaxes", 6, 6},
    {"zaxis", 3, 3},          {"euler", 3, 3},    {"fromto", 6, 6},    {"size", 1, 3},
    {"friction", 1, 3},       {"rgba", 4, 4},     {"scale", 3, 3},     {"axis", 3, 3},
    {"range", 2, 2},          {"actuatorfrcrange", 2, 2},              {"diaginertia", 3, 3},
    {"fullinertia", 6, 6},    {"refpos", 3, 3},   {"refquat", 4, 4}};

NumberCount countOf(std::string_view attribute) {
  for (const NumberCount& c : kNumberCounts) {
    if (c.attribute == attribute) return c;
  }
  // An attribute missing from the table takes exactly one number, so a new list attribute must be
  // added there or its lists are refused.
  return {attribute, 1, 1};
}

std::string expectedNumbers(const NumberCount& c) {
  if (c.min != c.max) return fmt::format("{} to {} finite numbers", c.min, c.max);
  return c.min == 1 ? "a finite number" : fmt::format("{} finite numbers", c.min);
}

}  // namespace

std::string describeElement(const XMLElement* e) {
  std::string text = e->Name();
  if (const char* name = e->Attribute("name"); name && *name) text += fmt::format(" '{}'", name);
  std::vector<std::string> where;
  // Climbs until the parent is the document node, which is not an element. An unnamed body is
  // passed over in favour of the next named one outside it.
  for (const tinyxml2::XMLNode* n = e->Parent(); n && n->ToElement(); n = n->Parent()) {
    const XMLElement* p = n->ToElement();
    const std::string_view tag = p->Name();
    if (tag == "default") {
      const char* cls = p->Attribute("class");
      where.push_back(fmt::format("default class '{}'", cls ? cls : kMainClass));
      break;
    }
    if (const char* name = p->Attribute("name"); tag == "body" && name) {
      where.push_back(fmt::format("body '{}'", name));
      break;
    }
  }
  if (std::string line = lineOf(e); !line.empty()) where.push_back(std::move(line));
  if (!where.empty()) text += fmt::format(" ({})", fmt::join(where, ", "));
  return text;
}

std::string lineOf(const XMLElement* e) {
  // The cast relies on non-null user data always pointing to a SourceLine; storing anything else
  // there would break every message.
  if (const auto* source = static_cast<const SourceLine*>(e->GetUserData())) {
    if (source->file.empty()) return fmt::format("line {}", source->line);
    return fmt::format("{} line {}", source->file, source->line);
  }
  // An empty result lets describeElement leave the line out.
  return e->GetLineNum() > 0 ? fmt::format("line {}", e->GetLineNum()) : "";
}

void refuseAttribute(const XMLElement* e, const char* attribute, std::string_view expected) {
  // The attribute must be present on e, because its text is put into the message.
  throw FileRefusal(fmt::format("{} has an invalid '{}': '{}' (expected {})", describeElement(e), attribute,
                                e->Attribute(attribute), expected));
}

std::vector<float> readList(const XMLElement* e, const char* attribute) {
  const char* text = e->Attribute(attribute);
  if (Detail::isBlankText(text)) return {};
  const NumberCount count = countOf(attribute);
  std::array<float, kMaxNumbers> values{};
  const std::optional<int> n = Detail::readNumberList(text, values.data(), count.max);
  // The count is tested before it is used as the end of the range, and only the numbers read are
  // checked for finiteness. A pos of "1 2" falls short of its minimum of 3 and is refused.
  if (!n || *n < count.min ||
      !std::all_of(values.begin(), values.begin() + *n, [](float v) { return std::isfinite(v); })) {
    refuseAttribute(e, attribute, expectedNumbers(count));
  }
  return {values.begin(), values.begin() + *n};
}

std::optional<float> readScalar(const XMLElement* e, const char* attribute) {
  const std::vector<float> v = readList(e, attribute);
  // For an attribute that takes several numbers, this gives the first.
  return v.empty() ? std::nullopt : std::optional<float>(v[0]);
}

std::optional<int> readInteger(const XMLElement* e, const char* attribute) {
  const char* text = e->Attribute(attribute);
  // Blank text is sorted out first, so that it means "not given" and is not refused as a bad
  // integer.
  if (Detail::isBlankText(text)) return std::nullopt;
  const std::optional<int> v = Detail::readInteger(text);
  if (!v) refuseAttribute(e, attribute, "an integer");
  return v;
}

void refuseNegative(const XMLElement* e, const char* attribute, const std::vector<float>& values) {
  // An empty list passes, and so does -0, which does not compare below zero.
  if (std::any_of(values.begin(), values.end(), [](float v) { return v < 0.0f; })) {
    refuseAttribute(e, attribute, values.size() == 1 ? "a finite number >= 0" : "finite numbers >= 0");
  }
}

Eigen::Quaternionf normalizedOrSelf(Eigen::Quaternionf q) {
  // The comparison is also false for NaN, and for a quaternion so small that its squared length
  // underflows to zero; both come back unchanged.
  if (q.squaredNorm() > 0.0f) q.normalize();
  return q;
}

// Divided by its largest component first, so that a huge vector whose
// squared length overflows still comes out right.
std::optional<Eigen::Vector3f> unitVector(const Eigen::Vector3f& v) {
  if (!v.allFinite()) return std::nullopt;
  const float largest = v.cwiseAbs().maxCoeff();
  if (!(largest > 0.0f)) return std::nullopt;
  // The largest component becomes 1 in magnitude: (1e30, 0, 0), whose square exceeds float range,
  // turns into (1, 0, 0). The zero test above keeps this from dividing by zero.
  const Eigen::Vector3f u = v / largest;
  if (u.squaredNorm() <= 1e-12f) return std::nullopt;
  return u.normalized();
}

}  // namespace HX::Asset::Mjcf
