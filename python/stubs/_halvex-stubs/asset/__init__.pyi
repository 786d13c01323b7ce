"""
Asset importers and loader result types.
"""
from __future__ import annotations
import _halvex
import _halvex.animation
import _halvex.scene
import numpy
import numpy.typing
import typing
from . import FBXDebug
__all__: list[str] = ['ArticulationDesc', 'BVHImportResult', 'BVHLoader', 'CollisionGeomDesc', 'CollisionGeomDescType', 'FBXDebug', 'ImportDiagnostics', 'InertialDesc', 'JointDesc', 'MJCFImportResult', 'MJCFLoader', 'SiteDesc', 'SiteDescType', 'URDFImportResult', 'URDFLoader', 'VisualGeomDesc', 'height_field_to_mesh', 'load_heightmap_terrain', 'load_obj', 'load_stl']
class ImportDiagnostics:
    """
    Warnings collected while importing an asset.
    """
    @property
    def warnings(self) -> list[str]:
        """
        Human-readable importer warnings.
        """
class MJCFImportResult:
    """
    Parsed MJCF articulation plus diagnostics.
    """
    @property
    def articulation(self) -> ArticulationDesc:
        """
        Imported articulation description.
        """
    @property
    def diagnostics(self) -> ImportDiagnostics:
        """
        Importer diagnostics.
        """
class MJCFLoader:
    """
    Loader for MJCF/XML articulation descriptions.
    """
    @staticmethod
    def load(mjcf_path: str, scale: typing.SupportsFloat = 1.0, order: str = 'DFS', target_coordinate_system: str = 'z_up_x_forward') -> ArticulationDesc:
        """
        Load MJCF and return an articulation description.
        """
    @staticmethod
    def parse(mjcf_path: str, scale: typing.SupportsFloat = 1.0, order: str = 'DFS', target_coordinate_system: str = 'z_up_x_forward') -> MJCFImportResult:
        """
        Parse MJCF and return an articulation description with diagnostics.
        """
class URDFImportResult:
    """
    Parsed URDF articulation plus diagnostics.
    """
    @property
    def articulation(self) -> ArticulationDesc:
        """
        Imported articulation description.
        """
    @property
    def diagnostics(self) -> ImportDiagnostics:
        """
        Importer diagnostics.
        """
class URDFLoader:
    """
    Loader for URDF articulation descriptions.
    """
    @staticmethod
    def load(urdf_path: str, scale: typing.SupportsFloat = 1.0, order: str = 'DFS', target_coordinate_system: str = 'z_up_x_forward') -> ArticulationDesc:
        """
        Load URDF and return an articulation description.
        """
    @staticmethod
    def parse(urdf_path: str, scale: typing.SupportsFloat = 1.0, order: str = 'DFS', target_coordinate_system: str = 'z_up_x_forward') -> URDFImportResult:
        """
        Parse URDF and return an articulation description with diagnostics.
        """
class BVHImportResult:
    """
    Parsed BVH skeleton motion plus diagnostics.
    """
    @property
    def diagnostics(self) -> ImportDiagnostics:
        """
        Importer diagnostics.
        """
    @property
    def frame_count(self) -> int:
        """
        Number of motion frames.
        """
    @property
    def frame_rate(self) -> float:
        """
        Source frame rate in Hz.
        """
    @property
    def frame_time(self) -> float:
        """
        Seconds per source frame.
        """
    @property
    def motion(self) -> _halvex.animation.SkeletonMotion:
        """
        Imported skeleton motion.
        """
class BVHLoader:
    """
    Loader for BVH skeleton and motion files.
    """
    @staticmethod
    def load_motion(bvh_path: str, scale: typing.SupportsFloat = 1.0, has_armature_joint: bool = False) -> _halvex.animation.SkeletonMotion:
        """
        Load skeleton motion from a BVH file.
        """
    @staticmethod
    def load_skeleton(bvh_path: str, scale: typing.SupportsFloat = 1.0, has_armature_joint: bool = False) -> _halvex.animation.SkeletonTree:
        """
        Load only the skeleton hierarchy from a BVH file.
        """
    @staticmethod
    def parse(bvh_path: str, scale: typing.SupportsFloat = 1.0, has_armature_joint: bool = False) -> BVHImportResult:
        """
        Parse BVH and return motion plus diagnostics.
        """
class SiteDescType:
    """
    MJCF site geometry description type.
    
    Members:
    
      SPHERE
    
      CAPSULE
    
      BOX
    """
    BOX: typing.ClassVar[SiteDescType]
    CAPSULE: typing.ClassVar[SiteDescType]
    SPHERE: typing.ClassVar[SiteDescType]
    __members__: typing.ClassVar[dict[str, SiteDescType]]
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
class CollisionGeomDescType:
    """
    Collision geometry description type imported from character assets.
    
    Members:
    
      CAPSULE
    
      CYLINDER
    
      SPHERE
    
      BOX
    
      CONVEX_MESH
    """
    BOX: typing.ClassVar[CollisionGeomDescType]
    CAPSULE: typing.ClassVar[CollisionGeomDescType]
    CONVEX_MESH: typing.ClassVar[CollisionGeomDescType]
    CYLINDER: typing.ClassVar[CollisionGeomDescType]
    SPHERE: typing.ClassVar[CollisionGeomDescType]
    __members__: typing.ClassVar[dict[str, CollisionGeomDescType]]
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
class JointDesc:
    """
    Joint description imported from robot/character assets.
    """
    @property
    def armature(self) -> float:
        """
        Joint-space armature.
        """
    @property
    def axis(self) -> _halvex.Vec3:
        """
        Joint axis.
        """
    @property
    def effort_limit(self) -> float:
        """
        Maximum absolute joint effort.
        """
    @property
    def hi_limit(self) -> float:
        """
        Upper joint limit.
        """
    @property
    def kd(self) -> float:
        """
        Joint damping.
        """
    @property
    def kp(self) -> float:
        """
        Joint stiffness.
        """
    @property
    def lo_limit(self) -> float:
        """
        Lower joint limit.
        """
    @property
    def name(self) -> str:
        """
        Joint name.
        """
    @property
    def velocity_limit(self) -> float:
        """
        Maximum absolute joint velocity.
        """
class SiteDesc:
    """
    Imported MJCF site description attached to a character body.
    """
    @property
    def body_index(self) -> int:
        """
        Index of the body this site belongs to.
        """
    @property
    def has_zaxis(self) -> bool:
        """
        Whether this site has an explicit z-axis.
        """
    @property
    def name(self) -> str:
        """
        Site name.
        """
    @property
    def pos(self) -> _halvex.Vec3:
        """
        Local site position.
        """
    @property
    def quat(self) -> _halvex.Quat:
        """
        Local site orientation.
        """
    @property
    def rgba(self) -> _halvex.Vec4:
        """
        Site display color.
        """
    @property
    def size(self) -> _halvex.Vec3:
        """
        Site size parameters.
        """
    @property
    def type(self) -> SiteDescType:
        """
        Site geometry type.
        """
    @property
    def zaxis(self) -> _halvex.Vec3:
        """
        Explicit site z-axis if present.
        """
class InertialDesc:
    """
    Imported body-local inertial properties.
    """
    @property
    def com(self) -> _halvex.Vec3:
        """
        Body-local center of mass.
        """
    @property
    def diag_inertia(self) -> _halvex.Vec3:
        """
        Diagonal inertia in the inertial frame.
        """
    @property
    def mass(self) -> float:
        """
        Body mass.
        """
    @property
    def quat(self) -> _halvex.Quat:
        """
        Body-local inertial frame orientation.
        """
class VisualGeomDesc:
    """
    Visual mesh description imported from a character asset.
    """
    @property
    def body_index(self) -> int:
        """
        Owning body index.
        """
    @property
    def body_name(self) -> str:
        """
        Owning body name.
        """
    @property
    def mesh_file(self) -> str:
        """
        Mesh file path.
        """
    @property
    def pos(self) -> _halvex.Vec3:
        """
        Local mesh position.
        """
    @property
    def quat(self) -> _halvex.Quat:
        """
        Local mesh orientation.
        """
    @property
    def rgba(self) -> _halvex.Vec4:
        """
        Mesh display color.
        """
    @property
    def scale(self) -> _halvex.Vec3:
        """
        Scale applied to mesh-local vertices before the visual pose.
        """
class CollisionGeomDesc:
    """
    Imported body-local collision geometry description.
    """
    @property
    def condim(self) -> int:
        """
        Imported contact dimensionality.
        """
    @property
    def friction(self) -> float:
        """
        Imported MuJoCo sliding friction value.
        """
    @property
    def from_pos(self) -> _halvex.Vec3:
        """
        Collision endpoint start position.
        """
    @property
    def has_from_to(self) -> bool:
        """
        Whether capsule-style from/to endpoints are present.
        """
    @property
    def is_fallback(self) -> bool:
        """
        Whether Halvex synthesized this fallback shape.
        """
    @property
    def margin(self) -> float:
        """
        Imported collision margin.
        """
    @property
    def mesh_data(self) -> _halvex.scene.MeshData:
        """
        Imported mesh payload used for convex cooking.
        """
    @property
    def mesh_file(self) -> str:
        """
        Source mesh file for convex mesh collision geoms.
        """
    @property
    def name(self) -> str:
        """
        Imported MJCF geom name, if present.
        """
    @property
    def pos(self) -> _halvex.Vec3:
        """
        Local collision position.
        """
    @property
    def quat(self) -> _halvex.Quat:
        """
        Local collision orientation.
        """
    @property
    def size(self) -> list[float]:
        """
        Collision size parameters.
        """
    @property
    def to_pos(self) -> _halvex.Vec3:
        """
        Collision endpoint end position.
        """
    @property
    def type(self) -> CollisionGeomDescType:
        """
        Collision geometry type.
        """
class ArticulationDesc:
    """
    Imported articulation description with skeleton, visual, collision, joint, and site payloads.
    """
    @property
    def asset_dir(self) -> str:
        """
        Directory used to resolve mesh files.
        """
    @property
    def collision_geoms(self) -> dict:
        """
        Collision geometry descriptions keyed by body index.
        """
    @property
    def inertials(self) -> dict:
        """
        Inertial descriptions keyed by body index.
        """
    @property
    def joints(self) -> dict:
        """
        JointDesc metadata keyed by body index.
        """
    @property
    def sites(self) -> dict:
        """
        Imported site markers.
        """
    @property
    def skeleton_tree(self) -> _halvex.animation.SkeletonTree:
        """
        Imported skeleton hierarchy.
        """
    @property
    def traversal_order(self) -> str:
        """
        Body traversal order used by the imported model.
        """
    @property
    def visual_geoms(self) -> list:
        """
        Visual mesh descriptions.
        """
def height_field_to_mesh(heights: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], up_axis: _halvex.UpAxis = ..., horizontal_scale: typing.SupportsFloat = 1.0, center: bool = True) -> _halvex.scene.MeshData:
    """
    Convert a 2D float height field array [rows, cols] into scene.MeshData.
    """
def load_heightmap_terrain(path: str, up_axis: _halvex.UpAxis = ..., horizontal_scale: typing.SupportsFloat = 1.0, height_scale: typing.SupportsFloat = 64.0, height_offset: typing.SupportsFloat = -16.0, sample_stride: typing.SupportsInt = 1) -> _halvex.scene.MeshData:
    """
    Load a grayscale/RGB heightmap image and build a terrain MeshData.
    """
def load_obj(path: str) -> _halvex.scene.MeshData:
    """
    Load an OBJ file and return scene.MeshData. MTL is parsed internally; use load_obj_with_materials() when material metadata is needed.
    """
def load_stl(path: str) -> _halvex.scene.MeshData:
    """
    Load an STL file and return scene.MeshData.
    """
