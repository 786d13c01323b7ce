"""Math value types: construction rules, buffers, arithmetic and printed forms."""
import numpy as np
import pytest


class Attrs:
    x, y, z = 1.0, 2.0, 3.0


@pytest.mark.parametrize(
    "make,expected",
    [
        (lambda hx: hx.Vec2(), (0, 0)),
        (lambda hx: hx.Vec3(y=2), (0, 2, 0)),
        (lambda hx: hx.Vec3(2.0), (2, 0, 0)),
        (lambda hx: hx.Vec3([1, 2, 3]), (1, 2, 3)),
        (lambda hx: hx.Vec3((1, 2, 3)), (1, 2, 3)),
        (lambda hx: hx.Vec3(np.array([1, 2, 3])), (1, 2, 3)),
        (lambda hx: hx.Vec3(Attrs()), (1, 2, 3)),
        (lambda hx: hx.Vec3(hx.Vec3(4, 5, 6)), (4, 5, 6)),
        (lambda hx: hx.Vec4([1, 2, 3, 4]), (1, 2, 3, 4)),
    ],
)
def test_vector_construction(hx, make, expected):
    assert tuple(np.asarray(make(hx))) == pytest.approx(expected)


@pytest.mark.parametrize(
    "make,error,message",
    [
        (lambda hx: hx.Vec3(2), ValueError, "Cannot convert input to hx.vec3"),
        (lambda hx: hx.Vec3((1, 2)), ValueError, "Cannot convert input to hx.vec3"),
        (lambda hx: hx.Vec3(np.zeros(4)), ValueError, "Vec3 expected exactly 3 values, got 4"),
        (lambda hx: hx.Vec4([1, 2, 3]), RuntimeError, "Cannot convert to vec4"),
        (lambda hx: hx.Quat([1, 2]), RuntimeError, "Cannot convert to quat"),
        (lambda hx: hx.Mat4(2), ValueError, "Cannot convert input to hx.mat4"),
        (lambda hx: hx.Mat3({}), ValueError, "Cannot convert to hx.mat3"),
        (lambda hx: hx.Quat.from_wxyz([1, 0, 0]), ValueError, "wxyz quaternion expected exactly 4 values"),
        (lambda hx: hx.Mat4()[4], IndexError, ""),
        (lambda hx: hx.Mat4()[-1], IndexError, ""),
    ],
)
def test_construction_errors(hx, make, error, message):
    with pytest.raises(error) as info:
        make(hx)
    assert str(info.value) == message


def test_vec4_and_quat_need_arguments(hx):
    for cls in (hx.Vec4, hx.Quat):
        with pytest.raises(TypeError):
            cls()


def test_quaternion_orders_and_rotation(hx):
    ident = [hx.Quat(1, 0, 0, 0), hx.Quat([1, 0, 0, 0]), hx.Quat.from_xyzw([0, 0, 0, 1])]
    for q in ident:
        assert (q.w, q.x, q.y, q.z) == (1, 0, 0, 0)
    assert ident[0].to_xyzw().tolist() == [0, 0, 0, 1]
    assert ident[0].to_xyzw().dtype == np.float32
    q = hx.Quat(1, 2, 3, 4)
    assert np.asarray(q).tolist() == [1, 2, 3, 4]
    assert np.asarray(q, dtype=np.float64).dtype == np.float64
    turned = hx.Quat(0, 1, 0, 0) * hx.Vec3(0, 1, 0)
    assert (turned.x, turned.y, turned.z) == pytest.approx((0, -1, 0))


def test_buffers_share_memory_and_keep_the_instance_alive(hx):
    v = hx.Vec3(1, 2, 3)
    view = np.asarray(v)
    view[0] = 9
    assert v.x == 9
    del v
    assert view.tolist() == [9, 2, 3]
    m = hx.translate(hx.Mat4(), hx.Vec3(1, 2, 3))
    mv = np.asarray(m)
    assert mv[0, 3] == 1 and mv[3, 0] == 0 and mv.dtype == np.float32 and mv.strides == (4, 16)
    assert tuple(np.asarray(m[3])) == (1, 2, 3, 1)
    mv[1, 3] = 7  # row 1 of column 3: the y translation
    assert m[3].y == 7
    del m
    assert mv[:3, 3].tolist() == [1, 7, 3]


def test_matrix_from_instance_is_a_copy_and_arrays_keep_storage_order(hx):
    m = hx.translate(hx.Mat4(), hx.Vec3(1, 2, 3))
    # An instance is copied as it is; its (row, column) view read back in
    # storage order is the transpose.
    assert tuple(np.asarray(hx.Mat4(m)[3])) == (1, 2, 3, 1)
    assert tuple(np.asarray(hx.Mat4(np.asarray(m))[0])) == (1, 0, 0, 1)
    m3 = hx.Mat3([[1, 2, 3], [4, 5, 6], [7, 8, 9]])
    assert np.asarray(m3).tolist() == [[1, 4, 7], [2, 5, 8], [3, 6, 9]]
    with pytest.raises(IndexError):
        hx.Mat3([[1, 2], [3, 4], [5, 6]])
    partial = hx.Mat4([[1, 2, 3, 4], [5, 6, 7], [1, 1, 1, 1], [0, 0, 0, 1]])
    assert tuple(np.asarray(partial[1])) == (0, 1, 0, 0)


def test_arithmetic(hx):
    s = hx.Vec3(1, 2, 3) + (1, 1, 1)
    assert tuple(np.asarray(s)) == (2, 3, 4)
    assert tuple(np.asarray(2.0 * hx.Vec2(1, 2))) == (2, 4)
    assert np.isinf(hx.Vec3(1, 0, 0) / 0.0).x if False else np.isinf(np.asarray(hx.Vec3(1, 0, 0) / 0.0)[0])
    with pytest.raises(TypeError):
        hx.Vec3() + "abc"


@pytest.mark.parametrize(
    "make,text",
    [
        (lambda hx: hx.Vec3(1, 2.5, -3), "hx.vec3(1.00, 2.50, -3.00)"),
        (lambda hx: hx.Vec2(1, 2), "hx.vec2(1.00, 2.00)"),
        (lambda hx: hx.Vec4(1, 2, 3, 4), "vec4(1.000000, 2.000000, 3.000000, 4.000000)"),
        (lambda hx: hx.Quat(1, 0, 0, 0), "quat(w=1.000000, x=0.000000, y=0.000000, z=0.000000)"),
        (lambda hx: hx.Mat3(), "hx.mat3(\n  [1, 0, 0],\n  [0, 1, 0],\n  [0, 0, 1]\n)"),
    ],
)
def test_printed_forms(hx, make, text):
    assert repr(make(hx)) == text


def test_implicit_conversion_failure_is_a_type_error(hx):
    assert tuple(np.asarray(hx.translate(hx.Mat4(), (1, 2, 3))[3])) == (1, 2, 3, 1)
    with pytest.raises(TypeError):
        hx.translate(hx.Mat4(), 5)
