// The FBX part of the asset submodule: clip, material and mesh records, the
// skinned mesh with its arrays, character and import results, the loader and
// the FBXDebug submodule. Mesh records are shared so that their `mesh_data`
// can alias the embedded mesh while keeping the record alive.
#include <cstring>

#include <pybind11/stl.h>

#include "asset/fbx/fbx_loader.h"
#include "asset/fbx/fbx_mesh_import.h"
#include "asset/fbx/fbx_skin_import.h"
#include "python/animation_arrays.h"
#include "python/bind_asset_units.h"

namespace HX::Python {

namespace {

using namespace HX::Asset;

// Copies each record into a shared_ptr of its own, so an element of the list can outlive the C++
// result it was read from. The source vector stays intact for the next read, and each call builds
// new copies: two reads of the same property give different Python objects. An empty vector gives
// an empty list.
template <typename T>
py::list sharedCopies(const std::vector<T>& records) {
  py::list result;
  for (const T& r : records) result.append(std::make_shared<T>(r));
  return result;
}

// Counterpart of sharedCopies for results nobody else needs. The vector is taken by value, so a
// loader's return value lands here without a copy of the mesh arrays, and each record is then
// moved into its shared_ptr. Called with a named vector it would copy first, and the caller's
// vector would stay unchanged.
template <typename T>
py::list sharedMoves(std::vector<T> records) {
  py::list result;
  for (T& r : records) result.append(std::make_shared<T>(std::move(r)));
  return result;
}

// Builds an owning (n, 4) int32 array with one row per vertex. A single memcpy is enough because a
// glm::ivec4 is four packed 32-bit integers, the same layout as one C-ordered NumPy row. The
// result is a copy, so writing to it in Python does not reach the mesh.
py::array_t<int32_t> intArrayFromVec4Vector(const std::vector<glm::ivec4>& values) {
  py::array_t<int32_t> result({static_cast<py::ssize_t>(values.size()), py::ssize_t{4}});
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes. The array then keeps its shape (0, 4), so Python code can still index columns.
  if (!values.empty()) std::memcpy(result.mutable_data(), values.data(), values.size() * sizeof(glm::ivec4));
  return result;
}

// Float version of intArrayFromVec4Vector, with the same row layout and the same copy semantics:
// five vertices give a (5, 4) array filled from 80 bytes.
py::array_t<float> floatArrayFromVec4Vector(const std::vector<glm::vec4>& values) {
  py::array_t<float> result({static_cast<py::ssize_t>(values.size()), py::ssize_t{4}});
  if (!values.empty()) std::memcpy(result.mutable_data(), values.data(), values.size() * sizeof(glm::vec4));
  return result;
}

// Sixteen stored floats per matrix, taken as row-major.
py::array_t<float> floatArrayFromMat4Vector(const std::vector<std::array<float, 16>>& values) {
  // The bytes are copied in stored order, so element k of a matrix lands at row k / 4, column k %
  // 4. Element 7, for example, becomes [i, 1, 3]. The overload for glm matrices has to reorder
  // instead; the vector's element type picks between the two at each call.
  py::array_t<float> result({static_cast<py::ssize_t>(values.size()), py::ssize_t{4}, py::ssize_t{4}});
  if (!values.empty()) std::memcpy(result.mutable_data(), values.data(), values.size() * sizeof(values[0]));
  return result;
}

// glm matrices out of column-major storage: [i][r][c] = row r, column c.
py::array_t<float> floatArrayFromMat4Vector(const std::vector<glm::mat4>& values) {
  // A memcpy here would hand Python the transposed matrices, since glm keeps columns together
  // while NumPy's default order keeps rows together.
  py::array_t<float> result({static_cast<py::ssize_t>(values.size()), py::ssize_t{4}, py::ssize_t{4}});
  float* out = result.mutable_data();
  // glm indexes column first, hence values[i][c][r]. The x translation of a matrix sits in glm at
  // [3][0]; with r = 0 and c = 3 it is written to out[16 * i + 3], which NumPy reads as [i, 0, 3].
  // An empty vector skips the loop and leaves shape (0, 4, 4).
  for (size_t i = 0; i < values.size(); ++i)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out[16 * i + 4 * r + c] = values[i][c][r];
  return result;
}

// The metadata-derived properties both mesh records expose, read through
// `meta` from the record.
template <typename Record, typename Meta>
void metadataProperties(py::class_<Record, std::shared_ptr<Record>>& cls, Meta meta, bool materialsBeforeFlags) {
  // `meta` is captured by value in each getter because the getters live as long as the Python
  // class, long after this function returns. It returns a reference into the record, but the
  // lambdas return by value, so Python receives copies. `metadata` likewise wraps a fresh copy in
  // a shared_ptr, which stays valid after the record is gone.
  cls.def_property_readonly("metadata", [meta](const Record& r) { return std::make_shared<FBXMeshMetadata>(meta(r)); })
      .def_property_readonly("name", [meta](const Record& r) { return meta(r).name; })
      .def_property_readonly("vertex_count", [meta](const Record& r) { return meta(r).vertex_count; })
      .def_property_readonly("index_count", [meta](const Record& r) { return meta(r).index_count; })
      .def_property_readonly("material_count", [meta](const Record& r) { return meta(r).material_count; })
      .def_property_readonly("primary_material_index", [meta](const Record& r) { return meta(r).primary_material_index; });
  // Registers `materials` at one of two places. It may capture by reference because it runs only
  // inside this call; the getter it registers captures `meta` by value. The getter returns the
  // whole vector, which pybind11 turns into a new list on each read.
  const auto materials = [&] {
    cls.def_property_readonly("materials", [meta](const Record& r) { return meta(r).materials; });
  };
  // The flag affects only the order in which the properties are registered. Exactly one of the two
  // checks calls materials(), so the property is defined once for either record type.
  if (materialsBeforeFlags) materials();
  cls.def_property_readonly("has_normals", [meta](const Record& r) { return meta(r).has_normals; })
      .def_property_readonly("has_uvs", [meta](const Record& r) { return meta(r).has_uvs; })
      .def_property_readonly("has_skin", [meta](const Record& r) { return meta(r).has_skin; })
      .def_property_readonly("skin_cluster_names", [meta](const Record& r) { return meta(r).skin_cluster_names; });
  if (!materialsBeforeFlags) materials();
}

// Registers the record types, and runs before bindLoader so that the loader's generated signatures
// can show Python class names instead of raw C++ ones. Fields are exposed read-only, which stops
// assignment to the attribute; whether a getter gives a copy or a view differs by property and is
// noted where it matters.
void bindRecords(py::module_& asset) {
  py::class_<FBXAnimationClipInfo>(asset, "FBXAnimationClipInfo", "Animation clip metadata discovered in an FBX file.")
      .def_readonly("name", &FBXAnimationClipInfo::name, "Clip name.")
      .def_readonly("start_time", &FBXAnimationClipInfo::start_time, "Clip start time in seconds.")
      .def_readonly("end_time", &FBXAnimationClipInfo::end_time, "Clip end time in seconds.")
      .def_readonly("frame_rate", &FBXAnimationClipInfo::frame_rate, "Clip source frame rate in Hz.");
  using Material = FBXMaterialInfo;
  py::class_<Material>(asset, "FBXMaterialInfo", "Material metadata imported from an FBX file.")
      .def_readonly("name", &Material::name, "Material name.")
      .def_property_readonly(
          "diffuse_color",
          [](const Material& m) {
            // Binds a reference to the stored colour and copies its four components into a new
            // tuple, so the colour cannot be edited through Python.
            const auto& c = m.diffuse_color;
            return py::make_tuple(c[0], c[1], c[2], c[3]);
          },
          "Diffuse color as RGBA.")
      .def_readonly("diffuse_texture_path", &Material::diffuse_texture_path, "Resolved diffuse texture path.")
      .def_readonly("normal_texture_path", &Material::normal_texture_path, "Resolved normal texture path.")
      .def_readonly("has_diffuse_texture", &Material::has_diffuse_texture, "Whether a diffuse texture is referenced.")
      .def_readonly("has_embedded_diffuse_texture", &Material::has_embedded_diffuse_texture,
                    "Whether the diffuse texture was embedded in the FBX.")
      .def_readonly("has_normal_texture", &Material::has_normal_texture, "Whether a normal texture is referenced.")
      .def_readonly("has_embedded_normal_texture", &Material::has_embedded_normal_texture,
                    "Whether the normal texture was embedded in the FBX.");
  using Meta = FBXMeshMetadata;
  // The shared_ptr holder is needed because metadataProperties returns this type through
  // std::make_shared. The holder declared here and the pointer type returned there must stay the
  // same.
  py::class_<Meta, std::shared_ptr<Meta>>(asset, "FBXMeshMetadata", "Summary metadata for a mesh imported from FBX.")
      .def_readonly("name", &Meta::name, "Mesh name.")
      .def_readonly("vertex_count", &Meta::vertex_count, "Number of vertices.")
      .def_readonly("index_count", &Meta::index_count, "Number of indices.")
      .def_readonly("material_count", &Meta::material_count, "Number of assigned materials.")
      .def_readonly("primary_material_index", &Meta::primary_material_index, "Primary material index.")
      .def_readonly("has_normals", &Meta::has_normals, "Whether normals are present.")
      .def_readonly("has_uvs", &Meta::has_uvs, "Whether UV coordinates are present.")
      .def_readonly("has_skin", &Meta::has_skin, "Whether skinning data is present.")
      .def_readonly("skin_cluster_names", &Meta::skin_cluster_names, "Names of skin clusters affecting this mesh.")
      .def_property_readonly(
          "materials",
          [](py::object self) { return referenceList(self, &Meta::materials); },
          "Material metadata assigned to this mesh.");

  using Static = FBXStaticMeshInfo;
  // Held by shared_ptr, which both the list helpers and the aliasing `mesh_data` getter depend on:
  // the getter receives the record's own shared_ptr from pybind11 and extends that ownership.
  py::class_<Static, std::shared_ptr<Static>> staticMesh(asset, "FBXMeshInfo",
                                                         "Static mesh payload imported from an FBX file.");
  // The explicit `const Meta&` return type matters. Without it the lambda would return a copy of
  // the metadata, materials included, for every property read, even for a single count.
  metadataProperties(staticMesh, [](const Static& r) -> const Meta& { return r.metadata; }, false);
  staticMesh.def_property_readonly("mesh_data", [](const std::shared_ptr<Static>& r) {
    // Aliasing constructor: the pointer refers to the embedded mesh while the reference count is
    // the record's. Python can drop the FBXMeshInfo and keep `mesh_data`, and the record is freed
    // only when the last of them goes. No mesh data is copied, so all views of one record show the
    // same mesh.
    return std::shared_ptr<Scene::MeshData>(r, &r->mesh_data);
  });

  using Cluster = FBXDebug::SkinClusterInfo;
  // Turns a fixed array of three doubles into a vector, which pybind11 returns as a Python list.
  // It captures nothing, so the getters below can hold it by value.
  const auto list3 = [](const std::array<double, 3>& v) { return std::vector<double>(v.begin(), v.end()); };
  py::class_<Cluster>(asset, "FBXSkinClusterInfo")
      .def_readonly("mesh_name", &Cluster::mesh_name)
      .def_readonly("cluster_name", &Cluster::cluster_name)
      .def_readonly("link_name", &Cluster::link_name)
      .def_readonly("weight_count", &Cluster::weight_count)
      .def_readonly("index_count", &Cluster::index_count)
      .def_readonly("min_index", &Cluster::min_index)
      .def_readonly("max_index", &Cluster::max_index)
      .def_readonly("min_weight", &Cluster::min_weight)
      .def_readonly("max_weight", &Cluster::max_weight)
      .def_readonly("weight_sum", &Cluster::weight_sum)
      .def_property_readonly("transform_translation", [list3](const Cluster& c) { return list3(c.transform_translation); })
      .def_property_readonly("transform_link_translation",
                             [list3](const Cluster& c) { return list3(c.transform_link_translation); });

  using Skinned = FBXSkinnedMeshInfo;
  // Uses the same shared_ptr holder as the static record, for the same reason: sharedCopies and
  // sharedMoves create these records, and two getters below alias into them.
  py::class_<Skinned, std::shared_ptr<Skinned>> skinned(asset, "FBXSkinnedMeshInfo",
                                                        "Skinned mesh payload imported from an FBX file.");
  // Passes true, so `materials` is registered ahead of the flags here, while the static mesh
  // record passes false and gets it after `skin_cluster_names`.
  metadataProperties(skinned, [](const Skinned& r) -> const Meta& { return r.metadata; }, true);
  // Both views alias the record's own skinned mesh and keep the record alive.
  skinned
      .def_property_readonly("mesh_data",
                             [](const std::shared_ptr<Skinned>& r) {
                               // Points one level deeper than the static record does: the mesh is
                               // a member of `skinned_mesh_data`, which is itself a member of the
                               // record. The array properties further down differ from these two
                               // views, since they build a new NumPy copy on each read and are
                               // better read once than inside a loop.
                               return std::shared_ptr<Scene::MeshData>(r, &r->skinned_mesh_data.mesh);
                             })
      .def_property_readonly("skinned_mesh_data",
                             [](const std::shared_ptr<Skinned>& r) {
                               return std::shared_ptr<Scene::SkinnedMeshData>(r, &r->skinned_mesh_data);
                             })
      .def_property_readonly("vertices",
                             [](const Skinned& r) { return floatArrayFromVec3Vector(r.skinned_mesh_data.mesh.positions); })
      .def_property_readonly("normals",
                             [](const Skinned& r) { return floatArrayFromVec3Vector(r.skinned_mesh_data.mesh.normals); })
      .def_property_readonly("bone_indices",
                             [](const Skinned& r) { return intArrayFromVec4Vector(r.skinned_mesh_data.boneIndices); })
      .def_property_readonly("bone_weights",
                             [](const Skinned& r) { return floatArrayFromVec4Vector(r.skinned_mesh_data.boneWeights); })
      .def_readonly("bone_names", &Skinned::bone_names)
      .def_property_readonly("bone_node_indices", [](const Skinned& r) { return r.skinned_mesh_data.boneNodeIndices; })
      .def_property_readonly("bind_bone_matrices", [](const Skinned& r) { return floatArrayFromMat4Vector(r.bind_bone_matrices); })
      .def_property_readonly("inverse_bind_matrices",
                             [](const Skinned& r) { return floatArrayFromMat4Vector(r.skinned_mesh_data.inverseBindMatrices); })
      .def_property_readonly("bind_mesh_matrices", [](const Skinned& r) { return floatArrayFromMat4Vector(r.bind_mesh_matrices); })
      .def_readonly("overweight_vertex_count", &Skinned::overweight_vertex_count)
      .def_readonly("unweighted_vertex_count", &Skinned::unweighted_vertex_count)
      .def_readonly("mismatched_cluster_count", &Skinned::mismatched_cluster_count);

  // `motion` is a reference into the character, and reference_internal keeps the character alive
  // while Python holds it. `skinned_meshes` instead returns copies, so a change made through a
  // returned mesh does not reach the character and is not seen on the next read.
  py::class_<FBXCharacterData>(asset, "FBXCharacterData", "FBX character import result with motion and skinned meshes.")
      .def_property_readonly(
          "motion", [](FBXCharacterData& c) -> Animation::SkeletonMotion& { return c.motion; },
          py::return_value_policy::reference_internal, "Imported skeleton motion.")
      .def_property_readonly("skinned_meshes", [](const FBXCharacterData& c) { return sharedCopies(c.skinned_meshes); },
                             "Imported skinned meshes.");
  // `character` and `diagnostics` are references tied to the life of the result. The shortcut
  // `motion` is different: its lambda returns by value, so `result.motion` is a separate copy,
  // whereas `result.character.motion` refers to the stored motion. Changes meant to stay in the
  // result have to go through the latter.
  py::class_<FBXImportResult>(asset, "FBXImportResult", "Parsed FBX character, clips, and diagnostics.")
      .def_property_readonly(
          "character", [](FBXImportResult& r) -> FBXCharacterData& { return r.character; },
          py::return_value_policy::reference_internal, "Imported FBX character data.")
      .def_property_readonly("motion", [](const FBXImportResult& r) { return r.character.motion; },
                             "Imported skeleton motion.")
      .def_property_readonly("skinned_meshes",
                             [](const FBXImportResult& r) { return sharedCopies(r.character.skinned_meshes); },
                             "Imported skinned meshes.")
      .def_property_readonly(
          "clips",
          [](py::object self) { return referenceList(self, &FBXImportResult::clips); },
          "Animation clips discovered in the FBX.")
      .def_property_readonly(
          "diagnostics", [](FBXImportResult& r) -> ImportDiagnostics& { return r.diagnostics; },
          py::return_value_policy::reference_internal, "Importer diagnostics.");
}

// Exposes the loader as static methods, so Python needs no FBXLoader instance. Functions bound
// directly pass their arguments on unchanged; lambdas are used only where the result must be put
// into shared_ptrs first. The default scale of 0.01 turns a length of 180 file units into 1.8 if
// the loader applies it as a plain factor.
void bindLoader(py::module_& asset) {
  py::class_<FBXLoader>(asset, "FBXLoader", "Loader for FBX skeletons, motions, and meshes.")
      .def_static(
          "load_skeleton",
          [](const std::string& path, float scale) {
            // The tree is built into a shared_ptr, so Python shares ownership of it with whatever
            // else holds the same pointer.
            return std::make_shared<Animation::SkeletonTree>(FBXLoader::loadSkeleton(path, scale));
          },
          py::arg("fbx_path"), py::arg("scale") = 0.01f, "Load only the skeleton hierarchy from an FBX file.")
      .def_static("load_animation_clip_infos", &FBXLoader::loadAnimationClipInfos, py::arg("fbx_path"),
                  "List animation clips available in an FBX file.")
      .def_static("load_motion", &FBXLoader::loadMotion, py::arg("fbx_path"), py::arg("clip_index") = -1,
                  py::arg("fps") = -1.0f, py::arg("scale") = 0.01f, "Load skeleton motion from an FBX file.")
      .def_static(
          "load_meshes", [](const std::string& path, float scale) { return sharedMoves(FBXLoader::loadMeshes(path, scale)); },
          py::arg("fbx_path"), py::arg("scale") = 0.01f, "Load static meshes from an FBX file.")
      .def_static("parse", &FBXLoader::parse, py::arg("fbx_path"), py::arg("clip_index") = -1, py::arg("fps") = -1.0f,
                  py::arg("scale") = 0.01f, "Parse an FBX file and return character data plus diagnostics.")
      .def_static("parse_with_bind", &FBXLoader::parseWithBind, py::arg("motion_fbx_path"), py::arg("bind_fbx_path"),
                  py::arg("clip_index") = -1, py::arg("fps") = -1.0f, py::arg("scale") = 0.01f,
                  "Parse FBX motion with a separate bind-pose FBX file.")
      .def_static("load_character", &FBXLoader::loadCharacter, py::arg("fbx_path"), py::arg("clip_index") = -1,
                  py::arg("fps") = -1.0f, py::arg("scale") = 0.01f, "Load FBX character data without diagnostics.")
      .def_static("load_character_with_bind", &FBXLoader::loadCharacterWithBind, py::arg("motion_fbx_path"),
                  py::arg("bind_fbx_path"), py::arg("clip_index") = -1, py::arg("fps") = -1.0f,
                  py::arg("scale") = 0.01f, "Load FBX character data using a separate bind-pose file.")
      .def_static(
          "load_skinned_meshes",
          [](const std::string& path, float scale) { return sharedMoves(FBXLoader::loadSkinnedMeshes(path, scale)); },
          py::arg("fbx_path"), py::arg("scale") = 0.01f, "Load skinned meshes from an FBX file.");
  // Makes a nested module object rather than a class, reached as an attribute of the asset
  // submodule. Its records are FBXSkinClusterInfo, which is registered on the asset submodule
  // itself in bindRecords.
  py::module_ debug = asset.def_submodule("FBXDebug", "FBX debug and importer inspection helpers.");
  debug.def("load_skin_cluster_infos", &FBXDebug::loadSkinClusterInfos, py::arg("fbx_path"), py::arg("scale") = 0.01f,
            "Load FBX skin cluster diagnostics.");
}

}  // namespace

// Single entry point for the FBX bindings. Records go first, since the loader's functions name
// them in their signatures.
void bindFBX(py::module_& asset) {
  bindRecords(asset);
  bindLoader(asset);
}

}  // namespace HX::Python
