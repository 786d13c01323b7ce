#include "asset/mjcf/mjcf_schema.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "asset/attribute_numbers.h"
#include "asset/mjcf/mjcf_defaults.h"
#include "asset/mjcf/mjcf_joints.h"
#include "asset/mjcf/mjcf_parse_state.h"

namespace HX::Asset::Mjcf {
namespace {

// Composition elements that MuJoCo expands while compiling and this importer
// does not: what they hold or bring in is missing from the description, so
// each one is named, by the attribute that identifies it when it has one.
struct UnexpandedElement {
  std::string_view tag;
  const char* attribute;
};
constexpr std::array<UnexpandedElement, 5> kUnexpandedElements = {
    UnexpandedElement{"attach", "model"}, {"frame", "name"}, {"replicate", "count"}, {"composite", "type"},
    {"flexcomp", "name"}};

// The MJCF vocabulary where this importer reads the model: MuJoCo's own
// element and attribute names, those this importer does not read included,
// so that only a name MuJoCo would refuse (a typo such as axs or <goem>) is
// reported. Sections the importer drops whole (actuators, sensors, tendons,
// ...) are not checked; the options, contact pairs and custom data, which
// it reads or names, are.
struct SchemaElement {
  std::string_view tag;
  std::string_view attributes;  // separated by single blanks
  std::string_view children;    // the element names it may hold; "" where not checked
};

constexpr std::string_view kBodyChildren =
    "body inertial joint freejoint geom site camera light composite flexcomp frame replicate attach plugin include";
constexpr std::string_view kJointAttributes =
    "name class type group pos axis springdamper limited solreflimit solimplimit solreffriction solimpfriction "
    "stiffness range margin ref springref armature damping frictionloss user actuatorfrcrange actuatorfrclimited "
    "actuatorgravcomp";
constexpr std::string_view kGeomAttributes =
    "name class type contype conaffinity condim group priority size material friction mass density shellinertia "
    "solmix solref solimp margin gap fromto pos quat axisangle xyaxes zaxis euler hfield mesh fitscale rgba "
    "fluidshape fluidcoef user";
constexpr std::string_view kSiteAttributes =
    "name class type group pos quat material size fromto axisangle xyaxes zaxis euler rgba user";
constexpr std::string_view kCameraAttributes =
    "name class fovy ipd pos quat axisangle xyaxes zaxis euler mode target user resolution focal focalpixel "
    "principal principalpixel sensorsize orthographic";
constexpr std::string_view kLightAttributes =
    "name class directional castshadow active pos dir attenuation cutoff exponent ambient diffuse specular mode "
    "target type bulbradius intensity range texture";
constexpr std::string_view kMeshAttributes =
    "name class file vertex normal texcoord face refpos refquat scale smoothnormal content_type maxhullvert inertia "
    "builtin params material";
constexpr std::string_view kMaterialAttributes =
    "name class texture texrepeat texuniform emission specular shininess reflectance rgba metallic roughness";

constexpr std::string_view kOptionAttributes =
    "timestep impratio tolerance ls_tolerance noslip_tolerance ccd_tolerance sleep_tolerance gravity wind magnetic "
    "density viscosity o_margin o_solref o_solimp o_friction integrator cone jacobian solver iterations "
    "ls_iterations noslip_iterations ccd_iterations sdf_iterations sdf_initpoints actuatorgroupdisable";
constexpr std::string_view kFlagAttributes =
    "constraint equality frictionloss limit contact spring damper gravity clampctrl warmstart filterparent actuation "
    "refsafe sensor midphase eulerdamp autoreset nativeccd island override energy fwdinv invdiscrete multiccd sleep "
    "diagexact ipc speculative";
constexpr std::string_view kPairAttributes =
    "name class geom1 geom2 condim friction solref solreffriction solimp gap margin adhesion";

constexpr std::array<SchemaElement, 28> kSchema = {
    SchemaElement{"mujoco", "model",
                  "compiler option size visual statistic default custom asset worldbody contact equality tendon "
                  "actuator sensor keyframe extension deformable include"},
    {"compiler",
     "autolimits boundmass boundinertia settotalmass balanceinertia strippath coordinate angle fitaabb eulerseq "
     "meshdir texturedir assetdir discardvisual convexhull usethread fusestatic inertiafromgeom inertiagrouprange "
     "exactmeshinertia alignfree saveinertial",
     ""},
    {"worldbody", "", kBodyChildren},
    {"body", "name childclass pos quat mocap axisangle xyaxes zaxis euler user gravcomp", kBodyChildren},
    {"frame", "name childclass pos quat axisangle xyaxes zaxis euler", kBodyChildren},
    {"inertial", "pos quat mass diaginertia axisangle xyaxes zaxis euler fullinertia", ""},
    {"joint", kJointAttributes, ""},
    {"freejoint", "name group align", ""},
    {"geom", kGeomAttributes, ""},
    {"site", kSiteAttributes, ""},
    {"camera", kCameraAttributes, ""},
    {"light", kLightAttributes, ""},
    {"include", "file", ""},
    {"default", "class",
     "default mesh texture material joint geom site camera light pair equality tendon general motor position "
     "velocity intvelocity orientation pid damper cylinder muscle adhesion dcmotor plugin"},
    {"asset", "", "texture hfield mesh skin material model"},
    {"mesh", kMeshAttributes, ""},
    {"material", kMaterialAttributes, ""},
    {"option", kOptionAttributes, "flag"},
    {"flag", kFlagAttributes, ""},
    {"contact", "", "pair exclude"},
    {"pair", kPairAttributes, ""},
    {"exclude", "name body1 body2", ""},
    {"custom", "", "numeric text tuple"},
    {"numeric", "name size data", ""},
    {"text", "name data", ""},
    {"tuple", "name", "element"},
    {"element", "objtype objname prm", ""},
};

// Whether `name` is one of the blank-separated words of `words`.
bool listsWord(std::string_view words, std::string_view name) {
  while (!words.empty()) {
    const size_t blank = words.find(' ');
    if (words.substr(0, blank) == name) return true;
    if (blank == std::string_view::npos) break;
    words.remove_prefix(blank + 1);
  }
  return false;
}

const SchemaElement* schemaOf(std::string_view tag) {
  const auto it = std::find_if(kSchema.begin(), kSchema.end(), [&](const SchemaElement& e) { return e.tag == tag; });
  return it == kSchema.end() ? nullptr : &*it;
}

// The keyword attributes the importer reads and the words MuJoCo takes for
// each, as MuJoCo 4.0.1 matches them: exactly, case included.
struct KeywordAttribute {
  std::string_view tag;
  const char* attribute;
  std::string_view words;  // separated by single blanks
};
constexpr std::string_view kBooleanWords = "false true";
constexpr std::array<KeywordAttribute, 12> kKeywordAttributes = {
    KeywordAttribute{"compiler", "angle", "degree radian"},
    {"compiler", "balanceinertia", kBooleanWords},
    {"compiler", "inertiafromgeom", "false true auto"},
    {"compiler", "autolimits", kBooleanWords},
    {"compiler", "fitaabb", kBooleanWords},
    {"compiler", "discardvisual", kBooleanWords},
    {"compiler", "exactmeshinertia", kBooleanWords},
    {"joint", "type", "free ball slide hinge"},
    {"joint", "limited", "false true auto"},
    {"geom", "type", "plane hfield sphere capsule ellipsoid cylinder box mesh sdf"},
    {"site", "type", "sphere capsule ellipsoid cylinder box"},
    {"mesh", "inertia", "legacy exact convex shell"}};

// Sections whose entries the description cannot hold.
struct DroppedSection {
  const char* tag;
  const char* what;
};
constexpr std::array<DroppedSection, 3> kDroppedSections = {DroppedSection{"equality", "equality constraints"},
                                                            {"tendon", "tendons"},
                                                            {"actuator", "actuators"}};

// MuJoCo 4.0.1's <option> defaults: numbers, or a keyword for the integrator,
// cone, jacobian and solver (actuatorgroupdisable disables none by default).
struct OptionDefault {
  const char* attribute;
  std::string_view value;
};
constexpr std::array<OptionDefault, 27> kOptionDefaults = {
    OptionDefault{"timestep", "0.002"}, {"impratio", "1"}, {"tolerance", "1e-8"}, {"ls_tolerance", "0.01"},
    {"noslip_tolerance", "1e-6"}, {"ccd_tolerance", "1e-6"}, {"sleep_tolerance", "1e-3"},
    {"gravity", "0 0 -9.81"}, {"wind", "0 0 0"}, {"magnetic", "0 -0.5 0"}, {"density", "0"}, {"viscosity", "0"},
    {"o_margin", "0"}, {"o_solref", "0.02 1"}, {"o_solimp", "0.9 0.95 0.001 0.5 2"},
    {"o_friction", "1 1 0.005 0.0001 0.0001"}, {"integrator", "Euler"}, {"cone", "pyramidal"}, {"jacobian", "auto"},
    {"solver", "Newton"}, {"iterations", "100"}, {"ls_iterations", "50"}, {"noslip_iterations", "0"},
    {"ccd_iterations", "35"}, {"sdf_iterations", "10"}, {"sdf_initpoints", "40"}, {"actuatorgroupdisable", ""}};
// The <flag> switches MuJoCo leaves off; every other one is on by default.
constexpr std::string_view kFlagsOffByDefault = "override energy fwdinv invdiscrete sleep diagexact ipc speculative";

// Whether an option's text means its default: the same numbers, or the
// same word.
bool isDefaultOption(std::string_view text, std::string_view value) {
  const Detail::TokenList<float> given = Detail::readAllNumbers(text);
  const Detail::TokenList<float> standard = Detail::readAllNumbers(value);
  if (given.badToken.empty() && standard.badToken.empty() && !standard.values.empty()) {
    return given.values == standard.values;
  }
  return text == value;
}

// The option attributes of `e` whose values are not MuJoCo's defaults, as
// name="value" (MuJoCo's default).
void collectChangedOptions(const XMLElement* e, std::vector<std::string>& changed) {
  for (const tinyxml2::XMLAttribute* at = e->FirstAttribute(); at; at = at->Next()) {
    const std::string_view name = at->Name();
    std::string_view standard;
    if (std::string_view(e->Name()) == "flag") {
      if (!listsWord(kFlagAttributes, name)) continue;  // a typo, which warnUnknownNames names
      standard = listsWord(kFlagsOffByDefault, name) ? "disable" : "enable";
    } else {
      const auto it = std::find_if(kOptionDefaults.begin(), kOptionDefaults.end(),
                                   [&](const OptionDefault& o) { return name == o.attribute; });
      if (it == kOptionDefaults.end()) continue;  // not an option that moves anything
      standard = it->value;
    }
    if (isDefaultOption(at->Value(), standard)) continue;
    changed.push_back(standard.empty() ? fmt::format("{}=\"{}\"", name, at->Value())
                                       : fmt::format("{}=\"{}\" (MuJoCo's {})", name, at->Value(), standard));
  }
}

}  // namespace

void warnUncarriedDynamics(const XMLElement* root, const std::vector<const XMLElement*>& bodies,
                           const std::vector<std::string>& bodyClasses, const ClassTable& classes,
                           ImportDiagnostics& diagnostics) {
  std::vector<std::string> options;
  for (const XMLElement* o = root->FirstChildElement("option"); o; o = o->NextSiblingElement("option")) {
    collectChangedOptions(o, options);
    for (const XMLElement* f = o->FirstChildElement("flag"); f; f = f->NextSiblingElement("flag")) {
      collectChangedOptions(f, options);
    }
  }
  if (!options.empty()) {
    diagnostics.warnings.push_back(
        fmt::format("<option> values not carried (the physics world's step, gravity, solver and contact settings are "
                    "the caller's, PhysicsConfig): {}",
                    fmt::join(options, ", ")));
  }
  std::vector<std::string> frictional, compensated, sprung, tuned;
  for (size_t i = 0; i < bodies.size(); ++i) {
    const XMLElement* body = bodies[i];
    if (const std::optional<float> g = readScalar(body, "gravcomp"); g && *g != 0.0f) {
      const char* name = body->Attribute("name");
      compensated.push_back(fmt::format("'{}' {:g}", name ? name : "", *g));
    }
    for (const XMLElement* j = body->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
      const Attributes a(j, classChain(classes, ParseState::classNameOf(j, bodyClasses[i]), JOINT));
      const char* name = j->Attribute("name");
      if (const std::optional<float> f = a.number("frictionloss"); f && *f != 0.0f) {
        frictional.push_back(fmt::format("'{}' {:g}", name ? name : "", *f));
      }
      // A hinge's or slide's spring rests at qpos = springref, the file's
      // pose being qpos = ref; the drive's stiffness pulls toward the file's
      // pose.
      const char* type = a.text("type");
      const std::string_view kind = type ? type : "hinge";
      const float stiffness = a.number("stiffness").value_or(0.0f);
      const float springref = a.signedNumber("springref").value_or(0.0f);
      const float ref = a.signedNumber("ref").value_or(0.0f);
      if ((kind == "hinge" || kind == "slide") && stiffness != 0.0f && springref != ref) {
        sprung.push_back(fmt::format("'{}' springref {:g} (ref {:g})", name ? name : "", springref, ref));
      }
      // Given, MuJoCo's compiler replaces the joint's stiffness and damping
      // with a spring-damper of that time constant and damping ratio over
      // the joint's inertia (what MuJoCo refuses, importJoints refused).
      if (const std::optional<std::array<float, 2>> sd = springDamperOf(a)) {
        tuned.push_back(fmt::format("'{}' {:g} {:g}", name ? name : "", (*sd)[0], (*sd)[1]));
      }
    }
  }
  if (!frictional.empty()) {
    diagnostics.warnings.push_back(fmt::format(
        "joint frictionloss not carried (the physics has no dry joint friction), on {} joint{}: {}", frictional.size(),
        frictional.size() == 1 ? "" : "s", fmt::join(frictional, ", ")));
  }
  if (!sprung.empty()) {
    diagnostics.warnings.push_back(fmt::format(
        "joint spring rest not carried (the joint's stiffness pulls it toward the file's pose, where MuJoCo's spring "
        "rests at springref, springref - ref from that pose), on {} joint{}: {}",
        sprung.size(), sprung.size() == 1 ? "" : "s", fmt::join(sprung, ", ")));
  }
  if (!tuned.empty()) {
    diagnostics.warnings.push_back(fmt::format(
        "joint springdamper not carried (MuJoCo sets the joint's stiffness and damping from this time constant and "
        "damping ratio; the drive keeps the joint's own stiffness and damping), on {} joint{}: {}",
        tuned.size(), tuned.size() == 1 ? "" : "s", fmt::join(tuned, ", ")));
  }
  if (!compensated.empty()) {
    diagnostics.warnings.push_back(fmt::format(
        "body gravcomp not carried (gravity acts on every body in full), on {} bod{}: {}", compensated.size(),
        compensated.size() == 1 ? "y" : "ies", fmt::join(compensated, ", ")));
  }
}

namespace {

// The kinds of element whose names MuJoCo keeps apart, by tag and the
// top-level section that holds them: a name is given once among the
// elements of one kind (a free joint is a joint). Elements of the same tag
// elsewhere are others (an equality constraint <joint>, a tendon's).
struct NameSpace {
  std::string_view tag;
  std::string_view section;
  std::string_view kind;
};
constexpr std::array<NameSpace, 4> kNameSpaces = {NameSpace{"joint", "worldbody", "joint"},
                                                  {"freejoint", "worldbody", "joint"},
                                                  {"geom", "worldbody", "geom"},
                                                  {"pair", "contact", "pair"}};

// The elements MuJoCo takes at most one of inside an element, by its tag.
struct UniqueChildren {
  std::string_view tag;
  std::string_view children;  // separated by single blanks
};
constexpr std::array<UniqueChildren, 3> kUniqueChildren = {
    UniqueChildren{"default",
                   "mesh texture material joint geom site camera light pair equality tendon general motor position "
                   "velocity intvelocity orientation pid damper cylinder muscle adhesion dcmotor"},
    {"body", "inertial"},
    {"option", "flag"}};

}  // namespace

void refuseRepeatedNamesAndElements(const XMLElement* root) {
  // Pre-order, so that the first repetition of the document is the one named.
  std::unordered_map<std::string, const XMLElement*> named;  // "<kind> <name>"
  // Each element with the tag of the top-level section that holds it.
  std::vector<std::pair<const XMLElement*, std::string_view>> pending{{root, ""}};
  while (!pending.empty()) {
    const auto [e, inSection] = pending.back();
    pending.pop_back();
    const std::string_view tag = e->Name();
    const std::string_view section = e == root ? "" : inSection.empty() ? tag : inSection;
    const bool isDefault = tag == "default";
    const auto space = std::find_if(kNameSpaces.begin(), kNameSpaces.end(),
                                    [&](const NameSpace& n) { return n.tag == tag && n.section == section; });
    const char* name = e->Attribute("name");
    if (space != kNameSpaces.end() && name && *name) {
      const auto [it, first] = named.emplace(fmt::format("{} {}", space->kind, name), e);
      if (!first) {
        throw FileRefusal(fmt::format("{} repeats the name '{}' of {}: MuJoCo refuses a name given twice among its "
                                      "{}s (\"repeated name '{}' in {}\")",
                                      describeElement(e), name, describeElement(it->second), space->kind, name,
                                      space->kind));
      }
    }
    const auto unique = std::find_if(kUniqueChildren.begin(), kUniqueChildren.end(),
                                     [&](const UniqueChildren& u) { return u.tag == tag; });
    if (unique != kUniqueChildren.end()) {
      std::unordered_map<std::string_view, const XMLElement*> seen;
      for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (!listsWord(unique->children, c->Name())) continue;
        const auto [it, first] = seen.emplace(c->Name(), c);
        if (first) continue;
        throw FileRefusal(fmt::format("{} holds two <{}> elements, {} and {}, where MuJoCo takes one (\"unique element "
                                      "'{}' found 2 times\")",
                                      describeElement(e), c->Name(), lineOf(it->second), lineOf(c), c->Name()));
      }
    }
    // Elements of a class are no elements of the model: their names (which
    // they do not take) are not the model's.
    for (const XMLElement* c = e->LastChildElement(); c; c = c->PreviousSiblingElement()) {
      if (isDefault && std::string_view(c->Name()) != "default") continue;
      pending.emplace_back(c, section);
    }
  }
}

void refuseUnknownKeywords(const XMLElement* root) {
  // Pre-order, so that the first bad word of the document is the one named.
  std::vector<const XMLElement*> pending{root};
  while (!pending.empty()) {
    const XMLElement* e = pending.back();
    pending.pop_back();
    for (const KeywordAttribute& k : kKeywordAttributes) {
      if (k.tag != e->Name()) continue;
      const char* text = e->Attribute(k.attribute);
      if (text == nullptr || listsWord(k.words, text)) continue;
      std::string expected = "one of ";
      for (const char c : k.words) c == ' ' ? expected += ", " : expected += c;
      refuseAttribute(e, k.attribute, expected);
    }
    for (const XMLElement* c = e->LastChildElement(); c; c = c->PreviousSiblingElement()) pending.push_back(c);
  }
}

void warnUnexpandedElements(const XMLElement* root, ImportDiagnostics& diagnostics) {
  // Pre-order, so that the warnings follow the document.
  std::vector<const XMLElement*> pending;
  const auto pushChildren = [&](const XMLElement* e) {
    for (const XMLElement* c = e->LastChildElement(); c; c = c->PreviousSiblingElement()) pending.push_back(c);
  };
  pushChildren(root);
  while (!pending.empty()) {
    const XMLElement* e = pending.back();
    pending.pop_back();
    const auto kind = std::find_if(kUnexpandedElements.begin(), kUnexpandedElements.end(),
                                   [&](const UnexpandedElement& u) { return u.tag == e->Name(); });
    if (kind == kUnexpandedElements.end()) {
      pushChildren(e);
      continue;
    }
    const char* value = e->Attribute(kind->attribute);
    const std::string named = value ? fmt::format(" {}=\"{}\"", kind->attribute, value) : "";
    diagnostics.warnings.push_back(fmt::format("<{}{}> is not expanded; what it holds is not imported", kind->tag, named));
  }
}

void warnUnknownNames(const XMLElement* root, ImportDiagnostics& diagnostics) {
  std::unordered_set<std::string> reported;
  const auto report = [&](std::string key, std::string text) {
    if (reported.insert(std::move(key)).second) diagnostics.warnings.push_back(std::move(text));
  };
  // Pre-order: the elements whose names are checked, each with its parent.
  std::vector<std::pair<const XMLElement*, const SchemaElement*>> pending{{root, nullptr}};
  while (!pending.empty()) {
    const auto [e, parent] = pending.back();
    pending.pop_back();
    if (parent && !listsWord(parent->children, e->Name())) {
      report(fmt::format("<{}>", e->Name()),
             fmt::format("unknown element <{}> in <{}>: {}, which MuJoCo refuses; it and what it holds are ignored",
                         e->Name(), parent->tag, describeElement(e)));
      continue;
    }
    const SchemaElement* schema = schemaOf(e->Name());
    if (schema == nullptr) continue;  // a section or element whose content is not read
    // Described once per element: describing looks its name up among all its
    // attributes, which would make an element of many unknown ones quadratic.
    std::string described;
    for (const tinyxml2::XMLAttribute* at = e->FirstAttribute(); at; at = at->Next()) {
      if (listsWord(schema->attributes, at->Name())) continue;
      if (described.empty()) described = describeElement(e);
      report(fmt::format("{} {}", e->Name(), at->Name()),
             fmt::format("unknown attribute '{}' of {}, which MuJoCo refuses; it is ignored", at->Name(), described));
    }
    if (schema->children.empty()) continue;
    for (const XMLElement* c = e->LastChildElement(); c; c = c->PreviousSiblingElement()) {
      pending.emplace_back(c, schema);
    }
  }
}

void warnDroppedSections(const XMLElement* root, ImportDiagnostics& diagnostics) {
  for (const DroppedSection& section : kDroppedSections) {
    size_t count = 0;
    for (const XMLElement* s = root->FirstChildElement(section.tag); s; s = s->NextSiblingElement(section.tag)) {
      for (const XMLElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) ++count;
    }
    if (count > 0) {
      diagnostics.warnings.push_back(
          fmt::format("{} dropped (the description cannot hold them): {}", section.what, count));
    }
  }
}

}  // namespace HX::Asset::Mjcf
