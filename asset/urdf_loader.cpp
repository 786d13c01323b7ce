/*
 * Turns a URDF robot file into an articulation description: a skeleton, movable joints, inertials,
 * and visual and collision geometry. parseIntoData reads links and joints into records, checks
 * that they form a single tree, and walks it depth or breadth first; a link's place in that walk
 * becomes its body index, which keys everything read later. LinkPayloadReader then adds the
 * geometry and inertials, and a change of coordinates comes last, once there is nothing left to
 * read. Structural faults throw, while meshes that cannot be resolved or loaded only leave
 * warnings in the result's diagnostics.
 */
#include "asset/urdf_loader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <filesystem>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tinyxml2.h>

#include "animation/skeleton_tree.h"
#include "asset/description_frames.h"
#include "asset/urdf_mesh_paths.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using tinyxml2::XMLElement;

const Eigen::Vector4f kDefaultVisualColor(0.15f, 0.15f, 0.15f, 1.0f);
// Floor for the principal moments, so that a thin or zero tensor never gives a zero or negative
// moment: (0, 0.002, 0.002) is stored as (1e-8, 0.002, 0.002).
constexpr float kMinPrincipalMoment = 1e-8f;

// A frame given by an <origin> element, in the parent's frame, already scaled.
struct Origin {
  // Eigen's Quaternionf is a fixed-size vectorizable type, so a heap-allocated holder needs
  // aligned storage.
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  Eigen::Vector3f position = Eigen::Vector3f::Zero();
  Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
};

// A link in document order. `element` is borrowed from the XMLDocument in parseIntoData and is
// valid only while that document lives.
struct LinkRecord {
  std::string name;
  const XMLElement* element = nullptr;
};

// A joint as first read. Its origin is already scaled, but axis, limits and dynamics are read from
// `element` only once the tree is known to be sound.
struct JointRecord {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  std::string name;
  // Kept as written; parseIntoData rejects unsupported types later, when it fills the skeleton.
  std::string type;
  std::string parent;
  std::string child;
  Origin origin;
  const XMLElement* element = nullptr;
};

// ---------------------------------------------------------------------------
// Attribute readers.

std::string requiredAttribute(const XMLElement* element, const char* attribute, const std::string& context) {
  // A null element is accepted and reported like a missing attribute, so callers can pass the
  // result of FirstChildElement unchecked.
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

// A joint without a <parent> or <child> tag and one whose tag lacks "link" fail with the same
// message, which names the joint and the tag.
std::string childLinkName(const XMLElement* joint, const char* tag, const std::string& jointName) {
  return requiredAttribute(joint->FirstChildElement(tag), "link", fmt::format("joint '{}' <{}>", jointName, tag));
}

// Whitespace-separated floats by stream extraction (locale-independent), up
// to the first token that does not read as a number.
std::vector<float> splitFloats(const char* text) {
  std::vector<float> values;
  if (text == nullptr) return values;
  std::istringstream in{std::string(text)};
  // A new stream takes the global locale; with a decimal comma there, "0.5" would stop reading
  // after the 0.
  in.imbue(std::locale::classic());
  float v = 0.0f;
  while (in >> v) values.push_back(v);
  return values;
}

// All or nothing: "1 2" gives two values and so the whole fallback, never a vector filled in part.
Eigen::Vector3f parseVec3(const char* text, const Eigen::Vector3f& fallback) {
  const std::vector<float> v = splitFloats(text);
  return v.size() == 3 ? Eigen::Vector3f(v[0], v[1], v[2]) : fallback;
}

// Rotation of the URDF "rpy" triple: Rz(yaw) * Ry(pitch) * Rx(roll), fixed axes.
Eigen::Quaternionf rotationFromRpy(float roll, float pitch, float yaw) {
  // Half-angle quaternions about one axis each; Eigen's constructor takes w first, then x, y, z.
  const Eigen::Quaternionf qx(std::cos(0.5f * roll), std::sin(0.5f * roll), 0.0f, 0.0f);
  const Eigen::Quaternionf qy(std::cos(0.5f * pitch), 0.0f, std::sin(0.5f * pitch), 0.0f);
  const Eigen::Quaternionf qz(std::cos(0.5f * yaw), 0.0f, 0.0f, std::sin(0.5f * yaw));
  // The rightmost factor acts first, so roll is applied before pitch and yaw. For rpy "0 0 1.5708"
  // only qz differs from the identity, about (0.707, 0, 0, 0.707) as w, x, y, z, which turns the x
  // axis onto y.
  Eigen::Quaternionf q = qz * qy * qx;
  if (q.squaredNorm() > 0.0f) q.normalize();
  return q;
}

// Position and rotation are read independently, so an unreadable "rpy" still keeps a good "xyz".
// Only the position is a length and takes `scale`: "100 0 50" at 0.001 gives (0.1, 0, 0.05).
Origin parseOrigin(const XMLElement* element, float scale) {
  Origin origin;
  const XMLElement* o = element ? element->FirstChildElement("origin") : nullptr;
  if (o == nullptr) return origin;
  const std::vector<float> xyz = splitFloats(o->Attribute("xyz"));
  if (xyz.size() == 3) origin.position = Eigen::Vector3f(xyz[0], xyz[1], xyz[2]) * scale;
  const std::vector<float> rpy = splitFloats(o->Attribute("rpy"));
  if (rpy.size() == 3) origin.rotation = rotationFromRpy(rpy[0], rpy[1], rpy[2]);
  return origin;
}

// Reads a float attribute into `out` only when it is present and readable.
void queryOptionalFloat(const XMLElement* element, const char* attribute, float& out) {
  // On failure `out` keeps what the caller put there, so its initial value serves as the default.
  if (element != nullptr) element->QueryFloatAttribute(attribute, &out);
}

// A zero quaternion has no direction to normalize and is returned unchanged instead of being
// divided by zero.
Eigen::Quaternionf normalizedOrSelf(Eigen::Quaternionf q) {
  if (q.squaredNorm() > 0.0f) q.normalize();
  return q;
}

// ---------------------------------------------------------------------------
// Link payload: inertials, visuals, collisions.

void parseInertial(const XMLElement* link, const std::string& linkName, int body, float scale,
                   ArticulationDesc& articulation, ImportDiagnostics& diagnostics) {
  // A link without <inertial> gets no entry in `inertials`, which keeps it distinct from one whose
  // values are zero.
  const XMLElement* inertial = link->FirstChildElement("inertial");
  if (inertial == nullptr) return;

  InertialDesc desc;
  queryOptionalFloat(inertial->FirstChildElement("mass"), "value", desc.mass);
  const Origin origin = parseOrigin(inertial, scale);
  desc.com = origin.position;

  const XMLElement* inertia = inertial->FirstChildElement("inertia");
  if (inertia == nullptr) {
    diagnostics.warnings.push_back(fmt::format("link '{}' has an inertial without an inertia tensor", linkName));
    // Mass and centre of mass are still kept; the orientation and moments stay at InertialDesc's
    // defaults.
    articulation.inertials[body] = desc;
    return;
  }

  // Components the file leaves out count as zero, so a tensor given by ixx, iyy and izz alone is
  // diagonal.
  float ixx = 0, ixy = 0, ixz = 0, iyy = 0, iyz = 0, izz = 0;
  queryOptionalFloat(inertia, "ixx", ixx);
  queryOptionalFloat(inertia, "ixy", ixy);
  queryOptionalFloat(inertia, "ixz", ixz);
  queryOptionalFloat(inertia, "iyy", iyy);
  queryOptionalFloat(inertia, "iyz", iyz);
  queryOptionalFloat(inertia, "izz", izz);
  Eigen::Matrix3f tensor;
  // The comma initializer fills row by row; each off-diagonal value is written twice to make the
  // tensor symmetric.
  tensor << ixx, ixy, ixz, ixy, iyy, iyz, ixz, iyz, izz;

  const std::optional<Detail::PrincipalInertia> principal = Detail::principalInertia(tensor);
  if (!principal) throw std::runtime_error("Failed to diagonalize URDF inertia tensor");
  desc.diag_inertia = principal->moments.cwiseMax(kMinPrincipalMoment);
  // The principal frame is relative to the inertial's own origin, so the origin's rotation goes on
  // the left to carry it into the link frame.
  desc.quat = normalizedOrSelf(origin.rotation * principal->frame);
  articulation.inertials[body] = desc;
}

// Readers of one import that share the named materials and the collision-mesh
// cache across links.
class LinkPayloadReader {
 public:
  // Keeps references to the path, the articulation and the diagnostics, which must outlive the
  // reader.
  LinkPayloadReader(const std::string& urdfPath, float scale, ArticulationDesc& articulation,
                    ImportDiagnostics& diagnostics)
      : urdfPath_(urdfPath), scale_(scale), articulation_(articulation), diagnostics_(diagnostics) {}

  // Must run before readLink, because visualColor looks names up here. Only materials directly
  // under <robot> are registered; when a name repeats, the last one with four readable numbers
  // wins.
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

  // `body` is the link's index in visiting order, not its document position; everything stored for
  // the link is filed under it.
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

 private:
  void warn(std::string text) { diagnostics_.warnings.push_back(std::move(text)); }

  // The visual's own rgba comes first, then the named material, then the default. An rgba with
  // other than four readable numbers counts as absent, so the name still gets its chance.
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

  // Records a path and a placement without loading the mesh. An unresolved path or a non-mesh
  // shape is skipped with a warning, but a missing filename or an invalid scale throws and ends
  // the import.
  void readVisual(const XMLElement* visual, const std::string& linkName, int body) {
    const XMLElement* geometry = visual->FirstChildElement("geometry");
    const XMLElement* mesh = geometry ? geometry->FirstChildElement("mesh") : nullptr;
    if (mesh == nullptr) {
      warn(fmt::format("link '{}' has a non-mesh visual, which is not yet represented by VisualGeomDesc", linkName));
      return;
    }
    const std::string filename = requiredFilename(mesh, "visual mesh");
    const std::optional<fs::path> resolved = Detail::resolveUrdfMeshPath(filename, urdfPath_);
    if (!resolved) {
      warn(fmt::format("could not resolve visual mesh '{}'", filename));
      return;
    }
    const Eigen::Vector3f meshScale = parseVec3(mesh->Attribute("scale"), Eigen::Vector3f::Ones());
    Detail::validateMeshScale(meshScale, filename);
    const Origin origin = parseOrigin(visual, scale_);

    VisualGeomDesc desc;
    desc.body_name = linkName;
    desc.mesh_file = resolved->string();
    desc.body_index = body;
    desc.pos = origin.position;
    desc.quat = origin.rotation;
    desc.rgba = visualColor(visual);
    // The mesh's own scale and the import scale are combined here and stored, not applied to
    // vertices: 0.001 in the file at import scale 2 gives 0.002 per axis.
    desc.scale = meshScale * scale_;
    articulation_.visual_geoms.push_back(std::move(desc));
  }

  // Makes sure the body has an entry, possibly an empty list, and leaves geometry already there
  // untouched. An empty list thus tells a body whose meshes failed from one without collisions.
  void markFallback(int body) { articulation_.collision_geoms.try_emplace(body); }

  void readCollision(const XMLElement* collision, const std::string& linkName, int body, int& unnamed) {
    const XMLElement* geometry = collision->FirstChildElement("geometry");
    if (geometry == nullptr) return;

    CollisionGeomDesc desc;
    const char* name = collision->Attribute("name");
    // The number is the element's position among the link's collisions that have a geometry, named
    // ones included: after one named collision, an unnamed one on link "arm" becomes
    // "arm_collision_1".
    desc.name = name ? std::string(name) : fmt::format("{}_collision_{}", linkName, unnamed);
    ++unnamed;
    const Origin origin = parseOrigin(collision, scale_);
    desc.pos = origin.position;
    desc.quat = origin.rotation;

    // When a geometry holds several shapes, the order of these tests decides which is taken, not
    // their order in the file.
    if (const XMLElement* sphere = geometry->FirstChildElement("sphere")) {
      desc.type = CollisionGeomDesc::SPHERE;
      float radius = 0.0f;
      queryOptionalFloat(sphere, "radius", radius);
      desc.size.x() = radius * scale_;
    } else if (const XMLElement* cylinder = geometry->FirstChildElement("cylinder")) {
      desc.type = CollisionGeomDesc::CYLINDER;
      float radius = 0.0f, length = 0.0f;
      queryOptionalFloat(cylinder, "radius", radius);
      queryOptionalFloat(cylinder, "length", length);
      desc.size.x() = radius * scale_;
      // Cylinders are stored as radius and half length: radius 0.05 and length 0.4 at scale 1 give
      // x = 0.05, y = 0.2.
      desc.size.y() = 0.5f * length * scale_;
    } else if (const XMLElement* box = geometry->FirstChildElement("box")) {
      desc.type = CollisionGeomDesc::BOX;
      // Boxes are stored as half extents, so "0.2 0.4 0.6" at scale 1 becomes (0.1, 0.2, 0.3). An
      // unreadable size gives zero extents.
      desc.size = parseVec3(box->Attribute("size"), Eigen::Vector3f::Zero()) * (0.5f * scale_);
    } else if (const XMLElement* mesh = geometry->FirstChildElement("mesh")) {
      desc.type = CollisionGeomDesc::CONVEX_MESH;
      if (!readCollisionMesh(mesh, linkName, body, desc)) return;
    } else {
      warn("unsupported URDF collision geometry on link '" + linkName + "'");
      return;
    }
    articulation_.collision_geoms[body].push_back(std::move(desc));
  }

  // Fills the mesh of `desc`; false (with a warning and the fallback mark)
  // when the mesh cannot be resolved or loaded.
  bool readCollisionMesh(const XMLElement* mesh, const std::string& linkName, int body, CollisionGeomDesc& desc) {
    // The filename and scale checks stand outside the try block below, so their exceptions end the
    // import; only a failure while loading turns into a warning and the fallback.
    const std::string filename = requiredFilename(mesh, "collision mesh");
    const std::optional<fs::path> resolved = Detail::resolveUrdfMeshPath(filename, urdfPath_);
    if (!resolved) {
      warn(fmt::format("could not resolve collision mesh '{}'; fallback collision will be used", filename));
      markFallback(body);
      return false;
    }
    desc.mesh_file = resolved->string();
    // The import scale is included before the check, so a product that overflows or vanishes in
    // float is refused too.
    const Eigen::Vector3f s = parseVec3(mesh->Attribute("scale"), Eigen::Vector3f::Ones()) * scale_;
    Detail::validateMeshScale(s, desc.mesh_file);

    // Nine significant digits tell any two different floats apart, so meshes share an entry only
    // when both path and scale agree.
    const std::string key = fmt::format("{}|{:.9g},{:.9g},{:.9g}", desc.mesh_file, s.x(), s.y(), s.z());
    if (const auto it = meshCache_.find(key); it != meshCache_.end()) {
      // Geometries with the same key share one MeshData, so changing it through one of them would
      // change the others.
      desc.mesh_data = it->second;
      return true;
    }
    try {
      auto data = std::make_shared<HX::Scene::MeshData>(Detail::loadCollisionMesh(*resolved));
      const glm::vec3 factor(s.x(), s.y(), s.z());
      // Unlike visuals, collision meshes carry the scale in their vertices. That is why it is part
      // of the cache key and why the mesh is cached only after this loop.
      for (glm::vec3& p : data->positions) p *= factor;
      // The cache copies the pointer before the move below empties `data`. Failed loads are not
      // cached, so each use of a broken file tries again and warns again.
      meshCache_.emplace(key, data);
      desc.mesh_data = std::move(data);
      return true;
    } catch (const std::exception& e) {
      warn(fmt::format("failed to load collision mesh '{}' on link '{}': {}; fallback collision will be used",
                       desc.mesh_file, linkName, e.what()));
      markFallback(body);
      return false;
    }
  }

  const std::string& urdfPath_;
  float scale_;
  ArticulationDesc& articulation_;
  ImportDiagnostics& diagnostics_;
  std::unordered_map<std::string, Eigen::Vector4f> materials_;
  std::unordered_map<std::string, std::shared_ptr<HX::Scene::MeshData>> meshCache_;
};

// ---------------------------------------------------------------------------
// Joints.

JointDesc parseMovableJoint(const JointRecord& joint, float scale) {
  // Expects a type the caller has already accepted: whatever is not "prismatic" is taken as
  // revolute.
  JointDesc desc;
  desc.name = joint.name;
  desc.type = joint.type == "prismatic" ? JointDesc::PRISMATIC : JointDesc::REVOLUTE;

  const XMLElement* axis = joint.element->FirstChildElement("axis");
  Eigen::Vector3f a = parseVec3(axis ? axis->Attribute("xyz") : nullptr, Eigen::Vector3f::UnitX());
  // Rejects axes shorter than about 1e-6, which have no dependable direction to normalize. A
  // missing or unreadable axis has already become X.
  if (a.squaredNorm() < 1e-12f) throw std::runtime_error("URDF joint has a zero axis: " + joint.name);
  // Divided by its largest component first, so that a huge axis whose squared
  // length overflows still comes out as a unit vector.
  desc.axis = (a / a.cwiseAbs().maxCoeff()).normalized();

  const XMLElement* limit = joint.element->FirstChildElement("limit");
  float lower = 0.0f, upper = 0.0f;
  // Both bounds must be present and readable; there is no default range for a movable joint.
  if (limit == nullptr || limit->QueryFloatAttribute("lower", &lower) != tinyxml2::XML_SUCCESS ||
      limit->QueryFloatAttribute("upper", &upper) != tinyxml2::XML_SUCCESS) {
    throw std::runtime_error("URDF movable joint requires limits: " + joint.name);
  }
  // Prismatic limits are lengths and follow the import scale, revolute ones are angles and do not:
  // at 0.001 an upper limit of 250 becomes 0.25, while 1.57 stays 1.57.
  const float limitScale = desc.type == JointDesc::PRISMATIC ? scale : 1.0f;
  desc.lo_limit = lower * limitScale;
  desc.hi_limit = upper * limitScale;
  // Effort, velocity and damping are optional; a missing one leaves JointDesc's own default in
  // place.
  queryOptionalFloat(limit, "effort", desc.effort_limit);
  queryOptionalFloat(limit, "velocity", desc.velocity_limit);
  queryOptionalFloat(joint.element->FirstChildElement("dynamics"), "damping", desc.kd);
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

// Re-expresses the skeleton in rotated axes. Vectors are turned by q; rotations are conjugated,
// which keeps the angle and turns the axis. With q at -90 degrees about X, an offset (0, 0, 0.5)
// becomes (0, 0.5, 0) and a turn about z becomes the same turn about y. The rest of the
// articulation has to be converted by the same q.
void convertCoordinates(const Eigen::Quaternionf& q, SkeletonLists& skeleton, ArticulationDesc& articulation) {
  for (Eigen::Vector3f& t : skeleton.translations) t = q * t;
  for (Eigen::Quaternionf& r : skeleton.rotations) r = normalizedOrSelf(q * r * q.inverse());
  Detail::convertDescriptionItems(q, articulation);
}

}  // namespace

// ---------------------------------------------------------------------------

URDFImportResult URDFLoader::parseIntoData(const std::string& path, float scale, const std::string& order,
                                           HX::Utils::CoordinateSystem target) {
  if (order != "DFS" && order != "BFS") throw std::invalid_argument("URDF traversal order must be DFS or BFS");
  // Written as a negated range so that NaN, which fails every comparison, is refused along with
  // infinity, zero and negatives.
  if (!(scale > 0.0f && scale <= FLT_MAX)) throw std::invalid_argument("URDF scale must be finite and positive");

  // Only regular files go to the XML parser: a directory or a FIFO would make
  // it fail obscurely or block.
  std::error_code ec;
  // Owns the elements that the link and joint records point to, so it has to stay alive until the
  // payload has been read.
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (!fs::is_regular_file(path, ec) || doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    throw std::runtime_error("Failed to load URDF file: " + path);
  }
  const XMLElement* robot = doc.FirstChildElement();
  if (robot == nullptr || std::string_view(robot->Name()) != "robot") {
    throw std::runtime_error("URDF root element must be <robot>");
  }

  URDFImportResult result;
  ArticulationDesc& articulation = result.articulation;
  // Empty when the path is a bare file name.
  articulation.asset_dir = fs::path(path).parent_path().string();

  // Links.
  std::vector<LinkRecord> links;
  std::unordered_map<std::string, size_t> linkPosition;
  for (const XMLElement* e = robot->FirstChildElement("link"); e; e = e->NextSiblingElement("link")) {
    std::string name = requiredAttribute(e, "name", "link");
    // The map copies the name, which leaves the original free to be moved into the record below.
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
  // Lists a parent's joints in document order, which later decides the order in which its children
  // are visited.
  std::unordered_map<std::string, std::vector<size_t>> jointsOfParent;
  for (const XMLElement* e = robot->FirstChildElement("joint"); e; e = e->NextSiblingElement("joint")) {
    JointRecord j;
    j.name = requiredAttribute(e, "name", "joint");
    j.type = requiredAttribute(e, "type", fmt::format("joint '{}'", j.name));
    j.parent = childLinkName(e, "parent", j.name);
    j.child = childLinkName(e, "child", j.name);
    j.origin = parseOrigin(e, scale);
    j.element = e;
    if (!jointNames.insert(j.name).second) throw std::runtime_error("Duplicate URDF joint name: " + j.name);
    if (!linkPosition.contains(j.parent) || !linkPosition.contains(j.child)) {
      throw std::runtime_error(fmt::format("joint '{}' references an unknown parent or child link", j.name));
    }
    // joints.size() is the position this joint gets at the push_back below, so both maps must be
    // filled before it. Refusing a second entry per child gives each link at most one parent.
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
  // No root means that every link is some joint's child, hence a cycle; several mean separate
  // trees.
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
      // Pushed in reverse so that the first child is popped first. If the root has children a and
      // b, and a has child c, DFS visits root, a, c, b and BFS visits root, a, b, c.
      for (auto it = js.rbegin(); it != js.rend(); ++it) pending.push_back(linkPosition.at(joints[*it].child));
    } else {
      for (size_t j : js) pending.push_back(linkPosition.at(joints[j].child));
    }
  }
  // Catches a loop apart from the root: with links A, B, C and joints B to C and C to B, A is the
  // only root and no link has two parents, yet only one of three is reached.
  if (visitOrder.size() != links.size()) throw std::runtime_error("URDF link graph is disconnected or cyclic");

  // Body indices: position in the visiting order.
  std::vector<int> bodyOfLink(links.size(), -1);
  // Inverts the visiting order: {0, 2, 3, 1} gives bodyOfLink {0, 3, 1, 2}. The check above
  // guarantees that no -1 is left.
  for (size_t b = 0; b < visitOrder.size(); ++b) bodyOfLink[visitOrder[b]] = static_cast<int>(b);
  const auto bodyOf = [&](const std::string& linkName) { return bodyOfLink[linkPosition.at(linkName)]; };

  SkeletonLists skeleton;
  const size_t n = links.size();
  skeleton.names.reserve(n);
  for (size_t link : visitOrder) skeleton.names.push_back(links[link].name);
  // These defaults are what the root keeps, since no joint below writes to its slot.
  skeleton.parents.assign(n, -1);
  skeleton.translations.assign(n, Eigen::Vector3f::Zero());
  skeleton.rotations.assign(n, Eigen::Quaternionf::Identity());
  skeleton.jointCounts.assign(n, 0);

  // A joint's origin is the child link's frame in its parent, so it is stored in the child's slot;
  // the order of the joints therefore does not affect the lists.
  for (const JointRecord& joint : joints) {
    const int c = bodyOf(joint.child);
    skeleton.parents[c] = bodyOf(joint.parent);
    skeleton.translations[c] = joint.origin.position;
    skeleton.rotations[c] = joint.origin.rotation;
    // A fixed joint still places its child, which stays a body of its own with a joint count of 0.
    if (joint.type == "fixed") continue;
    if (joint.type != "revolute" && joint.type != "prismatic") {
      throw std::runtime_error(fmt::format("URDF joint '{}' has unsupported type '{}'", joint.name, joint.type));
    }
    articulation.joints[c].push_back(parseMovableJoint(joint, scale));
    skeleton.jointCounts[c] = 1;
  }

  LinkPayloadReader payload(path, scale, articulation, result.diagnostics);
  payload.readNamedMaterials(robot);
  // Runs in document order, so warnings and visuals follow the file while their body indices
  // follow the traversal.
  for (size_t i = 0; i < links.size(); ++i) payload.readLink(links[i], bodyOfLink[i]);

  const Eigen::Quaternionf q = Detail::conversionRotation(target);
  // Comes after the payload because it converts what the articulation holds at this moment;
  // anything added later would stay in the URDF's axes.
  if (!q.isApprox(Eigen::Quaternionf::Identity())) convertCoordinates(q, skeleton, articulation);

  // Empties the skeleton lists by moving them, so this has to be their last use.
  articulation.skeleton_tree = std::make_shared<const HX::Animation::SkeletonTree>(
      std::move(skeleton.names), std::move(skeleton.parents), std::move(skeleton.translations),
      std::move(skeleton.rotations), std::move(skeleton.jointCounts));
  articulation.traversal_order = order;
  return result;
}

// Adds only the printing of warnings to parseIntoData, which itself leaves them in the result for
// its caller.
URDFImportResult URDFLoader::parse(const std::string& path, float scale, const std::string& order,
                                   HX::Utils::CoordinateSystem target) {
  URDFImportResult result = parseIntoData(path, scale, order, target);
  if (!result.diagnostics.warnings.empty()) printImportDiagnostics("URDFLoader", path, result.diagnostics);
  return result;
}

// Drops the diagnostics; by then parse has printed the warnings.
ArticulationDesc URDFLoader::load(const std::string& path, float scale, const std::string& order,
                                  HX::Utils::CoordinateSystem target) {
  return parse(path, scale, order, target).articulation;
}

}  // namespace HX::Asset
