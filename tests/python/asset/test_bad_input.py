"""Every callable of `animation` and `asset`, fed bad values one argument at a time (see bad_input.py)."""
import os
import sys

import pytest
from conftest import CORPUS

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import bad_input  # noqa: E402

FBX = CORPUS / "fbx/blender_279_sausage_7400_binary.fbx"


# Small valid inputs written into a temporary folder by the subprocess.
SETUP = r'''
import os, tempfile
a, s = _halvex.animation, _halvex.asset
scratch = tempfile.TemporaryDirectory()  # removed at exit
folder = scratch.name
def write(name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path
urdf = write("arm.urdf", """<robot name="arm">
  <link name="base"><visual><geometry><box size="0.1 0.1 0.1"/></geometry></visual></link>
  <link name="tip"><visual><geometry><sphere radius="0.05"/></geometry></visual></link>
  <joint name="hinge" type="revolute"><parent link="base"/><child link="tip"/><origin xyz="0 0 0.5"/>
    <axis xyz="0 1 0"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
</robot>""")
mjcf = write("arm.xml", """<mujoco><worldbody><body name="base"><geom type="box" size="0.1 0.1 0.1"/>
  <body name="tip" pos="0 0 0.5"><joint name="hinge" axis="0 1 0" range="-1 1"/><geom type="sphere" size="0.05"/>
  </body></body></worldbody></mujoco>""")
bvh = write("walk.bvh", """HIERARCHY
ROOT Hips
{
  OFFSET 0 0 0
  CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation
  JOINT Spine
  {
    OFFSET 0 1 0
    CHANNELS 3 Zrotation Xrotation Yrotation
    End Site
    {
      OFFSET 0 1 0
    }
  }
}
MOTION
Frames: 2
Frame Time: 0.1
0 0 0 0 0 0 0 0 0
0 0 0 10 0 0 5 0 0
""")
obj = write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
stl = write("tri.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
            "endfacet\nendsolid t\n")
usd = write("quad.usda", """#usda 1.0
def Mesh "Quad" {
    int[] faceVertexCounts = [4]
    int[] faceVertexIndices = [0, 1, 2, 3]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
}
""")
fbx = FBX_PATH
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = os.path.join(folder, "heights.png")
with open(png, "wb") as f:  # 4 x 4, 8-bit grey
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + bytes([0, 85, 170, 255]) for _ in range(4))))
            + chunk(b"IEND", b""))
tree = a.SkeletonTree(["root", "a", "b"], [-1, 0, 1], np.float32([[0, 0, 0], [0, 0, 1], [0, 0, 1]]),
                      np.float32([[1, 0, 0, 0]] * 3))
motion = a.SkeletonMotion.from_arrays(tree, np.zeros((4, 3), np.float32), np.tile(np.float32([1, 0, 0, 0]), (4, 3, 1)),
                                      30.0)
state = motion.frame(0)
transform = state.compute_global_transforms()[0]
desc = s.URDFLoader.load(urdf)
layout = a.ArticulationCoordinateLayout.from_data(desc, True)
amotion = a.ArticulationMotion.from_arrays(layout, np.zeros((2, layout.nq), np.float32),
                                           np.zeros((2, layout.nv), np.float32), 30.0)
mapper = a.ArticulationMotionMapper(layout)
scene = _halvex.scene.create_backend(_halvex.scene.BackendType.NATIVE)
visual = a.ArticulationVisual.from_urdf(urdf, scene)
visual_asset = a.ArticulationVisualAsset.from_urdf(urdf)
skeletal = a.SkeletalVisual.define(None, None, "/skeletal", state)  # no App: stores poses only
config = a.SkeletalVisualConfig()
bvh_result = s.BVHLoader.parse(bvh)
urdf_result = s.URDFLoader.parse(urdf)
mjcf_result = s.MJCFLoader.parse(mjcf)
usd_result = s.USDLoader.parse(usd)
'''

RECEIVERS = {
    "animation.SkeletonTree": "tree", "animation.SkeletonMotion": "motion", "animation.SkeletonState": "state",
    "animation.Transform": "transform", "animation.ArticulationCoordinateLayout": "layout",
    "animation.ArticulationMotion": "amotion", "animation.ArticulationMotionMapper": "mapper",
    "animation.ArticulationVisual": "visual", "animation.ArticulationVisualAsset": "visual_asset",
    "animation.SkeletalVisual": "skeletal", "animation.SkeletalVisualConfig": "config",
    "asset.BVHImportResult": "bvh_result", "asset.URDFImportResult": "urdf_result",
    "asset.MJCFImportResult": "mjcf_result", "asset.USDImportResult": "usd_result", "asset.ArticulationDesc": "desc",
}
TYPES = {"SkeletonTree": "tree", "SkeletonMotion": "motion", "SkeletonState": "state",
         "ArticulationCoordinateLayout": "layout", "ArticulationMotion": "amotion", "ArticulationDesc": "desc",
         "SceneBackend": "scene", "Quat": "_halvex.Quat(1, 0, 0, 0)", "Vec3": "_halvex.Vec3(0, 0, 0)",
         "UpAxis": "_halvex.UpAxis.Z", "App": "None", "Material": "None",
         "SkeletalVisualConfig": "config"}
STRINGS = {"urdf_path": "urdf", "mjcf_path": "mjcf", "bvh_path": "bvh", "usd_path": "usd", "fbx_path": "fbx",
           "motion_fbx_path": "fbx", "bind_fbx_path": "fbx", "order": "'DFS'",
           "target_coordinate_system": "'z_up_x_forward'", "motion_name": "'m'", "prim_path": "''",
           "mesh_asset_base_path": "''", "asset_path": "''"}
PATHS = {"load_obj": "obj", "load_obj_with_materials": "obj", "load_stl": "stl", "load_heightmap_terrain": "png",
         "define": "'/skeletal'"}
ARRAYS = {
    "translation": "np.float32([0, 0, 1])", "root_translation": "np.float32([0, 0, 1])",
    "rotation": "np.float32([0, 0, 0, 1])", "rotations_wxyz": "np.float32([[1, 0, 0, 0]] * 3)",
    "local_rotations_wxyz": "np.tile(np.float32([1, 0, 0, 0]), (4, 3, 1))", "root_translations": "np.zeros((4, 3), np.float32)",
    "q": "np.zeros((2, layout.nq), np.float32)", "qd": "np.zeros((2, layout.nv), np.float32)",
    "heights": "np.zeros((4, 4), np.float32)", "bind_positions": "np.zeros((3, 3), np.float32)",
    "bind_normals": "np.float32([[0, 0, 1]] * 3)", "skin_bone_indices": "np.int32([[0, -1, -1, -1]] * 3)",
    "skin_bone_weights": "np.float32([[1, 0, 0, 0]] * 3)", "skin_bone_node_indices": "np.int32([0, 1])",
    "inverse_bind_matrices": "np.tile(np.eye(4, dtype=np.float32), (2, 1, 1))",
    "skeleton_global_matrices": "np.tile(np.eye(4, dtype=np.float32), (3, 1, 1))",
    "output": "np.zeros((2, 4, 4), np.float32)", "effector_joints": "np.int32([2])",
    "effector_offsets": "np.zeros((1, 3), np.float32)", "control_joints": "np.int32([1])",
    "control_axes": "np.float32([[1, 0, 0]])",
}


def sample_for(callable_name, name, annotation):
    if name == "self":
        return RECEIVERS.get(annotation)
    kind = bad_input.kind_of(annotation)
    if kind == "str":
        return PATHS.get(callable_name.split(".")[-1]) if name == "path" else STRINGS.get(name)
    if kind == "int":
        return {"clip_index": "-1", "max_iterations": "0", "sample_stride": "1"}.get(name, "0")
    if kind == "float":
        return {"fps": "30.0", "scale": "1.0", "time": "0.0"}.get(name, "1.0")
    if kind == "bool":
        return "False"
    if kind in ("float_array", "int_array"):
        if name == "targets":
            return "np.float32([[[0, 0, 2]]] * 4)" if callable_name.endswith("_batch") else "np.float32([[0, 0, 2]])"
        if name == "motion" and "Articulation" in (annotation or ""):
            return "amotion"
        return ARRAYS.get(name)
    return TYPES.get((annotation or "").split(".")[-1])


@pytest.mark.parametrize("stub, prefix", [("animation.pyi", "animation"), ("asset/__init__.pyi", "asset")])
def test_bad_values_raise_and_never_crash(stub, prefix):
    calls = bad_input.cases(bad_input.STUBS / stub, prefix, sample_for)
    assert len(calls) > 200
    setup = SETUP.replace("FBX_PATH", repr(str(FBX)) if FBX.is_file() else "None")
    faults, crashed_at, code = bad_input.run(setup, calls)
    assert crashed_at is None, f"the subprocess died (code {code}) at or after: {crashed_at}"
    assert faults == []


@pytest.mark.parametrize("wrong", bad_input.WRONG_SELF)
@pytest.mark.parametrize("stub, prefix", [("animation.pyi", "animation"), ("asset/__init__.pyi", "asset")])
def test_methods_called_through_their_class_refuse_a_wrong_self(stub, prefix, wrong):
    calls = bad_input.unbound_cases(bad_input.STUBS / stub, prefix, sample_for, wrong)
    assert len(calls) > 100
    setup = SETUP.replace("FBX_PATH", repr(str(FBX)) if FBX.is_file() else "None")
    faults, crashed_at, code = bad_input.run(setup, calls, allowed=bad_input.WRONG_SELF[wrong], must_raise=True)
    assert crashed_at is None, f"the subprocess died (code {code}) at or after: {crashed_at}"
    assert faults == []
