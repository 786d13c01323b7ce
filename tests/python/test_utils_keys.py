"""utils.coordinate_conversion_matrix and the keys constants."""
import itertools

import numpy as np
import pytest

NAMES = ["y_up_z_forward", "y_up_neg_z_forward", "z_up_x_forward"]
I = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
EXPECTED = {
    ("y_up_z_forward", "y_up_z_forward"): I,
    ("y_up_z_forward", "y_up_neg_z_forward"): [[-1, 0, 0], [0, 1, 0], [0, 0, -1]],
    ("y_up_z_forward", "z_up_x_forward"): [[0, 0, 1], [1, 0, 0], [0, 1, 0]],
    ("y_up_neg_z_forward", "y_up_z_forward"): [[-1, 0, 0], [0, 1, 0], [0, 0, -1]],
    ("y_up_neg_z_forward", "y_up_neg_z_forward"): I,
    ("y_up_neg_z_forward", "z_up_x_forward"): [[0, 0, -1], [-1, 0, 0], [0, 1, 0]],
    ("z_up_x_forward", "y_up_z_forward"): [[0, 1, 0], [0, 0, 1], [1, 0, 0]],
    ("z_up_x_forward", "y_up_neg_z_forward"): [[0, -1, 0], [0, 0, 1], [-1, 0, 0]],
    ("z_up_x_forward", "z_up_x_forward"): I,
}


@pytest.mark.parametrize("source,target", sorted(EXPECTED))
def test_conversion_matrices(hx, source, target):
    m = hx.utils.coordinate_conversion_matrix(source, target)
    assert m.dtype == np.float32 and m.shape == (3, 3) and m.flags.c_contiguous
    assert m.tolist() == EXPECTED[(source, target)]
    assert not np.signbit(m[m == 0]).any()
    back = hx.utils.coordinate_conversion_matrix(target, source)
    assert (m @ back).tolist() == I


@pytest.mark.parametrize("source,target,named", [("y_up_z_forward", "bogus", "bogus"), ("bad", "worse", "worse"),
                                                 ("Y_UP_Z_FORWARD", "y_up_z_forward", "Y_UP_Z_FORWARD")])
def test_unknown_names(hx, source, target, named):
    with pytest.raises(ValueError) as info:
        hx.utils.coordinate_conversion_matrix(source, target)
    assert str(info.value) == "unknown coordinate system: " + named


def test_keys(hx):
    names = [n for n in vars(hx.keys) if not n.startswith("__")]
    assert len(names) == 120
    assert names[:3] == ["SPACE", "APOSTROPHE", "COMMA"] and names[-1] == "MENU"
    k = hx.keys
    assert (k.A, k.NUM_0, k.F12, k.KP_ENTER, k.MENU, k.Z, k.F25, k.WORLD_2) == (65, 48, 301, 335, 348, 90, 314, 162)
    assert len(set(getattr(k, n) for n in names)) == 120
