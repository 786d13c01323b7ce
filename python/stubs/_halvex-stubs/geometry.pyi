"""
Geometry algorithms and procedural mesh factories.
"""
from __future__ import annotations
__all__: list[str] = list()
