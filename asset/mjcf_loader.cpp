#include "asset/mjcf_loader.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tinyxml2.h>

#include "animation/skeleton_tree.h"
#include "asset/attribute_numbers.h"
#include "asset/description_frames.h"
#include "asset/mesh_inertia.h"
#include "asset/mesh_loader.h"
#include "asset/mesh_scale.h"
#include "asset/primitive_visual.h"
#include "asset/urdf_mesh_paths.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using tinyxml2::XMLElement;

constexpr float kDegree = 0.017453292f;  // radians per degree, single precision
constexpr float kPi = 3.1415927f;
constexpr float kFourThirdsPi = 4.1887903f;
constexpr float kMinPrincipalMoment = 1e-8f;
constexpr float kCollinearDot = 0.99999f;
const Eigen::Vector4f kDefaultRgba(0.15f, 0.15f, 0.15f, 1.0f);
// A geom rgba equal to MuJoCo's own default gives way to the geom's material.
const Eigen::Vector4f kMuJoCoDefaultRgba(0.5f, 0.5f, 0.5f, 1.0f);

// MJCF names the top-level <default> "main"; it ends every class chain.
const std::string kMainClass = "main";

// ---------------------------------------------------------------------------
// Refusals and number readers.

// A fault of the file's content. parseIntoData reports it as "Failed to load
// MJCF file: <path>: <reason>"; the body traversal passes it on rather than
// turning it into a warning, since a silently replaced number would make a
// different robot.
class FileRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where an element brought in by <include> was written; the element's user
// data points at it (elements of the model file itself have none).
struct SourceLine {
  std::string file;
  int line = 0;
};

// An element for messages: its tag and name, where it sits (the default class
// it belongs to, or the nearest named body that holds it) and its line, in
// the included file it comes from when it is not the model file's own.
std::string describeElement(const XMLElement* e) {
  std::string text = e->Name();
  if (const char* name = e->Attribute("name"); name && *name) text += fmt::format(" '{}'", name);
  std::vector<std::string> where;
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
  if (const auto* source = static_cast<const SourceLine*>(e->GetUserData())) {
    where.push_back(fmt::format("{} line {}", source->file, source->line));
  } else if (e->GetLineNum() > 0) {
    where.push_back(fmt::format("line {}", e->GetLineNum()));
  }
  if (!where.empty()) text += fmt::format(" ({})", fmt::join(where, ", "));
  return text;
}

[[noreturn]] void refuseAttribute(const XMLElement* e, const char* attribute, std::string_view expected) {
  throw FileRefusal(fmt::format("{} has an invalid '{}': '{}' (expected {})", describeElement(e), attribute,
                                e->Attribute(attribute), expected));
}

// How many numbers a numeric attribute holds. MJCF fixes the count of most
// (too few or too many is an error, as MuJoCo has it); a size and a friction
// take one to three. Attributes not listed take one number.
struct NumberCount {
  std::string_view attribute;
  int min;
  int max;
};
constexpr int kMaxNumbers = 6;
constexpr std::array<NumberCount, 16> kNumberCounts = {
    NumberCount{"pos", 3, 3}, {"quat", 4, 4},     {"axisangle", 4, 4}, {"xyaxes", 6, 6},
    {"zaxis", 3, 3},          {"euler", 3, 3},    {"fromto", 6, 6},    {"size", 1, 3},
    {"friction", 1, 3},       {"rgba", 4, 4},     {"scale", 3, 3},     {"axis", 3, 3},
    {"range", 2, 2},          {"actuatorfrcrange", 2, 2},              {"diaginertia", 3, 3},
    {"fullinertia", 6, 6}};

NumberCount countOf(std::string_view attribute) {
  for (const NumberCount& c : kNumberCounts) {
    if (c.attribute == attribute) return c;
  }
  return {attribute, 1, 1};
}

std::string expectedNumbers(const NumberCount& c) {
  if (c.min != c.max) return fmt::format("{} to {} finite numbers", c.min, c.max);
  return c.min == 1 ? "a finite number" : fmt::format("{} finite numbers", c.min);
}

// The numbers of one element's attribute: empty when it is absent or blank;
// refused unless it holds as many finite numbers as the attribute takes.
std::vector<float> readList(const XMLElement* e, const char* attribute) {
  const char* text = e->Attribute(attribute);
  if (Detail::isBlankText(text)) return {};
  const NumberCount count = countOf(attribute);
  std::array<float, kMaxNumbers> values{};
  const std::optional<int> n = Detail::readNumberList(text, values.data(), count.max);
  if (!n || *n < count.min || !std::all_of(values.begin(), values.begin() + *n, [](float v) {
        return std::isfinite(v);
      })) {
    refuseAttribute(e, attribute, expectedNumbers(count));
  }
  return {values.begin(), values.begin() + *n};
}

// One number of an element's attribute; nullopt when absent or blank.
std::optional<float> readScalar(const XMLElement* e, const char* attribute) {
  const std::vector<float> v = readList(e, attribute);
  return v.empty() ? std::nullopt : std::optional<float>(v[0]);
}

std::optional<int> readInteger(const XMLElement* e, const char* attribute) {
  const char* text = e->Attribute(attribute);
  if (Detail::isBlankText(text)) return std::nullopt;
  const std::optional<int> v = Detail::readInteger(text);
  if (!v) refuseAttribute(e, attribute, "an integer");
  return v;
}

// A mass, density or moment given as a negative number is refused, as MuJoCo
// refuses it.
void refuseNegative(const XMLElement* e, const char* attribute, const std::vector<float>& values) {
  if (std::any_of(values.begin(), values.end(), [](float v) { return v < 0.0f; })) {
    refuseAttribute(e, attribute, values.size() == 1 ? "a finite number >= 0" : "finite numbers >= 0");
  }
}

Eigen::Quaternionf normalizedOrSelf(Eigen::Quaternionf q) {
  if (q.squaredNorm() > 0.0f) q.normalize();
  return q;
}

// A unit vector along `v`, or nullopt for a zero or non-finite one. Divided
// by its largest component first, so that a huge vector whose squared length
// overflows still comes out right.
std::optional<Eigen::Vector3f> unitVector(const Eigen::Vector3f& v) {
  if (!v.allFinite()) return std::nullopt;
  const float largest = v.cwiseAbs().maxCoeff();
  if (!(largest > 0.0f)) return std::nullopt;
  const Eigen::Vector3f u = v / largest;
  if (u.squaredNorm() <= 1e-12f) return std::nullopt;
  return u.normalized();
}

// ---------------------------------------------------------------------------
// Default classes.

enum Kind { GEOM = 0, SITE, JOINT, MESH, MATERIAL, kKindCount };
constexpr std::array<const char*, kKindCount> kKindTags = {"geom", "site", "joint", "mesh", "material"};

// One <default class="..."> element: the first child of each kind it holds
// (null when none) and the name of the class that encloses it ("" at the top).
struct DefaultClass {
  std::string parent;
  std::array<const XMLElement*, kKindCount> children{};
};
using ClassTable = std::unordered_map<std::string, DefaultClass>;

DefaultClass readClass(const XMLElement* element, const std::string& parent) {
  DefaultClass c;
  c.parent = parent;
  for (int k = 0; k < kKindCount; ++k) c.children[k] = element->FirstChildElement(kKindTags[k]);
  return c;
}

// Collects the classes nested in `parent`. A nested <default> without a class
// hides its whole subtree; a later class of a taken name replaces the earlier
// one whole. tinyxml2 limits element nesting, which bounds the recursion.
void collectDefaults(const XMLElement* parent, const std::string& parentClass, ClassTable& table) {
  for (const XMLElement* d = parent->FirstChildElement("default"); d; d = d->NextSiblingElement("default")) {
    const char* name = d->Attribute("class");
    if (name == nullptr) continue;
    table[name] = readClass(d, parentClass);
    collectDefaults(d, name, table);
  }
}

// The classes of the document: the top-level <default> under its own class
// name ("main" when it has none), its named descendants below it.
ClassTable collectClassTable(const XMLElement* root) {
  ClassTable table;
  const XMLElement* top = root->FirstChildElement("default");
  if (top == nullptr) return table;
  const char* name = top->Attribute("class");
  const std::string topName = name && *name ? name : kMainClass;
  table[topName] = readClass(top, "");
  collectDefaults(top, topName, table);
  return table;
}

// The elements of one kind that a class gives, nearest first: the class
// itself, then the classes that enclose it. The walk stops at an unknown
// name, at the top and at the first class seen twice (a nested default
// reusing an enclosing name makes a cycle). An empty name means "main".
std::vector<const XMLElement*> classChain(const ClassTable& table, const std::string& className, Kind kind) {
  std::vector<const XMLElement*> chain;
  std::unordered_set<const DefaultClass*> seen;
  const std::string* name = className.empty() ? &kMainClass : &className;
  while (!name->empty()) {
    const auto it = table.find(*name);
    if (it == table.end() || !seen.insert(&it->second).second) break;
    if (const XMLElement* e = it->second.children[kind]) chain.push_back(e);
    name = &it->second.parent;
  }
  return chain;
}

// An element's attributes with its class filling in: the element's own value
// wins, then the nearest class that gives a usable one. A class number that
// is negative counts as not given, so an enclosing class shows through.
class Attributes {
 public:
  Attributes(const XMLElement* own, std::vector<const XMLElement*> chain) : own_(own), chain_(std::move(chain)) {}

  const XMLElement* own() const { return own_; }

  // The own attribute when present (even empty), else the nearest non-empty
  // class value; null when neither.
  const char* text(const char* name) const {
    if (const char* t = own_->Attribute(name)) return t;
    for (const XMLElement* c : chain_) {
      const char* t = c->Attribute(name);
      if (t && *t) return t;
    }
    return nullptr;
  }

  // The numbers of the first element that gives the attribute, own first;
  // refused when that element's text is not the numbers the attribute takes.
  std::vector<float> list(const char* name) const {
    std::vector<float> v = readList(own_, name);
    for (size_t i = 0; v.empty() && i < chain_.size(); ++i) v = readList(chain_[i], name);
    return v;
  }

  // The numbers of a list attribute that MuJoCo reads over its class's
  // value: the farthest class first, each nearer source (the element last)
  // replacing the leading numbers it gives, so that size="0.05" keeps a
  // class's half-length.
  std::vector<float> layeredList(const char* name) const {
    std::vector<float> out;
    const auto layer = [&](const XMLElement* e) {
      const std::vector<float> v = readList(e, name);
      if (v.size() > out.size()) out.resize(v.size());
      std::copy(v.begin(), v.end(), out.begin());
    };
    for (auto c = chain_.rbegin(); c != chain_.rend(); ++c) layer(*c);
    layer(own_);
    return out;
  }

  std::optional<float> number(const char* name) const { return value(readScalar, name); }
  std::optional<int> integer(const char* name) const { return value(readInteger, name); }

  // The element whose value of the attribute is used (as list() picks it);
  // null when none gives one.
  const XMLElement* giver(const char* name) const {
    if (!Detail::isBlankText(own_->Attribute(name))) return own_;
    for (const XMLElement* c : chain_) {
      if (!Detail::isBlankText(c->Attribute(name))) return c;
    }
    return nullptr;
  }

  // The own element, then the class elements, nearest first.
  template <typename F>
  void forEachSource(F&& f) const {
    if (f(own_)) return;
    for (const XMLElement* c : chain_) {
      if (f(c)) return;
    }
  }

 private:
  // An own value wins; a class value must also not be negative.
  template <typename T>
  std::optional<T> value(std::optional<T> (*read)(const XMLElement*, const char*), const char* name) const {
    if (const std::optional<T> v = read(own_, name)) return v;
    for (const XMLElement* c : chain_) {
      if (const std::optional<T> v = read(c, name); v && *v >= T{}) return v;
    }
    return std::nullopt;
  }

  const XMLElement* own_;
  std::vector<const XMLElement*> chain_;
};

// ---------------------------------------------------------------------------
// Compiler settings and orientations.

struct Compiler {
  std::string meshDir;
  float angleFactor = kDegree;  // radians per unit of an angle in the file
  // Whether a body without an <inertial> takes its mass from all its
  // primitive geoms (MuJoCo's "auto" and "true", and its default) or only
  // from those that give their own density or mass ("false").
  bool inertiaFromGeom = true;
  // Whether a joint with limited="auto" (the default) is limited exactly
  // when it has a range: MuJoCo's autolimits, true unless the file says
  // "false".
  bool autoLimits = true;
  // Lower bounds of every body's mass (kg) and principal moments (kg·m²):
  // MuJoCo's boundmass and boundinertia, 0 unless the file gives them.
  float boundMass = 0.0f;
  float boundInertia = 0.0f;
  // The inertia mode of a mesh asset that names none: MuJoCo's "legacy",
  // or "exact" where the compiler says exactmeshinertia="true".
  Detail::MeshInertia meshInertia = Detail::MeshInertia::LEGACY;
  std::string eulerSeq = "xyz";
};

// The directory against which mesh files are resolved, kept as text: the
// model's directory (with its separator) joined with `meshdir`.
std::string resolveMeshDir(const std::string& modelPath, const char* meshdir) {
  const size_t slash = modelPath.find_last_of("/\\");
  const std::string modelDir = slash == std::string::npos ? "" : modelPath.substr(0, slash + 1);
  if (meshdir == nullptr) return modelDir;
  const std::string_view dir(meshdir);
  if (dir.starts_with("./")) return modelDir + std::string(dir.substr(2));
  if (dir.starts_with("/")) return std::string(dir);
  return modelDir + std::string(dir);
}

bool isEulerSeq(std::string_view seq) {
  if (seq.size() != 3) return false;
  for (char c : seq) {
    if (std::string_view("xyzXYZ").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The compiler settings of the whole model: a model may hold several
// <compiler> elements (its own and those its includes bring in), each setting
// the attributes it gives, in document order.
Compiler readCompiler(const XMLElement* root, const std::string& path, ImportDiagnostics& diagnostics) {
  Compiler compiler;
  const char* meshdir = nullptr;
  for (const XMLElement* c = root->FirstChildElement("compiler"); c; c = c->NextSiblingElement("compiler")) {
    if (const char* dir = c->Attribute("meshdir")) meshdir = dir;
    if (const char* angle = c->Attribute("angle")) {
      compiler.angleFactor = std::string_view(angle) == "radian" ? 1.0f : kDegree;
    }
    if (const char* inertia = c->Attribute("inertiafromgeom")) {
      compiler.inertiaFromGeom = std::string_view(inertia) != "false";
    }
    if (const char* exact = c->Attribute("exactmeshinertia")) {
      compiler.meshInertia =
          std::string_view(exact) == "true" ? Detail::MeshInertia::EXACT : Detail::MeshInertia::LEGACY;
    }
    if (const char* autoLimits = c->Attribute("autolimits")) {
      compiler.autoLimits = std::string_view(autoLimits) != "false";
    }
    for (auto [attribute, bound] : {std::pair{"boundmass", &compiler.boundMass},
                                    std::pair{"boundinertia", &compiler.boundInertia}}) {
      if (const std::optional<float> v = readScalar(c, attribute)) {
        refuseNegative(c, attribute, {*v});
        *bound = *v;
      }
    }
    if (const char* seq = c->Attribute("eulerseq")) {
      if (isEulerSeq(seq)) {
        compiler.eulerSeq = seq;
      } else {
        diagnostics.warnings.push_back(
            fmt::format("compiler eulerseq '{}' is not three of x, y, z, X, Y, Z; 'xyz' is used", seq));
      }
    }
  }
  compiler.meshDir = resolveMeshDir(path, meshdir);
  return compiler;
}

enum class OrientationForm { QUAT, AXISANGLE, XYAXES, ZAXIS, EULER };

struct Orientation {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  Eigen::Quaternionf quat;
  OrientationForm form;
  Eigen::Vector3f zaxis = Eigen::Vector3f::UnitZ();  // the given axis, for ZAXIS
};

Eigen::Quaternionf rotationAbout(char axis, float angle) {
  const int i = (axis | 0x20) - 'x';  // lower case x, y, z -> 0, 1, 2
  return Eigen::Quaternionf(Eigen::AngleAxisf(angle, Eigen::Vector3f::Unit(i)));
}

// The orientation one element gives by one of MJCF's five forms (quat w x y
// z, axisangle x y z angle, xyaxes, zaxis, euler), tried in that order;
// nullopt when it gives none that can be used.
std::optional<Orientation> ownOrientation(const XMLElement* e, const Compiler& compiler) {
  if (const std::vector<float> q = readList(e, "quat"); q.size() >= 4) {
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (n > 1e-6f && std::isfinite(n)) {
      return Orientation{Eigen::Quaternionf(q[0] / n, q[1] / n, q[2] / n, q[3] / n), OrientationForm::QUAT};
    }
  }
  if (const std::vector<float> a = readList(e, "axisangle"); a.size() >= 4) {
    if (const auto axis = unitVector({a[0], a[1], a[2]}); axis && std::isfinite(a[3])) {
      return Orientation{Eigen::Quaternionf(Eigen::AngleAxisf(a[3] * compiler.angleFactor, *axis)),
                         OrientationForm::AXISANGLE};
    }
  }
  if (const std::vector<float> xy = readList(e, "xyaxes"); xy.size() >= 6) {
    const auto x = unitVector({xy[0], xy[1], xy[2]});
    if (x) {
      const Eigen::Vector3f yRaw(xy[3], xy[4], xy[5]);
      if (const auto y = unitVector(yRaw - x->dot(yRaw) * *x)) {
        Eigen::Matrix3f m;
        m.col(0) = *x;
        m.col(1) = *y;
        m.col(2) = x->cross(*y);
        return Orientation{normalizedOrSelf(Eigen::Quaternionf(m)), OrientationForm::XYAXES};
      }
    }
  }
  if (const std::vector<float> z = readList(e, "zaxis"); z.size() >= 3) {
    if (const auto axis = unitVector({z[0], z[1], z[2]})) {
      Orientation o{Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), *axis), OrientationForm::ZAXIS};
      o.zaxis = *axis;
      return o;
    }
  }
  if (const std::vector<float> eu = readList(e, "euler"); eu.size() >= 3) {
    // Lower-case axes turn with the frame (intrinsic, multiplied on the
    // right), upper-case ones stay fixed (extrinsic, on the left).
    Eigen::Quaternionf q = Eigen::Quaternionf::Identity();
    for (int i = 0; i < 3; ++i) {
      const char axis = compiler.eulerSeq[static_cast<size_t>(i)];
      const Eigen::Quaternionf r = rotationAbout(axis, eu[static_cast<size_t>(i)] * compiler.angleFactor);
      q = axis >= 'a' ? q * r : r * q;
    }
    if (q.coeffs().allFinite()) return Orientation{normalizedOrSelf(q), OrientationForm::EULER};
  }
  return std::nullopt;
}

// The orientation of an element, its own forms first, then its classes'.
std::optional<Orientation> orientationOf(const Attributes& a, const Compiler& compiler) {
  std::optional<Orientation> found;
  a.forEachSource([&](const XMLElement* e) {
    found = ownOrientation(e, compiler);
    return found.has_value();
  });
  return found;
}

// ---------------------------------------------------------------------------
// Geoms, sites and mass properties.

// The mass properties of one primitive geom in the body frame: `inertia` is
// the tensor about the geom's own centre, turned by its orientation.
struct GeomMassData {
  float mass = 0.0f;
  Eigen::Vector3f com = Eigen::Vector3f::Zero();
  Eigen::Matrix3f inertia = Eigen::Matrix3f::Zero();
};
using MassList = std::vector<GeomMassData>;

struct GeomKind {
  std::string_view word;
  CollisionGeomDesc::Type type;
};
constexpr std::array<GeomKind, 5> kGeomKinds = {GeomKind{"capsule", CollisionGeomDesc::CAPSULE},
                                                {"cylinder", CollisionGeomDesc::CYLINDER},
                                                {"sphere", CollisionGeomDesc::SPHERE},
                                                {"box", CollisionGeomDesc::BOX},
                                                {"mesh", CollisionGeomDesc::CONVEX_MESH}};

// The kind word of a geom: its own or its class's "type"; without one a geom
// that names a mesh is a mesh, any other a sphere.
std::string geomKindWord(const Attributes& a) {
  const char* type = a.text("type");
  if (type && *type) return type;
  return a.own()->Attribute("mesh") ? "mesh" : "sphere";
}

// Fills `desc` from a geom element; false for planes and kinds the
// description has no shape for (MJCF ellipsoids, height fields).
bool buildCollisionGeom(const Attributes& a, const Compiler& compiler, CollisionGeomDesc& desc) {
  const std::string word = geomKindWord(a);
  bool known = false;
  for (const GeomKind& k : kGeomKinds) {
    if (word == k.word) {
      desc.type = k.type;
      known = true;
    }
  }
  if (!known) return false;

  if (const char* name = a.own()->Attribute("name")) desc.name = name;
  const std::vector<float> size = a.layeredList("size");
  for (size_t i = 0; i < 3 && i < size.size(); ++i) desc.size[static_cast<int>(i)] = size[i];
  if (const std::vector<float> pos = a.list("pos"); pos.size() >= 3) desc.pos = {pos[0], pos[1], pos[2]};
  if (const std::optional<Orientation> o = orientationOf(a, compiler)) desc.quat = o->quat;
  if (const std::vector<float> ft = a.list("fromto"); ft.size() >= 6) {
    const Eigen::Vector3f from(ft[0], ft[1], ft[2]), to(ft[3], ft[4], ft[5]);
    if (desc.type == CollisionGeomDesc::BOX) {
      // A box along a segment has a square section of half side size[0] and
      // its local z along the segment; the description's segment is for
      // capsules and cylinders only.
      const Eigen::Vector3f d = to - from;
      desc.size = {desc.size.x(), desc.size.x(), 0.5f * d.norm()};
      desc.pos = 0.5f * (from + to);
      if (d.squaredNorm() > 0.0f) desc.quat = Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), d);
    } else {
      desc.has_from_to = true;
      desc.from_pos = from;
      desc.to_pos = to;
    }
  }
  if (const std::vector<float> friction = a.list("friction"); !friction.empty()) {
    desc.friction = friction[0];
    desc.physics_material.static_friction = friction[0];
    desc.physics_material.dynamic_friction = friction[0];
    desc.physics_material.restitution = 0.0f;
  }
  if (const std::optional<int> condim = a.integer("condim")) desc.condim = *condim;
  if (const std::optional<float> margin = a.number("margin")) desc.margin = *margin;
  return true;
}

// The mass properties of a built primitive whose lengths are in import
// units; nullopt for meshes and negligible masses.
std::optional<GeomMassData> computeGeomMassData(const CollisionGeomDesc& geom, float density) {
  const float r = geom.size.x();
  float length = 2.0f * geom.size.y();
  Eigen::Vector3f com = geom.pos;
  Eigen::Quaternionf frame = geom.quat;
  if (geom.has_from_to) {
    const Eigen::Vector3f segment = geom.to_pos - geom.from_pos;
    length = segment.norm();
    com = 0.5f * (geom.from_pos + geom.to_pos);
    if (length > 0.0f) frame = Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), segment);
  }
  float m = 0.0f;
  Eigen::Vector3f moments = Eigen::Vector3f::Zero();
  switch (geom.type) {
    case CollisionGeomDesc::SPHERE:
      m = density * kFourThirdsPi * r * r * r;
      moments.setConstant(0.4f * m * r * r);
      break;
    case CollisionGeomDesc::BOX: {
      const float a = geom.size.x(), b = geom.size.y(), c = geom.size.z();
      m = density * 8.0f * a * b * c;
      moments = {m * (b * b + c * c) / 3.0f, m * (a * a + c * c) / 3.0f, m * (a * a + b * b) / 3.0f};
      break;
    }
    case CollisionGeomDesc::CYLINDER: {
      m = density * kPi * r * r * length;
      const float side = m * (3.0f * r * r + length * length) / 12.0f;
      moments = {side, side, m * r * r / 2.0f};
      break;
    }
    case CollisionGeomDesc::CAPSULE: {
      // The cylinder and two hemispheres moved out to its ends, as MuJoCo
      // compiles a capsule.
      const float cylinder = density * kPi * r * r * length;
      const float ends = density * kFourThirdsPi * r * r * r;
      m = cylinder + ends;
      const float side = cylinder * (3.0f * r * r + length * length) / 12.0f + 0.4f * ends * r * r +
                         ends * length * (3.0f * r + 2.0f * length) / 8.0f;
      moments = {side, side, cylinder * r * r / 2.0f + 0.4f * ends * r * r};
      break;
    }
    case CollisionGeomDesc::CONVEX_MESH:
      return std::nullopt;
  }
  if (!(m > 1e-8f) || !std::isfinite(m)) return std::nullopt;
  const Eigen::Matrix3f R = normalizedOrSelf(frame).toRotationMatrix();
  GeomMassData data;
  data.mass = m;
  data.com = com;
  data.inertia = R * moments.asDiagonal() * R.transpose();
  return data;
}

// The principal moments and frame of a body tensor. A tensor that is already
// diagonal keeps its axes (and so the order of its moments).
std::optional<Detail::PrincipalInertia> principalFrameOf(const Eigen::Matrix3f& tensor) {
  const float scaleOf = tensor.diagonal().cwiseAbs().maxCoeff();
  const float offDiagonal = std::max({std::abs(tensor(1, 0)), std::abs(tensor(2, 0)), std::abs(tensor(2, 1))});
  if (tensor.allFinite() && offDiagonal <= 1e-6f * scaleOf) {
    return Detail::PrincipalInertia{tensor.diagonal(), Eigen::Quaternionf::Identity()};
  }
  return Detail::principalInertia(tensor);
}

bool parseSite(const Attributes& a, const Compiler& compiler, SiteDesc& desc) {
  const char* name = a.own()->Attribute("name");
  if (name == nullptr || *name == '\0') return false;
  const char* type = a.text("type");
  const std::string_view word = type ? type : "";
  desc.type = word == "capsule" ? SiteDesc::CAPSULE : word == "box" ? SiteDesc::BOX : SiteDesc::SPHERE;
  desc.name = name;
  if (const std::vector<float> pos = a.list("pos"); pos.size() >= 3) desc.pos = {pos[0], pos[1], pos[2]};
  const std::vector<float> size = a.layeredList("size");
  for (size_t i = 0; i < 3 && i < size.size(); ++i) desc.size[static_cast<int>(i)] = size[i];
  if (const std::vector<float> rgba = a.list("rgba"); rgba.size() >= 4) {
    desc.rgba = {rgba[0], rgba[1], rgba[2], rgba[3]};
  }
  if (const std::optional<Orientation> o = orientationOf(a, compiler)) {
    desc.quat = o->quat;
    if (o->form == OrientationForm::ZAXIS) {
      desc.has_zaxis = true;
      desc.zaxis = o->zaxis;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Bodies.

struct MeshAssetInfo {
  std::string file;
  Eigen::Vector3f scale = Eigen::Vector3f::Ones();
  Detail::MeshInertia inertia = Detail::MeshInertia::LEGACY;  // how its geoms weigh
};
using MeshAssets = std::unordered_map<std::string, MeshAssetInfo>;

MeshAssets readMeshAssets(const XMLElement* root, const ClassTable& classes, const Compiler& compiler) {
  MeshAssets meshes;
  for (const XMLElement* asset = root->FirstChildElement("asset"); asset;
       asset = asset->NextSiblingElement("asset")) {
    for (const XMLElement* m = asset->FirstChildElement("mesh"); m; m = m->NextSiblingElement("mesh")) {
      const char* file = m->Attribute("file");
      const char* name = m->Attribute("name");
      std::string key = name && *name ? name : "";
      if (key.empty() && file && *file) key = fs::path(file).stem().string();
      if (key.empty() || file == nullptr) continue;
      const char* cls = m->Attribute("class");
      const Attributes a(m, classChain(classes, cls ? cls : "", MESH));
      MeshAssetInfo info;
      info.file = file;
      if (const std::vector<float> s = a.list("scale"); s.size() >= 3) info.scale = {s[0], s[1], s[2]};
      info.inertia = compiler.meshInertia;
      if (const char* mode = a.text("inertia"); !Detail::isBlankText(mode)) {
        const std::optional<Detail::MeshInertia> m = Detail::meshInertiaFromWord(mode);
        if (!m) refuseAttribute(a.giver("inertia"), "inertia", "one of legacy, exact, convex, shell");
        info.inertia = *m;
      }
      meshes.insert_or_assign(std::move(key), std::move(info));
    }
  }
  return meshes;
}

// Material colours by name: a material's rgba, its own or its class's, or
// MuJoCo's white when neither gives one. Textures and the other material
// attributes are not read.
using MaterialColours = std::unordered_map<std::string, Eigen::Vector4f>;

MaterialColours readMaterialColours(const XMLElement* root, const ClassTable& classes) {
  MaterialColours colours;
  for (const XMLElement* asset = root->FirstChildElement("asset"); asset;
       asset = asset->NextSiblingElement("asset")) {
    for (const XMLElement* m = asset->FirstChildElement("material"); m; m = m->NextSiblingElement("material")) {
      const char* name = m->Attribute("name");
      if (name == nullptr || *name == '\0') continue;
      const char* cls = m->Attribute("class");
      const std::vector<float> rgba = Attributes(m, classChain(classes, cls ? cls : "", MATERIAL)).list("rgba");
      colours.insert_or_assign(name, rgba.size() >= 4 ? Eigen::Vector4f(rgba[0], rgba[1], rgba[2], rgba[3])
                                                      : Eigen::Vector4f::Ones());
    }
  }
  return colours;
}

enum class GeomRoute { PRIMITIVE, MESH_COLLISION, VISUAL, VISUAL_PRIMITIVE };

struct JointKind {
  std::string_view word;
  JointDesc::Type type;
  int axes;  // 1, or 3 for a ball (the body frame's x, y and z)
};
constexpr std::array<JointKind, 3> kJointKinds = {JointKind{"hinge", JointDesc::REVOLUTE, 1},
                                                  {"slide", JointDesc::PRISMATIC, 1},
                                                  {"ball", JointDesc::REVOLUTE, 3}};

// What all bodies of one import share.
class BodyImporter {
 public:
  BodyImporter(const MeshAssets& meshes, const MaterialColours& materials, const ClassTable& classes,
               const Compiler& compiler, float scale, MJCFImportResult& result)
      : meshes_(meshes),
        materials_(materials),
        classes_(classes),
        compiler_(compiler),
        scale_(scale),
        result_(result) {}

  void parseBody(const XMLElement* body, int bodyIndex, const std::string& bodyName, const std::string& bodyClass) {
    // An <inertial> makes the geoms' masses moot: they are not gathered, and
    // meshes that only a mass would need are not loaded.
    MassList masses;
    MassList* sink = body->FirstChildElement("inertial") ? nullptr : &masses;
    parseGeoms(body, bodyIndex, bodyName, bodyClass, sink);
    for (const XMLElement* s = body->FirstChildElement("site"); s; s = s->NextSiblingElement("site")) {
      SiteDesc desc;
      const Attributes a = attributesOf(s, bodyClass, SITE);
      if (!parseSite(a, compiler_, desc)) continue;
      desc.rgba = colourOf(a, "site", bodyName);
      desc.body_index = bodyIndex;
      desc.pos *= scale_;
      desc.size *= scale_;
      std::string name = desc.name;
      result_.articulation.sites.insert_or_assign(std::move(name), std::move(desc));
    }
    for (const XMLElement* j = body->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
      parseJoint(j, bodyIndex, bodyName, bodyClass);
    }
    parseInertial(body, bodyIndex, bodyName, masses);
  }

 private:
  void warn(std::string text) { result_.diagnostics.warnings.push_back(std::move(text)); }

  // An element's own "class" (even empty) wins over the one its body passes down.
  Attributes attributesOf(const XMLElement* e, const std::string& bodyClass, Kind kind) const {
    const char* own = e->Attribute("class");
    return Attributes(e, classChain(classes_, own ? own : bodyClass, kind));
  }

  static std::string classNameOf(const XMLElement* e, const std::string& bodyClass) {
    const char* own = e->Attribute("class");
    return own ? own : bodyClass;
  }

  // A geom whose contact flags are both 0 (given by the geom or its classes,
  // as MJCF applies them) collides with nothing.
  static bool collidesWithNothing(const Attributes& a) {
    const std::optional<int> contype = a.integer("contype");
    const std::optional<int> conaffinity = a.integer("conaffinity");
    return contype && conaffinity && *contype == 0 && *conaffinity == 0;
  }

  // Visual mesh: class "visual", or colliding with nothing.
  static bool isVisual(const Attributes& a, const std::string& className) {
    return className == "visual" || collidesWithNothing(a);
  }

  // A geom that collides with nothing is only drawn, whatever its kind.
  static GeomRoute routeOf(bool hasMesh, const std::string& className, bool noContacts, bool ownTypeMesh,
                           bool meshShown) {
    if (noContacts) return hasMesh ? GeomRoute::VISUAL : GeomRoute::VISUAL_PRIMITIVE;
    if (!hasMesh) return GeomRoute::PRIMITIVE;
    if (className == "collision") return GeomRoute::MESH_COLLISION;
    if (className == "visual" || (ownTypeMesh && !meshShown)) return GeomRoute::VISUAL;
    return GeomRoute::MESH_COLLISION;
  }

  void parseGeoms(const XMLElement* body, int bodyIndex, const std::string& bodyName, const std::string& bodyClass,
                  MassList* masses) {
    // A geom's mesh, like any attribute, may come from its class.
    std::unordered_set<std::string> visualMeshes;
    for (const XMLElement* g = body->FirstChildElement("geom"); g; g = g->NextSiblingElement("geom")) {
      for (const char* attribute : {"mass", "density"}) refuseNegative(g, attribute, readList(g, attribute));
      const Attributes a = attributesOf(g, bodyClass, GEOM);
      const char* mesh = a.text("mesh");
      // MuJoCo refuses such a file: the geom's shape and mass would be lost.
      if (mesh && !meshes_.contains(mesh)) {
        throw FileRefusal(fmt::format("{} names the mesh '{}', which the file does not define (unknown mesh)",
                                      describeElement(g), mesh));
      }
      if (mesh && isVisual(a, classNameOf(g, bodyClass))) visualMeshes.insert(mesh);
    }
    for (const XMLElement* g = body->FirstChildElement("geom"); g; g = g->NextSiblingElement("geom")) {
      const Attributes a = attributesOf(g, bodyClass, GEOM);
      const std::string className = classNameOf(g, bodyClass);
      const char* mesh = a.text("mesh");
      const char* ownType = g->Attribute("type");
      const bool ownTypeMesh = ownType && std::string_view(ownType) == "mesh";
      const GeomRoute route = routeOf(mesh != nullptr, className, collidesWithNothing(a), ownTypeMesh,
                                      mesh && visualMeshes.contains(mesh));
      switch (route) {
        case GeomRoute::VISUAL:
          addVisual(a, mesh, bodyIndex, bodyName);
          addVisualMeshMass(a, mesh, bodyName, masses);
          break;
        case GeomRoute::PRIMITIVE:
        case GeomRoute::VISUAL_PRIMITIVE:
          addPrimitive(a, bodyIndex, bodyName, masses, route == GeomRoute::VISUAL_PRIMITIVE);
          break;
        case GeomRoute::MESH_COLLISION:
          addMeshCollision(a, mesh, bodyIndex, bodyName, masses);
          break;
      }
    }
  }

  // A visual of the geom at its own pos and orientation, in its colour.
  VisualGeomDesc visualOf(const Attributes& a, int bodyIndex, const std::string& bodyName) {
    VisualGeomDesc desc;
    desc.body_name = bodyName;
    desc.body_index = bodyIndex;
    const std::vector<float> pos = a.list("pos");
    desc.pos = (pos.size() >= 3 ? Eigen::Vector3f(pos[0], pos[1], pos[2]) : Eigen::Vector3f::Zero()) * scale_;
    const std::optional<Orientation> o = orientationOf(a, compiler_);
    desc.quat = o ? o->quat : Eigen::Quaternionf::Identity();
    desc.rgba = colourOf(a, "geom", bodyName);
    return desc;
  }

  // A geom's or site's colour as MuJoCo draws it: its rgba (its own or its
  // class's) unless that is MuJoCo's internal default and a material is
  // given, then the material's, else the description's default grey.
  Eigen::Vector4f colourOf(const Attributes& a, std::string_view kind, const std::string& bodyName) {
    const std::vector<float> given = a.list("rgba");
    const std::optional<Eigen::Vector4f> rgba =
        given.size() >= 4 ? std::optional(Eigen::Vector4f(given[0], given[1], given[2], given[3])) : std::nullopt;
    const char* material = a.text("material");
    if (Detail::isBlankText(material) || (rgba && *rgba != kMuJoCoDefaultRgba)) return rgba.value_or(kDefaultRgba);
    if (const auto it = materials_.find(material); it != materials_.end()) return it->second;
    const char* name = a.own()->Attribute("name");
    warn(fmt::format("{} '{}' on body '{}' names the material '{}', which the file does not define; it is drawn "
                     "in its own or the default colour",
                     kind, name ? name : "", bodyName, material));
    return rgba.value_or(kDefaultRgba);
  }

  void addVisual(const Attributes& a, const char* mesh, int bodyIndex, const std::string& bodyName) {
    const auto asset = meshes_.find(mesh);
    if (asset == meshes_.end()) return;
    VisualGeomDesc desc = visualOf(a, bodyIndex, bodyName);
    desc.mesh_file = asset->second.file;
    desc.scale = asset->second.scale * scale_;
    result_.articulation.visual_geoms.push_back(std::move(desc));
  }

  // A primitive geom: a collision shape, or with `visualOnly` a visual that
  // carries its display mesh (no mesh file). Either way it weighs the same.
  void addPrimitive(const Attributes& a, int bodyIndex, const std::string& bodyName, MassList* masses,
                    bool visualOnly) {
    CollisionGeomDesc desc;
    if (!buildCollisionGeom(a, compiler_, desc)) {
      if (geomKindWord(a) == "ellipsoid") addEllipsoidMass(a, masses);
      return;
    }
    if (desc.type == CollisionGeomDesc::CONVEX_MESH) {
      if (visualOnly) return;  // no mesh to show either
      // A mesh kind with no mesh asset to load: a shape without vertices
      // would only fail later, in the physics.
      result_.articulation.collision_geoms.try_emplace(bodyIndex);  // the entry marks a fallback when empty
      warn(fmt::format("mesh geom '{}' on body '{}' has no mesh to collide with; fallback collision will be used",
                       desc.name, bodyName));
      return;
    }
    desc.pos *= scale_;
    desc.size *= scale_;
    if (desc.has_from_to) {
      desc.from_pos *= scale_;
      desc.to_pos *= scale_;
    }
    addGeomMass(a, [&](float density) { return computeGeomMassData(desc, density); }, masses);
    if (visualOnly) {
      VisualGeomDesc visual = visualOf(a, bodyIndex, bodyName);
      Detail::setPrimitiveDisplayMesh(desc, visual);
      result_.articulation.visual_geoms.push_back(std::move(visual));
      return;
    }
    result_.articulation.collision_geoms[bodyIndex].push_back(std::move(desc));
  }

  // Appends a geom's share of its body's mass to `masses` (null when the body
  // has an <inertial>) when the geom counts: all do unless the compiler says
  // inertiafromgeom="false", which leaves those that give a density or a
  // mass. A geom's mass, when given, replaces the one its density (MuJoCo's
  // default 1000 kg/m^3) gives it; 0 takes it out. `atDensity` is called
  // only for a geom that can add mass.
  template <typename AtDensity>
  void addGeomMass(const Attributes& a, AtDensity&& atDensity, MassList* masses) {
    if (masses == nullptr) return;
    const std::optional<float> density = a.number("density");
    const std::optional<float> mass = a.number("mass");
    if (!compiler_.inertiaFromGeom && !density && !mass) return;
    const float rho = density && (!mass || *density > 0.0f) ? *density : 1000.0f;
    if (mass ? !(*mass > 1e-8f) : !(rho > 0.0f)) return;
    std::optional<GeomMassData> data = atDensity(rho);
    if (!data) return;
    if (mass) {
      data->inertia *= *mass / data->mass;
      data->mass = *mass;
    }
    if (data->mass > 1e-8f && data->inertia.allFinite()) masses->push_back(*data);
  }

  // An ellipsoid has no collision shape in the description, but its mass
  // belongs to its body all the same.
  void addEllipsoidMass(const Attributes& a, MassList* masses) {
    const std::vector<float> size = a.layeredList("size");
    if (size.size() < 3) return;
    const Eigen::Vector3f r = Eigen::Vector3f(size[0], size[1], size[2]) * scale_;
    const std::vector<float> pos = a.list("pos");
    const Eigen::Vector3f com =
        (pos.size() >= 3 ? Eigen::Vector3f(pos[0], pos[1], pos[2]) : Eigen::Vector3f::Zero()) * scale_;
    const std::optional<Orientation> o = orientationOf(a, compiler_);
    const Eigen::Matrix3f R = o ? o->quat.toRotationMatrix() : Eigen::Matrix3f::Identity();
    addGeomMass(
        a,
        [&](float density) -> std::optional<GeomMassData> {
          const float m = density * kFourThirdsPi * r.x() * r.y() * r.z();
          if (!(m > 1e-8f) || !std::isfinite(m)) return std::nullopt;
          const Eigen::Vector3f sq = r.cwiseProduct(r);
          const Eigen::Vector3f moments = 0.2f * m * Eigen::Vector3f(sq.y() + sq.z(), sq.x() + sq.z(), sq.x() + sq.y());
          return GeomMassData{m, com, R * moments.asDiagonal() * R.transpose()};
        },
        masses);
  }

  // A mesh of this import with its mass properties by inertia mode, each
  // computed once a geom's mass has needed it.
  struct LoadedMesh {
    std::shared_ptr<HX::Scene::MeshData> data;
    std::array<std::optional<Detail::MeshMass>, 4> masses;  // by Detail::MeshInertia
  };

  static std::string meshPathOf(const std::string& assetDir, const MeshAssetInfo& asset) {
    return (fs::path(assetDir) / asset.file).lexically_normal().string();
  }

  // The asset's mesh with its vertices scaled by the asset's and the
  // import's scale, loaded once per import for each path and scale. Throws
  // std::runtime_error for an invalid scale and what the loader throws; a
  // failed load is not kept, so the next geom tries again.
  LoadedMesh& loadMesh(const MeshAssetInfo& asset, const std::string& fullPath) {
    const Eigen::Vector3f s = asset.scale * scale_;
    const std::string key = fmt::format("{}|{:.9g},{:.9g},{:.9g}", fullPath, s.x(), s.y(), s.z());
    if (const auto it = meshCache_.find(key); it != meshCache_.end()) return it->second;
    if (!s.allFinite() || (s.array() == 0.0f).any()) {
      throw std::runtime_error(fmt::format("MJCF mesh has an invalid scale: {} {} {}", s.x(), s.y(), s.z()));
    }
    auto data =
        std::make_shared<HX::Scene::MeshData>(Detail::loadCollisionMesh(fullPath, "MJCF", &result_.diagnostics));
    scaleMesh(*data, s);  // a mirroring scale keeps the faces outward
    return meshCache_.emplace(key, LoadedMesh{std::move(data), std::nullopt}).first->second;
  }

  void addMeshCollision(const Attributes& a, const char* mesh, int bodyIndex, const std::string& bodyName,
                        MassList* masses) {
    auto& shapes = result_.articulation.collision_geoms[bodyIndex];  // the entry marks a fallback when empty
    const auto asset = meshes_.find(mesh);  // known: parseGeoms refuses unknown meshes
    CollisionGeomDesc desc;
    if (!buildCollisionGeom(a, compiler_, desc)) return;
    desc.pos *= scale_;
    desc.mesh_file = asset->second.file;
    const std::string fullPath = meshPathOf(result_.articulation.asset_dir, asset->second);
    LoadedMesh* loaded = nullptr;
    try {
      loaded = &loadMesh(asset->second, fullPath);
    } catch (const std::exception& e) {
      warn(fmt::format("failed to load collision mesh '{}' on body '{}': {}; fallback collision will be used",
                       fullPath, bodyName, e.what()));
      return;
    }
    desc.mesh_data = loaded->data;
    if (desc.name.empty()) desc.name = mesh;
    if (desc.type == CollisionGeomDesc::CONVEX_MESH) {
      addGeomMass(
          a,
          [&](float density) {
            return meshMassData(desc, asset->second, *loaded, mesh, fullPath, bodyName, density);
          },
          masses);
    }
    shapes.push_back(std::move(desc));
  }

  // A visual mesh geom weighs what the same geom would as a collision shape;
  // its mesh is loaded only when its mass is wanted.
  void addVisualMeshMass(const Attributes& a, const char* mesh, const std::string& bodyName, MassList* masses) {
    const auto asset = meshes_.find(mesh);
    if (masses == nullptr || asset == meshes_.end()) return;
    CollisionGeomDesc desc;
    if (!buildCollisionGeom(a, compiler_, desc) || desc.type != CollisionGeomDesc::CONVEX_MESH) return;
    desc.pos *= scale_;
    if (desc.name.empty()) desc.name = mesh;
    const std::string fullPath = meshPathOf(result_.articulation.asset_dir, asset->second);
    addGeomMass(
        a,
        [&](float density) -> std::optional<GeomMassData> {
          try {
            return meshMassData(desc, asset->second, loadMesh(asset->second, fullPath), mesh, fullPath, bodyName,
                                density);
          } catch (const std::exception& e) {
            warn(fmt::format("failed to load mesh '{}' of geom '{}' on body '{}': {}; the geom adds no mass",
                             fullPath, desc.name, bodyName, e.what()));
            return std::nullopt;
          }
        },
        masses);
  }

  // The mass properties of a mesh geom whose pos is in import units: its
  // (scaled) mesh weighed at `density` by the asset's inertia mode, placed
  // by the geom's pos and orientation. A mesh that the mode cannot weigh
  // adds nothing; it, and one weighed otherwise than asked, is named in a
  // warning, once per geom.
  std::optional<GeomMassData> meshMassData(const CollisionGeomDesc& desc, const MeshAssetInfo& asset,
                                           LoadedMesh& loaded, const char* mesh, const std::string& fullPath,
                                           const std::string& bodyName, float density) {
    std::optional<Detail::MeshMass>& cached = loaded.masses[static_cast<size_t>(asset.inertia)];
    if (!cached) cached = Detail::meshMassOf(*loaded.data, asset.inertia);
    const Detail::MeshMass& solid = *cached;
    if (!solid.problem.empty()) {
      warn(fmt::format("mesh geom '{}' on body '{}': mesh '{}' ('{}'): {}{}", desc.name, bodyName, mesh, fullPath,
                       solid.problem, solid.usable ? "" : "; the geom adds no mass"));
    }
    if (!solid.usable) return std::nullopt;
    const float m = density * static_cast<float>(solid.measure);
    if (!(m > 1e-8f) || !std::isfinite(m)) return std::nullopt;
    const Eigen::Matrix3f R = normalizedOrSelf(desc.quat).toRotationMatrix();
    return GeomMassData{m, desc.pos + R * solid.centre, density * (R * solid.inertia * R.transpose())};
  }

  // A joint is limited when it says limited="true", or when it has a range
  // (its own or its class's) under limited="auto", the default, and the
  // compiler's autolimits; otherwise its motion is free both ways, whatever
  // range it gives. A ball's range is its largest turn away from the rest
  // pose.
  void setLimits(const Attributes& a, const std::string& name, const std::string& bodyName, const JointKind& kind,
                 JointDesc& desc) {
    const char* limitedText = a.text("limited");
    const std::string_view limited = Detail::isBlankText(limitedText) ? "auto" : limitedText;
    if (limited != "true" && limited != "false" && limited != "auto") {
      refuseAttribute(a.giver("limited"), "limited", "one of true, false, auto");
    }
    const std::vector<float> range = a.list("range");
    const bool hasRange = range.size() >= 2;
    const bool isLimited = limited == "true" || (limited == "auto" && hasRange && compiler_.autoLimits);
    if (limited == "auto" && hasRange && !compiler_.autoLimits) {
      warn(fmt::format("joint '{}' on body '{}' has a range but no 'limited' while the compiler's autolimits is "
                       "false (MuJoCo refuses this); its motion is left unlimited",
                       name, bodyName));
    }
    if (!isLimited) {
      desc.lo_limit = -JointDesc::kNoLimit;
      desc.hi_limit = JointDesc::kNoLimit;
      return;
    }
    if (!hasRange) {
      warn(fmt::format("joint '{}' on body '{}' is limited=\"true\" without a range (MuJoCo refuses this); the "
                       "limits -{} and {} are used",
                       name, bodyName, JointDesc::kDefaultLimit, JointDesc::kDefaultLimit));
      return;
    }
    if (range[0] > range[1]) refuseAttribute(a.giver("range"), "range", "lower <= upper");
    if (kind.axes == 3) {
      desc.hi_limit = range[1] * compiler_.angleFactor;
      desc.lo_limit = -desc.hi_limit;
      return;
    }
    const float unit = kind.type == JointDesc::PRISMATIC ? scale_ : compiler_.angleFactor;
    desc.lo_limit = range[0] * unit;
    desc.hi_limit = range[1] * unit;
  }

  void parseJoint(const XMLElement* j, int bodyIndex, const std::string& bodyName, const std::string& bodyClass) {
    const Attributes a = attributesOf(j, bodyClass, JOINT);
    const char* nameAttr = j->Attribute("name");
    const std::string name = nameAttr ? nameAttr : "";
    const char* typeText = a.text("type");
    const std::string_view word = typeText && *typeText ? typeText : "hinge";
    if (word == "free") return;
    const JointKind* kind = nullptr;
    for (const JointKind& k : kJointKinds) {
      if (word == k.word) kind = &k;
    }
    if (kind == nullptr) {
      warn(fmt::format("joint '{}' on body '{}' has unknown type '{}'; it is skipped", name, bodyName, word));
      return;
    }

    JointDesc base;
    base.type = kind->type;
    base.name = name;
    if (const auto v = a.number("stiffness")) base.kp = *v;
    if (const auto v = a.number("damping")) base.kd = *v;
    if (const auto v = a.number("armature")) base.armature = *v;
    if (const std::vector<float> f = a.list("actuatorfrcrange"); f.size() >= 2) {
      base.effort_limit = std::max(std::abs(f[0]), std::abs(f[1]));
    }
    setLimits(a, name, bodyName, *kind, base);
    if (const std::vector<float> pos = a.list("pos");
        pos.size() >= 3 && (pos[0] != 0.0f || pos[1] != 0.0f || pos[2] != 0.0f)) {
      warn(fmt::format(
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
        warn(fmt::format("joint '{}' on body '{}' has a zero or non-finite axis; it is skipped", name, bodyName));
        return;
      }
      axes[0] = *axis;
    }
    static constexpr std::array<const char*, 3> kBallSuffix = {"_x", "_y", "_z"};
    for (int i = 0; i < kind->axes; ++i) {
      JointDesc desc = base;
      desc.axis = axes[static_cast<size_t>(i)];
      if (kind->axes == 3) desc.name = name + kBallSuffix[static_cast<size_t>(i)];
      addAxis(std::move(desc), bodyIndex, bodyName);
    }
  }

  void addAxis(JointDesc desc, int bodyIndex, const std::string& bodyName) {
    std::vector<JointDesc>& axes = result_.articulation.joints[bodyIndex];
    for (const JointDesc& earlier : axes) {
      if (std::abs(earlier.axis.dot(desc.axis)) >= kCollinearDot) {
        warn(fmt::format("Ignored joint '{}' on body '{}' because its axis is collinear with earlier joint '{}'.",
                         desc.name, bodyName, earlier.name));
        return;
      }
    }
    axes.push_back(std::move(desc));
  }

  void parseInertial(const XMLElement* body, int bodyIndex, const std::string& bodyName, const MassList& masses) {
    if (const XMLElement* inertial = body->FirstChildElement("inertial")) {
      InertialDesc desc;
      if (const std::optional<float> mass = readScalar(inertial, "mass")) {
        refuseNegative(inertial, "mass", {*mass});
        desc.mass = *mass;
      }
      if (const std::vector<float> pos = readList(inertial, "pos"); !pos.empty()) {
        desc.com = Eigen::Vector3f(pos[0], pos[1], pos[2]) * scale_;
      }
      const Attributes a(inertial, {});
      const std::optional<Orientation> o = orientationOf(a, compiler_);
      const Eigen::Quaternionf frame = o ? o->quat : Eigen::Quaternionf::Identity();
      desc.quat = frame;
      if (const std::vector<float> d = readList(inertial, "diaginertia"); !d.empty()) {
        refuseNegative(inertial, "diaginertia", d);
        desc.diag_inertia = {d[0], d[1], d[2]};
      }
      // fullinertia: ixx iyy izz ixy ixz iyz in the inertial frame.
      if (const std::vector<float> f = readList(inertial, "fullinertia"); !f.empty()) {
        Eigen::Matrix3f tensor;
        tensor << f[0], f[3], f[4], f[3], f[1], f[5], f[4], f[5], f[2];
        if (const auto principal = principalFrameOf(tensor)) {
          desc.diag_inertia = principal->moments.cwiseMax(kMinPrincipalMoment);
          desc.quat = normalizedOrSelf(frame * principal->frame);
        } else {
          warn(fmt::format("body '{}' has a fullinertia that cannot be diagonalised; its principal moments stay "
                           "({} {} {})",
                           bodyName, desc.diag_inertia.x(), desc.diag_inertia.y(), desc.diag_inertia.z()));
        }
      }
      result_.articulation.inertials.insert_or_assign(bodyIndex, bounded(desc));
      return;
    }
    if (masses.empty()) return;
    float total = 0.0f;
    Eigen::Vector3f weighted = Eigen::Vector3f::Zero();
    for (const GeomMassData& m : masses) {
      total += m.mass;
      weighted += m.mass * m.com;
    }
    const Eigen::Vector3f centre = weighted / total;
    Eigen::Matrix3f tensor = Eigen::Matrix3f::Zero();
    for (const GeomMassData& m : masses) {
      const Eigen::Vector3f d = m.com - centre;
      tensor += m.inertia + m.mass * (d.squaredNorm() * Eigen::Matrix3f::Identity() - d * d.transpose());
    }
    InertialDesc desc;
    desc.mass = total;
    desc.com = centre;
    if (const auto principal = principalFrameOf(tensor)) {
      // Rounding can leave a moment of a thin shape a hair below zero.
      desc.diag_inertia = principal->moments.cwiseMax(0.0f);
      desc.quat = principal->frame;
    }
    result_.articulation.inertials.insert_or_assign(bodyIndex, bounded(desc));
  }

  // The compiler's lower bounds applied, as MuJoCo applies them to every body.
  InertialDesc bounded(InertialDesc desc) const {
    desc.mass = std::max(desc.mass, compiler_.boundMass);
    desc.diag_inertia = desc.diag_inertia.cwiseMax(compiler_.boundInertia);
    return desc;
  }

  const MeshAssets& meshes_;
  const MaterialColours& materials_;
  const ClassTable& classes_;
  const Compiler& compiler_;
  float scale_;
  MJCFImportResult& result_;
  std::unordered_map<std::string, LoadedMesh> meshCache_;  // by normalised path and effective scale
};

// Visits every body of the worldbody breadth-first (which fixes the order of
// visual_geoms and warnings), each with the class in force inside it. Bodies
// of the skeleton are imported under their own element's index and tree
// name; a named body outside it, or one whose import throws, gets a warning.
void traverseBodies(const XMLElement* root, const HX::Animation::Detail::MJCFBodyWalk& walk, BodyImporter& importer,
                    ImportDiagnostics& diagnostics) {
  const XMLElement* worldbody = root->FirstChildElement("worldbody");
  if (worldbody == nullptr) return;
  std::unordered_map<const XMLElement*, int> indexOf;
  indexOf.reserve(walk.bodies.size());
  for (size_t i = 0; i < walk.bodies.size(); ++i) indexOf.emplace(walk.bodies[i], static_cast<int>(i));

  struct Entry {
    const XMLElement* body;
    std::string inheritedClass;
  };
  std::deque<Entry> queue;
  for (const XMLElement* b = worldbody->FirstChildElement("body"); b; b = b->NextSiblingElement("body")) {
    queue.push_back({b, ""});
  }
  while (!queue.empty()) {
    Entry entry = std::move(queue.front());
    queue.pop_front();
    const char* childclass = entry.body->Attribute("childclass");
    std::string bodyClass = childclass ? childclass : entry.inheritedClass;
    const auto found = indexOf.find(entry.body);
    const char* name = entry.body->Attribute("name");
    try {
      if (found != indexOf.end()) {
        const std::string& treeName = walk.tree.names[static_cast<size_t>(found->second)];
        importer.parseBody(entry.body, found->second, treeName, bodyClass);
      } else if (name != nullptr) {
        if (walk.tree.nameToIndex.contains(name)) {
          throw std::runtime_error("only the first top-level body and its descendants are imported");
        }
        (void)walk.tree.index(name);  // throws the tree's not-found text
      }
    } catch (const FileRefusal&) {
      throw;
    } catch (const std::exception& e) {
      diagnostics.warnings.push_back(
          fmt::format("body '{}' not in skeleton \u2014 {}", name ? name : "", e.what()));
    }
    for (const XMLElement* c = entry.body->FirstChildElement("body"); c; c = c->NextSiblingElement("body")) {
      queue.push_back({c, bodyClass});
    }
  }
}

// ---------------------------------------------------------------------------
// Reading the model: the file, its includes and its sections.

// Include chains nesting deeper than this are refused; model collections nest
// two or three files.
constexpr size_t kMaxIncludeDepth = 16;

// Parses `path` into `doc`; the reason it cannot, or "" when it can. Only
// regular files go to the XML parser: a directory or a FIFO would make it
// fail obscurely or block.
std::string loadXmlFile(const std::string& path, tinyxml2::XMLDocument& doc) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return "not a readable regular file";
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return fmt::format("XML error: {}", doc.ErrorStr());
  if (doc.FirstChildElement() == nullptr) return "no root element";
  return "";
}

// Replaces every <include file="..."> of a document, at any depth, by the
// top-level children of the file it names, themselves expanded first. As
// MuJoCo has it, every include path (nested ones too) is relative to the
// model file's directory, and a file is included at most once: a cycle, a
// second inclusion, a missing or malformed file and a chain deeper than
// kMaxIncludeDepth are refused, naming the chain of including files. The
// elements brought in point at their SourceLine, which the expander owns: it
// must outlive every message about them.
class IncludeExpander {
 public:
  explicit IncludeExpander(const std::string& modelPath) : modelDir_(fs::path(modelPath).parent_path()) {
    chain_.push_back({identity(modelPath), modelPath});
    included_.insert(chain_.back().identity);
  }

  void expand(XMLElement* root) {
    std::vector<XMLElement*> pending{root};
    while (!pending.empty()) {
      XMLElement* e = pending.back();
      pending.pop_back();
      for (XMLElement* c = e->FirstChildElement(); c;) {
        XMLElement* next = c->NextSiblingElement();
        if (std::string_view(c->Name()) == "include") {
          splice(c);
        } else {
          pending.push_back(c);
        }
        c = next;
      }
    }
  }

 private:
  struct Link {
    std::string identity;  // the canonical path, to tell files apart
    std::string shown;     // the path for messages
  };

  static std::string identity(const fs::path& p) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? fs::absolute(p, ec).lexically_normal().string() : canonical.string();
  }

  std::string chainText() const {
    std::vector<std::string> shown;
    for (const Link& l : chain_) shown.push_back(l.shown);
    return fmt::format("{}", fmt::join(shown, " > "));
  }

  [[noreturn]] void refuse(const XMLElement* include, const std::string& reason) const {
    const char* file = include->Attribute("file");
    const std::string line = include->GetLineNum() > 0 ? fmt::format(" (line {})", include->GetLineNum()) : "";
    throw FileRefusal(
        fmt::format("<include file=\"{}\">{} in {}: {}", file ? file : "", line, chainText(), reason));
  }

  void splice(XMLElement* include) {
    const char* file = include->Attribute("file");
    if (file == nullptr || *file == '\0') refuse(include, "it names no file");
    const fs::path path = (modelDir_ / file).lexically_normal();
    const Link link{identity(path), path.string()};
    for (const Link& l : chain_) {
      if (l.identity == link.identity) {
        refuse(include, fmt::format("'{}' includes itself (an include cycle)", link.shown));
      }
    }
    if (!included_.insert(link.identity).second) {
      refuse(include, fmt::format("'{}' is already included (a file is included once)", link.shown));
    }
    if (chain_.size() >= kMaxIncludeDepth) {
      refuse(include, fmt::format("includes nest deeper than {} files", kMaxIncludeDepth));
    }
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (const std::string reason = loadXmlFile(link.shown, doc); !reason.empty()) {
      refuse(include, fmt::format("'{}': {}", link.shown, reason));
    }
    chain_.push_back(link);
    expand(doc.FirstChildElement());
    chain_.pop_back();
    tinyxml2::XMLNode* parent = include->Parent();
    tinyxml2::XMLNode* after = include;
    for (XMLElement* c = doc.FirstChildElement()->FirstChildElement(); c; c = c->NextSiblingElement()) {
      // Cloned into the document of the file being expanded, which owns its nodes.
      tinyxml2::XMLNode* clone = c->DeepClone(include->GetDocument());
      keepSources(c, clone->ToElement(), link.shown);
      after = parent->InsertAfterChild(after, clone);
    }
    parent->DeleteChild(include);
  }

  // Gives every element of the clone `to` of `from` the source of its
  // original: `file` and its line there, or the source it already had when a
  // deeper include brought it in. Clones keep neither user data nor lines.
  void keepSources(const XMLElement* from, XMLElement* to, const std::string& file) {
    std::vector<std::pair<const XMLElement*, XMLElement*>> pending{{from, to}};
    while (!pending.empty()) {
      const auto [a, b] = pending.back();
      pending.pop_back();
      void* source = a->GetUserData();
      if (source == nullptr) source = &sources_.emplace_back(SourceLine{file, a->GetLineNum()});
      b->SetUserData(source);
      const XMLElement* ca = a->FirstChildElement();
      XMLElement* cb = b->FirstChildElement();
      for (; ca && cb; ca = ca->NextSiblingElement(), cb = cb->NextSiblingElement()) pending.emplace_back(ca, cb);
    }
  }

  fs::path modelDir_;
  std::vector<Link> chain_;
  std::unordered_set<std::string> included_;
  std::deque<SourceLine> sources_;  // stable addresses: the model's elements point here
};

// MuJoCo reads every top-level <worldbody> and <default> of a model as one:
// the children of later ones are moved, in order, to the end of the first.
void mergeTopLevelSections(XMLElement* root) {
  for (const char* tag : {"worldbody", "default"}) {
    XMLElement* first = root->FirstChildElement(tag);
    if (first == nullptr) continue;
    for (XMLElement* later = first->NextSiblingElement(tag); later;) {
      XMLElement* next = later->NextSiblingElement(tag);
      while (tinyxml2::XMLNode* c = later->FirstChild()) first->InsertEndChild(c);
      root->DeleteChild(later);
      later = next;
    }
  }
}

// ---------------------------------------------------------------------------
// Document-level warnings.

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

// The MJCF vocabulary where this importer reads the model: MuJoCo's own
// element and attribute names, those this importer does not read included,
// so that only a name MuJoCo would refuse (a typo such as axs or <goem>) is
// reported. Sections the importer drops whole (actuators, sensors, tendons,
// options, ...) are not checked.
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

constexpr std::array<SchemaElement, 17> kSchema = {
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
     "default mesh material joint geom site camera light pair equality tendon general motor position velocity "
     "intvelocity damper cylinder muscle adhesion"},
    {"asset", "", "texture hfield mesh skin material model"},
    {"mesh", kMeshAttributes, ""},
    {"material", kMaterialAttributes, ""},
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

// One warning per unknown element name and per unknown attribute of an
// element name, at its first appearance, in document order.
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
    for (const tinyxml2::XMLAttribute* at = e->FirstAttribute(); at; at = at->Next()) {
      if (listsWord(schema->attributes, at->Name())) continue;
      report(fmt::format("{} {}", e->Name(), at->Name()),
             fmt::format("unknown attribute '{}' of {}, which MuJoCo refuses; it is ignored", at->Name(),
                         describeElement(e)));
    }
    if (schema->children.empty()) continue;
    for (const XMLElement* c = e->LastChildElement(); c; c = c->PreviousSiblingElement()) {
      pending.emplace_back(c, schema);
    }
  }
}

// Sections whose entries the description cannot hold.
struct DroppedSection {
  const char* tag;
  const char* what;
};
constexpr std::array<DroppedSection, 3> kDroppedSections = {DroppedSection{"equality", "equality constraints"},
                                                            {"tendon", "tendons"},
                                                            {"actuator", "actuators"}};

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

// ---------------------------------------------------------------------------
// Coordinate conversion.

// The skeleton of the walk with every orientation form of the bodies
// honoured (the walk reads quat only), scaled and converted. Names, parents,
// joint counts and numbering stay the walk's.
std::shared_ptr<const HX::Animation::SkeletonTree> importedTree(const HX::Animation::Detail::MJCFBodyWalk& walk,
                                                                const Compiler& compiler, float scale,
                                                                const Eigen::Quaternionf& q) {
  const HX::Animation::SkeletonTree& t = walk.tree;
  std::vector<Eigen::Vector3f> translations = t.localTranslations;
  std::vector<Eigen::Quaternionf> rotations = t.localRotations;
  for (size_t i = 0; i < walk.bodies.size(); ++i) {
    const XMLElement* body = walk.bodies[i];
    // The walk reads pos and quat leniently; held here to the strict reading,
    // which gives the same values for text that passes it.
    if (const std::vector<float> pos = readList(body, "pos"); !pos.empty()) {
      translations[i] = {pos[0], pos[1], pos[2]};
    }
    if (Detail::isBlankText(body->Attribute("quat"))) {
      if (const std::optional<Orientation> o = ownOrientation(body, compiler)) rotations[i] = o->quat;
    } else {
      (void)readList(body, "quat");
    }
    translations[i] = q * (scale * translations[i]);
    rotations[i] = normalizedOrSelf(q * rotations[i] * q.inverse());
  }
  return std::make_shared<const HX::Animation::SkeletonTree>(t.names, t.parents, std::move(translations),
                                                             std::move(rotations), t.jointCounts);
}

// The import of a model whose includes are expanded.
MJCFImportResult importModel(const XMLElement* root, const std::string& path, float scale, const std::string& order,
                             HX::Utils::CoordinateSystem target) {
  MJCFImportResult result;
  ArticulationDesc& articulation = result.articulation;
  // The walk checks the worldbody, the root body and the order first.
  const HX::Animation::Detail::MJCFBodyWalk walk = HX::Animation::Detail::walkMJCFBodies(root, order);

  const Compiler compiler = readCompiler(root, path, result.diagnostics);
  articulation.asset_dir = compiler.meshDir;
  const ClassTable classes = collectClassTable(root);
  const MeshAssets meshes = readMeshAssets(root, classes, compiler);
  warnUnknownNames(root, result.diagnostics);
  warnUnexpandedElements(root, result.diagnostics);

  const MaterialColours materials = readMaterialColours(root, classes);
  BodyImporter importer(meshes, materials, classes, compiler, scale, result);
  traverseBodies(root, walk, importer, result.diagnostics);
  warnDroppedSections(root, result.diagnostics);

  // Checked only now, as the target's basis is first needed here.
  const Eigen::Quaternionf q = Detail::conversionRotation(target);
  if (!q.isApprox(Eigen::Quaternionf::Identity())) Detail::convertDescriptionItems(q, articulation);
  articulation.skeleton_tree = importedTree(walk, compiler, scale, q);
  articulation.traversal_order = order;
  return result;
}

// Reads the model at `path`, its includes expanded and its top-level sections
// merged, and returns what `read` makes of its root element. A fault of the
// file's content is thrown as "Failed to load MJCF file: <path>: <reason>".
template <typename Read>
auto readModel(const std::string& path, Read&& read) {
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  const auto refused = [&](const std::string& reason) {
    return std::runtime_error(fmt::format("Failed to load MJCF file: {}: {}", path, reason));
  };
  if (const std::string reason = loadXmlFile(path, doc); !reason.empty()) throw refused(reason);
  XMLElement* root = doc.FirstChildElement();
  try {
    IncludeExpander includes(path);  // outlives `read`: messages point at its sources
    includes.expand(root);
    mergeTopLevelSections(root);
    return read(static_cast<const XMLElement*>(root));
  } catch (const FileRefusal& e) {
    throw refused(e.what());
  }
}

}  // namespace

// ---------------------------------------------------------------------------

MJCFImportResult MJCFLoader::parseIntoData(const std::string& path, float scale, const std::string& order,
                                           HX::Utils::CoordinateSystem target) {
  if (!(scale > 0.0f && scale <= FLT_MAX)) throw std::invalid_argument("MJCF scale must be finite and positive");
  return readModel(path, [&](const XMLElement* root) { return importModel(root, path, scale, order, target); });
}

MJCFImportResult MJCFLoader::parse(const std::string& path, float scale, const std::string& order,
                                   HX::Utils::CoordinateSystem target) {
  MJCFImportResult result = parseIntoData(path, scale, order, target);
  if (!result.diagnostics.warnings.empty()) printImportDiagnostics("MJCFLoader", path, result.diagnostics);
  return result;
}

ArticulationDesc MJCFLoader::load(const std::string& path, float scale, const std::string& order,
                                  HX::Utils::CoordinateSystem target) {
  return parse(path, scale, order, target).articulation;
}

}  // namespace HX::Asset

// The animation library declares it; it lives here because it reads the file
// exactly as the importer does: includes followed, numbers held to the
// importer's reading, every orientation form honoured.
HX::Animation::SkeletonTree HX::Animation::SkeletonTree::skelFromMJCF(const std::string& path,
                                                                     const std::string& order) {
  return HX::Asset::readModel(path, [&](const tinyxml2::XMLElement* root) {
    const Detail::MJCFBodyWalk walk = Detail::walkMJCFBodies(root, order);
    HX::Asset::ImportDiagnostics unused;  // the compiler's eulerseq warning is the importer's to give
    const HX::Asset::Compiler compiler = HX::Asset::readCompiler(root, path, unused);
    return SkeletonTree(*HX::Asset::importedTree(walk, compiler, 1.0f, Eigen::Quaternionf::Identity()));
  });
}
