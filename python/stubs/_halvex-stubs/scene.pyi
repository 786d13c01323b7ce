"""
Scene graph, prim, mesh, and debug drawing APIs.
"""
from __future__ import annotations
import _halvex
import collections.abc
import numpy
import numpy.typing
import typing
__all__: list[str] = ['ArticulationBindingComponent', 'ArticulationComponent', 'ArticulationPrimRole', 'BackendType', 'Camera', 'CameraComponent', 'CameraProjectionType', 'CollisionShapeComponent', 'CollisionShapeType', 'DebugDraw', 'DirectionalLight', 'InvalidResourceHandle', 'LightComponent', 'LightType', 'ManipulationPolicy', 'MaterialBindingComponent', 'MeshComponent', 'MeshData', 'PipelineResource', 'PipelineType', 'PointLight', 'Prim', 'PrimType', 'RenderComponent', 'ResourceComponent', 'ResourceType', 'SceneBackend', 'SceneRenderSystem', 'SceneResourceManager', 'ShaderLanguage', 'ShaderSourceResource', 'SkinnedMeshData', 'SpotLight', 'Token', 'TransformComponent', 'USDScene', 'create_backend', 'has_usd_support', 'load_mesh_from_usd']
class Camera:
    """
    View camera used by Halvex applications.
    """
    def get_camera_look_dir(self) -> _halvex.Vec3:
        """
        Return the normalized forward/look direction.
        """
    def get_camera_pos(self) -> _halvex.Vec3:
        """
        Return the camera position.
        """
    def get_camera_right_dir(self) -> _halvex.Vec3:
        """
        Return the normalized right direction.
        """
    def get_camera_up_dir(self) -> _halvex.Vec3:
        """
        Return the normalized up direction.
        """
    def get_far_plane(self) -> float:
        """
        Return the far clipping distance.
        """
    def get_fov(self) -> float:
        """
        Return the vertical field of view in degrees.
        """
    def get_near_plane(self) -> float:
        """
        Return the near clipping distance.
        """
    def get_target_pos(self) -> _halvex.Vec3:
        """
        Return the current camera target point.
        """
    def set_camera_pos(self, position: _halvex._Vec3Like) -> None:
        """
        Set the camera position. Raises ValueError for a NaN or infinite position.
        """
    def set_far_plane(self, distance: typing.SupportsFloat) -> None:
        """
        Set the far clipping distance.
        """
    def set_fov(self, fov: typing.SupportsFloat) -> None:
        """
        Set the vertical field of view in degrees, clamped to [10, 90]. Raises ValueError for NaN or infinity.
        """
    def set_near_plane(self, distance: typing.SupportsFloat) -> None:
        """
        Set the near clipping distance.
        """
    def set_target_pos(self, target: _halvex._Vec3Like) -> None:
        """
        Set the camera target point. Raises ValueError for a NaN or infinite target.
        """
class DirectionalLight:
    """
    Infinite-distance light used as the scene's main sun light.
    """
    ambient: _halvex.Vec3
    color: _halvex.Vec3
    direction: _halvex.Vec3
    def __init__(self) -> None:
        ...
    @property
    def intensity(self) -> float:
        ...
    @intensity.setter
    def intensity(self, arg0: typing.SupportsFloat) -> None:
        ...
class PointLight:
    """
    Finite local scene light.
    """
    color: _halvex.Vec3
    position: _halvex.Vec3
    def __init__(self) -> None:
        ...
    @property
    def intensity(self) -> float:
        ...
    @intensity.setter
    def intensity(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def range(self) -> float:
        ...
    @range.setter
    def range(self, arg0: typing.SupportsFloat) -> None:
        ...
class SpotLight:
    """
    Finite cone-shaped scene light.
    """
    color: _halvex.Vec3
    direction: _halvex.Vec3
    position: _halvex.Vec3
    def __init__(self) -> None:
        ...
    @property
    def inner_cone_angle(self) -> float:
        ...
    @inner_cone_angle.setter
    def inner_cone_angle(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def intensity(self) -> float:
        ...
    @intensity.setter
    def intensity(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def outer_cone_angle(self) -> float:
        ...
    @outer_cone_angle.setter
    def outer_cone_angle(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def range(self) -> float:
        ...
    @range.setter
    def range(self, arg0: typing.SupportsFloat) -> None:
        ...
class Token:
    """
    Interned-style attribute key used by scene prims.
    """
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    def __eq__(self, arg0: object) -> bool:
        ...
    @typing.overload
    def __init__(self) -> None:
        """
        Create an empty token.
        """
    @typing.overload
    def __init__(self, value: str) -> None:
        """
        Create a token from a string.
        """
    def __ne__(self, arg0: object) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def id(self) -> int:
        """
        Return the token's stable numeric id.
        """
    def str(self) -> str:
        """
        Return the token string.
        """
class PrimType:
    """
    Scene prim categories used by Halvex's scene graph.
    
    Members:
    
      ROOT
    
      XFORM
    
      MESH
    
      MESH_INSTANCE
    
      CAMERA
    
      LIGHT
    
      RESOURCE
    """
    CAMERA: typing.ClassVar[PrimType]
    LIGHT: typing.ClassVar[PrimType]
    MESH: typing.ClassVar[PrimType]
    MESH_INSTANCE: typing.ClassVar[PrimType]
    RESOURCE: typing.ClassVar[PrimType]
    ROOT: typing.ClassVar[PrimType]
    XFORM: typing.ClassVar[PrimType]
    __members__: typing.ClassVar[dict[str, PrimType]]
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
class ResourceType:
    """
    Kind of shared resource represented by a ResourceComponent.
    
    Members:
    
      UNKNOWN
    
      MESH
    
      MATERIAL
    
      TEXTURE
    
      SHADER_SOURCE
    
      PIPELINE
    """
    MATERIAL: typing.ClassVar[ResourceType]
    MESH: typing.ClassVar[ResourceType]
    PIPELINE: typing.ClassVar[ResourceType]
    SHADER_SOURCE: typing.ClassVar[ResourceType]
    TEXTURE: typing.ClassVar[ResourceType]
    UNKNOWN: typing.ClassVar[ResourceType]
    __members__: typing.ClassVar[dict[str, ResourceType]]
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
class ShaderLanguage:
    """
    Members:
    
      GLSL
    
      WGSL
    """
    GLSL: typing.ClassVar[ShaderLanguage]
    WGSL: typing.ClassVar[ShaderLanguage]
    __members__: typing.ClassVar[dict[str, ShaderLanguage]]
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
class PipelineType:
    """
    Members:
    
      GRAPHICS
    
      COMPUTE
    """
    COMPUTE: typing.ClassVar[PipelineType]
    GRAPHICS: typing.ClassVar[PipelineType]
    __members__: typing.ClassVar[dict[str, PipelineType]]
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
class ArticulationPrimRole:
    """
    Role of a Prim inside an articulated character/robot.
    
    Members:
    
      ROOT
    
      BODY_FRAME
    
      VISUAL_GEOM
    
      COLLISION_GEOM
    """
    BODY_FRAME: typing.ClassVar[ArticulationPrimRole]
    COLLISION_GEOM: typing.ClassVar[ArticulationPrimRole]
    ROOT: typing.ClassVar[ArticulationPrimRole]
    VISUAL_GEOM: typing.ClassVar[ArticulationPrimRole]
    __members__: typing.ClassVar[dict[str, ArticulationPrimRole]]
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
class CollisionShapeType:
    """
    Collision shape type mirrored onto debug collision prims.
    
    Members:
    
      SPHERE
    
      CAPSULE
    
      CYLINDER
    
      BOX
    
      CONVEX_MESH
    """
    BOX: typing.ClassVar[CollisionShapeType]
    CAPSULE: typing.ClassVar[CollisionShapeType]
    CONVEX_MESH: typing.ClassVar[CollisionShapeType]
    CYLINDER: typing.ClassVar[CollisionShapeType]
    SPHERE: typing.ClassVar[CollisionShapeType]
    __members__: typing.ClassVar[dict[str, CollisionShapeType]]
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
class ManipulationPolicy:
    """
    How viewport manipulation resolves from a picked prim.
    
    Members:
    
      INHERIT
    
      SELF
    
      PARENT
    
      ROOT
    
      DISABLED
    """
    DISABLED: typing.ClassVar[ManipulationPolicy]
    INHERIT: typing.ClassVar[ManipulationPolicy]
    PARENT: typing.ClassVar[ManipulationPolicy]
    ROOT: typing.ClassVar[ManipulationPolicy]
    SELF: typing.ClassVar[ManipulationPolicy]
    __members__: typing.ClassVar[dict[str, ManipulationPolicy]]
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
class LightType:
    """
    Light prim subtype used by renderer scene-light sync.
    
    Members:
    
      DIRECTIONAL
    
      POINT
    
      SPOT
    """
    DIRECTIONAL: typing.ClassVar[LightType]
    POINT: typing.ClassVar[LightType]
    SPOT: typing.ClassVar[LightType]
    __members__: typing.ClassVar[dict[str, LightType]]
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
class CameraProjectionType:
    """
    Projection mode used by scene CameraComponent.
    
    Members:
    
      PERSPECTIVE
    
      ORTHOGRAPHIC
    """
    ORTHOGRAPHIC: typing.ClassVar[CameraProjectionType]
    PERSPECTIVE: typing.ClassVar[CameraProjectionType]
    __members__: typing.ClassVar[dict[str, CameraProjectionType]]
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
class RenderComponent:
    """
    Renderer-independent visual state attached to one scene prim. Renderer handles are owned by SceneRenderSystem, not by this object.
    """
    def __repr__(self) -> str:
        ...
    @property
    def alpha_cutoff(self) -> float:
        """
        Return the alpha-mask cutoff.
        """
    @property
    def alpha_mode(self) -> _halvex.AlphaMode:
        """
        Return the alpha rendering mode.
        """
    @property
    def attached(self) -> bool:
        """
        Return whether this component is attached.
        """
    @property
    def casts_shadow(self) -> bool:
        """
        Get or set shadow casting. Registered components sync this change to the renderer.
        """
    @casts_shadow.setter
    def casts_shadow(self, arg1: bool) -> None:
        ...
    @property
    def double_sided(self) -> bool:
        """
        Get or set double-sided rendering. Registered components sync this change to the renderer.
        """
    @double_sided.setter
    def double_sided(self, arg1: bool) -> None:
        ...
    @property
    def mesh_data(self) -> MeshData:
        """
        Resolve mesh data from the owning prim.
        """
    @property
    def owner(self) -> typing.Any:
        """
        Return the owning prim, or None after detach.
        """
    @property
    def transform_source(self) -> _halvex.TransformSource:
        """
        Get or set the transform data source.
        """
    @transform_source.setter
    def transform_source(self, arg1: _halvex.TransformSource) -> None:
        ...
    @property
    def version(self) -> int:
        """
        Return the visual state version.
        """
    @property
    def visible(self) -> bool:
        """
        Get or set local render visibility. Registered components sync this change to the renderer.
        """
    @visible.setter
    def visible(self, arg1: bool) -> None:
        ...
class TransformComponent:
    """
    Local/world transform state attached to every scene prim.
    """
    def __repr__(self) -> str:
        ...
    def compute_local_matrix(self) -> _halvex.Mat4:
        """
        Return the cached/computed local matrix.
        """
    def compute_model_matrix(self) -> _halvex.Mat4:
        """
        Return the model matrix, currently equal to world matrix.
        """
    def compute_world_matrix(self) -> _halvex.Mat4:
        """
        Return the cached/computed world matrix.
        """
    def get_local_rotation(self) -> _halvex.Quat:
        """
        Return the effective parent-relative quaternion rotation.
        """
    def get_local_translation(self) -> _halvex.Vec3:
        """
        Return the effective parent-relative translation.
        """
    def get_world_rotation(self) -> _halvex.Quat:
        """
        Return the effective world-space quaternion rotation.
        """
    def get_world_translation(self) -> _halvex.Vec3:
        """
        Return the effective world-space translation.
        """
    def set_local_matrix(self, matrix: _halvex._Mat4Like) -> None:
        """
        Set the local transform matrix.
        """
    def set_local_rotation(self, rotation: _halvex._QuatLike) -> None:
        """
        Set local rotation.
        """
    def set_local_rotation_axis_angle(self, axis: _halvex._Vec3Like, angle_radians: typing.SupportsFloat) -> None:
        """
        Set local rotation from an axis and an angle in radians.
        """
    def set_local_scale(self, scale: _halvex._Vec3Like) -> None:
        """
        Set local scale.
        """
    def set_local_translation(self, translation: _halvex._Vec3Like) -> None:
        """
        Set local translation.
        """
    def set_world_matrix(self, matrix: _halvex._Mat4Like) -> None:
        """
        Set the world transform matrix.
        """
    def set_world_rotation(self, rotation: _halvex._QuatLike) -> None:
        """
        Set world rotation.
        """
    def set_world_rotation_axis_angle(self, axis: _halvex._Vec3Like, angle_radians: typing.SupportsFloat) -> None:
        """
        Set world rotation from an axis and an angle in radians.
        """
    def set_world_translation(self, translation: _halvex._Vec3Like) -> None:
        """
        Set world translation.
        """
    @property
    def attached(self) -> bool:
        """
        Return whether this component is attached.
        """
    @property
    def owner(self) -> typing.Any:
        """
        Return the owning prim, or None after detach.
        """
    @property
    def version(self) -> int:
        """
        Return the transform state version.
        """
class MeshComponent:
    """
    Geometry payload/reference attached to a renderable mesh prim.
    """
    def __repr__(self) -> str:
        ...
    def resolve_mesh_data(self) -> MeshData:
        """
        Return direct mesh data or resolved source mesh data.
        """
    @property
    def attached(self) -> bool:
        """
        Return whether this component is attached.
        """
    @property
    def mesh_data(self) -> MeshData:
        """
        Get or set directly attached mesh data.
        """
    @mesh_data.setter
    def mesh_data(self, arg1: MeshData) -> None:
        ...
    @property
    def mesh_source_path(self) -> str:
        """
        Get or set the source path for MeshInstance prims.
        """
    @mesh_source_path.setter
    def mesh_source_path(self, arg1: str) -> None:
        ...
    @property
    def owner(self) -> typing.Any:
        """
        Return the owning prim, or None after detach.
        """
    @property
    def resource_handle(self) -> int:
        """
        Get or set the optional SceneResourceManager handle.
        """
    @resource_handle.setter
    def resource_handle(self, arg1: typing.SupportsInt) -> None:
        ...
    @property
    def version(self) -> int:
        """
        Return the mesh component version.
        """
class MaterialBindingComponent:
    """
    Scene-level non-owning binding from one prim to a renderer material.
    """
    def __repr__(self) -> str:
        ...
    def clear_material(self) -> None:
        """
        Clear the material binding.
        """
    @property
    def attached(self) -> bool:
        """
        Return whether this component is attached.
        """
    @property
    def material(self) -> _halvex.Material:
        """
        Get or set the bound material. The component does not own it.
        """
    @material.setter
    def material(self, arg1: _halvex.Material) -> None:
        ...
    @property
    def owner(self) -> typing.Any:
        """
        Return the owning prim, or None after detach.
        """
    @property
    def version(self) -> int:
        """
        Return the material binding version.
        """
class ResourceComponent:
    """
    Lightweight resource metadata attached to a Resource prim.
    """
    def __repr__(self) -> str:
        ...
    @property
    def attached(self) -> bool:
        """
        Return whether this component is attached.
        """
    @property
    def display_name(self) -> str:
        """
        Get or set a user-facing resource name.
        """
    @display_name.setter
    def display_name(self, arg1: str) -> None:
        ...
    @property
    def handle(self) -> int:
        """
        Get or set the SceneResourceManager handle.
        """
    @handle.setter
    def handle(self, arg1: typing.SupportsInt) -> None:
        ...
    @property
    def owner(self) -> typing.Any:
        """
        Return the owning prim, or None after detach.
        """
    @property
    def type(self) -> ResourceType:
        """
        Get or set the resource type.
        """
    @type.setter
    def type(self, arg1: ResourceType) -> None:
        ...
    @property
    def uri(self) -> str:
        """
        Get or set the resource URI/path.
        """
    @uri.setter
    def uri(self, arg1: str) -> None:
        ...
    @property
    def version(self) -> int:
        """
        Return the resource metadata version.
        """
class ArticulationComponent:
    """
    Root-level metadata for an articulated object subtree.
    """
    def __repr__(self) -> str:
        ...
    def set_articulation_metadata(self, asset_path: str, root_path: str, mesh_asset_base_path: str, body_count: typing.SupportsInt, render_prim_count: typing.SupportsInt, split_visual_geoms: bool) -> None:
        """
        Set all root articulation metadata fields at once.
        """
    @property
    def asset_path(self) -> str:
        """
        Imported articulation asset path or URI.
        """
    @asset_path.setter
    def asset_path(self, arg1: str) -> None:
        ...
    @property
    def attached(self) -> bool:
        """
        Return whether this component is attached.
        """
    @property
    def body_count(self) -> int:
        """
        Number of body frame prims.
        """
    @body_count.setter
    def body_count(self, arg1: typing.SupportsInt) -> None:
        ...
    @property
    def mesh_asset_base_path(self) -> str:
        """
        Shared mesh resource base path, if any.
        """
    @mesh_asset_base_path.setter
    def mesh_asset_base_path(self, arg1: str) -> None:
        ...
    @property
    def owner(self) -> typing.Any:
        """
        Return the owning prim, or None after detach.
        """
    @property
    def render_prim_count(self) -> int:
        """
        Number of renderable visual prims.
        """
    @render_prim_count.setter
    def render_prim_count(self, arg1: typing.SupportsInt) -> None:
        ...
    @property
    def root_path(self) -> str:
        """
        Scene root prim path for this articulation.
        """
    @root_path.setter
    def root_path(self, arg1: str) -> None:
        ...
    @property
    def split_visual_geoms(self) -> bool:
        """
        Whether visual geoms were instantiated as split child prims.
        """
    @split_visual_geoms.setter
    def split_visual_geoms(self, arg1: bool) -> None:
        ...
    @property
    def version(self) -> int:
        """
        Return the articulation metadata version.
        """
class ArticulationBindingComponent:
    """
    Metadata binding a Prim to an articulated body/frame.
    """
    def __repr__(self) -> str:
        ...
    def set_binding(self, role: ArticulationPrimRole, body_index: typing.SupportsInt, body_name: str, articulation_root_path: str) -> None:
        """
        Set all binding fields at once.
        """
    @property
    def articulation_root_path(self) -> str:
        """
        Root prim path of the owning articulation.
        """
    @articulation_root_path.setter
    def articulation_root_path(self, arg1: str) -> None:
        ...
    @property
    def attached(self) -> bool:
        """
        Return whether this component is attached.
        """
    @property
    def body_index(self) -> int:
        """
        Articulation body index this prim belongs to.
        """
    @body_index.setter
    def body_index(self, arg1: typing.SupportsInt) -> None:
        ...
    @property
    def body_name(self) -> str:
        """
        Articulation body name this prim belongs to.
        """
    @body_name.setter
    def body_name(self, arg1: str) -> None:
        ...
    @property
    def owner(self) -> typing.Any:
        """
        Return the owning prim, or None after detach.
        """
    @property
    def role(self) -> ArticulationPrimRole:
        """
        Role of this prim inside the articulation.
        """
    @role.setter
    def role(self, arg1: ArticulationPrimRole) -> None:
        ...
    @property
    def version(self) -> int:
        """
        Return the articulation binding version.
        """
class CollisionShapeComponent:
    """
    Scene-side metadata for a collision shape debug prim.
    """
    def __repr__(self) -> str:
        ...
    @property
    def attached(self) -> bool:
        """
        Return whether this component is attached.
        """
    @property
    def condim(self) -> int:
        """
        Imported MuJoCo contact dimensionality, if any.
        """
    @property
    def dynamic_friction(self) -> float:
        """
        Reference dynamic friction.
        """
    @property
    def from_position(self) -> _halvex.Vec3:
        """
        Body-local from endpoint when has_from_to is true.
        """
    @property
    def has_from_to(self) -> bool:
        """
        Whether this shape was authored by from/to.
        """
    @property
    def local_position(self) -> _halvex.Vec3:
        """
        Body-local collision shape position.
        """
    @property
    def local_rotation(self) -> _halvex.Quat:
        """
        Body-local collision shape rotation.
        """
    @property
    def margin(self) -> float:
        """
        Imported MuJoCo margin mapped to contactOffset, if any.
        """
    @property
    def owner(self) -> typing.Any:
        """
        Return the owning prim, or None after detach.
        """
    @property
    def restitution(self) -> float:
        """
        Reference restitution.
        """
    @property
    def shape_type(self) -> CollisionShapeType:
        """
        Primitive collision shape type.
        """
    @property
    def size(self) -> _halvex.Vec3:
        """
        Shape size descriptor. Interpretation depends on shape type.
        """
    @property
    def source_geom_index(self) -> int:
        """
        Index of the source collision geom inside the body descriptor.
        """
    @property
    def static_friction(self) -> float:
        """
        Reference static friction.
        """
    @property
    def to_position(self) -> _halvex.Vec3:
        """
        Body-local to endpoint when has_from_to is true.
        """
    @property
    def version(self) -> int:
        """
        Return the collision shape metadata version.
        """
class ShaderSourceResource:
    entry_point: str
    language: ShaderLanguage
    source: str
    stage: _halvex.ShaderType
    def __init__(self) -> None:
        ...
class PipelineResource:
    state_summary: str
    type: PipelineType
    def __init__(self) -> None:
        ...
    @property
    def shader_sources(self) -> list[int]:
        ...
    @shader_sources.setter
    def shader_sources(self, arg1: collections.abc.Sequence[typing.SupportsInt]) -> None:
        ...
    @property
    def variants(self) -> list[str]:
        ...
    @variants.setter
    def variants(self, arg1: collections.abc.Sequence[str]) -> None:
        ...
class SceneResourceManager:
    """
    Scene resource manager mirrored into metadata-only /.Resources prims.
    """
    def __init__(self, scene: typing.Any = None) -> None:
        """
        Create a SceneResourceManager optionally bound to a scene backend.
        """
    def __len__(self) -> int:
        ...
    def add_external_usage(self, handle: typing.SupportsInt, path: str) -> None:
        """
        Track a non-scene consumer of a resource.
        """
    def bind_scene(self, scene: typing.Any) -> None:
        """
        Bind the scene used for Resource prim mirrors.
        """
    def clear(self) -> None:
        """
        Clear all registered resource records and their metadata mirror prims.
        """
    def invalidate_usage_cache(self) -> None:
        """
        Mark cached resource usage counts dirty after direct scene or material mutation.
        """
    def is_used(self, handle: typing.SupportsInt) -> bool:
        """
        Return whether at least one scene prim binding references this resource.
        """
    def material(self, handle: typing.SupportsInt) -> typing.Any:
        """
        Return material for a handle, or None.
        """
    def mesh(self, handle: typing.SupportsInt) -> MeshData:
        """
        Return mesh data for a handle, or None.
        """
    def pipeline(self, handle: typing.SupportsInt) -> PipelineResource:
        """
        Return authored pipeline metadata, or None.
        """
    def register_material(self, name: str, material: _halvex.Material, uri: str = '') -> int:
        """
        Register a non-owned material and return a resource handle.
        """
    def register_mesh(self, name: str, mesh: MeshData, uri: str = '') -> int:
        """
        Register mesh data and return a resource handle.
        """
    def register_pipeline(self, name: str, pipeline: PipelineResource, uri: str = '') -> int:
        """
        Register an authored graphics or compute pipeline definition.
        """
    def register_shader_source(self, name: str, shader_source: ShaderSourceResource, uri: str = '') -> int:
        """
        Register authored shader source metadata and return a resource handle.
        """
    def register_texture(self, name: str, texture: _halvex.Texture, uri: str = '') -> int:
        """
        Register a non-owned texture and return a resource handle.
        """
    def remove_external_usage(self, handle: typing.SupportsInt, path: str) -> None:
        """
        Stop tracking a non-scene consumer of a resource.
        """
    def resource_prim(self, handle: typing.SupportsInt) -> typing.Any:
        """
        Return mirrored Resource prim for a handle, or None.
        """
    def shader_source(self, handle: typing.SupportsInt) -> ShaderSourceResource:
        """
        Return authored shader source metadata, or None.
        """
    def texture(self, handle: typing.SupportsInt) -> typing.Any:
        """
        Return texture for a handle, or None.
        """
    def usage_count(self, handle: typing.SupportsInt) -> int:
        """
        Return how many scene prim bindings currently reference this resource.
        """
    def usage_paths(self, handle: typing.SupportsInt) -> list[str]:
        """
        Return scene prim paths that currently reference this resource.
        """
class LightComponent:
    """
    Renderer-independent light state attached to one Light prim.
    """
    def __repr__(self) -> str:
        ...
    def directional_light(self) -> DirectionalLight:
        """
        Return directional light data in world space.
        """
    def point_light(self) -> PointLight:
        """
        Return point light data in world space.
        """
    def set_directional_light(self, light: DirectionalLight) -> None:
        """
        Set this component from directional light data.
        """
    def set_point_light(self, light: PointLight) -> None:
        """
        Set this component from point light data.
        """
    def set_spot_light(self, light: SpotLight) -> None:
        """
        Set this component from spot light data.
        """
    def spot_light(self) -> SpotLight:
        """
        Return spot light data in world space.
        """
    @property
    def attached(self) -> bool:
        """
        Return whether this component is attached.
        """
    @property
    def owner(self) -> typing.Any:
        """
        Return the owning prim, or None after detach.
        """
    @property
    def type(self) -> LightType:
        """
        Return the immutable light subtype.
        """
    @property
    def version(self) -> int:
        """
        Return the light state version.
        """
class CameraComponent:
    """
    Renderer-independent authored camera state attached to one Camera prim.
    """
    def __repr__(self) -> str:
        ...
    def far_plane(self) -> float:
        """
        Return far clipping distance.
        """
    def forward(self) -> _halvex.Vec3:
        """
        Return world-space camera forward direction.
        """
    def near_plane(self) -> float:
        """
        Return near clipping distance.
        """
    def orthographic_size(self) -> float:
        """
        Return orthographic vertical size.
        """
    def position(self) -> _halvex.Vec3:
        """
        Return world-space camera position from the owning Prim transform.
        """
    def projection_matrix(self, aspect: typing.SupportsFloat) -> _halvex.Mat4:
        """
        Return projection matrix for an aspect ratio.
        """
    def set_orthographic(self, vertical_size: typing.SupportsFloat, near_plane: typing.SupportsFloat, far_plane: typing.SupportsFloat) -> None:
        """
        Set orthographic projection settings.
        """
    def set_perspective(self, vertical_fov_degrees: typing.SupportsFloat, near_plane: typing.SupportsFloat, far_plane: typing.SupportsFloat) -> None:
        """
        Set perspective projection settings.
        """
    def up(self) -> _halvex.Vec3:
        """
        Return world-space camera up direction.
        """
    def vertical_fov_degrees(self) -> float:
        """
        Return perspective vertical field of view in degrees.
        """
    def view_matrix(self) -> _halvex.Mat4:
        """
        Return view matrix from the owning Prim transform.
        """
    def view_projection_matrix(self, aspect: typing.SupportsFloat) -> _halvex.Mat4:
        """
        Return projection * view matrix for an aspect ratio.
        """
    @property
    def attached(self) -> bool:
        """
        Return whether this component is attached.
        """
    @property
    def owner(self) -> typing.Any:
        """
        Return the owning prim, or None after detach.
        """
    @property
    def projection_type(self) -> CameraProjectionType:
        """
        Return the camera projection mode.
        """
    @property
    def version(self) -> int:
        """
        Return the camera state version.
        """
class SceneRenderSystem:
    """
    Registry connecting scene RenderComponents to renderer resources. This hides raw renderable handles for normal scene use.
    """
    def is_registered(self, component: RenderComponent) -> bool:
        """
        Return whether a render component owns renderer resources.
        """
    def set_alpha_mode(self, component: RenderComponent, mode: _halvex.AlphaMode, cutoff: typing.SupportsFloat = 0.5) -> None:
        """
        Set alpha rendering through component registration.
        """
    def set_casts_shadow(self, component: RenderComponent, enabled: bool = True) -> None:
        """
        Set shadow casting through component registration.
        """
    def set_double_sided(self, component: RenderComponent, enabled: bool = True) -> None:
        """
        Set double-sided rendering through component registration.
        """
    def set_external_buffer(self, component: RenderComponent, descriptor: _halvex.ExternalBufferDesc) -> None:
        """
        Attach an external transform buffer through registration.
        """
    def set_material(self, component: RenderComponent, material: _halvex.Material) -> bool:
        """
        Replace a registered SceneGraph renderable's material and move it to the matching renderer batch. ExternalBuffer renderables reject dynamic material replacement.
        """
    @typing.overload
    def set_texture(self, component: RenderComponent, texture: _halvex.Texture, role: _halvex.TextureRole) -> None:
        """
        Set a texture by material role through component registration.
        """
    @typing.overload
    def set_texture(self, component: RenderComponent, texture: _halvex.Texture, slot: typing.SupportsInt = 0) -> None:
        """
        Set a texture by raw renderer slot through component registration.
        """
    def shares_batch(self, first: RenderComponent, second: RenderComponent) -> bool:
        """
        Return whether two components share one renderer batch without exposing the raw handle.
        """
    def update_geometry(self, component: RenderComponent, positions: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], normals: typing.Any = None) -> None:
        """
        Update dynamic vertex positions and optional normals through component registration.
        """
    def update_instances(self, component: RenderComponent, transforms: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], colors: typing.Any = None) -> None:
        """
        Update instanced transforms and optional colors through component registration.
        """
    def update_skinning(self, component: RenderComponent, bone_matrices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Update skinned bone matrices through component registration.
        """
    @property
    def registration_count(self) -> int:
        """
        Return the number of registered render components.
        """
class Prim:
    """
    USD-like scene graph node with hierarchy, transform, and mesh data.
    """
    @staticmethod
    def create_capsule_data(radius: typing.SupportsFloat, height: typing.SupportsFloat, up_axis: _halvex.UpAxis = ..., segments: typing.SupportsInt = 32) -> MeshData:
        """
        Create capsule mesh data.
        """
    @staticmethod
    def create_cylinder_data(radius: typing.SupportsFloat, length: typing.SupportsFloat, up_axis: _halvex.UpAxis = ..., segments: typing.SupportsInt = 32) -> MeshData:
        """
        Create cylinder mesh data.
        """
    @staticmethod
    def create_plane_data(scale: typing.SupportsFloat, up_axis: _halvex.UpAxis = ...) -> MeshData:
        """
        Create plane mesh data.
        """
    @staticmethod
    def create_rectangle_data(x_scale: typing.SupportsFloat, y_scale: typing.SupportsFloat, z_scale: typing.SupportsFloat) -> MeshData:
        """
        Create box/rectangle mesh data.
        """
    @staticmethod
    def create_sphere_data(radius: typing.SupportsFloat, num_longitudes: typing.SupportsInt, num_latitudes: typing.SupportsInt) -> MeshData:
        """
        Create sphere mesh data.
        """
    @staticmethod
    def create_square_data(scale: typing.SupportsFloat = 1.0) -> MeshData:
        """
        Create square mesh data.
        """
    @staticmethod
    def define_manipulation_group(scene: SceneBackend, path: str) -> typing.Any:
        """
        Create an Xform prim that manipulates as a group.
        """
    def __init__(self, name: str, type: PrimType, parent: typing.Any = None) -> None:
        """
        Create a prim with an optional parent.
        """
    def add_articulation_binding_component(self) -> ArticulationBindingComponent:
        """
        Attach and return this prim's articulation binding component.
        """
    def add_articulation_component(self) -> ArticulationComponent:
        """
        Attach and return this prim's articulation root component.
        """
    def add_camera_component(self) -> CameraComponent:
        """
        Attach and return this Camera prim's camera component.
        """
    def add_child(self, name: str, type: PrimType) -> typing.Any:
        """
        Create and return a child prim.
        """
    def add_collision_shape_component(self) -> CollisionShapeComponent:
        """
        Attach and return this prim's collision shape metadata component.
        """
    def add_light_component(self) -> LightComponent:
        """
        Attach and return this Light prim's light component.
        """
    def add_material_binding_component(self) -> MaterialBindingComponent:
        """
        Attach and return this prim's material binding component.
        """
    def add_mesh_component(self) -> MeshComponent:
        """
        Attach and return this prim's mesh component.
        """
    def add_render_component(self) -> RenderComponent:
        """
        Attach and return this prim's render component.
        """
    def add_resource_component(self) -> ResourceComponent:
        """
        Attach and return this Resource prim's resource component.
        """
    def add_rotate_quaternion_op(self, rotation: _halvex._QuatLike) -> None:
        """
        Compatibility alias for local quaternion rotation.
        """
    def add_scale_op(self, scale: _halvex._Vec3Like) -> None:
        """
        Compatibility alias for local scale.
        """
    def add_translate_op(self, translation: _halvex._Vec3Like) -> None:
        """
        Compatibility alias for local translation.
        """
    def compute_local_matrix(self) -> _halvex.Mat4:
        """
        Compute this prim's local transform matrix.
        """
    def compute_model_matrix(self) -> _halvex.Mat4:
        """
        Compute this prim's model matrix.
        """
    def compute_world_matrix(self) -> _halvex.Mat4:
        """
        Compute this prim's world transform matrix.
        """
    def get_articulation_binding_component(self) -> ArticulationBindingComponent:
        """
        Return this prim's articulation binding component, or None.
        """
    def get_articulation_component(self) -> ArticulationComponent:
        """
        Return this prim's articulation root component, or None.
        """
    def get_attribute_float(self, name: str) -> float:
        """
        Get a float attribute.
        """
    def get_attribute_int(self, name: str) -> int:
        """
        Get an integer attribute.
        """
    def get_attribute_quat(self, name: str) -> _halvex.Quat:
        """
        Get a quaternion attribute.
        """
    def get_attribute_string(self, name: str) -> str:
        """
        Get a string attribute.
        """
    def get_attribute_vec3(self, name: str) -> _halvex.Vec3:
        """
        Get a vec3 attribute.
        """
    def get_attribute_vec4(self, name: str) -> _halvex.Vec4:
        """
        Get a vec4 attribute.
        """
    def get_camera_component(self) -> CameraComponent:
        """
        Return this prim's camera component, or None.
        """
    def get_child(self, name: str) -> typing.Any:
        """
        Return a direct child by name.
        """
    def get_children(self) -> list:
        """
        Return direct child prims.
        """
    def get_collision_shape_component(self) -> CollisionShapeComponent:
        """
        Return this prim's collision shape component, or None.
        """
    def get_directional_light(self) -> DirectionalLight:
        """
        Return directional light data from this Light prim.
        """
    def get_display_color(self) -> _halvex.Vec3 | None:
        """
        Return RGB display color metadata if present.
        """
    def get_display_color_alpha(self) -> _halvex.Vec4 | None:
        """
        Return RGBA display color metadata if present.
        """
    def get_light_component(self) -> LightComponent:
        """
        Return this prim's light component, or None.
        """
    def get_light_type(self, default_type: LightType = ...) -> LightType:
        """
        Return the light subtype for a Light prim.
        """
    def get_local_rotation(self) -> _halvex.Quat:
        """
        Return the effective parent-relative quaternion rotation.
        """
    def get_local_translation(self) -> _halvex.Vec3:
        """
        Return the effective parent-relative translation.
        """
    def get_manipulation_policy(self) -> ManipulationPolicy:
        """
        Return this prim's manipulation policy.
        """
    def get_material(self) -> _halvex.Material:
        """
        Return the bound material, or None.
        """
    def get_material_binding_component(self) -> MaterialBindingComponent:
        """
        Return this prim's material binding component, or None.
        """
    def get_mesh_component(self) -> MeshComponent:
        """
        Return this prim's mesh component, or None.
        """
    def get_mesh_data(self) -> MeshData:
        """
        Return mesh data attached directly to this prim.
        """
    def get_mesh_source_path(self) -> str:
        """
        Return the mesh source path for mesh instances.
        """
    def get_name(self) -> str:
        """
        Return this prim's local name.
        """
    def get_parent(self) -> typing.Any:
        """
        Return this prim's parent, or None for the root.
        """
    def get_path(self) -> str:
        """
        Return this prim's absolute scene path.
        """
    def get_point_light(self) -> PointLight:
        """
        Return point light data from this Light prim.
        """
    def get_prim_at_path(self, path: str) -> typing.Any:
        """
        Find a descendant prim by absolute path.
        """
    def get_render_component(self) -> RenderComponent:
        """
        Return this prim's render component, or None.
        """
    def get_resource_component(self) -> ResourceComponent:
        """
        Return this prim's resource component, or None.
        """
    def get_spot_light(self) -> SpotLight:
        """
        Return spot light data from this Light prim.
        """
    def get_transform_component(self) -> TransformComponent:
        """
        Return this prim's mandatory transform component.
        """
    def get_type(self) -> PrimType:
        """
        Return this prim's type.
        """
    def get_world_rotation(self) -> _halvex.Quat:
        """
        Return the effective world-space quaternion rotation.
        """
    def get_world_translation(self) -> _halvex.Vec3:
        """
        Return the effective world-space translation.
        """
    def has_articulation_binding_component(self) -> bool:
        """
        Return whether this prim has an articulation binding component.
        """
    def has_articulation_component(self) -> bool:
        """
        Return whether this prim has an articulation root component.
        """
    def has_attribute(self, name: str) -> bool:
        """
        Return true when an attribute exists.
        """
    def has_camera_component(self) -> bool:
        """
        Return whether this prim has a camera component.
        """
    def has_collision_shape_component(self) -> bool:
        """
        Return whether this prim has a collision shape component.
        """
    def has_light_component(self) -> bool:
        """
        Return whether this prim has a light component.
        """
    def has_material_binding_component(self) -> bool:
        """
        Return whether this prim has a material binding component.
        """
    def has_mesh_component(self) -> bool:
        """
        Return whether this prim has a mesh component.
        """
    def has_render_component(self) -> bool:
        """
        Return whether this prim has a render component.
        """
    def has_resource_component(self) -> bool:
        """
        Return whether this prim has a resource component.
        """
    def has_transform_component(self) -> bool:
        """
        Return whether this prim has a transform component.
        """
    def is_active(self) -> bool:
        """
        Return local active state.
        """
    def is_active_in_hierarchy(self) -> bool:
        """
        Return active state after parent hierarchy is considered.
        """
    def is_visible(self) -> bool:
        """
        Return local visibility state.
        """
    def is_visible_in_hierarchy(self) -> bool:
        """
        Return visibility after parent hierarchy is considered.
        """
    def remove_articulation_binding_component(self) -> bool:
        """
        Detach this prim's articulation binding component.
        """
    def remove_articulation_component(self) -> bool:
        """
        Detach this prim's articulation root component.
        """
    def remove_camera_component(self) -> bool:
        """
        Detach this prim's camera component.
        """
    def remove_collision_shape_component(self) -> bool:
        """
        Detach this prim's collision shape component.
        """
    def remove_light_component(self) -> bool:
        """
        Detach this prim's light component.
        """
    def remove_material_binding_component(self) -> bool:
        """
        Detach this prim's material binding component.
        """
    def remove_mesh_component(self) -> bool:
        """
        Detach this prim's mesh component.
        """
    def remove_render_component(self) -> bool:
        """
        Detach this prim's render component.
        """
    def remove_resource_component(self) -> bool:
        """
        Detach this prim's resource component.
        """
    def resolve_manipulation_target(self) -> typing.Any:
        """
        Resolve which prim should be manipulated from this prim.
        """
    def resolve_mesh_data(self) -> MeshData:
        """
        Return direct mesh data or resolved source mesh data.
        """
    def set_active(self, active: bool) -> None:
        """
        Set local active state.
        """
    def set_attribute_float(self, name: str, value: typing.SupportsFloat) -> None:
        """
        Set a float attribute.
        """
    def set_attribute_int(self, name: str, value: typing.SupportsInt) -> None:
        """
        Set an integer attribute.
        """
    def set_attribute_quat(self, name: str, value: _halvex._QuatLike) -> None:
        """
        Set a quaternion attribute.
        """
    def set_attribute_string(self, name: str, value: str) -> None:
        """
        Set a string attribute.
        """
    def set_attribute_vec3(self, name: str, value: _halvex._Vec3Like) -> None:
        """
        Set a vec3 attribute.
        """
    def set_attribute_vec4(self, name: str, value: _halvex._Vec4Like) -> None:
        """
        Set a vec4 attribute.
        """
    def set_directional_light(self, light: DirectionalLight) -> None:
        """
        Attach directional light data to this Light prim.
        """
    def set_display_color(self, color: _halvex._Vec3Like) -> None:
        """
        Set RGB display color metadata.
        """
    def set_display_color_alpha(self, color: _halvex._Vec4Like) -> None:
        """
        Set RGBA display color metadata.
        """
    def set_local_matrix(self, matrix: _halvex._Mat4Like) -> None:
        """
        Set local transform matrix.
        """
    def set_local_rotation(self, rotation: _halvex._QuatLike) -> None:
        """
        Set local quaternion rotation.
        """
    def set_local_rotation_axis_angle(self, axis: _halvex._Vec3Like, angle_radians: typing.SupportsFloat) -> None:
        """
        Set local rotation from an axis and an angle in radians.
        """
    def set_local_scale(self, scale: _halvex._Vec3Like) -> None:
        """
        Set local scale.
        """
    def set_local_translation(self, translation: _halvex._Vec3Like) -> None:
        """
        Set local translation.
        """
    def set_manipulation_policy(self, policy: ManipulationPolicy) -> None:
        """
        Set this prim's manipulation policy.
        """
    def set_material(self, material: typing.Any) -> None:
        """
        Bind a non-owned material to this prim at the scene level.
        """
    def set_mesh_data(self, mesh_data: MeshData) -> None:
        """
        Attach mesh data to this prim.
        """
    def set_mesh_source_path(self, path: str) -> None:
        """
        Set a source path for mesh instancing.
        """
    def set_pickable(self, pickable: bool) -> None:
        """
        Choose whether ray picking can hit this prim.
        """
    def set_point_light(self, light: PointLight) -> None:
        """
        Attach point light data to this Light prim.
        """
    def set_spot_light(self, light: SpotLight) -> None:
        """
        Attach spot light data to this Light prim.
        """
    def set_visible(self, visible: bool) -> None:
        """
        Set local visibility state.
        """
    def set_world_matrix(self, matrix: _halvex._Mat4Like) -> None:
        """
        Set world transform matrix.
        """
    def set_world_rotation(self, rotation: _halvex._QuatLike) -> None:
        """
        Set world quaternion rotation.
        """
    def set_world_rotation_axis_angle(self, axis: _halvex._Vec3Like, angle_radians: typing.SupportsFloat) -> None:
        """
        Set world rotation from an axis and an angle in radians.
        """
    def set_world_translation(self, translation: _halvex._Vec3Like) -> None:
        """
        Set world translation.
        """
    def traverse(self, callback: collections.abc.Callable[[typing.Any], None]) -> None:
        """
        Traverse this prim subtree and call callback for each prim.
        """
class BackendType:
    """
    Scene backend implementation type.
    
    Members:
    
      NATIVE
    
      USD
    """
    NATIVE: typing.ClassVar[BackendType]
    USD: typing.ClassVar[BackendType]
    __members__: typing.ClassVar[dict[str, BackendType]]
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
class MeshData:
    """
    Static mesh payload with vertex attributes and triangle indices.
    """
    @staticmethod
    def from_arrays(vertices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], indices: typing.Annotated[numpy.typing.ArrayLike, numpy.int32]) -> MeshData:
        """
        Create a mesh from CPU vertex [N,3] and triangle index arrays.
        """
    def __init__(self) -> None:
        """
        Create empty mesh data.
        """
    @property
    def indices(self) -> list[int]:
        """
        Triangle index buffer.
        """
    @indices.setter
    def indices(self, arg1: collections.abc.Sequence[typing.SupportsInt]) -> None:
        ...
    @property
    def normals(self) -> list[_halvex.Vec3]:
        """
        Vertex normals.
        """
    @normals.setter
    def normals(self, arg1: collections.abc.Sequence[_halvex._Vec3Like]) -> None:
        ...
    @property
    def positions(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
    @positions.setter
    def positions(self, arg1: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        ...
    @property
    def uvs(self) -> list[_halvex.Vec2]:
        """
        Vertex texture coordinates.
        """
    @uvs.setter
    def uvs(self, arg1: collections.abc.Sequence[_halvex._Vec2Like]) -> None:
        ...
    @property
    def vertices(self) -> list[_halvex.Vec3]:
        """
        Vertex positions.
        """
    @vertices.setter
    def vertices(self, arg1: collections.abc.Sequence[_halvex._Vec3Like]) -> None:
        ...
class SkinnedMeshData:
    """
    Mesh payload with skinning attributes for skeletal animation.
    """
    @typing.overload
    def __init__(self) -> None:
        """
        Create empty skinned mesh data.
        """
    @typing.overload
    def __init__(self, mesh: MeshData, bone_indices: typing.Annotated[numpy.typing.ArrayLike, numpy.int32], bone_weights: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], bone_node_indices: collections.abc.Sequence[typing.SupportsInt], inverse_bind_matrices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Create a complete skinned mesh payload from array data.
        """
    def has_valid_vertex_skinning(self) -> bool:
        """
        Return true when vertex bone data matches the mesh vertex count.
        """
    @property
    def bone_node_indices(self) -> list[int]:
        """
        Skeleton node index for each bound bone.
        """
    @bone_node_indices.setter
    def bone_node_indices(self, arg0: collections.abc.Sequence[typing.SupportsInt]) -> None:
        ...
    @property
    def mesh(self) -> MeshData:
        """
        Base static mesh data.
        """
    @mesh.setter
    def mesh(self, arg1: MeshData) -> None:
        ...
class DebugDraw:
    """
    Helpers for creating debug lines, arrows, and coordinate axes.
    """
    @staticmethod
    def log_component_arrows(app: _halvex.App, material: typing.Any, path: str, starts: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], ends: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], colors: typing.Any = None, radius: typing.SupportsFloat = 0.019999999552965164, segments: typing.SupportsInt = 12) -> typing.Any:
        """
        Create instanced debug arrow geometry and return its RenderComponent.
        """
    @staticmethod
    def log_component_lines(app: _halvex.App, material: typing.Any, path: str, starts: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], ends: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], colors: typing.Any = None, radius: typing.SupportsFloat = 0.004999999888241291, segments: typing.SupportsInt = 8) -> typing.Any:
        """
        Create instanced debug line geometry and return its RenderComponent.
        """
    @staticmethod
    def log_coordinate_axes(app: _halvex.App, material: typing.Any, path: str, origin: _halvex._Vec3Like, orientation: _halvex._QuatLike, length: typing.SupportsFloat = 1.0, radius: typing.SupportsFloat = 0.004999999888241291, segments: typing.SupportsInt = 8) -> int:
        """
        Create instanced XYZ coordinate axes.
        """
    @staticmethod
    @typing.overload
    def log_scene_arrows(scene: SceneBackend, path: str, starts: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], ends: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], colors: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], radius: typing.SupportsFloat = 0.019999999552965164, segments: typing.SupportsInt = 12) -> list:
        """
        Create scene-backed arrow prims from numpy arrays.
        """
    @staticmethod
    @typing.overload
    def log_scene_arrows(scene: SceneBackend, path: str, starts: collections.abc.Sequence[_halvex._Vec3Like], ends: collections.abc.Sequence[_halvex._Vec3Like], colors: collections.abc.Sequence[_halvex._Vec4Like], radius: typing.SupportsFloat = 0.019999999552965164, segments: typing.SupportsInt = 12) -> list:
        """
        Create scene-backed arrow prims.
        """
    @staticmethod
    def log_scene_coordinate_axes(scene: SceneBackend, path: str, origin: _halvex._Vec3Like, orientation: _halvex._QuatLike, length: typing.SupportsFloat = 1.0, radius: typing.SupportsFloat = 0.004999999888241291, segments: typing.SupportsInt = 8) -> list:
        """
        Create scene-backed XYZ coordinate axes.
        """
    @staticmethod
    @typing.overload
    def log_scene_lines(scene: SceneBackend, path: str, starts: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], ends: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], colors: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], radius: typing.SupportsFloat = 0.004999999888241291, segments: typing.SupportsInt = 8) -> list:
        """
        Create scene-backed line prims from numpy arrays.
        """
    @staticmethod
    @typing.overload
    def log_scene_lines(scene: SceneBackend, path: str, starts: collections.abc.Sequence[_halvex._Vec3Like], ends: collections.abc.Sequence[_halvex._Vec3Like], colors: collections.abc.Sequence[_halvex._Vec4Like], radius: typing.SupportsFloat = 0.004999999888241291, segments: typing.SupportsInt = 8) -> list:
        """
        Create scene-backed line prims.
        """
    @staticmethod
    def make_arrow_transform(start: _halvex._Vec3Like, end: _halvex._Vec3Like) -> _halvex.Mat4 | None:
        """
        Return the arrow transform, or None for a zero-length arrow.
        """
    @staticmethod
    def make_line_transform(start: _halvex._Vec3Like, end: _halvex._Vec3Like) -> _halvex.Mat4 | None:
        """
        Return the centered line transform, or None for a zero-length line.
        """
    @staticmethod
    def update_component_arrows(app: _halvex.App, component: RenderComponent, starts: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], ends: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], colors: typing.Any = None) -> None:
        """
        Update component-backed debug arrow geometry.
        """
    @staticmethod
    def update_component_lines(app: _halvex.App, component: RenderComponent, starts: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], ends: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], colors: typing.Any = None) -> None:
        """
        Update component-backed debug line geometry.
        """
class SceneBackend:
    """
    Abstract scene backend interface for native and USD scenes.
    """
    def define_prim(self, path: str, type: PrimType) -> typing.Any:
        """
        Define and return a prim at a scene path.
        """
    def get_backend_type(self) -> BackendType:
        """
        Return the backend implementation type.
        """
    def get_prim_at_path(self, path: str) -> typing.Any:
        """
        Return a prim at a scene path, or None if it does not exist.
        """
    def get_root_prim(self) -> typing.Any:
        """
        Return the scene root prim.
        """
    def list_meshes(self) -> list[str]:
        """
        Return mesh prim paths known by this scene.
        """
    def load_mesh(self, prim_path: str) -> MeshData:
        """
        Load mesh data for a prim path.
        """
    def load_scene(self, path: str) -> bool:
        """
        Load a scene from a file.
        """
    def remove_prim(self, path: str) -> bool:
        """
        Remove a prim subtree. Components registered by an App detach their renderer resources during destruction.
        """
    def save_scene(self, path: str) -> bool:
        """
        Save a scene to a file.
        """
class USDScene(SceneBackend):
    def __init__(self) -> None:
        """
        Create a new USD Scene
        """
    def create_cube(self, path: str, size: typing.SupportsFloat = 1.0) -> None:
        """
        Create Cube at path
        """
    def create_mesh(self, /, arg0: str) -> None:
        """
        Create Mesh at path
        """
    def create_new(self) -> None:
        """
        Create new in-memory USD stage
        """
    def create_sphere(self, path: str, radius: typing.SupportsFloat = 1.0) -> None:
        """
        Create Sphere at path
        """
    def create_xform(self, /, arg0: str) -> None:
        """
        Create Xform (transform/group) at path
        """
    def get_backend_type(self) -> BackendType:
        ...
    def list_meshes(self) -> list[str]:
        """
        Return the meshes the stage draws, in drawing order: the Mesh prims of a traversal that enters instances (instance proxies under their proxy paths, /World/Chair_3/Seat), none below a PointInstancer, and each point instance's meshes under names that no prim path can be, <instancer>[<instance index>]/<prototype name><path below it> (/World/Trees[3]/Oak/Leaves; nested instancers repeat the pattern), which load_mesh takes. The instancers' warnings are printed on stderr once per stage state.
        """
    def load_mesh(self, /, arg0: str) -> MeshData:
        """
        Load a world-space triangle mesh (unshared vertices, with normals, texture coordinates and tangents) from a Mesh prim path, an instance proxy's path included (/World/Chair_3/Seat), or a point-instanced mesh's name as list_meshes gives it (/World/Trees[3]/Oak/Leaves: instance 3's copy of the prototype Oak's mesh Leaves, at that instance's place). A mesh drawn many times is read once and moved to each place. Empty, with a line on stderr, when there is no such mesh or its data cannot make one.
        """
    def load_scene(self, /, arg0: str) -> bool:
        ...
    def print_hierarchy(self) -> None:
        """
        Print scene hierarchy (debug)
        """
    def save_scene(self, /, arg0: str) -> bool:
        ...
def create_backend(type: BackendType) -> SceneBackend:
    """
    Create a scene backend
    """
def has_usd_support() -> bool:
    ...
def load_mesh_from_usd(usd_path: str, prim_path: str) -> MeshData:
    """
    Load mesh from USD file (helper function)
    """
InvalidResourceHandle: int = 4294967295
