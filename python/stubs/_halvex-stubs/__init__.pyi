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
from . import imgui
from . import utils
from . import keys
from . import physics
__all__: list[str] = ['AlphaMode', 'App', 'BackendType', 'ExternalBufferDesc', 'ExternalBufferFormat', 'ExternalSyncPolicy', 'FixedStepClock', 'GizmoOperation', 'GizmoSpace', 'GpuArrayView', 'InteractionMode', 'Mat3', 'Mat4', 'Quat', 'RayPickResult', 'RigidDynamic', 'RigidStatic', 'SimDType', 'SimLifetimePolicy', 'SimMemoryType', 'SimModel', 'SimState', 'SimVisualBatch', 'SkinVisual', 'TextureRole', 'TransformSource', 'UILayoutMode', 'UpAxis', 'Vec2', 'Vec3', 'Vec4', 'animation', 'articulation_link_state_to_mapped_mat4_cuda', 'articulation_link_state_to_mat4_cuda', 'asset', 'geometry', 'imgui', 'indexed_rigid_state_to_mat4_cuda', 'keys', 'physics', 'scale', 'scene', 'translate', 'utils']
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
class SimMemoryType:
    """
    Members:
    
      CPU_HOST
    
      CPU_PINNED
    
      CUDA_DEVICE
    
      OPENGL_BUFFER
    
      VULKAN_BUFFER
    
      WEBGPU_BUFFER
    
      EXTERNAL
    """
    CPU_HOST: typing.ClassVar[SimMemoryType]
    CPU_PINNED: typing.ClassVar[SimMemoryType]
    CUDA_DEVICE: typing.ClassVar[SimMemoryType]
    EXTERNAL: typing.ClassVar[SimMemoryType]
    OPENGL_BUFFER: typing.ClassVar[SimMemoryType]
    VULKAN_BUFFER: typing.ClassVar[SimMemoryType]
    WEBGPU_BUFFER: typing.ClassVar[SimMemoryType]
    __members__: typing.ClassVar[dict[str, SimMemoryType]]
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
class SimDType:
    """
    Members:
    
      FLOAT32
    
      FLOAT64
    
      INT32
    
      UINT32
    
      INT64
    
      UINT64
    
      UINT8
    
      BOOL
    
      UNKNOWN
    """
    BOOL: typing.ClassVar[SimDType]
    FLOAT32: typing.ClassVar[SimDType]
    FLOAT64: typing.ClassVar[SimDType]
    INT32: typing.ClassVar[SimDType]
    INT64: typing.ClassVar[SimDType]
    UINT32: typing.ClassVar[SimDType]
    UINT64: typing.ClassVar[SimDType]
    UINT8: typing.ClassVar[SimDType]
    UNKNOWN: typing.ClassVar[SimDType]
    __members__: typing.ClassVar[dict[str, SimDType]]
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
class SimLifetimePolicy:
    """
    Members:
    
      BORROWED
    
      SHARED_OWNER
    
      EXTERNAL_OWNER
    """
    BORROWED: typing.ClassVar[SimLifetimePolicy]
    EXTERNAL_OWNER: typing.ClassVar[SimLifetimePolicy]
    SHARED_OWNER: typing.ClassVar[SimLifetimePolicy]
    __members__: typing.ClassVar[dict[str, SimLifetimePolicy]]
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
class GpuArrayView:
    """
    Metadata view for CPU/GPU simulation buffers. The producer owns memory lifetime and synchronization.
    """
    class _HostBlock:
        def __buffer__(self, flags):
            """
            Return a buffer object that exposes the underlying memory of the object.
            """
        def __release_buffer__(self, buffer):
            """
            Release the buffer object that exposes the underlying memory of the object.
            """
    dtype: SimDType
    lifetime: SimLifetimePolicy
    memory_type: SimMemoryType
    name: str
    def __init__(self) -> None:
        ...
    def set_owner(self, owner: typing.Any) -> None:
        """
        Keep a Python buffer owner alive with this metadata view.
        """
    def torch(self) -> typing.Any:
        """
        Return a zero-copy Torch CUDA tensor view of this buffer.
        """
    @property
    def __array_interface__(self) -> dict:
        ...
    @property
    def __cuda_array_interface__(self) -> dict:
        ...
    @property
    def byte_size(self) -> int:
        ...
    @property
    def device_id(self) -> int:
        ...
    @device_id.setter
    def device_id(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def empty(self) -> bool:
        ...
    @property
    def has_owner(self) -> bool:
        ...
    @property
    def is_cpu(self) -> bool:
        ...
    @property
    def is_cuda(self) -> bool:
        ...
    @property
    def numel(self) -> int:
        ...
    @property
    def ptr(self) -> int:
        """
        Raw memory pointer encoded as an integer.
        """
    @ptr.setter
    def ptr(self, arg1: typing.SupportsInt) -> None:
        ...
    @property
    def ready_event_handle(self) -> int:
        ...
    @ready_event_handle.setter
    def ready_event_handle(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def shape(self) -> list[int]:
        ...
    @shape.setter
    def shape(self, arg0: collections.abc.Sequence[typing.SupportsInt]) -> None:
        ...
    @property
    def stream_handle(self) -> int:
        ...
    @stream_handle.setter
    def stream_handle(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def strides(self) -> list[int]:
        ...
    @strides.setter
    def strides(self, arg0: collections.abc.Sequence[typing.SupportsInt]) -> None:
        ...
    @property
    def version(self) -> int:
        ...
    @version.setter
    def version(self, arg0: typing.SupportsInt) -> None:
        ...
class SimModel:
    """
    Low-level simulation topology for engine-owned renderer batch paths. This interface uses internal renderable handles.
    """
    def __init__(self) -> None:
        ...
    def add_object_boundary(self, body_start: typing.SupportsInt, body_count: typing.SupportsInt, name: str = '') -> int:
        ...
    def add_shape(self, body_id: typing.SupportsInt, renderable_handle: typing.SupportsInt, local_pos: collections.abc.Sequence = (0.0, 0.0, 0.0), local_rot: collections.abc.Sequence = (0.0, 0.0, 0.0, 1.0), name: str = '') -> int:
        """
        Add one shape-to-renderable mapping for native visual batches. Regular scene objects should be authored through app.scene instead.
        """
    def is_valid(self) -> bool:
        ...
    def set_body_renderables(self, renderable_handles: collections.abc.Sequence[typing.SupportsInt]) -> None:
        """
        Compatibility helper for one shape per body. Expects internal renderable handles from low-level renderer paths.
        """
    @property
    def body_count(self) -> int:
        ...
    @property
    def body_names(self) -> list[str]:
        ...
    @body_names.setter
    def body_names(self, arg0: collections.abc.Sequence[str]) -> None:
        ...
    @property
    def object_names(self) -> list[str]:
        ...
    @object_names.setter
    def object_names(self, arg0: collections.abc.Sequence[str]) -> None:
        ...
    @property
    def shape_count(self) -> int:
        ...
    @property
    def shape_names(self) -> list[str]:
        ...
    @shape_names.setter
    def shape_names(self, arg0: collections.abc.Sequence[str]) -> None:
        ...
class SimState:
    """
    Low-level simulation state used by renderer batch paths.
    """
    def __init__(self) -> None:
        ...
    def body_index(self, arg0: typing.SupportsInt, arg1: typing.SupportsInt) -> int:
        ...
    def body_matrix(self, arg0: typing.SupportsInt, arg1: typing.SupportsInt) -> tuple:
        ...
    def get_body_pos(self, arg0: typing.SupportsInt, arg1: typing.SupportsInt) -> tuple:
        ...
    def get_body_rot(self, arg0: typing.SupportsInt, arg1: typing.SupportsInt) -> tuple:
        ...
    def resize(self, arg0: typing.SupportsInt, arg1: typing.SupportsInt) -> None:
        ...
    def set_body_transform(self, env_id: typing.SupportsInt, body_id: typing.SupportsInt, pos: collections.abc.Sequence, rot: collections.abc.Sequence) -> None:
        ...
    @property
    def num_bodies(self) -> int:
        ...
    @property
    def num_envs(self) -> int:
        ...
class SimVisualBatch:
    """
    Low-level SimState-to-renderable transform batch. This is the native backend for ExternalBuffer visual sync, not the high-level viewer wrapper.
    """
    def __init__(self) -> None:
        ...
    def clear(self) -> None:
        ...
    def external_transform_desc(self, shape_id: typing.SupportsInt, version: typing.SupportsInt, name: str = 'sim_visual_batch_transforms') -> ExternalBufferDesc:
        ...
    def prepare_from_state(self, arg0: SimState) -> None:
        ...
    def renderable(self, shape_id: typing.SupportsInt) -> int:
        """
        Return the internal renderable handle for a native batch shape.
        """
    def set_model(self, arg0: SimModel) -> None:
        ...
    def transforms(self, arg0: typing.SupportsInt) -> list:
        ...
    @property
    def renderable_count(self) -> int:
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
class ExternalBufferFormat:
    """
    Members:
    
      MAT4
    
      POSITION_ROTATION
    
      POSITION_ROTATION_SCALE
    
      CUSTOM
    """
    CUSTOM: typing.ClassVar[ExternalBufferFormat]
    MAT4: typing.ClassVar[ExternalBufferFormat]
    POSITION_ROTATION: typing.ClassVar[ExternalBufferFormat]
    POSITION_ROTATION_SCALE: typing.ClassVar[ExternalBufferFormat]
    __members__: typing.ClassVar[dict[str, ExternalBufferFormat]]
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
class ExternalSyncPolicy:
    """
    Members:
    
      NONE
    
      VERSIONED
    
      FENCE
    
      EVENT
    """
    EVENT: typing.ClassVar[ExternalSyncPolicy]
    FENCE: typing.ClassVar[ExternalSyncPolicy]
    NONE: typing.ClassVar[ExternalSyncPolicy]
    VERSIONED: typing.ClassVar[ExternalSyncPolicy]
    __members__: typing.ClassVar[dict[str, ExternalSyncPolicy]]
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
class ExternalBufferDesc:
    """
    Descriptor for renderer buffers whose storage is owned externally.
    """
    def __init__(self, *, view: GpuArrayView = ..., format: ExternalBufferFormat = ..., count: typing.SupportsInt = 0, stride_bytes: typing.SupportsInt = 0, sync_policy: ExternalSyncPolicy = ...) -> None:
        """
        Create an external buffer descriptor from keyword arguments.
        """
    def __repr__(self) -> str:
        ...
    @property
    def count(self) -> int:
        """
        Element count; zero derives it from the view shape.
        """
    @count.setter
    def count(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def format(self) -> ExternalBufferFormat:
        """
        Element layout used to decode the external buffer.
        """
    @format.setter
    def format(self, arg0: ExternalBufferFormat) -> None:
        ...
    @property
    def stride_bytes(self) -> int:
        """
        Element stride in bytes; zero derives it from the view.
        """
    @stride_bytes.setter
    def stride_bytes(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def sync_policy(self) -> ExternalSyncPolicy:
        """
        Synchronization policy for external producer updates.
        """
    @sync_policy.setter
    def sync_policy(self, arg0: ExternalSyncPolicy) -> None:
        ...
    @property
    def view(self) -> GpuArrayView:
        """
        External array metadata and ownership view.
        """
    @view.setter
    def view(self, arg0: GpuArrayView) -> None:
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
class InteractionMode:
    """
    Members:
    
      INSPECT
    
      EDIT
    
      FORCE
    """
    EDIT: typing.ClassVar[InteractionMode]
    FORCE: typing.ClassVar[InteractionMode]
    INSPECT: typing.ClassVar[InteractionMode]
    __members__: typing.ClassVar[dict[str, InteractionMode]]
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
class UILayoutMode:
    """
    Members:
    
      VIEWER
    
      EDITOR
    
      OVERLAY
    """
    EDITOR: typing.ClassVar[UILayoutMode]
    OVERLAY: typing.ClassVar[UILayoutMode]
    VIEWER: typing.ClassVar[UILayoutMode]
    __members__: typing.ClassVar[dict[str, UILayoutMode]]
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
class GizmoOperation:
    """
    Members:
    
      TRANSLATE
    
      ROTATE
    
      SCALE
    
      TRANSLATE_ROTATE
    
      UNIVERSAL
    """
    ROTATE: typing.ClassVar[GizmoOperation]
    SCALE: typing.ClassVar[GizmoOperation]
    TRANSLATE: typing.ClassVar[GizmoOperation]
    TRANSLATE_ROTATE: typing.ClassVar[GizmoOperation]
    UNIVERSAL: typing.ClassVar[GizmoOperation]
    __members__: typing.ClassVar[dict[str, GizmoOperation]]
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
class GizmoSpace:
    """
    Members:
    
      LOCAL
    
      WORLD
    """
    LOCAL: typing.ClassVar[GizmoSpace]
    WORLD: typing.ClassVar[GizmoSpace]
    __members__: typing.ClassVar[dict[str, GizmoSpace]]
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
class FixedStepClock:
    """
    Wall-clock accumulator that schedules bounded fixed updates.
    """
    def __init__(self) -> None:
        ...
    def advance(self, wall_delta_seconds: typing.SupportsFloat) -> int:
        ...
    def get_accumulator(self) -> float:
        ...
    def get_dropped_wall_time(self) -> float:
        ...
    def get_max_catch_up_steps(self) -> int:
        ...
    def get_max_frame_delta(self) -> float:
        ...
    def get_step_hz(self) -> float:
        ...
    def get_step_interval(self) -> float:
        ...
    def is_paused(self) -> bool:
        ...
    def request_single_step(self) -> None:
        ...
    def reset(self) -> None:
        ...
    def set_max_catch_up_steps(self, count: typing.SupportsInt) -> None:
        ...
    def set_max_frame_delta(self, seconds: typing.SupportsFloat) -> None:
        ...
    def set_paused(self, paused: bool) -> None:
        ...
    def set_step_hz(self, step_hz: typing.SupportsFloat) -> None:
        ...
class App:
    """
    Native application shell with a window, scene, renderer, and input.
    """
    def __init__(self) -> None:
        """
        Create an uninitialized application.
        """
    def _get_gamepad_state(self, index: typing.SupportsInt = 0) -> dict:
        """
        Poll one GLFW-mapped gamepad and return its current state.
        """
    def _is_gamepad_connected(self, index: typing.SupportsInt = 0) -> bool:
        """
        Return whether a GLFW-mapped gamepad is connected.
        """
    def _list_joysticks(self) -> list:
        """
        List raw GLFW joysticks and whether each has a gamepad mapping.
        """
    def active_scene_camera_path(self) -> str:
        """
        Return the active scene Camera Prim path, or an empty string.
        """
    def check_error(self) -> None:
        """
        Check and report backend graphics errors.
        """
    def clear_active_scene_camera(self) -> None:
        """
        Return viewport rendering to the editor navigation camera.
        """
    def clear_debug_lines(self, path: str) -> None:
        """
        Clear debug lines stored at a debug path.
        """
    def clear_debug_points(self, path: str) -> None:
        """
        Clear debug points stored at a debug path.
        """
    def clear_screen_text(self) -> None:
        """
        Remove every screen-text entry.
        """
    def clear_selection(self) -> None:
        """
        Clear the current scene selection.
        """
    def clear_world_text(self) -> None:
        """
        Remove every world-text entry.
        """
    def consume_video_recording_toggle_requested(self) -> bool:
        ...
    def fixed_update(self, fixed_dt: typing.SupportsFloat) -> None:
        """
        User override called zero or more times at a fixed timestep.
        """
    def get_camera_move_speed(self) -> float:
        """
        Return interactive camera movement speed.
        """
    def get_delta_time(self) -> float:
        """
        Return elapsed seconds between recent frames.
        """
    def get_dropped_wall_time(self) -> float:
        ...
    def get_external_force_drag_enabled(self) -> bool:
        """
        Return whether ExternalBuffer force-drag callbacks are enabled.
        """
    def get_fixed_update_hz(self) -> float:
        ...
    def get_frame_capture_active(self) -> bool:
        ...
    def get_gizmo_operation(self) -> GizmoOperation:
        """
        Return the active transform gizmo operation.
        """
    def get_gizmo_space(self) -> GizmoSpace:
        """
        Return whether the transform gizmo uses local or world axes.
        """
    def get_height(self) -> int:
        """
        Return the framebuffer height in pixels.
        """
    def get_interaction_mode(self) -> InteractionMode:
        """
        Return the active viewport interaction mode.
        """
    def get_max_catch_up_steps(self) -> int:
        ...
    def get_max_frame_delta(self) -> float:
        ...
    def get_projection_matrix(self) -> Mat4:
        """
        Return the current camera projection matrix.
        """
    def get_render_hz(self) -> float:
        """
        Return the target render/update frequency in Hz.
        """
    def get_scene(self) -> scene.SceneBackend:
        """
        Return the active scene backend.
        """
    def get_simulation_hotkeys_enabled(self) -> bool:
        ...
    def get_ui_layout_mode(self) -> UILayoutMode:
        """
        Return the active UI layout mode.
        """
    def get_ui_scale(self) -> float:
        """
        Return the current UI scale factor.
        """
    def get_view_matrix(self) -> Mat4:
        """
        Return the current camera view matrix.
        """
    def get_vsync(self) -> bool:
        ...
    def get_width(self) -> int:
        """
        Return the framebuffer width in pixels.
        """
    def has_active_scene_camera(self) -> bool:
        """
        Return whether a scene Camera Prim is active.
        """
    def has_selection(self) -> bool:
        """
        Return true when a scene object is selected.
        """
    def initialize(self, width: typing.SupportsInt, height: typing.SupportsInt, hide_ui: bool = False, up_axis: UpAxis = ..., graphics_backend_type: BackendType = ..., scene_backend_type: scene.BackendType = ..., headless: bool = False) -> None:
        """
        Initialize the window, renderer, input, and scene backend.
        """
    def is_key_pressed(self, key: typing.SupportsInt) -> bool:
        """
        Return true while a keyboard key is pressed.
        """
    def is_simulation_paused(self) -> bool:
        ...
    def log_debug_axes(self, path: str, transform: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], length: typing.SupportsFloat = 1.0, width: typing.SupportsFloat = 1.0, hidden: bool = False) -> None:
        """
        Draw XYZ debug axes from a transform matrix.
        """
    def log_debug_lines(self, path: str, starts: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], ends: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], colors: typing.Annotated[numpy.typing.ArrayLike, numpy.float32] | None = None, width: typing.SupportsFloat = 1.0, hidden: bool = False) -> None:
        """
        Draw persistent debug line segments at a debug path.
        """
    def log_debug_points(self, path: str, points: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], colors: typing.Annotated[numpy.typing.ArrayLike, numpy.float32] | None = None, size: typing.SupportsFloat = 6.0, hidden: bool = False, overlay: bool = False) -> None:
        """
        Draw persistent debug points, optionally over scene depth.
        """
    def on_force_drag_begin(self, result: RayPickResult, target: Vec3) -> None:
        """
        User override called when force dragging begins.
        """
    def on_force_drag_end(self) -> None:
        """
        User override called when force dragging ends.
        """
    def on_force_drag_update(self, result: RayPickResult, target: Vec3) -> None:
        """
        User override called while force dragging updates.
        """
    def on_ray_pick_hover(self, result: RayPickResult) -> None:
        """
        User override called when ray picking hovers an object.
        """
    def on_ray_picked(self, result: RayPickResult) -> None:
        """
        User override called when ray picking selects an object.
        """
    def post_render(self) -> None:
        """
        User override called after each frame is rendered.
        """
    def pre_render(self) -> None:
        """
        User override called before each frame is rendered.
        """
    def pre_update(self) -> None:
        """
        User override called once before fixed updates each frame.
        """
    def ray_pick(self, origin: Vec3, direction: Vec3) -> RayPickResult:
        """
        Pick the closest renderable intersected by a world-space ray.
        """
    def read_rgb_pixels(self, flip_y: bool = True) -> numpy.typing.NDArray[numpy.uint8]:
        """
        Read the current framebuffer as a uint8 RGB numpy array.
        """
    def read_rgb_pixels_resized(self, width: typing.SupportsInt, height: typing.SupportsInt, flip_y: bool = True) -> numpy.typing.NDArray[numpy.uint8]:
        """
        Scale the current framebuffer on the GPU and return uint8 RGB.
        """
    @typing.overload
    def remove_prim(self, path: str) -> bool:
        """
        Remove a scene prim subtree and detach its renderable instances.
        """
    @typing.overload
    def remove_prim(self, prim: scene.Prim) -> bool:
        """
        Remove a scene prim subtree and detach its renderable instances.
        """
    def remove_screen_text(self, path: str) -> None:
        """
        Remove one screen-text entry.
        """
    def remove_world_text(self, path: str) -> None:
        """
        Remove one world-text entry.
        """
    def render(self) -> None:
        """
        User override called during each frame render.
        """
    def render_frame_once(self) -> None:
        """
        Render and process one frame without entering the main loop.
        """
    def request_close(self) -> None:
        """
        Request a clean exit from the application loop.
        """
    def request_simulation_step(self) -> None:
        ...
    def select_prim(self, prim: scene.Prim) -> None:
        """
        Select a scene prim for viewport editing.
        """
    def set_active_scene_camera(self, prim: scene.Prim) -> bool:
        """
        Use a Camera Prim's CameraComponent as the viewport render camera.
        """
    def set_background_color(self, color: Vec4) -> None:
        """
        Set the renderer clear/background color.
        """
    def set_bloom(self, enabled: bool, threshold: typing.SupportsFloat = 1.0, intensity: typing.SupportsFloat = 0.07999999821186066, iterations: typing.SupportsInt = 6, downsample: typing.SupportsInt = 2) -> None:
        """
        Configure bloom post processing.
        """
    def set_camera_move_speed(self, speed: typing.SupportsFloat) -> None:
        """
        Set interactive camera movement speed.
        """
    def set_external_force_drag_enabled(self, enabled: bool) -> None:
        """
        Opt an ExternalBuffer simulation adapter into force-drag callbacks. Disabled by default.
        """
    def set_fixed_update_hz(self, update_hz: typing.SupportsFloat) -> None:
        """
        Enable fixed updates at the requested wall-clock frequency.
        """
    def set_frame_capture_active(self, active: bool) -> None:
        ...
    def set_gamma(self, gamma: typing.SupportsFloat) -> None:
        """
        Set display gamma used by post processing.
        """
    def set_gizmo_operation(self, operation: GizmoOperation) -> None:
        """
        Set the transform gizmo to translate, rotate, scale, or all.
        """
    def set_gizmo_space(self, space: GizmoSpace) -> None:
        """
        Set the transform gizmo axis space.
        """
    def set_ground_style(self, checker_a: Vec4, checker_b: Vec4, grid_color: Vec4, show_grid: bool = True, use_pbr: bool = False, metallic: typing.SupportsFloat = 0.0, roughness: typing.SupportsFloat = 0.800000011920929, grid_scale: typing.SupportsFloat = 1.0, line_width: typing.SupportsFloat = 0.004999999888241291, grid_emission: typing.SupportsFloat = 0.0) -> None:
        """
        Configure the standard ground shading and procedural grid.
        """
    def set_interaction_mode(self, mode: InteractionMode) -> None:
        """
        Set the active viewport interaction mode.
        """
    def set_light_ambient(self, ambient: Vec3) -> None:
        """
        Set ambient light intensity.
        """
    def set_light_color(self, color: Vec3) -> None:
        """
        Set the main light color.
        """
    def set_light_direction(self, direction: Vec3) -> None:
        """
        Set the main directional light direction.
        """
    def set_light_intensity(self, intensity: typing.SupportsFloat) -> None:
        """
        Set the main light intensity.
        """
    def set_max_catch_up_steps(self, count: typing.SupportsInt) -> None:
        ...
    def set_max_frame_delta(self, seconds: typing.SupportsFloat) -> None:
        ...
    def set_render_hz(self, render_hz: typing.SupportsFloat) -> None:
        """
        Set the target render/update frequency in Hz.
        """
    def set_renderable_alpha_mode(self, handle: typing.SupportsInt, mode: AlphaMode, cutoff: typing.SupportsFloat = 0.5) -> None:
        """
        Low-level handle path: select opaque, alpha-mask, or alpha-blend rendering. Prefer RenderablePrimView.set_alpha_mode().
        """
    def set_renderable_casts_shadow(self, handle: typing.SupportsInt, enabled: bool = True) -> None:
        """
        Low-level handle path: enable or disable shadow casting. Prefer RenderablePrimView.set_casts_shadow() for scene objects.
        """
    def set_renderable_colors(self, handle: typing.SupportsInt, colors: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Low-level handle path: set per-instance colors for a renderable.
        """
    def set_renderable_double_sided(self, handle: typing.SupportsInt, enabled: bool = True) -> None:
        """
        Low-level handle path: enable or disable double-sided rendering. Prefer RenderablePrimView.set_double_sided() for scene objects.
        """
    def set_screen_text_hidden(self, path: str, hidden: bool) -> None:
        """
        Show or hide an existing screen-text entry.
        """
    def set_screen_text_position(self, path: str, position: Vec2) -> None:
        """
        Update the pixel offset of an existing screen-text entry.
        """
    def set_screen_text_string(self, path: str, text: str) -> None:
        """
        Update the string of an existing screen-text entry.
        """
    def set_simulation_hotkeys_enabled(self, enabled: bool) -> None:
        """
        Enable Enter play/pause and Space pause/single-step shortcuts.
        """
    def set_simulation_paused(self, paused: bool) -> None:
        ...
    @typing.overload
    def set_skybox(self, cross_image_path: str) -> None:
        """
        Set a skybox from one cross-layout cubemap image.
        """
    @typing.overload
    def set_skybox(self, face_paths: collections.abc.Sequence[str]) -> None:
        """
        Set a skybox from six cubemap face image paths.
        """
    def set_ui_layout_mode(self, mode: UILayoutMode) -> None:
        """
        Switch between viewer, editor, and overlay UI layouts.
        """
    def set_vsync(self, enabled: bool) -> None:
        """
        Enable or disable vertical synchronization.
        """
    def set_world_text_hidden(self, path: str, hidden: bool) -> None:
        """
        Show or hide an existing world-text entry.
        """
    def set_world_text_position(self, path: str, position: Vec3) -> None:
        """
        Update the position of an existing world-text entry.
        """
    def set_world_text_string(self, path: str, text: str) -> None:
        """
        Update the string of an existing world-text entry.
        """
    def setup(self) -> None:
        """
        User override called once after initialization.
        """
    def should_close(self) -> bool:
        """
        Return true when the application window should close.
        """
    def start(self) -> None:
        """
        Enter the application render loop.
        """
    def update_renderable_geometry(self, handle: typing.SupportsInt, positions: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], normals: typing.Annotated[numpy.typing.ArrayLike, numpy.float32] | None = None) -> None:
        """
        Low-level handle path: update dynamic vertex positions and optional normals.
        """
    def update_renderable_skinning_matrices(self, handle: typing.SupportsInt, bone_matrices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Low-level handle path: update bone matrices for a skinned renderable.
        """
    def update_renderable_transforms(self, handle: typing.SupportsInt, transforms: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], colors: typing.Annotated[numpy.typing.ArrayLike, numpy.float32] | None = None) -> None:
        """
        Low-level handle path: replace instance transforms, optionally with per-instance colors. Prefer RenderablePrimView or SimVisualBatch helpers when available.
        """
    def write_pixels_png(self, path: str, flip_y: bool = True) -> bool:
        """
        Write the current framebuffer to a PNG file.
        """
class SkinVisual:
    """
    Skinned-character visual bridge created from an FBX asset.
    """
    def apply_pose(self, root_translation: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], local_rotations_wxyz: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> animation.SkeletonState:
        ...
    def apply_time(self, time: typing.SupportsFloat, loop: bool = True) -> animation.SkeletonState:
        ...
    def motion(self) -> animation.SkeletonMotion:
        ...
    def num_meshes(self) -> int:
        ...
    def remove(self) -> bool:
        """
        Remove all authored skin visual scene objects.
        """
    def set_casts_shadow(self, enabled: bool = True) -> None:
        ...
    def set_color(self, color: Vec4) -> None:
        ...
    def set_pickable(self, pickable: bool) -> None:
        """
        Choose whether ray picking can hit the skinned meshes.
        """
    def set_visible(self, visible: bool) -> None:
        ...
def articulation_link_state_to_mapped_mat4_cuda(articulation_link_state: GpuArrayView, articulation_rows: GpuArrayView, link_indices: GpuArrayView, mapped_transforms: collections.abc.Sequence[GpuArrayView]) -> None:
    """
    Write articulation link transforms directly into mapped graphics buffers.
    """
def articulation_link_state_to_mat4_cuda(articulation_link_state: GpuArrayView, articulation_rows: GpuArrayView, link_indices: GpuArrayView, transforms: GpuArrayView, link_count: typing.SupportsInt) -> None:
    """
    Gather articulation link state into link-major CUDA Mat4 transforms.
    """
def indexed_rigid_state_to_mat4_cuda(rigid_state: GpuArrayView, rigid_rows: GpuArrayView, transforms: GpuArrayView) -> None:
    """
    Gather selected rigid state rows into CUDA Mat4 transforms.
    """
def scale(arg0: Mat4, arg1: Vec3) -> Mat4:
    """
    Scale a matrix by a vector
    """
def translate(arg0: Mat4, arg1: Vec3) -> Mat4:
    """
    Translate a matrix by a vector
    """
