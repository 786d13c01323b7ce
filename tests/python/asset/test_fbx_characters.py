"""FBX characters through the module, beside ufbx (PyPI's ufbx bindings, the FBX oracle): the skin (cpu_skin of
each motion frame's joint globals) against ufbx's skinned control points on a small rig of scaled bones written
here under each inherit type and on the corpus's characters; and what the importer says of a file: a walk that
carries static nodes along, a stack stop that holds no number, refused motions, a texture that is nowhere."""
import numpy as np
import pytest

from conftest import CORPUS

try:
    import ufbx
except ImportError:
    ufbx = None
needs_ufbx = pytest.mark.skipif(ufbx is None, reason="ufbx, the FBX oracle of scripts/requirements.txt, is absent")


# ufbx 0.0.5's Python views crash when a list is iterated, or when a vector taken from one outlives the call that
# read it: lists are indexed, and vectors become floats at once.
def items(sequence):
    return [sequence[i] for i in range(len(sequence))]


def points(vectors):
    """A ufbx list of Vec3 as an [N, 3] array."""
    out = np.empty((len(vectors), 3))
    for i in range(len(vectors)):
        out[i] = (vectors[i].x, vectors[i].y, vectors[i].z)
    return out


def matrix(m):
    """A ufbx affine matrix (columns c0 to c3) as a 4x4 numpy array."""
    out = np.eye(4)
    columns = (m.c0, m.c1, m.c2, m.c3)
    for c, column in enumerate(columns):
        out[:3, c] = (column.x, column.y, column.z)
    return out


# ---- a small ASCII FBX writer -------------------------------------------------------------------------------------

TICKS = 46186158000


def number(v):
    return repr(float(v)) if isinstance(v, float) else str(v)


def p70(properties):
    """A Properties70 block: (name, type, numbers)."""
    lines = [f'            P: "{name}", "{kind}", "", "A",' + ",".join(number(v) for v in values)
             for name, kind, values in properties]
    return "        Properties70:  {\n" + "\n".join(lines) + "\n        }\n"


def array(name, values, floats=True):
    text = ",".join(repr(float(v)) if floats else str(int(v)) for v in values)
    return f"        {name}: *{len(values)} {{\n            a: {text}\n        }}\n"


class Document:
    """Objects and connections of one ASCII FBX 7.5 file at 30 Hz, Y up."""

    def __init__(self):
        self.objects, self.connections, self.takes = [], [], []

    def model(self, uid, name, kind, t=(0, 0, 0), r=(0, 0, 0), s=(1, 1, 1), pre=None, inherit=0, parent=0, extra=()):
        """`inherit` None: no InheritType written (what many writers do for FBX's default, RSrs)."""
        props = list(extra) + [("Lcl Translation", "Lcl Translation", [float(x) for x in t]),
                 ("Lcl Rotation", "Lcl Rotation", [float(x) for x in r]),
                 ("Lcl Scaling", "Lcl Scaling", [float(x) for x in s])]
        if inherit is not None:
            props.append(("InheritType", "enum", [inherit]))
        if pre is not None:
            props.append(("PreRotation", "Vector3D", [float(x) for x in pre]))
        self.objects.append(f'    Model: {uid}, "Model::{name}", "{kind}" {{\n        Version: 232\n'
                            + p70(props) + "    }\n")
        self.connect(uid, parent)

    def connect(self, child, parent, prop=None):
        self.connections.append(f'    C: "OO",{child},{parent}\n' if prop is None else
                                f'    C: "OP",{child},{parent}, "{prop}"\n')

    def mesh(self, uid, geometry, points, triangles):
        self.model(uid, "Body", "Mesh")
        corners = [c for tri in triangles for c in (tri[0], tri[1], ~tri[2])]
        self.objects.append(f'    Geometry: {geometry}, "Geometry::", "Mesh" {{\n'
                            + array("Vertices", np.ravel(points)) + array("PolygonVertexIndex", corners, False)
                            + "    }\n")
        self.connect(geometry, uid)

    def skin(self, uid, geometry, clusters):
        """clusters: (id, bone id, control points, weights, transform, link), matrices 4x4."""
        self.objects.append(f'    Deformer: {uid}, "Deformer::Skin", "Skin" {{\n    }}\n')
        self.connect(uid, geometry)
        for cid, bone, indices, weights, transform, link in clusters:
            self.objects.append(f'    Deformer: {cid}, "SubDeformer::", "Cluster" {{\n'
                                + array("Indexes", indices, False) + array("Weights", weights)
                                + array("Transform", np.asarray(transform).T.ravel())
                                + array("TransformLink", np.asarray(link).T.ravel()) + "    }\n")
            self.connect(cid, uid)
            self.connect(bone, cid)

    def material(self, uid, name, mesh, texture_uid, relative):
        """A material on `mesh` whose diffuse colour is a texture naming `relative`."""
        self.objects.append(f'    Material: {uid}, "Material::{name}", "" {{\n    }}\n')
        self.connect(uid, mesh)
        self.objects.append(f'    Texture: {texture_uid}, "Texture::tex", "" {{\n        FileName: ""\n'
                            f'        RelativeFilename: "{relative}"\n    }}\n')
        self.connect(texture_uid, uid, "DiffuseColor")

    def stack(self, uid, name, stop="1s"):
        """A stack with one layer; `stop` is LocalStop's written value ("1s": 1 s in ticks)."""
        value = f"{TICKS}" if stop == "1s" else stop
        stop_line = "" if stop is None else f'            P: "LocalStop", "KTime", "Time", "",{value}\n' if value else \
            '            P: "LocalStop", "KTime", "Time", ""\n'
        self.objects.append(f'    AnimationStack: {uid}, "AnimStack::{name}", "" {{\n        Properties70:  {{\n'
                            + stop_line + "        }\n    }\n")
        self.objects.append(f'    AnimationLayer: {uid + 1}, "AnimLayer::BaseLayer", "" {{\n    }}\n')
        self.connect(uid + 1, uid)
        return uid + 1

    def curve(self, uid, layer, model, prop, defaults, axis, keys):
        """A curve node on `prop` of `model` with one linear curve on `axis`: keys (seconds, value)."""
        self.curves(uid, layer, model, prop, defaults, {axis: keys})

    def curves(self, uid, layer, model, prop, defaults, channels):
        """A curve node on `prop` of `model` with a linear curve per axis of `channels` ({axis: keys (seconds,
        value)}), the curves numbered from uid + 1."""
        self.objects.append(f'    AnimationCurveNode: {uid}, "AnimCurveNode::T", "" {{\n'
                            + p70([(f"d|{c}", "Number", [float(d)]) for c, d in zip("XYZ", defaults)]) + "    }\n")
        self.connect(uid, layer)
        self.connect(uid, model, prop)
        for n, (axis, keys) in enumerate(channels.items(), start=1):
            times = [int(round(t * TICKS)) for t, _ in keys]
            self.objects.append(f'    AnimationCurve: {uid + n}, "AnimCurve::", "" {{\n        Default: 0\n'
                                "        KeyVer: 4009\n" + array("KeyTime", times, False)
                                + array("KeyValueFloat", [v for _, v in keys]) + array("KeyAttrFlags", [4], False)
                                + array("KeyAttrDataFloat", [0, 0, 218434821, 0])
                                + array("KeyAttrRefCount", [len(keys)], False) + "    }\n")
            self.connect(uid + n, uid, f"d|{'XYZ'[axis]}")

    def take(self, name, local_time):
        """A take of the Takes section whose LocalTime is written as `local_time` (text after the colon)."""
        self.takes.append(f'    Take: "{name}" {{\n        FileName: "{name}.tak"\n        LocalTime: {local_time}\n'
                          f'        ReferenceTime: {local_time}\n    }}\n')

    def text(self):
        takes = "Takes:  {\n" + "".join(self.takes) + "}\n" if self.takes else ""
        return ("; FBX 7.5.0 project file\nFBXHeaderExtension:  {\n    FBXHeaderVersion: 1003\n    FBXVersion: 7500\n}\n"
                "GlobalSettings:  {\n    Version: 1000\n    Properties70:  {\n"
                '        P: "UpAxis", "int", "Integer", "",1\n        P: "UpAxisSign", "int", "Integer", "",1\n'
                '        P: "TimeMode", "enum", "", "",6\n    }\n}\n'
                "Objects:  {\n" + "".join(self.objects) + "}\nConnections:  {\n" + "".join(self.connections) + "}\n" + takes)


# ---- the scaled rig ------------------------------------------------------------------------------------------------

# Root > Hips > Spine > Arm > Hand, the bones scaled (0.01 on the hips and the spine, as a character exported from a
# game engine carries them), every node with one inherit type. The arm turns and the hips walk over one second.
# Only the arm turns, under uniformly scaled parents: an engine joint holds no scale, and that keeps the skin
# exactly representable under RSrs too (a turn under a non-uniform parent scale shears, whatever the reader).
BONES = [  # name, parent, translation, rotation, scaling, pre-rotation
    ("Root", None, (0, 0, 0), (0, 0, 0), (1, 1, 1), None),
    ("Hips", "Root", (0, 1, 0), (0, 15, 0), (0.01, 0.01, 0.01), None),
    ("Spine", "Hips", (0, 20, 0), (0, 0, 5), (0.01, 0.01, 0.01), None),
    ("Arm", "Spine", (15, 10, 0), (0, 0, -30), (1.2, 0.9, 1.0), (0, 0, 10)),
    ("Hand", "Arm", (30, 0, 0), (10, 0, 0), (1, 1, 1), None),
]
ID = {name: 100 + i for i, (name, *_) in enumerate(BONES)}


def euler(degrees):
    x, y, z = np.radians(degrees)
    rx = np.array([[1, 0, 0], [0, np.cos(x), -np.sin(x)], [0, np.sin(x), np.cos(x)]])
    ry = np.array([[np.cos(y), 0, np.sin(y)], [0, 1, 0], [-np.sin(y), 0, np.cos(y)]])
    rz = np.array([[np.cos(z), -np.sin(z), 0], [np.sin(z), np.cos(z), 0], [0, 0, 1]])
    return rz @ ry @ rx


def product_links():
    """Each bone's global as the plain product of local matrices: the link an exporter that ignores the inherit
    type writes (for RSrs it is the node's global)."""
    links = {}
    for name, parent, t, r, s, pre in BONES:
        local = np.eye(4)
        local[:3, :3] = (euler(pre) if pre else np.eye(3)) @ euler(r) @ np.diag(s)
        local[:3, 3] = t
        links[name] = (links[parent] if parent else np.eye(4)) @ local
    return links


def rig_document(inherit, stop="1s", binds=None, texture=None, hand_turns=False, take=None, rescales=False):
    """The rig under one inherit type, or one per bone (a string of five: Root to Hand). Each cluster's Transform binds the mesh to `binds[bone]` (a world matrix;
    the plain products by default) and its TransformLink is the plain product, as an exporter that ignores the
    inherit type writes it. The mesh has four control points around each skinned bone's bind place, the last two
    shared 0.6 / 0.4 with the bone before."""
    d = Document()
    modes = [int(m) for m in inherit] if isinstance(inherit, str) else [inherit] * len(BONES)
    for (name, parent, t, r, s, pre), mode in zip(BONES, modes):
        d.model(ID[name], name, "Null" if parent is None else "LimbNode", t, r, s, pre, mode,
                ID[parent] if parent else 0)
    links = product_links()
    binds = binds or links
    skinned = ["Hips", "Spine", "Arm", "Hand"]
    points_, triangles = [], []
    for name in skinned:
        origin, first = binds[name][:3, 3], len(points_)
        points_ += [origin + offset for offset in ([0.05, 0, 0], [0, 0.05, 0], [0, 0, 0.05], [0.03, 0.03, 0.03])]
        triangles += [(first, first + 1, first + 2), (first, first + 2, first + 3)]
    clusters = []
    for b, name in enumerate(skinned):
        own, weights = list(range(4 * b, 4 * b + 4)), [1.0, 1.0, 0.6, 0.6]
        if b + 1 < len(skinned):
            own += [4 * (b + 1) + 2, 4 * (b + 1) + 3]
            weights += [0.4, 0.4]
        clusters.append((300 + b, ID[name], own, weights, np.linalg.inv(binds[name]), links[name]))
    d.mesh(10, 20, np.array(points_), triangles)
    if texture:
        d.material(40, "Skin", 10, 41, texture)
    d.skin(30, 20, clusters)
    layer = d.stack(900, "Clip", stop)
    d.curve(1000, layer, ID["Arm"], "Lcl Rotation", BONES[3][3], 2, [(0.0, -30.0), (1.0, 60.0)])
    d.curve(1010, layer, ID["Hips"], "Lcl Translation", BONES[1][2], 0, [(0.0, 0.0), (1.0, 0.5)])
    if take is not None:
        d.take("Clip", take)
    if hand_turns:
        d.curve(1020, layer, ID["Hand"], "Lcl Rotation", BONES[4][3], 1, [(0.0, 0.0), (1.0, 70.0)])
    if rescales:  # the Spine stretches along X (moving the Arm below it), the Arm along Y
        d.curve(1030, layer, ID["Spine"], "Lcl Scaling", BONES[2][4], 0, [(0.0, 0.01), (1.0, 0.016)])
        d.curve(1040, layer, ID["Arm"], "Lcl Scaling", BONES[3][4], 1, [(0.0, 0.9), (1.0, 1.4)])
    return d.text()


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def halvex_skin(hx, mesh, globals_):
    return hx.animation.cpu_skin(mesh.vertices, mesh.normals, mesh.bone_indices, mesh.bone_weights,
                                 np.int32(mesh.bone_node_indices), mesh.inverse_bind_matrices, globals_)["positions"]


def ufbx_reference(path, stack_index, times, nodes=()):
    """What ufbx makes of `path`, copied out as arrays before its scene goes: per mesh the control points in their
    mesh node's frame (where the module's skinned meshes keep their vertices); at each time (seconds) of stack
    `stack_index` the meshes' skinned control points (world) and the world matrices of the named nodes; and the
    named nodes' world matrices at rest."""
    held = []  # every view ufbx hands out, kept alive until the scenes go (children before parents)

    def hold(view):
        held.append(view)
        return view

    scene = ufbx.load_file(path)
    meshes = hold(scene.meshes)
    rest = []
    for m in range(len(meshes)):
        mesh = hold(meshes[m])
        g = matrix(hold(hold(hold(mesh.instances)[0]).geometry_to_node))
        rest.append(points(hold(mesh.vertices)) @ g[:3, :3].T + g[:3, 3])
    rest_globals = {name: matrix(hold(hold(scene.find_node(name)).node_to_world)) for name in nodes}
    anim = hold(hold(hold(scene.anim_stacks)[stack_index]).anim)
    skinned, places = [], []
    for seconds in times:
        # Each evaluation goes as soon as it is read: a dozen evaluated scenes alive at once crash ufbx 0.0.5.
        mark = len(held)
        e = ufbx.evaluate_scene(scene, anim, seconds, evaluate_skinning=True)
        e_meshes = hold(e.meshes)
        frame = []
        for m in range(len(e_meshes)):
            e_mesh = hold(e_meshes[m])
            assert not e_mesh.skinned_is_local
            frame.append(points(hold(hold(e_mesh.skinned_position).values)))
        skinned.append(frame)
        places.append({name: matrix(hold(hold(e.find_node(name)).node_to_world)) for name in nodes})
        e_mesh = e_meshes = None
        while len(held) > mark:
            held.pop()
        e.free()
    while held:
        held.pop()
    scene.free()
    return rest, skinned, places, rest_globals


def rest_neighbours(ours_mesh, rest):
    """Per module vertex, the control points at its rest place (the nearest, and any that share that place), as
    indices into `rest` padded with -1: what the vertex's skinned place is measured against."""
    found = []
    for start in range(0, len(ours_mesh.vertices), 512):
        bind = ours_mesh.vertices[start:start + 512].astype(np.float64)
        d = np.linalg.norm(bind[:, None, :] - rest[None, :, :], axis=2)
        near = d <= d.min(axis=1, keepdims=True) + 1e-5 * max(1.0, np.abs(rest).max())
        found += [np.flatnonzero(row) for row in near]
    out = np.full((len(found), max(len(f) for f in found)), -1)
    for v, f in enumerate(found):
        out[v, :len(f)] = f
    return out


def skin_error(hx, motion, frame, ours_mesh, rest, theirs, neighbours=None):
    """Largest distance of a module vertex from ufbx's skinned control point at the vertex's rest place (the
    nearest of the control points that share that place). `neighbours`: rest_neighbours(ours_mesh, rest), for a
    caller that measures many frames."""
    if neighbours is None:
        neighbours = rest_neighbours(ours_mesh, rest)
    skinned = halvex_skin(hx, ours_mesh, motion.global_matrices()[frame]).astype(np.float64)
    moved = np.linalg.norm(skinned[:, None, :] - theirs[np.maximum(neighbours, 0)], axis=2)
    return np.where(neighbours >= 0, moved, np.inf).min(axis=1).max()


def rigid(m):
    """The rotation of a world matrix's X and Y axes (Gram-Schmidt), as a joint holds it."""
    x = m[:3, 0] / np.linalg.norm(m[:3, 0])
    y = m[:3, 1] - x * (x @ m[:3, 1])
    y /= np.linalg.norm(y)
    return np.stack([x, y, np.cross(x, y)], axis=1)


@needs_ufbx
@pytest.mark.parametrize("inherit", [0, 1, 2], ids=["RrSs", "RSrs", "Rrs"])
def test_scaled_rig_skins_as_ufbx(hx, tmp_path, inherit, capfd):
    """The mesh is bound where ufbx places each bone at rest, the links are the plain products (wrong except under
    RSrs): the skin follows the bones, not the links, and the joints stand and turn as ufbx's nodes."""
    bones = [name for name, *_ in BONES]
    *_, rest_globals = ufbx_reference(write(tmp_path, "probe.fbx", rig_document(inherit)), 0, [0.0], bones)
    path = write(tmp_path, "rig.fbx", rig_document(inherit, binds=rest_globals))
    result = hx.asset.FBXLoader.parse(path, clip_index=0, fps=30.0, scale=1.0)
    motion = result.character.motion
    assert motion.num_frames() == 31
    [mesh] = result.character.skinned_meshes
    frames = (0, 10, 30)
    [rest], skinned, places, _ = ufbx_reference(path, 0, [f / 30.0 for f in frames], bones)
    extent = np.linalg.norm(rest.max(axis=0) - rest.min(axis=0))
    for frame, [theirs], place in zip(frames, skinned, places):
        # The joints agree (the static root excepted: it travels with the carried walk, as the warning says).
        positions = motion.global_positions()[frame]
        globals_ = motion.global_matrices()[frame]
        for name in bones[1:]:
            j = motion.node_names().index(name)
            assert np.linalg.norm(positions[j] - place[name][:3, 3]) < 1e-5 * extent
            assert np.abs(globals_[j][:3, :3] - rigid(place[name])).max() < 1e-5, (frame, name)
        assert skin_error(hx, motion, frame, mesh, rest, theirs) < 1e-5 * extent, frame
    [warning] = result.diagnostics.warnings
    assert "joint 'Hips' is carried as the motion's root translation" in warning
    assert "static joint 'Root' above it travels" in warning
    assert warning in capfd.readouterr().err


# A chain of non-uniformly scaled nodes, Root > A > B > C > D, as Maya writes joints that compensate their parent's
# scale (Rrs) beside plain transforms (RSrs) and FBX's default (RrSs). Only A turns, under the uniformly scaled Root,
# so every node's scale and shear stays as at rest and a skin on rigid joints can follow the file exactly; B's
# static turn under A's scale (1, 2, 0.5) shears B as a plain product, and its children inherit that shear as
# their inherit types say.
CHAIN = [  # name, translation, rotation, scaling, pre-rotation
    ("Root", (0, 0, 0), (0, 0, 0), (2, 2, 2), None),
    ("A", (0, 1, 0), (0, 15, 0), (1, 2, 0.5), None),
    ("B", (1, 1, 0), (0, 0, 25), (0.7, 1.3, 1), None),
    ("C", (1, 0, 0), (10, 0, 0), (1, 1, 2), (0, 0, 10)),
    ("D", (0, 1, 1), (10, 20, 30), (1.5, 1, 1), None),
]


def chain_document(inherits, binds, chain=CHAIN, extra=None):
    """The chain with each node's inherit type from `inherits` (a digit per node), four control points bound
    rigidly to each node but the root around `binds[name]` (a world matrix) and A's turn about Y over a second.
    `extra` adds properties to nodes: {name: [(property, type, numbers)]}."""
    d = Document()
    for k, ((name, t, r, s, pre), mode) in enumerate(zip(chain, inherits)):
        d.model(100 + k, name, "Null" if k == 0 else "LimbNode", t, r, s, pre, int(mode), 100 + k - 1 if k else 0,
                (extra or {}).get(name, []))
    points_, triangles, clusters = [], [], []
    for k, (name, *_) in enumerate(chain[1:], start=1):
        origin, first = binds[name][:3, 3], len(points_)
        points_ += [origin + offset for offset in ([0.3, 0, 0], [0, 0.3, 0], [0, 0, 0.3], [0.2, 0.2, 0.2])]
        triangles += [(first, first + 1, first + 2), (first, first + 2, first + 3)]
        clusters.append((300 + k, 100 + k, list(range(first, first + 4)), [1.0] * 4, np.linalg.inv(binds[name]),
                         binds[name]))
    d.mesh(10, 20, np.array(points_), triangles)
    d.skin(30, 20, clusters)
    layer = d.stack(900, "Clip")
    d.curve(1000, layer, 101, "Lcl Rotation", chain[1][2], 1, [(0.0, 15.0), (1.0, 80.0)])
    return d.text()


@needs_ufbx
@pytest.mark.parametrize("inherits", ["01100", "21122", "10120", "02112", "11102", "00210", "22222", "12021"])
def test_mixed_inherit_chain_skins_as_ufbx(hx, tmp_path, inherits):
    """Joints stand and turn as ufbx's nodes (their rigid part) and the skin lands on ufbx's, at rest and as A
    turns, however the inherit types mix."""
    names = [name for name, *_ in CHAIN]
    probe = write(tmp_path, "probe.fbx", chain_document(inherits, {n: np.eye(4) for n in names}))
    *_, rest_globals = ufbx_reference(probe, 0, [0.0], names)
    path = write(tmp_path, "chain.fbx", chain_document(inherits, rest_globals))
    result = hx.asset.FBXLoader.parse(path, clip_index=0, fps=30.0, scale=1.0)
    assert result.diagnostics.warnings == []
    motion = result.character.motion
    [mesh] = result.character.skinned_meshes
    frames = (0, 13, 30)
    [rest], skinned, places, _ = ufbx_reference(path, 0, [f / 30.0 for f in frames], names)
    extent = np.linalg.norm(rest.max(axis=0) - rest.min(axis=0))
    for frame, [theirs], place in zip(frames, skinned, places):
        positions, globals_ = motion.global_positions()[frame], motion.global_matrices()[frame]
        for j, name in enumerate(motion.node_names()):
            assert np.linalg.norm(positions[j] - place[name][:3, 3]) < 1e-5 * extent, (frame, name)
            assert np.abs(globals_[j][:3, :3] - rigid(place[name])).max() < 1e-5, (frame, name)
        assert skin_error(hx, motion, frame, mesh, rest, theirs) < 1e-5 * extent, frame


def scaled_chain(**scales):
    return [(name, t, r, scales.get(name, s), pre) for name, t, r, s, pre in CHAIN]


# Finite values that put a joint beyond single precision, which ufbx holds in double: a huge joint scale, a huge
# root scale carried down the chain, a huge scaling pivot under a large scale.
HUGE = [("joint_scale", scaled_chain(A=(3e38, 1, 1)), {}, "B", "A", "Lcl Scaling (3e+38, 1, 1)"),
        ("root_scale", scaled_chain(Root=(1e38, 1e38, 1e38)), {}, "D", "Root", "Lcl Scaling (1e+38, 1e+38, 1e+38)"),
        ("pivot", scaled_chain(B=(1e20, 1e20, 1e20)), {"B": [("ScalingPivot", "Vector3D", [1e30, 0.0, 0.0])]}, "B",
         "B", "ScalingPivot (1e+30, 0, 0)")]


@pytest.mark.parametrize("chain, extra, joint, culprit, value", [h[1:] for h in HUGE], ids=[h[0] for h in HUGE])
def test_joint_beyond_single_precision_is_refused_naming_the_node(hx, tmp_path, chain, extra, joint, culprit, value):
    """Nothing comes back non-finite without a word: every entry that places the joints says which joint lands
    where and which node's value puts it there."""
    path = write(tmp_path, "huge.fbx", chain_document("00000", {name: np.eye(4) for name, *_ in CHAIN}, chain, extra))
    expected = f"FBX node '{joint}' of '{path}' lands beyond single precision, at ("
    for load in (lambda: hx.asset.FBXLoader.load_motion(path, clip_index=0, fps=30.0, scale=1.0),
                 lambda: hx.asset.FBXLoader.parse(path, clip_index=0, fps=30.0, scale=1.0),
                 lambda: hx.asset.FBXLoader.load_skeleton(path, scale=1.0)):
        with pytest.raises(RuntimeError) as info:
            load()
        assert str(info.value).startswith(expected)
        assert str(info.value).endswith(f": node '{culprit}' has {value}")
    # A's own bind: the inverse of a scale of 3e38 holds no float.
    if culprit == "A":
        with pytest.raises(RuntimeError, match=r"^FBX skin bone 'A' has an inverse bind matrix beyond single "
                                               r"precision \(element 0 of column 0: inf\)$"):
            hx.asset.FBXLoader.load_skinned_meshes(path, scale=1.0)
    else:
        [mesh] = hx.asset.FBXLoader.load_skinned_meshes(path, scale=1.0)
        assert np.isfinite(mesh.inverse_bind_matrices).all()


def test_scale_that_brings_joints_into_single_precision_loads(hx, tmp_path):
    """What is refused is a place the motion cannot hold: the same root scale at a length scale of 1e-3 loads."""
    path = write(tmp_path, "huge.fbx", chain_document("00000", {name: np.eye(4) for name, *_ in CHAIN},
                                                      scaled_chain(Root=(1e38, 1e38, 1e38))))
    motion = hx.asset.FBXLoader.load_motion(path, clip_index=0, fps=30.0, scale=1e-3)
    assert motion.num_frames() == 31
    assert np.isfinite(motion.global_positions()).all()
    assert np.abs(motion.global_positions()).max() > 1e35


def rigid_world(m):
    """A world matrix's rigid part: its rotation as a joint holds it and its translation."""
    out = np.eye(4)
    out[:3, :3], out[:3, 3] = rigid(m), m[:3, 3]
    return out


@needs_ufbx
@pytest.mark.parametrize("inherit", [0, 1, 2, "00201", "21012", "12120"],
                         ids=["RrSs", "RSrs", "Rrs", "mixed00201", "mixed21012", "mixed12120"])
def test_rig_changing_scale_and_shear_skins_as_ufbx(hx, tmp_path, inherit):
    """Bones whose scale and shear change over the clip, as the Maya file of mixed inherit types has them: the Spine
    and the Arm stretch non-uniformly (the Spine's stretch moving the Arm, which no joint translation holds) and the
    Hand turns under the Arm's non-uniform scale (its world matrix shears as it turns). Every road to the skin (the
    motion of parse, load_motion and parse_with_bind, another bind file's meshes included) deforms it by the file's
    world matrices, so it lands on ufbx's at every frame; the joints stay rigid and stand where ufbx's nodes do."""
    bones = [name for name, *_ in BONES]
    probe = write(tmp_path, "probe.fbx", rig_document(inherit, hand_turns=True, rescales=True))
    *_, rest_globals = ufbx_reference(probe, 0, [0.0], bones)
    text = rig_document(inherit, binds=rest_globals, hand_turns=True, rescales=True)
    path, bind = write(tmp_path, "rig.fbx", text), write(tmp_path, "bind.fbx", text)
    result = hx.asset.FBXLoader.parse(path, clip_index=0, fps=30.0, scale=1.0)
    assert not [w for w in result.diagnostics.warnings if "scale or shear" in w]
    assert all(w.endswith("the motion's global matrices, which skins deform by, keep the file's places")
               for w in result.diagnostics.warnings if "cannot be held by the motion" in w)
    motion = result.character.motion
    frames = (0, 7, 13, 20, 30)
    [rest], skinned, places, _ = ufbx_reference(path, 0, [f / 30.0 for f in frames], bones)
    extent = np.linalg.norm(rest.max(axis=0) - rest.min(axis=0))
    globals_ = motion.global_matrices()
    np.testing.assert_array_equal(hx.asset.FBXLoader.load_motion(path, clip_index=0, fps=30.0, scale=1.0)
                                  .global_matrices(), globals_)
    rebound = hx.asset.FBXLoader.parse_with_bind(path, bind, clip_index=0, fps=30.0, scale=1.0)
    np.testing.assert_array_equal(rebound.character.motion.global_matrices(), globals_)
    meshes = [result.character.skinned_meshes[0], rebound.character.skinned_meshes[0]]
    for frame, [theirs], place in zip(frames, skinned, places):
        rotations = motion.global_rotations_wxyz()[frame]
        for j, name in enumerate(motion.node_names()):
            # The skin's matrix: the file's world matrix with the rest pose's scale and shear taken out.
            expected = place[name] @ np.linalg.inv(rest_globals[name]) @ rigid_world(rest_globals[name])
            assert np.abs(globals_[frame][j] - expected).max() < 1e-5 * max(1.0, extent), (frame, name)
            w, x, y, z = rotations[j]
            turn = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                             [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                             [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])
            assert np.abs(turn - rigid(place[name])).max() < 1e-5, (frame, name)
        for mesh in meshes:
            error = skin_error(hx, motion, frame, mesh, rest, theirs)
            assert error < 1e-4 * extent, (frame, error, extent)
    # The fixture holds what a rigid skeleton cannot: the same motion without its deviations skins far off.
    rigid_motion = hx.animation.SkeletonMotion.from_arrays(motion.skeleton_tree, motion.root_translations(),
                                                           motion.local_rotations_wxyz(), motion.fps())
    assert skin_error(hx, rigid_motion, frames[-1], meshes[0], rest, skinned[-1][0]) > 1e-3 * extent
    # Rebuilt with them, it is the same motion.
    rebuilt = hx.animation.SkeletonMotion.from_arrays(motion.skeleton_tree, motion.root_translations(),
                                                      motion.local_rotations_wxyz(), motion.fps(),
                                                      shape_deviations=motion.shape_deviations())
    np.testing.assert_array_equal(rebuilt.global_matrices(), globals_)


# A column of three bones 10 apart, Root > Mid > Tip, Mid scaled (1.5, 1, 0.8) at bind and for good, skinning a
# column of 24 rings of 24 vertices blended across the joints. Mid turns +-30 degrees about Z and Tip about X and Z:
# Tip turns under a non-uniform scale that turns itself, so under RSrs its world matrix shears as it goes. FBX's
# default inherit type is RSrs, and writers often leave it out: a "-" below writes no InheritType at all.
COLUMN = [("Root", (0, 0, 0), (1, 1, 1)), ("Mid", (0, 10, 0), (1.5, 1, 0.8)), ("Tip", (0, 10, 0), (1, 1, 1))]


def column_mesh(rings=24, around=24, radius=1.5, height=30.0):
    """The column's control points (rings up the Y axis) and its side triangles."""
    angles = 2 * np.pi * np.arange(around) / around
    points_ = np.array([(radius * np.cos(a), height * i / (rings - 1), radius * np.sin(a))
                        for i in range(rings) for a in angles])
    triangles = []
    for i in range(rings - 1):
        for k in range(around):
            a, b = i * around + k, i * around + (k + 1) % around
            triangles += [(a, b, b + around), (a, b + around, a + around)]
    return points_, triangles


def column_weights(y):
    """Root, Mid and Tip weights at height y: each joint (10, 20) blends its two bones over 4 units."""
    mid, tip = (np.clip((y - (joint - 2)) / 4, 0, 1) for joint in (10, 20))
    return np.array([1 - mid, mid - tip, tip])


def column_document(inherits, binds):
    """The column with each bone's inherit type from `inherits` (a digit per bone, "-" for none written), each
    cluster bound at `binds[bone]` (a world matrix; the mesh at the origin) over two seconds at 30 Hz."""
    d = Document()
    for k, ((name, t, s), mode) in enumerate(zip(COLUMN, inherits)):
        d.model(100 + k, name, "LimbNode", t, s=s, inherit=None if mode == "-" else int(mode),
                parent=100 + k - 1 if k else 0)
    points_, triangles = column_mesh()
    weights = np.array([column_weights(y) for y in points_[:, 1]])
    clusters = []
    for k, (name, *_) in enumerate(COLUMN):
        indices = np.flatnonzero(weights[:, k] > 0)
        clusters.append((300 + k, 100 + k, indices, weights[indices, k], np.linalg.inv(binds[name]), binds[name]))
    d.mesh(10, 20, points_, triangles)
    d.skin(30, 20, clusters)
    layer = d.stack(900, "Clip", str(2 * TICKS))
    d.curve(1000, layer, 101, "Lcl Rotation", (0, 0, 0), 2, [(0.0, 0.0), (0.5, 30.0), (1.5, -30.0), (2.0, 0.0)])
    d.curves(1010, layer, 102, "Lcl Rotation", (0, 0, 0),
             {0: [(0.0, 0.0), (2.0, 50.0)], 2: [(0.0, 0.0), (1.0, -40.0), (2.0, 20.0)]})
    return d.text()


@needs_ufbx
@pytest.mark.parametrize("inherits", ["111", "021", "---", "02-", "000", "222"],
                         ids=["RSrs", "mixed021", "unwritten", "mixed02_unwritten", "RrSs", "Rrs"])
def test_column_under_a_turning_scaled_bone_skins_as_ufbx(hx, tmp_path, inherits):
    """At every frame of the clip the skin lands on ufbx's, whether the inherit types are written or left to FBX's
    default, and the motion of load_motion deforms it as parse's does."""
    names = [name for name, *_ in COLUMN]
    probe = write(tmp_path, "probe.fbx", column_document(inherits, {name: np.eye(4) for name in names}))
    *_, rest_globals = ufbx_reference(probe, 0, [0.0], names)
    path = write(tmp_path, "column.fbx", column_document(inherits, rest_globals))
    result = hx.asset.FBXLoader.parse(path, clip_index=0, fps=30.0, scale=1.0)
    assert result.diagnostics.warnings == []
    motion = result.character.motion
    [mesh] = result.character.skinned_meshes
    assert motion.num_frames() == 61
    np.testing.assert_array_equal(hx.asset.FBXLoader.load_motion(path, clip_index=0, fps=30.0, scale=1.0)
                                  .global_matrices(), motion.global_matrices())
    frames = range(motion.num_frames())
    [rest], skinned, *_ = ufbx_reference(path, 0, [f / 30.0 for f in frames])
    assert len(rest) == 576
    extent = np.linalg.norm(rest.max(axis=0) - rest.min(axis=0))
    neighbours = rest_neighbours(mesh, rest)
    errors = [skin_error(hx, motion, frame, mesh, rest, theirs, neighbours)
              for frame, [theirs] in zip(frames, skinned)]
    assert max(errors) < 1e-3 * extent, (int(np.argmax(errors)), max(errors), extent)


@pytest.mark.parametrize("stop, text", [("x", "x"), ("", "")], ids=["word", "empty"])
def test_unreadable_local_stop_spans_the_keys(hx, tmp_path, capfd, stop, text):
    path = write(tmp_path, "stop.fbx", rig_document(2, stop))
    [clip] = hx.asset.FBXLoader.load_animation_clip_infos(path)
    assert (clip.start_time, clip.end_time) == (0.0, 1.0)
    expected = (f"animation stack 'Clip' has an unreadable LocalStop ('{text}'); the clip spans its curves' keys "
                "instead, 0 s to 1 s")
    assert capfd.readouterr().err == f"FBXLoader {path} warnings (1):\n  warning: {expected}\n"
    result = hx.asset.FBXLoader.parse(path, clip_index=0, fps=30.0, scale=1.0)
    assert result.character.motion.num_frames() == 31
    assert expected in result.diagnostics.warnings


# A take whose LocalTime holds no two finite numbers: the clip lasts what its stack says (LocalStop 2 s), else what
# its keys span (0 s to 1 s), as ufbx keeps the keys' span; a readable take still rules.
TAKES = [("nan,nan", None, 1.0, "'nan,nan'); the clip spans its curves' keys instead, 0 s to 1 s"),
         ("abc,def", None, 1.0, "'abc,def'); the clip spans its curves' keys instead, 0 s to 1 s"),
         ("0,1e400", None, 1.0, "'0,1e400'); the clip spans its curves' keys instead, 0 s to 1 s"),
         ("0", None, 1.0, "'0,'); the clip spans its curves' keys instead, 0 s to 1 s"),
         ("nan,nan", str(2 * TICKS), 2.0,
          "'nan,nan'); the clip lasts what its animation stack's LocalStart and LocalStop say instead, 0 s to 2 s"),
         (f"0,{TICKS // 2}", None, 0.5, None)]


@pytest.mark.parametrize("local_time, stop, seconds, said", TAKES,
                         ids=["nan", "words", "infinite", "one_value", "stack_stop", "readable"])
def test_unreadable_take_time_falls_back(hx, tmp_path, capfd, local_time, stop, seconds, said):
    path = write(tmp_path, "take.fbx", rig_document(2, stop, take=local_time))
    [clip] = hx.asset.FBXLoader.load_animation_clip_infos(path)
    assert (clip.name, clip.start_time, clip.end_time) == ("Clip", 0.0, seconds)
    result = hx.asset.FBXLoader.parse(path, clip_index=0, fps=30.0, scale=1.0)
    assert result.character.motion.num_frames() == round(30 * seconds) + 1
    warnings = [w for w in result.diagnostics.warnings if "LocalTime" in w]
    assert warnings == ([] if said is None else ["take 'Clip' has an unreadable LocalTime (" + said])
    assert all(w in capfd.readouterr().err for w in warnings)


def test_motion_refusals_name_the_clip_and_the_file(hx, tmp_path):
    path = write(tmp_path, "rig.fbx", rig_document(0))
    with pytest.raises(RuntimeError) as info:
        hx.asset.FBXLoader.load_motion(path, clip_index=0, fps=1e9)
    assert str(info.value) == (f"FBX motion has too many frames (1000000001): clip 'Clip' of '{path}' spans 1 s at "
                               "1000000000 Hz over 5 joints, beyond 268435456 sampled values")


def test_missing_texture_is_reported_once(hx, tmp_path, capfd):
    path = write(tmp_path, "rig.fbx", rig_document(0, texture="maps\\skin.png"))
    missing = str(tmp_path / "maps" / "skin.png")
    line = (f"FBX warning: material 'Skin' of '{path}' names diffuse texture '{missing}', which exists nowhere near "
            "the file and is not embedded.\n")
    [mesh] = hx.asset.FBXLoader.load_meshes(path)
    assert mesh.materials[0].diffuse_texture_path == missing
    assert capfd.readouterr().err == line
    hx.asset.FBXLoader.parse(path, clip_index=0, fps=30.0)
    assert capfd.readouterr().err.count(line) == 1
    (tmp_path / "maps").mkdir()
    (tmp_path / "maps" / "skin.png").write_bytes(b"png")
    hx.asset.FBXLoader.load_skinned_meshes(path)
    assert capfd.readouterr().err == ""


# ---- the corpus ------------------------------------------------------------------------------------------------------

CORPUS_FBX = ["fbx/blender_279_sausage_7400_binary.fbx", "fbx/maya_game_sausage_7500_ascii_combined.fbx",
              "fbx/maya_kenney_character_7700_binary.fbx"]


def skin_errors(hx, result, rest, skinned, frames):
    """(mesh name, frame, skin error, mesh extent) of each skinned mesh of an import at each frame, beside ufbx's
    (ufbx_reference's rest places and skinned points at those frames)."""
    for m, mesh in enumerate(result.character.skinned_meshes):
        if not mesh.metadata.has_skin:
            continue
        extent = np.linalg.norm(rest[m].max(axis=0) - rest[m].min(axis=0))
        for frame, theirs in zip(frames, skinned):
            yield mesh.name, frame, skin_error(hx, result.character.motion, frame, mesh, rest[m], theirs[m]), extent


@needs_ufbx
@pytest.mark.parametrize("relative", CORPUS_FBX)
def test_corpus_characters_skin_as_ufbx(hx, relative, capfd):
    """Every clip of every corpus character at its first, middle and last frame, beside ufbx, clips whose animated
    translations or scales the joints cannot hold (said in a warning) included: the skin deforms by the file's
    world matrices all the same."""
    path = CORPUS / relative
    if not path.is_file():
        pytest.skip(f"the third-party corpus file {path} is absent")
    path = str(path)
    clips = hx.asset.FBXLoader.load_animation_clip_infos(path)
    for k, clip in enumerate(clips):
        result = hx.asset.FBXLoader.parse(path, clip_index=k, scale=1.0)
        motion = result.character.motion
        frames = sorted({0, motion.num_frames() // 2, motion.num_frames() - 1})
        rest, skinned, *_ = ufbx_reference(path, k, [clip.start_time + f / motion.fps() for f in frames])
        for name, frame, error, extent in skin_errors(hx, result, rest, skinned, frames):
            assert error < 1e-4 * extent, (clip.name, name, frame, error, extent)
    capfd.readouterr()


@needs_ufbx
def test_mixed_inherit_character_skins_as_ufbx(hx, capfd):
    """ufbx's Maya file of bones scaled under mixed inherit types, at the frames its references show (7, 13 and 20):
    the skin lands on ufbx's, or, where a joint's scale or shear leaves the rest pose's (said in a warning), strays
    no further than the warning says."""
    path = CORPUS / "fbx" / "maya_mixed_inherit_mode_7700_ascii.fbx"
    if not path.is_file():
        pytest.skip(f"the third-party corpus file {path} is absent")
    path = str(path)
    [clip, *_] = hx.asset.FBXLoader.load_animation_clip_infos(path)
    result = hx.asset.FBXLoader.parse(path, clip_index=0, scale=1.0)
    motion = result.character.motion
    frames = [7, 13, 20]
    rest, skinned, *_ = ufbx_reference(path, 0, [clip.start_time + f / motion.fps() for f in frames])
    drift = [w for w in result.diagnostics.warnings if "scale or shear" in w]
    bound = float(drift[0].split("off by up to ")[1].split()[0]) if drift else 1e-4
    for name, frame, error, extent in skin_errors(hx, result, rest, skinned, frames):
        assert error <= bound * extent, (name, frame, error, extent, drift)
    capfd.readouterr()
