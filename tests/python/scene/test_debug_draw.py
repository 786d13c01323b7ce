"""scene.DebugDraw without an App: transforms, scene-backed prims, validation order, backends without prims."""
import numpy as np
import pytest


@pytest.fixture
def backend(hx):
    return hx.scene.create_backend(hx.scene.BackendType.NATIVE)


def test_transforms(hx):
    D = hx.scene.DebugDraw
    for make in (D.make_line_transform, D.make_arrow_transform):
        assert make(hx.Vec3(1, 1, 1), hx.Vec3(1, 1, 1)) is None
        assert make(hx.Vec3(0, 0, 0), hx.Vec3(1e-7, 0, 0)) is None
    line = np.array(D.make_line_transform(hx.Vec3(0, 0, 0), hx.Vec3(0, 2, 0)))
    assert line[:3, 3] == pytest.approx([0, 1, 0]) and np.linalg.norm(line[:3, 1]) == pytest.approx(2)
    arrow = np.array(D.make_arrow_transform(hx.Vec3(0, 0, 0), hx.Vec3(0, 2, 0)))
    assert arrow[:3, 3] == pytest.approx([0, 0, 0])
    with pytest.raises(TypeError):
        D()


def test_scene_lines_skip_short_segments_and_colour_prims(hx, backend):
    D = hx.scene.DebugDraw
    starts = np.array([[0, 0, 0], [1, 1, 1], [0, 0, 0]], np.float32)
    ends = np.array([[1, 0, 0], [1, 1, 1], [0, 3, 0]], np.float32)
    prims = D.log_scene_lines(backend, "/dbg", starts, ends, np.array([[1, 0, 0, 1]], np.float32))
    assert [p.get_path() for p in prims] == ["/dbg/0", "/dbg/2"]
    colour = prims[1].get_display_color_alpha()
    assert (colour.x, colour.y, colour.z, colour.w) == (1, 0, 0, 1)
    listed = D.log_scene_arrows(backend, "/arrows", [hx.Vec3(0, 0, 0)], [hx.Vec3(0, 0, 1)], [])
    assert [p.get_path() for p in listed] == ["/arrows/0"]
    axes = D.log_scene_coordinate_axes(backend, "/axes", hx.Vec3(0, 0, 0), hx.Quat(1, 0, 0, 0))
    assert [p.get_path() for p in axes] == ["/axes/0", "/axes/1", "/axes/2"]


@pytest.mark.parametrize("starts,ends,colors,error,message", [
    ([[0, 0, 0]] * 3, [[1, 0, 0]] * 2, np.zeros(0, np.float32), ValueError,
     "DebugDraw::logLines requires starts and ends to have the same length."),
    ([[0, 0, 0]] * 3, [[1, 0, 0]] * 3, np.ones((2, 4), np.float32), ValueError,
     "DebugDraw::logLines colors must be empty, length 1, or match the number of elements."),
    (np.zeros((2, 2)), [[1, 0, 0]], np.ones((2, 3), np.float32), ValueError, r"colors expected shape \[4\] or \[N, 4\]"),
    (np.zeros((2, 2)), [[1, 0, 0]], np.zeros(0, np.float32), ValueError, r"starts expected shape \[3\] or \[N, 3\]"),
])
def test_scene_lines_refusals(hx, backend, starts, ends, colors, error, message):
    with pytest.raises(error, match=message):
        hx.scene.DebugDraw.log_scene_lines(backend, "/bad", np.asarray(starts, np.float32),
                                           np.asarray(ends, np.float32), colors)


def test_backends_without_prims_and_missing_targets(hx):
    D = hx.scene.DebugDraw
    one = np.array([[0, 0, 0]], np.float32)
    two = np.array([[1, 0, 0]] * 2, np.float32)
    assert D.log_scene_lines(None, "/x", one, two, np.zeros(0, np.float32)) == []  # no length check without a scene
    assert D.log_scene_lines(hx.scene.USDScene(), "/x", one, one + 1, np.zeros(0, np.float32)) == []
    assert D.log_coordinate_axes(None, None, "/axes", hx.Vec3(0, 0, 0), hx.Quat(1, 0, 0, 0)) == 4294967295
    assert D.log_component_lines(None, hx.PhongMaterial(), "/l", one, one + 1) is None
    with pytest.raises(ValueError, match="starts and ends must have the same length"):
        D.log_component_lines(None, None, "/l", one, two)
    with pytest.raises(ValueError, match="colors must be empty, length 1, or match starts length"):
        D.log_component_lines(None, None, "/l", two, two, np.ones((3, 4), np.float32))
    with pytest.raises(RuntimeError):
        D.update_component_arrows(None, None, np.zeros((2, 2), np.float32), one)
