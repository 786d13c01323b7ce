"""
Skeleton animation, skinning, and visualization APIs.
"""
from __future__ import annotations
import _halvex
import _halvex.asset
import _halvex.scene
import collections.abc
import numpy
import numpy.typing
import typing
__all__: list[str] = ['ArticulationCoordinateBlock', 'ArticulationCoordinateLayout', 'ArticulationCoordinateType', 'ArticulationMappingResult', 'ArticulationMotion', 'ArticulationMotionMapper', 'ArticulationMotionMappingResult', 'ArticulationVisual', 'ArticulationVisualAsset', 'SkeletalVisual', 'SkeletalVisualConfig', 'SkeletonMotion', 'SkeletonState', 'SkeletonTree', 'Transform', 'compute_skinning_matrices', 'compute_skinning_matrices_into', 'cpu_skin', 'solve_full_body_ik', 'solve_full_body_ik_batch']
class ArticulationCoordinateType:
    """
    Members:
    
      FIXED
    
      REVOLUTE
    
      PRISMATIC
    
      SPHERICAL
    
      FREE
    """
    FIXED: typing.ClassVar[ArticulationCoordinateType]
    FREE: typing.ClassVar[ArticulationCoordinateType]
    PRISMATIC: typing.ClassVar[ArticulationCoordinateType]
    REVOLUTE: typing.ClassVar[ArticulationCoordinateType]
    SPHERICAL: typing.ClassVar[ArticulationCoordinateType]
    __members__: typing.ClassVar[dict[str, ArticulationCoordinateType]]
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: typing.SupportsInt) -> None:
        ...
    def __int__(self) -> int:
        ...
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, state: typing.SupportsInt) -> None:
        ...
    def __str__(self) -> str:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class ArticulationCoordinateBlock:
    @property
    def axis(self) -> _halvex.Vec3:
        ...
    @property
    def body_index(self) -> int:
        ...
    @property
    def body_name(self) -> str:
        ...
    @property
    def joint_index_in_body(self) -> int:
        ...
    @property
    def joint_name(self) -> str:
        ...
    @property
    def lower_limit(self) -> float:
        ...
    @property
    def parent_body_index(self) -> int:
        ...
    @property
    def q_offset(self) -> int:
        ...
    @property
    def q_size(self) -> int:
        ...
    @property
    def qd_offset(self) -> int:
        ...
    @property
    def qd_size(self) -> int:
        ...
    @property
    def reference_rotation(self) -> _halvex.Quat:
        ...
    @property
    def reference_translation(self) -> _halvex.Vec3:
        ...
    @property
    def type(self) -> ArticulationCoordinateType:
        ...
    @property
    def upper_limit(self) -> float:
        ...
class ArticulationCoordinateLayout:
    @staticmethod
    def from_data(data: _halvex.asset.ArticulationDesc, free_root: bool = False) -> ArticulationCoordinateLayout:
        ...
    @property
    def blocks(self) -> list:
        ...
    @property
    def has_free_root(self) -> bool:
        ...
    @property
    def model_signature(self) -> str:
        ...
    @property
    def nq(self) -> int:
        ...
    @property
    def nv(self) -> int:
        ...
    @property
    def traversal_order(self) -> str:
        ...
class ArticulationMappingResult:
    @property
    def q(self) -> list:
        ...
    @property
    def residual_angles(self) -> list:
        ...
class ArticulationMotionMappingResult:
    @property
    def motion(self) -> ArticulationMotion:
        ...
    @property
    def residual_angles(self) -> list:
        ...
class ArticulationMotionMapper:
    def __init__(self, layout: ArticulationCoordinateLayout) -> None:
        ...
    def to_articulation_coordinates(self, state: SkeletonState, clamp_to_limits: bool = False) -> ArticulationMappingResult:
        ...
    def to_articulation_motion(self, motion: SkeletonMotion, clamp_to_limits: bool = False) -> ArticulationMotionMappingResult:
        ...
    def to_skeleton_motion(self, motion: ArticulationMotion) -> SkeletonMotion:
        ...
    def to_skeleton_state(self, q: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> SkeletonState:
        ...
    @property
    def layout(self) -> ArticulationCoordinateLayout:
        ...
class ArticulationMotion:
    @staticmethod
    def from_arrays(layout: ArticulationCoordinateLayout, q: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], qd: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], fps: typing.SupportsFloat, motion_name: str = 'Motion') -> ArticulationMotion:
        ...
    def duration(self) -> float:
        ...
    def fps(self) -> float:
        ...
    def motion_name(self) -> str:
        ...
    def num_frames(self) -> int:
        ...
    @property
    def layout(self) -> ArticulationCoordinateLayout:
        ...
    @property
    def q(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
    @property
    def qd(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
class SkeletonTree:
    """
    Read-only skeleton hierarchy with local bind transforms.
    """
    def __init__(self, names: collections.abc.Sequence[str], parents: collections.abc.Sequence[typing.SupportsInt], local_translations: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], local_rotations_wxyz: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Create a skeleton from NumPy translations and WXYZ bind rotations.
        """
    def local_rotation(self, index: typing.SupportsInt) -> _halvex.Quat:
        """
        Return local bind rotation for a joint.
        """
    def local_translation(self, index: typing.SupportsInt) -> _halvex.Vec3:
        """
        Return local bind translation for a joint.
        """
    def node_name(self, index: typing.SupportsInt) -> str:
        """
        Return a joint name by index.
        """
    def node_names(self) -> list[str]:
        """
        Return all joint names.
        """
    def num_joints(self) -> int:
        """
        Return the number of joints/nodes.
        """
    def parent_index(self, index: typing.SupportsInt) -> int:
        """
        Return a joint's parent index, or -1 for the root.
        """
    def parent_indices(self) -> list[int]:
        """
        Return parent index for each joint.
        """
    def print(self) -> None:
        """
        Print the skeleton hierarchy for debugging.
        """
class SkeletonMotion:
    """
    Sampled skeleton animation clip with root motion and local rotations.
    """
    @staticmethod
    def from_arrays(skeleton_tree: SkeletonTree, root_translations: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], local_rotations_wxyz: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], fps: typing.SupportsFloat, motion_name: str = 'Motion', *, shape_deviations: typing.Annotated[numpy.typing.ArrayLike, numpy.float32] | None = None) -> SkeletonMotion:
        """
        Create a motion from root translations [F, 3] and WXYZ local rotations [F, J, 4], with optional shape deviations [F, J, 3, 4] that its global matrices apply.
        """
    def duration(self) -> float:
        """
        Return the clip duration in seconds.
        """
    def fps(self) -> float:
        """
        Return the clip frame rate in Hz.
        """
    def frame(self, frame_index: typing.SupportsInt) -> SkeletonState:
        """
        Return a SkeletonState for a frame.
        """
    def global_angular_accelerations(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Compute global joint angular accelerations as float32 [F, J, 3].
        """
    def global_angular_velocities(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Compute global joint angular velocities as float32 [F, J, 3].
        """
    def global_linear_accelerations(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Compute global joint linear accelerations as float32 [F, J, 3].
        """
    def global_linear_velocities(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Compute global joint linear velocities as float32 [F, J, 3].
        """
    def global_matrices(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Compute global matrices as float32 [F, J, 4, 4]: the rigid transforms times the shape deviations, what skins deform by.
        """
    def global_positions(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Compute global joint positions as float32 [F, J, 3].
        """
    def global_rotations_wxyz(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Compute WXYZ global joint rotations as float32 [F, J, 4].
        """
    def local_rotation(self, frame: typing.SupportsInt, joint: typing.SupportsInt) -> _halvex.Quat:
        """
        Return local joint rotation for a frame.
        """
    def local_rotations_wxyz(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return WXYZ local rotations as float32 [F, J, 4].
        """
    def local_rotations_wxyz_flat(self) -> list[float]:
        """
        Return local rotations as a flat WXYZ float array.
        """
    def motion_name(self) -> str:
        """
        Return the motion/clip name.
        """
    def node_names(self) -> list[str]:
        """
        Return skeleton joint names.
        """
    def num_frames(self) -> int:
        """
        Return the number of sampled frames.
        """
    def num_joints(self) -> int:
        """
        Return the number of joints.
        """
    def parent_indices(self) -> list[int]:
        """
        Return skeleton parent indices.
        """
    def root_linear_accelerations(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Compute root linear accelerations as float32 [F, 3].
        """
    def root_linear_velocities(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Compute root linear velocities as float32 [F, 3].
        """
    def root_translation(self, frame: typing.SupportsInt) -> _halvex.Vec3:
        """
        Return root translation for a frame.
        """
    def root_translations(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return root translations as float32 [F, 3].
        """
    def root_translations_flat(self) -> list[float]:
        """
        Return root translations as a flat float array.
        """
    def sample(self, time: typing.SupportsFloat, loop: bool = True) -> SkeletonState:
        """
        Sample a SkeletonState at time in seconds.
        """
    def shape_deviations(self) -> numpy.typing.NDArray[numpy.float32] | None:
        """
        Return the per-frame, per-joint 3x4 shape deviations as float32 [F, J, 3, 4], or None for a rigid motion.
        """
    @property
    def skeleton_tree(self) -> SkeletonTree:
        """
        Return the motion's read-only skeleton hierarchy.
        """
class Transform:
    """
    Forward-kinematics transform result.
    """
    @property
    def rotation(self) -> _halvex.Quat:
        """
        World or local rotation.
        """
    @property
    def translation(self) -> _halvex.Vec3:
        """
        World or local translation.
        """
class SkeletonState:
    """
    Pose state for a SkeletonTree, stored as root translation and rotations.
    """
    @staticmethod
    def from_rotation_and_root_translation(tree: SkeletonTree, rotations_wxyz: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], root_translation: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], is_local: bool = True) -> SkeletonState:
        """
        Create a pose from WXYZ rotations and root translation.
        """
    def compute_global_matrices(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Compute global FK matrices for all joints.
        """
    def compute_global_positions(self) -> list[_halvex.Vec3]:
        """
        Compute global joint positions.
        """
    def compute_global_transforms(self) -> list[Transform]:
        """
        Compute global FK transforms for all joints.
        """
    def is_local(self) -> bool:
        """
        Return true if rotations are stored in local space.
        """
    def num_joints(self) -> int:
        """
        Return the number of joints.
        """
    def print_global_positions(self) -> None:
        """
        Print global joint positions for debugging.
        """
    def root_translation(self) -> _halvex.Vec3:
        """
        Return the root translation.
        """
    def rotation(self, index: typing.SupportsInt) -> _halvex.Quat:
        """
        Return a joint rotation.
        """
    @typing.overload
    def set_root_translation(self, translation: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set the root translation from an array.
        """
    @typing.overload
    def set_root_translation(self, translation: _halvex._Vec3Like) -> None:
        """
        Set the root translation from a vec3.
        """
    @typing.overload
    def set_rotation(self, index: typing.SupportsInt, rotation: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set a joint rotation from an XYZW array.
        """
    @typing.overload
    def set_rotation(self, index: typing.SupportsInt, rotation: _halvex._QuatLike) -> None:
        """
        Set a joint rotation from a quaternion.
        """
    @property
    def skeleton_tree(self) -> SkeletonTree:
        """
        Return the state's read-only skeleton hierarchy.
        """
class ArticulationVisual:
    """
    Viewer-side articulated rigid-link visual object.
    """
    @staticmethod
    def from_mjcf(mjcf_path: str, scene: _halvex.scene.SceneBackend, path: str = '/robot', scale: typing.SupportsFloat = 1.0, order: str = 'DFS', mesh_asset_base_path: str = '', target_coordinate_system: str = 'z_up_x_forward') -> ArticulationVisual:
        """
        Create an articulation visual and scene prims from an MJCF file.
        """
    @staticmethod
    def from_urdf(urdf_path: str, scene: _halvex.scene.SceneBackend, path: str = '/robot', scale: typing.SupportsFloat = 1.0, order: str = 'DFS', mesh_asset_base_path: str = '', target_coordinate_system: str = 'z_up_x_forward') -> ArticulationVisual:
        """
        Create an articulation visual and scene prims from a URDF file. The prims are not drawn until each of render_prims() is given a renderable (App.add_renderable with a material); the App's camera must then look at the robot (get_camera().set_camera_pos / set_target_pos).
        """
    def apply_pose(self) -> None:
        """
        Apply the current skeleton/body state to scene prims.
        """
    def body_prim(self, index: typing.SupportsInt) -> typing.Any:
        """
        Return the scene prim for a body index.
        """
    def body_prims(self) -> list:
        """
        Return all body scene prims.
        """
    def num_bodies(self) -> int:
        """
        Return the number of bridged bodies.
        """
    def render_prim_body_indices(self) -> list[int]:
        """
        Return body index for each render prim.
        """
    def render_prims(self) -> list:
        """
        Return actual renderable mesh prims.
        """
    def reset_to_zero_pose(self) -> None:
        """
        Reset all joint rotations and root translation to zero pose.
        """
    @typing.overload
    def set_joint_rotation(self, index: typing.SupportsInt, rotation: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set a joint rotation from an XYZW array.
        """
    @typing.overload
    def set_joint_rotation(self, index: typing.SupportsInt, rotation: _halvex._QuatLike) -> None:
        """
        Set a joint rotation from a quaternion.
        """
    def set_pickable(self, pickable: bool) -> None:
        """
        Set whether rendered geometry can be picked.
        """
    @typing.overload
    def set_root_translation(self, translation: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set the root translation from an array.
        """
    @typing.overload
    def set_root_translation(self, translation: _halvex._Vec3Like) -> None:
        """
        Set the root translation from a vec3.
        """
    def skeleton(self) -> SkeletonTree:
        """
        Return the bridged skeleton tree.
        """
    def state(self) -> SkeletonState:
        """
        Return the mutable current skeleton state.
        """
class ArticulationVisualAsset:
    """
    Reusable articulated rigid-link visual asset that can instantiate scene prims.
    """
    @staticmethod
    def from_data(data: _halvex.asset.ArticulationDesc, scale: typing.SupportsFloat = 1.0, asset_path: str = '') -> ArticulationVisualAsset:
        """
        Build reusable bridge asset data from a parsed articulation description.
        """
    @staticmethod
    def from_mjcf(mjcf_path: str, scale: typing.SupportsFloat = 1.0, order: str = 'DFS', target_coordinate_system: str = 'z_up_x_forward') -> ArticulationVisualAsset:
        """
        Load reusable bridge asset data from an MJCF file.
        """
    @staticmethod
    def from_urdf(urdf_path: str, scale: typing.SupportsFloat = 1.0, order: str = 'DFS', target_coordinate_system: str = 'z_up_x_forward') -> ArticulationVisualAsset:
        """
        Load reusable bridge asset data from a URDF file.
        """
    def define_mesh_assets(self, scene: _halvex.scene.SceneBackend, mesh_asset_base_path: str, split_visual_geoms: bool = False) -> None:
        """
        Define shared mesh asset prims in a scene.
        """
    def instantiate(self, scene: _halvex.scene.SceneBackend, path: str = '/robot', mesh_asset_base_path: str = '', split_visual_geoms: bool = False) -> ArticulationVisual:
        """
        Instantiate this asset into a scene. To draw it, give each of the result's render_prims() a renderable (App.add_renderable).
        """
    def num_bodies(self) -> int:
        """
        Return the number of bodies in this asset.
        """
class SkeletalVisualConfig:
    """
    Style settings for SkeletalVisual line/joint rendering.
    """
    def __init__(self, *, bone_color: _halvex._Vec4Like | None = None, joint_color: _halvex._Vec4Like | None = None, bone_radius: typing.SupportsFloat = 0.006000000052154064, joint_radius: typing.SupportsFloat = 0.02500000037252903, segments: typing.SupportsInt = 8, visible: bool = True, show_joints: bool = True) -> None:
        """
        Create skeleton visual settings from keyword fields.
        """
    def __repr__(self) -> str:
        ...
    @property
    def bone_color(self) -> _halvex.Vec4:
        """
        RGBA color for bones.
        """
    @bone_color.setter
    def bone_color(self, arg0: _halvex._Vec4Like) -> None:
        ...
    @property
    def bone_radius(self) -> float:
        """
        Radius used for bone line geometry.
        """
    @bone_radius.setter
    def bone_radius(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def joint_color(self) -> _halvex.Vec4:
        """
        RGBA color for joints.
        """
    @joint_color.setter
    def joint_color(self, arg0: _halvex._Vec4Like) -> None:
        ...
    @property
    def joint_radius(self) -> float:
        """
        Radius used for joint point geometry.
        """
    @joint_radius.setter
    def joint_radius(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def segments(self) -> int:
        """
        Segment count for generated round geometry.
        """
    @segments.setter
    def segments(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def show_joints(self) -> bool:
        """
        Whether joint markers should be visible.
        """
    @show_joints.setter
    def show_joints(self, arg0: bool) -> None:
        ...
    @property
    def visible(self) -> bool:
        """
        Initial visibility state.
        """
    @visible.setter
    def visible(self, arg0: bool) -> None:
        ...
class SkeletalVisual:
    """
    Instanced line/point renderer for skeleton poses and motion clips.
    """
    @staticmethod
    @typing.overload
    def define(app: _halvex.App, material: _halvex.Material, path: str, state: SkeletonState, config: SkeletalVisualConfig = ...) -> SkeletalVisual:
        """
        Create skeleton visuals from a SkeletonState.
        """
    @staticmethod
    @typing.overload
    def define(app: _halvex.App, material: _halvex.Material, path: str, motion: SkeletonMotion, time: typing.SupportsFloat = 0.0, loop: bool = True, config: SkeletalVisualConfig = ...) -> SkeletalVisual:
        """
        Create skeleton visuals by sampling a SkeletonMotion.
        """
    def __init__(self) -> None:
        """
        Create an empty skeletal visual.
        """
    def apply_motion(self, motion: SkeletonMotion, time: typing.SupportsFloat, loop: bool = True) -> None:
        """
        Update visuals by sampling a SkeletonMotion.
        """
    def apply_state(self, state: SkeletonState) -> None:
        """
        Update visuals from a SkeletonState.
        """
    def bone_handle(self) -> int:
        """
        Return the renderable handle used for bones.
        """
    def joint_handle(self) -> int:
        """
        Return the renderable handle used for joints.
        """
    def remove(self) -> bool:
        """
        Remove all authored skeleton visual scene objects.
        """
    def set_bone_pickable(self, pickable: bool) -> None:
        """
        Set whether bone geometry can be picked.
        """
    def set_joint_pickable(self, pickable: bool) -> None:
        """
        Set whether joint markers can be picked.
        """
    def set_pickable(self, pickable: bool) -> None:
        """
        Set whether skeleton geometry can be picked.
        """
    def set_show_joints(self, show_joints: bool) -> None:
        """
        Show or hide joint markers.
        """
    def set_visible(self, visible: bool) -> None:
        """
        Set visibility for all skeleton visuals.
        """
def compute_skinning_matrices(skin_bone_node_indices: typing.Annotated[numpy.typing.ArrayLike, numpy.int32], inverse_bind_matrices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], skeleton_global_matrices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> numpy.typing.NDArray[numpy.float32]:
    """
    Compute skinning matrices from skeleton globals and inverse binds.
    """
def compute_skinning_matrices_into(skin_bone_node_indices: typing.Annotated[numpy.typing.ArrayLike, numpy.int32], inverse_bind_matrices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], skeleton_global_matrices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], output: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> numpy.typing.NDArray[numpy.float32]:
    """
    Compute skinning matrices into an existing output array.
    """
def cpu_skin(bind_positions: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], bind_normals: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], skin_bone_indices: typing.Annotated[numpy.typing.ArrayLike, numpy.int32], skin_bone_weights: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], skin_bone_node_indices: typing.Annotated[numpy.typing.ArrayLike, numpy.int32], inverse_bind_matrices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], skeleton_global_matrices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> dict:
    """
    CPU-skin bind-space positions and normals with current bone matrices.
    """
def solve_full_body_ik(state: SkeletonState, targets: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], effector_joints: typing.Annotated[numpy.typing.ArrayLike, numpy.int32], effector_offsets: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], control_joints: typing.Annotated[numpy.typing.ArrayLike, numpy.int32], control_axes: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], max_iterations: typing.SupportsInt = 0, *, history_size: typing.SupportsInt = 6, epsilon: typing.SupportsFloat = 1e-09, regularization_weight: typing.SupportsFloat = 0.01) -> tuple:
    """
    Solve full-body IK for one skeleton state.
    """
def solve_full_body_ik_batch(motion: SkeletonMotion, targets: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], effector_joints: typing.Annotated[numpy.typing.ArrayLike, numpy.int32], effector_offsets: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], control_joints: typing.Annotated[numpy.typing.ArrayLike, numpy.int32], control_axes: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], max_iterations: typing.SupportsInt = 0, *, history_size: typing.SupportsInt = 6, epsilon: typing.SupportsFloat = 1e-09, regularization_weight: typing.SupportsFloat = 0.01) -> tuple:
    """
    Solve full-body IK for all frames in a motion batch.
    """
