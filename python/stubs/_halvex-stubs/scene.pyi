"""
Scene graph, prim, mesh, and debug drawing APIs.
"""
from __future__ import annotations
import _halvex
import numpy
import numpy.typing
import typing
__all__: list[str] = ['BackendType', 'MeshData', 'Prim', 'SceneBackend', 'create_backend']
class Prim:
    def compute_world_matrix(self) -> _halvex.Mat4:
        """
        Compute this prim's world transform matrix.
        """
    def get_name(self) -> str:
        ...
    def get_path(self) -> str:
        """
        Return this prim's absolute scene path.
        """
    def is_visible(self) -> bool:
        """
        Return local visibility state.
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
    def __init__(self) -> None:
        ...
    @property
    def indices(self) -> numpy.typing.NDArray[numpy.uint32]:
        ...
    @indices.setter
    def indices(self, arg1: typing.Annotated[numpy.typing.ArrayLike, numpy.uint32]) -> None:
        ...
    @property
    def positions(self) -> numpy.typing.NDArray[numpy.float32]:
        ...
    @positions.setter
    def positions(self, arg1: typing.Annotated[numpy.typing.ArrayLike, numpy.float32]) -> None:
        ...
class SceneBackend:
    """
    Abstract scene backend interface for native and USD scenes.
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
    def remove_prim(self, path: str) -> bool:
        """
        Remove a prim subtree. Components registered by an App detach their renderer resources during destruction.
        """
def create_backend(type: BackendType) -> SceneBackend:
    """
    Create a scene backend
    """
