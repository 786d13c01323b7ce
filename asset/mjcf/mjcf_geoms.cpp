#include "asset/mjcf/mjcf_geoms.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "asset/attribute_numbers.h"
#include "asset/mjcf/mjcf_mesh_fit.h"
#include "asset/primitive_visual.h"

namespace HX::Asset::Mjcf {
namespace {

const Eigen::Vector4f kDefaultRgba(0.15f, 0.15f, 0.15f, 1.0f);
// A geom rgba equal to MuJoCo's own default gives way to the geom's material.
const Eigen::Vector4f kMuJoCoDefaultRgba(0.5f, 0.5f, 0.5f, 1.0f);
// The groups MuJoCo's viewer draws unless told otherwise.
constexpr int kLastDrawnGroup = 2;
// An ellipsoid's collision hull: a stretched UV sphere of 12 columns and 5
// rings between the poles, 62 distinct points, within the 64 a GPU convex
// takes.
constexpr int kHullLongitudes = 13;
constexpr int kHullLatitudes = 7;

enum class Shape { PRIMITIVE, ELLIPSOID, MESH, PLANE };

struct GeomKind {
  std::string_view word;
  Shape shape;
  CollisionGeomDesc::Type type;  // of its collision shape (a plane has none)
  FitKind fit;                   // when it names a mesh (primitives and ellipsoids only)
};
constexpr std::array<GeomKind, 7> kGeomKinds = {
    GeomKind{"capsule", Shape::PRIMITIVE, CollisionGeomDesc::CAPSULE, FitKind::CAPSULE},
    {"cylinder", Shape::PRIMITIVE, CollisionGeomDesc::CYLINDER, FitKind::CYLINDER},
    {"sphere", Shape::PRIMITIVE, CollisionGeomDesc::SPHERE, FitKind::SPHERE},
    {"box", Shape::PRIMITIVE, CollisionGeomDesc::BOX, FitKind::BOX},
    {"ellipsoid", Shape::ELLIPSOID, CollisionGeomDesc::CONVEX_MESH, FitKind::ELLIPSOID},
    {"mesh", Shape::MESH, CollisionGeomDesc::CONVEX_MESH, FitKind::BOX},
    {"plane", Shape::PLANE, CollisionGeomDesc::BOX, FitKind::BOX}};

// Whether a shape of these sizes has its extents, areas and volume within
// single precision.
bool withinFloatRange(const Eigen::Vector3f& size) {
  const float largest = size.cwiseAbs().maxCoeff();
  return std::isfinite(largest * largest * largest);
}

// The kind a word names; nullopt for height fields and signed-distance geoms.
std::optional<GeomKind> kindOf(std::string_view word) {
  for (const GeomKind& k : kGeomKinds) {
    if (word == k.word) return k;
  }
  return std::nullopt;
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

// A geom whose contact flags are both 0 (given by the geom or its classes,
// as MJCF applies them; MuJoCo's default is 1) collides with nothing, unless
// a <contact><pair> names it.
bool collidesWithNothing(const ParseState& state, const Attributes& a) {
  const std::optional<int> contype = a.integer("contype");
  const std::optional<int> conaffinity = a.integer("conaffinity");
  if (!contype || !conaffinity || *contype != 0 || *conaffinity != 0) return false;
  const char* name = a.own()->Attribute("name");
  return name == nullptr || !state.pairedGeoms.contains(name);
}

bool inDrawnGroup(const Attributes& a) {
  const int group = a.integer("group").value_or(0);
  return group >= 0 && group <= kLastDrawnGroup;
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

// The visual of a drawn geom in its colour, at the geom's own pos and
// orientation; nullopt for a geom MuJoCo's viewer does not show (a group
// above 2, or a colour that is fully transparent) and for one MuJoCo
// discards (one that collides with nothing, under the compiler's
// discardvisual).
std::optional<VisualGeomDesc> visualOf(ParseState& state, const Attributes& a, const GeomBody& owner) {
  if (!inDrawnGroup(a) || (state.compiler.discardVisual && collidesWithNothing(state, a))) return std::nullopt;
  VisualGeomDesc desc;
  desc.rgba = colourOf(state, a, "geom", owner.name);
  if (desc.rgba.w() <= 0.0f) return std::nullopt;
  desc.body_name = owner.name;
  desc.body_index = owner.index;
  const std::vector<float> pos = a.list("pos");
  desc.pos = (pos.size() >= 3 ? Eigen::Vector3f(pos[0], pos[1], pos[2]) : Eigen::Vector3f::Zero()) * state.scale;
  const std::optional<Orientation> o = orientationOf(a, state.compiler);
  desc.quat = o ? o->quat : Eigen::Quaternionf::Identity();
  return desc;
}

// The mesh of a geom, loaded once per import; null, with a warning ending in
// `consequence`, when it cannot be.
LoadedMesh* loadGeomMesh(ParseState& state, const MeshAssetInfo& asset, const std::string& fullPath,
                         const std::string& geomName, const GeomBody& owner, std::string_view consequence) {
  try {
    return &state.meshCache.load(asset, fullPath);
  } catch (const FileRefusal&) {
    throw;
  } catch (const std::exception& e) {
    state.warn(fmt::format("failed to load mesh '{}' of geom '{}' on body '{}': {}; {}", fullPath, geomName,
                           owner.name, e.what(), consequence));
    return nullptr;
  }
}

// Sizes and frame of a primitive (or ellipsoid) geom that names a mesh, fitted
// to the mesh; false, with a warning, when the mesh gives no fit.
bool fitToNamedMesh(ParseState& state, const Attributes& a, const char* mesh, FitKind kind, const GeomBody& owner,
                    CollisionGeomDesc& desc) {
  // A class's fitscale applies as it is, negative too (MuJoCo then refuses
  // the fitted sizes).
  const XMLElement* giver = a.giver("fitscale");
  const float fitscale = giver ? readScalar(giver, "fitscale").value_or(1.0f) : 1.0f;
  if (!(fitscale > 0.0f)) {
    refuseAttribute(giver, "fitscale",
                    "a number > 0: it scales the sizes fitted to the mesh, which MuJoCo requires to be positive");
  }
  const MeshAssetInfo& asset = state.meshes.at(mesh);  // known: importGeoms refuses unknown meshes
  const std::string fullPath = MeshCache::sourceOf(state.result.articulation.asset_dir, asset);
  const std::string label = desc.name.empty() ? mesh : desc.name;
  LoadedMesh* loaded = loadGeomMesh(state, asset, fullPath, label, owner, "the geom is not imported");
  if (loaded == nullptr) return false;
  const MeshFit fit =
      fitToMesh(kind, *loaded->data, meshMassOf(*loaded, asset.inertia), state.compiler.fitAabb, fitscale);
  if (!fit.problem.empty()) {
    state.warn(fmt::format("geom '{}' on body '{}' cannot be fitted to mesh '{}' ('{}'): {}; the geom is not imported",
                           label, owner.name, mesh, fullPath, fit.problem));
    return false;
  }
  desc.size = fit.size;
  desc.pos += desc.quat * fit.pos;
  desc.quat = normalizedOrSelf(desc.quat * fit.quat);
  return true;
}

// A primitive or ellipsoid geom: a collision shape when it collides, a visual
// carrying its display mesh when it is drawn, and its mass either way.
void addPrimitive(ParseState& state, const Attributes& a, const GeomKind& kind, const GeomBody& owner,
                  MassList* masses) {
  const bool collides = !collidesWithNothing(state, a);
  CollisionGeomDesc desc;
  buildCollisionGeom(a, state.compiler, desc);
  desc.pos *= state.scale;
  desc.size *= state.scale;
  if (desc.has_from_to) {
    desc.from_pos *= state.scale;
    desc.to_pos *= state.scale;
  }
  const auto markFallback = [&] {
    if (collides) state.result.articulation.collision_geoms.try_emplace(owner.index);
  };
  const char* mesh = a.text("mesh");
  if (mesh && !fitToNamedMesh(state, a, mesh, kind.fit, owner, desc)) return markFallback();
  const bool ellipsoid = kind.shape == Shape::ELLIPSOID;
  if (ellipsoid && !(desc.size.minCoeff() > 0.0f)) {
    state.warn(fmt::format("{} has semi-axes ({} {} {}), not three positive sizes; it is not imported",
                           describeElement(a.own()), desc.size.x(), desc.size.y(), desc.size.z()));
    return markFallback();
  }
  // The surface of a fitted shape or an ellipsoid is made here from its
  // sizes, in single precision.
  if ((mesh || ellipsoid) && !withinFloatRange(desc.size)) {
    throw FileRefusal(fmt::format(
        "{} has sizes ({:g} {:g} {:g}){}, beyond single precision for its shape (the cube of the largest exceeds "
        "{:g})",
        describeElement(a.own()), desc.size.x(), desc.size.y(), desc.size.z(),
        mesh ? fmt::format(" fitted to the mesh '{}'", mesh) : "", FLT_MAX));
  }
  if (ellipsoid) {
    desc.mesh_data =
        std::make_shared<HX::Scene::MeshData>(Detail::ellipsoidSurface(desc.size, kHullLongitudes, kHullLatitudes));
  }
  // MuJoCo weighs such a primitive by its surface; it is weighed here as the
  // solid, which is said.
  if (const char* shell = a.text("shellinertia"); masses && shell && std::string_view(shell) == "true") {
    state.warn(fmt::format("{} has shellinertia=\"true\", which MuJoCo weighs by its surface (the density per unit "
                           "area); its mass is that of the solid here",
                           describeElement(a.own())));
  }
  addGeomMass(
      state, a, owner.name,
      [&](float density) { return ellipsoid ? ellipsoidMassData(desc, density) : computeGeomMassData(desc, density); },
      masses);
  if (std::optional<VisualGeomDesc> visual = visualOf(state, a, owner)) {
    if (ellipsoid) {
      state.displayMeshes.setEllipsoid(desc, *visual);
    } else {
      state.displayMeshes.set(desc, *visual);
    }
    state.result.articulation.visual_geoms.push_back(std::move(*visual));
  }
  if (collides) state.result.articulation.collision_geoms[owner.index].push_back(std::move(desc));
}

// A mesh geom: its convex mesh when it collides, a visual of the mesh file
// when it is drawn, and its mass either way. A colliding mesh that cannot be
// loaded is neither.
void addMesh(ParseState& state, const Attributes& a, const GeomBody& owner, MassList* masses) {
  const bool collides = !collidesWithNothing(state, a);
  const char* mesh = a.text("mesh");
  if (mesh == nullptr) {
    if (!collides) return;  // nothing to draw either
    // A mesh kind with no mesh asset to load: a shape without vertices
    // would only fail later, in the physics.
    state.result.articulation.collision_geoms.try_emplace(owner.index);  // the entry marks a fallback when empty
    const char* name = a.own()->Attribute("name");
    state.warn(fmt::format("mesh geom '{}' on body '{}' has no mesh to collide with; fallback collision will be used",
                           name ? name : "", owner.name));
    return;
  }
  const MeshAssetInfo& asset = state.meshes.at(mesh);  // known: importGeoms refuses unknown meshes
  CollisionGeomDesc desc;
  buildCollisionGeom(a, state.compiler, desc);
  desc.pos *= state.scale;
  desc.mesh_file = asset.file;
  if (desc.name.empty()) desc.name = mesh;
  const std::string fullPath = MeshCache::sourceOf(state.result.articulation.asset_dir, asset);
  LoadedMesh* loaded = nullptr;
  if (collides) {
    state.result.articulation.collision_geoms.try_emplace(owner.index);  // the entry marks a fallback when empty
    try {
      loaded = &state.meshCache.load(asset, fullPath);
    } catch (const FileRefusal&) {
      throw;
    } catch (const std::exception& e) {
      state.warn(fmt::format("failed to load collision mesh '{}' on body '{}': {}; fallback collision will be used",
                             fullPath, owner.name, e.what()));
      return;
    }
  }
  // A mesh only drawn is loaded only when its mass is wanted.
  addGeomMass(
      state, a, owner.name,
      [&](float density) -> std::optional<GeomMassData> {
        if (loaded == nullptr) loaded = loadGeomMesh(state, asset, fullPath, desc.name, owner, "the geom adds no mass");
        if (loaded == nullptr) return std::nullopt;
        return meshMassData(state, desc, asset, *loaded, mesh, fullPath, owner.name, density);
      },
      masses);
  if (std::optional<VisualGeomDesc> visual = visualOf(state, a, owner)) {
    // A mesh file is left to the visual's consumer to load. A mesh no file
    // holds as it is (MeshCache::carried) is carried, scaled.
    const bool ownData = loaded ? loaded->ownData : state.meshCache.carried(asset, fullPath);
    if (ownData) {
      if (loaded == nullptr) loaded = loadGeomMesh(state, asset, fullPath, desc.name, owner, "the geom is not drawn");
      if (loaded != nullptr) {
        visual->mesh_data = loaded->data;
        visual->scale = Eigen::Vector3f::Ones();
        state.result.articulation.visual_geoms.push_back(std::move(*visual));
      }
    } else {
      visual->mesh_file = asset.file;
      visual->scale = asset.scale * state.scale;
      state.result.articulation.visual_geoms.push_back(std::move(*visual));
    }
  }
  if (collides) {
    desc.mesh_data = loaded->collision();
    state.result.articulation.collision_geoms[owner.index].push_back(std::move(desc));
  }
}

}  // namespace

std::unordered_set<std::string> readContactPairs(const XMLElement* root, ImportDiagnostics& diagnostics) {
  std::unordered_set<std::string> named;
  std::vector<std::string> shown;  // in document order, once each
  size_t pairs = 0;
  for (const XMLElement* c = root->FirstChildElement("contact"); c; c = c->NextSiblingElement("contact")) {
    for (const XMLElement* p = c->FirstChildElement("pair"); p; p = p->NextSiblingElement("pair")) {
      ++pairs;
      for (const char* attribute : {"geom1", "geom2"}) {
        const char* geom = p->Attribute(attribute);
        if (geom && *geom && named.insert(geom).second) shown.push_back(fmt::format("'{}'", geom));
      }
    }
  }
  if (pairs > 0) {
    diagnostics.warnings.push_back(fmt::format(
        "contact pairs: {} <pair> element{} name{} the geoms {}: each of them collides, with the ground and any other "
        "shape rather than only with its pair (two of the model's own geoms meet only when the articulation's "
        "self-collision is on); the pairs' own friction, condim, margin, gap, solref and solimp are not kept",
        pairs, pairs == 1 ? "" : "s", pairs == 1 ? "s" : "", fmt::join(shown, ", ")));
  }
  return named;
}

std::string geomKindWord(const Attributes& a) {
  const char* type = a.text("type");  // one of MuJoCo's words (refuseUnknownKeywords checked it)
  return type ? type : "sphere";
}

bool buildCollisionGeom(const Attributes& a, const Compiler& compiler, CollisionGeomDesc& desc) {
  const std::optional<GeomKind> kind = kindOf(geomKindWord(a));
  if (!kind || kind->shape == Shape::PLANE) return false;
  desc.type = kind->type;

  if (const char* name = a.own()->Attribute("name")) desc.name = name;
  const std::vector<float> size = a.layeredList("size");
  for (size_t i = 0; i < 3 && i < size.size(); ++i) desc.size[static_cast<int>(i)] = size[i];
  if (const std::vector<float> pos = a.list("pos"); pos.size() >= 3) desc.pos = {pos[0], pos[1], pos[2]};
  if (const std::optional<Orientation> o = orientationOf(a, compiler)) desc.quat = o->quat;
  if (const std::vector<float> ft = a.list("fromto"); ft.size() >= 6) {
    const Eigen::Vector3f from(ft[0], ft[1], ft[2]), to(ft[3], ft[4], ft[5]);
    if (desc.type == CollisionGeomDesc::CAPSULE || desc.type == CollisionGeomDesc::CYLINDER) {
      desc.has_from_to = true;
      desc.from_pos = from;
      desc.to_pos = to;
    } else {
      // A box or an ellipsoid along a segment has both cross-section sizes
      // size[0] and its local z along the segment; the description's
      // segment is for capsules and cylinders only.
      const Eigen::Vector3f d = to - from;
      desc.size = {desc.size.x(), desc.size.x(), 0.5f * d.norm()};
      desc.pos = 0.5f * (from + to);
      if (d.squaredNorm() > 0.0f) desc.quat = Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), d);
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

void importGeoms(ParseState& state, const XMLElement* body, const GeomBody& owner, MassList* masses) {
  for (const XMLElement* g = body->FirstChildElement("geom"); g; g = g->NextSiblingElement("geom")) {
    const Attributes a = state.attributesOf(g, owner.geomClass, GEOM);
    // Its own or its class's, as MuJoCo refuses either.
    for (const char* attribute : {"mass", "density"}) {
      if (const XMLElement* giver = a.giver(attribute)) refuseNegative(giver, attribute, readList(giver, attribute));
    }
    // A geom's mesh, like any attribute, may come from its class. MuJoCo
    // refuses such files: the geom's shape and mass would be lost.
    const char* mesh = a.text("mesh");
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
    if (mesh && !a.list("fromto").empty()) {
      throw FileRefusal(fmt::format("{} gives both the mesh '{}' and a fromto, which MuJoCo refuses (a mesh or a "
                                    "shape fitted to one has its own frame)",
                                    describeElement(g), mesh));
    }
  }
  for (const XMLElement* g = body->FirstChildElement("geom"); g; g = g->NextSiblingElement("geom")) {
    const Attributes a = state.attributesOf(g, owner.geomClass, GEOM);
    const std::optional<GeomKind> kind = kindOf(geomKindWord(a));
    if (!kind) continue;  // height fields and signed-distance geoms have no shape here
    switch (kind->shape) {
      case Shape::PRIMITIVE:
      case Shape::ELLIPSOID:
        addPrimitive(state, a, *kind, owner, masses);
        break;
      case Shape::MESH:
        addMesh(state, a, owner, masses);
        break;
      case Shape::PLANE:
        state.warn(fmt::format("{} is not imported: {}", describeElement(g),
                               owner.moves ? "MuJoCo allows planes only on bodies that do not move"
                                           : "the description has no plane shape"));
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
