"""
Shared Halvex utility functions.
"""
from __future__ import annotations
import numpy
import numpy.typing
__all__: list[str] = ['coordinate_conversion_matrix']
def coordinate_conversion_matrix(source: str, target: str) -> numpy.typing.NDArray[numpy.float32]:
    """
    Return the rotation matrix converting vectors between coordinate systems.
    """
