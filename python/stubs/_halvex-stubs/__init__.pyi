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
_Vec2Like: typing.TypeAlias = Vec2 | collections.abc.Sequence[typing.SupportsFloat] | numpy.typing.NDArray[typing.Any]
_Vec3Like: typing.TypeAlias = Vec3 | collections.abc.Sequence[typing.SupportsFloat] | numpy.typing.NDArray[typing.Any]
_Vec4Like: typing.TypeAlias = Vec4 | collections.abc.Sequence[typing.SupportsFloat] | numpy.typing.NDArray[typing.Any]
_QuatLike: typing.TypeAlias = Quat | collections.abc.Sequence[typing.SupportsFloat] | numpy.typing.NDArray[typing.Any]
_Mat3Like: typing.TypeAlias = Mat3 | collections.abc.Sequence[collections.abc.Sequence[typing.SupportsFloat]] | numpy.typing.NDArray[typing.Any]
_Mat4Like: typing.TypeAlias = Mat4 | collections.abc.Sequence[collections.abc.Sequence[typing.SupportsFloat]] | numpy.typing.NDArray[typing.Any]
_FloatsLike: typing.TypeAlias = collections.abc.Sequence[typing.SupportsFloat] | numpy.typing.NDArray[typing.Any]
__all__: list[str] = ['AlphaMode', 'App', 'BackendType', 'Buffer', 'BufferUsage', 'Color', 'ColorLibrary', 'ColorType', 'CompareFunction', 'CullMode', 'ExternalBufferDesc', 'ExternalBufferFormat', 'ExternalSyncPolicy', 'FixedStepClock', 'FrameProfile', 'GizmoOperation', 'GizmoSpace', 'GpuArrayView', 'GraphicsDevice', 'GraphicsPipeline', 'IndexFormat', 'InteractionMode', 'Mat3', 'Mat4', 'Material', 'MotionSequencerPanel', 'PBRMaterial', 'PBRMaterialType', 'PhongMaterial', 'PhongMaterialType', 'PrimitiveTopology', 'ProfileSample', 'ProfileSampleStatus', 'ProfileSummary', 'ProfileTimingDomain', 'ProfilerCapabilities', 'Quat', 'RayPickResult', 'RenderCounters', 'RenderHookContext', 'RenderHookPhase', 'RenderPassEncoder', 'Renderer', 'RigidDynamic', 'RigidStatic', 'SamplerDesc', 'SceneHookBlendMode', 'SceneHookPipelineDesc', 'ScopeProfileSummary', 'ScreenAnchor', 'ShaderDesc', 'ShaderStage', 'ShaderType', 'SimDType', 'SimLifetimePolicy', 'SimMemoryType', 'SimModel', 'SimState', 'SimVisualBatch', 'SkinVisual', 'TextAlignment', 'TextDepthMode', 'Texture', 'TextureFilter', 'TextureRole', 'TextureWrap', 'ToneMapMode', 'TransformSource', 'UILayoutMode', 'UpAxis', 'Vec2', 'Vec3', 'Vec4', 'VertexAttributeDesc', 'VertexBufferLayout', 'VertexColorMaterial', 'VertexColorStyle', 'VertexFormat', 'VertexStepMode', 'animation', 'articulation_link_state_to_mapped_mat4_cuda', 'articulation_link_state_to_mat4_cuda', 'asset', 'geometry', 'imgui', 'indexed_rigid_state_to_mat4_cuda', 'keys', 'physics', 'scale', 'scene', 'translate', 'utils']
class Vec2:
    def __add__(self, arg0: _Vec2Like) -> Vec2:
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
    def __sub__(self, arg0: _Vec2Like) -> Vec2:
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
    def __add__(self, arg0: _Vec3Like) -> Vec3:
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
    def __sub__(self, arg0: _Vec3Like) -> Vec3:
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
    def __add__(self, arg0: _Vec4Like) -> Vec4:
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
    def __sub__(self, arg0: _Vec4Like) -> Vec4:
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
    def __mul__(self, vector: _Vec3Like) -> Vec3:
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
    def shape(self, arg1: collections.abc.Sequence[typing.SupportsInt]) -> None:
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
    def strides(self, arg1: collections.abc.Sequence[typing.SupportsInt]) -> None:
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
class ShaderType:
    """
    Members:
    
      VERTEX
    
      FRAGMENT
    
      GEOMETRY
    
      COMPUTE
    """
    COMPUTE: typing.ClassVar[ShaderType]
    FRAGMENT: typing.ClassVar[ShaderType]
    GEOMETRY: typing.ClassVar[ShaderType]
    VERTEX: typing.ClassVar[ShaderType]
    __members__: typing.ClassVar[dict[str, ShaderType]]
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
class Texture:
    """
    GPU texture object created by a GraphicsDevice.
    """
    def bind(self, slot: typing.SupportsInt = 0) -> None:
        """
        Bind this texture to a texture unit.
        """
    def get_height(self) -> int:
        """
        Return the texture height in pixels.
        """
    def get_width(self) -> int:
        """
        Return the texture width in pixels.
        """
    def unbind(self) -> None:
        """
        Unbind this texture from the active context.
        """
    @property
    def height(self) -> int:
        """
        Texture height in pixels.
        """
    @property
    def width(self) -> int:
        """
        Texture width in pixels.
        """
class TextureWrap:
    """
    Backend-neutral texture coordinate wrapping mode.
    
    Members:
    
      REPEAT
    
      CLAMP_TO_EDGE
    
      MIRRORED_REPEAT
    """
    CLAMP_TO_EDGE: typing.ClassVar[TextureWrap]
    MIRRORED_REPEAT: typing.ClassVar[TextureWrap]
    REPEAT: typing.ClassVar[TextureWrap]
    __members__: typing.ClassVar[dict[str, TextureWrap]]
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
class TextureFilter:
    """
    Backend-neutral texture sampling filter.
    
    Members:
    
      NEAREST
    
      LINEAR
    
      LINEAR_MIPMAP_LINEAR
    """
    LINEAR: typing.ClassVar[TextureFilter]
    LINEAR_MIPMAP_LINEAR: typing.ClassVar[TextureFilter]
    NEAREST: typing.ClassVar[TextureFilter]
    __members__: typing.ClassVar[dict[str, TextureFilter]]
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
class SamplerDesc:
    """
    Texture sampler settings independent of GL/WebGPU.
    """
    def __init__(self, *, wrap_u: TextureWrap = ..., wrap_v: TextureWrap = ..., min_filter: TextureFilter = ..., mag_filter: TextureFilter = ...) -> None:
        """
        Create texture sampler settings from keyword arguments.
        """
    def __repr__(self) -> str:
        ...
    @property
    def mag_filter(self) -> TextureFilter:
        """
        Texture magnification filter.
        """
    @mag_filter.setter
    def mag_filter(self, arg0: TextureFilter) -> None:
        ...
    @property
    def min_filter(self) -> TextureFilter:
        """
        Texture minification filter.
        """
    @min_filter.setter
    def min_filter(self, arg0: TextureFilter) -> None:
        ...
    @property
    def wrap_u(self) -> TextureWrap:
        """
        Texture coordinate wrapping mode on the U axis.
        """
    @wrap_u.setter
    def wrap_u(self, arg0: TextureWrap) -> None:
        ...
    @property
    def wrap_v(self) -> TextureWrap:
        """
        Texture coordinate wrapping mode on the V axis.
        """
    @wrap_v.setter
    def wrap_v(self, arg0: TextureWrap) -> None:
        ...
class BufferUsage:
    """
    Members:
    
      NONE
    
      VERTEX
    
      INDEX
    
      UNIFORM
    
      COPY_SRC
    
      COPY_DST
    """
    COPY_DST: typing.ClassVar[BufferUsage]
    COPY_SRC: typing.ClassVar[BufferUsage]
    INDEX: typing.ClassVar[BufferUsage]
    NONE: typing.ClassVar[BufferUsage]
    UNIFORM: typing.ClassVar[BufferUsage]
    VERTEX: typing.ClassVar[BufferUsage]
    __members__: typing.ClassVar[dict[str, BufferUsage]]
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __ge__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __gt__(self, other: typing.Any) -> bool:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: typing.SupportsInt) -> None:
        ...
    def __int__(self) -> int:
        ...
    def __le__(self, other: typing.Any) -> bool:
        ...
    def __lt__(self, other: typing.Any) -> bool:
        ...
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __or__(self, arg0: typing.Any) -> typing.Any:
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
class VertexFormat:
    """
    Members:
    
      FLOAT32
    
      FLOAT32_X2
    
      FLOAT32_X3
    
      FLOAT32_X4
    
      SINT32_X4
    """
    FLOAT32: typing.ClassVar[VertexFormat]
    FLOAT32_X2: typing.ClassVar[VertexFormat]
    FLOAT32_X3: typing.ClassVar[VertexFormat]
    FLOAT32_X4: typing.ClassVar[VertexFormat]
    SINT32_X4: typing.ClassVar[VertexFormat]
    __members__: typing.ClassVar[dict[str, VertexFormat]]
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
class VertexStepMode:
    """
    Members:
    
      VERTEX
    
      INSTANCE
    """
    INSTANCE: typing.ClassVar[VertexStepMode]
    VERTEX: typing.ClassVar[VertexStepMode]
    __members__: typing.ClassVar[dict[str, VertexStepMode]]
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
class PrimitiveTopology:
    """
    Members:
    
      POINT_LIST
    
      LINE_LIST
    
      LINE_STRIP
    
      TRIANGLE_LIST
    
      TRIANGLE_STRIP
    """
    LINE_LIST: typing.ClassVar[PrimitiveTopology]
    LINE_STRIP: typing.ClassVar[PrimitiveTopology]
    POINT_LIST: typing.ClassVar[PrimitiveTopology]
    TRIANGLE_LIST: typing.ClassVar[PrimitiveTopology]
    TRIANGLE_STRIP: typing.ClassVar[PrimitiveTopology]
    __members__: typing.ClassVar[dict[str, PrimitiveTopology]]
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
class CullMode:
    """
    Members:
    
      NONE
    
      FRONT
    
      BACK
    """
    BACK: typing.ClassVar[CullMode]
    FRONT: typing.ClassVar[CullMode]
    NONE: typing.ClassVar[CullMode]
    __members__: typing.ClassVar[dict[str, CullMode]]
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
class CompareFunction:
    """
    Members:
    
      NEVER
    
      LESS
    
      LESS_EQUAL
    
      GREATER
    
      GREATER_EQUAL
    
      EQUAL
    
      NOT_EQUAL
    
      ALWAYS
    """
    ALWAYS: typing.ClassVar[CompareFunction]
    EQUAL: typing.ClassVar[CompareFunction]
    GREATER: typing.ClassVar[CompareFunction]
    GREATER_EQUAL: typing.ClassVar[CompareFunction]
    LESS: typing.ClassVar[CompareFunction]
    LESS_EQUAL: typing.ClassVar[CompareFunction]
    NEVER: typing.ClassVar[CompareFunction]
    NOT_EQUAL: typing.ClassVar[CompareFunction]
    __members__: typing.ClassVar[dict[str, CompareFunction]]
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
class IndexFormat:
    """
    Members:
    
      UINT16
    
      UINT32
    """
    UINT16: typing.ClassVar[IndexFormat]
    UINT32: typing.ClassVar[IndexFormat]
    __members__: typing.ClassVar[dict[str, IndexFormat]]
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
class SceneHookBlendMode:
    """
    Members:
    
      OPAQUE
    
      ALPHA
    
      ADDITIVE
    """
    ADDITIVE: typing.ClassVar[SceneHookBlendMode]
    ALPHA: typing.ClassVar[SceneHookBlendMode]
    OPAQUE: typing.ClassVar[SceneHookBlendMode]
    __members__: typing.ClassVar[dict[str, SceneHookBlendMode]]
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
class RenderHookPhase:
    """
    Members:
    
      AFTER_OPAQUE
    
      AFTER_TRANSPARENT
    """
    AFTER_OPAQUE: typing.ClassVar[RenderHookPhase]
    AFTER_TRANSPARENT: typing.ClassVar[RenderHookPhase]
    __members__: typing.ClassVar[dict[str, RenderHookPhase]]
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
class ToneMapMode:
    """
    Members:
    
      OFF
    
      REINHARD
    
      EXPONENTIAL
    
      ACES_NARKOWICZ
    
      ACES_FITTED
    """
    ACES_FITTED: typing.ClassVar[ToneMapMode]
    ACES_NARKOWICZ: typing.ClassVar[ToneMapMode]
    EXPONENTIAL: typing.ClassVar[ToneMapMode]
    OFF: typing.ClassVar[ToneMapMode]
    REINHARD: typing.ClassVar[ToneMapMode]
    __members__: typing.ClassVar[dict[str, ToneMapMode]]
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
class TextAlignment:
    """
    Members:
    
      LEFT
    
      CENTER
    
      RIGHT
    """
    CENTER: typing.ClassVar[TextAlignment]
    LEFT: typing.ClassVar[TextAlignment]
    RIGHT: typing.ClassVar[TextAlignment]
    __members__: typing.ClassVar[dict[str, TextAlignment]]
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
class TextDepthMode:
    """
    Members:
    
      DEPTH_TESTED
    
      OVERLAY
    """
    DEPTH_TESTED: typing.ClassVar[TextDepthMode]
    OVERLAY: typing.ClassVar[TextDepthMode]
    __members__: typing.ClassVar[dict[str, TextDepthMode]]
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
class ScreenAnchor:
    """
    Members:
    
      TOP_LEFT
    
      TOP_CENTER
    
      TOP_RIGHT
    
      CENTER_LEFT
    
      CENTER
    
      CENTER_RIGHT
    
      BOTTOM_LEFT
    
      BOTTOM_CENTER
    
      BOTTOM_RIGHT
    """
    BOTTOM_CENTER: typing.ClassVar[ScreenAnchor]
    BOTTOM_LEFT: typing.ClassVar[ScreenAnchor]
    BOTTOM_RIGHT: typing.ClassVar[ScreenAnchor]
    CENTER: typing.ClassVar[ScreenAnchor]
    CENTER_LEFT: typing.ClassVar[ScreenAnchor]
    CENTER_RIGHT: typing.ClassVar[ScreenAnchor]
    TOP_CENTER: typing.ClassVar[ScreenAnchor]
    TOP_LEFT: typing.ClassVar[ScreenAnchor]
    TOP_RIGHT: typing.ClassVar[ScreenAnchor]
    __members__: typing.ClassVar[dict[str, ScreenAnchor]]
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
class ShaderStage:
    entry_point: str
    source: str
    stage: ShaderType
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, source: str, stage: ShaderType, entry_point: str = 'main') -> None:
        ...
class ShaderDesc:
    name: str
    def __init__(self) -> None:
        ...
    @property
    def stages(self) -> list[ShaderStage]:
        ...
    @stages.setter
    def stages(self, arg1: collections.abc.Sequence[ShaderStage]) -> None:
        ...
class VertexAttributeDesc:
    format: VertexFormat
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, format: VertexFormat, offset: typing.SupportsInt, shader_location: typing.SupportsInt) -> None:
        ...
    @property
    def offset(self) -> int:
        ...
    @offset.setter
    def offset(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def shader_location(self) -> int:
        ...
    @shader_location.setter
    def shader_location(self, arg0: typing.SupportsInt) -> None:
        ...
class VertexBufferLayout:
    step_mode: VertexStepMode
    def __init__(self) -> None:
        ...
    @property
    def array_stride(self) -> int:
        ...
    @array_stride.setter
    def array_stride(self, arg0: typing.SupportsInt) -> None:
        ...
    @property
    def attributes(self) -> list[VertexAttributeDesc]:
        ...
    @attributes.setter
    def attributes(self, arg1: collections.abc.Sequence[VertexAttributeDesc]) -> None:
        ...
class SceneHookPipelineDesc:
    blend: SceneHookBlendMode
    cull_mode: CullMode
    depth_compare: CompareFunction
    depth_test: bool
    depth_write: bool
    label: str
    shader: ShaderDesc
    topology: PrimitiveTopology
    use_scene_frame_bindings: bool
    def __init__(self) -> None:
        ...
    @property
    def vertex_buffers(self) -> list[VertexBufferLayout]:
        ...
    @vertex_buffers.setter
    def vertex_buffers(self, arg1: collections.abc.Sequence[VertexBufferLayout]) -> None:
        ...
class Buffer:
    def set_data(self: Buffer, data: collections.abc.Buffer, offset: typing.SupportsInt = 0) -> None:
        ...
    @property
    def size(self) -> int:
        ...
    @property
    def usage(self) -> BufferUsage:
        ...
class GraphicsPipeline:
    pass
class RenderPassEncoder:
    def draw(self, vertex_count: typing.SupportsInt, instance_count: typing.SupportsInt = 1, first_vertex: typing.SupportsInt = 0, first_instance: typing.SupportsInt = 0) -> None:
        ...
    def draw_indexed(self, index_count: typing.SupportsInt, instance_count: typing.SupportsInt = 1, first_index: typing.SupportsInt = 0, base_vertex: typing.SupportsInt = 0, first_instance: typing.SupportsInt = 0) -> None:
        ...
    def set_index_buffer(self, buffer: Buffer, format: IndexFormat, offset: typing.SupportsInt = 0) -> None:
        ...
    def set_pipeline(self, pipeline: GraphicsPipeline) -> None:
        ...
    def set_vertex_buffer(self, slot: typing.SupportsInt, buffer: Buffer, offset: typing.SupportsInt = 0) -> None:
        ...
    def set_viewport(self, x: typing.SupportsFloat, y: typing.SupportsFloat, width: typing.SupportsFloat, height: typing.SupportsFloat, min_depth: typing.SupportsFloat = 0.0, max_depth: typing.SupportsFloat = 1.0) -> None:
        ...
class RenderHookContext:
    @property
    def height(self) -> int:
        ...
    @property
    def pass_encoder(self) -> RenderPassEncoder:
        ...
    @property
    def width(self) -> int:
        ...
class GraphicsDevice:
    """
    Factory for backend graphics resources such as textures and buffers.
    """
    def create_buffer(self, data: collections.abc.Buffer, usage: BufferUsage, label: str = '') -> Buffer:
        """
        Create a GPU buffer initialized from a contiguous Python buffer.
        """
    def create_texture(self, path: str, flip: bool = False, sampler: SamplerDesc = ...) -> Texture:
        """
        Load a texture from an image file.
        """
class ProfilerCapabilities:
    @property
    def command_timestamps(self) -> bool:
        ...
    @property
    def cpu_scopes(self) -> bool:
        ...
    @property
    def debug_groups(self) -> bool:
        ...
    @property
    def external_timestamps(self) -> bool:
        ...
    @property
    def gpu_timestamps(self) -> bool:
        ...
    @property
    def in_pass_timestamps(self) -> bool:
        ...
    @property
    def pass_timestamps(self) -> bool:
        ...
    @property
    def timestamp_capacity(self) -> int:
        ...
class ProfileTimingDomain:
    """
    Members:
    
      CPU
    
      GPU
    """
    CPU: typing.ClassVar[ProfileTimingDomain]
    GPU: typing.ClassVar[ProfileTimingDomain]
    __members__: typing.ClassVar[dict[str, ProfileTimingDomain]]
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
class ProfileSampleStatus:
    """
    Members:
    
      PENDING
    
      READY
    
      UNSUPPORTED
    
      CAPACITY_EXCEEDED
    
      DROPPED
    
      INVALID
    
      DEVICE_LOST
    """
    CAPACITY_EXCEEDED: typing.ClassVar[ProfileSampleStatus]
    DEVICE_LOST: typing.ClassVar[ProfileSampleStatus]
    DROPPED: typing.ClassVar[ProfileSampleStatus]
    INVALID: typing.ClassVar[ProfileSampleStatus]
    PENDING: typing.ClassVar[ProfileSampleStatus]
    READY: typing.ClassVar[ProfileSampleStatus]
    UNSUPPORTED: typing.ClassVar[ProfileSampleStatus]
    __members__: typing.ClassVar[dict[str, ProfileSampleStatus]]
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
class ProfileSample:
    @property
    def available(self) -> bool:
        ...
    @property
    def domain(self) -> ProfileTimingDomain:
        ...
    @property
    def duration_ms(self) -> float | None:
        ...
    @property
    def parent_sample_id(self) -> int | None:
        ...
    @property
    def path(self) -> str:
        ...
    @property
    def sample_id(self) -> int:
        ...
    @property
    def status(self) -> ProfileSampleStatus:
        ...
class RenderCounters:
    @property
    def buffer_allocated_bytes(self) -> int:
        ...
    @property
    def buffer_allocations(self) -> int:
        ...
    @property
    def buffer_upload_bytes(self) -> int:
        ...
    @property
    def draw_calls(self) -> int:
        ...
    @property
    def external_buffer_bytes(self) -> int:
        ...
    @property
    def indexed_draw_calls(self) -> int:
        ...
    @property
    def instances(self) -> int:
        ...
    @property
    def texture_upload_bytes(self) -> int:
        ...
    @property
    def triangles(self) -> int:
        ...
class FrameProfile:
    @property
    def backend(self) -> BackendType:
        ...
    @property
    def capture_id(self) -> int:
        ...
    @property
    def counters(self) -> RenderCounters:
        ...
    @property
    def dropped_samples(self) -> int:
        ...
    @property
    def finalized(self) -> bool:
        ...
    @property
    def frame_index(self) -> int:
        ...
    @property
    def gpu_latency_frames(self) -> int | None:
        ...
    @property
    def metadata(self) -> dict[str, str]:
        ...
    @property
    def revision(self) -> int:
        ...
    @property
    def samples(self) -> tuple:
        ...
class ScopeProfileSummary:
    @property
    def domain(self) -> ProfileTimingDomain:
        ...
    @property
    def max_ms(self) -> float | None:
        ...
    @property
    def mean_ms(self) -> float | None:
        ...
    @property
    def median_ms(self) -> float | None:
        ...
    @property
    def p95_ms(self) -> float | None:
        ...
    @property
    def path(self) -> str:
        ...
    @property
    def pending_frames(self) -> int:
        ...
    @property
    def ready_frames(self) -> int:
        ...
    @property
    def sample_count(self) -> int:
        ...
    @property
    def unavailable_frames(self) -> int:
        ...
class ProfileSummary:
    @property
    def capture_id(self) -> int:
        ...
    @property
    def first_frame_index(self) -> int | None:
        ...
    @property
    def frame_count(self) -> int:
        ...
    @property
    def last_frame_index(self) -> int | None:
        ...
    @property
    def scopes(self) -> tuple:
        ...
class Renderer:
    """
    Renderer facade for updating renderable resources and draw settings.
    """
    def add_render_hook(self, phase: RenderHookPhase, callback: collections.abc.Callable) -> int:
        """
        Run a Python command-recording callback at a scene render phase. Keep all referenced pipelines and buffers alive until removal.
        """
    def create_scene_hook_pipeline(self, desc: SceneHookPipelineDesc) -> GraphicsPipeline:
        """
        Create a custom graphics pipeline compatible with the scene render targets.
        """
    def device(self) -> GraphicsDevice:
        """
        Return the graphics device owned by this renderer.
        """
    def export_profile_json(self, path: str, *, max_frames: typing.SupportsInt = 240) -> None:
        """
        Write up to max_frames raw snapshots and latest-capture summary without GPU waits.
        """
    def frame_profile_history(self) -> tuple:
        """
        Return up to 240 immutable frame snapshots, oldest first.
        """
    def latest_frame_profile(self) -> FrameProfile | None:
        """
        Return an immutable snapshot of the latest captured frame, or None.
        """
    def map_renderable_cuda_transform_buffers(self, handles: collections.abc.Sequence[typing.SupportsInt], count: typing.SupportsInt, device_id: typing.SupportsInt, stream_handle: typing.SupportsInt = 0) -> list[GpuArrayView]:
        """
        Map multiple renderable transform VBOs for direct CUDA writes.
        """
    def point_lights(self) -> list[scene.PointLight]:
        """
        Return stored point lights.
        """
    def profile_summary(self, *, max_frames: typing.SupportsInt = 240) -> ProfileSummary:
        """
        Summarize the latest capture using complete per-frame scope sums; max_frames is 1..240.
        """
    def remove_render_hook(self, handle: typing.SupportsInt) -> bool:
        """
        Remove a previously registered render hook.
        """
    def set_point_lights(self, lights: collections.abc.Sequence[scene.PointLight]) -> None:
        """
        Store point lights for renderers/shaders that support them.
        """
    def set_profiler_enabled(self, enabled: bool) -> None:
        """
        Enable CPU/GPU pass profiling at the next frame boundary. Disabled by default.
        """
    def set_renderable_alpha_mode(self, handle: typing.SupportsInt, mode: AlphaMode, cutoff: typing.SupportsFloat = 0.5) -> None:
        """
        Select opaque, alpha-mask, or alpha-blend rendering.
        """
    def set_renderable_casts_shadow(self, handle: typing.SupportsInt, enabled: bool = True) -> None:
        """
        Enable or disable shadow casting for a renderable.
        """
    def set_renderable_colors(self, handle: typing.SupportsInt, colors: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Set per-instance colors for a renderable.
        """
    def set_renderable_double_sided(self, handle: typing.SupportsInt, enabled: bool = True) -> None:
        """
        Enable or disable double-sided rendering for a renderable.
        """
    def set_renderable_external_buffer(self, handle: typing.SupportsInt, descriptor: ExternalBufferDesc) -> None:
        """
        Attach an external CPU/GPU transform buffer to a renderable.
        """
    @typing.overload
    def set_renderable_texture(self, handle: typing.SupportsInt, texture: Texture, role: TextureRole) -> None:
        """
        Attach a texture to a renderable using a material texture role.
        """
    @typing.overload
    def set_renderable_texture(self, handle: typing.SupportsInt, texture: Texture, slot: typing.SupportsInt = 0) -> None:
        """
        Attach a texture to a renderable using a raw texture slot.
        """
    def set_spot_lights(self, lights: collections.abc.Sequence[scene.SpotLight]) -> None:
        """
        Store spot lights for renderers/shaders that support them.
        """
    def spot_lights(self) -> list[scene.SpotLight]:
        """
        Return stored spot lights.
        """
    def sync_scene_lights(self, scene: scene.SceneBackend) -> None:
        """
        Sync renderer lights from /lights scene prims. Intended for diagnostics and tests.
        """
    def unmap_renderable_cuda_transform_buffers(self, handles: collections.abc.Sequence[typing.SupportsInt], device_id: typing.SupportsInt, stream_handle: typing.SupportsInt = 0) -> None:
        """
        Unmap transform VBOs after direct CUDA writes.
        """
    def update_renderable_geometry(self, handle: typing.SupportsInt, positions: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], normals: typing.Any = None) -> None:
        """
        Update dynamic vertex positions and optional normals.
        """
    def update_renderable_skinning_matrices(self, handle: typing.SupportsInt, bone_matrices: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Update bone matrices for a skinned renderable.
        """
    def update_renderable_transforms(self, handle: typing.SupportsInt, transforms: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], colors: typing.Any = None) -> None:
        """
        Replace instance transforms, optionally with per-instance colors.
        """
    @property
    def profiler_capabilities(self) -> ProfilerCapabilities:
        ...
    @property
    def profiler_enabled(self) -> bool:
        ...
class PhongMaterialType:
    """
    Built-in blin-phong based material presets.
    
    Members:
    
      EMERALD
    
      JADE
    
      OBSIDIAN
    
      PEARL
    
      RUBY
    
      TURQUOISE
    
      BRASS
    
      BRONZE
    
      CHROME
    
      COPPER
    
      GOLD
    
      SILVER
    
      BLACK_PLASTIC
    
      CYAN_PLASTIC
    
      GREEN_PLASTIC
    
      RED_PLASTIC
    
      WHITE_PLASTIC
    
      YELLOW_PLASTIC
    
      BLACK_RUBBER
    
      CYAN_RUBBER
    
      GREEN_RUBBER
    
      RED_RUBBER
    
      WHITE_RUBBER
    
      YELLOW_RUBBER
    """
    BLACK_PLASTIC: typing.ClassVar[PhongMaterialType]
    BLACK_RUBBER: typing.ClassVar[PhongMaterialType]
    BRASS: typing.ClassVar[PhongMaterialType]
    BRONZE: typing.ClassVar[PhongMaterialType]
    CHROME: typing.ClassVar[PhongMaterialType]
    COPPER: typing.ClassVar[PhongMaterialType]
    CYAN_PLASTIC: typing.ClassVar[PhongMaterialType]
    CYAN_RUBBER: typing.ClassVar[PhongMaterialType]
    EMERALD: typing.ClassVar[PhongMaterialType]
    GOLD: typing.ClassVar[PhongMaterialType]
    GREEN_PLASTIC: typing.ClassVar[PhongMaterialType]
    GREEN_RUBBER: typing.ClassVar[PhongMaterialType]
    JADE: typing.ClassVar[PhongMaterialType]
    OBSIDIAN: typing.ClassVar[PhongMaterialType]
    PEARL: typing.ClassVar[PhongMaterialType]
    RED_PLASTIC: typing.ClassVar[PhongMaterialType]
    RED_RUBBER: typing.ClassVar[PhongMaterialType]
    RUBY: typing.ClassVar[PhongMaterialType]
    SILVER: typing.ClassVar[PhongMaterialType]
    TURQUOISE: typing.ClassVar[PhongMaterialType]
    WHITE_PLASTIC: typing.ClassVar[PhongMaterialType]
    WHITE_RUBBER: typing.ClassVar[PhongMaterialType]
    YELLOW_PLASTIC: typing.ClassVar[PhongMaterialType]
    YELLOW_RUBBER: typing.ClassVar[PhongMaterialType]
    __members__: typing.ClassVar[dict[str, PhongMaterialType]]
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
class PBRMaterialType:
    """
    Built-in physically based material presets.
    
    Members:
    
      GRAY_CARD
    
      WHITE_PLASTIC
    
      BLACK_PLASTIC
    
      BLACK_RUBBER
    
      CHARCOAL
    
      CARROT
    
      CONCRETE
    
      RED_BRICK
    
      ALUMINUM
    
      CHROME
    
      COPPER
    
      GOLD
    
      EMISSIVE_BLUE
    """
    ALUMINUM: typing.ClassVar[PBRMaterialType]
    BLACK_PLASTIC: typing.ClassVar[PBRMaterialType]
    BLACK_RUBBER: typing.ClassVar[PBRMaterialType]
    CARROT: typing.ClassVar[PBRMaterialType]
    CHARCOAL: typing.ClassVar[PBRMaterialType]
    CHROME: typing.ClassVar[PBRMaterialType]
    CONCRETE: typing.ClassVar[PBRMaterialType]
    COPPER: typing.ClassVar[PBRMaterialType]
    EMISSIVE_BLUE: typing.ClassVar[PBRMaterialType]
    GOLD: typing.ClassVar[PBRMaterialType]
    GRAY_CARD: typing.ClassVar[PBRMaterialType]
    RED_BRICK: typing.ClassVar[PBRMaterialType]
    WHITE_PLASTIC: typing.ClassVar[PBRMaterialType]
    __members__: typing.ClassVar[dict[str, PBRMaterialType]]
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
class Color:
    def __init__(self) -> None:
        ...
    @property
    def a(self) -> float:
        ...
    @a.setter
    def a(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def b(self) -> float:
        ...
    @b.setter
    def b(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def g(self) -> float:
        ...
    @g.setter
    def g(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def r(self) -> float:
        ...
    @r.setter
    def r(self, arg0: typing.SupportsFloat) -> None:
        ...
class ColorType:
    """
    Members:
    
      WHITE
    
      BLACK
    
      RED
    
      GREEN
    
      BLUE
    
      YELLOW
    
      CYAN
    
      MAGENTA
    
      ORANGE
    
      PURPLE
    
      PINK
    
      BROWN
    
      GRAY
    
      LIGHT_GRAY
    
      DARK_GRAY
    
      CORAL
    
      SALMON
    
      TOMATO
    
      CRIMSON
    
      FOREST_GREEN
    
      LIME_GREEN
    
      SEA_GREEN
    
      TEAL
    
      NAVY
    
      SKY_BLUE
    
      STEEL_BLUE
    
      ROYAL_BLUE
    
      INDIGO
    
      VIOLET
    
      ORCHID
    
      GOLD
    
      KHAKI
    
      OLIVE
    
      MAROON
    
      BEIGE
    
      IVORY
    
      MINT
    
      LAVENDER
    
      SLATE_GRAY
    
      PASTEL_RED
    
      PASTEL_ORANGE
    
      PASTEL_YELLOW
    
      PASTEL_GREEN
    
      PASTEL_MINT
    
      PASTEL_CYAN
    
      PASTEL_BLUE
    
      PASTEL_PURPLE
    
      PASTEL_PINK
    
      PASTEL_ROSE
    
      PASTEL_PEACH
    
      PASTEL_LAVENDER
    
      PASTEL_LILAC
    
      PASTEL_CORAL
    
      PASTEL_CREAM
    
      PASTEL_SKY
    
      DARK_GREEN
    """
    BEIGE: typing.ClassVar[ColorType]
    BLACK: typing.ClassVar[ColorType]
    BLUE: typing.ClassVar[ColorType]
    BROWN: typing.ClassVar[ColorType]
    CORAL: typing.ClassVar[ColorType]
    CRIMSON: typing.ClassVar[ColorType]
    CYAN: typing.ClassVar[ColorType]
    DARK_GRAY: typing.ClassVar[ColorType]
    DARK_GREEN: typing.ClassVar[ColorType]
    FOREST_GREEN: typing.ClassVar[ColorType]
    GOLD: typing.ClassVar[ColorType]
    GRAY: typing.ClassVar[ColorType]
    GREEN: typing.ClassVar[ColorType]
    INDIGO: typing.ClassVar[ColorType]
    IVORY: typing.ClassVar[ColorType]
    KHAKI: typing.ClassVar[ColorType]
    LAVENDER: typing.ClassVar[ColorType]
    LIGHT_GRAY: typing.ClassVar[ColorType]
    LIME_GREEN: typing.ClassVar[ColorType]
    MAGENTA: typing.ClassVar[ColorType]
    MAROON: typing.ClassVar[ColorType]
    MINT: typing.ClassVar[ColorType]
    NAVY: typing.ClassVar[ColorType]
    OLIVE: typing.ClassVar[ColorType]
    ORANGE: typing.ClassVar[ColorType]
    ORCHID: typing.ClassVar[ColorType]
    PASTEL_BLUE: typing.ClassVar[ColorType]
    PASTEL_CORAL: typing.ClassVar[ColorType]
    PASTEL_CREAM: typing.ClassVar[ColorType]
    PASTEL_CYAN: typing.ClassVar[ColorType]
    PASTEL_GREEN: typing.ClassVar[ColorType]
    PASTEL_LAVENDER: typing.ClassVar[ColorType]
    PASTEL_LILAC: typing.ClassVar[ColorType]
    PASTEL_MINT: typing.ClassVar[ColorType]
    PASTEL_ORANGE: typing.ClassVar[ColorType]
    PASTEL_PEACH: typing.ClassVar[ColorType]
    PASTEL_PINK: typing.ClassVar[ColorType]
    PASTEL_PURPLE: typing.ClassVar[ColorType]
    PASTEL_RED: typing.ClassVar[ColorType]
    PASTEL_ROSE: typing.ClassVar[ColorType]
    PASTEL_SKY: typing.ClassVar[ColorType]
    PASTEL_YELLOW: typing.ClassVar[ColorType]
    PINK: typing.ClassVar[ColorType]
    PURPLE: typing.ClassVar[ColorType]
    RED: typing.ClassVar[ColorType]
    ROYAL_BLUE: typing.ClassVar[ColorType]
    SALMON: typing.ClassVar[ColorType]
    SEA_GREEN: typing.ClassVar[ColorType]
    SKY_BLUE: typing.ClassVar[ColorType]
    SLATE_GRAY: typing.ClassVar[ColorType]
    STEEL_BLUE: typing.ClassVar[ColorType]
    TEAL: typing.ClassVar[ColorType]
    TOMATO: typing.ClassVar[ColorType]
    VIOLET: typing.ClassVar[ColorType]
    WHITE: typing.ClassVar[ColorType]
    YELLOW: typing.ClassVar[ColorType]
    __members__: typing.ClassVar[dict[str, ColorType]]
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
class ColorLibrary:
    @staticmethod
    def get(type: ColorType) -> Color:
        ...
class Material:
    """
    Base class for renderer materials.
    """
class VertexColorStyle:
    """
    Members:
    
      UNTEXTURED
    
      TEXTURED
    
      CHECKERBOARD
    
      DEBUG_CHECKER
    """
    CHECKERBOARD: typing.ClassVar[VertexColorStyle]
    DEBUG_CHECKER: typing.ClassVar[VertexColorStyle]
    TEXTURED: typing.ClassVar[VertexColorStyle]
    UNTEXTURED: typing.ClassVar[VertexColorStyle]
    __members__: typing.ClassVar[dict[str, VertexColorStyle]]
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
class VertexColorMaterial(Material):
    """
    Vertex/display-color material with a built-in rendering style.
    """
    def __init__(self, style: VertexColorStyle = ...) -> None:
        ...
    def set_style(self, style: VertexColorStyle) -> None:
        ...
    @property
    def style(self) -> VertexColorStyle:
        ...
class PhongMaterial(Material):
    """
    Classic Blinn-Phong material with diffuse/specular factors and optional textures.
    """
    def __init__(self) -> None:
        """
        Create a Phong material with default factors.
        """
    def load_from_preset(self, type: PhongMaterialType) -> typing.Any:
        """
        Load material factors from a built-in Phong preset and return this material.
        """
    def set_alpha_map(self, texture: Texture) -> typing.Any:
        ...
    def set_ambient(self, ambient: _Vec3Like) -> typing.Any:
        ...
    def set_diffuse(self, diffuse: _Vec3Like) -> typing.Any:
        ...
    def set_diffuse_map(self, texture: Texture) -> typing.Any:
        ...
    def set_normal_map(self, texture: Texture) -> typing.Any:
        ...
    def set_shininess(self, shininess: typing.SupportsFloat) -> typing.Any:
        ...
    def set_specular(self, specular: _Vec3Like) -> typing.Any:
        ...
    def set_specular_map(self, texture: Texture) -> typing.Any:
        ...
    @property
    def alpha_map(self) -> typing.Any:
        """
        Optional alpha mask texture, such as OBJ map_d.
        """
    @alpha_map.setter
    def alpha_map(self, arg1: Texture) -> None:
        ...
    @property
    def ambient(self) -> Vec3:
        """
        Ambient RGB factor.
        """
    @ambient.setter
    def ambient(self, arg0: _Vec3Like) -> None:
        ...
    @property
    def diffuse(self) -> Vec3:
        """
        Diffuse RGB factor.
        """
    @diffuse.setter
    def diffuse(self, arg0: _Vec3Like) -> None:
        ...
    @property
    def diffuse_map(self) -> typing.Any:
        """
        Optional diffuse texture.
        """
    @diffuse_map.setter
    def diffuse_map(self, arg1: Texture) -> None:
        ...
    @property
    def normal_map(self) -> typing.Any:
        """
        Optional tangent-space normal map.
        """
    @normal_map.setter
    def normal_map(self, arg1: Texture) -> None:
        ...
    @property
    def shininess(self) -> float:
        """
        Specular highlight exponent.
        """
    @shininess.setter
    def shininess(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def specular(self) -> Vec3:
        """
        Specular RGB factor.
        """
    @specular.setter
    def specular(self, arg0: _Vec3Like) -> None:
        ...
    @property
    def specular_map(self) -> typing.Any:
        """
        Optional specular texture.
        """
    @specular_map.setter
    def specular_map(self, arg1: Texture) -> None:
        ...
class PBRMaterial(Material):
    """
    Physically based material using metallic-roughness parameters.
    """
    def __init__(self) -> None:
        """
        Create a PBR material with default factors.
        """
    def load_from_preset(self, type: PBRMaterialType) -> typing.Any:
        """
        Load material factors from a built-in PBR preset and return this material.
        """
    def set_ao_texture(self, texture: Texture) -> typing.Any:
        ...
    def set_base_color(self, base_color: _Vec4Like) -> typing.Any:
        ...
    def set_base_color_texture(self, texture: Texture) -> typing.Any:
        ...
    def set_emissive_color(self, emissive_color: _Vec3Like) -> typing.Any:
        ...
    def set_emissive_strength(self, emissive_strength: typing.SupportsFloat) -> typing.Any:
        ...
    def set_emissive_texture(self, texture: Texture) -> typing.Any:
        ...
    def set_metallic(self, metallic: typing.SupportsFloat) -> typing.Any:
        ...
    def set_metallic_roughness_texture(self, texture: Texture) -> typing.Any:
        ...
    def set_metallic_texture(self, texture: Texture) -> typing.Any:
        ...
    def set_normal_texture(self, texture: Texture) -> typing.Any:
        ...
    def set_orm_texture(self, texture: Texture) -> typing.Any:
        ...
    def set_roughness(self, roughness: typing.SupportsFloat) -> typing.Any:
        ...
    def set_roughness_texture(self, texture: Texture) -> typing.Any:
        ...
    @property
    def ao_texture(self) -> typing.Any:
        """
        Optional ambient occlusion texture.
        """
    @ao_texture.setter
    def ao_texture(self, arg1: Texture) -> None:
        ...
    @property
    def base_color(self) -> Vec4:
        """
        Base color factor as RGBA.
        """
    @base_color.setter
    def base_color(self, arg0: _Vec4Like) -> None:
        ...
    @property
    def base_color_texture(self) -> typing.Any:
        """
        Optional base color texture.
        """
    @base_color_texture.setter
    def base_color_texture(self, arg1: Texture) -> None:
        ...
    @property
    def emissive_color(self) -> Vec3:
        """
        Emissive RGB color factor.
        """
    @emissive_color.setter
    def emissive_color(self, arg0: _Vec3Like) -> None:
        ...
    @property
    def emissive_strength(self) -> float:
        """
        Multiplier for emissive_color.
        """
    @emissive_strength.setter
    def emissive_strength(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def emissive_texture(self) -> typing.Any:
        """
        Optional emissive texture.
        """
    @emissive_texture.setter
    def emissive_texture(self, arg1: Texture) -> None:
        ...
    @property
    def metallic(self) -> float:
        """
        Metallic factor in the range 0..1.
        """
    @metallic.setter
    def metallic(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def metallic_roughness_texture(self) -> typing.Any:
        """
        Optional packed metallic-roughness texture.
        """
    @metallic_roughness_texture.setter
    def metallic_roughness_texture(self, arg1: Texture) -> None:
        ...
    @property
    def metallic_texture(self) -> typing.Any:
        """
        Optional single-channel metallic texture.
        """
    @metallic_texture.setter
    def metallic_texture(self, arg1: Texture) -> None:
        ...
    @property
    def normal_texture(self) -> typing.Any:
        """
        Optional tangent-space normal texture.
        """
    @normal_texture.setter
    def normal_texture(self, arg1: Texture) -> None:
        ...
    @property
    def orm_texture(self) -> typing.Any:
        """
        Optional packed occlusion-roughness-metallic texture.
        """
    @orm_texture.setter
    def orm_texture(self, arg1: Texture) -> None:
        ...
    @property
    def roughness(self) -> float:
        """
        Roughness factor in the range 0..1.
        """
    @roughness.setter
    def roughness(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def roughness_texture(self) -> typing.Any:
        """
        Optional single-channel roughness texture.
        """
    @roughness_texture.setter
    def roughness_texture(self, arg1: Texture) -> None:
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
class MotionSequencerPanel:
    def __init__(self) -> None:
        ...
    def build_panel(self) -> None:
        ...
    def clear_motions(self) -> None:
        """
        Remove every motion track and reset playback state.
        """
    def current_time(self) -> float:
        ...
    def duration(self) -> float:
        ...
    def is_playing(self) -> bool:
        ...
    def legend_width(self) -> float:
        ...
    def loop(self) -> bool:
        ...
    def set_current_time(self, arg0: typing.SupportsFloat) -> None:
        ...
    def set_folded(self, arg0: bool) -> None:
        ...
    def set_legend_width(self, arg0: typing.SupportsFloat) -> None:
        ...
    def set_loop(self, arg0: bool) -> None:
        ...
    def set_motion(self, motion_name: str, num_frames: typing.SupportsInt, fps: typing.SupportsFloat) -> None:
        ...
    def set_motions(self, motion_names: collections.abc.Sequence[str], num_frames: collections.abc.Sequence[typing.SupportsInt], fps: _FloatsLike) -> None:
        """
        Display multiple motion tracks on one shared time axis.
        """
    def set_overlay(self, arg0: bool) -> None:
        ...
    def set_overlay_width_ratio(self, arg0: typing.SupportsFloat) -> None:
        ...
    def set_playing(self, arg0: bool) -> None:
        ...
    def set_show_progress_bar(self, arg0: bool) -> None:
        ...
    def set_time_scale(self, arg0: typing.SupportsFloat) -> None:
        ...
    def set_transparent(self, arg0: bool) -> None:
        ...
    def set_ui_scale(self, arg0: typing.SupportsFloat) -> None:
        ...
    def time_scale(self) -> float:
        ...
    def ui_scale(self) -> float:
        ...
class RigidDynamic:
    """
    Dynamic rigid body (a Bullet rigid body) owned by a PhysicsWorld.
    """
    @typing.overload
    def add_force(self, force: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Apply a world-space force from a numpy array.
        """
    @typing.overload
    def add_force(self, force: _FloatsLike) -> None:
        """
        Apply a world-space force.
        """
    @typing.overload
    def add_force_at_position(self, force: typing.Annotated[numpy.typing.ArrayLike, numpy.float32], position: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        """
        Apply a world-space force at a world-space position.
        """
    @typing.overload
    def add_force_at_position(self, force: _FloatsLike, position: _FloatsLike) -> None:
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
        Release the underlying Bullet rigid body.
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
    def set_root_state(self, pos: _FloatsLike, rot_xyzw: _FloatsLike, linear_velocity: _FloatsLike = [0.0, 0.0, 0.0], angular_velocity: _FloatsLike = [0.0, 0.0, 0.0]) -> None:
        """
        Set root pose and velocities from Python sequences.
        """
class RigidStatic:
    """
    Static rigid body (a Bullet collision object) owned by a PhysicsWorld.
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
    def set_root_pose(self, pos: _FloatsLike, rot_xyzw: _FloatsLike) -> None:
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
    def add_renderable(self, material: typing.Any, prim: scene.Prim, transform_source: TransformSource = ...) -> int:
        """
        Compatibility/low-level path: create a renderable for a scene prim using a material and return its internal renderer handle. Afterwards prefer the handle-free calls of app.get_scene_render_system() on prim.get_render_component() for authored scene objects. The prim needs mesh data; what it shows is lit by the App's light and seen by its camera (get_camera().set_camera_pos / set_target_pos).
        """
    def add_skinned_renderable(self, material: Material, prim: scene.Prim, skinned_mesh_data: scene.SkinnedMeshData, transform_source: TransformSource = ...) -> int:
        """
        Compatibility/low-level path: create a skinned renderable using a material and return its internal renderer handle.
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
    def fixed_update(self, fixed_dt: float) -> None:
        """
        User override called zero or more times at a fixed timestep.
        """
    def get_camera(self) -> scene.Camera:
        """
        Return the application camera.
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
    def get_graphics_device(self) -> GraphicsDevice:
        """
        Return the application's graphics device.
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
    def get_renderer(self) -> Renderer:
        """
        Return the application's renderer.
        """
    def get_scene(self) -> scene.SceneBackend:
        """
        Return the active scene backend (made by initialize()).
        """
    def get_scene_render_system(self) -> scene.SceneRenderSystem:
        """
        Return the scene-to-renderer component registry.
        """
    def get_scene_resource_manager(self) -> scene.SceneResourceManager:
        """
        Return the scene-scoped resource manager used by Resource prim mirrors.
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
    def ray_pick(self, origin: _Vec3Like, direction: _Vec3Like) -> RayPickResult:
        """
        Pick the closest renderable intersected by a world-space ray.
        """
    def read_rgb_pixels(self, flip_y: bool = True) -> numpy.typing.NDArray[numpy.uint8]:
        """
        Read the current framebuffer as a uint8 RGB numpy array. Raises RuntimeError when no frame has been rendered yet (call initialize() and render_frame_once() first).
        """
    def read_rgb_pixels_resized(self, width: typing.SupportsInt, height: typing.SupportsInt, flip_y: bool = True) -> numpy.typing.NDArray[numpy.uint8]:
        """
        Scale the current framebuffer on the GPU and return uint8 RGB. Raises RuntimeError when no frame has been rendered yet (call initialize() and render_frame_once() first).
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
        Render and process one frame without entering the main loop. Needs initialize() first; a frame shows only prims given renderables (add_renderable), lit by the App's light (set_light_direction) and seen by its camera (get_camera().set_camera_pos / set_target_pos).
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
    def set_background_color(self, color: _Vec4Like) -> None:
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
    def set_ground_style(self, checker_a: _Vec4Like, checker_b: _Vec4Like, grid_color: _Vec4Like, show_grid: bool = True, use_pbr: bool = False, metallic: typing.SupportsFloat = 0.0, roughness: typing.SupportsFloat = 0.800000011920929, grid_scale: typing.SupportsFloat = 1.0, line_width: typing.SupportsFloat = 0.004999999888241291, grid_emission: typing.SupportsFloat = 0.0) -> None:
        """
        Configure the standard ground shading and procedural grid.
        """
    def set_interaction_mode(self, mode: InteractionMode) -> None:
        """
        Set the active viewport interaction mode.
        """
    def set_light_ambient(self, ambient: _Vec3Like) -> None:
        """
        Set ambient light intensity.
        """
    def set_light_color(self, color: _Vec3Like) -> None:
        """
        Set the main light color.
        """
    def set_light_direction(self, direction: _Vec3Like) -> None:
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
    @typing.overload
    def set_renderable_texture(self, handle: typing.SupportsInt, texture: Texture, role: TextureRole) -> None:
        """
        Low-level handle path: attach a texture using a material texture role. Prefer RenderablePrimView.set_texture().
        """
    @typing.overload
    def set_renderable_texture(self, handle: typing.SupportsInt, texture: Texture, slot: typing.SupportsInt = 0) -> None:
        """
        Low-level handle path: attach a texture using a raw texture slot.
        """
    def set_screen_text(self, path: str, text: str, position: _Vec2Like, color: _Vec4Like = ..., pixel_size: typing.SupportsFloat = 18.0, alignment: TextAlignment = ..., anchor: ScreenAnchor = ..., hidden: bool = False) -> None:
        """
        Create or replace text anchored in viewport pixel coordinates.
        """
    def set_screen_text_hidden(self, path: str, hidden: bool) -> None:
        """
        Show or hide an existing screen-text entry.
        """
    def set_screen_text_position(self, path: str, position: _Vec2Like) -> None:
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
    def set_tone_map(self, mode: ToneMapMode, exposure: typing.SupportsFloat = 1.0) -> None:
        """
        Configure tone mapping mode and exposure.
        """
    def set_ui_layout_mode(self, mode: UILayoutMode) -> None:
        """
        Switch between viewer, editor, and overlay UI layouts.
        """
    def set_vsync(self, enabled: bool) -> None:
        """
        Enable or disable vertical synchronization.
        """
    def set_world_text(self, path: str, text: str, position: _Vec3Like, color: _Vec4Like = ..., pixel_size: typing.SupportsFloat = 18.0, alignment: TextAlignment = ..., depth_mode: TextDepthMode = ..., hidden: bool = False) -> None:
        """
        Create or replace screen-aligned text at a world position.
        """
    def set_world_text_hidden(self, path: str, hidden: bool) -> None:
        """
        Show or hide an existing world-text entry.
        """
    def set_world_text_position(self, path: str, position: _Vec3Like) -> None:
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
        Write the current framebuffer to a PNG file. Returns True; raises OSError naming the path and the reason when the file cannot be written (a missing folder, no permission) and RuntimeError when no frame has been rendered yet (call initialize() and render_frame_once() first). A picture needs renderables (add_renderable for each mesh prim), the light (initialize() sets a default one; set_light_direction to aim it) and the camera aimed at them (get_camera().set_camera_pos / set_target_pos).
        """
class SkinVisual:
    """
    Skinned-character visual bridge created from an FBX asset.
    """
    @staticmethod
    def from_fbx(app: App, material: Material, fbx_path: str, bind_fbx_path: str | None = None, path: str = '/fbx_character', clip_index: typing.SupportsInt = -1, fps: typing.SupportsFloat = -1.0, scale: typing.SupportsFloat = 0.009999999776482582, use_materials: bool = True) -> SkinVisual:
        ...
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
    def set_color(self, color: _Vec4Like) -> None:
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
def scale(arg0: _Mat4Like, arg1: _Vec3Like) -> Mat4:
    """
    Scale a matrix by a vector
    """
def translate(arg0: _Mat4Like, arg1: _Vec3Like) -> Mat4:
    """
    Translate a matrix by a vector
    """
