"""
FBX debug and importer inspection helpers.
"""
from __future__ import annotations
import _halvex.asset
import typing
__all__: list[str] = ['load_skin_cluster_infos']
def load_skin_cluster_infos(fbx_path: str, scale: typing.SupportsFloat = 0.009999999776482582) -> list[_halvex.asset.FBXSkinClusterInfo]:
    """
    Load FBX skin cluster diagnostics.
    """
