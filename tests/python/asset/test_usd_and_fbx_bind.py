"""USDLoader and FBXLoader's with-bind calls from Python: the same values as the C++ loaders, and their messages."""
import os

import numpy as np
import pytest
from test_loaders import FBXS, corpus
from test_loaders_match_cpp import check_articulation, dump, same

FIXTURES = os.path.join(os.environ.get("HALVEX_BINARY_DIR", ""), "tests/scene/usd/fixtures")


def fixture(name):
    path = os.path.join(FIXTURES, name)
    if not os.path.isfile(path):
        pytest.skip(f"the USD oracle fixtures are not at {FIXTURES}")
    return path


@pytest.mark.parametrize("name", ["shading.usda", "shading.usdc", "shading.usdz", "bindings.usda"])
def test_usd_meshes_match_cpp(hx, name):
    path = fixture(name)
    expected = dump("usd", path)
    for meshes in (hx.asset.USDLoader.load_meshes(path), hx.asset.USDLoader.parse(path).meshes):
        assert [(m.prim_path, m.name, m.material_path) for m in meshes] == \
            [(e["prim_path"], e["name"], e["material_path"]) for e in expected]
        for m, e in zip(meshes, expected):
            same(m.mesh_data.positions.ravel(), e["positions"])
            assert list(m.mesh_data.indices) == e["indices"]


def test_usd_scale_scales_positions(hx):
    path = fixture("shading.usda")
    ones, hundredth = hx.asset.USDLoader.load_meshes(path, 1.0), hx.asset.USDLoader.load_meshes(path, 0.01)
    np.testing.assert_allclose(hundredth[0].mesh_data.positions, ones[0].mesh_data.positions * 0.01, rtol=1e-6)


def test_usd_articulation_matches_cpp(hx):
    path = fixture("robot_arm.usda")
    expected = dump("usd-articulation", path)
    check_articulation(hx.asset.USDLoader.load_articulation(path), expected)
    result = hx.asset.USDLoader.parse_articulation(path)
    check_articulation(result.articulation, expected)
    assert isinstance(result.diagnostics.warnings, list)


# One body whose visual mesh is referenced from a file that is not there.
ROBOT_WITH_MISSING_MESH = """#usda 1.0
(
    defaultPrim = "Robot"
    upAxis = "Z"
    metersPerUnit = 1
    kilogramsPerUnit = 1
)
def Xform "Robot"
{
    def Xform "Base" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"])
    {
        float physics:mass = 1
        point3f physics:centerOfMass = (0, 0, 0)
        quatf physics:principalAxes = (1, 0, 0, 0)
        float3 physics:diagonalInertia = (0.1, 0.1, 0.1)
        def Xform "Visual" (prepend references = @meshes/base.usda@)
        {
        }
    }
}
"""


def test_usd_robot_whose_mesh_file_does_not_open_says_so_in_its_warnings(hx, tmp_path, capfd):
    path = tmp_path / "robot.usda"
    path.write_text(ROBOT_WITH_MISSING_MESH)
    missing = (f"USD composition: Could not open asset @meshes/base.usda@ for reference introduced by @{path}@"
               "</Robot/Base/Visual>.")
    result = hx.asset.USDLoader.parse_articulation(str(path))
    assert result.diagnostics.warnings[0] == missing
    assert len(result.diagnostics.warnings) == 2  # and the notice on what the caller supplies
    assert len(result.articulation.visual_geoms) == 0
    assert capfd.readouterr().err == ""
    hx.asset.USDLoader.load_articulation(str(path))  # prints the block
    assert f"  warning: {missing}\n" in capfd.readouterr().err


@pytest.mark.parametrize("call, message", [
    (lambda hx, p: hx.asset.USDLoader.parse(p), "USD file does not exist: {}"),
    (lambda hx, p: hx.asset.USDLoader.load_meshes(p), "USD file does not exist: {}"),
])
def test_usd_missing_file(hx, tmp_path, call, message):
    missing = str(tmp_path / "none.usda")
    with pytest.raises(RuntimeError) as info:
        call(hx, missing)
    assert str(info.value) == message.format(missing)


def test_usd_unreadable_file(hx, tmp_path):
    junk = tmp_path / "junk.usda"
    junk.write_text("this is not usd")
    with pytest.raises(RuntimeError) as info:
        hx.asset.USDLoader.parse(str(junk))
    assert str(info.value) == f"Failed to load USD scene: {junk}: <{junk}> is not a valid usda layer"


@pytest.mark.parametrize("relative", FBXS)
def test_fbx_bind_with_itself_is_parse(hx, relative):
    path = corpus(relative)
    plain, bound = hx.asset.FBXLoader.parse(path), hx.asset.FBXLoader.parse_with_bind(path, path)
    np.testing.assert_array_equal(bound.motion.local_rotations_wxyz(), plain.motion.local_rotations_wxyz())
    assert [c.name for c in bound.clips] == [c.name for c in plain.clips]
    assert len(bound.skinned_meshes) == len(plain.skinned_meshes)
    for b, p in zip(bound.skinned_meshes, plain.skinned_meshes):
        np.testing.assert_array_equal(b.mesh_data.positions, p.mesh_data.positions)
        np.testing.assert_array_equal(b.inverse_bind_matrices, p.inverse_bind_matrices)
    character = hx.asset.FBXLoader.load_character_with_bind(path, path)
    assert character.motion.num_frames() == plain.motion.num_frames()
    assert len(character.skinned_meshes) == len(plain.skinned_meshes)


def test_fbx_bind_file_errors(hx, tmp_path):
    path = corpus(FBXS[0])
    missing = str(tmp_path / "missing.fbx")
    for call in (hx.asset.FBXLoader.parse_with_bind, hx.asset.FBXLoader.load_character_with_bind):
        with pytest.raises(RuntimeError) as info:
            call(path, missing)
        assert str(info.value) == f"Failed to open FBX file: {missing}: No such file or directory"
