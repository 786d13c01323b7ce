"""
Asset importers and loader result types.
"""
from __future__ import annotations
import _halvex
import _halvex.animation
import _halvex.physics
import _halvex.scene
import numpy
import numpy.typing
import typing
from . import FBXDebug
__all__: list[str] = ['ArticulationDesc', 'BVHImportResult', 'BVHLoader', 'CollisionGeomDesc', 'CollisionGeomDescType', 'FBXAnimationClipInfo', 'FBXCharacterData', 'FBXDebug', 'FBXImportResult', 'FBXLoader', 'FBXMaterialInfo', 'FBXMeshInfo', 'FBXMeshMetadata', 'FBXSkinClusterInfo', 'FBXSkinnedMeshInfo', 'ImportDiagnostics', 'InertialDesc', 'JointDesc', 'MJCFImportResult', 'MJCFLoader', 'ObjMaterialInfo', 'ObjMeshInfo', 'ObjMeshSubsetInfo', 'SiteDesc', 'SiteDescType', 'URDFImportResult', 'URDFLoader', 'USDArticulationImportResult', 'USDImportResult', 'USDLoader', 'USDMeshInfo', 'VisualGeomDesc', 'height_field_to_mesh', 'load_heightmap_terrain', 'load_obj', 'load_obj_with_materials', 'load_stl']
class ObjMaterialInfo:
    """
    Material metadata imported from an OBJ/MTL pair.
    """
    @property
    def alpha_texture_path(self) -> str:
        ...
    @property
    def ambient_color(self) -> list[float]:
        ...
    @property
    def diffuse_color(self) -> list[float]:
        ...
    @property
    def diffuse_texture_path(self) -> str:
        ...
    @property
    def has_alpha_texture(self) -> bool:
        ...
    @property
    def has_diffuse_texture(self) -> bool:
        ...
    @property
    def has_normal_texture(self) -> bool:
        ...
    @property
    def has_specular_texture(self) -> bool:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def normal_texture_path(self) -> str:
        ...
    @property
    def shininess(self) -> float:
        ...
    @property
    def specular_color(self) -> list[float]:
        ...
    @property
    def specular_texture_path(self) -> str:
        ...
class ObjMeshSubsetInfo:
    """
    OBJ submesh containing faces that share one material.
    """
    @property
    def material_index(self) -> int:
        ...
    @property
    def mesh_data(self) -> _halvex.scene.MeshData:
        """
        Static mesh payload for this material subset.
        """
    @property
    def name(self) -> str:
        ...
class ObjMeshInfo:
    """
    OBJ mesh payload plus material metadata imported from MTL.
    """
    @property
    def material_count(self) -> int:
        ...
    @property
    def materials(self) -> list:
        ...
    @property
    def mesh_data(self) -> _halvex.scene.MeshData:
        """
        Static mesh payload.
        """
    @property
    def primary_material_index(self) -> int:
        ...
    @property
    def subset_count(self) -> int:
        ...
    @property
    def subsets(self) -> list:
        ...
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
class FBXAnimationClipInfo:
    """
    Animation clip metadata discovered in an FBX file.
    """
    @property
    def end_time(self) -> float:
        """
        Clip end time in seconds.
        """
    @property
    def frame_rate(self) -> float:
        """
        Clip source frame rate in Hz.
        """
    @property
    def name(self) -> str:
        """
        Clip name.
        """
    @property
    def start_time(self) -> float:
        """
        Clip start time in seconds.
        """
class FBXMaterialInfo:
    """
    Material metadata imported from an FBX file.
    """
    @property
    def diffuse_color(self) -> tuple:
        """
        Diffuse color as RGBA.
        """
    @property
    def diffuse_texture_path(self) -> str:
        """
        Resolved diffuse texture path.
        """
    @property
    def has_diffuse_texture(self) -> bool:
        """
        Whether a diffuse texture is referenced.
        """
    @property
    def has_embedded_diffuse_texture(self) -> bool:
        """
        Whether the diffuse texture was embedded in the FBX.
        """
    @property
    def has_embedded_normal_texture(self) -> bool:
        """
        Whether the normal texture was embedded in the FBX.
        """
    @property
    def has_normal_texture(self) -> bool:
        """
        Whether a normal texture is referenced.
        """
    @property
    def name(self) -> str:
        """
        Material name.
        """
    @property
    def normal_texture_path(self) -> str:
        """
        Resolved normal texture path.
        """
class FBXMeshMetadata:
    """
    Summary metadata for a mesh imported from FBX.
    """
    @property
    def has_normals(self) -> bool:
        """
        Whether normals are present.
        """
    @property
    def has_skin(self) -> bool:
        """
        Whether skinning data is present.
        """
    @property
    def has_uvs(self) -> bool:
        """
        Whether UV coordinates are present.
        """
    @property
    def index_count(self) -> int:
        """
        Number of indices.
        """
    @property
    def material_count(self) -> int:
        """
        Number of assigned materials.
        """
    @property
    def materials(self) -> list:
        """
        Material metadata assigned to this mesh.
        """
    @property
    def name(self) -> str:
        """
        Mesh name.
        """
    @property
    def primary_material_index(self) -> int:
        """
        Primary material index.
        """
    @property
    def skin_cluster_names(self) -> list[str]:
        """
        Names of skin clusters affecting this mesh.
        """
    @property
    def vertex_count(self) -> int:
        """
        Number of vertices.
        """
class FBXMeshInfo:
    """
    Static mesh payload imported from an FBX file.
    """
    @property
    def has_normals(self) -> bool:
        ...
    @property
    def has_skin(self) -> bool:
        ...
    @property
    def has_uvs(self) -> bool:
        ...
    @property
    def index_count(self) -> int:
        ...
    @property
    def material_count(self) -> int:
        ...
    @property
    def materials(self) -> list[FBXMaterialInfo]:
        ...
    @property
    def mesh_data(self) -> _halvex.scene.MeshData:
        ...
    @property
    def metadata(self) -> FBXMeshMetadata:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def primary_material_index(self) -> int:
        ...
    @property
    def skin_cluster_names(self) -> list[str]:
        ...
    @property
    def vertex_count(self) -> int:
        ...
class FBXSkinClusterInfo:
    @property
    def cluster_name(self) -> str:
        ...
    @property
    def index_count(self) -> int:
        ...
    @property
    def link_name(self) -> str:
        ...
    @property
    def max_index(self) -> int:
        ...
    @property
    def max_weight(self) -> float:
        ...
    @property
    def mesh_name(self) -> str:
        ...
    @property
    def min_index(self) -> int:
        ...
    @property
    def min_weight(self) -> float:
        ...
    @property
    def transform_link_translation(self) -> list[float]:
        ...
    @property
    def transform_translation(self) -> list[float]:
        ...
    @property
    def weight_count(self) -> int:
        ...
    @property
    def weight_sum(self) -> float:
        ...
class FBXSkinnedMeshInfo:
    """
    Skinned mesh payload imported from an FBX file.
    """
    @property
    def bind_bone_matrices(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
    @property
    def bind_mesh_matrices(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
    @property
    def bone_indices(self) -> numpy.typing.NDArray[numpy.int32]:
        ...
    @property
    def bone_names(self) -> list[str]:
        ...
    @property
    def bone_node_indices(self) -> list[int]:
        ...
    @property
    def bone_weights(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
    @property
    def has_normals(self) -> bool:
        ...
    @property
    def has_skin(self) -> bool:
        ...
    @property
    def has_uvs(self) -> bool:
        ...
    @property
    def index_count(self) -> int:
        ...
    @property
    def inverse_bind_matrices(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
    @property
    def material_count(self) -> int:
        ...
    @property
    def materials(self) -> list[FBXMaterialInfo]:
        ...
    @property
    def mesh_data(self) -> _halvex.scene.MeshData:
        ...
    @property
    def metadata(self) -> FBXMeshMetadata:
        ...
    @property
    def mismatched_cluster_count(self) -> int:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def normals(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
    @property
    def overweight_vertex_count(self) -> int:
        ...
    @property
    def primary_material_index(self) -> int:
        ...
    @property
    def skin_cluster_names(self) -> list[str]:
        ...
    @property
    def skinned_mesh_data(self) -> _halvex.scene.SkinnedMeshData:
        ...
    @property
    def unweighted_vertex_count(self) -> int:
        ...
    @property
    def vertex_count(self) -> int:
        ...
    @property
    def vertices(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
class FBXCharacterData:
    """
    FBX character import result with motion and skinned meshes.
    """
    @property
    def motion(self) -> _halvex.animation.SkeletonMotion:
        """
        Imported skeleton motion.
        """
    @property
    def skinned_meshes(self) -> list:
        """
        Imported skinned meshes.
        """
class FBXImportResult:
    """
    Parsed FBX character, clips, and diagnostics.
    """
    @property
    def character(self) -> FBXCharacterData:
        """
        Imported FBX character data.
        """
    @property
    def clips(self) -> list:
        """
        Animation clips discovered in the FBX.
        """
    @property
    def diagnostics(self) -> ImportDiagnostics:
        """
        Importer diagnostics.
        """
    @property
    def motion(self) -> _halvex.animation.SkeletonMotion:
        """
        Imported skeleton motion.
        """
    @property
    def skinned_meshes(self) -> list:
        """
        Imported skinned meshes.
        """
class FBXLoader:
    """
    Loader for FBX skeletons, motions, and meshes.
    """
    @staticmethod
    def load_animation_clip_infos(fbx_path: str) -> list[FBXAnimationClipInfo]:
        """
        List animation clips available in an FBX file.
        """
    @staticmethod
    def load_character(fbx_path: str, clip_index: typing.SupportsInt = -1, fps: typing.SupportsFloat = -1.0, scale: typing.SupportsFloat = 0.009999999776482582) -> FBXCharacterData:
        """
        Load FBX character data without diagnostics.
        """
    @staticmethod
    def load_character_with_bind(motion_fbx_path: str, bind_fbx_path: str, clip_index: typing.SupportsInt = -1, fps: typing.SupportsFloat = -1.0, scale: typing.SupportsFloat = 0.009999999776482582) -> FBXCharacterData:
        """
        Load FBX character data using a separate bind-pose file.
        """
    @staticmethod
    def load_meshes(fbx_path: str, scale: typing.SupportsFloat = 0.009999999776482582) -> list:
        """
        Load static meshes from an FBX file.
        """
    @staticmethod
    def load_motion(fbx_path: str, clip_index: typing.SupportsInt = -1, fps: typing.SupportsFloat = -1.0, scale: typing.SupportsFloat = 0.009999999776482582) -> _halvex.animation.SkeletonMotion:
        """
        Load skeleton motion from an FBX file.
        """
    @staticmethod
    def load_skeleton(fbx_path: str, scale: typing.SupportsFloat = 0.009999999776482582) -> _halvex.animation.SkeletonTree:
        """
        Load only the skeleton hierarchy from an FBX file.
        """
    @staticmethod
    def load_skinned_meshes(fbx_path: str, scale: typing.SupportsFloat = 0.009999999776482582) -> list:
        """
        Load skinned meshes from an FBX file.
        """
    @staticmethod
    def parse(fbx_path: str, clip_index: typing.SupportsInt = -1, fps: typing.SupportsFloat = -1.0, scale: typing.SupportsFloat = 0.009999999776482582) -> FBXImportResult:
        """
        Parse an FBX file and return character data plus diagnostics.
        """
    @staticmethod
    def parse_with_bind(motion_fbx_path: str, bind_fbx_path: str, clip_index: typing.SupportsInt = -1, fps: typing.SupportsFloat = -1.0, scale: typing.SupportsFloat = 0.009999999776482582) -> FBXImportResult:
        """
        Parse FBX motion with a separate bind-pose FBX file.
        """
class USDMeshInfo:
    """
    Mesh payload imported from a USD scene.
    """
    @property
    def diffuse_texture_path(self) -> str:
        """
        Diffuse texture file, anchored to the USD layer that names it: as resolved, or where it was looked for when missing (warned about); tile 1001 of a UDIM set of that tile alone.
        """
    @property
    def index_count(self) -> int:
        ...
    @property
    def material_path(self) -> str:
        """
        USD material path if found.
        """
    @property
    def mesh_data(self) -> _halvex.scene.MeshData:
        ...
    @property
    def name(self) -> str:
        """
        Mesh name.
        """
    @property
    def normal_texture_path(self) -> str:
        """
        Normal texture file, anchored to the USD layer that names it: as resolved, or where it was looked for when missing (warned about); tile 1001 of a UDIM set of that tile alone.
        """
    @property
    def prim_path(self) -> str:
        """
        USD prim path.
        """
    @property
    def vertex_count(self) -> int:
        ...
class USDImportResult:
    """
    Parsed USD meshes plus diagnostics.
    """
    @property
    def diagnostics(self) -> ImportDiagnostics:
        """
        Importer diagnostics.
        """
    @property
    def meshes(self) -> list:
        """
        Meshes imported from the USD scene.
        """
class USDArticulationImportResult:
    @property
    def articulation(self) -> ArticulationDesc:
        ...
    @property
    def diagnostics(self) -> ImportDiagnostics:
        ...
class USDLoader:
    """
    Loader for USD scenes and articulations.
    """
    @staticmethod
    def load_articulation(usd_path: str, prim_path: str = '', order: str = 'DFS') -> ArticulationDesc:
        """
        As parse_articulation, printing the warnings and returning the description.
        """
    @staticmethod
    def load_meshes(usd_path: str, scale: typing.SupportsFloat = 1.0) -> list:
        """
        Load mesh payloads from a USD file.
        """
    @staticmethod
    def parse(usd_path: str, scale: typing.SupportsFloat = 1.0) -> USDImportResult:
        """
        Parse USD and return meshes plus diagnostics.
        """
    @staticmethod
    def parse_articulation(usd_path: str, prim_path: str = '', order: str = 'DFS') -> USDArticulationImportResult:
        """
        Import one free-base UsdPhysics articulation (rooted at prim_path, the default prim when empty) from a Z-up stage in metres and kilograms; limits come in radians, angular gains per radian. Raises RuntimeError for other stages, for a joint to the world (a fixed base) and for numbers the engine's floats cannot hold, naming the prim, attribute and value.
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
    def limited(self) -> bool:
        """
        Whether the joint's motion is limited; an unlimited joint (an MJCF hinge or slide without a range) has lo_limit -3.4028235e38 and hi_limit 3.4028235e38, the largest float.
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
    def concave(self) -> bool:
        """
        Whether the source marks this mesh concave (URDF concave="yes"): a body that does not move collides with its triangles, a moving one with its convex hull.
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
    def physics_material(self) -> _halvex.physics.PhysicsMaterialDesc:
        """
        Physics material factors (static and dynamic friction, restitution) derived from this geom.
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
    def collision_geoms(self) -> dict[int, list[CollisionGeomDesc]]:
        """
        Collision geometry descriptions keyed by body index.
        """
    @property
    def inertials(self) -> dict[int, InertialDesc]:
        """
        Inertial descriptions keyed by body index.
        """
    @property
    def joints(self) -> dict[int, list[JointDesc]]:
        """
        JointDesc metadata keyed by body index.
        """
    @property
    def sites(self) -> dict[str, SiteDesc]:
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
def load_obj_with_materials(path: str) -> ObjMeshInfo:
    """
    Load an OBJ file and return mesh data plus MTL material metadata.
    """
def load_stl(path: str) -> _halvex.scene.MeshData:
    """
    Load an STL file and return scene.MeshData.
    """
