// The asset submodule: mesh and terrain loaders, robot description loaders
// with their import results, the BVH loader, and the read-only description
// records the importers return.
#include <cstring>
#include <optional>

#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "animation/articulation_motion.h"
#include "asset/articulation_desc.h"
#include "bridge/articulation_visual_bridge.h"
#include "asset/bvh_loader.h"
#include "asset/heightmap_loader.h"
#include "asset/obj/obj_loader.h"
#include "asset/stl/stl_loader.h"
#include "asset/mjcf/mjcf_loader.h"
#include "asset/urdf/urdf_loader.h"
#include "asset/usd_loader.h"
#include "foundation/base_utils.h"
#include "foundation/glm_utils.h"
#include "python/animation_arrays.h"
#include "python/bind_asset_units.h"
#include "python/bind_units.h"

namespace HX::Python {

namespace {

using namespace HX::Asset;

// The Python type a map's value becomes: a list of the element's class for a
// vector, the class itself otherwise (for typed dict annotations).
template <typename Value>
struct PythonValue {
  using type = Value;
};
// Partial specialization chosen for vector values: a map holding std::vector<JointDesc> is
// annotated with list[JointDesc], while a map holding a bare record falls through to the primary
// template and is annotated with the record's own class. It shapes the annotation and converts no
// data.
template <typename Element>
struct PythonValue<std::vector<Element>> {
  using type = py::typing::List<Element>;
};

// Read-only properties returning a Vec3 / Vec4 / Quat copy of an Eigen member.
template <typename Class, typename Field>
void vectorProperty(py::class_<Class>& cls, const char* name, Field Class::*field, const char* doc) {
  // The member pointer is captured by value because the getter outlives this call. toGlm picks its
  // result type from the Eigen member's type, and since the result is a copy, changing a component
  // of it in Python leaves the description as it was.
  cls.def_property_readonly(name, [field](const Class& c) { return toGlm(c.*field); }, doc);
}

// The properties of a robot import result; added by bind_articulation_desc
// once ArticulationDesc is registered, so both appear in their order.
template <typename Result>
void bindImportResultProperties(py::module_& asset, const char* name, bool documented = true) {
  // The class is looked up by name, so it must already be registered on the submodule. The cast
  // checks that the attribute is a type, not that it wraps Result, so name and template argument
  // have to be kept in step by the caller. Both properties refer into the result and keep it
  // alive, and a null doc leaves the property without a docstring.
  asset.attr(name).cast<py::class_<Result>>()
      .def_property_readonly("articulation", [](Result& r) -> ArticulationDesc& { return r.articulation; },
                             py::return_value_policy::reference_internal,
                             documented ? "Imported articulation description." : nullptr)
      .def_property_readonly("diagnostics", [](Result& r) -> ImportDiagnostics& { return r.diagnostics; },
                             py::return_value_policy::reference_internal, documented ? "Importer diagnostics." : nullptr);
}

// parse and load of a robot loader (URDF, MJCF). The convention name is
// resolved before the file is opened.
template <typename Loader>
void bindRobotLoader(py::module_& asset, const char* name, const char* doc, const char* pathArg,
                     const char* parseDoc) {
  // pathArg becomes the Python keyword, so MJCF callers write mjcf_path= and URDF callers
  // urdf_path=. pybind11 composes the signature text when a function is defined, so the result
  // class that parse returns has to be registered before this runs or the text would show a raw
  // C++ name.
  py::class_<Loader>(asset, name, doc).def_static(
      "parse",
      [](const std::string& path, float scale, const std::string& order, const std::string& target) {
        const auto system = Utils::coordinateSystemFromString(target);
        return Loader::parse(path, scale, order, system);
      },
      py::arg(pathArg), py::arg("scale") = 1.0f, py::arg("order") = "DFS",
      py::arg("target_coordinate_system") = "z_up_x_forward", parseDoc);
  // load returns ArticulationDesc: added by bind_articulation_desc.
}

// Second half of bindRobotLoader: it reopens the loader class by name and adds load, so it needs
// both that earlier call and a registered ArticulationDesc. The argument defaults repeat those of
// parse; change them together, or the two calls would read the same file differently when
// arguments are omitted.
template <typename Loader>
void bindRobotLoaderLoad(py::module_& asset, const char* name, const char* pathArg, const char* loadDoc) {
  asset.attr(name).cast<py::class_<Loader>>().def_static(
      "load",
      [](const std::string& path, float scale, const std::string& order, const std::string& target) {
        const auto system = Utils::coordinateSystemFromString(target);
        // ArticulationDesc is registered with a shared_ptr holder, so the loaded description is
        // put straight into one, and Python then shares ownership of it.
        return std::make_shared<ArticulationDesc>(Loader::load(path, scale, order, system));
      },
      py::arg(pathArg), py::arg("scale") = 1.0f, py::arg("order") = "DFS",
      py::arg("target_coordinate_system") = "z_up_x_forward", loadDoc);
}

// Takes the mesh by value and moves it into shared ownership, so a loader's temporary result can
// pass through without duplicating its arrays. The mesh loaders below that return a bare mesh go
// through here.
std::shared_ptr<Scene::MeshData> sharedMesh(Scene::MeshData mesh) {
  return std::make_shared<Scene::MeshData>(std::move(mesh));
}

void bindObjRecords(py::module_& asset) {
  using Material = ObjMaterialInfo;
  // Builds a getter for one of the four-float colours. The array is copied into a vector, which
  // pybind11/stl.h turns into a plain list: {0.5, 0.25, 1, 1} arrives as [0.5, 0.25, 1.0, 1.0].
  // Editing that list does not reach the material. The member pointer is captured by value because
  // the getter outlives the lambda that made it.
  const auto colour = [](std::array<float, 4> Material::*field) {
    return [field](const Material& m) { return std::vector<float>((m.*field).begin(), (m.*field).end()); };
  };
  py::class_<Material>(asset, "ObjMaterialInfo", "Material metadata imported from an OBJ/MTL pair.")
      .def_readonly("name", &Material::name)
      .def_property_readonly("ambient_color", colour(&Material::ambient_color))
      .def_property_readonly("diffuse_color", colour(&Material::diffuse_color))
      .def_property_readonly("specular_color", colour(&Material::specular_color))
      .def_readonly("shininess", &Material::shininess)
      .def_readonly("diffuse_texture_path", &Material::diffuse_texture_path)
      .def_readonly("specular_texture_path", &Material::specular_texture_path)
      .def_readonly("alpha_texture_path", &Material::alpha_texture_path)
      .def_readonly("normal_texture_path", &Material::normal_texture_path)
      .def_readonly("has_diffuse_texture", &Material::has_diffuse_texture)
      .def_readonly("has_specular_texture", &Material::has_specular_texture)
      .def_readonly("has_alpha_texture", &Material::has_alpha_texture)
      .def_readonly("has_normal_texture", &Material::has_normal_texture);
  // Reading mesh_data allocates a full copy of the subset's mesh each time, so two reads give two
  // separate objects and edits to one are not seen through the subset. Code that needs the mesh
  // repeatedly should keep the first result.
  py::class_<ObjMeshSubsetInfo>(asset, "ObjMeshSubsetInfo", "OBJ submesh containing faces that share one material.")
      .def_readonly("name", &ObjMeshSubsetInfo::name)
      .def_readonly("material_index", &ObjMeshSubsetInfo::material_index)
      .def_property_readonly(
          "mesh_data", [](const ObjMeshSubsetInfo& s) { return std::make_shared<Scene::MeshData>(s.mesh_data); },
          "Static mesh payload for this material subset.");
  // mesh_data is copied on each read, as it is for a subset. The materials and subsets getters
  // take the Python object instead of a C++ reference because referenceList needs the owner as
  // well as the member. The two counts read the vector sizes directly, which avoids building a
  // list just to measure it.
  py::class_<ObjMeshInfo>(asset, "ObjMeshInfo", "OBJ mesh payload plus material metadata imported from MTL.")
      .def_property_readonly(
          "mesh_data", [](const ObjMeshInfo& o) { return std::make_shared<Scene::MeshData>(o.mesh_data); },
          "Static mesh payload.")
      .def_property_readonly("materials", [](py::object self) { return referenceList(self, &ObjMeshInfo::materials); })
      .def_property_readonly("subsets", [](py::object self) { return referenceList(self, &ObjMeshInfo::subsets); })
      .def_readonly("primary_material_index", &ObjMeshInfo::primary_material_index)
      .def_property_readonly("material_count", [](const ObjMeshInfo& o) { return o.materials.size(); })
      .def_property_readonly("subset_count", [](const ObjMeshInfo& o) { return o.subsets.size(); });
}

void bindMeshLoaders(py::module_& asset) {
  // The record classes come first so that the signature of load_obj_with_materials can name
  // ObjMeshInfo.
  bindObjRecords(asset);
  asset.def(
      "load_obj", [](const std::string& path) { return sharedMesh(loadObj(path)); }, py::arg("path"),
      "Load an OBJ file and return scene.MeshData. MTL is parsed internally; use load_obj_with_materials() when "
      "material metadata is needed.");
  asset.def("load_obj_with_materials", [](const std::string& path) { return loadObjWithMaterials(path); },
            py::arg("path"), "Load an OBJ file and return mesh data plus MTL material metadata.");
  asset.def(
      "load_stl", [](const std::string& path) { return sharedMesh(loadStl(path)); }, py::arg("path"),
      "Load an STL file and return scene.MeshData.");
  // pybind11 converts the UpAxis::Y default to a Python object while this definition runs, so the
  // UpAxis enum has to be registered earlier or importing the module fails. The third argument of
  // arg_v is just the text shown for the default in the signature. The same holds for
  // height_field_to_mesh.
  asset.def(
      "load_heightmap_terrain",
      [](const std::string& path, UpAxis upAxis, float horizontalScale, float heightScale, float heightOffset,
         int stride) {
        // Each Python argument overwrites its field, so the defaults that count for Python callers
        // are the ones in the argument list below, not those of the struct. A field added to the
        // options later keeps its struct default until it is also passed through here.
        HeightmapTerrainOptions options;
        options.up_axis = upAxis;
        options.horizontal_scale = horizontalScale;
        options.height_scale = heightScale;
        options.height_offset = heightOffset;
        options.sample_stride = stride;
        return sharedMesh(HeightmapLoader::loadHeightMapTerrain(path, options));
      },
      py::arg("path"), py::arg_v("up_axis", UpAxis::Y, "UpAxis.Y"), py::arg("horizontal_scale") = 1.0f,
      py::arg("height_scale") = 64.0f, py::arg("height_offset") = -16.0f, py::arg("sample_stride") = 1,
      "Load a grayscale/RGB heightmap image and build a terrain MeshData.");
  asset.def(
      "height_field_to_mesh",
      [](const FloatArray& heights, UpAxis upAxis, float horizontalScale, bool center) {
        // The rank is tested first because shape(1) is out of range for a one-dimensional array
        // and would raise an index error in place of this message. An array of shape (4,) stops
        // here, while (1, 5) passes and is refused by the next test.
        if (heights.ndim() != 2) throw py::value_error("height_field_to_mesh expected shape [rows, cols]");
        // Two samples in each direction are the least that enclose one grid cell, so (2, 2) is the
        // smallest field accepted. Empty arrays such as (0, 8) are turned away here too, before
        // their data pointer is used.
        if (heights.shape(0) < 2 || heights.shape(1) < 2)
          throw py::value_error("height_field_to_mesh requires at least a 2x2 height field");
        HeightFieldMeshOptions options;
        options.up_axis = upAxis;
        options.horizontal_scale = horizontalScale;
        options.center = center;
        // Rows go first and columns second. Only the bare pointer and these two counts are passed
        // on, without strides, so the layout of the samples rests on what FloatArray guarantees.
        return sharedMesh(heightFieldToMesh(heights.data(), static_cast<int>(heights.shape(0)),
                                            static_cast<int>(heights.shape(1)), options));
      },
      py::arg("heights"), py::arg_v("up_axis", UpAxis::Y, "UpAxis.Y"), py::arg("horizontal_scale") = 1.0f,
      py::arg("center") = true, "Convert a 2D float height field array [rows, cols] into scene.MeshData.");
}

void bindBVH(py::module_& asset) {
  // motion and diagnostics are references into the result: a script may drop the result and keep
  // the motion, and the whole result then stays in memory. ImportDiagnostics must be registered
  // before this for the property's signature to name it.
  py::class_<BVHImportResult>(asset, "BVHImportResult", "Parsed BVH skeleton motion plus diagnostics.")
      .def_property_readonly(
          "motion", [](BVHImportResult& r) -> Animation::SkeletonMotion& { return r.motion; },
          py::return_value_policy::reference_internal, "Imported skeleton motion.")
      .def_property_readonly("diagnostics", [](BVHImportResult& r) -> ImportDiagnostics& { return r.diagnostics; },
                             py::return_value_policy::reference_internal, "Importer diagnostics.")
      .def_readonly("frame_count", &BVHImportResult::frame_count, "Number of motion frames.")
      .def_readonly("frame_time", &BVHImportResult::frame_time, "Seconds per source frame.")
      .def_readonly("frame_rate", &BVHImportResult::frame_rate, "Source frame rate in Hz.");
  py::class_<BVHLoader>(asset, "BVHLoader", "Loader for BVH skeleton and motion files.")
      .def_static(
          "load_skeleton",
          [](const std::string& path, float scale, bool armature) {
            // The skeleton comes back without a result record, so this call hands no diagnostics
            // to the caller; parse is the one that returns them. The tree is placed in a
            // shared_ptr of its own, independent of the loader.
            return std::make_shared<Animation::SkeletonTree>(BVHLoader::loadSkeleton(path, scale, armature));
          },
          py::arg("bvh_path"), py::arg("scale") = 1.0f, py::arg("has_armature_joint") = false,
          "Load only the skeleton hierarchy from a BVH file.")
      .def_static("load_motion", &BVHLoader::loadMotion, py::arg("bvh_path"), py::arg("scale") = 1.0f,
                  py::arg("has_armature_joint") = false, "Load skeleton motion from a BVH file.")
      .def_static("parse", &BVHLoader::parse, py::arg("bvh_path"), py::arg("scale") = 1.0f,
                  py::arg("has_armature_joint") = false, "Parse BVH and return motion plus diagnostics.");
}

// USDMeshInfo is shared so that mesh_data aliases the embedded mesh.
void bindUSD(py::module_& asset) {
  using Info = USDMeshInfo;
  // The shared_ptr returned by mesh_data points at the embedded mesh but counts references on the
  // whole USDMeshInfo. The mesh therefore stays valid after a script drops the info object, and
  // repeated reads reach the same data, unlike the OBJ records, which copy. This relies on the
  // class keeping its shared_ptr holder.
  py::class_<Info, std::shared_ptr<Info>>(asset, "USDMeshInfo", "Mesh payload imported from a USD scene.")
      .def_readonly("prim_path", &Info::prim_path, "USD prim path.")
      .def_readonly("name", &Info::name, "Mesh name.")
      .def_readonly("material_path", &Info::material_path, "USD material path if found.")
      .def_readonly("diffuse_texture_path", &Info::diffuse_texture_path,
                    "Diffuse texture file, anchored to the USD layer that names it: as resolved, or where it was "
                    "looked for when missing (warned about); tile 1001 of a UDIM set of that tile alone.")
      .def_readonly("normal_texture_path", &Info::normal_texture_path,
                    "Normal texture file, anchored to the USD layer that names it: as resolved, or where it was "
                    "looked for when missing (warned about); tile 1001 of a UDIM set of that tile alone.")
      .def_property_readonly("mesh_data",
                             [](const std::shared_ptr<Info>& i) { return std::shared_ptr<Scene::MeshData>(i, &i->mesh_data); })
      .def_property_readonly("vertex_count", [](const Info& i) { return i.mesh_data.positions.size(); })
      .def_property_readonly("index_count", [](const Info& i) { return i.mesh_data.indices.size(); });
  py::class_<USDImportResult>(asset, "USDImportResult", "Parsed USD meshes plus diagnostics.")
      .def_property_readonly(
          "meshes",
          [](const USDImportResult& r) {
            // Each read builds a new list with a copy of every mesh record, arrays included:
            // reading meshes twice on a result with three meshes makes six copies. Changes made
            // through one list do not show in the next, so keep the list when working on it.
            py::list result;
            for (const Info& i : r.meshes) result.append(std::make_shared<Info>(i));
            return result;
          },
          "Meshes imported from the USD scene.")
      .def_property_readonly("diagnostics", [](USDImportResult& r) -> ImportDiagnostics& { return r.diagnostics; },
                             py::return_value_policy::reference_internal, "Importer diagnostics.");
  // Registered without members for now. Its articulation property needs ArticulationDesc, so
  // bindImportResultProperties fills the class in during the later stage.
  py::class_<USDArticulationImportResult>(asset, "USDArticulationImportResult");
  py::class_<USDLoader>(asset, "USDLoader", "Loader for USD scenes and articulations.");
  // parse_articulation and load_articulation name ArticulationDesc: added by
  // bind_articulation_desc, ahead of parse and load_meshes.
}

constexpr const char* kUsdArticulationDoc =
    "Import one free-base UsdPhysics articulation (rooted at prim_path, the default prim when empty) from a Z-up "
    "stage in metres and kilograms; limits come in radians, angular gains per radian. Raises RuntimeError for other "
    "stages, for a joint to the world (a fixed base) and for numbers the engine's floats cannot hold, naming the "
    "prim, attribute and value.";

// Completes the empty USDLoader class that bindUSD registered. It has to run after
// ArticulationDesc is registered, because load_articulation returns one.
void bindUSDLoader(py::module_& asset) {
  using Info = USDMeshInfo;
  asset.attr("USDLoader").cast<py::class_<USDLoader>>()
      .def_static("parse_articulation", &USDLoader::parseArticulation, py::arg("usd_path"), py::arg("prim_path") = "",
                  py::arg("order") = "DFS", kUsdArticulationDoc)
      .def_static(
          "load_articulation",
          [](const std::string& path, const std::string& primPath, const std::string& order) {
            USDArticulationImportResult result = USDLoader::parseArticulation(path, primPath, order);
            // The warnings are printed here because the caller receives just the description; the
            // diagnostics are destroyed with the local result when the lambda returns.
            printImportDiagnostics("USDLoader", path, result.diagnostics);
            // The articulation is moved out, which is fine because the result is not read again.
            // Anything else needed from it has to be taken before this line.
            return std::make_shared<ArticulationDesc>(std::move(result.articulation));
          },
          py::arg("usd_path"), py::arg("prim_path") = "", py::arg("order") = "DFS",
          "As parse_articulation, printing the warnings and returning the description.")
      .def_static("parse", &USDLoader::parse, py::arg("usd_path"), py::arg("scale") = 1.0f,
                  "Parse USD and return meshes plus diagnostics.")
      .def_static(
          "load_meshes",
          [](const std::string& path, float scale) {
            py::list result;
            // The loader's list is discarded after the loop, so each record is moved into its
            // shared_ptr. The meshes property has to copy instead, since its result object stays
            // in use.
            for (Info& i : USDLoader::loadMeshes(path, scale)) result.append(std::make_shared<Info>(std::move(i)));
            return result;
          },
          py::arg("usd_path"), py::arg("scale") = 1.0f, "Load mesh payloads from a USD file.");
}

}  // namespace

// First of two stages. It creates the submodule and the classes that bind_articulation_desc later
// looks up by name, so it must run before that function, and after bind_app_enums because of the
// UpAxis defaults.
void bind_asset(py::module_& m) {
  py::module_ asset = m.def_submodule("asset", "Asset importers and loader result types.");
  bindMeshLoaders(asset);
  // Placed ahead of the BVH and USD bindings, whose diagnostics properties name this type in their
  // signatures.
  py::class_<ImportDiagnostics>(asset, "ImportDiagnostics", "Warnings collected while importing an asset.")
      .def_readonly("warnings", &ImportDiagnostics::warnings, "Human-readable importer warnings.");
  // The result class precedes its loader so that the signature of parse can name it; the URDF pair
  // below keeps the same order. The class has no properties until the second stage adds them.
  py::class_<MJCFImportResult>(asset, "MJCFImportResult", "Parsed MJCF articulation plus diagnostics.");
  bindRobotLoader<MJCFLoader>(asset, "MJCFLoader", "Loader for MJCF/XML articulation descriptions.", "mjcf_path",
                              "Parse MJCF and return an articulation description with diagnostics.");
  py::class_<URDFImportResult>(asset, "URDFImportResult", "Parsed URDF articulation plus diagnostics.");
  bindRobotLoader<URDFLoader>(asset, "URDFLoader", "Loader for URDF articulation descriptions.", "urdf_path",
                              "Parse URDF and return an articulation description with diagnostics.");
  bindBVH(asset);
  bindFBX(asset);
  bindUSD(asset);
}

// Second stage, run once the asset submodule exists and the animation submodule holds
// ArticulationVisualAsset and ArticulationCoordinateLayout, since it extends classes of both. A
// missing name raises an attribute error during import. Within it, enums come before the records
// that use them, records before ArticulationDesc, and ArticulationDesc before the functions that
// name it.
void bind_articulation_desc(py::module_& m) {
  py::module_ asset = m.attr("asset").cast<py::module_>();
  py::enum_<SiteDesc::Type>(asset, "SiteDescType", "MJCF site geometry description type.")
      .value("SPHERE", SiteDesc::SPHERE)
      .value("CAPSULE", SiteDesc::CAPSULE)
      .value("BOX", SiteDesc::BOX);
  py::enum_<CollisionGeomDesc::Type>(asset, "CollisionGeomDescType",
                                     "Collision geometry description type imported from character assets.")
      .value("CAPSULE", CollisionGeomDesc::CAPSULE)
      .value("CYLINDER", CollisionGeomDesc::CYLINDER)
      .value("SPHERE", CollisionGeomDesc::SPHERE)
      .value("BOX", CollisionGeomDesc::BOX)
      .value("CONVEX_MESH", CollisionGeomDesc::CONVEX_MESH);

  // Kept in a named variable, as are the records below, because vectorProperty is a free function
  // that takes the class object and cannot be part of a def chain.
  py::class_<JointDesc> joint(asset, "JointDesc", "Joint description imported from robot/character assets.");
  // Scripts should test limited before computing with the limits: for an unlimited joint, hi_limit
  // minus lo_limit is about 6.8e38, which overflows a 32-bit float to infinity.
  joint.def_readonly("name", &JointDesc::name, "Joint name.")
      .def_readonly("lo_limit", &JointDesc::lo_limit, "Lower joint limit.")
      .def_readonly("hi_limit", &JointDesc::hi_limit, "Upper joint limit.")
      .def_readonly("armature", &JointDesc::armature, "Joint-space armature.")
      .def_readonly("kp", &JointDesc::kp, "Joint stiffness.")
      .def_readonly("kd", &JointDesc::kd, "Joint damping.")
      .def_readonly("effort_limit", &JointDesc::effort_limit, "Maximum absolute joint effort.")
      .def_readonly("velocity_limit", &JointDesc::velocity_limit, "Maximum absolute joint velocity.")
      .def_property_readonly("limited", &JointDesc::limited,
                             "Whether the joint's motion is limited; an unlimited joint (an MJCF hinge or slide "
                             "without a range) has lo_limit -3.4028235e38 and hi_limit 3.4028235e38, the largest "
                             "float.");
  vectorProperty(joint, "axis", &JointDesc::axis, "Joint axis.");

  py::class_<SiteDesc> site(asset, "SiteDesc", "Imported MJCF site description attached to a character body.");
  site.def_readonly("type", &SiteDesc::type, "Site geometry type.")
      .def_readonly("name", &SiteDesc::name, "Site name.")
      .def_readonly("body_index", &SiteDesc::body_index, "Index of the body this site belongs to.");
  vectorProperty(site, "pos", &SiteDesc::pos, "Local site position.");
  vectorProperty(site, "quat", &SiteDesc::quat, "Local site orientation.");
  vectorProperty(site, "size", &SiteDesc::size, "Site size parameters.");
  vectorProperty(site, "rgba", &SiteDesc::rgba, "Site display color.");
  // The flag does not guard the zaxis getter, which returns the stored vector either way, so
  // callers must check has_zaxis before using that direction.
  site.def_readonly("has_zaxis", &SiteDesc::has_zaxis, "Whether this site has an explicit z-axis.");
  vectorProperty(site, "zaxis", &SiteDesc::zaxis, "Explicit site z-axis if present.");

  py::class_<InertialDesc> inertial(asset, "InertialDesc", "Imported body-local inertial properties.");
  inertial.def_readonly("mass", &InertialDesc::mass, "Body mass.");
  vectorProperty(inertial, "com", &InertialDesc::com, "Body-local center of mass.");
  vectorProperty(inertial, "quat", &InertialDesc::quat, "Body-local inertial frame orientation.");
  vectorProperty(inertial, "diag_inertia", &InertialDesc::diag_inertia, "Diagonal inertia in the inertial frame.");

  py::class_<VisualGeomDesc> visual(asset, "VisualGeomDesc", "Visual mesh description imported from a character asset.");
  visual.def_readonly("body_name", &VisualGeomDesc::body_name, "Owning body name.")
      .def_readonly("mesh_file", &VisualGeomDesc::mesh_file, "Mesh file path.")
      .def_readonly("body_index", &VisualGeomDesc::body_index, "Owning body index.");
  vectorProperty(visual, "pos", &VisualGeomDesc::pos, "Local mesh position.");
  vectorProperty(visual, "quat", &VisualGeomDesc::quat, "Local mesh orientation.");
  vectorProperty(visual, "rgba", &VisualGeomDesc::rgba, "Mesh display color.");
  vectorProperty(visual, "scale", &VisualGeomDesc::scale, "Scale applied to mesh-local vertices before the visual pose.");

  using Geom = CollisionGeomDesc;
  py::class_<Geom> geom(asset, "CollisionGeomDesc", "Imported body-local collision geometry description.");
  geom.def_readonly("type", &Geom::type, "Collision geometry type.")
      .def_readonly("name", &Geom::name, "Imported MJCF geom name, if present.")
      .def_readonly("mesh_file", &Geom::mesh_file, "Source mesh file for convex mesh collision geoms.")
      .def_property_readonly(
          "mesh_data",
          [](const Geom& g) -> std::shared_ptr<Scene::MeshData> {
            // A geom without a mesh gives None in Python, which lets a script tell it apart from a
            // geom whose mesh is merely empty. The test also protects the dereference that
            // follows.
            if (!g.mesh_data) return nullptr;
            // Python gets its own copy, so edits to it leave the imported geom unchanged, and each
            // read allocates again.
            return std::make_shared<Scene::MeshData>(*g.mesh_data);
          },
          "Imported mesh payload used for convex cooking.");
  vectorProperty(geom, "pos", &Geom::pos, "Local collision position.");
  vectorProperty(geom, "quat", &Geom::quat, "Local collision orientation.");
  // Returned as a list of three floats, unlike SiteDesc.size, which goes through vectorProperty
  // and arrives as a vector type. Scripts indexing or comparing the two will see different Python
  // types.
  geom.def_property_readonly(
      "size", [](const Geom& g) { return std::vector<float>{g.size.x(), g.size.y(), g.size.z()}; },
      "Collision size parameters.");
  // from_pos and to_pos can be read whatever this flag says; their values describe endpoints when
  // it is true.
  geom.def_readonly("has_from_to", &Geom::has_from_to, "Whether capsule-style from/to endpoints are present.");
  vectorProperty(geom, "from_pos", &Geom::from_pos, "Collision endpoint start position.");
  vectorProperty(geom, "to_pos", &Geom::to_pos, "Collision endpoint end position.");
  geom.def_readonly("friction", &Geom::friction, "Imported MuJoCo sliding friction value.");
  // physics_material is added by the physics bindings, which register its type.
  geom.def_readonly("condim", &Geom::condim, "Imported contact dimensionality.")
      .def_readonly("margin", &Geom::margin, "Imported collision margin.")
      .def_readonly("is_fallback", &Geom::is_fallback, "Whether Halvex synthesized this fallback shape.")
      .def_readonly("concave", &Geom::concave,
                    "Whether the source marks this mesh concave (URDF concave=\"yes\"): a body that does not move "
                    "collides with its triangles, a moving one with its convex hull.");

  using Desc = ArticulationDesc;
  // Copied maps keyed by body index, typed for the stubs (dict[int, list[JointDesc]]).
  const auto copiedMap = [](auto member) {
    // One getter factory serves joints, collision_geoms and inertials. The member pointer is
    // captured by value, since the returned getter lives as long as the class does.
    return [member](const Desc& d) {
      using Value = typename std::decay_t<decltype(d.*member)>::mapped_type;
      py::typing::Dict<py::int_, typename PythonValue<Value>::type> result;
      // Casting a const lvalue makes pybind11 copy, and for a vector it copies each element: a
      // body 3 with two joints yields result[3] as a list of two new JointDesc objects. Bodies
      // without an entry in the map have no key in the dict, so lookups should allow for that.
      for (const auto& [body, value] : d.*member) result[py::int_(body)] = py::cast(value);
      return result;
    };
  };
  // skeleton_tree is shared rather than copied: the const cast matches the non-const type Python
  // holds, so a change made through it reaches the same tree the description uses. By contrast,
  // joints, collision_geoms and inertials are copied on each read.
  py::class_<Desc, std::shared_ptr<Desc>>(
      asset, "ArticulationDesc",
      "Imported articulation description with skeleton, visual, collision, joint, and site payloads.")
      .def_property_readonly(
          "skeleton_tree",
          [](const Desc& d) { return std::const_pointer_cast<Animation::SkeletonTree>(d.skeleton_tree); },
          "Imported skeleton hierarchy.")
      .def_readonly("traversal_order", &Desc::traversal_order, "Body traversal order used by the imported model.")
      .def_property_readonly(
          "visual_geoms",
          [](py::object self) { return referenceList(self, &Desc::visual_geoms); },
          "Visual mesh descriptions.")
      .def_readonly("asset_dir", &Desc::asset_dir, "Directory used to resolve mesh files.")
      .def_property_readonly(
          "sites",
          [](py::object self) {
            py::typing::Dict<py::str, SiteDesc> result;
            // The dict is new on each read, but its values point at the entries stored in the
            // description, and reference_internal with self as parent keeps the description alive
            // for as long as one of them is held. Deleting a key from the dict does not remove the
            // site. The loop must bind by reference, or &s would point at a temporary copy.
            for (const auto& [name, s] : self.cast<const Desc&>().sites)
              result[py::cast(name)] = py::cast(&s, py::return_value_policy::reference_internal, self);
            return result;
          },
          "Imported site markers.")
      .def_property_readonly("joints", copiedMap(&Desc::joints), "JointDesc metadata keyed by body index.")
      .def_property_readonly("collision_geoms", copiedMap(&Desc::collision_geoms),
                             "Collision geometry descriptions keyed by body index.")
      .def_property_readonly("inertials", copiedMap(&Desc::inertials), "Inertial descriptions keyed by body index.");

  // The results, loaders and layout factory that name ArticulationDesc.
  bindImportResultProperties<MJCFImportResult>(asset, "MJCFImportResult");
  bindImportResultProperties<URDFImportResult>(asset, "URDFImportResult");
  // Passing false leaves both properties of the USD result without docstrings.
  bindImportResultProperties<USDArticulationImportResult>(asset, "USDArticulationImportResult", false);
  bindUSDLoader(asset);
  // With load added, the loader classes started in bind_asset are complete; the path keyword here
  // must match the one given to bindRobotLoader so that parse and load accept the same call.
  bindRobotLoaderLoad<MJCFLoader>(asset, "MJCFLoader", "mjcf_path", "Load MJCF and return an articulation description.");
  bindRobotLoaderLoad<URDFLoader>(asset, "URDFLoader", "urdf_path", "Load URDF and return an articulation description.");
  using VisualAsset = Bridge::ArticulationVisualBridgeAsset;
  // The class belongs to the animation submodule, but from_data takes an ArticulationDesc, so it
  // is attached here, where that type can be named in the signature. The layout factory below is
  // attached late for the same reason.
  m.attr("animation").attr("ArticulationVisualAsset").cast<py::class_<VisualAsset>>().def_static(
      "from_data", &VisualAsset::fromData, py::arg("data"), py::arg("scale") = 1.0f, py::arg("asset_path") = "",
      "Build reusable bridge asset data from a parsed articulation description.");
  m.attr("animation").attr("ArticulationCoordinateLayout").cast<py::class_<Animation::ArticulationCoordinateLayout>>()
      .def_static("from_data", &Animation::ArticulationCoordinateLayout::fromData, py::arg("data"),
                  py::arg("free_root") = false);
}

}  // namespace HX::Python
