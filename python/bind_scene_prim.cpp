// scene.Prim: the scene graph node through a checked PrimRef. Prims reached
// from a Python-owned prim keep its Python object alive (python/lifetimes.h).
#include <memory>
#include <string>
#include <utility>

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "foundation/base_utils.h"
#include "python/bind_scene_types.h"
#include "render/material.h"
#include "scene/articulation_binding_component.h"
#include "scene/articulation_component.h"
#include "scene/camera_component.h"
#include "scene/collision_shape_component.h"
#include "scene/light_component.h"
#include "scene/material_binding_component.h"
#include "scene/mesh_component.h"
#include "scene/render_component.h"
#include "scene/resource_component.h"
#include "scene/scene_backend.h"
#include "scene/selection_component.h"
#include "scene/transform_component.h"

namespace HX::Python {

namespace S = Scene;

namespace {

// The prim a method reaches from `self`, with self's keep-alive rule.
py::object reached(const S::Prim* prim, const py::object& self) {
  // Both views of self go along: the PrimRef cast out of it and the Python object itself, which a
  // PrimRef cannot supply because it does not know its own wrapper. This is why the methods that
  // hand out other prims take self as py::object instead of const PrimRef&. The cast is also where
  // the type of self gets checked, since py::object accepts anything.
  return primToPy(prim, self.cast<const PrimRef&>(), self);
}

// add/get/has/remove of one component kind; a null member skips that method.
template <class C>
struct ComponentFamily {
  // Spliced into the middle of each Python method name, so "mesh" yields add_mesh_component,
  // get_mesh_component, has_mesh_component and remove_mesh_component. Changing it renames the
  // public Python API.
  const char* kind;
  std::shared_ptr<C> (S::Prim::*add)();
  // get and has are bound without a null test, so every family must supply both. Only add and
  // remove may be null.
  std::shared_ptr<C> (S::Prim::*get)() const;
  bool (S::Prim::*has)() const;
  bool (S::Prim::*remove)();
  // Indexed by position in the order add, get, has, remove. The slot of a skipped method is not
  // read and can stay null.
  const char* docs[4];
};

// Registers up to four methods on the class by building each name at run time and wrapping the
// matching member pointer in a lambda. The lambda goes through p.get() on every call, so the prim
// is looked up when Python calls the method, not when it is bound.
template <class C>
void bindFamily(py::class_<PrimRef>& cls, const ComponentFamily<C>& f) {
  // A std::string is needed so that the + below concatenates. The temporaries behind c_str() live
  // until the end of the def statement, which is long enough because pybind11 keeps its own copy
  // of a function name.
  const std::string kind = f.kind;
  // The init-capture copies just the member pointer. f refers to a temporary built in the
  // bindFamily call, so a lambda that captured f by reference would dangle as soon as that call
  // returned.
  if (f.add)
    cls.def(("add_" + kind + "_component").c_str(), [add = f.add](const PrimRef& p) { return (p.get().*add)(); },
            f.docs[0]);
  // The component comes back as a shared_ptr, so Python shares ownership of it, and pybind11 turns
  // a null pointer into None.
  cls.def(("get_" + kind + "_component").c_str(), [get = f.get](const PrimRef& p) { return (p.get().*get)(); },
          f.docs[1]);
  cls.def(("has_" + kind + "_component").c_str(), [has = f.has](const PrimRef& p) { return (p.get().*has)(); },
          f.docs[2]);
  // With a null remove, the attribute is simply absent from the Python class, so calling it raises
  // AttributeError instead of reaching a null member pointer.
  if (f.remove)
    cls.def(("remove_" + kind + "_component").c_str(),
            [remove = f.remove](const PrimRef& p) { return (p.get().*remove)(); }, f.docs[3]);
}

// Typed attributes by name: IndexError for a name never set (the standard
// map lookup's text), RuntimeError for another kind.
template <class T>
void bindAttributeSetter(py::class_<PrimRef>& cls, const char* kind, const char* setDoc) {
  // T is spelled out at the call instead of being deduced from Python, so the method suffix alone
  // decides which kind is stored. pybind11 converts the argument first: set_attribute_float("w",
  // 1) stores the float 1.0, while set_attribute_int("w", 1.5) is refused with a TypeError. The
  // value is taken by copy so that it can be moved on, which matters for strings.
  cls.def(("set_attribute_" + std::string(kind)).c_str(),
          [](const PrimRef& p, const std::string& name, T value) { p.get().setAttribute<T>(name, std::move(value)); },
          py::arg("name"), py::arg("value"), setDoc);
}

// Counterpart of bindAttributeSetter: the same suffix and T must be used in both, or a value
// written under one name could not be read back under the matching one.
template <class T>
void bindAttributeGetter(py::class_<PrimRef>& cls, const char* kind, const char* getDoc) {
  cls.def(("get_attribute_" + std::string(kind)).c_str(),
          [](const PrimRef& p, const std::string& name) {
            // The reference is fetched once and serves both the presence test and the read, so the
            // two look at the same prim.
            const S::Prim& prim = p.get();
            // Built once and used for both lookups below.
            const S::Token token(name);
            // Absence has to be tested before the read, so that a missing name and a wrong kind
            // stay distinguishable for Python callers. After set_attribute_float("w", 1), asking
            // get_attribute_int("w") passes this test and the mismatch is left to getAttribute,
            // whereas get_attribute_int("x") stops here.
            if (!prim.hasAttribute(token)) throw py::index_error("unordered_map::at");
            return prim.getAttribute<T>(token);
          },
          py::arg("name"), getDoc);
}

}  // namespace

// Fills in a class object that the caller has already created. The enums used as default
// arguments, UpAxis and LightType, must be registered with pybind11 before this runs, because a
// default is converted to a Python object at the moment it is declared.
void bind_prim(py::class_<PrimRef>& cls) {
  // parent arrives as a py::object instead of a PrimRef because the Python object itself has to be
  // stored in the new reference, not just the prim behind it.
  cls.def(py::init([](const std::string& name, S::PrimType type, py::object parent) {
            // None maps to a null parent. Any other object must cast to PrimRef, and that happens
            // before the new prim exists, so a bad argument leaves nothing half built.
            S::Prim* parentPrim = parent.is_none() ? nullptr : &parent.cast<const PrimRef&>().get();
            auto owned = std::make_shared<S::Prim>(name, type, parentPrim);
            // The three fields are the handle, the owning pointer and the keep-alive object, in
            // that order. Holding owned here is what makes this prim Python-owned: the local
            // shared_ptr goes away when the lambda returns.
            PrimRef ref{owned->handle(), owned, py::object()};
            // The parent link is a bare pointer: the parent stays alive with the child.
            if (parentPrim) ref.keep = parent;
            // After c = Prim("c", t, p) and del p, the parent's Python object is still referenced
            // through c's keep field. If p was itself created with a parent, its own keep field
            // holds that one, so the whole chain upwards survives.
            return ref;
          }),
          py::arg("name"), py::arg("type"), py::arg("parent") = py::none(), "Create a prim with an optional parent.")
      .def("get_name", [](const PrimRef& p) { return p.get().getName(); }, "Return this prim's local name.")
      .def("get_path", [](const PrimRef& p) { return p.get().getPath(); }, "Return this prim's absolute scene path.")
      .def("get_type", [](const PrimRef& p) { return p.get().getType(); }, "Return this prim's type.")
      .def(
          "get_parent", [](const py::object& self) { return reached(self.cast<const PrimRef&>().get().getParent(), self); },
          "Return this prim's parent, or None for the root.")
      .def(
          "add_child",
          [](const py::object& self, const std::string& name, S::PrimType type) {
            // The child is created by its parent prim, not by make_shared as in the constructor,
            // so the result is wrapped through reached and follows self's lifetime rule.
            return reached(self.cast<const PrimRef&>().get().addChild(name, type), self);
          },
          py::arg("name"), py::arg("type"), "Create and return a child prim.")
      .def(
          "get_child",
          [](const py::object& self, const std::string& name) {
            // Goes through reached like add_child, so a child looked up later gets the same
            // keep-alive treatment as the one returned at creation.
            return reached(self.cast<const PrimRef&>().get().getChild(name), self);
          },
          py::arg("name"), "Return a direct child by name.")
      .def(
          "get_prim_at_path",
          [](const py::object& self, const std::string& path) {
            // The path is passed on unchanged. Although it is absolute, the search is started on
            // this prim.
            return reached(self.cast<const PrimRef&>().get().getPrimAtPath(path), self);
          },
          py::arg("path"), "Find a descendant prim by absolute path.")
      .def(
          "get_children",
          [](const py::object& self) {
            // A fresh Python list is filled on each call, so it is a snapshot: children added or
            // removed afterwards do not show up in it, and editing the list does not change the
            // scene.
            py::list children;
            // Each child is wrapped separately with self, so a single element can outlive the list
            // and still carry the keep-alive rule.
            for (const S::Prim* child : self.cast<const PrimRef&>().get().getChildren())
              children.append(reached(child, self));
            return children;
          },
          "Return direct child prims.")
      .def(
          "set_pickable",
          [](const PrimRef& p, bool pickable) {
            // p is const, yet get() gives a mutable prim. The constness covers the reference, not
            // the node it points to, and the setters below rely on this too.
            S::Prim& prim = p.get();
            auto selection = prim.getSelectionComponent();
            // The selection component is created on demand, so calling this has a side effect even
            // with pickable set to True: a prim without the component has one afterwards. An
            // existing component is reused and keeps its other state.
            if (!selection) selection = prim.addSelectionComponent();
            selection->setPickable(pickable);
          },
          py::arg("pickable"), "Choose whether ray picking can hit this prim.");

  // The component type is written out because a braced list gives the compiler nothing to deduce C
  // from. The member pointers must follow the field order of ComponentFamily: add, get, has,
  // remove.
  bindFamily<S::RenderComponent>(
      cls, {"render", &S::Prim::addRenderComponent, &S::Prim::getRenderComponent, &S::Prim::hasRenderComponent,
            &S::Prim::removeRenderComponent,
            {"Attach and return this prim's render component.", "Return this prim's render component, or None.",
             "Return whether this prim has a render component.", "Detach this prim's render component."}});
  // add and remove are null because the transform is mandatory, so Python sees only
  // get_transform_component and has_transform_component. The null docs line up with the two
  // skipped methods.
  bindFamily<S::TransformComponent>(
      cls, {"transform", nullptr, &S::Prim::getTransformComponent, &S::Prim::hasTransformComponent, nullptr,
            {nullptr, "Return this prim's mandatory transform component.",
             "Return whether this prim has a transform component.", nullptr}});
  bindFamily<S::MeshComponent>(
      cls, {"mesh", &S::Prim::addMeshComponent, &S::Prim::getMeshComponent, &S::Prim::hasMeshComponent,
            &S::Prim::removeMeshComponent,
            {"Attach and return this prim's mesh component.", "Return this prim's mesh component, or None.",
             "Return whether this prim has a mesh component.", "Detach this prim's mesh component."}});
  // The kind may hold underscores, since it is pasted in as is: this one yields
  // add_material_binding_component.
  bindFamily<S::MaterialBindingComponent>(
      cls, {"material_binding", &S::Prim::addMaterialBindingComponent, &S::Prim::getMaterialBindingComponent,
            &S::Prim::hasMaterialBindingComponent, &S::Prim::removeMaterialBindingComponent,
            {"Attach and return this prim's material binding component.",
             "Return this prim's material binding component, or None.",
             "Return whether this prim has a material binding component.",
             "Detach this prim's material binding component."}});
  bindFamily<S::LightComponent>(
      cls, {"light", &S::Prim::addLightComponent, &S::Prim::getLightComponent, &S::Prim::hasLightComponent,
            &S::Prim::removeLightComponent,
            {"Attach and return this Light prim's light component.", "Return this prim's light component, or None.",
             "Return whether this prim has a light component.", "Detach this prim's light component."}});
  bindFamily<S::CameraComponent>(
      cls, {"camera", &S::Prim::addCameraComponent, &S::Prim::getCameraComponent, &S::Prim::hasCameraComponent,
            &S::Prim::removeCameraComponent,
            {"Attach and return this Camera prim's camera component.", "Return this prim's camera component, or None.",
             "Return whether this prim has a camera component.", "Detach this prim's camera component."}});
  bindFamily<S::ResourceComponent>(
      cls, {"resource", &S::Prim::addResourceComponent, &S::Prim::getResourceComponent, &S::Prim::hasResourceComponent,
            &S::Prim::removeResourceComponent,
            {"Attach and return this Resource prim's resource component.",
             "Return this prim's resource component, or None.", "Return whether this prim has a resource component.",
             "Detach this prim's resource component."}});
  bindFamily<S::ArticulationComponent>(
      cls, {"articulation", &S::Prim::addArticulationComponent, &S::Prim::getArticulationComponent,
            &S::Prim::hasArticulationComponent, &S::Prim::removeArticulationComponent,
            {"Attach and return this prim's articulation root component.",
             "Return this prim's articulation root component, or None.",
             "Return whether this prim has an articulation root component.",
             "Detach this prim's articulation root component."}});
  // Separate from the articulation family above. The longer kind keeps the names apart, giving
  // get_articulation_binding_component next to get_articulation_component.
  bindFamily<S::ArticulationBindingComponent>(
      cls, {"articulation_binding", &S::Prim::addArticulationBindingComponent,
            &S::Prim::getArticulationBindingComponent, &S::Prim::hasArticulationBindingComponent,
            &S::Prim::removeArticulationBindingComponent,
            {"Attach and return this prim's articulation binding component.",
             "Return this prim's articulation binding component, or None.",
             "Return whether this prim has an articulation binding component.",
             "Detach this prim's articulation binding component."}});
  bindFamily<S::CollisionShapeComponent>(
      cls, {"collision_shape", &S::Prim::addCollisionShapeComponent, &S::Prim::getCollisionShapeComponent,
            &S::Prim::hasCollisionShapeComponent, &S::Prim::removeCollisionShapeComponent,
            {"Attach and return this prim's collision shape metadata component.",
             "Return this prim's collision shape component, or None.",
             "Return whether this prim has a collision shape component.",
             "Detach this prim's collision shape component."}});

  cls.def(
         "set_mesh_data",
         [](const PrimRef& p, std::shared_ptr<S::MeshData> mesh) {
           // Validation runs before the prim is touched, so a mesh for which it throws leaves the
           // previously attached data in place. None arrives as a null pointer and skips the
           // check, because there is nothing to dereference; the null is then passed on to
           // setMeshData.
           if (mesh) validateMesh(*mesh);
           p.get().setMeshData(std::move(mesh));
         },
         py::arg("mesh_data").none(true), "Attach mesh data to this prim.")
      .def("get_mesh_data", [](const PrimRef& p) { return p.get().getMeshData(); },
           "Return mesh data attached directly to this prim.")
      .def(
          "set_mesh_source_path", [](const PrimRef& p, const std::string& path) { p.get().setMeshSourcePath(path); },
          py::arg("path"), "Set a source path for mesh instancing.")
      .def("get_mesh_source_path", [](const PrimRef& p) { return p.get().getMeshSourcePath(); },
           "Return the mesh source path for mesh instances.")
      .def("resolve_mesh_data", [](const PrimRef& p) { return p.get().resolveMeshData(); },
           "Return direct mesh data or resolved source mesh data.");

  // One default shared by the plane, cylinder and capsule generators. The third argument is the
  // text shown in the generated signature, used in place of the repr of the enum value.
  const auto up = py::arg_v("up_axis", UpAxis::Y, "UpAxis.Y");
  // The generators are static because they need no prim; each result goes through sharedMeshData
  // before it is returned. Arguments can be given by position, so their order is part of the API:
  // create_cylinder_data(0.5, 2.0) means radius 0.5, length 2.0, UpAxis.Y and 32 segments.
  cls.def_static(
         "create_square_data", [](float s) { return sharedMeshData(S::Prim::createSquareData(s)); },
         py::arg("scale") = 1.0f, "Create square mesh data.")
      .def_static(
          "create_plane_data", [](float s, UpAxis a) { return sharedMeshData(S::Prim::createPlaneData(s, a)); },
          py::arg("scale"), up, "Create plane mesh data.")
      .def_static(
          "create_sphere_data",
          [](float r, int lo, int la) { return sharedMeshData(S::Prim::createSphereData(r, lo, la)); },
          py::arg("radius"), py::arg("num_longitudes"), py::arg("num_latitudes"), "Create sphere mesh data.")
      .def_static(
          "create_rectangle_data",
          [](float x, float y, float z) { return sharedMeshData(S::Prim::createRectangleData(x, y, z)); },
          py::arg("x_scale"), py::arg("y_scale"), py::arg("z_scale"), "Create box/rectangle mesh data.")
      .def_static(
          "create_cylinder_data",
          [](float r, float l, UpAxis a, int s) { return sharedMeshData(S::Prim::createCylinderData(r, l, a, s)); },
          py::arg("radius"), py::arg("length"), up, py::arg("segments") = 32, "Create cylinder mesh data.")
      .def_static(
          "create_capsule_data",
          [](float r, float h, UpAxis a, int s) { return sharedMeshData(S::Prim::createCapsuleData(r, h, a, s)); },
          py::arg("radius"), py::arg("height"), up, py::arg("segments") = 32, "Create capsule mesh data.")
      .def_static(
          "define_manipulation_group",
          [](S::SceneBackend* scene, const std::string& path) {
            // A static method has no self, so primToPy is called with the prim alone and no Python
            // object is passed to be kept alive. A scene of None reaches defineManipulationGroup
            // as a null pointer.
            return primToPy(S::Prim::defineManipulationGroup(scene, path));
          },
          py::arg("scene").none(true), py::arg("path"), "Create an Xform prim that manipulates as a group.");

  using V3 = const glm::vec3&;
  using Q = const glm::quat&;
  // These forward straight to the prim. Local setters work relative to the parent and world
  // setters in scene space, so the same vector gives different results under a moved parent.
  // Angles are in radians: a quarter turn is about 1.5708, not 90.
  cls.def("set_local_translation", [](const PrimRef& p, V3 t) { p.get().setLocalTranslation(t); },
          py::arg("translation"), "Set local translation.")
      .def("set_local_scale", [](const PrimRef& p, V3 s) { p.get().setLocalScale(s); }, py::arg("scale"),
           "Set local scale.")
      .def("set_local_rotation", [](const PrimRef& p, Q q) { p.get().setLocalRotation(q); }, py::arg("rotation"),
           "Set local quaternion rotation.")
      .def(
          "set_local_rotation_axis_angle",
          [](const PrimRef& p, V3 axis, float angle) { p.get().setLocalRotationAxisAngle(axis, angle); },
          py::arg("axis"), py::arg("angle_radians"), "Set local rotation from an axis and an angle in radians.")
      .def("set_local_matrix", [](const PrimRef& p, const glm::mat4& m) { p.get().setLocalMatrix(m); },
           py::arg("matrix"), "Set local transform matrix.")
      .def("set_world_translation", [](const PrimRef& p, V3 t) { p.get().setWorldTranslation(t); },
           py::arg("translation"), "Set world translation.")
      .def("set_world_rotation", [](const PrimRef& p, Q q) { p.get().setWorldRotation(q); }, py::arg("rotation"),
           "Set world quaternion rotation.")
      .def(
          "set_world_rotation_axis_angle",
          [](const PrimRef& p, V3 axis, float angle) { p.get().setWorldRotationAxisAngle(axis, angle); },
          py::arg("axis"), py::arg("angle_radians"), "Set world rotation from an axis and an angle in radians.")
      .def("set_world_matrix", [](const PrimRef& p, const glm::mat4& m) { p.get().setWorldMatrix(m); },
           py::arg("matrix"), "Set world transform matrix.")
      .def("get_local_translation", [](const PrimRef& p) { return p.get().getLocalTranslation(); },
           "Return the effective parent-relative translation.")
      .def("get_local_rotation", [](const PrimRef& p) { return p.get().getLocalRotation(); },
           "Return the effective parent-relative quaternion rotation.")
      .def("get_world_translation", [](const PrimRef& p) { return p.get().getWorldTranslation(); },
           "Return the effective world-space translation.")
      .def("get_world_rotation", [](const PrimRef& p) { return p.get().getWorldRotation(); },
           "Return the effective world-space quaternion rotation.")
      .def("add_translate_op", [](const PrimRef& p, V3 t) { p.get().addTranslateOp(t); }, py::arg("translation"),
           "Compatibility alias for local translation.")
      .def("add_scale_op", [](const PrimRef& p, V3 s) { p.get().addScaleOp(s); }, py::arg("scale"),
           "Compatibility alias for local scale.")
      .def("add_rotate_quaternion_op", [](const PrimRef& p, Q q) { p.get().addRotateQuaternionOp(q); },
           py::arg("rotation"), "Compatibility alias for local quaternion rotation.");

  // The three-component and four-component colors have separate accessors, and the argument must
  // match the one called: a vec3 for set_display_color, a vec4 for set_display_color_alpha.
  cls.def("set_display_color", [](const PrimRef& p, V3 c) { p.get().setDisplayColor(c); }, py::arg("color"),
          "Set RGB display color metadata.")
      .def("get_display_color", [](const PrimRef& p) { return p.get().getDisplayColor(); },
           "Return RGB display color metadata if present.")
      .def(
          "set_display_color_alpha", [](const PrimRef& p, const glm::vec4& c) { p.get().setDisplayColorAlpha(c); },
          py::arg("color"), "Set RGBA display color metadata.")
      .def("get_display_color_alpha", [](const PrimRef& p) { return p.get().getDisplayColorAlpha(); },
           "Return RGBA display color metadata if present.")
      .def(
          "set_material",
          [](const PrimRef& p, const py::object& material) {
            // Both the raw pointer and the Python object are passed, since the prim does not own
            // the material and a bare pointer says nothing about the object behind it. A wrong
            // type throws in the cast, before any binding changes. get_material uses the reference
            // policy for the same reason: Python must not delete a material it merely looked up.
            bindMaterialOnPrim(p.get(), material.is_none() ? nullptr : material.cast<const Material*>(), material);
          },
          py::arg("material").none(true), "Bind a non-owned material to this prim at the scene level.")
      .def(
          "get_material", [](const PrimRef& p) { return p.get().getMaterial(); }, py::return_value_policy::reference,
          "Return the bound material, or None.");

  // The fallback is chosen by the caller and handed to the prim, with POINT used when the argument
  // is omitted. As with up_axis, the text form is only for the signature.
  cls.def(
         "get_light_type", [](const PrimRef& p, S::LightType fallback) { return p.get().getLightType(fallback); },
         py::arg_v("default_type", S::LightType::POINT, "LightType.POINT"), "Return the light subtype for a Light prim.")
      .def(
          "set_directional_light", [](const PrimRef& p, const S::DirectionalLight& l) { p.get().setDirectionalLight(l); },
          py::arg("light"), "Attach directional light data to this Light prim.")
      .def("get_directional_light", [](const PrimRef& p) { return p.get().getDirectionalLight(); },
           "Return directional light data from this Light prim.")
      .def(
          "set_point_light", [](const PrimRef& p, const S::PointLight& l) { p.get().setPointLight(l); },
          py::arg("light"), "Attach point light data to this Light prim.")
      .def("get_point_light", [](const PrimRef& p) { return p.get().getPointLight(); },
           "Return point light data from this Light prim.")
      .def(
          "set_spot_light", [](const PrimRef& p, const S::SpotLight& l) { p.get().setSpotLight(l); }, py::arg("light"),
          "Attach spot light data to this Light prim.")
      .def("get_spot_light", [](const PrimRef& p) { return p.get().getSpotLight(); },
           "Return spot light data from this Light prim.");

  cls.def("compute_model_matrix", [](const PrimRef& p) { return p.get().computeModelMatrix(); },
          "Compute this prim's model matrix.")
      .def("compute_local_matrix", [](const PrimRef& p) { return p.get().computeLocalMatrix(); },
           "Compute this prim's local transform matrix.")
      .def("compute_world_matrix", [](const PrimRef& p) { return p.get().computeWorldMatrix(); },
           "Compute this prim's world transform matrix.");

  // The plain getters report this prim's own flag, while the _in_hierarchy variants also take the
  // ancestors into account. With a hidden parent, a child can therefore report is_visible() as
  // True and is_visible_in_hierarchy() as False. The setters change the local flag.
  cls.def("is_visible", [](const PrimRef& p) { return p.get().isVisible(); }, "Return local visibility state.")
      .def("set_visible", [](const PrimRef& p, bool v) { p.get().setVisible(v); }, py::arg("visible"),
           "Set local visibility state.")
      .def("is_visible_in_hierarchy", [](const PrimRef& p) { return p.get().isVisibleInHierarchy(); },
           "Return visibility after parent hierarchy is considered.")
      .def("is_active", [](const PrimRef& p) { return p.get().isActive(); }, "Return local active state.")
      .def("set_active", [](const PrimRef& p, bool a) { p.get().setActive(a); }, py::arg("active"),
           "Set local active state.")
      .def("is_active_in_hierarchy", [](const PrimRef& p) { return p.get().isActiveInHierarchy(); },
           "Return active state after parent hierarchy is considered.")
      .def("get_manipulation_policy", [](const PrimRef& p) { return p.get().getManipulationPolicy(); },
           "Return this prim's manipulation policy.")
      .def(
          "set_manipulation_policy", [](const PrimRef& p, S::ManipulationPolicy m) { p.get().setManipulationPolicy(m); },
          py::arg("policy"), "Set this prim's manipulation policy.")
      .def(
          "resolve_manipulation_target",
          [](const py::object& self) {
            // The target may be a different prim from self, so it is wrapped through reached like
            // any other prim found by navigation.
            return reached(self.cast<const PrimRef&>().get().resolveManipulationTarget(), self);
          },
          "Resolve which prim should be manipulated from this prim.");

  // The suffix and the template type are independent arguments, so nothing but these lines keeps
  // them in step. The six kinds here must match the six getters below.
  bindAttributeSetter<glm::vec3>(cls, "vec3", "Set a vec3 attribute.");
  bindAttributeSetter<glm::vec4>(cls, "vec4", "Set a vec4 attribute.");
  bindAttributeSetter<glm::quat>(cls, "quat", "Set a quaternion attribute.");
  // Python floats are doubles and are narrowed on the way in, so 0.1 reads back as roughly
  // 0.100000001. Compare with a tolerance.
  bindAttributeSetter<float>(cls, "float", "Set a float attribute.");
  // Limited to 32 bits: values from -2147483648 to 2147483647 are accepted, and 2147483648 raises
  // a TypeError during argument conversion.
  bindAttributeSetter<int32_t>(cls, "int", "Set an integer attribute.");
  bindAttributeSetter<std::string>(cls, "string", "Set a string attribute.");
  // Each getter returns its value by copy, so changing the returned vector does not alter the
  // stored attribute; it has to be set again.
  bindAttributeGetter<glm::vec3>(cls, "vec3", "Get a vec3 attribute.");
  bindAttributeGetter<glm::vec4>(cls, "vec4", "Get a vec4 attribute.");
  bindAttributeGetter<glm::quat>(cls, "quat", "Get a quaternion attribute.");
  bindAttributeGetter<float>(cls, "float", "Get a float attribute.");
  bindAttributeGetter<int32_t>(cls, "int", "Get an integer attribute.");
  bindAttributeGetter<std::string>(cls, "string", "Get a string attribute.");
  // Takes no kind, so True only says that the name is set. A typed getter can still fail on that
  // name if the value is of another kind.
  cls.def("has_attribute", [](const PrimRef& p, const std::string& name) { return p.get().hasAttribute(name); },
          py::arg("name"), "Return true when an attribute exists.");

  // self is taken as a py::object so that every prim handed to the callback can be wrapped with
  // it. A callback may therefore store the prims it receives, and they follow the same lifetime
  // rule as those from get_children.
  cls.def(
      "traverse",
      [](const py::object& self, const std::function<void(py::object)>& callback) {
        // Resolved before the callback is looked at, so a problem with the prim itself is reported
        // ahead of a missing callback.
        S::Prim& root = self.cast<const PrimRef&>().get();
        // None is accepted by the binding and arrives as an empty std::function, which must not be
        // invoked, so this case is settled before the walk starts.
        if (!callback) {
          // The outcome depends on the root: under an active hierarchy a missing callback raises
          // RuntimeError, while for an inactive root the call returns quietly without visiting
          // anything.
          if (root.isActiveInHierarchy()) throw std::runtime_error("traverse callback is empty");
          return;
        }
        // The engine walks snapshots of the child lists: prims the callback
        // removes are skipped, never touched.
        root.traverse([&](S::Prim* prim) { callback(reached(prim, self)); });
      },
      py::arg("callback").none(true), "Traverse this prim subtree and call callback for each prim.");
}

}  // namespace HX::Python
