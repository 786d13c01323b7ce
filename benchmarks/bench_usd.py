"""Times the engine's USD path against usd-core's Python on one 1M-triangle
.usdc (quads and triangles, normals, indexed faceVarying "st", under a
transformed parent), in one run.

  python3 benchmarks/bench_usd.py --ours build/release/benchmarks/usd_mesh_timing \
      --oracle .venv-usd-oracle/bin/python --work build/bench-usd

The file and the peer's timings come from the oracle environment (usd-core),
never loaded beside the engine. Peer: Usd.Stage.Open + Traverse, then
UsdGeom.Mesh reads, XformCache, numpy fan triangulation and transform.
"""

import argparse
import os
import subprocess
import sys

WRITE = r'''
import sys, numpy as np
from pxr import Usd, UsdGeom, Sdf, Vt, Gf
path, cells_x, cells_y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stage = Usd.Stage.CreateNew(path)
top = UsdGeom.Xform.Define(stage, "/World")
top.AddTranslateOp().Set(Gf.Vec3d(1, 2, 3)); top.AddRotateXYZOp().Set(Gf.Vec3f(10, 20, 30)); top.AddScaleOp().Set(Gf.Vec3f(2, 1, 0.5))
mesh = UsdGeom.Mesh.Define(stage, "/World/Grid")
xs, ys = np.meshgrid(np.arange(cells_x + 1, dtype=np.float32), np.arange(cells_y + 1, dtype=np.float32))
pts = np.stack([xs.ravel(), ys.ravel(), np.sin(xs.ravel() * 0.1).astype(np.float32)], axis=1)
i = np.arange(cells_x)[None, :] + (cells_x + 1) * np.arange(cells_y)[:, None]
a, b, c, d = i, i + 1, i + cells_x + 2, i + cells_x + 1
quad = (np.arange(cells_x * cells_y).reshape(cells_y, cells_x) % 2) == 0
counts, indices = [], []
qa, qb, qc, qd = (v[quad] for v in (a, b, c, d))
ta, tb, tc, td = (v[~quad] for v in (a, b, c, d))
counts = np.concatenate([np.full(qa.size, 4), np.full(2 * ta.size, 3)]).astype(np.int32)
indices = np.concatenate([np.stack([qa, qb, qc, qd], 1).ravel(), np.stack([ta, tb, tc, ta, tc, td], 1).ravel()]).astype(np.int32)
mesh.GetPointsAttr().Set(Vt.Vec3fArray.FromNumpy(pts))
mesh.GetFaceVertexCountsAttr().Set(Vt.IntArray.FromNumpy(counts))
mesh.GetFaceVertexIndicesAttr().Set(Vt.IntArray.FromNumpy(indices))
n = np.tile(np.array([[0, 0, 1]], np.float32), (pts.shape[0], 1))
mesh.GetNormalsAttr().Set(Vt.Vec3fArray.FromNumpy(n)); mesh.SetNormalsInterpolation("vertex")
st = UsdGeom.PrimvarsAPI(mesh).CreatePrimvar("st", Sdf.ValueTypeNames.TexCoord2fArray, UsdGeom.Tokens.faceVarying)
st.Set(Vt.Vec2fArray.FromNumpy((pts[:, :2] / max(cells_x, cells_y)).astype(np.float32)))
st.SetIndices(Vt.IntArray.FromNumpy(indices))
stage.GetRootLayer().Save()
'''

PEER = r'''
import sys, time, numpy as np
from pxr import Usd, UsdGeom
t = time.perf_counter()
stage = Usd.Stage.Open(sys.argv[1], Usd.Stage.LoadAll)
meshes = [p for p in stage.Traverse() if p.IsA(UsdGeom.Mesh)]
open_traverse = time.perf_counter() - t
t = time.perf_counter()
tris = 0
for prim in meshes:
    m = UsdGeom.Mesh(prim)
    counts = np.asarray(m.GetFaceVertexCountsAttr().Get()); idx = np.asarray(m.GetFaceVertexIndicesAttr().Get())
    pts = np.asarray(m.GetPointsAttr().Get(), dtype=np.float64); nrm = np.asarray(m.GetNormalsAttr().Get(), dtype=np.float64)
    pv = UsdGeom.PrimvarsAPI(prim).GetPrimvar("st"); st = np.asarray(pv.Get()); sti = np.asarray(pv.GetIndices())
    world = np.array(UsdGeom.XformCache().GetLocalToWorldTransform(prim))
    normal_m = np.linalg.inv(world).T
    starts = np.concatenate([[0], np.cumsum(counts)[:-1]])
    fan_face = np.repeat(np.arange(counts.size), counts - 2)
    k = np.arange(fan_face.size) - np.repeat(np.cumsum(counts - 2) - (counts - 2), counts - 2) + 1
    corners = np.stack([starts[fan_face], starts[fan_face] + k, starts[fan_face] + k + 1], 1).ravel()
    p = idx[corners]
    pos = pts[p] @ world[:3, :3] + world[3, :3]
    n = nrm[p] @ normal_m[:3, :3]; n /= np.linalg.norm(n, axis=1, keepdims=True)
    uv = st[sti[corners]]
    tris += corners.size // 3
load = time.perf_counter() - t
print("open_traverse %.6f\nload_triangulate %.6f\ntriangles %d" % (open_traverse, load, tris))
'''


def run(cmd, env=None):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    return {k: float(v) for k, v in (line.split() for line in out.splitlines() if line.strip())}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--oracle", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    oracle_env = {k: v for k, v in os.environ.items() if k != "PXR_PLUGINPATH_NAME"}
    stage = os.path.join(args.work, "grid_1m.usdc")
    if not os.path.exists(stage):
        subprocess.run([args.oracle, "-c", WRITE, stage, "1000", "500"], check=True, env=oracle_env)
    ours = run([args.ours, stage])
    peer = run([args.oracle, "-c", PEER, stage], env=oracle_env)
    if ours["triangles"] != peer["triangles"]:
        sys.exit("triangle counts differ: ours %d, usd-core %d" % (ours["triangles"], peer["triangles"]))
    print("triangles                %d" % ours["triangles"])
    for key, goal in (("open_traverse", 1.25), ("load_triangulate", 1.0)):
        ratio = ours[key] / peer[key]
        print("%-24s ours %.4f s  usd-core %.4f s  ratio %.2f (goal <= %.2f)" % (key, ours[key], peer[key], ratio, goal))
    # loadMesh includes tangent generation (the peer has none); the timing
    # program reruns it alone on the loaded meshes.
    print("tangents (ours)          %.4f s = %.0f%% of loadMesh" % (
        ours["tangents"], 100 * ours["tangents"] / ours["load_triangulate"]))
    # The importer's parse of the same file; welding timed alone on its meshes.
    print("USDLoader::parse (ours)  %.4f s, welding %.4f s = %.0f%% of it" % (
        ours["usd_loader_parse"], ours["usd_loader_welding"],
        100 * ours["usd_loader_welding"] / ours["usd_loader_parse"]))


main()
