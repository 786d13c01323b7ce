"""URDF robots as a user hands them to the module: a robot loses only what is broken. What cannot be read is refused
naming the link, the element and the value; what the importer can mend or leave out loads with one warning."""
import pytest

BOX = '<collision><geometry><box size="0.1 0.1 0.1"/></geometry></collision>'


def write_robot(tmp_path, shapes=BOX, inertia=(1, 1, 1)):
    ixx, iyy, izz = inertia
    path = tmp_path / "r.urdf"
    path.write_text(f'<robot name="r"><link name="base"><inertial><mass value="1"/>'
                    f'<inertia ixx="{ixx}" iyy="{iyy}" izz="{izz}"/></inertial>{shapes}</link></robot>')
    return str(path)


def capsule(attributes):
    return f"<collision><geometry><capsule {attributes}/></geometry></collision>"


@pytest.mark.parametrize("shapes, inertia, message", [
    (capsule('length="1"'), (1, 1, 1), "URDF link 'base' <collision> <capsule> requires attribute 'radius'"),
    (capsule('radius="0.1"'), (1, 1, 1), "URDF link 'base' <collision> <capsule> requires attribute 'length'"),
    (capsule('radius="0" length="1"'), (1, 1, 1),
     "URDF link 'base' <collision> <capsule> has an invalid 'radius': '0' (expected a number above 0"),
    (capsule('radius="0.1" length="-1"'), (1, 1, 1),
     "URDF link 'base' <collision> <capsule> has an invalid 'length': '-1' (expected a number above 0"),
    (capsule('radius="3e38" length="1"'), (1, 1, 1),
     "URDF link 'base' <collision> <capsule> has an invalid 'radius': '3e38' (expected a number above 0"),
    (BOX, (-1, 1, 1), "link 'base'"),
], ids=["capsule-without-radius", "capsule-without-length", "zero-radius", "negative-length", "radius-beyond-float",
        "negative-moment"])
def test_what_cannot_be_read_is_refused_naming_file_link_and_value(hx, tmp_path, shapes, inertia, message):
    path = write_robot(tmp_path, shapes, inertia)
    with pytest.raises(RuntimeError) as raised:
        hx.asset.URDFLoader.parse(path)
    assert str(raised.value).startswith(f"Failed to load URDF file: {path}: URDF ")
    assert message in str(raised.value)


def test_moments_that_break_the_triangle_inequality_are_balanced_with_one_warning(hx, tmp_path):
    result = hx.asset.URDFLoader.parse(write_robot(tmp_path, inertia=(0, 6e-16, 3e-8)))
    moments = result.articulation.inertials[0].diag_inertia
    assert (moments.x, moments.y, moments.z) == pytest.approx((1e-8, 1e-8, 2e-8), rel=1e-5)
    assert result.diagnostics.warnings == [
        "link 'base' <inertial> <inertia> breaks the triangle inequality: principal moments (0, 6e-16, 3e-08) balanced "
        "to (1e-08, 1e-08, 2e-08)"]


def test_a_collision_mesh_that_does_not_open_costs_only_its_shape(hx, tmp_path):
    shapes = ('<collision><geometry><mesh filename="absent.stl"/></geometry></collision>'
              '<collision><geometry><sphere radius="0.1"/></geometry></collision>')
    result = hx.asset.URDFLoader.parse(write_robot(tmp_path, shapes))
    assert [str(g.type) for g in result.articulation.collision_geoms[0]] == ["CollisionGeomDescType.SPHERE"]
    absent = tmp_path / "absent.stl"
    assert result.diagnostics.warnings == [
        f"failed to load collision mesh '{absent}' on link 'base': URDF collision mesh does not open: {absent}: No such "
        "file or directory; fallback collision will be used"]
