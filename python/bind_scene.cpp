// The scene and geometry submodules: the view camera, light records, tokens
// and scene enumerations, the components, the resource manager and the scene
// render system, prims (bind_scene_prim.cpp), mesh payloads and factories,
// scene backends and the USD functions. Classes are declared first in their
// registration order and filled afterwards, so that every signature names
// Python types. Lifetimes follow python/lifetimes.h.
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "app/debug_draw.h"
#include "foundation/camera.h"
#include "foundation/primitive_mesh.h"
#include "python/array_helpers.h"
#include "python/bind_render_types.h"
#include "python/bind_scene_types.h"
#include "python/bind_units.h"
#include "python/lifetimes.h"
#include "render/material.h"
#include "render/scene_render_system.h"
#include "scene/articulation_binding_component.h"
#include "scene/articulation_component.h"
#include "scene/camera_component.h"
#include "scene/collision_shape_component.h"
#include "scene/light_component.h"
#include "scene/material_binding_component.h"
#include "scene/mesh_component.h"
#include "scene/mesh_data.h"
#include "scene/render_component.h"
#include "scene/resource_component.h"
#include "scene/scene_backend.h"
#include "scene/scene_factory.h"
#include "scene/scene_resource_manager.h"
#include "scene/transform_component.h"
#include "scene/usd_scene.h"

namespace HX::Python {

namespace S = Scene;

namespace {

// ---- Components ---------------------------------------------------------------

template <class C>
using ComponentClass = py::class_<C, std::shared_ptr<C>>;

// Gives the reprs a path to print even after a component has lost its prim, when owner() is null:
// the placeholder stands in, so printing a detached component from Python does not dereference a
// null owner.
std::string ownerPath(const S::ComponentBase& c) { return c.owner() ? c.owner()->getPath() : "<detached>"; }

// attached, owner, version and the one-line repr of every component.
template <class C, class Repr>
void bindComponentBase(ComponentClass<C>& cls, const char* versionDoc, Repr repr) {
  // The caller supplies the repr, because some components print other fields than the version. The
  // owner goes through primToPy, so Python receives the same Prim class that the scene functions
  // return, and None once the component is detached.
  cls.def_property_readonly("attached", &C::isAttached, "Return whether this component is attached.")
      .def_property_readonly(
          "owner", [](const C& c) { return primToPy(c.owner()); }, "Return the owning prim, or None after detach.")
      .def_property_readonly("version", &C::version, versionDoc)
      .def("__repr__", repr);
}

// The default form, for components whose repr needs nothing beyond type, path and version. It
// forwards to the three-argument overload, so the shared properties are registered in one place.
template <class C>
void bindComponentBase(ComponentClass<C>& cls, const char* versionDoc) {
  // For a component at /World/Box that has changed three times from version 0, one per change,
  // this would print the type name followed by path='/World/Box' version=3. A detached one prints
  // path='<detached>' instead.
  bindComponentBase(cls, versionDoc, [](const C& c) {
    return "<" + std::string(c.typeName()) + " path='" + ownerPath(c) + "' version=" + std::to_string(c.version()) +
           ">";
  });
}

// Held references of a render component (its texture slots) and of a prim's
// material binding live as long as the component.
void holdOnComponent(const std::shared_ptr<S::ComponentBase>& component, uint64_t slot, py::handle object) {
  // The component goes in twice for two purposes: its raw address, with the slot, names the held
  // reference, and the shared pointer stands for the lifetime that the reference is bound to.
  // Passing None as the object leaves the slot without a held material or texture.
  holdReference(component.get(), slot, component, object);
}
// All 64 bits set, a value no texture slot can take: systemTexture narrows its slot to 32 bits
// first, so texture slots end at 4294967295. A component can therefore hold a material and
// textures side by side without one displacing the other.
constexpr uint64_t kMaterialSlot = ~uint64_t(0);

// ---- Render system ------------------------------------------------------------

void systemTexture(S::SceneRenderSystem& system, const std::shared_ptr<S::RenderComponent>& component,
                   const PyTexture* texture, int slot) {
  // The renderer is switched before the held reference is. Holding the new object lets go of the
  // previous one, so the component must already have stopped using the old texture pointer. If
  // setTexture throws, the earlier reference stays in place with the earlier texture.
  system.setTexture(*component, texture ? texture->pointer() : nullptr, slot);
  // The cast through uint32_t matters for negative slots: -1 becomes 4294967295, whereas a direct
  // conversion to uint64_t would sign-extend it to the value of kMaterialSlot. The texture came
  // from a Python argument, so py::cast finds its existing wrapper and the hold keeps that very
  // object alive.
  holdOnComponent(component, static_cast<uint32_t>(slot), texture ? py::cast(texture) : py::none());
}

// ---- Meshes -------------------------------------------------------------------

using IndexArray = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;

// Copies NumPy data into a new mesh and checks it on the way. The result is a local shared pointer
// until the return, so input that fails halfway raises ValueError and leaves no partly filled mesh
// behind. Empty arrays pass the checks and give an empty mesh.
std::shared_ptr<S::MeshData> meshFromArrays(const FloatArray& vertices, const IndexArray& indices) {
  const ArrayView<glm::vec3> points = vec3ArrayView(vertices, "vertices");
  // size() counts elements over all dimensions, so the indices may be flat or come as one row per
  // triangle: shapes [6] and [2, 3] both give 6, which is two triangles.
  const auto count = static_cast<size_t>(indices.size());
  // Only whole triangles are accepted: 6 indices pass, 7 leave a remainder of 1 and raise. Zero
  // indices pass as well.
  if (count % 3 != 0) throw py::value_error("indices must contain triangles");
  auto mesh = std::make_shared<S::MeshData>();
  mesh->positions.reserve(points.count);
  for (size_t i = 0; i < points.count; ++i) {
    const glm::vec3& p = points[i];
    // One NaN or infinite coordinate rejects the whole mesh. This is the place where finiteness is
    // tested; validateMesh looks at indices only, so positions assigned later through the mesh
    // properties do not go through this test.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      throw py::value_error("vertices must be finite");
    mesh->positions.push_back(p);
  }
  // Reading linearly from data() relies on the IndexArray flags: c_style guarantees contiguous
  // row-major storage and forcecast converts other element types to int32 beforehand.
  const int32_t* index = indices.data();
  mesh->indices.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // The sign is tested before the conversion to size_t, so the comparison with the vertex count
    // is made on a non-negative number. With 4 vertices, index 3 passes while 4 and -1 raise. The
    // later cast to uint32_t thus cannot change a value.
    if (index[i] < 0 || static_cast<size_t>(index[i]) >= points.count) throw py::value_error("mesh index out of range");
    mesh->indices.push_back(static_cast<uint32_t>(index[i]));
  }
  // Runs after both loops, because only positions and indices came from the caller and the other
  // attributes have to be filled for a mesh whose geometry is already complete and checked.
  mesh->fillMissingAttributes();
  return mesh;
}

// Builds a skinned payload from a static mesh, four bone slots per vertex and a bone palette.
// Shapes are checked first, then the array lengths against each other, and last the bone indices,
// since that loop indexes several arrays by position and depends on the earlier checks.
std::shared_ptr<S::SkinnedMeshData> skinnedFromArrays(const std::shared_ptr<S::MeshData>& mesh,
                                                      const IndexArray& boneIndices, const FloatArray& boneWeights,
                                                      std::vector<int32_t> boneNodeIndices,
                                                      const FloatArray& inverseBindMatrices) {
  // The binding declares this argument with none(true), so None from Python arrives here as a null
  // pointer and is answered with ValueError instead of being dereferenced below.
  if (!mesh) throw py::value_error("mesh is None");
  auto skinned = std::make_shared<S::SkinnedMeshData>();
  // A deep copy: the skinned payload owns its own mesh, and later edits to the mesh passed in do
  // not reach it.
  skinned->mesh = *mesh;
  // The number of dimensions is tested first, because asking a one-dimensional array for shape(1)
  // would itself raise a different error. An array of shape [100, 4] passes; [400] and [100, 3] do
  // not.
  if (boneIndices.ndim() != 2 || boneIndices.shape(1) != 4) throw py::value_error("bone_indices expected shape [N, 4]");
  skinned->boneIndices.resize(static_cast<size_t>(boneIndices.shape(0)));
  // One copy is enough because IndexArray is contiguous row-major int32 and an ivec4 is four
  // 32-bit integers, so each row lands in one element: 100 rows are 1600 bytes. An empty array is
  // skipped, which keeps memcpy away from the null pointer an empty vector may return.
  if (!skinned->boneIndices.empty())
    std::memcpy(static_cast<void*>(skinned->boneIndices.data()), boneIndices.data(), skinned->boneIndices.size() * sizeof(glm::ivec4));
  skinned->boneWeights = vec4Array(boneWeights, "bone_weights");
  skinned->boneNodeIndices = std::move(boneNodeIndices);
  skinned->inverseBindMatrices = mat4RowMajorArray(inverseBindMatrices, "inverse_bind_matrices");
  const size_t vertices = skinned->mesh.positions.size();
  // Both arrays need exactly one row per vertex. The loop at the end reads them by vertex number
  // without bounds checks, so it must not be reached with a shorter array.
  if (skinned->boneIndices.size() != vertices || skinned->boneWeights.size() != vertices)
    throw py::value_error("bone_indices and bone_weights must match mesh vertices");
  const size_t palette = skinned->inverseBindMatrices.size();
  // Entry i of the palette is described by two arrays, its node index and its inverse bind matrix,
  // so their lengths must agree. The matrix count then serves as the palette size that bone
  // indices are checked against.
  if (skinned->boneNodeIndices.size() != palette)
    throw py::value_error("bone_node_indices and inverse_bind_matrices must match");
  // Only slots with a positive weight have to name a real bone, so unused slots may carry filler.
  // With a palette of 2, indices (0, 1, -1, 7) and weights (0.6, 0.4, 0, 0) pass; giving the last
  // slot a weight of 0.1 raises, because 7 is not below 2.
  for (size_t v = 0; v < vertices; ++v) {
    for (int k = 0; k < 4; ++k) {
      const int32_t bone = skinned->boneIndices[v][k];
      if (skinned->boneWeights[v][k] > 0.0f && (bone < 0 || static_cast<size_t>(bone) >= palette))
        throw py::value_error("weighted bone index is outside the bone palette");
    }
  }
  return skinned;
}

template <class T>
py::list listOf(const std::vector<T>& values) {
  py::list result(values.size());
  for (size_t i = 0; i < values.size(); ++i) result[i] = py::cast(values[i]);
  return result;
}

}  // namespace

// Checks a mesh that Python may have assembled list by list, where vertices and indices are
// assigned separately and need not agree. It is called before a mesh is attached to a component or
// registered with the resource manager. An empty mesh passes, and a failure leaves the mesh
// unchanged.
void validateMesh(const S::MeshData& mesh) {
  if (mesh.indices.size() % 3 != 0) throw py::value_error("indices must contain triangles");
  const size_t vertices = mesh.positions.size();
  for (uint32_t index : mesh.indices) {
    // Indices are unsigned here, so one comparison covers the whole range. With 4 vertices, 3 is
    // the highest index accepted; with no vertices at all, any index raises.
    if (index >= vertices) throw py::value_error("mesh index out of range");
  }
}

// Takes the mesh by value and moves it, so a factory's temporary is passed on without copying its
// vertex arrays. The shared pointer matches the holder type that MeshData is registered with.
std::shared_ptr<S::MeshData> sharedMeshData(S::MeshData mesh) { return std::make_shared<S::MeshData>(std::move(mesh)); }

// The caller passes the material twice, as the pointer the scene uses and as the Python object to
// keep alive. The const_cast is needed because the bindings receive const pointers from Python
// while the scene stores mutable ones.
void bindMaterialOnPrim(S::Prim& prim, const Material* material, py::handle object) {
  prim.setMaterial(const_cast<Material*>(material));
  // The binding component is fetched after setMaterial, so one that came into being during that
  // call is found too. Without a binding component there is nothing to attach the reference to,
  // and the hold is skipped.
  if (auto binding = prim.getMaterialBindingComponent()) holdOnComponent(binding, kMaterialSlot, object);
}

// The order of registration is part of the interface. pybind11 writes the signature text and
// converts default arguments at the moment def runs, so a type has to be registered before a
// function that names it; otherwise its C++ name shows up in the docs, or the default cannot be
// converted.
void bind_scene(py::module_& m) {
  py::module_ scene = m.def_submodule("scene", "Scene graph, prim, mesh, and debug drawing APIs.");
  py::module_ geometry = m.def_submodule("geometry", "Geometry algorithms and procedural mesh factories.");

  // ---- View camera, light records, tokens, enumerations ---------------------
  py::class_<Camera>(scene, "Camera", "View camera used by Halvex applications.", collectableTies())
      .def("get_camera_pos", &Camera::getCameraPos, "Return the camera position.")
      .def("get_target_pos", &Camera::getTargetPos, "Return the current camera target point.")
      .def("get_camera_look_dir", &Camera::getCameraLookDir, "Return the normalized forward/look direction.")
      .def("get_camera_up_dir", &Camera::getCameraUpDir, "Return the normalized up direction.")
      .def("get_camera_right_dir", &Camera::getCameraRightDir, "Return the normalized right direction.")
      .def("get_fov", &Camera::getFoV, "Return the vertical field of view in degrees.")
      .def("get_near_plane", &Camera::getNearPlane, "Return the near clipping distance.")
      .def("get_far_plane", &Camera::getFarPlane, "Return the far clipping distance.")
      .def("set_camera_pos", &Camera::setCameraPos, py::arg("position"),
           "Set the camera position. Raises ValueError for a NaN or infinite position.")
      .def("set_target_pos", &Camera::setTargetPos, py::arg("target"),
           "Set the camera target point. Raises ValueError for a NaN or infinite target.")
      .def("set_fov", &Camera::setFoV, py::arg("fov"),
           "Set the vertical field of view in degrees, clamped to [10, 90]. Raises ValueError for NaN or infinity.")
      .def("set_near_plane", &Camera::setNearPlane, py::arg("distance"), "Set the near clipping distance.")
      .def("set_far_plane", &Camera::setFarPlane, py::arg("distance"), "Set the far clipping distance.");

  // The three light records are plain values whose fields def_readwrite assigns directly, with no
  // range or finiteness checks. Code that takes such a record has to cope with whatever numbers a
  // script put into it.
  py::class_<S::DirectionalLight>(scene, "DirectionalLight", "Infinite-distance light used as the scene's main sun light.")
      .def(py::init<>())
      .def_readwrite("direction", &S::DirectionalLight::direction)
      .def_readwrite("color", &S::DirectionalLight::color)
      .def_readwrite("intensity", &S::DirectionalLight::intensity)
      .def_readwrite("ambient", &S::DirectionalLight::ambient);
  py::class_<S::PointLight>(scene, "PointLight", "Finite local scene light.")
      .def(py::init<>())
      .def_readwrite("position", &S::PointLight::position)
      .def_readwrite("color", &S::PointLight::color)
      .def_readwrite("intensity", &S::PointLight::intensity)
      .def_readwrite("range", &S::PointLight::range);
  py::class_<S::SpotLight>(scene, "SpotLight", "Finite cone-shaped scene light.")
      .def(py::init<>())
      .def_readwrite("position", &S::SpotLight::position)
      .def_readwrite("direction", &S::SpotLight::direction)
      .def_readwrite("color", &S::SpotLight::color)
      .def_readwrite("intensity", &S::SpotLight::intensity)
      .def_readwrite("range", &S::SpotLight::range)
      .def_readwrite("inner_cone_angle", &S::SpotLight::innerConeAngle)
      .def_readwrite("outer_cone_angle", &S::SpotLight::outerConeAngle);

  // No __hash__: tokens compare by id only.
  py::class_<S::Token>(scene, "Token", "Interned-style attribute key used by scene prims.")
      .def(py::init<>(), "Create an empty token.")
      .def(py::init<const std::string&>(), py::arg("value"), "Create a token from a string.")
      .def("id", &S::Token::id, "Return the token's stable numeric id.")
      .def("str", [](const S::Token& t) { return t.str(); }, "Return the token string.")
      .def("__eq__", [](const S::Token& a, const S::Token& b) { return a == b; })
      .def("__ne__", [](const S::Token& a, const S::Token& b) { return a != b; })
      .def("__repr__", [](const S::Token& t) { return "Token('" + t.str() + "')"; });
  // With __hash__ set to None, hash(token) raises TypeError, so a Token cannot be a dictionary key
  // or a set member. Scripts that need a key can use id() or str().
  scene.attr("Token").attr("__hash__") = py::none();

  // None of the enumerations in this function calls export_values, so a value is reached only
  // through its type, as in scene.PrimType.MESH. This keeps repeated names apart: MESH is also a
  // ResourceType, and ROOT occurs in PrimType, ArticulationPrimRole and ManipulationPolicy.
  py::enum_<S::PrimType>(scene, "PrimType", "Scene prim categories used by Halvex's scene graph.")
      .value("ROOT", S::PrimType::ROOT)
      .value("XFORM", S::PrimType::XFORM)
      .value("MESH", S::PrimType::MESH)
      .value("MESH_INSTANCE", S::PrimType::MESH_INSTANCE)
      .value("CAMERA", S::PrimType::CAMERA)
      .value("LIGHT", S::PrimType::LIGHT)
      .value("RESOURCE", S::PrimType::RESOURCE);
  py::enum_<S::ResourceType>(scene, "ResourceType", "Kind of shared resource represented by a ResourceComponent.")
      .value("UNKNOWN", S::ResourceType::UNKNOWN)
      .value("MESH", S::ResourceType::MESH)
      .value("MATERIAL", S::ResourceType::MATERIAL)
      .value("TEXTURE", S::ResourceType::TEXTURE)
      .value("SHADER_SOURCE", S::ResourceType::SHADER_SOURCE)
      .value("PIPELINE", S::ResourceType::PIPELINE);
  py::enum_<S::ShaderLanguage>(scene, "ShaderLanguage")
      .value("GLSL", S::ShaderLanguage::GLSL)
      .value("WGSL", S::ShaderLanguage::WGSL);
  // The Python name differs from the C++ one: scripts see PipelineType, while the C++ type is
  // AuthoredPipelineType.
  py::enum_<S::AuthoredPipelineType>(scene, "PipelineType")
      .value("GRAPHICS", S::AuthoredPipelineType::GRAPHICS)
      .value("COMPUTE", S::AuthoredPipelineType::COMPUTE);
  // Exposed as a plain Python integer, so scripts can compare it directly with the integer handles
  // that the register functions of SceneResourceManager return.
  scene.attr("InvalidResourceHandle") = py::int_(S::InvalidResourceHandle);
  py::enum_<S::ArticulationPrimRole>(scene, "ArticulationPrimRole",
                                     "Role of a Prim inside an articulated character/robot.")
      .value("ROOT", S::ArticulationPrimRole::ROOT)
      .value("BODY_FRAME", S::ArticulationPrimRole::BODY_FRAME)
      .value("VISUAL_GEOM", S::ArticulationPrimRole::VISUAL_GEOM)
      .value("COLLISION_GEOM", S::ArticulationPrimRole::COLLISION_GEOM);
  py::enum_<S::CollisionShapeType>(scene, "CollisionShapeType",
                                   "Collision shape type mirrored onto debug collision prims.")
      .value("SPHERE", S::CollisionShapeType::SPHERE)
      .value("CAPSULE", S::CollisionShapeType::CAPSULE)
      .value("CYLINDER", S::CollisionShapeType::CYLINDER)
      .value("BOX", S::CollisionShapeType::BOX)
      .value("CONVEX_MESH", S::CollisionShapeType::CONVEX_MESH);
  py::enum_<S::ManipulationPolicy>(scene, "ManipulationPolicy", "How viewport manipulation resolves from a picked prim.")
      .value("INHERIT", S::ManipulationPolicy::INHERIT)
      .value("SELF", S::ManipulationPolicy::SELF)
      .value("PARENT", S::ManipulationPolicy::PARENT)
      .value("ROOT", S::ManipulationPolicy::ROOT)
      .value("DISABLED", S::ManipulationPolicy::DISABLED);
  py::enum_<S::LightType>(scene, "LightType", "Light prim subtype used by renderer scene-light sync.")
      .value("DIRECTIONAL", S::LightType::DIRECTIONAL)
      .value("POINT", S::LightType::POINT)
      .value("SPOT", S::LightType::SPOT);
  py::enum_<S::CameraProjectionType>(scene, "CameraProjectionType", "Projection mode used by scene CameraComponent.")
      .value("PERSPECTIVE", S::CameraProjectionType::PERSPECTIVE)
      .value("ORTHOGRAPHIC", S::CameraProjectionType::ORTHOGRAPHIC);

  // ---- Class declarations in registration order -----------------------------
  ComponentClass<S::RenderComponent> render(scene, "RenderComponent",
                                            "Renderer-independent visual state attached to one scene prim. Renderer "
                                            "handles are owned by SceneRenderSystem, not by this object.");
  // Like the other component classes, this one is held by shared_ptr. A Python reference can thus
  // outlive the component's place on its prim, which is why attached and owner exist and why the
  // reprs allow for a missing owner.
  ComponentClass<S::TransformComponent> transform(scene, "TransformComponent",
                                                  "Local/world transform state attached to every scene prim.");
  ComponentClass<S::MeshComponent> mesh(scene, "MeshComponent",
                                        "Geometry payload/reference attached to a renderable mesh prim.");
  ComponentClass<S::MaterialBindingComponent> binding(scene, "MaterialBindingComponent",
                                                      "Scene-level non-owning binding from one prim to a renderer "
                                                      "material.");
  ComponentClass<S::ResourceComponent> resource(scene, "ResourceComponent",
                                                "Lightweight resource metadata attached to a Resource prim.");
  ComponentClass<S::ArticulationComponent> articulation(scene, "ArticulationComponent",
                                                        "Root-level metadata for an articulated object subtree.");
  ComponentClass<S::ArticulationBindingComponent> articulationBinding(
      scene, "ArticulationBindingComponent", "Metadata binding a Prim to an articulated body/frame.");
  ComponentClass<S::CollisionShapeComponent> collision(scene, "CollisionShapeComponent",
                                                       "Scene-side metadata for a collision shape debug prim.");
  // The shared_ptr holder is what lets SceneResourceManager.shader_source and registration share
  // one record with Python instead of copying it. The pipeline record below follows the same
  // pattern.
  py::class_<S::ShaderSourceResource, std::shared_ptr<S::ShaderSourceResource>> shaderSource(scene,
                                                                                            "ShaderSourceResource");
  py::class_<S::PipelineResource, std::shared_ptr<S::PipelineResource>> pipeline(scene, "PipelineResource");
  // No holder type is given, so pybind11 uses unique_ptr, which is also what the constructor
  // factory further down returns. The two have to be changed together.
  py::class_<S::SceneResourceManager> manager(scene, "SceneResourceManager",
                                              "Scene resource manager mirrored into metadata-only /.Resources prims.",
                                              collectableTies());
  ComponentClass<S::LightComponent> light(scene, "LightComponent",
                                          "Renderer-independent light state attached to one Light prim.");
  ComponentClass<S::CameraComponent> camera(scene, "CameraComponent",
                                            "Renderer-independent authored camera state attached to one Camera prim.");
  py::class_<S::SceneRenderSystem> system(scene, "SceneRenderSystem",
                                          "Registry connecting scene RenderComponents to renderer resources. This "
                                          "hides raw renderable handles for normal scene use.",
                                          collectableTies());
  // Python's Prim wraps a PrimRef, not the scene's own S::Prim. Functions that obtain an S::Prim
  // pointer therefore convert it with primToPy instead of returning the pointer to pybind11. The
  // members are added later by bind_prim.
  py::class_<PrimRef> prim(scene, "Prim", "USD-like scene graph node with hierarchy, transform, and mesh data.",
                           collectablePrims());
  py::enum_<S::BackendType>(scene, "BackendType", "Scene backend implementation type.")
      .value("NATIVE", S::BackendType::NATIVE)
      .value("USD", S::BackendType::USD);
  // Declared ahead of the component members, because the mesh_data properties of RenderComponent
  // and MeshComponent name this type in their signatures.
  py::class_<S::MeshData, std::shared_ptr<S::MeshData>> meshData(
      scene, "MeshData", "Static mesh payload with vertex attributes and triangle indices.");

  // ---- Mesh payloads and factories ------------------------------------------
  meshData.def(py::init<>(), "Create empty mesh data.")
      .def_static("from_arrays", &meshFromArrays, py::arg("vertices"), py::arg("indices"),
                  "Create a mesh from CPU vertex [N,3] and triangle index arrays.")
      ;
  // Reading gives a fresh list each time, so mesh.vertices.append(p) changes only that list; a
  // script has to build the new list and assign it back. Assignment performs no cross-checks
  // between the attributes, so a mesh may be inconsistent while it is being put together.
  defList(meshData, "vertices", &S::MeshData::positions, "Vertex positions.");
  defList(meshData, "normals", &S::MeshData::normals, "Vertex normals.");
  defList(meshData, "uvs", &S::MeshData::uvs, "Vertex texture coordinates.");
  // The elements are unsigned 32-bit integers, so a list containing a negative number fails
  // conversion and the old indices stay. Whether each index lies below the vertex count is tested
  // by validateMesh, once the mesh is attached or registered.
  defList(meshData, "indices", &S::MeshData::indices, "Triangle index buffer.");
  // This property and vertices are two forms of the same vector, one an array and the other a
  // list. Assigning replaces the positions alone: after a change of length, the normals and
  // texture coordinates keep their old size until they are assigned too.
  meshData
      // The positions as one [N, 3] float32 array, for bulk readers.
      .def_property(
          "positions", [](const S::MeshData& m) { return floatArrayFromVec3Vector(m.positions); },
          [](S::MeshData& m, const FloatArray& values) { m.positions = vec3Array(values, "positions"); });

  // One default shared by the plane, cylinder, arrow, capsule and cone factories. The third
  // argument is the text shown in signatures in place of the value's repr. The value is converted
  // to Python right here, so UpAxis must have been registered before this function runs.
  const auto up = py::arg_v("up_axis", UpAxis::Y, "UpAxis.Y");
  // The lambda is needed because createCube's result has to be wrapped by sharedMeshData to become
  // a shared payload; the other factories do the same. Each call makes a new mesh, so editing one
  // result does not affect another.
  geometry.def("create_cube_data", [](float s) { return sharedMeshData(Geometry::createCube(s)); },
               py::arg("scale") = 1.0f, "Create a cube mesh payload.");
  geometry.def("create_plane_data", [](float s, UpAxis a) { return sharedMeshData(Geometry::createPlane(s, a)); },
               py::arg("scale"), up, "Create a plane mesh payload.");
  // Longitudes come before latitudes. Both are plain integers, so swapping them in a positional
  // call raises no type error; keyword arguments make such a call unambiguous.
  geometry.def(
      "create_sphere_data", [](float r, int lo, int la) { return sharedMeshData(Geometry::createSphere(r, lo, la)); },
      py::arg("radius"), py::arg("num_longitudes"), py::arg("num_latitudes"), "Create a UV sphere mesh payload.");
  geometry.def(
      "create_box_data", [](float x, float y, float z) { return sharedMeshData(Geometry::createBox(x, y, z)); },
      py::arg("x_scale"), py::arg("y_scale"), py::arg("z_scale"),
      "Create a box mesh payload with independent axis lengths.");
  // The axis stands before the segment count, so a script that changes only the count should name
  // it: create_cylinder_data(0.5, 2.0, segments=16) keeps the Y axis, while a bare third argument
  // is taken as the axis.
  geometry.def(
      "create_cylinder_data",
      [](float r, float l, UpAxis a, int s) { return sharedMeshData(Geometry::createCylinder(r, l, a, s)); },
      py::arg("radius"), py::arg("length"), up, py::arg("segments") = 32, "Create a cylinder mesh payload.");
  geometry.def(
      "create_arrow_data",
      [](float br, float bh, UpAxis a, float cr, float ch, int s) {
        // The cap sizes are passed on unchanged, their default of -1.0 included, so createArrow is
        // where a negative cap size gets its meaning. The axis sits between the base and cap sizes
        // in both the Python and the C++ argument lists, and the two orders must stay in step.
        return sharedMeshData(Geometry::createArrow(br, bh, a, cr, ch, s));
      },
      py::arg("base_radius"), py::arg("base_height"), up, py::arg("cap_radius") = -1.0f,
      py::arg("cap_height") = -1.0f, py::arg("segments") = 32, "Create an arrow mesh payload.");
  geometry.def(
      "create_capsule_data",
      [](float r, float h, UpAxis a, int s) { return sharedMeshData(Geometry::createCapsule(r, h, a, s)); },
      py::arg("radius"), py::arg("height"), up, py::arg("segments") = 32, "Create a capsule mesh payload.");
  geometry.def(
      "create_cone_data", [](float r, float h, UpAxis a, int s) { return sharedMeshData(Geometry::createCone(r, h, a, s)); },
      py::arg("radius"), py::arg("height"), up, py::arg("segments") = 32, "Create a cone mesh payload.");

  // The mesh getter returns a shared_ptr that points at the embedded mesh but shares ownership of
  // the whole skinned payload. An edit such as s.mesh.vertices = v therefore reaches the payload,
  // and a mesh kept by Python keeps the payload alive. The setter, in contrast, copies the given
  // mesh.
  py::class_<S::SkinnedMeshData, std::shared_ptr<S::SkinnedMeshData>>(
      scene, "SkinnedMeshData", "Mesh payload with skinning attributes for skeletal animation.")
      .def(py::init<>(), "Create empty skinned mesh data.")
      .def(py::init(&skinnedFromArrays), py::arg("mesh").none(true), py::arg("bone_indices"), py::arg("bone_weights"),
           py::arg("bone_node_indices"), py::arg("inverse_bind_matrices"),
           "Create a complete skinned mesh payload from array data.")
      .def_property(
          "mesh",
          [](const std::shared_ptr<S::SkinnedMeshData>& s) { return std::shared_ptr<S::MeshData>(s, &s->mesh); },
          [](S::SkinnedMeshData& s, const S::MeshData& mesh) { s.mesh = mesh; }, "Base static mesh data.")
      .def_readwrite("bone_node_indices", &S::SkinnedMeshData::boneNodeIndices,
                     "Skeleton node index for each bound bone.")
      .def("has_valid_vertex_skinning", &S::SkinnedMeshData::hasValidVertexSkinning,
           "Return true when vertex bone data matches the mesh vertex count.");

  // Static members come with bind_debug_draw, once App exists.
  py::class_<S::DebugDraw>(scene, "DebugDraw", "Helpers for creating debug lines, arrows, and coordinate axes.");

  // No constructor is registered, so a script cannot create a bare SceneBackend; it gets one from
  // create_backend or makes a USDScene.
  py::class_<S::SceneBackend> backend(scene, "SceneBackend", "Abstract scene backend interface for native and USD scenes.",
                                      collectableTies());
  // Naming SceneBackend as the base lets a USDScene be passed wherever a backend is expected, such
  // as to SceneResourceManager. pybind11 requires the base to be registered first, so these two
  // declarations cannot change places.
  py::class_<S::USDScene, S::SceneBackend> usd(scene, "USDScene");

  // ---- Components -------------------------------------------------------------
  bindComponentBase(render, "Return the visual state version.");
  // alpha_mode and alpha_cutoff are read-only on the component; set_alpha_mode on the render
  // system takes both in one call. Visibility, sidedness and shadow casting can be set here
  // directly.
  render
      .def_property("visible", &S::RenderComponent::isVisible, &S::RenderComponent::setVisible,
                    "Get or set local render visibility. Registered components sync this change to the renderer.")
      .def_property("double_sided", &S::RenderComponent::isDoubleSided, &S::RenderComponent::setDoubleSided,
                    "Get or set double-sided rendering. Registered components sync this change to the renderer.")
      .def_property("casts_shadow", &S::RenderComponent::castsShadow, &S::RenderComponent::setCastsShadow,
                    "Get or set shadow casting. Registered components sync this change to the renderer.")
      .def_property_readonly("alpha_mode", &S::RenderComponent::alphaMode, "Return the alpha rendering mode.")
      .def_property_readonly("alpha_cutoff", &S::RenderComponent::alphaCutoff, "Return the alpha-mask cutoff.")
      .def_property("transform_source", &S::RenderComponent::transformSource, &S::RenderComponent::setTransformSource,
                    "Get or set the transform data source.")
      .def_property_readonly("mesh_data", &S::RenderComponent::resolveMeshData, "Resolve mesh data from the owning prim.");

  bindComponentBase(transform, "Return the transform state version.");
  // Rotation angles are in radians here, whereas the field of view on Camera and CameraComponent
  // is in degrees. Local and world setters act on the same transform, so their order in a script
  // matters.
  transform
      .def("set_local_translation", &S::TransformComponent::setLocalTranslation, py::arg("translation"),
           "Set local translation.")
      .def("set_local_scale", &S::TransformComponent::setLocalScale, py::arg("scale"), "Set local scale.")
      .def("set_local_rotation", &S::TransformComponent::setLocalRotation, py::arg("rotation"), "Set local rotation.")
      .def("set_local_rotation_axis_angle", &S::TransformComponent::setLocalRotationAxisAngle, py::arg("axis"),
           py::arg("angle_radians"), "Set local rotation from an axis and an angle in radians.")
      .def("set_local_matrix", &S::TransformComponent::setLocalMatrix, py::arg("matrix"),
           "Set the local transform matrix.")
      .def("set_world_translation", &S::TransformComponent::setWorldTranslation, py::arg("translation"),
           "Set world translation.")
      .def("set_world_rotation", &S::TransformComponent::setWorldRotation, py::arg("rotation"), "Set world rotation.")
      .def("set_world_rotation_axis_angle", &S::TransformComponent::setWorldRotationAxisAngle, py::arg("axis"),
           py::arg("angle_radians"), "Set world rotation from an axis and an angle in radians.")
      .def("set_world_matrix", &S::TransformComponent::setWorldMatrix, py::arg("matrix"),
           "Set the world transform matrix.")
      .def("get_local_translation", &S::TransformComponent::getLocalTranslation,
           "Return the effective parent-relative translation.")
      .def("get_local_rotation", &S::TransformComponent::getLocalRotation,
           "Return the effective parent-relative quaternion rotation.")
      .def("get_world_translation", &S::TransformComponent::getWorldTranslation,
           "Return the effective world-space translation.")
      .def("get_world_rotation", &S::TransformComponent::getWorldRotation,
           "Return the effective world-space quaternion rotation.")
      .def("compute_local_matrix", &S::TransformComponent::computeLocalMatrix, "Return the cached/computed local matrix.")
      .def("compute_world_matrix", &S::TransformComponent::computeWorldMatrix, "Return the cached/computed world matrix.")
      .def("compute_model_matrix", &S::TransformComponent::computeModelMatrix,
           "Return the model matrix, currently equal to world matrix.");

  bindComponentBase(mesh, "Return the mesh component version.");
  // The setter hands over the shared pointer, not a copy, so the mesh object a script assigned and
  // the one the component received are the same payload.
  mesh.def_property(
          "mesh_data", &S::MeshComponent::meshData,
          [](S::MeshComponent& c, std::shared_ptr<S::MeshData> data) {
            // The check comes before the assignment, so a malformed mesh raises while the
            // component still has its previous payload. None arrives as a null pointer, skips the
            // check and is passed on.
            if (data) validateMesh(*data);
            c.setMeshData(std::move(data));
          },
          "Get or set directly attached mesh data.")
      .def_property("mesh_source_path", &S::MeshComponent::meshSourcePath, &S::MeshComponent::setMeshSourcePath,
                    "Get or set the source path for MeshInstance prims.")
      .def_property("resource_handle", &S::MeshComponent::resourceHandle, &S::MeshComponent::setResourceHandle,
                    "Get or set the optional SceneResourceManager handle.")
      .def("resolve_mesh_data", &S::MeshComponent::resolveMeshData, "Return direct mesh data or resolved source mesh data.");

  bindComponentBase(binding, "Return the material binding version.");
  // The reference policy means that a Python material obtained here neither owns the material nor
  // keeps the component alive. Lifetime runs the other way: the setter takes the component as a
  // shared_ptr because holdOnComponent binds the material's Python object to it.
  binding
      .def_property(
          "material", [](const S::MaterialBindingComponent& c) { return c.material(); },
          [](const std::shared_ptr<S::MaterialBindingComponent>& c, const Material* material) {
            // The pointer is replaced before the hold changes. Holding the new object releases the
            // old one, which may be the last reference to the old material, and by then the
            // component must no longer point to it.
            c->setMaterial(const_cast<Material*>(material));
            holdOnComponent(c, kMaterialSlot, material ? py::cast(material) : py::none());
          },
          py::return_value_policy::reference, "Get or set the bound material. The component does not own it.")
      .def(
          "clear_material",
          [](const std::shared_ptr<S::MaterialBindingComponent>& c) {
            // The same order as in the setter: the component drops its pointer first, and only
            // then is the Python object that kept the material alive let go.
            c->clearMaterial();
            holdOnComponent(c, kMaterialSlot, py::none());
          },
          "Clear the material binding.");

  bindComponentBase(resource, "Return the resource metadata version.");
  resource.def_property("type", &S::ResourceComponent::type, &S::ResourceComponent::setType, "Get or set the resource type.")
      .def_property("handle", &S::ResourceComponent::handle, &S::ResourceComponent::setHandle,
                    "Get or set the SceneResourceManager handle.")
      .def_property("uri", &S::ResourceComponent::uri, &S::ResourceComponent::setUri, "Get or set the resource URI/path.")
      .def_property("display_name", &S::ResourceComponent::displayName, &S::ResourceComponent::setDisplayName,
                    "Get or set a user-facing resource name.");

  // This repr replaces the default one and shows counts where the default shows the version: a
  // robot at /World/Robot with 12 bodies and 30 visual prims prints path='/World/Robot'
  // body_count=12 render_prim_count=30.
  bindComponentBase(articulation, "Return the articulation metadata version.", [](const S::ArticulationComponent& c) {
    return "<ArticulationComponent path='" + ownerPath(c) + "' body_count=" + std::to_string(c.bodyCount()) +
           " render_prim_count=" + std::to_string(c.renderPrimCount()) + ">";
  });
  articulation
      .def_property("asset_path", &S::ArticulationComponent::assetPath, &S::ArticulationComponent::setAssetPath,
                    "Imported articulation asset path or URI.")
      .def_property("root_path", &S::ArticulationComponent::rootPath, &S::ArticulationComponent::setRootPath,
                    "Scene root prim path for this articulation.")
      .def_property("mesh_asset_base_path", &S::ArticulationComponent::meshAssetBasePath,
                    &S::ArticulationComponent::setMeshAssetBasePath, "Shared mesh resource base path, if any.")
      .def_property("body_count", &S::ArticulationComponent::bodyCount, &S::ArticulationComponent::setBodyCount,
                    "Number of body frame prims.")
      .def_property("render_prim_count", &S::ArticulationComponent::renderPrimCount,
                    &S::ArticulationComponent::setRenderPrimCount, "Number of renderable visual prims.")
      .def_property("split_visual_geoms", &S::ArticulationComponent::splitVisualGeoms,
                    &S::ArticulationComponent::setSplitVisualGeoms,
                    "Whether visual geoms were instantiated as split child prims.")
      .def(
          "set_articulation_metadata",
          [](S::ArticulationComponent& c, std::string assetPath, std::string rootPath, std::string meshBase,
             int32_t bodies, int32_t renderPrims, bool split) {
            // The first two arguments change places here: Python takes asset_path and then
            // root_path, while setArticulationMetadata takes the root path first. Both are
            // strings, so the compiler would not notice a mix-up if either order were edited.
            c.setArticulationMetadata(std::move(rootPath), std::move(assetPath), std::move(meshBase), bodies,
                                      renderPrims, split);
          },
          py::arg("asset_path"), py::arg("root_path"), py::arg("mesh_asset_base_path"), py::arg("body_count"),
          py::arg("render_prim_count"), py::arg("split_visual_geoms"),
          "Set all root articulation metadata fields at once.");

  bindComponentBase(articulationBinding, "Return the articulation binding version.",
                    [](const S::ArticulationBindingComponent& c) {
                      // The role is printed through articulationPrimRoleLabel, so the repr shows a
                      // readable label where the raw enumeration value would be a number.
                      return "<ArticulationBindingComponent path='" + ownerPath(c) +
                             "' role=" + S::articulationPrimRoleLabel(c.role()) +
                             " body_index=" + std::to_string(c.bodyIndex()) + ">";
                    });
  articulationBinding
      .def_property("role", &S::ArticulationBindingComponent::role, &S::ArticulationBindingComponent::setRole,
                    "Role of this prim inside the articulation.")
      .def_property("body_index", &S::ArticulationBindingComponent::bodyIndex,
                    &S::ArticulationBindingComponent::setBodyIndex, "Articulation body index this prim belongs to.")
      .def_property("body_name", &S::ArticulationBindingComponent::bodyName,
                    &S::ArticulationBindingComponent::setBodyName, "Articulation body name this prim belongs to.")
      .def_property("articulation_root_path", &S::ArticulationBindingComponent::articulationRootPath,
                    &S::ArticulationBindingComponent::setArticulationRootPath, "Root prim path of the owning articulation.")
      .def("set_binding", &S::ArticulationBindingComponent::setBinding, py::arg("role"), py::arg("body_index"),
           py::arg("body_name"), py::arg("articulation_root_path"), "Set all binding fields at once.");

  // Like the articulation classes, this one passes its own repr, which names the shape and the
  // index of the source geom, the two values that tell several shapes on one body apart.
  bindComponentBase(collision, "Return the collision shape metadata version.", [](const S::CollisionShapeComponent& c) {
    return "<CollisionShapeComponent path='" + ownerPath(c) + "' shape=" + S::collisionShapeTypeLabel(c.shapeType()) +
           " geom_index=" + std::to_string(c.sourceGeomIndex()) + ">";
  });
  // Every property here is read-only, so a script can inspect a collision shape but cannot alter
  // it. The from and to positions are meaningful only when has_from_to is true, so a reader should
  // test that first.
  collision.def_property_readonly("shape_type", &S::CollisionShapeComponent::shapeType, "Primitive collision shape type.")
      .def_property_readonly("size", &S::CollisionShapeComponent::size,
                             "Shape size descriptor. Interpretation depends on shape type.")
      .def_property_readonly("local_position", &S::CollisionShapeComponent::localPosition,
                             "Body-local collision shape position.")
      .def_property_readonly("local_rotation", &S::CollisionShapeComponent::localRotation,
                             "Body-local collision shape rotation.")
      .def_property_readonly("has_from_to", &S::CollisionShapeComponent::hasFromTo,
                             "Whether this shape was authored by from/to.")
      .def_property_readonly("from_position", &S::CollisionShapeComponent::fromPosition,
                             "Body-local from endpoint when has_from_to is true.")
      .def_property_readonly("to_position", &S::CollisionShapeComponent::toPosition,
                             "Body-local to endpoint when has_from_to is true.")
      .def_property_readonly("static_friction", &S::CollisionShapeComponent::staticFriction,
                             "Reference static friction.")
      .def_property_readonly("dynamic_friction", &S::CollisionShapeComponent::dynamicFriction,
                             "Reference dynamic friction.")
      .def_property_readonly("restitution", &S::CollisionShapeComponent::restitution, "Reference restitution.")
      .def_property_readonly("condim", &S::CollisionShapeComponent::condim,
                             "Imported MuJoCo contact dimensionality, if any.")
      .def_property_readonly("margin", &S::CollisionShapeComponent::margin,
                             "Imported MuJoCo margin mapped to contactOffset, if any.")
      .def_property_readonly("source_geom_index", &S::CollisionShapeComponent::sourceGeomIndex,
                             "Index of the source collision geom inside the body descriptor.");

  // ---- Resource records and manager -------------------------------------------
  shaderSource.def(py::init<>())
      .def_readwrite("stage", &S::ShaderSourceResource::stage)
      .def_readwrite("language", &S::ShaderSourceResource::language)
      .def_readwrite("source", &S::ShaderSourceResource::source)
      .def_readwrite("entry_point", &S::ShaderSourceResource::entry_point);
  pipeline.def(py::init<>()).def_readwrite("type", &S::PipelineResource::type);
  // Both list properties of a pipeline are exchanged as a whole.
  // pipeline.shader_sources.append(source) changes a temporary list; to add a source, read the
  // list, extend it and assign it back.
  defList(pipeline, "shader_sources", &S::PipelineResource::shader_sources);
  defList(pipeline, "variants", &S::PipelineResource::variants);
  pipeline.def_readwrite("state_summary", &S::PipelineResource::state_summary);

  // The manager holds the Python objects of its scene (slot 0) and of the
  // materials and textures registered with it (slot = handle).
  auto holdOnManager = [](const S::SceneResourceManager& mgr, uint64_t slot, py::handle object) {
    // References are filed under the manager's address and a slot, and its lifetime token marks
    // when they end. Resources use their handle as the slot, and slot 0 belongs to the scene, so a
    // resource handle of 0 would displace the held scene.
    holdReference(&mgr, slot, mgr.lifetimeToken(), object);
  };
  manager
      .def(py::init([holdOnManager](py::object scene) {
             // None gives a manager without a scene. Otherwise the argument is taken as a generic
             // Python object and cast here, because both forms are needed: the backend pointer for
             // the manager and the object itself for the hold below.
             auto mgr = std::make_unique<S::SceneResourceManager>(scene.is_none() ? nullptr
                                                                                   : scene.cast<S::SceneBackend*>());
             // The hold is made before the manager is returned, which works because the address
             // used as its key belongs to the heap object: moving the unique_ptr out to pybind11
             // does not move the manager.
             holdOnManager(*mgr, 0, scene);
             return mgr;
           }),
           py::arg("scene") = py::none(), "Create a SceneResourceManager optionally bound to a scene backend.")
      .def(
          "bind_scene",
          [holdOnManager](S::SceneResourceManager& mgr, py::object scene) {
            // The manager changes to the new scene before the hold in slot 0 is replaced. The
            // previous scene's Python object may be released by that replacement, and the manager
            // must have left it by then. A failed cast raises before anything has changed.
            mgr.bindScene(scene.is_none() ? nullptr : scene.cast<S::SceneBackend*>());
            holdOnManager(mgr, 0, scene);
          },
          py::arg("scene").none(true), "Bind the scene used for Resource prim mirrors.")
      .def(
          "register_mesh",
          [](S::SceneResourceManager& mgr, const std::string& name, std::shared_ptr<S::MeshData> data,
             const std::string& uri) {
            // Checked before registration, so a malformed mesh raises and no handle is issued for
            // it. None is allowed by the binding and goes on to the manager as a null pointer.
            if (data) validateMesh(*data);
            return mgr.registerMesh(name, std::move(data), uri);
          },
          py::arg("name"), py::arg("mesh").none(true), py::arg("uri") = "",
          "Register mesh data and return a resource handle.")
      .def(
          "register_material",
          [holdOnManager](S::SceneResourceManager& mgr, const std::string& name, const Material* material,
                          const std::string& uri) {
            // Registration has to come first, because the handle it returns is the slot under
            // which the material's Python object is held. The manager stores only a pointer;
            // without the hold, a material the script no longer refers to could be destroyed while
            // still registered.
            const uint32_t handle = mgr.registerMaterial(name, const_cast<Material*>(material), uri);
            holdOnManager(mgr, handle, material ? py::cast(material) : py::none());
            return handle;
          },
          py::arg("name"), py::arg("material").none(true), py::arg("uri") = "",
          "Register a non-owned material and return a resource handle.")
      .def(
          "register_texture",
          [holdOnManager](S::SceneResourceManager& mgr, const std::string& name, const PyTexture* texture,
                          const std::string& uri) {
            // A texture brings its lifetime token along with its pointer, which gives the manager
            // its own means to follow the texture's lifetime. For None there is no token to pass,
            // hence the separate call.
            const uint32_t handle = texture ? mgr.registerTexture(name, texture->pointer(), uri, texture->lifetimeToken())
                                            : mgr.registerTexture(name, nullptr, uri);
            // Held under the handle as well, which is the same key that the texture lookup below
            // passes to deviceObjectToPy. The two must keep using the same owner address and slot.
            holdOnManager(mgr, handle, texture ? py::cast(texture) : py::none());
            return handle;
          },
          py::arg("name"), py::arg("texture").none(true), py::arg("uri") = "",
          "Register a non-owned texture and return a resource handle.")
      .def("register_shader_source", &S::SceneResourceManager::registerShaderSource, py::arg("name"),
           py::arg("shader_source"), py::arg("uri") = "",
           "Register authored shader source metadata and return a resource handle.")
      .def("register_pipeline", &S::SceneResourceManager::registerPipeline, py::arg("name"), py::arg("pipeline"),
           py::arg("uri") = "", "Register an authored graphics or compute pipeline definition.")
      .def("mesh", &S::SceneResourceManager::mesh, py::arg("handle"), "Return mesh data for a handle, or None.")
      .def(
          "material",
          [](const S::SceneResourceManager& mgr, uint32_t handle) -> py::object {
            // The manager's own record decides first: when it has no material for the handle, the
            // result is None even if a reference were still held in that slot.
            Material* material = mgr.material(handle);
            if (!material) return py::none();
            py::object held = heldReference(&mgr, handle);
            // The held object is preferred, so a script gets back the very object it registered. A
            // material without a held object, such as one registered from C++, is wrapped as a
            // plain reference that Python does not own and must not outlast.
            return held.is_none() ? py::cast(material, py::return_value_policy::reference) : held;
          },
          py::arg("handle"), "Return material for a handle, or None.")
      .def(
          "texture",
          [](const S::SceneResourceManager& mgr, uint32_t handle) {
            // Passes the same owner address and slot that register_texture filed the object under,
            // so the conversion can find the Python texture belonging to this pointer.
            return deviceObjectToPy(mgr.texture(handle), &mgr, handle);
          },
          py::arg("handle"), "Return texture for a handle, or None.")
      // Shared records: a result read before clear() stays valid, detached
      // from the manager.
      .def(
          "shader_source",
          [](S::SceneResourceManager& mgr, uint32_t handle) -> std::shared_ptr<S::ShaderSourceResource> {
            // The entry is a raw pointer into the manager and is used only within this call. What
            // leaves is a copy of the shared pointer inside it, which no longer depends on the
            // entry. An unknown handle gives no entry and so returns None.
            const S::SceneResourceManager::Entry* e = mgr.entry(handle);
            return e ? e->shaderSource : nullptr;
          },
          py::arg("handle"), "Return authored shader source metadata, or None.")
      .def(
          "pipeline",
          [](S::SceneResourceManager& mgr, uint32_t handle) -> std::shared_ptr<S::PipelineResource> {
            // Works like shader_source above: a null entry becomes None, and otherwise Python
            // shares ownership of the pipeline record, so edits to its fields are seen by the
            // manager's entry too.
            const S::SceneResourceManager::Entry* e = mgr.entry(handle);
            return e ? e->pipeline : nullptr;
          },
          py::arg("handle"), "Return authored pipeline metadata, or None.")
      .def(
          "resource_prim", [](const S::SceneResourceManager& mgr, uint32_t h) { return primToPy(mgr.resourcePrim(h)); },
          py::arg("handle"), "Return mirrored Resource prim for a handle, or None.")
      .def("usage_count", &S::SceneResourceManager::usageCount, py::arg("handle"),
           "Return how many scene prim bindings currently reference this resource.")
      .def("usage_paths", &S::SceneResourceManager::usagePaths, py::arg("handle"),
           "Return scene prim paths that currently reference this resource.")
      .def("add_external_usage", &S::SceneResourceManager::addExternalUsage, py::arg("handle"), py::arg("path"),
           "Track a non-scene consumer of a resource.")
      .def("remove_external_usage", &S::SceneResourceManager::removeExternalUsage, py::arg("handle"), py::arg("path"),
           "Stop tracking a non-scene consumer of a resource.")
      .def("is_used", &S::SceneResourceManager::isUsed, py::arg("handle"),
           "Return whether at least one scene prim binding references this resource.")
      .def("invalidate_usage_cache", &S::SceneResourceManager::invalidateUsageCache,
           "Mark cached resource usage counts dirty after direct scene or material mutation.")
      .def("clear", &S::SceneResourceManager::clear, "Clear all registered resource records and their metadata mirror prims.")
      .def("__len__", &S::SceneResourceManager::size);

  bindComponentBase(light, "Return the light state version.");
  // The subtype has no setter, so a script should read type before choosing among the three pairs
  // of set and get methods.
  light.def_property_readonly("type", &S::LightComponent::type, "Return the immutable light subtype.")
      .def("set_directional_light", &S::LightComponent::setDirectionalLight, py::arg("light"),
           "Set this component from directional light data.")
      .def("directional_light", &S::LightComponent::directionalLight, "Return directional light data in world space.")
      .def("set_point_light", &S::LightComponent::setPointLight, py::arg("light"), "Set this component from point light data.")
      .def("point_light", &S::LightComponent::pointLight, "Return point light data in world space.")
      .def("set_spot_light", &S::LightComponent::setSpotLight, py::arg("light"), "Set this component from spot light data.")
      .def("spot_light", &S::LightComponent::spotLight, "Return spot light data in world space.");

  bindComponentBase(camera, "Return the camera state version.");
  // projection_type has no setter either; the mode follows from calling set_perspective or
  // set_orthographic, which both take the clipping distances as well. The aspect ratio is not
  // stored with the camera, so each projection call needs it as an argument.
  camera.def_property_readonly("projection_type", &S::CameraComponent::projectionType, "Return the camera projection mode.")
      .def("set_perspective", &S::CameraComponent::setPerspective, py::arg("vertical_fov_degrees"), py::arg("near_plane"),
           py::arg("far_plane"), "Set perspective projection settings.")
      .def("set_orthographic", &S::CameraComponent::setOrthographic, py::arg("vertical_size"), py::arg("near_plane"),
           py::arg("far_plane"), "Set orthographic projection settings.")
      .def("vertical_fov_degrees", &S::CameraComponent::verticalFovDegrees,
           "Return perspective vertical field of view in degrees.")
      .def("orthographic_size", &S::CameraComponent::orthographicSize, "Return orthographic vertical size.")
      .def("near_plane", &S::CameraComponent::nearPlane, "Return near clipping distance.")
      .def("far_plane", &S::CameraComponent::farPlane, "Return far clipping distance.")
      .def("position", &S::CameraComponent::position, "Return world-space camera position from the owning Prim transform.")
      .def("forward", &S::CameraComponent::forward, "Return world-space camera forward direction.")
      .def("up", &S::CameraComponent::up, "Return world-space camera up direction.")
      .def("view_matrix", &S::CameraComponent::viewMatrix, "Return view matrix from the owning Prim transform.")
      .def("projection_matrix", &S::CameraComponent::projectionMatrix, py::arg("aspect"),
           "Return projection matrix for an aspect ratio.")
      .def("view_projection_matrix", &S::CameraComponent::viewProjectionMatrix, py::arg("aspect"),
           "Return projection * view matrix for an aspect ratio.");

  // ---- Scene render system ----------------------------------------------------
  using RC = std::shared_ptr<S::RenderComponent>;
  // No constructor is registered, so scripts work with a system they are given. Its methods take
  // the scene component and find the renderer resources through its registration, which keeps raw
  // handles out of Python.
  system.def_property_readonly("registration_count", &S::SceneRenderSystem::registrationCount,
                               "Return the number of registered render components.")
      .def("is_registered", &S::SceneRenderSystem::isRegistered, py::arg("component"),
           "Return whether a render component owns renderer resources.")
      .def("shares_batch", &S::SceneRenderSystem::sharesBatch, py::arg("first"), py::arg("second"),
           "Return whether two components share one renderer batch without exposing the raw handle.")
      .def("set_double_sided", &S::SceneRenderSystem::setDoubleSided, py::arg("component"), py::arg("enabled") = true,
           "Set double-sided rendering through component registration.")
      .def("set_casts_shadow", &S::SceneRenderSystem::setCastsShadow, py::arg("component"), py::arg("enabled") = true,
           "Set shadow casting through component registration.")
      .def("set_alpha_mode", &S::SceneRenderSystem::setAlphaMode, py::arg("component"), py::arg("mode"),
           py::arg("cutoff") = 0.5f, "Set alpha rendering through component registration.")
      .def(
          "set_material",
          [](S::SceneRenderSystem& sys, const RC& component, const Material* material) {
            // The result tells whether the renderer accepted the change, and it controls the step
            // below: a refused replacement returns False and leaves the prim's material binding as
            // it was.
            const bool replaced = sys.setMaterial(*component, const_cast<Material*>(material));
            S::Prim* owner = component->owner();
            // Carries the new material over to the prim, so that the scene and the renderer name
            // the same one, and keeps its Python object alive with the binding. A component
            // without an owner has no prim to update. For a null material py::cast yields None, so
            // no separate case is needed.
            if (replaced && owner) bindMaterialOnPrim(*owner, material, py::cast(material));
            return replaced;
          },
          py::arg("component"), py::arg("material").none(true),
          "Replace a registered SceneGraph renderable's material and move it to the matching renderer batch. "
          "ExternalBuffer renderables reject dynamic material replacement.")
      .def(
          "set_texture",
          [](S::SceneRenderSystem& sys, const RC& component, const PyTexture* texture, TextureRole role) {
            // This overload must stay registered ahead of the integer one. pybind11 tries
            // overloads in order, and an enumeration value also converts to an integer, so in the
            // other order a role could be taken as a raw slot number. The role has no default, so
            // a call with only component and texture goes to the other overload.
            systemTexture(sys, component, texture, textureSlotForRole(role));
          },
          py::arg("component"), py::arg("texture").none(true), py::arg("role"),
          "Set a texture by material role through component registration.")
      .def(
          "set_texture",
          [](S::SceneRenderSystem& sys, const RC& component, const PyTexture* texture, int slot) {
            // The slot is used as given, without the role mapping; left out, it is 0. Both
            // overloads end in systemTexture, so the texture's Python object is held the same way
            // whichever one a script calls.
            systemTexture(sys, component, texture, slot);
          },
          py::arg("component"), py::arg("texture").none(true), py::arg("slot") = 0,
          "Set a texture by raw renderer slot through component registration.")
      .def("set_external_buffer", &S::SceneRenderSystem::setExternalBuffer, py::arg("component"), py::arg("descriptor"),
           "Attach an external transform buffer through registration.")
      .def(
          "update_instances",
          [](S::SceneRenderSystem& sys, S::RenderComponent& component, const MatrixArray& transforms,
             const py::object& colors) {
            // The name passed here, like those in the conversions below, is the argument name that
            // appears in error messages, so it should match the Python argument.
            const InstanceMatrices matrices = instanceMatrixView(transforms, "transforms");
            // None and an empty list are told apart: None passes a null pointer for the colors,
            // while an empty list passes a pointer to an empty vector.
            if (colors.is_none()) return sys.updateInstances(component, matrices, nullptr);
            std::vector<glm::vec4> values = optionalVec4Array(colors, "colors");
            if (values.size() == 1) values.assign(matrices.size(), values.front());
            else if (!values.empty() && values.size() != matrices.size())
              throw py::value_error("colors must be empty, length 1, or match transforms length");
            // The colors are passed by the address of a local vector, so updateInstances can use
            // them only during the call. A length mismatch has raised before this point, and then
            // the renderer has not been touched.
            sys.updateInstances(component, matrices, &values);
          },
          py::arg("component"), py::arg("transforms"), py::arg("colors") = py::none(),
          "Update instanced transforms and optional colors through component registration.")
      .def(
          "update_geometry",
          [](S::SceneRenderSystem& sys, S::RenderComponent& component, const FloatArray& positions,
             const py::object& normals) {
            // Conversion and the length check on the normals happen here, ahead of the renderer
            // call, so bad input raises without changing the drawn geometry. When normals is None,
            // g.normals is empty and is passed on that way.
            const DynamicGeometry g = dynamicGeometry(positions, normals);
            sys.updateGeometry(component, g.positions, g.normals);
          },
          py::arg("component"), py::arg("positions"), py::arg("normals") = py::none(),
          "Update dynamic vertex positions and optional normals through component registration.")
      .def(
          "update_skinning",
          [](S::SceneRenderSystem& sys, S::RenderComponent& component, const FloatArray& bones) {
            // The matrices are given in row-major order, the usual NumPy layout, and go through
            // the same conversion as the inverse bind matrices of SkinnedMeshData, so a script can
            // build both in one convention.
            sys.updateSkinning(component, mat4RowMajorArray(bones, "bone_matrices"));
          },
          py::arg("component"), py::arg("bone_matrices"), "Update skinned bone matrices through component registration.");

  // Fills the Prim class declared earlier. By now the component, mesh and resource classes are
  // registered, so prim methods that mention them get proper Python names in their signatures.
  bind_prim(prim);

  // ---- Backends and USD functions ---------------------------------------------
  backend.def("get_backend_type", &S::SceneBackend::getBackendType, "Return the backend implementation type.")
      .def("load_scene", &S::SceneBackend::loadScene, py::arg("path"), "Load a scene from a file.")
      .def("save_scene", &S::SceneBackend::saveScene, py::arg("path"), "Save a scene to a file.")
      .def(
          "load_mesh", [](S::SceneBackend& s, const std::string& path) { return sharedMeshData(s.loadMesh(path)); },
          py::arg("prim_path"), "Load mesh data for a prim path.")
      .def("list_meshes", &S::SceneBackend::listMeshes, "Return mesh prim paths known by this scene.")
      .def(
          "define_prim",
          [](S::SceneBackend& s, const std::string& path, S::PrimType type) { return primToPy(s.definePrim(path, type)); },
          py::arg("path"), py::arg("type"), "Define and return a prim at a scene path.")
      .def(
          "get_prim_at_path", [](S::SceneBackend& s, const std::string& path) { return primToPy(s.getPrimAtPath(path)); },
          py::arg("path"), "Return a prim at a scene path, or None if it does not exist.")
      .def("remove_prim", &S::SceneBackend::removePrim, py::arg("path"),
           "Remove a prim subtree. Components registered by an App detach their renderer resources during "
           "destruction.")
      .def(
          "get_root_prim", [](S::SceneBackend& s) { return primToPy(s.getRootPrim()); }, "Return the scene root prim.");

  // These definitions hide the base class methods of the same name instead of adding overloads.
  // The paths of load_scene, save_scene, load_mesh, create_xform and create_mesh have no argument
  // names here, so they must be passed by position, although the base class accepts
  // load_scene(path=...). The create functions discard the C++ result and return None.
  usd.def(py::init<>(), "Create a new USD Scene")
      .def("get_backend_type", &S::USDScene::getBackendType)
      .def("load_scene", &S::USDScene::loadScene, py::pos_only())
      .def("save_scene", &S::USDScene::saveScene, py::pos_only())
      .def(
          "load_mesh", [](S::USDScene& s, const std::string& path) { return sharedMeshData(s.loadMesh(path)); },
          py::pos_only(),
          "Load a world-space triangle mesh (unshared vertices, with normals, texture coordinates and tangents) "
          "from a Mesh prim path, an instance proxy's path included (/World/Chair_3/Seat), or a point-instanced "
          "mesh's name as list_meshes gives it (/World/Trees[3]/Oak/Leaves: instance 3's copy of the prototype "
          "Oak's mesh Leaves, at that instance's place). A mesh drawn many times is read once and moved to each "
          "place. Empty, with a line on stderr, when there is no such mesh or its data cannot make one.")
      .def("list_meshes", &S::USDScene::listMeshes,
           "Return the meshes the stage draws, in drawing order: the Mesh prims of a traversal that enters "
           "instances (instance proxies under their proxy paths, /World/Chair_3/Seat), none below a "
           "PointInstancer, and each point instance's meshes under names that no prim path can be, "
           "<instancer>[<instance index>]/<prototype name><path below it> (/World/Trees[3]/Oak/Leaves; nested "
           "instancers repeat the pattern), which load_mesh takes. The instancers' warnings are printed on stderr "
           "once per stage state.")
      .def("create_new", &S::USDScene::createNew, "Create new in-memory USD stage")
      .def(
          "create_xform", [](S::USDScene& s, const std::string& path) { s.createXform(path); }, py::pos_only(),
          "Create Xform (transform/group) at path")
      .def(
          "create_mesh", [](S::USDScene& s, const std::string& path) { s.createMesh(path); }, py::pos_only(),
          "Create Mesh at path")
      .def(
          "create_sphere", [](S::USDScene& s, const std::string& path, double r) { s.createSphere(path, r); },
          py::arg("path"), py::arg("radius") = 1.0, "Create Sphere at path")
      .def(
          "create_cube", [](S::USDScene& s, const std::string& path, double size) { s.createCube(path, size); },
          py::arg("path"), py::arg("size") = 1.0, "Create Cube at path")
      .def("print_hierarchy", &S::USDScene::printHierarchy, "Print scene hierarchy (debug)");

  // The backend is created behind a smart pointer that passes to the Python object, so the script
  // owns it and decides how long the scene lives.
  scene.def("create_backend", &S::SceneFactory::createBackend, py::arg("type"), "Create a scene backend");
  scene.def(
      "load_mesh_from_usd",
      [](const std::string& usdPath, const std::string& primPath) {
        // The stage exists only for this call and is destroyed on return. That is harmless to the
        // result, since loadMesh returns the mesh by value and sharedMeshData moves it into a
        // payload of its own.
        std::unique_ptr<S::SceneBackend> stage = S::SceneFactory::createBackend(S::BackendType::USD);
        // An unopenable file is an error here: an empty mesh would hide it.
        if (!stage->loadScene(usdPath)) throw std::runtime_error("Failed to open USD stage: " + usdPath);
        // Only a file that fails to open raises RuntimeError. If the stage opens but the path
        // names no usable mesh, the script gets an empty mesh, as with USDScene.load_mesh, and has
        // to check for that itself.
        return sharedMeshData(stage->loadMesh(primPath));
      },
      py::arg("usd_path"), py::arg("prim_path"), "Load mesh from USD file (helper function)");
  // A constant, since USDScene is registered unconditionally above: a module that contains this
  // function also contains the USD classes.
  scene.def("has_usd_support", [] { return true; });

  // Kept at the end so that signatures and default arguments of the renderer members can refer to
  // anything registered in this function.
  bind_renderer_members();
}

}  // namespace HX::Python
