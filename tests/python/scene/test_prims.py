"""scene.Prim: hierarchy, attributes, components, transforms, lights and traversal."""
import pytest


def xyz(v):
    return (v.x, v.y, v.z)


@pytest.fixture
def backend(hx):
    return hx.scene.create_backend(hx.scene.BackendType.NATIVE)


def test_constructed_prim_paths(hx):
    P = hx.scene.PrimType
    lone = hx.scene.Prim("a", P.XFORM)
    assert (lone.get_path(), lone.get_parent(), lone.get_children()) == ("/", None, [])
    under_root = hx.scene.Prim("a", P.XFORM, lone)
    assert under_root.get_path() == "/a"
    x = lone.add_child("x", P.XFORM)
    assert hx.scene.Prim("a", P.XFORM, x).get_path() == "/x/a"
    assert [c.get_name() for c in lone.get_children()] == ["x"]  # the constructed child is no child


def test_lookup_by_path(hx, backend):
    root = backend.get_root_prim()
    child = root.add_child("a", hx.scene.PrimType.XFORM).add_child("b", hx.scene.PrimType.MESH)
    assert root.get_prim_at_path("").get_path() == "/"
    assert root.get_prim_at_path("/").get_path() == "/"
    assert root.get_prim_at_path("/a/b").get_path() == child.get_path() == "/a/b"
    assert root.get_prim_at_path("/a/missing") is None
    assert root.get_child("a").get_child("b").get_type() == hx.scene.PrimType.MESH


def test_fresh_prim_queries(hx):
    p = hx.scene.Prim("l", hx.scene.PrimType.LIGHT)
    assert p.get_display_color() is None and p.get_display_color_alpha() is None
    assert p.get_mesh_data() is None and p.get_mesh_source_path() == ""
    assert p.get_light_type() == hx.scene.LightType.POINT
    assert p.get_light_type(hx.scene.LightType.SPOT) == hx.scene.LightType.SPOT


@pytest.mark.parametrize("kind,prim_type,allowed", [
    ("light", "XFORM", False), ("light", "LIGHT", True), ("camera", "XFORM", False), ("camera", "CAMERA", True),
    ("resource", "XFORM", False), ("resource", "RESOURCE", True), ("mesh", "XFORM", False), ("mesh", "MESH", True),
    ("render", "XFORM", True), ("material_binding", "XFORM", True), ("articulation", "XFORM", True),
    ("articulation_binding", "XFORM", True), ("collision_shape", "XFORM", True),
])
def test_component_families(hx, kind, prim_type, allowed):
    p = hx.scene.Prim("p", getattr(hx.scene.PrimType, prim_type))
    add = getattr(p, f"add_{kind}_component")
    if not allowed:
        with pytest.raises(RuntimeError, match="Prim '/' must be PrimType::"):
            add()
        assert not getattr(p, f"has_{kind}_component")()
        return
    component = add()
    assert getattr(p, f"get_{kind}_component")() is component
    with pytest.raises(RuntimeError, match="Prim '/' already has an? "):
        add()
    assert getattr(p, f"remove_{kind}_component")() is True
    assert getattr(p, f"remove_{kind}_component")() is False
    assert not component.attached


def test_resource_prim_has_no_transform(hx):
    r = hx.scene.Prim("r", hx.scene.PrimType.RESOURCE)
    assert not r.has_transform_component() and r.get_transform_component() is None
    with pytest.raises(RuntimeError, match="Prim '/' has no TransformComponent"):
        r.set_local_translation(hx.Vec3(1, 2, 3))


def test_typed_attributes(hx):
    p = hx.scene.Prim("p", hx.scene.PrimType.XFORM)
    p.set_attribute_float("weight", 1.5)
    assert p.get_attribute_float("weight") == 1.5
    with pytest.raises(RuntimeError):
        p.get_attribute_int("weight")
    p.set_attribute_int("weight", 3)
    with pytest.raises(RuntimeError):
        p.get_attribute_float("weight")
    assert p.get_attribute_int("weight") == 3 and p.has_attribute("weight")
    with pytest.raises(IndexError, match="unordered_map::at"):
        p.get_attribute_vec3("never set")
    p.set_display_color(hx.Vec3(0.1, 0.2, 0.3))
    assert xyz(p.get_attribute_vec3("primvars:displaycolor")) == pytest.approx((0.1, 0.2, 0.3))
    p.set_attribute_string("primvars:displaycolor", "red")
    with pytest.raises(RuntimeError):
        p.get_display_color()
    p.set_attribute_vec3("xformOp:translate", hx.Vec3(4, 5, 6))  # a transform op moves the prim
    assert xyz(p.get_local_translation()) == (4, 5, 6)


def test_transforms_through_the_hierarchy(hx):
    parent = hx.scene.Prim("p", hx.scene.PrimType.XFORM)
    child = parent.add_child("c", hx.scene.PrimType.XFORM)
    parent.set_local_translation(hx.Vec3(1, 0, 0))
    child.add_translate_op(hx.Vec3(0, 2, 0))
    assert xyz(child.get_world_translation()) == (1, 2, 0)
    child.set_world_translation(hx.Vec3(0, 0, 0))
    assert xyz(child.get_local_translation()) == (-1, 0, 0)


def test_lights_and_light_components(hx):
    light = hx.scene.Prim("sun", hx.scene.PrimType.LIGHT)
    spot = hx.scene.SpotLight()
    spot.direction = hx.Vec3(0, 0, 0)
    spot.inner_cone_angle, spot.outer_cone_angle, spot.intensity, spot.range = 0.5, 0.2, -1.0, -2.0
    spot.position = hx.Vec3(1, 2, 3)
    light.set_spot_light(spot)
    stored = light.get_spot_light()
    assert xyz(stored.direction) == (0, 0, -1)
    assert stored.outer_cone_angle == pytest.approx(0.5) and (stored.intensity, stored.range) == (0.0, 0.0)
    assert light.get_light_type() == hx.scene.LightType.SPOT
    assert xyz(light.get_transform_component().get_local_translation()) == (1, 2, 3)
    assert spot.range == -2.0  # records are not validated


def test_manipulation_and_pickability(hx):
    root = hx.scene.Prim("r", hx.scene.PrimType.XFORM)
    a = root.add_child("a", hx.scene.PrimType.XFORM)
    a.set_manipulation_policy(hx.scene.ManipulationPolicy.DISABLED)
    assert a.resolve_manipulation_target() is None
    root.set_manipulation_policy(hx.scene.ManipulationPolicy.PARENT)
    assert root.resolve_manipulation_target().get_path() == "/"
    assert hx.scene.Prim.define_manipulation_group(None, "/g") is None
    root.set_pickable(True)


def test_traverse_skips_inactive_and_removed_prims(hx, backend):
    root = backend.get_root_prim()
    for name in ("a", "b", "c"):
        root.add_child(name, hx.scene.PrimType.XFORM).add_child("leaf", hx.scene.PrimType.XFORM)
    root.get_child("b").set_active(False)
    seen = []

    def visit(prim):
        seen.append(prim.get_path())
        if prim.get_path() == "/a":
            backend.remove_prim("/c")  # removed mid-walk: skipped, never touched

    root.traverse(visit)
    assert seen == ["/", "/a", "/a/leaf"]
    root.get_child("b").get_child("leaf").traverse(seen.append)  # parent inactive: nothing
    assert len(seen) == 3
    with pytest.raises(RuntimeError):
        root.traverse(None)

    def boom(prim):
        raise KeyError(prim.get_path())

    with pytest.raises(KeyError):
        root.traverse(boom)


def test_static_factories_match_geometry(hx):
    square, cube = hx.scene.Prim.create_square_data(), hx.geometry.create_cube_data()
    assert [xyz(v) for v in square.vertices] == [xyz(v) for v in cube.vertices]
    assert square.indices == cube.indices
    box = hx.scene.Prim.create_rectangle_data(1, 2, 3)
    xs = [v.y for v in box.vertices]
    assert max(xs) - min(xs) == pytest.approx(2)
