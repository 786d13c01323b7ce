#include "asset/mjcf/mjcf_geoms.h"

#include <array>
#include <exception>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "asset/attribute_numbers.h"
#include "asset/primitive_visual.h"

namespace HX::Asset::Mjcf {
namespace {

const Eigen::Vector4f kDefaultRgba(0.15f, 0.15f, 0.15f, 1.0f);
// A geom rgba equal to MuJoCo's own default gives way to the geom's material.
const Eigen::Vector4f kMuJoCoDefaultRgba(0.5f, 0.5f, 0.5f, 1.0f);

struct GeomKind {
  std::string_view word;
  CollisionGeomDesc::Type type;
};
constexpr std::array<GeomKind, 5> kGeomKinds = {GeomKind{"capsule", CollisionGeomDesc::CAPSULE},
                                                {"cylinder", CollisionGeomDesc::CYLINDER},
                                                {"sphere", CollisionGeomDesc::SPHERE},
                                                {"box", CollisionGeomDesc::BOX},
                                                {"mesh", CollisionGeomDesc::CONVEX_MESH}};

enum class GeomRoute { PRIMITIVE, MESH_COLLISION, VISUAL, VISUAL_PRIMITIVE };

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

// A geom whose contact flags are both 0 (given by the geom or its classes,
// as MJCF applies them) collides with nothing.
bool collidesWithNothing(const Attributes& a) {
  const std::optional<int> contype = a.integer("contype");
  const std::optional<int> conaffinity = a.integer("conaffinity");
  return contype && conaffinity && *contype == 0 && *conaffinity == 0;
}

// Visual mesh: class "visual", or colliding with nothing.
bool isVisual(const Attributes& a, const std::string& className) {
  return className == "visual" || collidesWithNothing(a);
}

// A geom that collides with nothing is only drawn, whatever its kind.
GeomRoute routeOf(bool hasMesh, const std::string& className, bool noContacts, bool ownTypeMesh, bool meshShown) {
  if (noContacts) return hasMesh ? GeomRoute::VISUAL : GeomRoute::VISUAL_PRIMITIVE;
  if (!hasMesh) return GeomRoute::PRIMITIVE;
  if (className == "collision") return GeomRoute::MESH_COLLISION;
  if (className == "visual" || (ownTypeMesh && !meshShown)) return GeomRoute::VISUAL;
  return GeomRoute::MESH_COLLISION;
}

// A geom's or site's colour as MuJoCo draws it: its rgba (its own or its
// class's) unless that is MuJoCo's internal default and a material is
// given, then the material's, else the description's default grey.
Eigen::Vector4f colourOf(ParseState& state, const Attributes& a, std::string_view kind, const std::string& bodyName) {
  const std::vector<float> given = a.list("rgba");
  const std::optional<Eigen::Vector4f> rgba =
      given.size() >= 4 ? std::optional(Eigen::Vector4f(given[0], given[1], given[2], given[3])) : std::nullopt;
  const char* material = a.text("material");
  if (Detail::isBlankText(material) || (rgba && *rgba != kMuJoCoDefaultRgba)) return rgba.value_or(kDefaultRgba);
  if (const auto it = state.materials.find(material); it != state.materials.end()) return it->second;
  const char* name = a.own()->Attribute("name");
  state.warn(
      fmt::format("{} '{}' on body '{}' names the material '{}', which the file does not define; it is drawn "
                  "in its own or the default colour",
                  kind, name ? name : "", bodyName, material));
  return rgba.value_or(kDefaultRgba);
}

// A visual of the geom at its own pos and orientation, in its colour.
VisualGeomDesc visualOf(ParseState& state, const Attributes& a, int bodyIndex, const std::string& bodyName) {
  VisualGeomDesc desc;
  desc.body_name = bodyName;
  desc.body_index = bodyIndex;
  const std::vector<float> pos = a.list("pos");
  desc.pos = (pos.size() >= 3 ? Eigen::Vector3f(pos[0], pos[1], pos[2]) : Eigen::Vector3f::Zero()) * state.scale;
  const std::optional<Orientation> o = orientationOf(a, state.compiler);
  desc.quat = o ? o->quat : Eigen::Quaternionf::Identity();
  desc.rgba = colourOf(state, a, "geom", bodyName);
  return desc;
}

// A mesh file is left to the visual's consumer to load; an inline mesh,
// which has no file, is carried, scaled, as the collision shapes carry it.
void addVisual(ParseState& state, const Attributes& a, const char* mesh, int bodyIndex, const std::string& bodyName) {
  const auto asset = state.meshes.find(mesh);
  if (asset == state.meshes.end()) return;
  VisualGeomDesc desc = visualOf(state, a, bodyIndex, bodyName);
  if (asset->second.inlineMesh) {
    const std::string source = MeshCache::sourceOf(state.result.articulation.asset_dir, asset->second);
    try {
      desc.mesh_data = state.meshCache.load(asset->second, source).data;
    } catch (const std::exception& e) {
      state.warn(fmt::format("mesh '{}' ({}) of a geom on body '{}' cannot be shown: {}", mesh, source, bodyName,
                             e.what()));
      return;
    }
    desc.scale = Eigen::Vector3f::Ones();
  } else {
    desc.mesh_file = asset->second.file;
    desc.scale = asset->second.scale * state.scale;
  }
  state.result.articulation.visual_geoms.push_back(std::move(desc));
}

// A primitive geom: a collision shape, or with `visualOnly` a visual that
// carries its display mesh (no mesh file). Either way it weighs the same.
void addPrimitive(ParseState& state, const Attributes& a, int bodyIndex, const std::string& bodyName, MassList* masses,
                  bool visualOnly) {
  CollisionGeomDesc desc;
  if (!buildCollisionGeom(a, state.compiler, desc)) {
    if (geomKindWord(a) == "ellipsoid") addEllipsoidMass(state, a, masses);
    return;
  }
  if (desc.type == CollisionGeomDesc::CONVEX_MESH) {
    if (visualOnly) return;  // no mesh to show either
    // A mesh kind with no mesh asset to load: a shape without vertices
    // would only fail later, in the physics.
    state.result.articulation.collision_geoms.try_emplace(bodyIndex);  // the entry marks a fallback when empty
    state.warn(fmt::format("mesh geom '{}' on body '{}' has no mesh to collide with; fallback collision will be used",
                           desc.name, bodyName));
    return;
  }
  desc.pos *= state.scale;
  desc.size *= state.scale;
  if (desc.has_from_to) {
    desc.from_pos *= state.scale;
    desc.to_pos *= state.scale;
  }
  addGeomMass(
      state, a, [&](float density) { return computeGeomMassData(desc, density); }, masses);
  if (visualOnly) {
    VisualGeomDesc visual = visualOf(state, a, bodyIndex, bodyName);
    Detail::setPrimitiveDisplayMesh(desc, visual);
    state.result.articulation.visual_geoms.push_back(std::move(visual));
    return;
  }
  state.result.articulation.collision_geoms[bodyIndex].push_back(std::move(desc));
}

void addMeshCollision(ParseState& state, const Attributes& a, const char* mesh, int bodyIndex,
                      const std::string& bodyName, MassList* masses) {
  auto& shapes = state.result.articulation.collision_geoms[bodyIndex];  // the entry marks a fallback when empty
  const auto asset = state.meshes.find(mesh);                           // known: importGeoms refuses unknown meshes
  CollisionGeomDesc desc;
  if (!buildCollisionGeom(a, state.compiler, desc)) return;
  desc.pos *= state.scale;
  desc.mesh_file = asset->second.file;
  const std::string fullPath = MeshCache::sourceOf(state.result.articulation.asset_dir, asset->second);
  LoadedMesh* loaded = nullptr;
  try {
    loaded = &state.meshCache.load(asset->second, fullPath);
  } catch (const std::exception& e) {
    state.warn(fmt::format("failed to load collision mesh '{}' on body '{}': {}; fallback collision will be used",
                           fullPath, bodyName, e.what()));
    return;
  }
  desc.mesh_data = loaded->data;
  if (desc.name.empty()) desc.name = mesh;
  if (desc.type == CollisionGeomDesc::CONVEX_MESH) {
    addGeomMass(
        state, a,
        [&](float density) {
          return meshMassData(state, desc, asset->second, *loaded, mesh, fullPath, bodyName, density);
        },
        masses);
  }
  shapes.push_back(std::move(desc));
}

}  // namespace

std::string geomKindWord(const Attributes& a) {
  const char* type = a.text("type");
  if (type && *type) return type;
  return a.own()->Attribute("mesh") ? "mesh" : "sphere";
}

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

void importGeoms(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                 const std::string& bodyClass, MassList* masses) {
  // A geom's mesh, like any attribute, may come from its class.
  std::unordered_set<std::string> visualMeshes;
  for (const XMLElement* g = body->FirstChildElement("geom"); g; g = g->NextSiblingElement("geom")) {
    for (const char* attribute : {"mass", "density"}) refuseNegative(g, attribute, readList(g, attribute));
    const Attributes a = state.attributesOf(g, bodyClass, GEOM);
    const char* mesh = a.text("mesh");
    // MuJoCo refuses such a file: the geom's shape and mass would be lost.
    if (mesh) {
      const auto asset = state.meshes.find(mesh);
      if (asset == state.meshes.end()) {
        throw FileRefusal(fmt::format("{} names the mesh '{}', which the file does not define (unknown mesh)",
                                      describeElement(g), mesh));
      }
      if (!asset->second.unusable.empty()) {
        throw FileRefusal(
            fmt::format("{} names the mesh '{}', which {}", describeElement(g), mesh, asset->second.unusable));
      }
    }
    if (mesh && isVisual(a, ParseState::classNameOf(g, bodyClass))) visualMeshes.insert(mesh);
  }
  for (const XMLElement* g = body->FirstChildElement("geom"); g; g = g->NextSiblingElement("geom")) {
    const Attributes a = state.attributesOf(g, bodyClass, GEOM);
    const std::string className = ParseState::classNameOf(g, bodyClass);
    const char* mesh = a.text("mesh");
    const char* ownType = g->Attribute("type");
    const bool ownTypeMesh = ownType && std::string_view(ownType) == "mesh";
    const GeomRoute route = routeOf(mesh != nullptr, className, collidesWithNothing(a), ownTypeMesh,
                                    mesh && visualMeshes.contains(mesh));
    switch (route) {
      case GeomRoute::VISUAL:
        addVisual(state, a, mesh, bodyIndex, bodyName);
        addVisualMeshMass(state, a, mesh, bodyName, masses);
        break;
      case GeomRoute::PRIMITIVE:
      case GeomRoute::VISUAL_PRIMITIVE:
        addPrimitive(state, a, bodyIndex, bodyName, masses, route == GeomRoute::VISUAL_PRIMITIVE);
        break;
      case GeomRoute::MESH_COLLISION:
        addMeshCollision(state, a, mesh, bodyIndex, bodyName, masses);
        break;
    }
  }
}

void importSites(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                 const std::string& bodyClass) {
  for (const XMLElement* s = body->FirstChildElement("site"); s; s = s->NextSiblingElement("site")) {
    SiteDesc desc;
    const Attributes a = state.attributesOf(s, bodyClass, SITE);
    if (!parseSite(a, state.compiler, desc)) continue;
    desc.rgba = colourOf(state, a, "site", bodyName);
    desc.body_index = bodyIndex;
    desc.pos *= state.scale;
    desc.size *= state.scale;
    std::string name = desc.name;
    state.result.articulation.sites.insert_or_assign(std::move(name), std::move(desc));
  }
}

}  // namespace HX::Asset::Mjcf
