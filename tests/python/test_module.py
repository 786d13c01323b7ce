"""The module as a whole: registration order, docstrings, import rules."""
import importlib
import sys

import pytest

# Root names in registration order. Rows the application layer adds later
# (the other rendering and application enumerations, imgui,
# MotionSequencerPanel, FixedStepClock, App, SkinVisual) are not registered
# yet; they slot in at the positions noted in module.cpp.
ROOT_ORDER = [
    "Vec2", "Vec3", "Vec4", "Quat", "Mat3", "Mat4",
    "SimMemoryType", "SimDType", "SimLifetimePolicy", "GpuArrayView", "indexed_rigid_state_to_mat4_cuda",
    "articulation_link_state_to_mat4_cuda", "articulation_link_state_to_mapped_mat4_cuda", "SimModel", "SimState",
    "SimVisualBatch",
    # bind_render
    "BackendType", "ShaderType", "TransformSource", "ExternalBufferFormat", "ExternalSyncPolicy",
    "ExternalBufferDesc", "Texture", "TextureWrap", "TextureFilter", "SamplerDesc", "BufferUsage", "VertexFormat",
    "VertexStepMode", "PrimitiveTopology", "CullMode", "CompareFunction", "IndexFormat", "SceneHookBlendMode",
    "RenderHookPhase", "ToneMapMode", "TextureRole", "AlphaMode", "TextAlignment", "TextDepthMode", "ScreenAnchor",
    "ShaderStage", "ShaderDesc", "VertexAttributeDesc", "VertexBufferLayout", "SceneHookPipelineDesc", "Buffer",
    "GraphicsPipeline", "RenderPassEncoder", "RenderHookContext", "GraphicsDevice", "ProfilerCapabilities",
    "ProfileTimingDomain", "ProfileSampleStatus", "ProfileSample", "RenderCounters", "FrameProfile",
    "ScopeProfileSummary", "ProfileSummary", "Renderer",
    # bind_material
    "PhongMaterialType", "PBRMaterialType", "Color", "ColorType", "ColorLibrary", "Material", "VertexColorStyle",
    "VertexColorMaterial", "PhongMaterial", "PBRMaterial",
    "UpAxis",
    "RayPickResult",
    "scene", "geometry", "animation", "asset", "utils", "keys", "physics",
    "RigidDynamic", "RigidStatic",
    "translate", "scale",
]

SUBMODULE_DOCS = {
    "scene": "Scene graph, prim, mesh, and debug drawing APIs.",
    "geometry": "Geometry algorithms and procedural mesh factories.",
    "animation": "Skeleton animation, skinning, and visualization APIs.",
    "asset": "Asset importers and loader result types.",
    "utils": "Shared Halvex utility functions.",
    "keys": "GLFW keyboard key constants",
    "physics": "PhysX world, articulation, and collision material APIs.",
}

PHYSICS_ORDER = [
    "PhysicsGpuDynamicsConfig", "PhysicsConfig", "PhysicsMaterialDesc", "CollisionMaterialOverride",
    "mjcf_friction_to_physx", "ContactPoint", "ConvexMeshPart", "ConvexCookingOptions", "RigidStatic",
    "PhysicsWorld", "ArticulationConfig", "ArticulationTemplate", "Articulation", "PhysicsBridge",
    "GpuPhysicsConfig", "PhysicsGpuStateViews", "PhysicsGpuSystem", "aggregate_contact_sensors_cuda",
]


SCENE_ORDER = [
    "Camera", "DirectionalLight", "PointLight", "SpotLight", "Token", "PrimType", "ResourceType", "ShaderLanguage",
    "PipelineType", "InvalidResourceHandle", "ArticulationPrimRole", "CollisionShapeType", "ManipulationPolicy",
    "LightType", "CameraProjectionType", "RenderComponent", "TransformComponent", "MeshComponent",
    "MaterialBindingComponent", "ResourceComponent", "ArticulationComponent", "ArticulationBindingComponent",
    "CollisionShapeComponent", "ShaderSourceResource", "PipelineResource", "SceneResourceManager", "LightComponent",
    "CameraComponent", "SceneRenderSystem", "Prim", "BackendType", "MeshData", "SkinnedMeshData", "SceneBackend",
    "USDScene", "create_backend", "load_mesh_from_usd", "has_usd_support",
]
GEOMETRY_ORDER = [
    "create_cube_data", "create_plane_data", "create_sphere_data", "create_box_data", "create_cylinder_data",
    "create_arrow_data", "create_capsule_data", "create_cone_data",
]


def public(names):
    return [n for n in names if not n.startswith("__")]


def test_root_registration_order(hx):
    assert hx.__doc__ == "Halvex Python bindings"
    assert public(hx.__dict__) == ROOT_ORDER


def test_scene_and_geometry_registration_order(hx):
    assert public(hx.scene.__dict__) == SCENE_ORDER
    assert public(hx.geometry.__dict__) == GEOMETRY_ORDER


@pytest.mark.parametrize("name,doc", sorted(SUBMODULE_DOCS.items()))
def test_submodule_docstrings(hx, name, doc):
    assert getattr(hx, name).__doc__ == doc


def test_physics_registration_order(hx):
    assert public(hx.physics.__dict__) == PHYSICS_ORDER
    assert hx.physics.RigidStatic is hx.RigidStatic
    assert not hasattr(hx.physics, "RigidDynamic")


def test_enums_are_not_exported(hx):
    assert hx.UpAxis.Y.value == 1
    assert not hasattr(hx, "Y") and not hasattr(hx, "OPAQUE")
    assert hx.TextureRole.DIFFUSE == hx.TextureRole.BASE_COLOR
    assert hx.scene.BackendType.USD.value == 1 and hx.BackendType.WEBGPU.value == 2


def test_ray_pick_result(hx):
    t = pytest.importorskip("_halvex_testing")
    with pytest.raises(TypeError):
        hx.RayPickResult()
    r = t.ray_pick_result(1, 2, 3)
    assert (r.hit, r.handle, r.instance_index, r.distance, r.prim) == (True, 7, 2, 1.5, None)
    assert r.transform_source == hx.TransformSource.SCENE_GRAPH
    position = r.position
    del r
    assert (position.x, position.y, position.z) == (1, 2, 3)  # the view kept its result alive
    for name in ("hit", "handle", "instance_index", "transform_source", "prim", "distance", "position"):
        with pytest.raises(AttributeError):
            setattr(t.ray_pick_result(0, 0, 0), name, None)


def test_world_members_in_registration_order(hx):
    members = public(hx.physics.PhysicsWorld.__dict__)
    expected = [
        "step", "get_simulation_statistics", "num_cached_triangle_meshes", "remove_static_actor",
        "add_triangle_mesh", "add_default_ground", "clear_ground_actors", "num_ground_actors",
        "num_cached_materials", "num_body_actors", "num_contacts", "get_contacts", "clear_contacts",
        "add_static_box", "add_heightfield", "add_heightmap_collision", "create_dynamic_box",
        "create_dynamic_sphere", "create_dynamic_convex_compound", "create_static_convex_compound",
        "get_contact_forces", "get_ground_contact_forces", "get_rigid_contact_force",
        "get_rigid_ground_contact_force", "set_rigid_collision_material",
        "set_rigid_collision_material_overrides", "create_dynamic_rigid", "create_static_rigid", "set_dt",
    ]
    assert [m for m in members if m in expected] == expected


def walk(obj, seen):
    """Every module, class, function, method and property reachable from obj."""
    if id(obj) in seen:
        return
    seen.add(id(obj))
    yield obj
    if not isinstance(obj, type) and type(obj).__name__ != "module":
        return
    for name, value in vars(obj).items():
        if name.startswith("__") and name not in ("__init__", "__call__"):
            continue
        if isinstance(value, (staticmethod, classmethod)):
            value = value.__func__
        if isinstance(value, property):
            for part in (value.fget, value.fset):
                if part is not None:
                    yield from walk(part, seen)
        elif isinstance(value, type) or type(value).__name__ == "module" or callable(value):
            yield from walk(value, seen)


def test_no_docstring_names_a_cpp_type(hx):
    offenders = []
    for obj in walk(hx, set()):
        doc = getattr(obj, "__doc__", None) or ""
        for token in ("glm::", "HX::", "std::"):
            if token in doc:
                offenders.append((getattr(obj, "__qualname__", repr(obj)), token))
    assert offenders == []


def test_reimport_yields_the_same_module(hx):
    del sys.modules["_halvex"]
    again = importlib.import_module("_halvex")
    assert again is hx
