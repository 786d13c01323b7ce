"""Scene components: versions, reprs, detached use and the camera and light setters."""
import pytest


@pytest.fixture
def backend(hx):
    return hx.scene.create_backend(hx.scene.BackendType.NATIVE)


def test_render_component_after_its_prim_is_removed(hx, backend):
    prim = backend.define_prim("/World/box", hx.scene.PrimType.MESH)
    render = prim.add_render_component()
    render.double_sided = True
    render.double_sided = False
    assert repr(render) == "<RenderComponent path='/World/box' version=3>"
    backend.remove_prim("/World/box")
    assert (render.attached, render.owner, render.version) == (False, None, 4)
    assert repr(render) == "<RenderComponent path='<detached>' version=4>"
    with pytest.raises(RuntimeError, match="^RenderComponent is detached from its Prim$"):
        render.visible


def test_versions_grow_only_on_change(hx):
    prim = hx.scene.Prim("p", hx.scene.PrimType.XFORM)
    render = prim.add_render_component()
    render.double_sided = False
    assert render.version == 1
    render.double_sided = True
    assert render.version == 2
    binding = prim.add_articulation_binding_component()
    v = binding.version
    binding.set_binding(binding.role, binding.body_index, binding.body_name, binding.articulation_root_path)
    assert binding.version == v
    binding.set_binding(hx.scene.ArticulationPrimRole.ROOT, binding.body_index, binding.body_name,
                        binding.articulation_root_path)
    assert binding.version == v + 1
    assert repr(binding) == "<ArticulationBindingComponent path='/' role=Root body_index=-1>" or \
        repr(binding).startswith("<ArticulationBindingComponent path='/' role=Root body_index=")


def test_articulation_component_detached_getters_work_setters_fail(hx):
    prim = hx.scene.Prim("p", hx.scene.PrimType.XFORM)
    art = prim.add_articulation_component()
    art.set_articulation_metadata("robot.urdf", "/robot", "", 3, 2, True)
    assert (art.asset_path, art.root_path, art.body_count, art.render_prim_count) == ("robot.urdf", "/robot", 3, 2)
    assert repr(art) == "<ArticulationComponent path='/' body_count=3 render_prim_count=2>"
    prim.remove_articulation_component()
    assert art.body_count == 3
    with pytest.raises(RuntimeError, match="ArticulationComponent is detached from its Prim"):
        art.body_count = 4


def test_camera_component_clamps(hx):
    prim = hx.scene.Prim("c", hx.scene.PrimType.CAMERA)
    cam = prim.add_camera_component()
    cam.set_perspective(0.5, 0.0, 0.0)
    assert (cam.vertical_fov_degrees(), cam.near_plane(), cam.far_plane()) == pytest.approx((1.0, 0.001, 0.002))
    cam.set_orthographic(0.0, 1.0, 0.5)
    assert cam.projection_type == hx.scene.CameraProjectionType.ORTHOGRAPHIC
    assert (cam.orthographic_size(), cam.near_plane(), cam.far_plane()) == pytest.approx((0.001, 1.0, 1.001))


def test_material_binding_versions(hx):
    prim = hx.scene.Prim("p", hx.scene.PrimType.MESH)
    binding = prim.add_material_binding_component()
    binding.material = None
    binding.clear_material()
    assert binding.version == 1
    material = hx.PBRMaterial()
    binding.material = material
    assert binding.version == 2 and binding.material is material and prim.get_material() is material


def test_mesh_component_resource_handle_and_collision_defaults(hx):
    prim = hx.scene.Prim("m", hx.scene.PrimType.MESH)
    mesh = prim.add_mesh_component()
    assert mesh.resource_handle == hx.scene.InvalidResourceHandle == 4294967295
    assert isinstance(hx.scene.InvalidResourceHandle, int)
    shape = prim.add_collision_shape_component()
    assert shape.shape_type == hx.scene.CollisionShapeType.SPHERE
    assert repr(shape).startswith("<CollisionShapeComponent path='/' shape=Sphere geom_index=")


def test_scene_enums(hx):
    S = hx.scene
    assert int(S.PipelineType.COMPUTE) == 1
    assert [int(S.PrimType.ROOT), int(S.ArticulationPrimRole.ROOT), int(S.ManipulationPolicy.ROOT)] == [0, 0, 3]
    assert int(S.BackendType.NATIVE) == 0 and int(S.BackendType.USD) == 1


def test_tokens(hx):
    T = hx.scene.Token
    empty, interned = T(), T("")
    assert (empty.id(), empty.str()) == (0, "")
    assert interned.id() != 0 and interned != empty
    assert T("xformOp:translate") == T(value="xformOp:translate")
    assert T("a").id() != T("b").id()
    assert repr(T("it's")) == "Token('it's')"
    assert T.__hash__ is None
    with pytest.raises(TypeError):
        T("a") == "a"


def test_light_records_refer_into_their_record(hx):
    light = hx.scene.DirectionalLight()
    direction = light.direction
    assert [direction.x, direction.y, direction.z] == pytest.approx([0.17609, 0.440225, 0.880451], abs=1e-5)
    direction.x = 5.0
    assert light.direction.x == 5.0
    spot = hx.scene.SpotLight()
    assert (spot.inner_cone_angle, spot.outer_cone_angle) == pytest.approx((0.349066, 0.523599), abs=1e-6)
