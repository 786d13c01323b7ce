"""
Scene graph, prim, mesh, and debug drawing APIs.
"""
from __future__ import annotations
import numpy
import numpy.typing
import typing
__all__: list[str] = ['MeshData']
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
