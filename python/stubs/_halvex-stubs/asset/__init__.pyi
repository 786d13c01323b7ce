"""
Asset importers and loader result types.
"""
from __future__ import annotations
import typing
from . import FBXDebug
__all__: list[str] = ['ArticulationDesc', 'FBXDebug', 'JointDesc', 'URDFLoader']
class URDFLoader:
    """
    Loader for URDF articulation descriptions.
    """
    @staticmethod
    def load(urdf_path: str, scale: typing.SupportsFloat = 1.0, order: str = 'DFS', target_coordinate_system: str = 'z_up_x_forward') -> ArticulationDesc:
        """
        Load URDF and return an articulation description.
        """
class JointDesc:
    """
    Joint description imported from robot/character assets.
    """
    def __init__(self) -> None:
        ...
    @property
    def armature(self) -> float:
        """
        Joint-space armature.
        """
    @armature.setter
    def armature(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def effort_limit(self) -> float:
        """
        Maximum absolute joint effort.
        """
    @effort_limit.setter
    def effort_limit(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def hi_limit(self) -> float:
        """
        Upper joint limit.
        """
    @hi_limit.setter
    def hi_limit(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def kd(self) -> float:
        """
        Joint damping.
        """
    @kd.setter
    def kd(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def kp(self) -> float:
        """
        Joint stiffness.
        """
    @kp.setter
    def kp(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def lo_limit(self) -> float:
        """
        Lower joint limit.
        """
    @lo_limit.setter
    def lo_limit(self, arg0: typing.SupportsFloat) -> None:
        ...
    @property
    def name(self) -> str:
        """
        Joint name.
        """
    @name.setter
    def name(self, arg0: str) -> None:
        ...
    @property
    def velocity_limit(self) -> float:
        """
        Maximum absolute joint velocity.
        """
    @velocity_limit.setter
    def velocity_limit(self, arg0: typing.SupportsFloat) -> None:
        ...
class ArticulationDesc:
    """
    Imported articulation description with skeleton, visual, collision, joint, and site payloads.
    """
    def __init__(self) -> None:
        ...
