"""
Skeleton animation, skinning, and visualization APIs.
"""
from __future__ import annotations
import _halvex.scene
import typing
__all__: list[str] = ['ArticulationVisual']
class ArticulationVisual:
    """
    Viewer-side articulated rigid-link visual object.
    """
    @staticmethod
    def from_urdf(urdf_path: str, scene: _halvex.scene.SceneBackend, path: str = '/robot', scale: typing.SupportsFloat = 1.0, order: str = 'DFS', mesh_asset_base_path: str = '', target_coordinate_system: str = 'z_up_x_forward') -> ArticulationVisual:
        """
        Create an articulation visual and scene prims from a URDF file.
        """
    def apply_pose(self) -> None:
        """
        Apply the current skeleton/body state to scene prims.
        """
    def body_prim(self, index: typing.SupportsInt) -> typing.Any:
        """
        Return the scene prim for a body index.
        """
    def body_prims(self) -> list:
        """
        Return all body scene prims.
        """
    def num_bodies(self) -> int:
        """
        Return the number of bridged bodies.
        """
    def reset_to_zero_pose(self) -> None:
        """
        Reset all joint rotations and root translation to zero pose.
        """
