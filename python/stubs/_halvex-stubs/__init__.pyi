"""
Halvex Python bindings
"""
from __future__ import annotations
import collections.abc
import numpy
import numpy.typing
import typing
from . import scene
from . import geometry
from . import animation
from . import asset
from . import utils
from . import keys
from . import physics
__all__: list[str] = ['AlphaMode', 'BackendType', 'Mat3', 'Mat4', 'Quat', 'RayPickResult', 'RigidDynamic', 'RigidStatic', 'TextureRole', 'TransformSource', 'UpAxis', 'Vec2', 'Vec3', 'Vec4', 'animation', 'asset', 'geometry', 'keys', 'physics', 'scale', 'scene', 'translate', 'utils']
class Vec2:
    def __add__(self, arg0: Vec2) -> Vec2:
        ...
    def __buffer__(self, flags):
        """
        Return a buffer object that exposes the underlying memory of the object.
        """
    @typing.overload
    def __init__(self, x: typing.SupportsFloat = 0.0, y: typing.SupportsFloat = 0.0) -> None:
        ...
    @typing.overload
    def __init__(self, arg0: typing.Any) -> None:
        ...
    def __mul__(self, arg0: typing.SupportsFloat) -> Vec2:
        ...
    def __neg__(self) -> Vec2:
        ...
    def __release_buffer__(self, buffer):
        """
        Release the buffer object that exposes the underlying memory of the object.
        """
    def __repr__(self) -> str:
        ...
    def __rmul__(self, arg0: typing.SupportsFloat) -> Vec2:
        ...
    def __sub__(self, arg0: Vec2) -> Vec2:
        ...
    def __truediv__(self, arg0: typing.SupportsFloat) -> Vec2:
        ...
    @property
    def x(self) -> float:
        ...
    @x.setter
    def x(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def y(self) -> float:
        ...
    @y.setter
    def y(self, arg1: typing.SupportsFloat) -> None:
        ...
class Vec3:
    def __add__(self, arg0: Vec3) -> Vec3:
        ...
    def __buffer__(self, flags):
        """
        Return a buffer object that exposes the underlying memory of the object.
        """
    @typing.overload
    def __init__(self, x: typing.SupportsFloat = 0.0, y: typing.SupportsFloat = 0.0, z: typing.SupportsFloat = 0.0) -> None:
        ...
    @typing.overload
    def __init__(self, arg0: typing.Any) -> None:
        ...
    def __mul__(self, arg0: typing.SupportsFloat) -> Vec3:
        ...
    def __neg__(self) -> Vec3:
        ...
    def __release_buffer__(self, buffer):
        """
        Release the buffer object that exposes the underlying memory of the object.
        """
    def __repr__(self) -> str:
        ...
    def __rmul__(self, arg0: typing.SupportsFloat) -> Vec3:
        ...
    def __sub__(self, arg0: Vec3) -> Vec3:
        ...
    def __truediv__(self, arg0: typing.SupportsFloat) -> Vec3:
        ...
    @property
    def x(self) -> float:
        ...
    @x.setter
    def x(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def y(self) -> float:
        ...
    @y.setter
    def y(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def z(self) -> float:
        ...
    @z.setter
    def z(self, arg1: typing.SupportsFloat) -> None:
        ...
class Vec4:
    def __add__(self, arg0: Vec4) -> Vec4:
        ...
    def __buffer__(self, flags):
        """
        Return a buffer object that exposes the underlying memory of the object.
        """
    @typing.overload
    def __init__(self, arg0: typing.SupportsFloat, arg1: typing.SupportsFloat, arg2: typing.SupportsFloat, arg3: typing.SupportsFloat) -> None:
        ...
    @typing.overload
    def __init__(self, arg0: typing.Any) -> None:
        ...
    def __mul__(self, arg0: typing.SupportsFloat) -> Vec4:
        ...
    def __neg__(self) -> Vec4:
        ...
    def __release_buffer__(self, buffer):
        """
        Release the buffer object that exposes the underlying memory of the object.
        """
    def __repr__(self) -> str:
        ...
    def __rmul__(self, arg0: typing.SupportsFloat) -> Vec4:
        ...
    def __sub__(self, arg0: Vec4) -> Vec4:
        ...
    def __truediv__(self, arg0: typing.SupportsFloat) -> Vec4:
        ...
    @property
    def w(self) -> float:
        ...
    @w.setter
    def w(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def x(self) -> float:
        ...
    @x.setter
    def x(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def y(self) -> float:
        ...
    @y.setter
    def y(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def z(self) -> float:
        ...
    @z.setter
    def z(self, arg1: typing.SupportsFloat) -> None:
        ...
class Quat:
    @staticmethod
    def from_wxyz(values: typing.Any) -> Quat:
        """
        Create a quaternion from wxyz values.
        """
    @staticmethod
    def from_xyzw(values: typing.Any) -> Quat:
        """
        Create a quaternion from xyzw values.
        """
    def __array__(self, dtype: typing.Any = None, copy: typing.Any = None) -> typing.Any:
        """
        Return a copied wxyz NumPy array.
        """
    @typing.overload
    def __init__(self, w: typing.SupportsFloat, x: typing.SupportsFloat, y: typing.SupportsFloat, z: typing.SupportsFloat) -> None:
        ...
    @typing.overload
    def __init__(self, arg0: typing.Any) -> None:
        ...
    def __mul__(self, vector: Vec3) -> Vec3:
        """
        Rotate a vec3 by this quaternion.
        """
    def __repr__(self) -> str:
        ...
    def to_wxyz(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return a copied wxyz NumPy array.
        """
    def to_xyzw(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return a copied xyzw NumPy array.
        """
    @property
    def w(self) -> float:
        ...
    @w.setter
    def w(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def x(self) -> float:
        ...
    @x.setter
    def x(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def y(self) -> float:
        ...
    @y.setter
    def y(self, arg1: typing.SupportsFloat) -> None:
        ...
    @property
    def z(self) -> float:
        ...
    @z.setter
    def z(self, arg1: typing.SupportsFloat) -> None:
        ...
class Mat3:
    def __buffer__(self, flags):
        """
        Return a buffer object that exposes the underlying memory of the object.
        """
    @typing.overload
    def __init__(self, value: typing.SupportsFloat = 1.0) -> None:
        ...
    @typing.overload
    def __init__(self, arg0: typing.Any) -> None:
        """
        Copy a Mat3, or read nine values in storage order: array row i (or item i of a nested sequence) becomes column i.
        """
    def __release_buffer__(self, buffer):
        """
        Release the buffer object that exposes the underlying memory of the object.
        """
    def __repr__(self) -> str:
        ...
class Mat4:
    def __buffer__(self, flags):
        """
        Return a buffer object that exposes the underlying memory of the object.
        """
    def __getitem__(self, arg0: typing.SupportsInt) -> Vec4:
        ...
    @typing.overload
    def __init__(self, value: typing.SupportsFloat = 1.0) -> None:
        ...
    @typing.overload
    def __init__(self, arg0: typing.Any) -> None:
        """
        Copy a Mat4, or read sixteen values in storage order: array row i (or item i of a nested sequence) becomes column i.
        """
    def __release_buffer__(self, buffer):
        """
        Release the buffer object that exposes the underlying memory of the object.
        """
    def __repr__(self) -> str:
        ...
class BackendType:
    """
    Members:
    
      OPENGL
    
      VULKAN
    
      WEBGPU
    """
    OPENGL: typing.ClassVar[BackendType]
    VULKAN: typing.ClassVar[BackendType]
    WEBGPU: typing.ClassVar[BackendType]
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
class TransformSource:
    """
    Members:
    
      SCENE_GRAPH
    
      EXTERNAL_BUFFER
    """
    EXTERNAL_BUFFER: typing.ClassVar[TransformSource]
    SCENE_GRAPH: typing.ClassVar[TransformSource]
    __members__: typing.ClassVar[dict[str, TransformSource]]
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
class TextureRole:
    """
    Renderer texture binding roles used by material shaders.
    
    Members:
    
      BASE_COLOR
    
      DIFFUSE
    
      NORMAL
    
      METALLIC_ROUGHNESS
    
      AMBIENT_OCCLUSION
    
      EMISSIVE
    
      METALLIC
    
      ROUGHNESS
    
      OCCLUSION_ROUGHNESS_METALLIC
    """
    AMBIENT_OCCLUSION: typing.ClassVar[TextureRole]
    BASE_COLOR: typing.ClassVar[TextureRole]
    DIFFUSE: typing.ClassVar[TextureRole]
    EMISSIVE: typing.ClassVar[TextureRole]
    METALLIC: typing.ClassVar[TextureRole]
    METALLIC_ROUGHNESS: typing.ClassVar[TextureRole]
    NORMAL: typing.ClassVar[TextureRole]
    OCCLUSION_ROUGHNESS_METALLIC: typing.ClassVar[TextureRole]
    ROUGHNESS: typing.ClassVar[TextureRole]
    __members__: typing.ClassVar[dict[str, TextureRole]]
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
class AlphaMode:
    """
    How a renderable handles fragment alpha in scene and depth passes.
    
    Members:
    
      OPAQUE
    
      MASK
    
      BLEND
    """
    BLEND: typing.ClassVar[AlphaMode]
    MASK: typing.ClassVar[AlphaMode]
    OPAQUE: typing.ClassVar[AlphaMode]
    __members__: typing.ClassVar[dict[str, AlphaMode]]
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
class UpAxis:
    """
    Members:
    
      X
    
      Y
    
      Z
    """
    X: typing.ClassVar[UpAxis]
    Y: typing.ClassVar[UpAxis]
    Z: typing.ClassVar[UpAxis]
    __members__: typing.ClassVar[dict[str, UpAxis]]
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
class RayPickResult:
    @property
    def distance(self) -> float:
        ...
    @property
    def handle(self) -> int:
        ...
    @property
    def hit(self) -> bool:
        ...
    @property
    def instance_index(self) -> int:
        ...
    @property
    def position(self) -> Vec3:
        ...
    @property
    def prim(self) -> typing.Any:
        ...
    @property
    def transform_source(self) -> TransformSource:
        ...
class RigidDynamic:
    """
    PhysX dynamic rigid body owned by a PhysicsWorld.
    """
    @typing.overload
    def add_force(self, force: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Apply a world-space force from a numpy array.
        """
    @typing.overload
    def add_force(self, force: collections.abc.Sequence[typing.SupportsFloat]) -> None:
        """
        Apply a world-space force.
        """
    @typing.overload
    def add_force_at_position(self, force: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], position: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Apply a world-space force at a world-space position.
        """
    @typing.overload
    def add_force_at_position(self, force: collections.abc.Sequence[typing.SupportsFloat], position: collections.abc.Sequence[typing.SupportsFloat]) -> None:
        """
        Apply a world-space force at a world-space position.
        """
    def get_convex_collision_meshes(self) -> list[scene.MeshData]:
        """
        Return render meshes reconstructed from cooked convex shapes.
        """
    def get_inverse_mass(self) -> float:
        """
        Return inverse rigid body mass.
        """
    def get_local_com_position(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return the center-of-mass position in the actor frame.
        """
    def get_local_com_rotation(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return the center-of-mass frame rotation as an XYZW quaternion.
        """
    def get_mass(self) -> float:
        """
        Return rigid body mass.
        """
    def get_mass_space_inertia(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return the diagonal inertia tensor in the center-of-mass frame.
        """
    def get_mass_space_inverse_inertia(self) -> numpy.typing.NDArray[numpy.float32]:
        """
        Return inverse diagonal inertia in the center-of-mass frame.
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
    def num_shapes(self) -> int:
        """
        Return the number of collision shapes attached to this body.
        """
    def release(self) -> None:
        """
        Release the underlying PhysX actor.
        """
    def set_kinematic(self, enabled: bool = True) -> None:
        """
        Enable or disable kinematic rigid-body behavior.
        """
    @typing.overload
    def set_root_state(self, pos: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], rot_xyzw: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], linear_velocity: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], angular_velocity: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set root pose and velocities from numpy arrays.
        """
    @typing.overload
    def set_root_state(self, pos: collections.abc.Sequence[typing.SupportsFloat], rot_xyzw: collections.abc.Sequence[typing.SupportsFloat], linear_velocity: collections.abc.Sequence[typing.SupportsFloat] = [0.0, 0.0, 0.0], angular_velocity: collections.abc.Sequence[typing.SupportsFloat] = [0.0, 0.0, 0.0]) -> None:
        """
        Set root pose and velocities from Python sequences.
        """
class RigidStatic:
    """
    PhysX static rigid body owned by a PhysicsWorld.
    """
    def get_convex_collision_meshes(self) -> list[scene.MeshData]:
        """
        Return render meshes reconstructed from cooked convex shapes.
        """
    def get_root_position(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
    def get_root_rotation(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
    def num_shapes(self) -> int:
        """
        Return the number of collision shapes attached to this body.
        """
    def release(self) -> None:
        ...
    def set_root_pose(self, pos: collections.abc.Sequence[typing.SupportsFloat], rot_xyzw: collections.abc.Sequence[typing.SupportsFloat]) -> None:
        ...
def scale(arg0: Mat4, arg1: Vec3) -> Mat4:
    """
    Scale a matrix by a vector
    """
def translate(arg0: Mat4, arg1: Vec3) -> Mat4:
    """
    Translate a matrix by a vector
    """
