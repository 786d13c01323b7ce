"""
Physics world (Bullet), articulation, and collision material APIs.
"""
from __future__ import annotations
import _halvex
from _halvex import RigidStatic
import _halvex.animation
import _halvex.asset
import _halvex.scene
import collections.abc
import numpy
import numpy.typing
import typing
__all__: list[str] = ['Articulation', 'ArticulationConfig', 'ArticulationTemplate', 'CollisionMaterialOverride', 'ContactPoint', 'ConvexCookingOptions', 'ConvexMeshPart', 'GpuPhysicsConfig', 'PhysicsBridge', 'PhysicsConfig', 'PhysicsGpuDynamicsConfig', 'PhysicsGpuStateViews', 'PhysicsGpuSystem', 'PhysicsMaterialDesc', 'PhysicsWorld', 'RigidStatic', 'aggregate_contact_sensors_cuda', 'mjcf_friction_to_physx']
class PhysicsGpuDynamicsConfig:
    """
    GPU dynamics buffer capacities. No effect on this engine, which simulates on the CPU (Bullet); non-default capacities log a warning.
    """
    def __init__(self, *, temp_buffer_capacity: typing.SupportsInt = 67108864, max_rigid_contact_count: typing.SupportsInt = 4194304, max_rigid_patch_count: typing.SupportsInt = 524288, heap_capacity: typing.SupportsInt = 268435456, found_lost_pairs_capacity: typing.SupportsInt = 4194304, found_lost_aggregate_pairs_capacity: typing.SupportsInt = 33554432, total_aggregate_pairs_capacity: typing.SupportsInt = 2097152, collision_stack_size: typing.SupportsInt = 268435456, max_num_partitions: typing.SupportsInt = 8) -> None:
        """
        Create GPU dynamics capacities from keyword arguments.
        """
    def __repr__(self) -> str:
        ...
    @property
    def collision_stack_size(self) -> int:
        """
        GPU collision stack size in bytes.
        """
    @collision_stack_size.setter
    def collision_stack_size(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def found_lost_aggregate_pairs_capacity(self) -> int:
        """
        Capacity for found and lost aggregate pairs.
        """
    @found_lost_aggregate_pairs_capacity.setter
    def found_lost_aggregate_pairs_capacity(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def found_lost_pairs_capacity(self) -> int:
        """
        Capacity for found and lost rigid pairs.
        """
    @found_lost_pairs_capacity.setter
    def found_lost_pairs_capacity(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def heap_capacity(self) -> int:
        """
        GPU dynamics heap capacity in bytes.
        """
    @heap_capacity.setter
    def heap_capacity(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def max_num_partitions(self) -> int:
        """
        Maximum GPU dynamics partition count.
        """
    @max_num_partitions.setter
    def max_num_partitions(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def max_rigid_contact_count(self) -> int:
        """
        Maximum rigid contact count.
        """
    @max_rigid_contact_count.setter
    def max_rigid_contact_count(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def max_rigid_patch_count(self) -> int:
        """
        Maximum rigid contact patch count.
        """
    @max_rigid_patch_count.setter
    def max_rigid_patch_count(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def temp_buffer_capacity(self) -> int:
        """
        Temporary GPU buffer capacity in bytes.
        """
    @temp_buffer_capacity.setter
    def temp_buffer_capacity(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def total_aggregate_pairs_capacity(self) -> int:
        """
        Capacity for all aggregate pairs.
        """
    @total_aggregate_pairs_capacity.setter
    def total_aggregate_pairs_capacity(self, arg0: typing.SupportsInt) -> None:
        ...
class PhysicsConfig:
    """
    Physics world configuration including timestep, up axis, and reporting. The world simulates with Bullet.
    """
    @staticmethod
    def y_up() -> PhysicsConfig:
        """
        Create configuration for a Y-up world.
        """
    @staticmethod
    def z_up() -> PhysicsConfig:
        """
        Create configuration for a Z-up world.
        """
    def __init__(self, *, dt: typing.SupportsFloat = ..., solver_type: typing.SupportsInt = 1, static_friction: typing.SupportsFloat = 1.0, dynamic_friction: typing.SupportsFloat = 1.0, restitution: typing.SupportsFloat = 0.0, enable_gpu: bool = False, gpu_dynamics: PhysicsGpuDynamicsConfig = ..., enable_contact_reports: bool = True, enable_body_accelerations: bool = False, cpu_dispatcher_threads: typing.SupportsInt = 4, bounce_threshold_velocity: typing.SupportsFloat = 2.0, friction_offset_threshold: typing.SupportsFloat = 0.03999999910593033, friction_correlation_distance: typing.SupportsFloat = 0.02500000037252903, enable_stabilization: bool = False) -> None:
        """
        Create physics configuration from keyword arguments.
        """
    def __repr__(self) -> str:
        ...
    @property
    def bounce_threshold_velocity(self) -> float:
        """
        Relative speed below which contacts do not bounce.
        """
    @bounce_threshold_velocity.setter
    def bounce_threshold_velocity(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def cpu_dispatcher_threads(self) -> int:
        """
        Worker threads stepping independent simulation islands in parallel (0 or 1: the calling thread only). Results do not depend on the count.
        """
    @cpu_dispatcher_threads.setter
    def cpu_dispatcher_threads(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def dt(self) -> float:
        """
        Simulation timestep in seconds (positive, at most 1 s).
        """
    @dt.setter
    def dt(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def dynamic_friction(self) -> float:
        """
        Default material dynamic friction.
        """
    @dynamic_friction.setter
    def dynamic_friction(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def enable_body_accelerations(self) -> bool:
        """
        Record each rigid body's acceleration over every step.
        """
    @enable_body_accelerations.setter
    def enable_body_accelerations(self, arg0: bool) -> None:
        ...
    @property
    def enable_contact_reports(self) -> bool:
        """
        Enable contact collection during simulation.
        """
    @enable_contact_reports.setter
    def enable_contact_reports(self, arg0: bool) -> None:
        ...
    @property
    def enable_gpu(self) -> bool:
        """
        Ask for GPU simulation. This engine simulates on the CPU: the world says so and uses the CPU.
        """
    @enable_gpu.setter
    def enable_gpu(self, arg0: bool) -> None:
        ...
    @property
    def enable_stabilization(self) -> bool:
        """
        Enable a scene stabilization pass. No effect on this engine (Bullet); a non-default value logs a warning.
        """
    @enable_stabilization.setter
    def enable_stabilization(self, arg0: bool) -> None:
        ...
    @property
    def friction_correlation_distance(self) -> float:
        """
        Distance used to correlate friction patches. No effect on this engine (Bullet); a non-default value logs a warning.
        """
    @friction_correlation_distance.setter
    def friction_correlation_distance(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def friction_offset_threshold(self) -> float:
        """
        Contact separation threshold for friction anchors. No effect on this engine (Bullet); a non-default value logs a warning.
        """
    @friction_offset_threshold.setter
    def friction_offset_threshold(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def gpu_dynamics(self) -> PhysicsGpuDynamicsConfig:
        """
        GPU dynamics memory capacities. No effect on this engine (it simulates on the CPU); non-default capacities log a warning.
        """
    @gpu_dynamics.setter
    def gpu_dynamics(self, arg0: PhysicsGpuDynamicsConfig) -> None:
        ...
    @property
    def restitution(self) -> float:
        """
        Default material restitution.
        """
    @restitution.setter
    def restitution(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def solver_type(self) -> int:
        """
        Solver type: 0 for PGS, 1 for TGS. No effect on this engine: Bullet has one sequential-impulse solver; a non-default value logs a warning.
        """
    @solver_type.setter
    def solver_type(self, arg1: typing.SupportsInt) -> None:
        ...
    @property
    def static_friction(self) -> float:
        """
        Default material static friction.
        """
    @static_friction.setter
    def static_friction(self, arg1: typing.SupportsFloat) -> None:
        ...
class PhysicsMaterialDesc:
    """
    Material factors used by collision shapes.
    """
    @typing.overload
    def __init__(self) -> None:
        """
        Create default material [1, 1, 0].
        """
    @typing.overload
    def __init__(self, static_friction: typing.SupportsFloat = 1.0, dynamic_friction: typing.SupportsFloat = 1.0, restitution: typing.SupportsFloat = 0.0) -> None:
        """
        Create a material from scalar material factors.
        """
    @typing.overload
    def __init__(self, values: typing.Any) -> None:
        """
        Create from [static_friction, dynamic_friction, restitution]. Accepts list/tuple, NumPy array, or CPU torch tensor.
        """
    def __repr__(self) -> str:
        ...
    def as_tuple(self) -> tuple:
        """
        Return (static_friction, dynamic_friction, restitution).
        """
    @property
    def dynamic_friction(self) -> float:
        """
        Dynamic friction coefficient.
        """
    @dynamic_friction.setter
    def dynamic_friction(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def restitution(self) -> float:
        """
        Restitution coefficient.
        """
    @restitution.setter
    def restitution(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def static_friction(self) -> float:
        """
        Static friction coefficient.
        """
    @static_friction.setter
    def static_friction(self, arg0: typing.SupportsFloat) -> None:
        ...
class CollisionMaterialOverride:
    """
    Collision material override matched by body/geom name or index. Later overrides win.
    """
    @staticmethod
    def all_geoms(material: typing.Any) -> CollisionMaterialOverride:
        """
        Override every collision geom in the built actor/articulation.
        """
    @staticmethod
    def for_body(body_name: str, material: typing.Any) -> CollisionMaterialOverride:
        """
        Override every collision geom on a named body.
        """
    @staticmethod
    def for_geom(body_name: str, geom_name: str, material: typing.Any) -> CollisionMaterialOverride:
        """
        Override one named collision geom on a named body.
        """
    @staticmethod
    def for_indices(body_index: typing.SupportsInt, geom_index: typing.SupportsInt, material: typing.Any) -> CollisionMaterialOverride:
        """
        Override by imported body index and collision geom index.
        """
    @typing.overload
    def __init__(self) -> None:
        """
        Create an empty/global override descriptor.
        """
    @typing.overload
    def __init__(self, material: typing.Any) -> None:
        """
        Create a global material override for every collision geom.
        """
    def __repr__(self) -> str:
        ...
    @property
    def body_index(self) -> int:
        """
        Matched body index, or -1 for name/all matching.
        """
    @body_index.setter
    def body_index(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def body_name(self) -> str:
        """
        Matched body name, or empty for all bodies.
        """
    @body_name.setter
    def body_name(self, arg0: str) -> None:
        ...
    @property
    def geom_index(self) -> int:
        """
        Matched geom index inside the body, or -1.
        """
    @geom_index.setter
    def geom_index(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def geom_name(self) -> str:
        """
        Matched geom name, or empty for all geoms.
        """
    @geom_name.setter
    def geom_name(self, arg0: str) -> None:
        ...
    @property
    def material(self) -> PhysicsMaterialDesc:
        """
        Override material.
        """
    @material.setter
    def material(self, arg0: PhysicsMaterialDesc) -> None:
        ...
class ContactPoint:
    """
    Contact point reported by the physics world.
    """
    @property
    def impulse(self) -> _halvex.Vec3:
        """
        Contact impulse.
        """
    @property
    def normal(self) -> _halvex.Vec3:
        """
        World-space contact normal.
        """
    @property
    def position(self) -> _halvex.Vec3:
        """
        World-space contact position.
        """
    @property
    def separation(self) -> float:
        """
        Contact separation distance.
        """
class ConvexMeshPart:
    """
    Backend-neutral convex part produced by convex cooking, CoACD, or VisACD.
    """
    @staticmethod
    def from_mesh_data(mesh: _halvex.scene.MeshData) -> ConvexMeshPart:
        """
        Create a convex part from scene.MeshData.
        """
    def __init__(self, vertices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], indices: typing.Any = None, local_position: typing.Any = [0.0, 0.0, 0.0], local_rotation_xyzw: typing.Any = [0.0, 0.0, 0.0, 1.0]) -> None:
        ...
    @property
    def indices(self) -> numpy.typing.NDArray[numpy.uint32]:
        ...
    @property
    def local_position(self) -> tuple:
        ...
    @local_position.setter
    def local_position(self, arg1: typing.Any) -> None:
        ...
    @property
    def local_rotation_xyzw(self) -> tuple:
        ...
    @local_rotation_xyzw.setter
    def local_rotation_xyzw(self, arg1: typing.Any) -> None:
        ...
    @property
    def triangle_count(self) -> int:
        ...
    @property
    def vertex_count(self) -> int:
        ...
    @property
    def vertices(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
class ConvexCookingOptions:
    """
    Convex hull cooking options.
    """
    gpu_compatible: bool
    def __init__(self) -> None:
        ...
    @property
    def vertex_limit(self) -> int:
        ...
    @vertex_limit.setter
    def vertex_limit(self, arg0: typing.SupportsInt) -> None:
        ...
class PhysicsWorld:
    """
    Simulation world for rigid bodies and articulations, simulated by Bullet (multibody, double precision).
    """
    def __init__(self, config: PhysicsConfig = ...) -> None:
        """
        Create a physics world from configuration.
        """
    def add_default_ground(self) -> None:
        """
        Add a default static ground plane.
        """
    def add_heightfield(self, heights: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], rows: typing.SupportsInt, cols: typing.SupportsInt, horizontal_scale: typing.SupportsFloat = 1.0, up_axis: _halvex.UpAxis = ..., center: bool = True, register_as_ground: bool = True, material: PhysicsMaterialDesc = ...) -> bool:
        """
        Create a static heightfield collider from a row-major float height grid. The shape is registered as ground by default.
        """
    def add_heightmap_collision(self, path: str, up_axis: _halvex.UpAxis = ..., horizontal_scale: typing.SupportsFloat = 1.0, height_scale: typing.SupportsFloat = 64.0, height_offset: typing.SupportsFloat = -16.0, sample_stride: typing.SupportsInt = 1, center: bool = True, register_as_ground: bool = True, material: PhysicsMaterialDesc = ...) -> bool:
        """
        Load a heightmap image and create a static heightfield collider using the same sampling options as the render terrain.
        """
    def add_static_box(self, half_extents: _halvex._FloatsLike, pos: _halvex._FloatsLike, rot_xyzw: _halvex._FloatsLike = [0.0, 0.0, 0.0, 1.0], register_as_ground: bool = True) -> None:
        """
        Add a static box collider, useful for ramps and simple terrain.
        """
    def add_triangle_mesh(self, mesh: _halvex.scene.MeshData, *, position: _halvex._FloatsLike = [0.0, 0.0, 0.0], rotation_xyzw: _halvex._FloatsLike = [0.0, 0.0, 0.0, 1.0], material: PhysicsMaterialDesc = ..., gpu_compatible: bool = True, contact_offset: typing.SupportsFloat = 0.019999999552965164, rest_offset: typing.SupportsFloat = 0.0, register_as_ground: bool = True, num_prims_per_leaf: typing.SupportsInt = 4, weld_tolerance: typing.SupportsFloat = 0.0) -> typing.Any:
        ...
    def clear_contacts(self) -> None:
        """
        Clear collected contact points.
        """
    def clear_ground_actors(self) -> None:
        """
        Unregister all ground actors; they stay in the scene.
        """
    def create_dynamic_box(self, half_extents: _halvex._FloatsLike, pos: _halvex._FloatsLike, rot_xyzw: _halvex._FloatsLike = [0.0, 0.0, 0.0, 1.0], density: typing.SupportsFloat = 1.0) -> _halvex.RigidDynamic:
        """
        Create a dynamic box for low-level physics tests and tools. The density must lie in [0.001, 100000] (mass per unit volume; what the world can hold on the ground).
        """
    def create_dynamic_convex_compound(self, parts: collections.abc.Sequence[ConvexMeshPart], pos: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], rot_xyzw: typing.Annotated[numpy.typing.ArrayLike, numpy.float32] = [0.0, 0.0, 0.0, 1.0], density: typing.SupportsFloat = 1.0, cooking: ConvexCookingOptions = ..., material: PhysicsMaterialDesc = ..., collision_group: typing.SupportsInt = 0, contact_offset: typing.SupportsFloat = 0.019999999552965164, rest_offset: typing.SupportsFloat = 0.0) -> typing.Any:
        """
        Cook convex parts and attach them as a compound collider to one dynamic rigid body. The density must lie in [0.001, 100000] (mass per unit volume; what the world can hold on the ground).
        """
    @typing.overload
    def create_dynamic_rigid(self, data: _halvex.asset.ArticulationDesc, pos: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], rot_xyzw: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], density: typing.SupportsFloat = 1.0, collision_group: typing.SupportsInt = 0, contact_offset: typing.SupportsFloat = 0.019999999552965164, rest_offset: typing.SupportsFloat = 0.0, material_overrides: collections.abc.Sequence[CollisionMaterialOverride] = []) -> typing.Any:
        """
        Create a dynamic rigid body from an articulation description. The density must lie in [0.001, 100000] (mass per unit volume; what the world can hold on the ground).
        """
    @typing.overload
    def create_dynamic_rigid(self, data: _halvex.asset.ArticulationDesc, pos: _halvex._FloatsLike, rot_xyzw: _halvex._FloatsLike = [0.0, 0.0, 0.0, 1.0], density: typing.SupportsFloat = 1.0, collision_group: typing.SupportsInt = 0, contact_offset: typing.SupportsFloat = 0.019999999552965164, rest_offset: typing.SupportsFloat = 0.0, material_overrides: collections.abc.Sequence[CollisionMaterialOverride] = []) -> typing.Any:
        """
        Create a dynamic rigid body from an articulation description. The density must lie in [0.001, 100000] (mass per unit volume; what the world can hold on the ground).
        """
    def create_dynamic_sphere(self, radius: typing.SupportsFloat, pos: _halvex._FloatsLike, rot_xyzw: _halvex._FloatsLike = [0.0, 0.0, 0.0, 1.0], density: typing.SupportsFloat = 1.0) -> _halvex.RigidDynamic:
        """
        Create a dynamic sphere for low-level physics tests and tools. The density must lie in [0.001, 100000] (mass per unit volume; what the world can hold on the ground).
        """
    def create_static_convex_compound(self, parts: collections.abc.Sequence[ConvexMeshPart], pos: typing.Annotated[numpy.typing.ArrayLike, numpy.float32] = [0.0, 0.0, 0.0], rot_xyzw: typing.Annotated[numpy.typing.ArrayLike, numpy.float32] = [0.0, 0.0, 0.0, 1.0], cooking: ConvexCookingOptions = ..., material: PhysicsMaterialDesc = ..., collision_group: typing.SupportsInt = 0, contact_offset: typing.SupportsFloat = 0.019999999552965164, rest_offset: typing.SupportsFloat = 0.0, register_as_ground: bool = False) -> typing.Any:
        """
        Cook convex parts and attach them as a compound collider to one static rigid body.
        """
    def create_static_rigid(self, data: _halvex.asset.ArticulationDesc, pos: _halvex._FloatsLike, rot_xyzw: _halvex._FloatsLike = [0.0, 0.0, 0.0, 1.0], collision_group: typing.SupportsInt = 0, contact_offset: typing.SupportsFloat = 0.019999999552965164, rest_offset: typing.SupportsFloat = 0.0, material_overrides: collections.abc.Sequence[CollisionMaterialOverride] = []) -> typing.Any:
        """
        Create a static rigid body from an articulation description.
        """
    def get_contact_forces(self, articulation: Articulation, ground_only: bool = False) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return per-link contact forces for an articulation.
        """
    def get_contacts(self) -> list[ContactPoint]:
        """
        Return contact points collected during the last step.
        """
    def get_ground_contact_forces(self, articulation: Articulation) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return per-link ground contact forces for an articulation.
        """
    def get_rigid_contact_force(self, rigid: _halvex.RigidDynamic, ground_only: bool = False) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return net contact force on a rigid body.
        """
    def get_rigid_ground_contact_force(self, rigid: _halvex.RigidDynamic) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return net ground contact force on a rigid body.
        """
    def get_simulation_statistics(self) -> dict:
        ...
    def num_body_actors(self) -> int:
        """
        Return the number of dynamic body actors.
        """
    def num_cached_materials(self) -> int:
        """
        Return the number of non-default cached materials.
        """
    def num_cached_triangle_meshes(self) -> int:
        ...
    def num_contacts(self) -> int:
        """
        Return the number of collected contact points.
        """
    def num_ground_actors(self) -> int:
        """
        Return the number of ground actors.
        """
    def remove_static_actor(self, actor: _halvex.RigidStatic) -> None:
        ...
    def set_dt(self, dt: typing.SupportsFloat) -> None:
        """
        Set simulation timestep in seconds.
        """
    def set_rigid_collision_material(self, rigid: _halvex.RigidDynamic, material: PhysicsMaterialDesc) -> int:
        """
        Replace all collision shape materials on an existing rigid body. Returns the number of updated shapes.
        """
    def set_rigid_collision_material_overrides(self, rigid: _halvex.RigidDynamic, data: _halvex.asset.ArticulationDesc, material_overrides: collections.abc.Sequence[CollisionMaterialOverride]) -> int:
        """
        Apply named/indexed material overrides to an existing rigid body created from an articulation description. Returns updated shape count.
        """
    def step(self) -> None:
        """
        Advance simulation by one configured timestep. First warns (RuntimeWarning) of each articulation that left the world since the last step because its last Python reference went.
        """
class ArticulationConfig:
    """
    Articulation construction settings (a Bullet multibody).
    """
    @staticmethod
    def fixed_base() -> ArticulationConfig:
        """
        Create configuration for a fixed-base articulation.
        """
    @staticmethod
    def free_base() -> ArticulationConfig:
        """
        Create configuration for a free-base articulation.
        """
    def __init__(self, *, fix_base: bool = True, disable_self_collision: bool = True, use_aggregate: bool = False, solver_position_iteration_count: typing.SupportsInt = 16, solver_velocity_iteration_count: typing.SupportsInt = 1, collision_group: typing.SupportsInt = 0, root_linear_damping: typing.SupportsFloat = 0.0, root_angular_damping: typing.SupportsFloat = 0.05000000074505806, link_linear_damping: typing.SupportsFloat = 0.0, link_angular_damping: typing.SupportsFloat = 0.05000000074505806, max_angular_velocity: typing.SupportsFloat = 100.0, max_depenetration_velocity: typing.SupportsFloat = 1.0000000331813535e+32, sleep_threshold: typing.SupportsFloat = 0.004999999888241291, stabilization_threshold: typing.SupportsFloat = 0.0005000000237487257, enable_gyroscopic_forces: bool = False, contact_offset: typing.SupportsFloat = 0.019999999552965164, rest_offset: typing.SupportsFloat = 0.0, material_overrides: collections.abc.Sequence[CollisionMaterialOverride] = [], enable_ccd: bool = False) -> None:
        """
        Create articulation configuration from keyword arguments.
        """
    def __repr__(self) -> str:
        ...
    def add_material_override(self, override: CollisionMaterialOverride) -> typing.Any:
        """
        Append a build-time collision material override. Later overrides win.
        """
    def clear_material_overrides(self) -> typing.Any:
        """
        Remove all collision material overrides.
        """
    @property
    def collision_group(self) -> int:
        """
        Collision group bit used for created actors.
        """
    @collision_group.setter
    def collision_group(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def contact_offset(self) -> float:
        """
        Contact offset of the link shapes (m), for geometries without a margin.
        """
    @contact_offset.setter
    def contact_offset(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def disable_self_collision(self) -> bool:
        """
        Disable self collision between articulation links.
        """
    @disable_self_collision.setter
    def disable_self_collision(self, arg0: bool) -> None:
        ...
    @property
    def enable_ccd(self) -> bool:
        """
        Enable continuous collision detection on the root link: a root moving farther in one step than the sphere inside its shape stops where that sphere first touches something.
        """
    @enable_ccd.setter
    def enable_ccd(self, arg0: bool) -> None:
        ...
    @property
    def enable_gyroscopic_forces(self) -> bool:
        """
        Enable gyroscopic forces (the w x Iw terms) on articulation links.
        """
    @enable_gyroscopic_forces.setter
    def enable_gyroscopic_forces(self, arg0: bool) -> None:
        ...
    @property
    def fix_base(self) -> bool:
        """
        Whether the root body is fixed. A description without moving joints whose every link has mass 0 is built fixed whatever this says (mass 0 means static), and a root with joints of its own is jointed to the world whatever this says (with a warning when it is False).
        """
    @fix_base.setter
    def fix_base(self, arg0: bool) -> None:
        ...
    @property
    def link_angular_damping(self) -> float:
        """
        Angular damping for child links.
        """
    @link_angular_damping.setter
    def link_angular_damping(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def link_linear_damping(self) -> float:
        """
        Linear damping for child links.
        """
    @link_linear_damping.setter
    def link_linear_damping(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def material_overrides(self) -> list[CollisionMaterialOverride]:
        """
        Build-time collision material overrides.
        """
    @material_overrides.setter
    def material_overrides(self, arg1: collections.abc.Sequence[CollisionMaterialOverride]) -> None:
        ...
    @property
    def max_angular_velocity(self) -> float:
        """
        Fastest every link but the root turns relative to the root, rad/s (0 or less: 100); the root's own turning is not capped.
        """
    @max_angular_velocity.setter
    def max_angular_velocity(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def max_depenetration_velocity(self) -> float:
        """
        Maximum depenetration velocity for links (m/s): the fastest push-out of a penetrating contact. The world bounds every push-out to 0.5 m/s.
        """
    @max_depenetration_velocity.setter
    def max_depenetration_velocity(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def rest_offset(self) -> float:
        """
        Rest offset of the link shapes (m).
        """
    @rest_offset.setter
    def rest_offset(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def root_angular_damping(self) -> float:
        """
        Angular damping for the root link.
        """
    @root_angular_damping.setter
    def root_angular_damping(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def root_linear_damping(self) -> float:
        """
        Linear damping for the root link.
        """
    @root_linear_damping.setter
    def root_linear_damping(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def sleep_threshold(self) -> float:
        """
        Articulation sleep threshold.
        """
    @sleep_threshold.setter
    def sleep_threshold(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def solver_iterations(self) -> int:
        """
        Compatibility alias for solver_position_iteration_count.
        """
    @solver_iterations.setter
    def solver_iterations(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def solver_position_iteration_count(self) -> int:
        """
        Iterations of the solve of the articulation's island, 1 to 255 (an island of several articulations takes the largest of their counts).
        """
    @solver_position_iteration_count.setter
    def solver_position_iteration_count(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def solver_velocity_iteration_count(self) -> int:
        """
        Velocity solver iteration count. No effect on this engine: Bullet's multibody solver has no separate velocity pass; a non-default value logs a warning.
        """
    @solver_velocity_iteration_count.setter
    def solver_velocity_iteration_count(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def stabilization_threshold(self) -> float:
        """
        Articulation stabilization threshold. No effect on this engine (Bullet); a non-default value logs a warning.
        """
    @stabilization_threshold.setter
    def stabilization_threshold(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def use_aggregate(self) -> bool:
        """
        Group articulation links into one broadphase aggregate. No effect on this engine (Bullet); a non-default value logs a warning.
        """
    @use_aggregate.setter
    def use_aggregate(self, arg0: bool) -> None:
        ...
class ArticulationTemplate:
    """
    Immutable articulation metadata shared by many simulated instances.
    """
    @staticmethod
    def create(data: _halvex.asset.ArticulationDesc, config: ArticulationConfig = ...) -> ArticulationTemplate:
        """
        Precompute shared skeleton, rest transforms, collision metadata, and DOF metadata.
        """
    def num_dofs(self) -> int:
        ...
    def num_links(self) -> int:
        ...
    @property
    def body_names(self) -> list[str]:
        ...
class Articulation:
    """
    Simulated articulation (a Bullet multibody) built from an articulation description.
    """
    @staticmethod
    def build(physics: PhysicsWorld, data: _halvex.asset.ArticulationDesc, config: ArticulationConfig = ...) -> Articulation:
        """
        Build an articulation in a PhysicsWorld from an articulation description. The returned object owns the robot: keep it for as long as the robot should stay in the world (when its last reference goes the robot leaves the world, and the world's next step() warns); call release() to remove it on purpose. A description without moving joints whose every link has mass 0 (a table, a tray, the ground) is built static, with a fixed base, and a warning.
        """
    @staticmethod
    def build_from_template(physics: PhysicsWorld, template: ArticulationTemplate, config: ArticulationConfig = ...) -> Articulation:
        """
        Build one simulated articulation from shared immutable metadata. As for build(), the returned object owns the robot: keep it, or call release() to remove the robot on purpose.
        """
    def __init__(self) -> None:
        """
        Create an empty articulation handle.
        """
    @typing.overload
    def add_link_force(self, link_index: typing.SupportsInt, force: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Apply a world-space force to a link.
        """
    @typing.overload
    def add_link_force(self, link_index: typing.SupportsInt, force: _halvex._FloatsLike) -> None:
        """
        Apply a world-space force to a link.
        """
    @typing.overload
    def add_link_force_at_position(self, link_index: typing.SupportsInt, force: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], position: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Apply a force to a link at a world-space position.
        """
    @typing.overload
    def add_link_force_at_position(self, link_index: typing.SupportsInt, force: _halvex._FloatsLike, position: _halvex._FloatsLike) -> None:
        """
        Apply a force to a link at a world-space position.
        """
    def calc_mass(self) -> float:
        """
        Return total articulation mass.
        """
    def get_dof_effort_limits(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return imported DOF effort limits.
        """
    def get_dof_forces(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return measured/applied DOF forces.
        """
    def get_dof_gpu_indices(self) -> list[int]:
        """
        Return logical DOF -> batched-state (GPU view) DOF column indices.
        """
    def get_dof_limits(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return DOF lower/upper limits.
        """
    def get_dof_names(self) -> list[str]:
        """
        Return DOF names.
        """
    def get_dof_positions(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return DOF positions.
        """
    def get_dof_velocities(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return DOF velocities.
        """
    def get_effort_limits(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return current per-DOF effort limits.
        """
    def get_kds(self) -> list[float]:
        """
        Return per-DOF derivative gains.
        """
    def get_kps(self) -> list[float]:
        """
        Return per-DOF proportional gains.
        """
    def get_link_angular_velocities(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return flat per-link angular velocities.
        """
    def get_link_indices(self) -> list[int]:
        """
        Return the simulator's low-level link indices in visual link order.
        """
    def get_link_linear_velocities(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return flat per-link linear velocities.
        """
    def get_link_masses(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return per-link masses.
        """
    def get_link_positions(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return flat per-link positions.
        """
    def get_link_rotations(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return flat per-link XYZW rotations.
        """
    def get_link_shape_counts(self) -> list[int]:
        """
        Return the number of collision shapes attached to each link.
        """
    def get_local_debug_frames(self) -> list:
        """
        Return body-local COM and inbound joint frames in public body order.
        """
    def get_root_angular_velocity(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return root angular velocity.
        """
    def get_root_linear_velocity(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return root linear velocity.
        """
    def get_root_position(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return root position as [x, y, z].
        """
    def get_root_rotation(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return root rotation as XYZW quaternion.
        """
    def joints(self) -> dict:
        """
        Return imported joint metadata keyed by body index.
        """
    def num_dofs(self) -> int:
        """
        Return the number of controllable DOFs.
        """
    def num_links(self) -> int:
        """
        Return the number of links.
        """
    def release(self) -> None:
        """
        Release the underlying Bullet multibody.
        """
    def reset_root(self, pos: _halvex._Vec3Like = ..., rot: _halvex.Quat = ...) -> None:
        """
        Reset root pose.
        """
    def set_armature(self, value: typing.SupportsFloat) -> None:
        """
        Set uniform armature on movable articulation axes.
        """
    def set_armatures(self, values: _halvex._FloatsLike) -> None:
        """
        Set per-DOF armature in get_dof_names order.
        """
    def set_collision_material(self, physics: PhysicsWorld, material: PhysicsMaterialDesc) -> int:
        """
        Replace all collision shape materials on this articulation at runtime. Returns the number of updated shapes.
        """
    def set_collision_material_overrides(self, physics: PhysicsWorld, material_overrides: collections.abc.Sequence[CollisionMaterialOverride]) -> int:
        """
        Apply named/indexed collision material overrides at runtime. Returns the number of updated shapes.
        """
    @typing.overload
    def set_dof_state(self, positions: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], velocities: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set DOF positions and velocities from numpy arrays.
        """
    @typing.overload
    def set_dof_state(self, positions: _halvex._FloatsLike, velocities: _halvex._FloatsLike) -> None:
        """
        Set DOF positions and velocities.
        """
    @typing.overload
    def set_drive_targets(self, targets: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], kp: typing.SupportsFloat, kd: typing.SupportsFloat) -> None:
        """
        Set position drive targets with uniform PD gains.
        """
    @typing.overload
    def set_drive_targets(self, targets: _halvex._FloatsLike, kp: typing.SupportsFloat, kd: typing.SupportsFloat) -> None:
        ...
    @typing.overload
    def set_drive_targets(self, targets: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set position drive targets.
        """
    @typing.overload
    def set_drive_targets(self, targets: _halvex._FloatsLike) -> None:
        ...
    @typing.overload
    def set_drive_velocity_targets(self, targets: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set velocity drive targets.
        """
    @typing.overload
    def set_drive_velocity_targets(self, targets: _halvex._FloatsLike) -> None:
        """
        Set velocity drive targets.
        """
    @typing.overload
    def set_effort_limits(self, effort_limits: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set per-DOF effort limits.
        """
    @typing.overload
    def set_effort_limits(self, effort_limits: _halvex._FloatsLike) -> None:
        """
        Set per-DOF effort limits.
        """
    @typing.overload
    def set_joint_forces(self, forces: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Apply per-DOF joint forces.
        """
    @typing.overload
    def set_joint_forces(self, forces: _halvex._FloatsLike) -> None:
        """
        Apply per-DOF joint forces.
        """
    @typing.overload
    def set_kds(self, kds: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set per-DOF derivative gains.
        """
    @typing.overload
    def set_kds(self, kds: _halvex._FloatsLike) -> None:
        """
        Set per-DOF derivative gains.
        """
    @typing.overload
    def set_kps(self, kps: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set per-DOF proportional gains.
        """
    @typing.overload
    def set_kps(self, kps: _halvex._FloatsLike) -> None:
        """
        Set per-DOF proportional gains.
        """
    @typing.overload
    def set_root_state(self, pos: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], rot_xyzw: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], linear_velocity: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], angular_velocity: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set root pose and velocities from numpy arrays.
        """
    @typing.overload
    def set_root_state(self, pos: _halvex._FloatsLike, rot_xyzw: _halvex._FloatsLike, linear_velocity: _halvex._FloatsLike = [0.0, 0.0, 0.0], angular_velocity: _halvex._FloatsLike = [0.0, 0.0, 0.0]) -> None:
        """
        Set root pose and velocities from Python sequences.
        """
    @property
    def template(self) -> ArticulationTemplate:
        """
        Shared immutable template used to build this instance.
        """
class PhysicsBridge:
    """
    Syncs simulated articulation state into Halvex scene/render visuals.
    """
    def __init__(self) -> None:
        """
        Create a scene-graph physics bridge.
        """
    def add(self, artic: Articulation, skel_bridge: _halvex.animation.ArticulationVisual) -> None:
        """
        Connect an articulation to an ArticulationVisualBridge.
        """
    def add_collision_visuals(self, artic: Articulation, scene: _halvex.scene.SceneBackend, path: str = '/collision', visible_by_default: bool = False) -> list:
        """
        Create scene prims that visualize articulation collision shapes.
        """
    def set_collision_visible(self, visible: bool) -> None:
        """
        Show or hide collision visual prims.
        """
    def sync(self) -> None:
        """
        Copy latest physics transforms into connected visuals.
        """
class GpuPhysicsConfig:
    """
    Configuration for explicit GPU physics state synchronization.
    """
    def __init__(self, *, cuda_device_id: typing.SupportsInt = 0, max_contact_pairs: typing.SupportsInt = 65536, max_contact_points: typing.SupportsInt = 262144) -> None:
        """
        Create GPU synchronization configuration from keyword arguments.
        """
    def __repr__(self) -> str:
        ...
    @property
    def cuda_device_id(self) -> int:
        """
        CUDA device ordinal used by GPU physics.
        """
    @cuda_device_id.setter
    def cuda_device_id(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def max_contact_pairs(self) -> int:
        """
        Maximum mirrored contact pair count.
        """
    @max_contact_pairs.setter
    def max_contact_pairs(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def max_contact_points(self) -> int:
        """
        Maximum mirrored contact point count.
        """
    @max_contact_points.setter
    def max_contact_points(self, arg0: typing.SupportsInt) -> None:
        ...
class PhysicsGpuStateViews:
    """
    Backend-owned GPU state and command-buffer views. State buffers are refreshed by the corresponding fetch methods; command buffers are submitted by apply methods. The views become invalid when their PhysicsGpuSystem is released.
    """
    def __init__(self) -> None:
        ...
    @property
    def articulation_centroidal_bias_forces(self) -> _halvex.GpuArrayView:
        """
        float32 [A, 6] centroidal bias: the time derivative of the centroidal momentum matrix times the generalized velocity (N, N·m); floating bases only.
        """
    @articulation_centroidal_bias_forces.setter
    def articulation_centroidal_bias_forces(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_centroidal_momentum_matrices(self) -> _halvex.GpuArrayView:
        """
        float32 [A, 6·G] row-major centroidal momentum matrices: linear (kg·m/s) then angular (kg·m²/s) momentum about the centre of mass (world) per unit generalized velocity; floating bases only; G = articulation_max_generalized_dofs(); generalized velocity: floating base: root centre-of-mass linear and root angular velocity (world), then DOF column c at 6 + c; fixed base: DOF column c at c.
        """
    @articulation_centroidal_momentum_matrices.setter
    def articulation_centroidal_momentum_matrices(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_com_root(self) -> _halvex.GpuArrayView:
        """
        float32 [A, 3] whole-articulation centre of mass (m) in the root link's body frame.
        """
    @articulation_com_root.setter
    def articulation_com_root(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_com_world(self) -> _halvex.GpuArrayView:
        """
        float32 [A, 3] whole-articulation centre of mass (m, world).
        """
    @articulation_com_world.setter
    def articulation_com_world(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_coriolis_forces(self) -> _halvex.GpuArrayView:
        """
        float32 [A, G] Coriolis and centrifugal generalized forces (N, N·m), ID(q, v, 0) - ID(q, 0, 0); G = articulation_max_generalized_dofs(); generalized velocity: floating base: root centre-of-mass linear and root angular velocity (world), then DOF column c at 6 + c; fixed base: DOF column c at c.
        """
    @articulation_coriolis_forces.setter
    def articulation_coriolis_forces(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_dense_jacobians(self) -> _halvex.GpuArrayView:
        """
        float32 [A, 6·L·G] row-major Jacobians, rows of G columns: link l's six rows at 6l (fixed base: 6(l - 1), no root rows), its centre-of-mass linear then angular velocity (world) per unit generalized velocity; G = articulation_max_generalized_dofs(); generalized velocity: floating base: root centre-of-mass linear and root angular velocity (world), then DOF column c at 6 + c; fixed base: DOF column c at c.
        """
    @articulation_dense_jacobians.setter
    def articulation_dense_jacobians(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_gravity_forces(self) -> _halvex.GpuArrayView:
        """
        float32 [A, G] generalized forces (N, N·m) that hold the current pose against gravity, ID(q, 0, 0); G = articulation_max_generalized_dofs(); generalized velocity: floating base: root centre-of-mass linear and root angular velocity (world), then DOF column c at 6 + c; fixed base: DOF column c at c.
        """
    @articulation_gravity_forces.setter
    def articulation_gravity_forces(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_joint_accelerations(self) -> _halvex.GpuArrayView:
        """
        Articulation joint-acceleration state.
        """
    @articulation_joint_accelerations.setter
    def articulation_joint_accelerations(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_joint_forces(self) -> _halvex.GpuArrayView:
        """
        Articulation joint-force state.
        """
    @articulation_joint_forces.setter
    def articulation_joint_forces(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_joint_positions(self) -> _halvex.GpuArrayView:
        """
        Articulation joint-position state.
        """
    @articulation_joint_positions.setter
    def articulation_joint_positions(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_joint_velocities(self) -> _halvex.GpuArrayView:
        """
        Articulation joint-velocity state.
        """
    @articulation_joint_velocities.setter
    def articulation_joint_velocities(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_link_accelerations(self) -> _halvex.GpuArrayView:
        """
        float32 [A, L, 6] link centre-of-mass linear (m/s²) then angular (rad/s²) acceleration over the last step (world); created by the first fetch_articulation_link_accelerations().
        """
    @articulation_link_accelerations.setter
    def articulation_link_accelerations(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_link_data(self) -> _halvex.GpuArrayView:
        """
        Articulation link pose and velocity state.
        """
    @articulation_link_data.setter
    def articulation_link_data(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_link_forces(self) -> _halvex.GpuArrayView:
        """
        float32 [A, L, 3] force (N, world) through each link's centre of mass, acting during the next step once apply_articulation_link_forces() submits it; created by prepare_articulation_link_commands().
        """
    @articulation_link_forces.setter
    def articulation_link_forces(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_link_incoming_joint_forces(self) -> _halvex.GpuArrayView:
        """
        Incoming joint-force state for articulation links.
        """
    @articulation_link_incoming_joint_forces.setter
    def articulation_link_incoming_joint_forces(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_link_torques(self) -> _halvex.GpuArrayView:
        """
        float32 [A, L, 3] torque (N·m, world) on each link, acting during the next step once apply_articulation_link_torques() submits it; created by prepare_articulation_link_commands().
        """
    @articulation_link_torques.setter
    def articulation_link_torques(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_mass_matrices(self) -> _halvex.GpuArrayView:
        """
        float32 [A, G·G] row-major joint-space mass matrices (kg, kg·m, kg·m²; armature on its DOF's diagonal); G = articulation_max_generalized_dofs(); generalized velocity: floating base: root centre-of-mass linear and root angular velocity (world), then DOF column c at 6 + c; fixed base: DOF column c at c.
        """
    @articulation_mass_matrices.setter
    def articulation_mass_matrices(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_target_joint_positions(self) -> _halvex.GpuArrayView:
        """
        Joint-position target command buffer.
        """
    @articulation_target_joint_positions.setter
    def articulation_target_joint_positions(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def articulation_target_joint_velocities(self) -> _halvex.GpuArrayView:
        """
        Joint-velocity target command buffer.
        """
    @articulation_target_joint_velocities.setter
    def articulation_target_joint_velocities(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def contact_pair_body_refs(self) -> _halvex.GpuArrayView:
        """
        Body references for packed contact pairs.
        """
    @contact_pair_body_refs.setter
    def contact_pair_body_refs(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def contact_pair_count(self) -> _halvex.GpuArrayView:
        """
        Number of valid packed contact pairs.
        """
    @contact_pair_count.setter
    def contact_pair_count(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def contact_pair_headers(self) -> _halvex.GpuArrayView:
        """
        Headers describing packed contact-pair ranges.
        """
    @contact_pair_headers.setter
    def contact_pair_headers(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def contact_pairs(self) -> _halvex.GpuArrayView:
        """
        Packed contact-pair state buffer.
        """
    @contact_pairs.setter
    def contact_pairs(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def contact_point_count(self) -> _halvex.GpuArrayView:
        """
        Number of valid packed contact points.
        """
    @contact_point_count.setter
    def contact_point_count(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def contact_point_pair_indices(self) -> _halvex.GpuArrayView:
        """
        Contact-pair index for each packed contact point.
        """
    @contact_point_pair_indices.setter
    def contact_point_pair_indices(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def contact_points(self) -> _halvex.GpuArrayView:
        """
        Packed contact-point state buffer.
        """
    @contact_points.setter
    def contact_points(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def rigid_accelerations(self) -> _halvex.GpuArrayView:
        """
        Rigid COM linear/angular acceleration state.
        """
    @rigid_accelerations.setter
    def rigid_accelerations(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def rigid_data(self) -> _halvex.GpuArrayView:
        """
        Rigid pose and velocity state refreshed by fetch_rigid_data().
        """
    @rigid_data.setter
    def rigid_data(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def rigid_force(self) -> _halvex.GpuArrayView:
        """
        Rigid force command buffer submitted by apply_rigid_force().
        """
    @rigid_force.setter
    def rigid_force(self, arg0: _halvex.GpuArrayView) -> None:
        ...
    @property
    def rigid_torque(self) -> _halvex.GpuArrayView:
        """
        Rigid torque command buffer submitted by apply_rigid_torque().
        """
    @rigid_torque.setter
    def rigid_torque(self, arg0: _halvex.GpuArrayView) -> None:
        ...
class PhysicsGpuSystem:
    """
    Explicit GPU physics synchronization surface for high-throughput simulation.
    """
    @staticmethod
    def _live_buffer_count() -> int:
        ...
    def __init__(self, world: PhysicsWorld, config: GpuPhysicsConfig = ...) -> None:
        """
        Store the world and a copy of the configuration; allocates nothing until init().
        """
    def apply_articulation_joint_forces(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Submit articulation_joint_forces() for the listed articulations; they act during the next step.
        """
    def apply_articulation_joint_positions(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Write articulation_joint_positions() to the listed articulations.
        """
    def apply_articulation_joint_velocities(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Write articulation_joint_velocities() to the listed articulations.
        """
    def apply_articulation_link_forces(self) -> None:
        """
        Submit articulation_link_forces() for every articulation; they act during the next step.
        """
    def apply_articulation_link_torques(self) -> None:
        """
        Submit articulation_link_torques() for every articulation; they act during the next step.
        """
    def apply_articulation_root_pose(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Write each listed articulation's root pose from link 0 of articulation_link_data().
        """
    def apply_articulation_root_vel(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Write each listed articulation's root linear and angular velocity from link 0 of articulation_link_data().
        """
    def apply_articulation_target_joint_positions(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Write articulation_target_joint_positions() as position drive targets of the listed articulations.
        """
    def apply_articulation_target_joint_velocities(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Write articulation_target_joint_velocities() as velocity drive targets of the listed articulations.
        """
    def apply_rigid_data(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Write poses and velocities from rigid_data() to the listed rigid bodies (every body for None).
        """
    def apply_rigid_force(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Submit rigid_force() for the listed rigid bodies (every body for None).
        """
    def apply_rigid_torque(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Submit rigid_torque() for the listed rigid bodies (every body for None).
        """
    def articulation_centroidal_bias_forces(self) -> _halvex.GpuArrayView:
        """
        float32 [A, 6] centroidal bias: the time derivative of the centroidal momentum matrix times the generalized velocity (N, N·m); floating bases only.
        """
    def articulation_centroidal_momentum_matrices(self) -> _halvex.GpuArrayView:
        """
        float32 [A, 6·G] row-major centroidal momentum matrices: linear (kg·m/s) then angular (kg·m²/s) momentum about the centre of mass (world) per unit generalized velocity; floating bases only; G = articulation_max_generalized_dofs(); generalized velocity: floating base: root centre-of-mass linear and root angular velocity (world), then DOF column c at 6 + c; fixed base: DOF column c at c.
        """
    def articulation_com_root(self) -> _halvex.GpuArrayView:
        """
        float32 [A, 3] whole-articulation centre of mass (m) in the root link's body frame.
        """
    def articulation_com_world(self) -> _halvex.GpuArrayView:
        """
        float32 [A, 3] whole-articulation centre of mass (m, world).
        """
    def articulation_coriolis_forces(self) -> _halvex.GpuArrayView:
        """
        float32 [A, G] Coriolis and centrifugal generalized forces (N, N·m), ID(q, v, 0) - ID(q, 0, 0); G = articulation_max_generalized_dofs(); generalized velocity: floating base: root centre-of-mass linear and root angular velocity (world), then DOF column c at 6 + c; fixed base: DOF column c at c.
        """
    def articulation_count(self) -> int:
        """
        Number of articulation rows (A) at the last init(); 0 before.
        """
    def articulation_dense_jacobians(self) -> _halvex.GpuArrayView:
        """
        float32 [A, 6·L·G] row-major Jacobians, rows of G columns: link l's six rows at 6l (fixed base: 6(l - 1), no root rows), its centre-of-mass linear then angular velocity (world) per unit generalized velocity; G = articulation_max_generalized_dofs(); generalized velocity: floating base: root centre-of-mass linear and root angular velocity (world), then DOF column c at 6 + c; fixed base: DOF column c at c.
        """
    def articulation_dof_count(self, articulation_row: typing.SupportsInt) -> int:
        """
        DOFs of one articulation row.
        """
    def articulation_generalized_dof_count(self, articulation_row: typing.SupportsInt) -> int:
        """
        DOFs of one articulation row, plus 6 for a floating base.
        """
    def articulation_gravity_forces(self) -> _halvex.GpuArrayView:
        """
        float32 [A, G] generalized forces (N, N·m) that hold the current pose against gravity, ID(q, 0, 0); G = articulation_max_generalized_dofs(); generalized velocity: floating base: root centre-of-mass linear and root angular velocity (world), then DOF column c at 6 + c; fixed base: DOF column c at c.
        """
    def articulation_jacobian_row_count(self, articulation_row: typing.SupportsInt) -> int:
        """
        Link count * 6 of one articulation row, less 6 for a fixed root (a root on joints of its own moves and keeps its rows).
        """
    def articulation_joint_accelerations(self) -> _halvex.GpuArrayView:
        """
        float32 [A, D] joint velocity change over the last step / its dt (rad/s²; m/s²), columns in the engine's DOF order (Articulation.get_dof_gpu_indices() maps get_dof_names() order onto them), padded to D with zeros.
        """
    def articulation_joint_forces(self) -> _halvex.GpuArrayView:
        """
        float32 [A, D] joint forces (N·m; N): fetched, the ones last applied through this system; applied, they act during the next step; columns in the engine's DOF order (Articulation.get_dof_gpu_indices() maps get_dof_names() order onto them), padded to D with zeros.
        """
    def articulation_joint_positions(self) -> _halvex.GpuArrayView:
        """
        float32 [A, D] joint positions (rad; m for prismatic DOFs), columns in the engine's DOF order (Articulation.get_dof_gpu_indices() maps get_dof_names() order onto them), padded to D with zeros.
        """
    def articulation_joint_velocities(self) -> _halvex.GpuArrayView:
        """
        float32 [A, D] joint velocities (rad/s; m/s), columns in the engine's DOF order (Articulation.get_dof_gpu_indices() maps get_dof_names() order onto them), padded to D with zeros.
        """
    def articulation_link_accelerations(self) -> _halvex.GpuArrayView:
        """
        float32 [A, L, 6] link centre-of-mass linear (m/s²) then angular (rad/s²) acceleration over the last step (world); created by the first fetch_articulation_link_accelerations().
        """
    def articulation_link_count(self, articulation_row: typing.SupportsInt) -> int:
        """
        Links of one articulation row.
        """
    def articulation_link_data(self) -> _halvex.GpuArrayView:
        """
        float32 [A, L, 13] link state, link l = template link l (0 the root), rows past a robot's links zero; 13 columns: position x, y, z (m, the body frame's origin), rotation quaternion x, y, z, w, linear velocity x, y, z of the centre of mass (m/s), angular velocity x, y, z (rad/s); world frame. fetch_articulation_link_pose() fills columns 0-6, fetch_articulation_link_vel() 7-12; apply_articulation_root_pose() and apply_articulation_root_vel() read link 0.
        """
    def articulation_link_forces(self) -> _halvex.GpuArrayView:
        """
        float32 [A, L, 3] force (N, world) through each link's centre of mass, acting during the next step once apply_articulation_link_forces() submits it; created by prepare_articulation_link_commands().
        """
    def articulation_link_incoming_joint_forces(self) -> _halvex.GpuArrayView:
        """
        float32 [A, L, 6] force (N) then torque (N·m) the parent exerted on each link over the last step, about the joint origin (the link's body origin), in the link's body frame; a floating root reads zero.
        """
    def articulation_link_torques(self) -> _halvex.GpuArrayView:
        """
        float32 [A, L, 3] torque (N·m, world) on each link, acting during the next step once apply_articulation_link_torques() submits it; created by prepare_articulation_link_commands().
        """
    def articulation_mass_matrices(self) -> _halvex.GpuArrayView:
        """
        float32 [A, G·G] row-major joint-space mass matrices (kg, kg·m, kg·m²; armature on its DOF's diagonal); G = articulation_max_generalized_dofs(); generalized velocity: floating base: root centre-of-mass linear and root angular velocity (world), then DOF column c at 6 + c; fixed base: DOF column c at c.
        """
    def articulation_max_dofs(self) -> int:
        """
        Largest DOF count (D): the columns of every joint view.
        """
    def articulation_max_generalized_dofs(self) -> int:
        """
        D + 6 (G): the columns of the dynamics views.
        """
    def articulation_max_jacobian_rows(self) -> int:
        """
        L * 6: the Jacobian rows of the largest articulation.
        """
    def articulation_max_links(self) -> int:
        """
        Largest link count (L): the link rows of every articulation view.
        """
    def articulation_row(self, articulation: Articulation) -> int:
        """
        Return the logical row used by PhysicsGpuSystem for an articulation.
        """
    def articulation_target_joint_positions(self) -> _halvex.GpuArrayView:
        """
        float32 [A, D] position drive targets (rad; m), columns in the engine's DOF order (Articulation.get_dof_gpu_indices() maps get_dof_names() order onto them), padded to D with zeros.
        """
    def articulation_target_joint_velocities(self) -> _halvex.GpuArrayView:
        """
        float32 [A, D] velocity drive targets (rad/s; m/s), columns in the engine's DOF order (Articulation.get_dof_gpu_indices() maps get_dof_names() order onto them), padded to D with zeros.
        """
    def check_initialized(self) -> None:
        """
        Raise RuntimeError unless the system is initialized.
        """
    def clear_articulation_commands(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Copy the fetched joint positions into the position targets and zero the velocity targets and joint forces of the listed articulations, then submit the three.
        """
    def clear_contact_data(self) -> None:
        """
        Set both contact counts to 0 and every body reference and point pair index to -1.
        """
    def clear_rigid_commands(self, indices: _halvex.GpuArrayView | None = None) -> None:
        """
        Zero the listed rows of rigid_force() and rigid_torque(), then submit them.
        """
    def compact_mask_indices(self, mask: _halvex.GpuArrayView) -> _halvex.GpuArrayView:
        """
        Compact a CUDA boolean mask into a fixed native index buffer.
        """
    def compute_articulation_centroidal_momentum(self) -> None:
        """
        Compute centroidal momentum matrices and bias forces; every articulation must have a floating base.
        """
    def compute_articulation_com_root(self) -> None:
        """
        Compute every articulation's centre of mass in its root link's frame into articulation_com_root().
        """
    def compute_articulation_com_world(self) -> None:
        """
        Compute every articulation's centre of mass in the world frame into articulation_com_world().
        """
    def compute_articulation_coriolis_forces(self) -> None:
        """
        Compute every articulation's Coriolis and centrifugal forces into articulation_coriolis_forces().
        """
    def compute_articulation_dense_jacobians(self) -> None:
        """
        Compute every articulation's link Jacobians from its current state into articulation_dense_jacobians().
        """
    def compute_articulation_gravity_forces(self) -> None:
        """
        Compute every articulation's gravity compensation forces into articulation_gravity_forces().
        """
    def compute_articulation_mass_matrices(self) -> None:
        """
        Compute every articulation's mass matrix into articulation_mass_matrices().
        """
    def contact_pair_body_refs(self) -> _halvex.GpuArrayView:
        """
        int32 [P, 6] per pair slot: (kind, row, link) of body 0, then of body 1; kind 0 a rigid row (link 0), kind 1 an articulation row and link; (-1, -1, -1) for a body without a row. When only one body has a row, it is body 0.
        """
    def contact_pair_count(self) -> _halvex.GpuArrayView:
        """
        uint32 [1] touching pairs the last fetch_contact_pairs() found, not clamped: a count above max_contact_pairs means the pairs past the capacity were dropped (a capacity of at least this count keeps them all).
        """
    def contact_pair_headers(self) -> _halvex.GpuArrayView:
        """
        uint64 [P, 6] per pair slot: the node index of body 0 and of body 1, the actor records of body 0 and of body 1, and two words of the raw record.
        """
    def contact_pairs(self) -> _halvex.GpuArrayView:
        """
        uint8 [P·80] raw contact pair records, 80 bytes per pair slot, of the last fetch_contact_pairs().
        """
    def contact_point_count(self) -> _halvex.GpuArrayView:
        """
        uint32 [1] contact points the last fetch_contact_pairs() walked, not clamped: a count above max_contact_points means the points past the capacity were dropped.
        """
    def contact_point_pair_indices(self) -> _halvex.GpuArrayView:
        """
        uint32 [Q] the pair slot of each contact point; 0xFFFFFFFF for an unused slot.
        """
    def contact_points(self) -> _halvex.GpuArrayView:
        """
        float32 [Q, 10] per point: position x, y, z (m, world, on body 1's surface), normal x, y, z (from body 1 towards body 0), normal impulse vector x, y, z (N·s; divide by the step for a force), separation (m, negative when penetrating).
        """
    def cuda_stream(self) -> int:
        """
        The CUDA stream handle in use (0: the default stream).
        """
    def fetch_articulation_joint_accelerations(self) -> None:
        """
        Copy joint accelerations over the last step into articulation_joint_accelerations().
        """
    def fetch_articulation_joint_forces(self) -> None:
        """
        Copy the joint forces last applied through this system into articulation_joint_forces() (forces set through Articulation.set_joint_forces are not seen).
        """
    def fetch_articulation_joint_positions(self) -> None:
        """
        Copy joint positions into articulation_joint_positions().
        """
    def fetch_articulation_joint_velocities(self) -> None:
        """
        Copy joint velocities into articulation_joint_velocities().
        """
    def fetch_articulation_link_accelerations(self) -> None:
        """
        Copy link accelerations over the last step into articulation_link_accelerations() (created on first use).
        """
    def fetch_articulation_link_incoming_joint_force(self) -> None:
        """
        Compute each link's incoming joint force of the last step into articulation_link_incoming_joint_forces().
        """
    def fetch_articulation_link_pose(self) -> None:
        """
        Copy every link's pose into columns 0-6 of articulation_link_data().
        """
    def fetch_articulation_link_vel(self) -> None:
        """
        Copy every link's centre-of-mass linear and angular velocity into columns 7-12 of articulation_link_data().
        """
    def fetch_articulation_target_joint_positions(self) -> None:
        """
        Copy position drive targets into articulation_target_joint_positions().
        """
    def fetch_articulation_target_joint_velocities(self) -> None:
        """
        Copy velocity drive targets into articulation_target_joint_velocities().
        """
    def fetch_contact_pairs(self) -> None:
        """
        Copy the world's touching pairs of the last step into the seven contact views. The pair and point counts are not clamped: a count above max_contact_pairs (max_contact_points) says how many were found, of which only the capacity's worth is stored.
        """
    def fetch_rigid_accelerations(self) -> None:
        """
        Copy the rigid bodies' accelerations over the last step into rigid_accelerations() (created on first use); needs PhysicsConfig.enable_body_accelerations=True.
        """
    def fetch_rigid_data(self) -> None:
        """
        Copy every rigid body's pose and velocity of the last step into rigid_data(); version + 1.
        """
    def init(self) -> None:
        """
        Step the world once, then make every rigid body and articulation of the world a row and allocate every buffer and view from the state after that step. The step is part of init(): bodies built overlapping pay their first contact solve here, so place them apart before calling it. A later init() (after bodies were added or removed) releases everything, steps once more and rebuilds. A cuda_device_id of 0 or more is refused: the buffers live in host memory (cuda_device_id=-1).
        """
    def invalidate(self) -> None:
        """
        Release every buffer and mark the system uninitialized; views show the empty view again.
        """
    def is_initialized(self) -> bool:
        """
        Whether init() succeeded since the last release.
        """
    def prepare_articulation_link_commands(self) -> None:
        """
        Create the zeroed articulation_link_forces() and articulation_link_torques() buffers (once per init()).
        """
    def rigid_accelerations(self) -> _halvex.GpuArrayView:
        """
        float32 [R, 6] centre-of-mass linear (m/s²) then angular (rad/s²) acceleration over the last step (world); created by the first fetch_rigid_accelerations().
        """
    def rigid_data(self) -> _halvex.GpuArrayView:
        """
        float32 [R, 13] rigid body state, 13 columns: position x, y, z (m, the body frame's origin), rotation quaternion x, y, z, w, linear velocity x, y, z of the centre of mass (m/s), angular velocity x, y, z (rad/s); world frame. Filled by fetch_rigid_data(); apply_rigid_data() writes poses and velocities back.
        """
    def rigid_force(self) -> _halvex.GpuArrayView:
        """
        float32 [R, 3] force (N, world) through each body's centre of mass, acting during the next step once apply_rigid_force() submits it; the buffer keeps its contents.
        """
    def rigid_row(self, rigid: _halvex.RigidDynamic) -> int:
        """
        Return the logical row used by PhysicsGpuSystem for a rigid.
        """
    def rigid_torque(self) -> _halvex.GpuArrayView:
        """
        float32 [R, 3] torque (N·m, world), acting during the next step once apply_rigid_torque() submits it.
        """
    def set_cuda_stream(self, stream_handle: typing.SupportsInt) -> None:
        """
        Use this CUDA stream handle for later work and report it as every view's stream_handle.
        """
    def step_finish(self) -> None:
        """
        Mark the end of a step; only checks initialization.
        """
    def step_start(self) -> None:
        """
        Mark the start of a step; only checks initialization.
        """
    def sync_poses_gpu_to_cpu(self) -> None:
        """
        Not implemented; always raises.
        """
    def update_articulation_kinematics(self) -> None:
        """
        Recompute every articulation's link poses from its joint state.
        """
    def views(self) -> PhysicsGpuStateViews:
        """
        The system's own record of its thirty views (an alias that keeps the system alive).
        """
def aggregate_contact_sensors_cuda(contact_pair_body_refs: _halvex.GpuArrayView, contact_pair_count: _halvex.GpuArrayView, contact_points: _halvex.GpuArrayView, contact_point_count: _halvex.GpuArrayView, contact_point_pair_indices: _halvex.GpuArrayView, sensor_descriptors: _halvex.GpuArrayView, row_to_environment: _halvex.GpuArrayView, body_to_slot: _halvex.GpuArrayView, contact_count: _halvex.GpuArrayView, in_contact: _halvex.GpuArrayView, net_impulse: _halvex.GpuArrayView) -> None:
    """
    Aggregate contact-pair body refs into batched sensor outputs.
    """
def mjcf_friction_to_physx(friction: _halvex._FloatsLike) -> PhysicsMaterialDesc:
    """
    Map MJCF geom friction values to Halvex's material descriptor.
    """
