"""The module core's array helpers through the test-only extension."""
import numpy as np
import pytest

t = pytest.importorskip("_halvex_testing")

VEC3 = " expected shape [3] or [N, 3]"
MAT4 = " expected shape [16], [4, 4], [N, 16], or [N, 4, 4]"


@pytest.mark.parametrize(
    "helper,shape,count",
    [
        (t.vec3_view, (0, 3), 0), (t.vec3_view, (3,), 1), (t.vec3_view, (1, 3), 1), (t.vec3_view, (5, 3), 5),
        (t.vec4_view, (4,), 1), (t.vec4_view, (2, 4), 2),
        (t.mat4_view, (16,), 1), (t.mat4_view, (4, 4), 1), (t.mat4_view, (4, 16), 4), (t.mat4_view, (2, 4, 4), 2),
        (t.mat4_view, (0, 16), 0),
        (t.float_vector_view, (5,), 5), (t.float_vector_view, (1, 5), 5), (t.float_vector_view, (5, 1), 5),
        (t.float_vector_view, (1, 1), 1), (t.float_vector_view, (1, 0), 0),
    ],
)
def test_accepted_shapes(helper, shape, count):
    assert helper(np.zeros(shape, np.float32), "points")[1] == count


@pytest.mark.parametrize(
    "helper,shape,suffix",
    [
        (t.vec3_view, (3, 1), VEC3), (t.vec3_view, (2,), VEC3), (t.vec3_view, (2, 2, 3), VEC3), (t.vec3_view, (), VEC3),
        (t.vec4_view, (3,), " expected shape [4] or [N, 4]"),
        (t.mat4_view, (2, 16, 1), MAT4), (t.mat4_view, (8,), MAT4),
        (t.float_vector_view, (), " expected a 1D array"),
        (t.float_vector_view, (2, 3), " expected shape [N], [1, N], or [N, 1]"),
        (t.float_vector_view, (1, 2, 3), " expected shape [N], [1, N], or [N, 1]"),
    ],
)
def test_rejected_shapes(helper, shape, suffix):
    with pytest.raises(ValueError) as info:
        helper(np.zeros(shape, np.float32), "points")
    # What came, after what would do.
    assert str(info.value) == "points" + suffix + ", got [" + ", ".join(map(str, shape)) + "]"


def test_empty_vectors_view_null():
    assert t.vec3_view(np.zeros(0, np.float32), "p") == (0, 0)


def test_float32_input_is_aliased_and_other_input_converted():
    a = np.zeros((4, 3), np.float32)
    assert t.vec3_view(a, "p")[0] == a.ctypes.data
    b = np.zeros((4, 3), np.float64)
    assert t.vec3_view(b, "p")[0] != b.ctypes.data
    assert t.vec3_view([[0, 0, 0]], "p")[1] == 1
    f = np.asfortranarray(np.zeros((4, 3), np.float32))
    assert t.vec3_view(f, "p")[1] == 4


def test_matrix_readings():
    m = np.arange(16, dtype=np.float32).reshape(4, 4)
    assert t.mat4_row_major_first_columns(m) == [[0, 4, 8, 12]]


@pytest.mark.parametrize(
    "value,expected",
    [([1, 2, 3], None), (np.array([1, 2, 3]), (1.0, 2.0, 3.0)), (np.array([[1], [2], [3]]), (1.0, 2.0, 3.0))],
)
def test_fixed_float_array(value, expected):
    assert t.fixed_float_array3(value, "Vec3") == expected


def test_fixed_float_array_count():
    with pytest.raises(ValueError, match=r"^Vec3 expected exactly 3 values, got 4$"):
        t.fixed_float_array3(np.zeros(4), "Vec3")


def test_sequence_helpers():
    assert t.quat_from_xyzw_sequence([0, 0, 0, 1]) == (0, 0, 0, 1)
    with pytest.raises(ValueError, match=r"^vec3 input must have exactly 3 values, got 2$"):
        t.vec3_from_sequence((1, 2))
    with pytest.raises(ValueError, match=r"^quat input must have exactly 4 xyzw values, got 3$"):
        t.quat_from_xyzw_sequence((1, 2, 3))
    with pytest.raises(RuntimeError):
        t.vec3_from_sequence((1, 2, "x"))
    out = t.float_array_from_vector([])
    assert out.dtype == np.float32 and out.shape == (0,)
