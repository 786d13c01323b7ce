"""Prints usd-core's UsdPhysics mass properties of a rigid body: mass, centre
of mass, diagonal inertia and principal axes (w x y z) on one line.

Runs in the usd-core oracle environment (.venv-usd-oracle), never beside the
engine. Usage: usd_mass_oracle.py <stage> <body path>. The colliders' volume
and unit-density inertia come from their points' bounding box, so the
stage's colliders must be axis-aligned boxes without transforms of their own.
"""

import sys

from pxr import Gf, Usd, UsdGeom, UsdPhysics

stage = Usd.Stage.Open(sys.argv[1])
body = stage.GetPrimAtPath(sys.argv[2])


def box_info(prim):
    points = UsdGeom.Mesh(prim).GetPointsAttr().Get()
    lo = Gf.Vec3f(*[min(p[i] for p in points) for i in range(3)])
    hi = Gf.Vec3f(*[max(p[i] for p in points) for i in range(3)])
    a, b, c = hi - lo
    info = UsdPhysics.RigidBodyAPI.MassInformation()
    info.volume = a * b * c
    v12 = info.volume / 12.0
    info.inertia = Gf.Matrix3f(v12 * (b * b + c * c), 0, 0, 0, v12 * (a * a + c * c), 0, 0, 0, v12 * (a * a + b * b))
    info.centerOfMass = (lo + hi) * 0.5
    info.localPos = Gf.Vec3f(0, 0, 0)
    info.localRot = Gf.Quatf(1, 0, 0, 0)
    return info


mass, inertia, com, axes = UsdPhysics.RigidBodyAPI(body).ComputeMassProperties(box_info)
print(" ".join("%.9g" % v for v in [mass, *com, *inertia, axes.GetReal(), *axes.GetImaginary()]))
