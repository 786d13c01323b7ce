"""The module as a whole: registration order, docstrings, import rules."""
import importlib
import sys

import pytest

# Root names in registration order.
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
    "UpAxis", "InteractionMode", "UILayoutMode", "GizmoOperation", "GizmoSpace",
    "RayPickResult",
    "scene", "geometry", "animation", "asset", "imgui", "utils", "keys", "MotionSequencerPanel", "physics",
    "RigidDynamic", "RigidStatic",
    "translate", "scale",
    "FixedStepClock", "App", "SkinVisual",
]

SUBMODULE_DOCS = {
    "scene": "Scene graph, prim, mesh, and debug drawing APIs.",
    "geometry": "Geometry algorithms and procedural mesh factories.",
    "animation": "Skeleton animation, skinning, and visualization APIs.",
    "asset": "Asset importers and loader result types.",
    "imgui": "Small Dear ImGui wrapper for Python apps",
    "utils": "Shared Halvex utility functions.",
    "keys": "GLFW keyboard key constants",
    "physics": "Physics world (Bullet), articulation, and collision material APIs.",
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
    "CameraComponent", "SceneRenderSystem", "Prim", "BackendType", "MeshData", "SkinnedMeshData", "DebugDraw", "SceneBackend",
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
    members = {name: {m.name: m.value for m in getattr(hx, name).__members__.values()}
               for name in ("InteractionMode", "UILayoutMode", "GizmoOperation", "GizmoSpace")}
    assert members == {
        "InteractionMode": {"INSPECT": 0, "EDIT": 1, "FORCE": 2},
        "UILayoutMode": {"VIEWER": 0, "EDITOR": 1, "OVERLAY": 2},
        "GizmoOperation": {"TRANSLATE": 0, "ROTATE": 1, "SCALE": 2, "TRANSLATE_ROTATE": 3, "UNIVERSAL": 4},
        "GizmoSpace": {"LOCAL": 0, "WORLD": 1},
    }
    assert not hasattr(hx, "INSPECT") and not hasattr(hx, "UNIVERSAL")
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


# App members in registration order: hooks, loop, pacing, interaction,
# cameras, owned objects, then renderables, debug drawing, text, light and
# display, pixels and input.
APP_ORDER = [
    "setup", "pre_update", "fixed_update", "pre_render", "render", "post_render", "on_ray_picked",
    "on_ray_pick_hover", "on_force_drag_begin", "on_force_drag_update", "on_force_drag_end",
    "initialize", "start", "render_frame_once", "should_close", "request_close", "check_error",
    "set_render_hz", "get_render_hz", "set_vsync", "get_vsync", "get_delta_time", "set_fixed_update_hz",
    "get_fixed_update_hz", "set_max_catch_up_steps", "get_max_catch_up_steps", "set_max_frame_delta",
    "get_max_frame_delta", "set_simulation_paused", "is_simulation_paused", "request_simulation_step",
    "set_simulation_hotkeys_enabled", "get_simulation_hotkeys_enabled", "get_dropped_wall_time",
    "set_frame_capture_active", "get_frame_capture_active", "consume_video_recording_toggle_requested",
    "get_interaction_mode", "set_interaction_mode", "get_ui_layout_mode", "set_ui_layout_mode",
    "get_gizmo_operation", "set_gizmo_operation", "get_gizmo_space", "set_gizmo_space", "select_prim",
    "set_external_force_drag_enabled", "get_external_force_drag_enabled", "has_selection", "clear_selection",
    "ray_pick", "set_camera_move_speed", "get_camera_move_speed", "get_camera", "set_active_scene_camera",
    "clear_active_scene_camera", "has_active_scene_camera", "active_scene_camera_path", "get_view_matrix",
    "get_projection_matrix",
    "get_graphics_device", "get_renderer", "get_scene_render_system", "get_scene_resource_manager", "get_scene",
    "get_width", "get_height", "get_ui_scale",
    "add_skinned_renderable", "add_renderable", "remove_prim", "update_renderable_transforms",
    "set_renderable_colors", "set_renderable_double_sided", "set_renderable_casts_shadow",
    "set_renderable_alpha_mode", "set_renderable_texture", "update_renderable_geometry",
    "update_renderable_skinning_matrices",
    "log_debug_lines", "log_debug_axes", "clear_debug_lines", "log_debug_points", "clear_debug_points",
    "set_world_text", "set_world_text_string", "set_world_text_position", "set_world_text_hidden",
    "remove_world_text", "clear_world_text", "set_screen_text", "set_screen_text_string",
    "set_screen_text_position", "set_screen_text_hidden", "remove_screen_text", "clear_screen_text",
    "set_light_direction", "set_light_color", "set_light_intensity", "set_light_ambient", "set_skybox",
    "set_background_color", "set_ground_style", "set_gamma", "set_tone_map", "set_bloom",
    "read_rgb_pixels", "read_rgb_pixels_resized", "write_pixels_png",
    "is_key_pressed", "_is_gamepad_connected", "_list_joysticks", "_get_gamepad_state",
]

# Members defined only once a Python class of another area exists (the
# renderer, camera, device, material, texture, text and tone-map types).
# Those classes are all registered now, so every such member must be there.
CLASS_GATED = {
    "App": ["get_camera", "get_graphics_device", "get_renderer", "get_scene_render_system",
            "get_scene_resource_manager", "add_skinned_renderable", "add_renderable", "set_renderable_texture",
            "set_world_text", "set_screen_text", "set_tone_map"],
    "imgui": ["image"],
    "SkinVisual": ["from_fbx"],
}
APP_PENDING = set()

IMGUI_ORDER = [
    "begin", "end", "begin_child", "end_child", "text", "text_disabled", "separator", "same_line",
    "cursor_screen_pos", "image", "draw_circle_filled", "draw_rect_filled", "draw_convex_polygon_filled",
    "draw_line", "main_viewport_work_rect", "set_next_window_pos", "set_next_window_size", "button",
    "colored_button", "open_file_dialog", "open_save_dialog", "open_directory_dialog", "display_file_dialog",
    "close_file_dialog", "set_next_item_width", "selectable", "input_text", "checkbox", "slider_float",
    "progress_bar", "motion_sequencer", "motion_sequencer_resizable",
]

MOTION_SEQUENCER_PANEL_ORDER = [
    "set_motion", "set_motions", "clear_motions", "set_current_time", "current_time", "duration",
    "set_playing", "is_playing", "set_loop", "loop", "set_time_scale", "time_scale", "set_transparent", "set_overlay",
    "set_overlay_width_ratio", "set_legend_width", "legend_width", "set_ui_scale", "ui_scale", "set_folded",
    "set_show_progress_bar", "build_panel",
]

SKIN_VISUAL_ORDER = ["from_fbx", "apply_time", "apply_pose", "set_visible", "set_pickable", "set_color",
                     "set_casts_shadow", "remove", "motion", "num_meshes"]


@pytest.mark.parametrize("owner, order, pending", [
    ("App", APP_ORDER, APP_PENDING),
    ("imgui", IMGUI_ORDER, set()),
    ("MotionSequencerPanel", MOTION_SEQUENCER_PANEL_ORDER, set()),
    ("SkinVisual", SKIN_VISUAL_ORDER, set()),
], ids=["App", "imgui", "MotionSequencerPanel", "SkinVisual"])
def test_members_in_registration_order(hx, owner, order, pending):
    members = [m for m in vars(getattr(hx, owner)) if not m.startswith("__") and not m.startswith("WindowFlags_")
               and m != "_pybind11_conduit_v1_"]
    assert members == [m for m in order if m in members]
    assert set(order) - set(members) <= pending


@pytest.mark.parametrize("owner, name", [(o, n) for o, names in CLASS_GATED.items() for n in names])
def test_class_gated_members_are_registered(hx, owner, name):
    assert name in vars(getattr(hx, owner)), f"{owner}.{name} is not registered"
    # Its signatures name the other area's classes by their Python names.
    doc = getattr(getattr(hx, owner), name).__doc__
    assert "HX::" not in doc and "_halvex." in doc


def test_fixed_step_clock_members(hx):
    assert hx.FixedStepClock.__doc__ == "Wall-clock accumulator that schedules bounded fixed updates."
    assert public(hx.FixedStepClock.__dict__)[1:] == [
        "set_step_hz", "get_step_hz", "get_step_interval", "set_max_catch_up_steps", "get_max_catch_up_steps",
        "set_max_frame_delta", "get_max_frame_delta", "set_paused", "is_paused", "request_single_step", "advance",
        "reset", "get_accumulator", "get_dropped_wall_time"]
    assert hx.App.__doc__ == "Native application shell with a window, scene, renderer, and input."
    assert hx.App.initialize.__doc__.endswith("Initialize the window, renderer, input, and scene backend.\n")
    assert "up_axis: _halvex.UpAxis = UpAxis.Y" in hx.App.initialize.__doc__
    assert "scene_backend_type: _halvex.scene.BackendType = scene.BackendType.NATIVE" in hx.App.initialize.__doc__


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


def test_docstrings_say_the_physics_runs_on_bullet(hx):
    # API names keep "physx" (mjcf_friction_to_physx); no text may claim that PhysX runs.
    offenders = [getattr(obj, "__qualname__", repr(obj)) for obj in walk(hx, set())
                 if "PhysX" in (getattr(obj, "__doc__", None) or "")]
    assert offenders == []
    assert "Bullet" in hx.physics.__doc__ and "Bullet" in hx.physics.Articulation.__doc__


def test_reimport_yields_the_same_module(hx):
    del sys.modules["_halvex"]
    again = importlib.import_module("_halvex")
    assert again is hx


@pytest.mark.parametrize("preset, expected", [
    (None, "bundled"),
    ("", "bundled"),
    ("/somewhere/else", "/somewhere/else"),
], ids=["unset", "empty", "set"])
def test_installed_module_defaults_the_assets_root_to_its_own(hx, tmp_path, preset, expected):
    """A module with halvex_assets/ beside it (as installed from the wheel) points the engine there unless the
    caller set HALVEX_ASSETS_ROOT."""
    import os
    import pathlib
    import shutil
    import subprocess

    here = pathlib.Path(hx.__file__).parent
    for name in (pathlib.Path(hx.__file__).name, "_halvex.impl.so"):
        shutil.copy2(here / name, tmp_path / name)
    (tmp_path / "halvex_assets").mkdir()
    env = {k: v for k, v in os.environ.items() if k != "HALVEX_ASSETS_ROOT"}
    env["PYTHONPATH"] = str(tmp_path)
    if preset is not None:
        env["HALVEX_ASSETS_ROOT"] = preset
    result = subprocess.run([sys.executable, "-c", "import os, _halvex; print(_halvex.__file__); "
                             "print(os.environ['HALVEX_ASSETS_ROOT'])"], env=env, capture_output=True, text=True,
                            cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    module, root = result.stdout.split()[-2:]
    assert pathlib.Path(module).parent == tmp_path
    assert root == (str(tmp_path / "halvex_assets") if expected == "bundled" else expected)
