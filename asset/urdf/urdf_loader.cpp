#include "asset/urdf/urdf_loader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <filesystem>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tinyxml2.h>

#include "animation/skeleton_tree.h"
#include "asset/attribute_numbers.h"
#include "asset/description_frames.h"
#include "asset/file_contents.h"
#include "asset/mesh_scale.h"
#include "asset/primitive_visual.h"
#include "asset/urdf/urdf_mesh_paths.h"
#include "foundation/base_utils.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using tinyxml2::XMLElement;

const Eigen::Vector4f kDefaultVisualColor(0.15f, 0.15f, 0.15f, 1.0f);
constexpr float kMinPrincipalMoment = 1e-8f;

// A frame given by an <origin> element, in the parent's frame, already scaled.
struct Origin {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  Eigen::Vector3f position = Eigen::Vector3f::Zero();
  Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
};

struct LinkRecord {
  std::string name;
  const XMLElement* element = nullptr;
};

struct JointRecord {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  std::string name;
  std::string type;
  std::string parent;
  std::string child;
  Origin origin;
  const XMLElement* element = nullptr;
};

// ---------------------------------------------------------------------------
// Attribute readers.

std::string requiredAttribute(const XMLElement* element, const char* attribute, const std::string& context) {
  const char* text = element ? element->Attribute(attribute) : nullptr;
  if (text == nullptr || *text == '\0') {
    throw std::runtime_error(fmt::format("URDF {} requires attribute '{}'", context, attribute));
  }
  return text;
}

// The "filename" of a <mesh>; context "visual mesh" or "collision mesh".
std::string requiredFilename(const XMLElement* mesh, const std::string& context) {
  return requiredAttribute(mesh, "filename", context);
}

std::string childLinkName(const XMLElement* joint, const char* tag, const std::string& jointName) {
  return requiredAttribute(joint->FirstChildElement(tag), "link", fmt::format("joint '{}' <{}>", jointName, tag));
}

// Whitespace-separated floats by stream extraction (locale-independent), up
// to the first token that does not read as a number. Only colours are read
// this way: a colour that does not read is cosmetic and falls back silently.
std::vector<float> splitFloats(const char* text) {
  std::vector<float> values;
  if (text == nullptr) return values;
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  float v = 0.0f;
  while (in >> v) values.push_back(v);
  return values;
}

using Detail::isBlankText;
using Detail::readNumbers;

// Largest magnitude of an origin's position components and of a capsule's
// sizes, in (scaled) length units. Positions are summed along chains by
// forward kinematics and rotated by the coordinate conversion, and display
// meshes square their coordinates for normals; this bound, far beyond any
// real robot, keeps all of them finite in single precision.
constexpr float kMaxLengthMagnitude = 1e18f;

// Where an attribute sits, for messages: "joint 'hip' <limit>",
// "link 'base' <collision> <origin>".
struct Place {
  const char* kind;  // "link" or "joint"
  const std::string& name;
  std::string_view path;  // element tags below the link or joint
};

[[noreturn]] void throwInvalidAttribute(const Place& place, const char* attribute, const char* text,
                                        std::string_view expected) {
  throw std::runtime_error(fmt::format("URDF {} '{}' {} has an invalid '{}': '{}' (expected {})", place.kind,
                                       place.name, place.path, attribute, text, expected));
}

// The `count` numbers of an optional attribute, each multiplied by `factor`.
// False (and `out` untouched) when the element or attribute is absent or
// blank. A present attribute must hold exactly `count` numbers that are
// finite after the multiplication (and of magnitude at most `bound`, when
// given); anything else ends the import, since a silently replaced axis,
// origin or size would be a different robot.
bool readFiniteNumbers(const XMLElement* element, const char* attribute, const Place& place, float* out, int count,
                       float factor = 1.0f, float bound = FLT_MAX) {
  const char* text = element ? element->Attribute(attribute) : nullptr;
  if (isBlankText(text)) return false;
  float values[3];
  bool ok = readNumbers(text, values, count);
  for (int i = 0; ok && i < count; ++i) {
    values[i] *= factor;
    ok = std::abs(values[i]) <= bound;  // false for NaN
  }
  if (!ok) {
    const std::string_view numbers = count == 1 ? "a finite number" : "three finite numbers";
    throwInvalidAttribute(place, attribute, text,
                          bound == FLT_MAX ? std::string(numbers)
                                           : fmt::format("{} of magnitude at most {:g}", numbers, bound));
  }
  std::copy(values, values + count, out);
  return true;
}

// An optional three-vector attribute, `fallback` when absent.
Eigen::Vector3f readFiniteVec3(const XMLElement* element, const char* attribute, const Place& place,
                               const Eigen::Vector3f& fallback, float factor = 1.0f, float bound = FLT_MAX) {
  Eigen::Vector3f v = fallback;
  readFiniteNumbers(element, attribute, place, v.data(), 3, factor, bound);
  return v;
}

// An optional scalar attribute; `out` keeps its value when absent.
void readFiniteFloat(const XMLElement* element, const char* attribute, const Place& place, float& out,
                     float factor = 1.0f) {
  readFiniteNumbers(element, attribute, place, &out, 1, factor);
}

// A required length attribute times `factor`: a number above 0 and, times
// `factor`, at most kMaxLengthMagnitude.
float readPositiveLength(const XMLElement* element, const char* attribute, const Place& place, float factor) {
  const char* text = element->Attribute(attribute);
  if (isBlankText(text)) {
    throw std::runtime_error(
        fmt::format("URDF {} '{}' {} requires attribute '{}'", place.kind, place.name, place.path, attribute));
  }
  float value = 0.0f;
  if (!readNumbers(text, &value, 1) || !(value > 0.0f) || !(value * factor <= kMaxLengthMagnitude)) {
    throwInvalidAttribute(place, attribute, text,
                          fmt::format("a number above 0 and at most {:g} length units", kMaxLengthMagnitude));
  }
  return value * factor;
}

constexpr std::string_view kMeshScaleExpected = "expected three finite non-zero numbers";

// The "scale" of a <mesh> times `factor`, the import scale; (1, 1, 1) times
// `factor` when absent. As written it must be three finite non-zero numbers,
// and stay finite and non-zero once multiplied. `label` names the mesh in
// messages.
Eigen::Vector3f readMeshScale(const XMLElement* mesh, float factor, const std::string& label) {
  const char* text = mesh->Attribute("scale");
  Eigen::Vector3f s = Eigen::Vector3f::Ones();
  const bool given = !isBlankText(text);
  if (given && (!readNumbers(text, s.data(), 3) || !isUsableMeshScale(s))) {
    Detail::throwInvalidMeshScale(label, text, kMeshScaleExpected);
  }
  s *= factor;
  if (!isUsableMeshScale(s)) {
    Detail::throwInvalidMeshScale(label, given ? text : "1 1 1",
                                  fmt::format("times the import scale {:g} it leaves the float range", factor));
  }
  return s;
}

// Rotation of the URDF "rpy" triple: Rz(yaw) * Ry(pitch) * Rx(roll), fixed axes.
Eigen::Quaternionf rotationFromRpy(float roll, float pitch, float yaw) {
  const Eigen::Quaternionf qx(std::cos(0.5f * roll), std::sin(0.5f * roll), 0.0f, 0.0f);
  const Eigen::Quaternionf qy(std::cos(0.5f * pitch), 0.0f, std::sin(0.5f * pitch), 0.0f);
  const Eigen::Quaternionf qz(std::cos(0.5f * yaw), 0.0f, 0.0f, std::sin(0.5f * yaw));
  Eigen::Quaternionf q = qz * qy * qx;
  if (q.squaredNorm() > 0.0f) q.normalize();
  return q;
}

// The <origin> child of `element`; `place` names that <origin> in messages.
Origin parseOrigin(const XMLElement* element, float scale, const Place& place) {
  Origin origin;
  const XMLElement* o = element ? element->FirstChildElement("origin") : nullptr;
  if (o == nullptr) return origin;
  origin.position = readFiniteVec3(o, "xyz", place, Eigen::Vector3f::Zero(), scale, kMaxLengthMagnitude);
  Eigen::Vector3f rpy;
  if (readFiniteNumbers(o, "rpy", place, rpy.data(), 3)) origin.rotation = rotationFromRpy(rpy[0], rpy[1], rpy[2]);
  return origin;
}

Eigen::Quaternionf normalizedOrSelf(Eigen::Quaternionf q) {
  if (q.squaredNorm() > 0.0f) q.normalize();
  return q;
}

// ---------------------------------------------------------------------------
// Link payload: inertials, visuals, collisions.

void parseInertial(const XMLElement* link, const std::string& linkName, int body, float scale,
                   ArticulationDesc& articulation, ImportDiagnostics& diagnostics) {
  const XMLElement* inertial = link->FirstChildElement("inertial");
  if (inertial == nullptr) return;

  InertialDesc desc;
  const XMLElement* mass = inertial->FirstChildElement("mass");
  const Place massPlace{"link", linkName, "<inertial> <mass>"};
  readFiniteFloat(mass, "value", massPlace, desc.mass);
  if (desc.mass < 0.0f) throwInvalidAttribute(massPlace, "value", mass->Attribute("value"), "a finite number >= 0");
  if (desc.mass > InertialDesc::kMaxMass)
    throwInvalidAttribute(massPlace, "value", mass->Attribute("value"),
                          fmt::format("at most {:g} kg, the heaviest link the engine holds", InertialDesc::kMaxMass));
  const Origin origin = parseOrigin(inertial, scale, {"link", linkName, "<inertial> <origin>"});
  desc.com = origin.position;

  const XMLElement* inertia = inertial->FirstChildElement("inertia");
  if (inertia == nullptr) {
    diagnostics.warnings.push_back(fmt::format("link '{}' has an inertial without an inertia tensor", linkName));
    articulation.inertials[body] = desc;
    return;
  }

  float ixx = 0, ixy = 0, ixz = 0, iyy = 0, iyz = 0, izz = 0;
  const Place inertiaPlace{"link", linkName, "<inertial> <inertia>"};
  readFiniteFloat(inertia, "ixx", inertiaPlace, ixx);
  readFiniteFloat(inertia, "ixy", inertiaPlace, ixy);
  readFiniteFloat(inertia, "ixz", inertiaPlace, ixz);
  readFiniteFloat(inertia, "iyy", inertiaPlace, iyy);
  readFiniteFloat(inertia, "iyz", inertiaPlace, iyz);
  readFiniteFloat(inertia, "izz", inertiaPlace, izz);
  Eigen::Matrix3f tensor;
  tensor << ixx, ixy, ixz, ixy, iyy, iyz, ixz, iyz, izz;

  const std::optional<Detail::PrincipalInertia> principal = Detail::principalInertia(tensor);
  if (!principal) throw std::runtime_error("Failed to diagonalize URDF inertia tensor");
  const Eigen::Vector3f& moments = principal->moments;
  const Detail::InertiaMomentsFault fault = Detail::inertiaMomentsFault(moments);
  // A negative moment would accelerate against the torque: no nearby tensor
  // is the one the file meant.
  if (fault == Detail::InertiaMomentsFault::NEGATIVE) {
    throw std::runtime_error(fmt::format(
        "URDF link '{}' <inertial> <inertia> is not positive semi-definite: principal moments ({:g}, {:g}, {:g})",
        linkName, moments.x(), moments.y(), moments.z()));
  }
  // Frames that carry a mass but no inertia (sensor and tool frames) are
  // common; they load with the least moments.
  if (desc.mass > 0.0f && (moments.array() == 0.0f).all()) {
    diagnostics.warnings.push_back(fmt::format(
        "link '{}' has mass {:g} but an all-zero inertia tensor; its principal moments are raised to {:g}", linkName,
        desc.mass, kMinPrincipalMoment));
  }
  desc.diag_inertia = moments.cwiseMax(kMinPrincipalMoment);
  // Moments that break the triangle inequality beyond rounding (exporters'
  // thin parts, hand-written near-zero values) take the nearest a rigid body
  // has (MuJoCo's balanceinertia mends such files too, by their mean).
  if (fault == Detail::InertiaMomentsFault::TRIANGLE_INEQUALITY) {
    const Eigen::Vector3f used = Detail::triangleBalancedMoments(moments).cwiseMax(kMinPrincipalMoment);
    desc.diag_inertia = used;
    diagnostics.warnings.push_back(
        fmt::format("link '{}' <inertial> <inertia> breaks the triangle inequality: principal moments ({:g}, {:g}, "
                    "{:g}) balanced to ({:g}, {:g}, {:g})",
                    linkName, moments.x(), moments.y(), moments.z(), used.x(), used.y(), used.z()));
  }
  desc.quat = normalizedOrSelf(origin.rotation * principal->frame);
  // Finite entries can still have a principal moment beyond the float range.
  if (!desc.diag_inertia.allFinite()) {
    throw std::runtime_error(
        fmt::format("URDF link '{}' <inertial> <inertia> has a principal moment beyond the float range", linkName));
  }
  articulation.inertials[body] = desc;
}

// Readers of one import that share the named materials and the collision-mesh
// cache across links.
class LinkPayloadReader {
 public:
  LinkPayloadReader(const std::string& urdfPath, float scale, ArticulationDesc& articulation,
                    ImportDiagnostics& diagnostics)
      : urdfPath_(urdfPath), scale_(scale), articulation_(articulation), diagnostics_(diagnostics) {}

  void readNamedMaterials(const XMLElement* robot) {
    for (const XMLElement* m = robot->FirstChildElement("material"); m; m = m->NextSiblingElement("material")) {
      const char* name = m->Attribute("name");
      const XMLElement* color = m->FirstChildElement("color");
      const std::vector<float> rgba = splitFloats(color ? color->Attribute("rgba") : nullptr);
      if (name != nullptr && rgba.size() == 4) {
        materials_[name] = Eigen::Vector4f(rgba[0], rgba[1], rgba[2], rgba[3]);
      }
    }
  }

  void readLink(const LinkRecord& link, int body) {
    parseInertial(link.element, link.name, body, scale_, articulation_, diagnostics_);
    for (const XMLElement* v = link.element->FirstChildElement("visual"); v; v = v->NextSiblingElement("visual")) {
      readVisual(v, link.name, body);
    }
    int unnamed = 0;
    for (const XMLElement* c = link.element->FirstChildElement("collision"); c;
         c = c->NextSiblingElement("collision")) {
      readCollision(c, link.name, body, unnamed);
    }
  }

  // One warning per visual mesh file that could not be read, naming the
  // links that lost it; after every link, so that each file's list is whole.
  void warnUnreadableVisuals() {
    for (const UnreadableVisual& file : unreadableVisuals_) {
      std::string links;
      for (const std::string& l : file.links) links += fmt::format("{}'{}'", links.empty() ? "" : ", ", l);
      warn(fmt::format("failed to load visual mesh '{}' on link{} {}: {}; a link without another visual is drawn "
                       "with its collision shapes",
                       file.path, file.links.size() > 1 ? "s" : "", links, file.reason));
    }
  }

 private:
  struct UnreadableVisual {
    std::string path;
    std::string reason;
    std::vector<std::string> links;  // each once, in document order
  };

  void warn(std::string text) { diagnostics_.warnings.push_back(std::move(text)); }

  void unreadableVisual(const std::string& path, const std::string& linkName, std::string reason) {
    const auto [it, added] = unreadableVisualIndex_.try_emplace(path, unreadableVisuals_.size());
    if (added) unreadableVisuals_.push_back({path, std::move(reason), {}});
    std::vector<std::string>& links = unreadableVisuals_[it->second].links;
    if (links.empty() || links.back() != linkName) links.push_back(linkName);
  }

  Eigen::Vector4f visualColor(const XMLElement* visual) const {
    const XMLElement* material = visual->FirstChildElement("material");
    if (material == nullptr) return kDefaultVisualColor;
    const XMLElement* color = material->FirstChildElement("color");
    const std::vector<float> rgba = splitFloats(color ? color->Attribute("rgba") : nullptr);
    if (rgba.size() == 4) return Eigen::Vector4f(rgba[0], rgba[1], rgba[2], rgba[3]);
    if (const char* name = material->Attribute("name")) {
      const auto it = materials_.find(name);
      if (it != materials_.end()) return it->second;
    }
    return kDefaultVisualColor;
  }

  void readVisual(const XMLElement* visual, const std::string& linkName, int body) {
    const XMLElement* geometry = visual->FirstChildElement("geometry");
    const XMLElement* mesh = geometry ? geometry->FirstChildElement("mesh") : nullptr;
    if (mesh == nullptr) {
      readPrimitiveVisual(visual, geometry, linkName, body);
      return;
    }
    const std::string filename = requiredFilename(mesh, "visual mesh");
    const std::optional<fs::path> resolved = Detail::resolveUrdfMeshPath(filename, urdfPath_);
    if (!resolved) {
      warn(fmt::format("could not resolve visual mesh '{}'", filename));
      return;
    }
    const Eigen::Vector3f meshScale = readMeshScale(mesh, scale_, filename);
    const Origin origin = parseOrigin(visual, scale_, {"link", linkName, "<visual> <origin>"});
    // Consumers load the file later; one they cannot read (a format they do
    // not read, a path that does not open) is left out here, so that the link
    // is drawn without it, or by its collision shapes.
    try {
      Detail::requireReadableMeshFile(*resolved, "URDF", "visual mesh");
    } catch (const Detail::UnreadableMeshFile& e) {
      unreadableVisual(resolved->string(), linkName, e.what());
      return;
    }

    VisualGeomDesc desc;
    desc.body_name = linkName;
    desc.mesh_file = resolved->string();
    desc.body_index = body;
    desc.pos = origin.position;
    desc.quat = origin.rotation;
    desc.rgba = visualColor(visual);
    desc.scale = meshScale;
    articulation_.visual_geoms.push_back(std::move(desc));
  }

  // A <box>, <cylinder>, <sphere> or <capsule> visual: the shape's display
  // mesh at the visual's origin, in its colour. Any other geometry is not
  // shown, with a warning.
  void readPrimitiveVisual(const XMLElement* visual, const XMLElement* geometry, const std::string& linkName,
                           int body) {
    CollisionGeomDesc shape;
    if (geometry == nullptr || !readPrimitiveShape(geometry, linkName, "<visual>", shape)) {
      warn(fmt::format("link '{}' has a non-mesh visual, which is not yet represented by VisualGeomDesc", linkName));
      return;
    }
    const Origin origin = parseOrigin(visual, scale_, {"link", linkName, "<visual> <origin>"});
    shape.pos = origin.position;
    shape.quat = origin.rotation;
    VisualGeomDesc desc;
    desc.body_name = linkName;
    desc.body_index = body;
    desc.rgba = visualColor(visual);
    Detail::setPrimitiveDisplayMesh(shape, desc);
    articulation_.visual_geoms.push_back(std::move(desc));
  }

  // The first <sphere>, <cylinder>, <box> or <capsule> of a <geometry> (in
  // that order, whatever the file's) into the type and size of `desc`,
  // lengths scaled; false when it holds none of them. `element` names the
  // enclosing <visual> or <collision> in messages.
  bool readPrimitiveShape(const XMLElement* geometry, const std::string& linkName, std::string_view element,
                          CollisionGeomDesc& desc) const {
    const auto place = [&](const char* tag) { return fmt::format("{} <{}>", element, tag); };
    if (const XMLElement* sphere = geometry->FirstChildElement("sphere")) {
      desc.type = CollisionGeomDesc::SPHERE;
      readFiniteFloat(sphere, "radius", {"link", linkName, place("sphere")}, desc.size.x(), scale_);
    } else if (const XMLElement* cylinder = geometry->FirstChildElement("cylinder")) {
      desc.type = CollisionGeomDesc::CYLINDER;
      const std::string path = place("cylinder");
      readFiniteFloat(cylinder, "radius", {"link", linkName, path}, desc.size.x(), scale_);
      readFiniteFloat(cylinder, "length", {"link", linkName, path}, desc.size.y(), 0.5f * scale_);
    } else if (const XMLElement* box = geometry->FirstChildElement("box")) {
      desc.type = CollisionGeomDesc::BOX;
      desc.size = readFiniteVec3(box, "size", {"link", linkName, place("box")}, Eigen::Vector3f::Zero(), 0.5f * scale_);
    } else if (const XMLElement* capsule = geometry->FirstChildElement("capsule")) {
      // Not in the URDF standard, but read by PyBullet and Drake: a cylinder
      // of "length" along z with hemispherical caps of "radius" beyond it.
      // Both must be given (PyBullet refuses a capsule without them) and
      // positive: a capsule of no size lets the robot fall through the ground.
      desc.type = CollisionGeomDesc::CAPSULE;
      const std::string path = place("capsule");
      desc.size.x() = readPositiveLength(capsule, "radius", {"link", linkName, path}, scale_);
      desc.size.y() = 0.5f * readPositiveLength(capsule, "length", {"link", linkName, path}, scale_);
    } else {
      return false;
    }
    return true;
  }

  void markFallback(int body) { articulation_.collision_geoms.try_emplace(body); }

  void readCollision(const XMLElement* collision, const std::string& linkName, int body, int& unnamed) {
    const XMLElement* geometry = collision->FirstChildElement("geometry");
    if (geometry == nullptr) return;

    CollisionGeomDesc desc;
    const char* name = collision->Attribute("name");
    desc.name = name ? std::string(name) : fmt::format("{}_collision_{}", linkName, unnamed);
    ++unnamed;
    const Origin origin = parseOrigin(collision, scale_, {"link", linkName, "<collision> <origin>"});
    desc.pos = origin.position;
    desc.quat = origin.rotation;

    if (!readPrimitiveShape(geometry, linkName, "<collision>", desc)) {
      const XMLElement* mesh = geometry->FirstChildElement("mesh");
      if (mesh == nullptr) {
        warn("unsupported URDF collision geometry on link '" + linkName + "'");
        return;
      }
      desc.type = CollisionGeomDesc::CONVEX_MESH;
      if (!readCollisionMesh(mesh, linkName, body, desc)) return;
      desc.concave = readConcave(collision, linkName);
    }
    articulation_.collision_geoms[body].push_back(std::move(desc));
  }

  // PyBullet's concave="yes" on a <collision>: its mesh collides as itself,
  // not as its convex hull, where the body does not move. "no", "false" and
  // "0" say the mesh is convex; any other word is warned about and read so.
  bool readConcave(const XMLElement* collision, const std::string& linkName) {
    const char* text = collision->Attribute("concave");
    if (text == nullptr) return false;
    const std::string word = asciiLower(text);
    if (word == "yes" || word == "true" || word == "1") return true;
    if (word != "no" && word != "false" && word != "0") {
      warn(fmt::format("link '{}' <collision> has concave=\"{}\"; expected yes or no, so its mesh collides as its "
                       "convex hull",
                       linkName, text));
    }
    return false;
  }

  // Fills the mesh of `desc`; false (with a warning and the fallback mark)
  // when the mesh cannot be resolved or loaded.
  bool readCollisionMesh(const XMLElement* mesh, const std::string& linkName, int body, CollisionGeomDesc& desc) {
    const std::string filename = requiredFilename(mesh, "collision mesh");
    const std::optional<fs::path> resolved = Detail::resolveUrdfMeshPath(filename, urdfPath_);
    if (!resolved) {
      warn(fmt::format("could not resolve collision mesh '{}'; fallback collision will be used", filename));
      markFallback(body);
      return false;
    }
    desc.mesh_file = resolved->string();
    const Eigen::Vector3f s = readMeshScale(mesh, scale_, desc.mesh_file);

    const std::string key = fmt::format("{}|{:.9g},{:.9g},{:.9g}", desc.mesh_file, s.x(), s.y(), s.z());
    if (const auto it = meshCache_.find(key); it != meshCache_.end()) {
      desc.mesh_data = it->second;
      return true;
    }
    // A mesh that is never read costs its shape; one that is read and found
    // damaged (or empty) costs the import, since the file is not what it says.
    std::shared_ptr<HX::Scene::MeshData> data;
    try {
      data = std::make_shared<HX::Scene::MeshData>(
          Detail::loadCollisionMesh(*resolved, "URDF", Detail::FacelessMesh::REFUSE, &diagnostics_));
    } catch (const Detail::UnreadableMeshFile& e) {
      warn(fmt::format("failed to load collision mesh '{}' on link '{}': {}; fallback collision will be used",
                       desc.mesh_file, linkName, e.what()));
      markFallback(body);
      return false;
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(fmt::format("URDF link '{}' <collision> <mesh>: {}", linkName, e.what()));
    }
    // A finite scale can still take the vertices beyond the float range.
    const glm::vec3 factor(s.x(), s.y(), s.z());
    bool finite = true;
    for (glm::vec3& p : data->positions) {
      p *= factor;
      finite &= std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    }
    if (!finite) {
      const char* text = mesh->Attribute("scale");
      Detail::throwInvalidMeshScale(desc.mesh_file, isBlankText(text) ? "1 1 1" : text,
                                    fmt::format("times the import scale {:g} it takes the mesh's vertices beyond the "
                                                "float range",
                                                scale_));
    }
    meshCache_.emplace(key, data);
    desc.mesh_data = std::move(data);
    return true;
  }

  const std::string& urdfPath_;
  float scale_;
  ArticulationDesc& articulation_;
  ImportDiagnostics& diagnostics_;
  std::unordered_map<std::string, Eigen::Vector4f> materials_;
  std::unordered_map<std::string, std::shared_ptr<HX::Scene::MeshData>> meshCache_;
  std::vector<UnreadableVisual> unreadableVisuals_;
  std::unordered_map<std::string, size_t> unreadableVisualIndex_;
};

// ---------------------------------------------------------------------------
// Joints.

// "effort" or "velocity" of a <limit>; unlimited (FLT_MAX) when absent or
// beyond the float range. A negative value, which some exporters write for
// "unlimited", is stored as unlimited with a warning; NaN or text that is not
// a number ends the import.
void readMagnitudeLimit(const XMLElement* limit, const char* attribute, const std::string& jointName, float& out,
                        ImportDiagnostics& diagnostics) {
  const char* text = limit->Attribute(attribute);
  if (isBlankText(text)) return;
  float v = 0.0f;
  if (!readNumbers(text, &v, 1) || std::isnan(v)) {
    throwInvalidAttribute({"joint", jointName, "<limit>"}, attribute, text, "a number");
  }
  if (v < 0.0f) {
    diagnostics.warnings.push_back(
        fmt::format("joint '{}' has a negative {} limit ({}); stored as unlimited", jointName, attribute, text));
    v = FLT_MAX;
  }
  out = std::min(v, FLT_MAX);
}

JointDesc parseMovableJoint(const JointRecord& joint, float scale, ImportDiagnostics& diagnostics) {
  JointDesc desc;
  desc.name = joint.name;
  desc.type = joint.type == "prismatic" ? JointDesc::PRISMATIC : JointDesc::REVOLUTE;

  const XMLElement* axis = joint.element->FirstChildElement("axis");
  const Eigen::Vector3f a = readFiniteVec3(axis, "xyz", {"joint", joint.name, "<axis>"}, Eigen::Vector3f::UnitX());
  if (a.squaredNorm() < 1e-12f) throw std::runtime_error("URDF joint has a zero axis: " + joint.name);
  // Divided by its largest component first, so that a huge axis whose squared
  // length overflows still comes out as a unit vector.
  desc.axis = (a / a.cwiseAbs().maxCoeff()).normalized();

  // A revolute or prismatic joint needs both sides of its range (continuous
  // joints, which have none, are refused above). Present values must read
  // as finite numbers like every other.
  const XMLElement* limit = joint.element->FirstChildElement("limit");
  if (limit == nullptr) {
    throw std::runtime_error(
        fmt::format("URDF movable joint requires limits: joint '{}' has no <limit>", joint.name));
  }
  const bool hasLower = !isBlankText(limit->Attribute("lower")), hasUpper = !isBlankText(limit->Attribute("upper"));
  if (!hasLower || !hasUpper) {
    throw std::runtime_error(fmt::format("URDF movable joint requires limits: joint '{}': <limit> has no {}",
                                         joint.name,
                                         !hasLower && !hasUpper ? "lower and upper" : hasLower ? "upper" : "lower"));
  }
  const Place limitPlace{"joint", joint.name, "<limit>"};
  const float limitScale = desc.type == JointDesc::PRISMATIC ? scale : 1.0f;
  readFiniteFloat(limit, "lower", limitPlace, desc.lo_limit, limitScale);
  readFiniteFloat(limit, "upper", limitPlace, desc.hi_limit, limitScale);
  if (desc.lo_limit > desc.hi_limit) {
    throw std::runtime_error(fmt::format("URDF joint '{}' <limit> has 'lower' {} above 'upper' {}", joint.name,
                                         limit->Attribute("lower"), limit->Attribute("upper")));
  }
  readMagnitudeLimit(limit, "effort", joint.name, desc.effort_limit, diagnostics);
  readMagnitudeLimit(limit, "velocity", joint.name, desc.velocity_limit, diagnostics);
  readFiniteFloat(joint.element->FirstChildElement("dynamics"), "damping", {"joint", joint.name, "<dynamics>"},
                  desc.kd);
  return desc;
}

// ---------------------------------------------------------------------------
// Coordinate conversion.

struct SkeletonLists {
  std::vector<std::string> names;
  std::vector<int> parents;
  std::vector<Eigen::Vector3f> translations;
  std::vector<Eigen::Quaternionf> rotations;
  std::vector<int> jointCounts;
};

void convertCoordinates(const Eigen::Quaternionf& q, SkeletonLists& skeleton, ArticulationDesc& articulation) {
  for (Eigen::Vector3f& t : skeleton.translations) t = q * t;
  for (Eigen::Quaternionf& r : skeleton.rotations) r = normalizedOrSelf(q * r * q.inverse());
  Detail::convertDescriptionItems(q, articulation);
}

// The robot of a parsed document. Throws std::runtime_error for content the
// description cannot take; parseIntoData adds the file to the message.
URDFImportResult readRobot(const std::string& path, const tinyxml2::XMLDocument& doc, float scale,
                           const std::string& order, HX::Utils::CoordinateSystem target) {
  const XMLElement* robot = doc.FirstChildElement();
  if (robot == nullptr || std::string_view(robot->Name()) != "robot") {
    throw std::runtime_error("URDF root element must be <robot>");
  }

  URDFImportResult result;
  ArticulationDesc& articulation = result.articulation;
  articulation.asset_dir = fs::path(path).parent_path().string();

  // Links.
  std::vector<LinkRecord> links;
  std::unordered_map<std::string, size_t> linkPosition;
  for (const XMLElement* e = robot->FirstChildElement("link"); e; e = e->NextSiblingElement("link")) {
    std::string name = requiredAttribute(e, "name", "link");
    if (!linkPosition.emplace(name, links.size()).second) {
      throw std::runtime_error("Duplicate URDF link name: " + name);
    }
    links.push_back({std::move(name), e});
  }
  if (links.empty()) throw std::runtime_error("URDF contains no links");

  // Joints.
  std::vector<JointRecord> joints;
  std::unordered_set<std::string> jointNames;
  std::unordered_map<std::string, size_t> jointOfChild;
  std::unordered_map<std::string, std::vector<size_t>> jointsOfParent;
  size_t mimicJoints = 0;
  for (const XMLElement* e = robot->FirstChildElement("joint"); e; e = e->NextSiblingElement("joint")) {
    JointRecord j;
    j.name = requiredAttribute(e, "name", "joint");
    j.type = requiredAttribute(e, "type", fmt::format("joint '{}'", j.name));
    j.parent = childLinkName(e, "parent", j.name);
    j.child = childLinkName(e, "child", j.name);
    j.origin = parseOrigin(e, scale, {"joint", j.name, "<origin>"});
    mimicJoints += e->FirstChildElement("mimic") != nullptr;
    j.element = e;
    if (!jointNames.insert(j.name).second) throw std::runtime_error("Duplicate URDF joint name: " + j.name);
    for (const auto& [role, linkName] : {std::pair{"parent", &j.parent}, std::pair{"child", &j.child}}) {
      if (!linkPosition.contains(*linkName)) {
        throw std::runtime_error(
            fmt::format("joint '{}' names {} link '{}', which the file does not define", j.name, role, *linkName));
      }
    }
    if (!jointOfChild.emplace(j.child, joints.size()).second) {
      throw std::runtime_error("URDF link has multiple parent joints: " + j.child);
    }
    jointsOfParent[j.parent].push_back(joints.size());
    joints.push_back(std::move(j));
  }

  // Root.
  std::vector<size_t> roots;
  for (size_t i = 0; i < links.size(); ++i) {
    if (!jointOfChild.contains(links[i].name)) roots.push_back(i);
  }
  if (roots.size() != 1) {
    throw std::runtime_error(fmt::format("URDF must contain exactly one root link; found {}", roots.size()));
  }

  // Traversal. A deque serves as the BFS queue (front) and the DFS stack (back).
  const bool depthFirst = order == "DFS";
  std::vector<size_t> visitOrder;  // link document positions in visiting order
  visitOrder.reserve(links.size());
  std::vector<char> visited(links.size(), 0);
  std::deque<size_t> pending{roots.front()};
  while (!pending.empty()) {
    size_t link = 0;
    if (depthFirst) {
      link = pending.back();
      pending.pop_back();
    } else {
      link = pending.front();
      pending.pop_front();
    }
    if (visited[link]) throw std::runtime_error("Cycle detected in URDF link graph");
    visited[link] = 1;
    visitOrder.push_back(link);
    const auto children = jointsOfParent.find(links[link].name);
    if (children == jointsOfParent.end()) continue;
    const std::vector<size_t>& js = children->second;
    if (depthFirst) {
      for (auto it = js.rbegin(); it != js.rend(); ++it) pending.push_back(linkPosition.at(joints[*it].child));
    } else {
      for (size_t j : js) pending.push_back(linkPosition.at(joints[j].child));
    }
  }
  if (visitOrder.size() != links.size()) throw std::runtime_error("URDF link graph is disconnected or cyclic");

  // Body indices: position in the visiting order.
  std::vector<int> bodyOfLink(links.size(), -1);
  for (size_t b = 0; b < visitOrder.size(); ++b) bodyOfLink[visitOrder[b]] = static_cast<int>(b);
  const auto bodyOf = [&](const std::string& linkName) { return bodyOfLink[linkPosition.at(linkName)]; };

  SkeletonLists skeleton;
  const size_t n = links.size();
  skeleton.names.reserve(n);
  for (size_t link : visitOrder) skeleton.names.push_back(links[link].name);
  skeleton.parents.assign(n, -1);
  skeleton.translations.assign(n, Eigen::Vector3f::Zero());
  skeleton.rotations.assign(n, Eigen::Quaternionf::Identity());
  skeleton.jointCounts.assign(n, 0);

  for (const JointRecord& joint : joints) {
    const int c = bodyOf(joint.child);
    skeleton.parents[c] = bodyOf(joint.parent);
    skeleton.translations[c] = joint.origin.position;
    skeleton.rotations[c] = joint.origin.rotation;
    if (joint.type == "fixed") continue;
    if (joint.type != "revolute" && joint.type != "prismatic") {
      throw std::runtime_error(fmt::format("URDF joint '{}' has unsupported type '{}'", joint.name, joint.type));
    }
    articulation.joints[c].push_back(parseMovableJoint(joint, scale, result.diagnostics));
    skeleton.jointCounts[c] = 1;
  }
  // Coupled joints are not modelled: each mimic joint stays a degree of
  // freedom of its own.
  if (mimicJoints > 0) {
    result.diagnostics.warnings.push_back(
        fmt::format("URDF mimic joints imported as independent joints: {}", mimicJoints));
  }

  LinkPayloadReader payload(path, scale, articulation, result.diagnostics);
  payload.readNamedMaterials(robot);
  for (size_t i = 0; i < links.size(); ++i) payload.readLink(links[i], bodyOfLink[i]);
  payload.warnUnreadableVisuals();

  const Eigen::Quaternionf q = Detail::conversionRotation(target);
  if (!q.isApprox(Eigen::Quaternionf::Identity())) convertCoordinates(q, skeleton, articulation);

  articulation.skeleton_tree = std::make_shared<const HX::Animation::SkeletonTree>(
      std::move(skeleton.names), std::move(skeleton.parents), std::move(skeleton.translations),
      std::move(skeleton.rotations), std::move(skeleton.jointCounts));
  articulation.traversal_order = order;
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------

URDFImportResult URDFLoader::parseIntoData(const std::string& path, float scale, const std::string& order,
                                           HX::Utils::CoordinateSystem target) {
  if (order != "DFS" && order != "BFS") throw std::invalid_argument("URDF traversal order must be DFS or BFS");
  if (!(scale > 0.0f && scale <= FLT_MAX)) throw std::invalid_argument("URDF scale must be finite and positive");

  // Every refusal of the file names it: one that does not load, and what its
  // content is refused for (whose message names the entity and value).
  const auto refused = [&path](std::string_view reason) {
    return std::runtime_error(fmt::format("Failed to load URDF file: {}: {}", path, reason));
  };
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  const FileContents file = readFileContents(path);
  if (file.status == FileContents::Status::OpenFailed || file.status == FileContents::Status::ReadFailed) {
    throw refused(file.problem);
  }
  if (doc.Parse(file.bytes.data(), file.bytes.size()) != tinyxml2::XML_SUCCESS) {
    // tinyxml2's text names the error, its line and the element.
    throw refused(std::string("XML error: ") + doc.ErrorStr());
  }
  try {
    return readRobot(path, doc, scale, order, target);
  } catch (const std::runtime_error& e) {
    throw refused(e.what());
  }
}

URDFImportResult URDFLoader::parse(const std::string& path, float scale, const std::string& order,
                                   HX::Utils::CoordinateSystem target) {
  URDFImportResult result = parseIntoData(path, scale, order, target);
  if (!result.diagnostics.warnings.empty()) printImportDiagnostics("URDFLoader", path, result.diagnostics);
  return result;
}

ArticulationDesc URDFLoader::load(const std::string& path, float scale, const std::string& order,
                                  HX::Utils::CoordinateSystem target) {
  return parse(path, scale, order, target).articulation;
}

}  // namespace HX::Asset
