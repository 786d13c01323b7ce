"""
Geometry algorithms and procedural mesh factories.
"""
from __future__ import annotations
import _halvex
import _halvex.scene
import typing
__all__: list[str] = ['create_arrow_data', 'create_box_data', 'create_capsule_data', 'create_cone_data', 'create_cube_data', 'create_cylinder_data', 'create_plane_data', 'create_sphere_data']
def create_arrow_data(base_radius: typing.SupportsFloat, base_height: typing.SupportsFloat, up_axis: _halvex.UpAxis = ..., cap_radius: typing.SupportsFloat = -1.0, cap_height: typing.SupportsFloat = -1.0, segments: typing.SupportsInt = 32) -> _halvex.scene.MeshData:
    """
    Create an arrow mesh payload.
    """
def create_box_data(x_scale: typing.SupportsFloat, y_scale: typing.SupportsFloat, z_scale: typing.SupportsFloat) -> _halvex.scene.MeshData:
    """
    Create a box mesh payload with independent axis lengths.
    """
def create_capsule_data(radius: typing.SupportsFloat, height: typing.SupportsFloat, up_axis: _halvex.UpAxis = ..., segments: typing.SupportsInt = 32) -> _halvex.scene.MeshData:
    """
    Create a capsule mesh payload.
    """
def create_cone_data(radius: typing.SupportsFloat, height: typing.SupportsFloat, up_axis: _halvex.UpAxis = ..., segments: typing.SupportsInt = 32) -> _halvex.scene.MeshData:
    """
    Create a cone mesh payload.
    """
def create_cube_data(scale: typing.SupportsFloat = 1.0) -> _halvex.scene.MeshData:
    """
    Create a cube mesh payload.
    """
def create_cylinder_data(radius: typing.SupportsFloat, length: typing.SupportsFloat, up_axis: _halvex.UpAxis = ..., segments: typing.SupportsInt = 32) -> _halvex.scene.MeshData:
    """
    Create a cylinder mesh payload.
    """
def create_plane_data(scale: typing.SupportsFloat, up_axis: _halvex.UpAxis = ...) -> _halvex.scene.MeshData:
    """
    Create a plane mesh payload.
    """
def create_sphere_data(radius: typing.SupportsFloat, num_longitudes: typing.SupportsInt, num_latitudes: typing.SupportsInt) -> _halvex.scene.MeshData:
    """
    Create a UV sphere mesh payload.
    """
