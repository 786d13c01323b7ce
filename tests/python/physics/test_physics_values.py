"""Physics value records: printed forms, converters and field widths."""
import numpy as np
import pytest

DEFAULT_CONFIG = (
    "PhysicsConfig(dt=0.0166667, solver_type=1, static_friction=1, dynamic_friction=1, restitution=0, "
    "enable_gpu=False, gpu_dynamics=PhysicsGpuDynamicsConfig(temp_buffer_capacity=67108864, "
    "max_rigid_contact_count=4194304, max_rigid_patch_count=524288, heap_capacity=268435456, "
    "found_lost_pairs_capacity=4194304, found_lost_aggregate_pairs_capacity=33554432, "
    "total_aggregate_pairs_capacity=2097152, collision_stack_size=268435456, max_num_partitions=8), "
    "enable_contact_reports=True, enable_body_accelerations=False, cpu_dispatcher_threads=4, "
    "bounce_threshold_velocity=2, friction_offset_threshold=0.04, friction_correlation_distance=0.025, "
    "enable_stabilization=False)"
)
DEFAULT_MATERIAL = "PhysicsMaterialDesc(static_friction=1.000000, dynamic_friction=1.000000, restitution=0.000000)"


@pytest.mark.parametrize("make", ["PhysicsConfig()", "PhysicsConfig.y_up()", "PhysicsConfig.z_up()"])
def test_config_printed_form(hx, make):
    assert repr(eval(make, vars(hx.physics))) == DEFAULT_CONFIG


def test_config_fields_and_validation(hx):
    p = hx.physics
    assert p.PhysicsConfig(solver_type=0).solver_type == 0
    with pytest.raises(ValueError, match=r"^solver_type must be 0 \(PGS\) or 1 \(TGS\)$"):
        p.PhysicsConfig(solver_type=2)
    c = p.PhysicsConfig()
    with pytest.raises(ValueError):
        c.solver_type = -1
    assert c.solver_type == 1
    assert p.PhysicsConfig(dt=0.005).dt == 0.004999999888241291
    c.gpu_dynamics.heap_capacity = 5
    assert "heap_capacity=5," in repr(c)
    c.gpu_dynamics = p.PhysicsGpuDynamicsConfig(max_num_partitions=32)
    assert c.gpu_dynamics.heap_capacity == 268435456 and c.gpu_dynamics.max_num_partitions == 32
    assert p.PhysicsGpuDynamicsConfig(temp_buffer_capacity=2**40).temp_buffer_capacity == 2**40
    for bad in (dict(heap_capacity=2**32), dict(heap_capacity=-1)):
        with pytest.raises(TypeError):
            p.PhysicsGpuDynamicsConfig(**bad)
    with pytest.raises(TypeError):
        p.PhysicsConfig(0.01)
    with pytest.raises(TypeError):
        p.PhysicsConfig(gpu_dynamics=None)


class TensorLike:
    """Neither a buffer nor a list: only __len__ and __getitem__."""

    def __init__(self, values):
        self.values = values

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        return self.values[i]


@pytest.mark.parametrize(
    "value,expected",
    [
        ((0.5, 0.4, 0.1), (0.5, 0.4, 0.1)),
        (np.array([[0.5, 0.4, 0.1]]), (0.5, 0.4, 0.1)),
        (TensorLike([0.5, 0.4, 0.1]), (0.5, 0.4, 0.1)),
        ([0.8, 0.6, 0.1], (0.8, 0.6, 0.1)),
    ],
)
def test_material_converter_accepts(hx, value, expected):
    assert hx.physics.PhysicsMaterialDesc(value).as_tuple() == pytest.approx(expected)
    assert hx.physics.CollisionMaterialOverride(value).material.as_tuple() == pytest.approx(expected)


@pytest.mark.parametrize(
    "value,error,message",
    [
        (np.zeros(4), ValueError, "PhysicsMaterialDesc expected exactly 3 values, got 4"),
        ([1.0, 2.0], ValueError,
         "PhysicsMaterialDesc expects PhysicsMaterialDesc or 3 values [static_friction, dynamic_friction, restitution]"),
        (1, ValueError,
         "PhysicsMaterialDesc expects PhysicsMaterialDesc or 3 values [static_friction, dynamic_friction, restitution]"),
        ([1.0, "x", 2.0], RuntimeError, None),
    ],
)
def test_material_converter_rejects(hx, value, error, message):
    with pytest.raises(error) as info:
        hx.physics.PhysicsMaterialDesc(value)
    if message:
        assert str(info.value) == message


def test_material_and_override_printed_forms(hx):
    p = hx.physics
    assert repr(p.PhysicsMaterialDesc()) == DEFAULT_MATERIAL
    assert repr(p.CollisionMaterialOverride()) == (
        "CollisionMaterialOverride(body_index=-1, body_name='', geom_index=-1, geom_name='', material="
        + DEFAULT_MATERIAL + ")")
    assert repr(p.CollisionMaterialOverride.for_geom("base", "foot", (0.8, 0.6, 0.1))) == (
        "CollisionMaterialOverride(body_index=-1, body_name='base', geom_index=-1, geom_name='foot', "
        "material=PhysicsMaterialDesc(static_friction=0.800000, dynamic_friction=0.600000, restitution=0.100000))")
    assert p.mjcf_friction_to_physx([]).as_tuple() == (1, 1, 0)
    assert p.mjcf_friction_to_physx([0.7, 0.005, 0.0001]).as_tuple() == pytest.approx((0.7, 0.7, 0))
    o = p.CollisionMaterialOverride()
    o.material.static_friction = 0.25  # the property refers into its owner
    assert o.material.static_friction == 0.25


DEFAULT_ARTICULATION_CONFIG = (
    "ArticulationConfig(fix_base=True, disable_self_collision=True, use_aggregate=False, "
    "solver_position_iteration_count=16, solver_velocity_iteration_count=1, collision_group=0, "
    "root_linear_damping=0, root_angular_damping=0.05, link_linear_damping=0, link_angular_damping=0.05, "
    "max_angular_velocity=100, max_depenetration_velocity=1e+32, sleep_threshold=0.005, "
    "stabilization_threshold=0.0005, enable_gyroscopic_forces=False, contact_offset=0.02, rest_offset=0, "
    "material_overrides=[], enable_ccd=False)"
)


def test_articulation_config_printed_forms_and_alias(hx):
    p = hx.physics
    assert repr(p.ArticulationConfig()) == DEFAULT_ARTICULATION_CONFIG
    assert repr(p.ArticulationConfig.fixed_base()) == DEFAULT_ARTICULATION_CONFIG
    free = repr(p.ArticulationConfig.free_base())
    for part in ("fix_base=False", "solver_position_iteration_count=32", "root_linear_damping=0.02",
                 "root_angular_damping=0.1", "link_linear_damping=0.1", "link_angular_damping=0.5",
                 "max_angular_velocity=25", "enable_ccd=True"):
        assert part in free
    c = p.ArticulationConfig()
    c.solver_iterations = 8
    assert c.solver_position_iteration_count == 8
    a, b = p.CollisionMaterialOverride.for_body("a", (1, 1, 0)), p.CollisionMaterialOverride.for_body("b", (1, 1, 0))
    assert c.add_material_override(a).add_material_override(b) is c
    assert [o.body_name for o in c.material_overrides] == ["a", "b"]
    assert c.clear_material_overrides() is c and c.material_overrides == []
    with pytest.raises(TypeError):
        c.collision_group = -1
    c.collision_group = 4294967295
    c.root_angular_damping = 0.1
    assert c.root_angular_damping == 0.10000000149011612
    with pytest.raises(TypeError):
        p.ArticulationConfig(True)


CUBE = np.array([[x, y, z] for x in (0, 1) for y in (0, 1) for z in (0, 1)], np.float32)


def test_convex_part_conversions(hx):
    p = hx.physics
    part = p.ConvexMeshPart(CUBE)
    assert (part.vertex_count, part.triangle_count, part.indices.shape) == (8, 0, (0, 3))
    assert part.local_position == (0.0, 0.0, 0.0) and part.local_rotation_xyzw == (0.0, 0.0, 0.0, 1.0)
    tri = p.ConvexMeshPart(CUBE, [0, 1, 2, 0, 2, 3])
    assert tri.indices.dtype == np.uint32 and tri.indices.tolist() == [[0, 1, 2], [0, 2, 3]]
    assert p.ConvexMeshPart(CUBE, [0.9, 1.2, 2.7]).indices.tolist() == [[0, 1, 2]]
    part.local_rotation_xyzw = (0, 0, 0, 2)
    assert part.local_rotation_xyzw == (0, 0, 0, 2)
    part.vertices[0] = 99
    assert part.vertices[0].tolist() == [0, 0, 0]


@pytest.mark.parametrize(
    "kwargs,message",
    [
        (dict(vertices=np.zeros((4, 2))), "vertices expected shape [3] or [N, 3], got [4, 2]"),
        (dict(vertices=CUBE, indices=np.zeros((2, 4))), "indices expects shape [3*N] or [N, 3], got [2, 4]"),
        (dict(vertices=CUBE, indices=[0, -1, 2]), "indices contains an invalid index"),
        (dict(vertices=CUBE, indices="abc"), "indices expects an integer array"),
        (dict(vertices=CUBE, local_position=[1, 2]), "local_position expects exactly 3 values, got 2"),
        (dict(vertices=CUBE, local_rotation_xyzw=[0, 0, 1]), "local_rotation_xyzw expects exactly 4 values, got 3"),
        (dict(vertices=CUBE, local_position="x"), "local_position expects 3 numeric values"),
    ],
)
def test_convex_part_errors(hx, kwargs, message):
    with pytest.raises(ValueError) as info:
        hx.physics.ConvexMeshPart(**kwargs)
    assert str(info.value) == message
