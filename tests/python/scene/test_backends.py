"""Scene backends, the USD functions and the scene resource manager."""
import os
import pathlib
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
ORACLE_PYTHON = ROOT / ".venv-usd-oracle/bin/python"


@pytest.fixture(scope="module")
def oracle_stages(tmp_path_factory):
    """The USD tests' reference stages, written by usd-core in its own environment."""
    if not ORACLE_PYTHON.exists():
        pytest.fail(f"the usd-core environment is missing at {ORACLE_PYTHON}: run `make setup`")
    folder = tmp_path_factory.mktemp("usd")
    subprocess.run([str(ORACLE_PYTHON), str(ROOT / "tests/scene/usd/usd_oracle_fixtures.py"), str(folder)],
                   check=True, capture_output=True)
    return folder


def test_native_backend(hx, capfd):
    S = hx.scene
    native = S.create_backend(S.BackendType.NATIVE)
    assert type(native) is S.SceneBackend and native.get_backend_type() == S.BackendType.NATIVE
    assert native.get_root_prim().get_path() == "/"
    deep = native.define_prim("/a/b", S.PrimType.MESH)
    assert native.get_prim_at_path("/a").get_type() == S.PrimType.XFORM
    again = native.define_prim("/a/b", S.PrimType.LIGHT)
    assert again.get_type() == S.PrimType.MESH and again.get_path() == deep.get_path()
    assert native.list_meshes() == ["/a/b"]
    assert (native.remove_prim(""), native.remove_prim("/")) == (False, False)
    assert native.load_scene("anything.usd") is False
    assert "NativeScene::loadScene - not implemented yet" in capfd.readouterr().out
    with pytest.raises(TypeError):
        S.SceneBackend()


def test_usd_scene_returns_its_prims(hx, capfd, tmp_path):
    S = hx.scene
    usd = S.create_backend(S.BackendType.USD)
    assert isinstance(usd, S.USDScene) and usd.get_backend_type() == S.BackendType.USD
    root = usd.get_root_prim()
    assert root.get_path() == "/" and [c.get_path() for c in root.get_children()] == ["/Root"]
    box = usd.define_prim("/World/Box", S.PrimType.MESH)
    assert (box.get_path(), box.get_type()) == ("/World/Box", S.PrimType.MESH)
    assert usd.get_prim_at_path("/World").get_type() == S.PrimType.XFORM
    assert usd.define_prim("/World/Box", S.PrimType.LIGHT).get_type() == S.PrimType.MESH  # existing: unchanged
    assert usd.list_meshes() == ["/World/Box"]  # defined in the stage, not only in the engine
    assert usd.remove_prim("/Root") is False
    usd.create_mesh("/Root/m")
    assert usd.get_prim_at_path("/Root/m").get_type() == S.PrimType.MESH and usd.get_prim_at_path("/nope") is None
    with pytest.raises(TypeError):
        usd.create_xform(path="/Root/x")
    # A failed open keeps the current stage (its unsaved edits survive).
    assert usd.load_scene("/nonexistent/missing.usda") is False
    assert "Failed to open USD stage: /nonexistent/missing.usda" in capfd.readouterr().err
    assert usd.list_meshes() == ["/World/Box", "/Root/m"] or usd.list_meshes() == ["/Root/m", "/World/Box"]
    saved = tmp_path / "kept.usda"
    assert usd.save_scene(str(saved)) is True
    usd.create_new()
    assert usd.list_meshes() == []
    with pytest.raises(RuntimeError, match="has been removed"):  # the prims of the replaced stage are stale
        box.get_path()
    assert usd.load_scene(str(saved)) is True
    assert usd.get_prim_at_path("/World/Box").get_type() == S.PrimType.MESH
    assert S.has_usd_support() is True


def test_usd_scene_prims_carry_the_stages_transforms(hx, tmp_path):
    stage = tmp_path / "lit.usda"
    stage.write_text("""#usda 1.0
def Xform "World" {
    double3 xformOp:translate = (0, 0, 100)
    uniform token[] xformOpOrder = ["xformOp:translate"]
    def SphereLight "SphereLight" {
        double3 xformOp:translate = (650, 0, 1150)
        uniform token[] xformOpOrder = ["xformOp:translate"]
    }
}
""")
    usd = hx.scene.create_backend(hx.scene.BackendType.USD)
    assert usd.load_scene(str(stage))
    light = usd.get_prim_at_path("/World/SphereLight")
    assert np.asarray(light.get_local_translation()).tolist() == [650, 0, 1150]
    assert np.asarray(light.get_world_translation()).tolist() == [650, 0, 1250]
    assert np.asarray(light.compute_world_matrix()[3]).tolist() == [650, 0, 1250, 1]  # the translation column


def test_load_mesh_from_usd_matches_the_scene(hx, oracle_stages):
    path = str(oracle_stages / "shading.usda")
    usd = hx.scene.USDScene()
    assert usd.load_scene(path)
    meshes = usd.list_meshes()
    assert meshes
    for prim_path in meshes:
        direct, helper = usd.load_mesh(prim_path), hx.scene.load_mesh_from_usd(path, prim_path)
        assert helper.indices == direct.indices
        assert [(v.x, v.y, v.z) for v in helper.vertices] == [(v.x, v.y, v.z) for v in direct.vertices]
    assert hx.scene.load_mesh_from_usd(path, "/no/such/prim").vertices == []


def test_load_mesh_from_usd_refuses_a_missing_file(hx):
    with pytest.raises(RuntimeError, match="^Failed to open USD stage: /nonexistent/x.usda$"):
        hx.scene.load_mesh_from_usd("/nonexistent/x.usda", "/Mesh")


def test_resource_manager(hx):
    S = hx.scene
    native = S.create_backend(S.BackendType.NATIVE)
    mgr = S.SceneResourceManager(native)
    assert len(mgr) == 0
    mesh = hx.geometry.create_cube_data()
    h = mgr.register_mesh("cube", mesh)
    assert (h, len(mgr)) == (1, 1) and mgr.mesh(h) is mesh
    assert mgr.resource_prim(h).get_type() == S.PrimType.RESOURCE
    assert (mgr.mesh(99), mgr.material(99), mgr.texture(99), mgr.usage_count(99), mgr.usage_paths(99)) == (
        None, None, None, 0, [])
    with pytest.raises(ValueError, match="external usage references unknown resource"):
        mgr.add_external_usage(99, "/x")
    with pytest.raises(ValueError, match="external usage path must not be empty"):
        mgr.add_external_usage(h, "")
    mgr.add_external_usage(h, "/outside")
    assert mgr.usage_paths(h) == ["/outside"] and mgr.is_used(h)
    source = S.ShaderSourceResource()
    assert (source.stage, source.language, source.entry_point) == (hx.ShaderType.VERTEX, S.ShaderLanguage.GLSL, "main")
    source.source = "void main() {}"
    sh = mgr.register_shader_source("vs", source)
    stored = mgr.shader_source(sh)
    stored.entry_point = "entry"
    assert mgr.shader_source(sh).entry_point == "entry"  # the manager's own record
    pipeline = S.PipelineResource()
    shaders = pipeline.shader_sources
    shaders.append(sh)
    assert pipeline.shader_sources == []
    pipeline.shader_sources = shaders
    ph = mgr.register_pipeline("p", pipeline)
    kept = mgr.pipeline(ph)
    mgr.clear()
    assert kept.shader_sources == [sh] and stored.entry_point == "entry"  # detached, still valid
    assert mgr.register_mesh("again", mesh) == 1
    loose = S.SceneResourceManager()
    assert loose.resource_prim(loose.register_mesh("m", mesh)) is None
