"""Names the module hands to Python from files read as str whatever bytes the file wrote: UTF-8 as written, any
other byte replaced by U+FFFD (as bytes.decode("utf-8", "replace")), never a UnicodeDecodeError on access."""
import inspect

import pytest
from conftest import CORPUS

LATIN1 = "Terraind\xe6k".encode("latin-1")  # a Danish name as a Windows tool writes it
UTF8 = "Terraind\xe6k".encode("utf-8")


def strings_of(value, depth=5, seen=None):
    """Every str reachable from `value` through the properties of the module's objects, sequences and dicts, and
    through the name methods that take no argument. Only a UnicodeError fails; other refusals of a property (a stale
    handle, a value a record does not have) are passed over."""
    seen = set() if seen is None else seen
    if isinstance(value, str):
        return [value]
    if depth == 0 or id(value) in seen or isinstance(value, (bytes, int, float, bool)) or value is None:
        return []
    seen.add(id(value))
    children = []
    if isinstance(value, dict):
        children = [*value.keys(), *value.values()]
    elif isinstance(value, (list, tuple)):
        children = list(value)
    elif type(value).__module__.startswith("_halvex"):
        for name, member in inspect.getmembers(type(value)):
            try:
                if isinstance(member, property):
                    children.append(getattr(value, name))
                elif name in ("node_names", "get_name", "get_path", "body_names", "render_prims", "get_children"):
                    children.append(getattr(value, name)())
            except UnicodeError:
                raise
            except (RuntimeError, ValueError, IndexError, TypeError):
                continue
    return [s for child in children for s in strings_of(child, depth - 1, seen)]


def obj_fixture(tmp_path, name):
    (tmp_path / "m.mtl").write_bytes(b"newmtl " + name + b"\nKd 0.5 0.5 0.5\n")
    (tmp_path / "m.obj").write_bytes(b"mtllib m.mtl\no " + name + b"\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl " + name +
                                     b"\nf 1 2 3\n")
    return tmp_path / "m.obj"


def urdf_fixture(tmp_path, name):
    link = b'<link name="%s"><inertial><mass value="1"/><inertia ixx="1" iyy="1" izz="1"/></inertial>' \
           b'<visual><geometry><box size="0.1 0.1 0.1"/></geometry></visual>' \
           b'<collision><geometry><box size="0.1 0.1 0.1"/></geometry></collision></link>'
    path = tmp_path / "r.urdf"
    path.write_bytes(b'<robot name="r">' + link % b"base" + link % name +
                     b'<joint name="%s" type="revolute"><parent link="base"/><child link="%s"/><axis xyz="0 0 1"/>'
                     b'<limit lower="-1" upper="1" effort="1" velocity="1"/></joint></robot>' % (name, name))
    return path


def mjcf_fixture(tmp_path, name):
    path = tmp_path / "r.xml"
    path.write_bytes(b'<mujoco><worldbody><body name="%s"><freejoint/><geom name="%s" size="0.1"/>'
                     b'<site name="%s"/><body name="b"><joint name="%s" type="hinge"/><geom size="0.1"/></body>'
                     b'</body></worldbody></mujoco>' % (name, name, name, name))
    return path


def bvh_fixture(tmp_path, name):
    path = tmp_path / "m.bvh"
    path.write_bytes(b"HIERARCHY\nROOT " + name + b"\n{\n OFFSET 0 0 0\n CHANNELS 3 Xposition Yposition Zposition\n"
                     b" JOINT arm\n {\n  OFFSET 0 1 0\n  CHANNELS 3 Zrotation Xrotation Yrotation\n"
                     b"  End Site\n  {\n   OFFSET 0 1 0\n  }\n }\n}\nMOTION\nFrames: 1\nFrame Time: 0.0333\n"
                     b"0 0 0 0 0 0\n")
    return path


def fbx_fixture(tmp_path, name):
    # The corpus's ASCII scene with its first bone renamed: ASCII FBX quotes names and counts no lengths.
    source = CORPUS / "fbx/maya_game_sausage_7500_ascii_combined.fbx"
    if not source.is_file():
        pytest.skip(f"the third-party corpus file {source} is absent")
    text = source.read_bytes()
    start = text.index(b'"Model::', text.index(b"Objects:")) + len(b'"Model::')
    old = text[start:text.index(b'"', start)]
    path = tmp_path / "c.fbx"
    path.write_bytes(text.replace(b"::" + old + b'"', b"::" + name + b'"'))
    return path


def scene_of(hx):
    return hx.scene.create_backend(hx.scene.BackendType.NATIVE)


LOADS = {
    "obj": (obj_fixture, lambda hx, p: [hx.asset.load_obj_with_materials(str(p))]),
    "urdf": (urdf_fixture, lambda hx, p: [hx.asset.URDFLoader.parse(str(p)),
                                          hx.animation.ArticulationVisual.from_urdf(str(p), scene_of(hx))]),
    "mjcf": (mjcf_fixture, lambda hx, p: [hx.asset.MJCFLoader.parse(str(p))]),
    "bvh": (bvh_fixture, lambda hx, p: [hx.asset.BVHLoader.parse(str(p))]),
    "fbx": (fbx_fixture, lambda hx, p: [hx.asset.FBXLoader.parse(str(p)), hx.asset.FBXLoader.load_meshes(str(p))]),
}


@pytest.mark.parametrize("kind", LOADS)
@pytest.mark.parametrize("name", [LATIN1, UTF8], ids=["latin1", "utf8"])
def test_every_name_from_a_file_reads_as_str(hx, tmp_path, kind, name):
    write, load = LOADS[kind]
    strings = [s for root in load(hx, write(tmp_path, name)) for s in strings_of(root)]
    expected = name.decode("utf-8", "replace")
    assert any(expected in s for s in strings), sorted(set(strings))[:40]
    if name == UTF8:
        assert not any("\ufffd" in s for s in strings)  # valid UTF-8 reads as written


def test_an_exception_that_quotes_other_bytes_keeps_its_type(hx, tmp_path):
    # A path in Latin-1 bytes (passed as bytes) that does not exist: the loader's own error, with the path's bytes
    # that are not UTF-8 replaced.
    missing = tmp_path.as_posix().encode() + b"/" + LATIN1 + b".urdf"
    with pytest.raises(RuntimeError) as raised:
        hx.asset.URDFLoader.load(missing)
    assert "Terraind\ufffdk.urdf" in str(raised.value)
