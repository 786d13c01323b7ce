"""OBJ, STL and FBX files as a user hands them to the module: what loads as its writer meant, what is
refused, and what is only said."""
import numpy as np
import pytest

QUAD = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    return str(path)


def area(mesh):
    p = np.asarray(mesh.positions, dtype=np.float64).reshape(-1, 3)
    t = np.asarray(mesh.indices).reshape(-1, 3)
    return 0.5 * np.linalg.norm(np.cross(p[t[:, 1]] - p[t[:, 0]], p[t[:, 2]] - p[t[:, 0]]), axis=1).sum()


@pytest.mark.parametrize("extra", ["", "l 1 2\n"], ids=["engine_reader", "library_reader"])
def test_ring_with_a_bridged_hole_covers_the_ring(hx, tmp_path, extra):
    # A 4 x 4 square with a 2 x 2 hole, one outline through a bridge from (0, 0) to (1, 1).
    ring = ("v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\nv 1 1 0\nv 1 3 0\nv 3 3 0\nv 3 1 0\n"
            "f 1 2 3 4 1 5 6 7 8 5\n" + extra)
    mesh = hx.asset.load_obj(write(tmp_path, "ring.obj", ring))
    assert len(mesh.indices) == 3 * 8
    assert area(mesh) == pytest.approx(12.0)
    assert len(mesh.positions) == 8


def overlap_area(mesh):
    """Area (in the z = 0 plane) covered by two triangles of the mesh at once: each pair's intersection, clipped
    exactly (both are convex)."""
    p = np.asarray(mesh.positions, dtype=np.float64).reshape(-1, 3)[:, :2]
    triangles = [p[t] for t in np.asarray(mesh.indices).reshape(-1, 3)]

    def cross(u, v):
        return u[0] * v[1] - u[1] * v[0]

    def counter_clockwise(t):
        return t if cross(t[1] - t[0], t[2] - t[0]) >= 0 else t[::-1]

    def clip(polygon, a, b):
        side = [cross(b - a, q - a) for q in polygon]
        out = []
        for i, q in enumerate(polygon):
            r, sq, sr = polygon[(i + 1) % len(polygon)], side[i], side[(i + 1) % len(polygon)]
            if sq >= 0:
                out.append(q)
            if (sq >= 0) != (sr >= 0):
                out.append(q + (r - q) * sq / (sq - sr))
        return out

    total = 0.0
    for i in range(len(triangles)):
        for j in range(i + 1, len(triangles)):
            piece, t = list(counter_clockwise(triangles[i])), counter_clockwise(triangles[j])
            for k in range(3):
                piece = clip(piece, t[k], t[(k + 1) % 3]) if piece else piece
            if len(piece) >= 3:
                total += 0.5 * abs(sum(cross(piece[k], piece[(k + 1) % len(piece)]) for k in range(len(piece))))
    return total


# Holes of a 10 x 10 square (2 x 2 each) whose bridges cross: two bridged to one corner, bridges that cross each
# other, one that crosses its own hole and another hole's bridge on the way; 8 x 8 of rings less the holes.
CROSSING = {
    "two_from_one_corner": ([(0, 0), (8, 2), (6, 2), (6, 4), (8, 4), (8, 2), (0, 0), (4, 6), (2, 6), (2, 8), (4, 8),
                             (4, 6), (0, 0), (10, 0), (10, 10), (0, 10)], 92.0),
    "crossing_bridges": ([(0, 0), (6, 6), (6, 8), (8, 8), (8, 6), (6, 6), (0, 0), (10, 0), (4, 6), (2, 6), (2, 8),
                          (4, 8), (4, 6), (10, 0), (10, 10), (0, 10)], 92.0),
    "across_holes": ([(0, 0), (9, 9), (9, 7), (7, 7), (7, 9), (9, 9), (0, 0), (6, 4), (6, 6), (4, 6), (4, 4), (6, 4),
                      (0, 0), (10, 0), (10, 10), (0, 10)], 92.0),
}


@pytest.mark.parametrize("extra", ["", "l 1 2\n"], ids=["engine_reader", "library_reader"])
@pytest.mark.parametrize("case", CROSSING)
def test_crossing_bridges_give_no_overlap(hx, tmp_path, capfd, case, extra):
    outline, ring_area = CROSSING[case]
    places = list(dict.fromkeys(outline))
    text = "".join(f"v {x} {y} 0\n" for x, y in places) + "f " + " ".join(str(places.index(p) + 1) for p in outline)
    mesh = hx.asset.load_obj(write(tmp_path, "holes.obj", text + "\n" + extra))
    assert area(mesh) == pytest.approx(ring_area)
    assert overlap_area(mesh) < 1e-6 * ring_area
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("extra", ["", "l 1 2\n"], ids=["engine_reader", "library_reader"])
def test_self_crossing_outline_through_a_corner_is_said(hx, tmp_path, capfd, extra):
    text = "v 0 0 0\nv 2 2 0\nv 2 0 0\nv 0 2 0\nv -1 -1 0\nv -2 0 0\nf 1 2 3 4 1 5 6\n" + extra
    hx.asset.load_obj(write(tmp_path, "bow.obj", text))
    assert capfd.readouterr().out == (
        "TinyObjReader: 1 polygon passes twice through a corner and crosses itself, which no triangles cover once: "
        "the library's ear clipping cuts it, and its triangles may overlap\n")


def test_material_name_with_spaces(hx, tmp_path, capfd):
    write(tmp_path, "m.mtl", "newmtl Hard Shiny Plastic\nKd 1 0 0\n")
    info = hx.asset.load_obj_with_materials(write(tmp_path, "m.obj", "mtllib m.mtl\n" + QUAD +
                                                  "usemtl  Hard Shiny Plastic \nf 1 2 3\n"))
    assert [s.name for s in info.subsets] == ["Hard Shiny Plastic"]
    assert info.primary_material_index == 0
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("bom, encoding", [(b"\xff\xfe", "UTF-16 little-endian"), (b"\xfe\xff", "UTF-16 big-endian"),
                                           (b"\xff\xfe\0\0", "UTF-32 little-endian")])
def test_unicode_obj_is_refused_naming_its_encoding(hx, tmp_path, bom, encoding):
    codec = {"UTF-16 little-endian": "utf-16-le", "UTF-16 big-endian": "utf-16-be",
             "UTF-32 little-endian": "utf-32-le"}[encoding]
    path = write(tmp_path, "box.obj", bom + (QUAD + "f 1 2 3\n").encode(codec))
    with pytest.raises(RuntimeError) as info:
        hx.asset.load_obj(path)
    assert str(info.value) == (f"OBJ file '{path}' is {encoding} text (it begins with that byte-order mark); the OBJ "
                               "reader takes ASCII or UTF-8 text")


def test_points_only_obj_says_it_holds_no_faces(hx, tmp_path, capfd):
    mesh = hx.asset.load_obj(write(tmp_path, "points.obj", QUAD + "p 1 2 3 4\n"))
    assert len(mesh.positions) == 0 and len(mesh.indices) == 0
    assert capfd.readouterr().out == "TinyObjReader: no faces, only 4 points and 0 lines, which give no triangles\n"


STL_EXPECTED = ("expected a binary STL, an 80-byte header, a triangle count and 50 bytes per triangle, or ASCII text "
                "of 'solid', 'facet' and 'vertex' lines)")


@pytest.mark.parametrize("data, message", [
    (b"", "Empty STL file: {} (" + STL_EXPECTED),
    (b"this is no mesh\n", "Not an STL file: {} (" + STL_EXPECTED),
    (b"\xff\xfe" + "solid x\nendsolid x\n".encode("utf-16-le"), "Not an STL file: {} (UTF-16 little-endian text; " +
     STL_EXPECTED),
], ids=["empty", "text", "utf16"])
def test_file_that_holds_no_stl_is_refused(hx, tmp_path, capfd, data, message):
    path = write(tmp_path, "bad.stl", data)
    mesh = hx.asset.load_stl(path)
    assert len(mesh.positions) == 0
    assert capfd.readouterr().err == message.format(path) + "\n"


def test_stl_of_no_facets_is_an_empty_mesh(hx, tmp_path, capfd):
    mesh = hx.asset.load_stl(write(tmp_path, "none.stl", "solid none\nendsolid none\n"))
    assert len(mesh.positions) == 0
    assert capfd.readouterr().err == ""


# A box's take as a modelling tool exports it without a Takes section: the stack alone says how long it lasts.
FBX_STACK_ONLY = """; FBX 7.5.0 project file
FBXHeaderExtension:  {
    FBXHeaderVersion: 1003
    FBXVersion: 7500
}
GlobalSettings:  {
    Version: 1000
    Properties70:  {
        P: "TimeMode", "enum", "", "",6
    }
}
Objects:  {
    Model: 1, "Model::Box", "Null" {
        Version: 232
    }
    AnimationStack: 100, "AnimStack::Take 001", "" {
        Properties70:  {
            P: "LocalStop", "KTime", "Time", "",153953860000
            P: "ReferenceStop", "KTime", "Time", "",153953860000
        }
    }
    AnimationLayer: 101, "AnimLayer::BaseLayer", "" {
    }
}
Connections:  {
    C: "OO",1,0
    C: "OO",101,100
}
"""


def test_fbx_clip_lasts_what_its_stack_says(hx, tmp_path):
    path = write(tmp_path, "box.fbx", FBX_STACK_ONLY)
    [clip] = hx.asset.FBXLoader.load_animation_clip_infos(path)
    assert clip.name == "Take 001"
    assert (clip.start_time, clip.end_time) == (0.0, pytest.approx(10 / 3))
    assert hx.asset.FBXLoader.load_motion(path).num_frames() == 101  # 30 Hz over 3.33 s
