"""Who keeps what alive: removed prims, dropped backends and owners, held materials and textures."""
import gc
import weakref

import pytest


def collect():
    for _ in range(2):
        gc.collect()


def test_removed_and_orphaned_prims_raise(hx):
    S = hx.scene
    backend = S.create_backend(S.BackendType.NATIVE)
    prim = backend.define_prim("/World/box", S.PrimType.MESH)
    child = prim.add_child("lid", S.PrimType.MESH)
    backend.remove_prim("/World")
    for stale, path in ((prim, "/World/box"), (child, "/World/box/lid")):
        with pytest.raises(RuntimeError, match=f"^Prim '{path}' has been removed$"):
            stale.get_name()
    kept = backend.define_prim("/kept", S.PrimType.XFORM)
    del backend
    collect()
    with pytest.raises(RuntimeError, match="^Prim '/kept' has been removed$"):
        kept.set_local_translation(hx.Vec3(1, 0, 0))


def test_python_owned_prims_are_kept_by_what_reaches_them(hx):
    S = hx.scene
    owner = S.Prim("root", S.PrimType.XFORM)
    watcher = weakref.ref(owner)
    child = owner.add_child("a", S.PrimType.XFORM).add_child("b", S.PrimType.XFORM)
    del owner
    collect()
    assert watcher() is not None  # the child keeps its tree's owner alive
    assert child.get_path() == "/a/b" and child.get_parent().get_path() == "/a"
    parent = S.Prim("p", S.PrimType.XFORM)
    constructed = S.Prim("c", S.PrimType.XFORM, parent)
    del parent
    collect()
    assert constructed.get_parent().get_name() == "p"


def test_temporary_material_bound_to_a_prim_stays_alive(hx):
    S = hx.scene
    backend = S.create_backend(S.BackendType.NATIVE)
    prim = backend.define_prim("/m", S.PrimType.MESH)
    material = hx.PBRMaterial().set_metallic(0.25)
    watcher = weakref.ref(material)
    prim.set_material(material)
    del material
    collect()
    assert watcher() is not None and prim.get_material() is watcher()
    assert prim.get_material().metallic == 0.25
    prim.get_material_binding_component().material = hx.PhongMaterial()  # rebinding releases the first
    collect()
    assert watcher() is None
    assert isinstance(prim.get_material(), hx.PhongMaterial)
    prim.set_material(None)
    assert prim.get_material() is None


def test_material_held_by_the_resource_manager_and_backend_by_the_manager(hx):
    S = hx.scene
    backend = S.create_backend(S.BackendType.NATIVE)
    backend_watch = weakref.ref(backend)
    mgr = S.SceneResourceManager(backend)
    handle = mgr.register_material("m", hx.PhongMaterial().load_from_preset(hx.PhongMaterialType.RUBY))
    mesh_handle = mgr.register_mesh("cube", hx.geometry.create_cube_data())
    del backend
    collect()
    assert backend_watch() is not None
    assert mgr.resource_prim(mesh_handle).get_type() == S.PrimType.RESOURCE
    assert mgr.material(handle).shininess == pytest.approx(76.8)
    assert mgr.material(handle) is mgr.material(handle)
    mgr.bind_scene(None)
    collect()
    assert backend_watch() is None
    del mgr
    collect()


def test_component_outlives_its_prim_and_backend(hx):
    S = hx.scene
    backend = S.create_backend(S.BackendType.NATIVE)
    render = backend.define_prim("/r", S.PrimType.MESH).add_render_component()
    light = backend.define_prim("/l", S.PrimType.LIGHT).add_light_component()
    del backend
    collect()
    assert not render.attached and render.owner is None
    with pytest.raises(RuntimeError, match="LightComponent is detached from its Prim"):
        light.set_point_light(S.PointLight())
