"""Times the engine's USD path against usd-core's Python on one 1M-triangle
.usdc (quads and triangles, normals, indexed faceVarying "st", under a
transformed parent), in one run.

  python3 benchmarks/bench_usd.py --ours build/release/benchmarks/usd_mesh_timing \
      --oracle .venv-usd-oracle/bin/python --work build/bench-usd

The file and the peer's timings come from the oracle environment (usd-core),
never loaded beside the engine. Peer: Usd.Stage.Open + Traverse, then
UsdGeom.Mesh reads, XformCache, numpy fan triangulation and transform.

Then traversal-heavy stages (usda text written here): about 1 000 nested
Xforms parsed as an articulation, 3 000 meshes under 300 nested Xforms
through USDLoader::parse and the USD scene backend, an instanced stage (an
asset of two 200-triangle meshes behind 500 instanceable references and 500
point instances) the same ways, and a 10^5-body chain parsed as an
articulation (as usda and as the usdc usd-core writes of it). Each of ours
runs in its own process (usd_traversal_timing) so that its peak resident
memory is its own; the peer is usd-core's Usd.PrimRange traversal of the
same file, instance proxies entered, with the reads that file needs
(UsdGeom.Mesh points of every mesh placed, the point instancers' instance
transforms; rigid-body API checks, joint targets and XformCache world
transforms for the articulations). The "list" rows time where the mesh
stages' time goes before any mesh is read: open, traversal and placement
(ours: loadScene and listMeshes; the peer: the same traversal and instance
transforms without the points). Each side's time is the fastest of three
runs (one for runs over 2 s).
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


NESTED_HEADER = """#usda 1.0
(
    defaultPrim = "R"
    upAxis = "Z"
    metersPerUnit = 1
    kilogramsPerUnit = 1
)
"""
BODY = """(prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
float physics:mass = 1
point3f physics:centerOfMass = (0, 0, 0)
quatf physics:principalAxes = (1, 0, 0, 0)
float3 physics:diagonalInertia = (1, 1, 1)
"""
QUAD = """int[] faceVertexCounts = [4]
int[] faceVertexIndices = [0, 1, 2, 3]
point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
"""


def nested_articulation(levels):
    """One rigid body at the top, `levels` nested Xforms 1 mm apart below it
    and a convex-hull collider at the bottom: the deepest the usda parser's
    1 000-bracket limit allows for `levels` = 996."""
    out = [NESTED_HEADER, 'def Xform "R" ' + BODY]
    for i in range(levels):
        out.append('def Xform "L%d" {\ndouble3 xformOp:translate = (0, 0, 0.001)\n'
                   'uniform token[] xformOpOrder = ["xformOp:translate"]\n' % i)
    out.append('def Mesh "Hull" (prepend apiSchemas = ["PhysicsCollisionAPI", "PhysicsMeshCollisionAPI"]) {\n'
               'uniform token physics:approximation = "convexHull"\nint[] faceVertexCounts = [3, 3, 3, 3]\n'
               'int[] faceVertexIndices = [0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2]\n'
               'point3f[] points = [(0, 0, 0), (0.1, 0, 0), (0, 0.1, 0), (0, 0, 0.1)]\n}\n')
    out.append("}\n" * (levels + 1))
    return "".join(out)


def nested_meshes(levels, per_level):
    """`per_level` quads at each of `levels` nested, translated Xforms."""
    out = ["#usda 1.0\n"]
    for i in range(levels):
        out.append('def Xform "X%d" {\ndouble3 xformOp:translate = (0.5, 0, 0.25)\n'
                   'uniform token[] xformOpOrder = ["xformOp:translate"]\n' % i)
        for k in range(per_level):
            out.append('def Mesh "M%d" {\n%s}\n' % (k, QUAD))
    out.append("}\n" * levels)
    return "".join(out)


def grid_mesh(name, cells, z):
    """A cells x cells grid of quads (2 cells^2 triangles) at height z."""
    points = ", ".join("(%d, %d, %g)" % (x, y, z) for y in range(cells + 1) for x in range(cells + 1))
    quads = [(y * (cells + 1) + x, y * (cells + 1) + x + 1, (y + 1) * (cells + 1) + x + 1, (y + 1) * (cells + 1) + x)
             for y in range(cells) for x in range(cells)]
    return ('def Mesh "%s" {\nint[] faceVertexCounts = [%s]\nint[] faceVertexIndices = [%s]\npoint3f[] points = [%s]\n}\n'
            % (name, ", ".join(["4"] * len(quads)), ", ".join("%d, %d, %d, %d" % q for q in quads), points))


def instanced_asset():
    return ('#usda 1.0\n(\n    defaultPrim = "Asset"\n)\ndef Xform "Asset" {\n' + grid_mesh("Body", 10, 0) +
            grid_mesh("Lid", 10, 1) + "}\n")


def instanced(references, points):
    """`references` instanceable references of instanced_asset.usda in a row, and a point instancer placing
    `points` copies of it (a prototype below the instancer)."""
    out = ["#usda 1.0\n"]
    for i in range(references):
        out.append('def Xform "R%d" (\ninstanceable = true\nprepend references = @instanced_asset.usda@\n) {\n'
                   'double3 xformOp:translate = (%d, 0, 0)\nuniform token[] xformOpOrder = ["xformOp:translate"]\n}\n'
                   % (i, 12 * i))
    out.append('def PointInstancer "Points" {\nrel prototypes = </Points/Prototypes/Asset>\n'
               "int[] protoIndices = [%s]\npoint3f[] positions = [%s]\nquath[] orientations = [%s]\n"
               % (", ".join(["0"] * points), ", ".join("(%d, 20, 0)" % (12 * i) for i in range(points)),
                  ", ".join(["(0.7071, 0, 0, 0.7071)"] * points)))
    out.append('def Scope "Prototypes" {\ndef Xform "Asset" (\nprepend references = @instanced_asset.usda@\n) {\n}\n}\n}\n')
    return "".join(out)


def chain_articulation(bodies):
    """`bodies` sibling rigid bodies joined by fixed joints into one chain."""
    out = [NESTED_HEADER, 'def Xform "R" {\n']
    for i in range(bodies):
        out.append('def Xform "B%d" %s}\n' % (i, BODY))
        if i > 0:
            out.append('def PhysicsFixedJoint "J%d" {\nrel physics:body0 = </R/B%d>\nrel physics:body1 = </R/B%d>\n'
                       'point3f physics:localPos0 = (0, 0, 0.1)\n}\n' % (i, i - 1, i))
    out.append("}\n")
    return "".join(out)


# usd-core's traversal of the same stages: open, Usd.PrimRange with instance
# proxies, and what each file's import reads.
PEER_TRAVERSAL = r'''
import sys, time
from pxr import Usd, UsdGeom, UsdPhysics
kind, path = sys.argv[1], sys.argv[2]
# The same untimed warm-up stage as the engine's side opens (see WARM_UP).
warm = Usd.Stage.Open(sys.argv[3], Usd.Stage.LoadAll)
for prim in Usd.PrimRange.Stage(warm, Usd.TraverseInstanceProxies()):
    if prim.IsA(UsdGeom.Mesh):
        UsdGeom.Mesh(prim).GetPointsAttr().Get()
t = time.perf_counter()
stage = Usd.Stage.Open(path, Usd.Stage.LoadAll)
count = 0
if kind in ("meshes", "list"):
    # Every mesh placed: the traversal's, and per point instance those of its
    # prototype (nothing below an instancer is drawn where it stands).
    read = kind == "meshes"
    walk = iter(Usd.PrimRange.Stage(stage, Usd.TraverseInstanceProxies()))
    for prim in walk:
        if prim.IsA(UsdGeom.PointInstancer):
            instancer = UsdGeom.PointInstancer(prim)
            default = Usd.TimeCode.Default()
            xforms = instancer.ComputeInstanceTransformsAtTime(default, default)
            prototypes = [[q for q in Usd.PrimRange(stage.GetPrimAtPath(p), Usd.TraverseInstanceProxies())
                           if q.IsA(UsdGeom.Mesh)] for p in instancer.GetPrototypesRel().GetTargets()]
            indices = instancer.GetProtoIndicesAttr().Get()
            for i in range(len(xforms)):
                for q in prototypes[indices[i]]:
                    if read:
                        UsdGeom.Mesh(q).GetPointsAttr().Get()
                    count += 1
            walk.PruneChildren()
        elif prim.IsA(UsdGeom.Mesh):
            if read:
                UsdGeom.Mesh(prim).GetPointsAttr().Get()
            count += 1
elif kind == "xforms":
    cache = UsdGeom.XformCache()
    for prim in stage.Traverse():
        cache.GetLocalToWorldTransform(prim)
        count += 1
else:
    cache = UsdGeom.XformCache()
    for prim in Usd.PrimRange.Stage(stage, Usd.TraverseInstanceProxies()):
        if prim.HasAPI(UsdPhysics.RigidBodyAPI):
            UsdPhysics.MassAPI(prim).GetMassAttr().Get()
            cache.GetLocalToWorldTransform(prim)
            count += 1
        elif prim.IsA(UsdPhysics.Joint):
            j = UsdPhysics.Joint(prim)
            j.GetBody0Rel().GetTargets(); j.GetBody1Rel().GetTargets(); j.GetLocalPos0Attr().Get()
        elif prim.IsA(UsdGeom.Mesh):
            UsdGeom.Mesh(prim).GetPointsAttr().Get()
            cache.GetLocalToWorldTransform(prim)
print("seconds %.6f\ncount %d" % (time.perf_counter() - t, count))
'''


# Both sides open this stage before their clock starts, so that neither
# times the one-off loading of OpenUSD's libraries and plugins (usd-core's
# side would otherwise pay part of it at import, the engine's inside its timer).
WARM_UP = """#usda 1.0
def Xform "W" {
    def Mesh "M" {
        int[] faceVertexCounts = [3]
        int[] faceVertexIndices = [0, 1, 2]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
    }
}
"""


def run_measured(cmd, env=None):
    """Runs one program; its "key value" lines and its peak resident MB."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, env=env, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("%s failed with %d" % (" ".join(cmd), proc.returncode))
    values = {k: float(v) for k, v in (line.split() for line in out.splitlines() if line.strip())}
    return values, usage.ru_maxrss / 1024.0


def best_of(cmd, env=None, runs=3):
    """The fastest of a few runs (one when a run takes over 2 s: the machine
    may be shared, and the minimum is the least disturbed), with the largest
    peak memory seen."""
    best, peak = None, 0.0
    for _ in range(runs):
        values, mb = run_measured(cmd, env)
        peak = max(peak, mb)
        if best is None or values["seconds"] < best["seconds"]:
            best = values
        if values["seconds"] > 2:
            break
    return best, peak


def traversal_benchmarks(args, oracle_env):
    # (file, how it is written, peer reads, our path, goal)
    stages = (
        ("nested_996.usda", lambda: nested_articulation(996), "articulation", "articulation", "linear in depth"),
        ("meshes_3000.usda", lambda: nested_meshes(300, 10), "meshes", "parse", "ratio <= 1"),
        ("meshes_3000.usda", None, "list", "list", "where the time goes"),
        ("meshes_3000.usda", None, "meshes", "scene", "linear in depth"),
        ("instanced_asset.usda", instanced_asset, None, None, None),
        ("instanced.usda", lambda: instanced(500, 500), "list", "list", "where the time goes"),
        ("instanced.usda", None, "meshes", "parse", "ratio <= 1.4"),
        ("instanced.usda", None, "meshes", "scene", "ratio <= 1.4"),
        # The USD backend's engine prims with their world matrices, against
        # usd-core's world transform of every prim.
        ("meshes_3000.usda", None, "xforms", "mirror", "linear in depth"),
        ("chain_100k.usda", lambda: chain_articulation(100000), "articulation", "articulation", "< 2 s, < 300 MB"),
        ("chain_100k.usdc", "chain_100k.usda", "articulation", "articulation", "< 2 s, < 300 MB"),
    )
    warm = os.path.join(args.work, "warm_up.usda")
    with open(warm, "w") as f:
        f.write(WARM_UP)
    for name, write, peer_kind, mode, goal in stages:
        path = os.path.join(args.work, name)
        if isinstance(write, str) and not os.path.exists(path):
            # The same layer as usdc, written by usd-core.
            source = os.path.join(args.work, write)
            subprocess.run([args.oracle, "-c", "import sys; from pxr import Sdf; "
                            "Sdf.Layer.FindOrOpen(sys.argv[1]).Export(sys.argv[2])", source, path],
                           check=True, env=oracle_env)
        elif write is not None and not os.path.exists(path):
            with open(path, "w") as f:
                f.write(write())
        if mode is None:
            continue  # a layer the next stage references
        ours, ours_mb = best_of([args.traversal, mode, path, warm])
        peer, peer_mb = best_of([args.oracle, "-c", PEER_TRAVERSAL, peer_kind, path, warm], env=oracle_env)
        if ours["count"] != peer["count"]:
            sys.exit("%s: ours found %d, usd-core %d" % (name, ours["count"], peer["count"]))
        print("%-17s %-12s ours %8.4f s %6.0f MB  usd-core %7.4f s %6.0f MB  ratio %6.2f  (goal %s)" % (
            name, mode, ours["seconds"], ours_mb, peer["seconds"], peer_mb, ours["seconds"] / peer["seconds"], goal))


def run(cmd, env=None):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    return {k: float(v) for k, v in (line.split() for line in out.splitlines() if line.strip())}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--traversal", required=True, help="the usd_traversal_timing program")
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
    traversal_benchmarks(args, oracle_env)


main()
